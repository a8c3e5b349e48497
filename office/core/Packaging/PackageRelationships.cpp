#include "core/Packaging/PackageRelationships.hpp"

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

std::optional<std::string> PackageRelationships::PackagePart(const ZipReader& archive, const PartNameSet& names,
                                                             std::string_view typeSuffix,
                                                             const OfficeOptions& options) {
    const std::string relPart = OoxmlPackage::RelationshipPart("");
    if (!names.contains(std::string_view(relPart))) return std::nullopt;
    XmlDocument rels = OoxmlPackage::ReadXml(archive, relPart, options.MaxUnitBytes);
    for (XmlNode* r : DescendantElements(rels.DocumentNode())) {
        if (!r->Is(OoxmlPackage::PackageRelationshipsNamespace, "Relationship")) continue;
        const std::string_view* target = r->Attribute({}, "Target");
        const std::string_view* type = r->Attribute({}, "Type");
        if (!target || !type) continue;
        const std::string_view* mode = r->Attribute({}, "TargetMode");
        if (mode && *mode == "External") continue;
        if (type->size() < typeSuffix.size() || type->substr(type->size() - typeSuffix.size()) != typeSuffix) continue;
        return OoxmlPackage::ResolveTarget("", *target);
    }
    return std::nullopt;
}

std::string PackageRelationships::MainPart(const ZipReader& archive, const PartNameSet& names,
                                           const OfficeOptions& options) {
    auto main = PackagePart(archive, names, "/officeDocument", options);
    if (!main || main->empty()) throw OfficePackageException("Office package has no officeDocument relationship");
    return *main;
}

std::vector<std::string> PackageRelationships::TextParts(const ZipReader& archive, const PartNameSet& names,
                                                         std::string_view mainPart, std::string_view format,
                                                         const OfficeOptions& options) {
    return format == "docx" ? OoxmlPackage::DocxParts(archive, mainPart, names, options)
                            : OoxmlPackage::PptxParts(archive, mainPart, names, options);
}

}  // namespace Quvex::Office::Core
