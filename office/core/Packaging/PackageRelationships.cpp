/*
 * Finds a package's parts by following its root relationships rather than by fixed names. Both
 * lookups go through one scan of the root relationship part: PackagePart keeps the first match,
 * while MainPart collects all of them so that it can refuse a second, then checks that the part is
 * present and of the right content type. The name MainPart returns is the starting point TextParts
 * takes to list the text parts of a format. Nothing is kept between calls.
 */
#include "core/Packaging/PackageRelationships.hpp"

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"

namespace Quvex::Office::Core {

namespace {
// The targets of the package's relationships whose type ends with `typeSuffix`, resolved from the
// package root, in document order.
std::vector<std::string> PackageTargets(const ZipReader& archive, const PartNameSet& names, std::string_view typeSuffix,
                                        const OfficeOptions& options, bool firstOnly) {
    std::vector<std::string> out;
    const std::string relPart = OoxmlPackage::RelationshipPart("");
    // A package without the part is no failure at this level: PackagePart answers nullopt for it,
    // and MainPart throws its own error.
    if (!names.contains(std::string_view(relPart))) return out;
    // Read to its end however soon the first is found, so that a malformed part fails alike.
    OoxmlPackage::ForEachRelationship(archive, relPart, options.MaxUnitBytes, [&](const OoxmlPackage::Relationship& r) {
        if (firstOnly && !out.empty()) return;
        // An external target lies outside the package, and a relationship without a type or target
        // can be neither matched nor resolved.
        if (!r.Target || !r.Type || r.External()) return;
        std::string_view type = *r.Type;
        // Comparing only the end lets the differing URI prefixes of transitional and strict OOXML
        // both match "/officeDocument". The size test comes first because the subtraction would
        // wrap for a type shorter than the suffix.
        if (type.size() < typeSuffix.size() || type.substr(type.size() - typeSuffix.size()) != typeSuffix) return;
        out.push_back(OoxmlPackage::ResolveTarget("", *r.Target));
    });
    return out;
}
}  // namespace

std::optional<std::string> PackageRelationships::PackagePart(const ZipReader& archive, const PartNameSet& names,
                                                             std::string_view typeSuffix,
                                                             const OfficeOptions& options) {
    std::vector<std::string> parts = PackageTargets(archive, names, typeSuffix, options, true);
    if (parts.empty()) return std::nullopt;
    return std::move(parts[0]);
}

std::string PackageRelationships::MainPart(const ZipReader& archive, const PartNameSet& names, std::string_view format,
                                           const OfficeOptions& options) {
    return MainPart(archive, names, format, OoxmlPackage::ContentTypes(archive, options), options);
}

std::string PackageRelationships::MainPart(const ZipReader& archive, const PartNameSet& names, std::string_view format,
                                           const XmlDocument& types, const OfficeOptions& options) {
    // Asks for every match. Two relationships to the same target still count as two, since nothing
    // removes duplicates.
    std::vector<std::string> mains = PackageTargets(archive, names, "/officeDocument", options, false);
    // Readers differ in which of two they take: the package is not one document.
    if (mains.size() > 1) throw OfficePackageException("Office package has more than one officeDocument relationship");
    // A target that resolves to an empty name is treated like a missing relationship.
    if (mains.empty() || mains[0].empty()) throw OfficePackageException("Office package has no officeDocument relationship");
    const std::string& main = mains[0];
    if (!names.contains(std::string_view(main))) throw OfficePackageException("Missing Office part: " + main);
    // Anything else named so ([Content_Types].xml, a relationship part, the styles) is no document.
    std::string_view expected = format == "docx"   ? OoxmlPackage::DocxMainContentType
                                : format == "pptx" ? OoxmlPackage::PptxMainContentType
                                                   : std::string_view();
    // For any format but "docx" and "pptx", expected is empty and the type goes unchecked; the
    // part must still be present.
    if (!expected.empty() && OoxmlPackage::ContentType(types, main) != expected)
        throw OfficePackageException("Office main part is not of the " + std::string(format == "docx" ? "DOCX" : "PPTX") +
                                     " main content type: " + main);
    return main;
}

std::vector<std::string_view> PackageRelationships::TextParts(const ZipReader& archive, const PartNameSet& names,
                                                              std::string_view mainPart, std::string_view format,
                                                              const OfficeOptions& options) {
    return format == "docx" ? OoxmlPackage::DocxParts(archive, mainPart, names, options)
                            : OoxmlPackage::PptxParts(archive, mainPart, names, options);
}

}  // namespace Quvex::Office::Core
