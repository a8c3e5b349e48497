#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/OfficeOptions.hpp"
#include "core/Packaging/PackageInfo.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// What a package says of itself through its own relationships (_rels/.rels): its main part and
// its property parts, wherever they lie. Stateless.
class PackageRelationships {
public:
    // The target of the package's first relationship whose type ends with `typeSuffix`, resolved
    // from the package root; none without one. The part need not be in the package.
    static std::optional<std::string> PackagePart(const ZipReader& archive, const PartNameSet& names,
                                                  std::string_view typeSuffix, const OfficeOptions& options);
    // The part the officeDocument relationship names, for a "docx" or "pptx" request one of that
    // format's main content type; OfficePackageException when there is none, more than one, or
    // its part is absent or of another type.
    static std::string MainPart(const ZipReader& archive, const PartNameSet& names, std::string_view format,
                                const OfficeOptions& options);
    // The same with the package's [Content_Types].xml already read.
    static std::string MainPart(const ZipReader& archive, const PartNameSet& names, std::string_view format,
                                const XmlDocument& types, const OfficeOptions& options);
    // The text parts of the package, found from its main part: the DOCX list for "docx", the
    // PPTX list for any other format.
    // Views of the reader's names (OoxmlPackage::PartList).
    static std::vector<std::string_view> TextParts(const ZipReader& archive, const PartNameSet& names,
                                                   std::string_view mainPart, std::string_view format,
                                                   const OfficeOptions& options);
};

}  // namespace Quvex::Office::Core
