/*
 * Sends a part to the rewriter of its format and turns what the rewriters could not do into
 * warnings or an exception. The rewriters change the document; the two reporting functions here
 * leave it alone and see just ids, texts and counts.
 */
#include "core/Reinsertion/PartRewriter.hpp"

#include "core/OfficeExceptions.hpp"
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

int PartRewriter::RewritePart(XmlDocument& document, std::string_view partName, std::string_view format,
                              const TranslationMap& translations, AppliedSet& applied, const OfficeOptions& options,
                              std::vector<OfficeWarning>& warnings, DocxPartFields* fields) {
    // The PPTX rewriter takes no notes from a size bound, so `fields` goes unused on this path.
    if (format == "pptx") return RewritePptxPart(document, partName, translations, applied, options, warnings);
    return RewriteDocxPart(document, partName, format, translations, applied, options, warnings, fields);
}

// Empty source text is passed over under every policy. Under "error" the first missing unit ends
// the rewrite, with the document possibly changed by earlier units.
void PartRewriter::HandleMissingTranslation(std::string_view unitId, std::string_view sourceText,
                                            std::string_view partName, const OfficeOptions& options,
                                            std::vector<OfficeWarning>& warnings, bool whiteSpaceCounts) {
    if (sourceText.empty()) return;
    // Blank text counts as missing just where the caller says white space matters, as the PPTX
    // rewriter does for diagram paragraphs.
    if (!whiteSpaceCounts && Unicode::IsBlank(sourceText)) return;
    const std::string& policy = options.MissingTranslationPolicy;
    std::string message = "Missing translation for " + std::string(unitId);
    if (policy == "error") throw OfficeReinsertionException(message);
    if (policy == "warn")
        warnings.push_back({"office.missing_translation", std::move(message), std::string(unitId), std::string(partName)});
}


// Each warning carries a total, so three unplaced fields in a paragraph give one warning, not
// three.
void PartRewriter::ReportFields(const FieldReport& report, std::string_view unitId, std::string_view partName,
                                std::vector<OfficeWarning>& warnings) {
    if (report.Unplaced > 0)
        warnings.push_back({"office.unplaced_field",
                            std::to_string(report.Unplaced) + " mark(s) (fields, references, objects) not placed by the translation of " +
                                std::string(unitId) + " were kept at the end of the paragraph",
                            std::string(unitId), std::string(partName)});
    if (report.Surplus > 0)
        warnings.push_back({"office.surplus_field_mark",
                            std::to_string(report.Surplus) + " mark(s) U+FFFC past the paragraph's marks were dropped from the translation of " +
                                std::string(unitId),
                            std::string(unitId), std::string(partName)});
}


}  // namespace Quvex::Office::Core
