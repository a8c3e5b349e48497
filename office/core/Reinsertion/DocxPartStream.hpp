#pragma once

#include <string_view>
#include <vector>

#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Io/Streams.hpp"
#include "core/Reinsertion/ContentBindings.hpp"
#include "core/Reinsertion/TranslationMap.hpp"

namespace Quvex::Office::Core {

// The DOCX rewrite of a text part as the part is read: piece by piece (each child of the document
// element and of its body, with what came before it), so that a large part is never held whole,
// and the source's bytes copied wherever nothing changed. It gives the part, the warnings and the
// failures that the rewrite of the whole tree gives (PartRewriter::RewriteDocxPart after
// RewriteSizeControl::PreflightRewritePart, saved by SaveBounded): the size bound is summed over the
// pieces and judged at the end, and a failure of a piece waits there behind those the whole
// rewrite meets first.
class DocxPartStream {
public:
    struct Outcome {
        bool Streamed = false;  // false: nothing was written, the part is to be rewritten whole
        int Applied = 0;        // as RewritePart counts
    };
    // Where the part goes; what was written is given up when the part must be read once more.
    class Output : public WriteStream {
    public:
        virtual void Restart() = 0;
    };
    // Writes the part into `output` (nothing when it is not streamed).
    static Outcome Rewrite(const ZipReader& archive, const ZipEntry& entry, Output& output,
                           std::string_view format, const TranslationMap& translations, AppliedSet& applied,
                           const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                           ContentBindings* bindings);
};

}  // namespace Quvex::Office::Core
