#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Io/PendingOutput.hpp"
#include "core/Io/SourceFile.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Packaging/ZipWriter.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Reinsertion/ContentBindings.hpp"
#include "core/Reinsertion/PartRewriter.hpp"

namespace Quvex::Office::Core {

// Writes a translated copy of a package: every entry copied in order into a temporary file beside
// the output, text parts with applied translations rewritten, then one move over the output. On
// any failure the temporary file is deleted and the output left as it was.
class OfficeReinserter {
public:
    ReinsertionResult Reinsert(const std::string& sourcePath, const std::string& outputPath,
                               const std::string& format, const TranslationMap& translations,
                               const OfficeOptions& options) const;

    static void ValidateTranslations(const TranslationMap& translations, const OfficeOptions& options);
    // Writes the new package into `temporary` from the source opened once; the result without
    // OutputBytes.
    static ReinsertionResult ReinsertToTemporary(const SourceFile& source, PendingOutput& temporary,
                                                 const std::string& format, const TranslationMap& translations,
                                                 const OfficeOptions& options);
    // The entry a rewritten part is begun with: the source's name, time and attributes, sized for
    // anything up to MaxUnitBytes, so a part that grows past 4 GiB still gets its ZIP64 sizes.
    static ZipWriteEntry RewrittenEntry(const ZipEntry& source, const OfficeOptions& options);
    // Holds a written package to the size rules its reading would apply (the entries are the same
    // the source had, so its other checks hold already): a copy the worker would refuse to read
    // never takes the place of the output.
    static void CheckReadable(const ZipWriter& writer, const OfficeOptions& options);

    // A text part read whole and rewritten (the part's bounds, then its translations and bound
    // controls), for a part that cannot be rewritten as it is read (DocxPartStream) and for PPTX.
    struct WholePart {
        XmlDocument Document;
        int Applied;  // as RewritePart counts: the part is written when above 0
    };
    static WholePart RewriteWhole(const ZipReader& archive, const ZipEntry& entry, std::string_view format,
                                  const TranslationMap& translations, AppliedSet& applied,
                                  const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                                  ContentBindings* bindings);
    // Writes it, copying from the part as read all that did not change.
    static void SaveWhole(const ZipReader& archive, const ZipEntry& entry, const XmlDocument& document,
                          WriteStream& output, const OfficeOptions& options);
};

}  // namespace Quvex::Office::Core
