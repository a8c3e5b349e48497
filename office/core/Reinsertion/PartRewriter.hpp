#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Packaging/PackageInfo.hpp"
#include "core/Reinsertion/TranslationMap.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// The w:t elements of a DOCX part that lie in a field's result: under a w:fldSimple, or after the
// separator of the innermost open complex field. Word and LibreOffice compute a result again on
// layout, so a translation written there would not be seen. Taken from the part as read.
class DocxFieldResults {
public:
    explicit DocxFieldResults(const XmlDocument& document);
    bool Holds(const XmlNode* t) const;

private:
    std::vector<const XmlNode*> texts_;  // by address
};

// The text element a DOCX paragraph's translation goes into, from its text elements offered in
// order: the first outside every field result, else the first of all. The rewrite and its size
// bound both choose through this.
template <class Node>
class DocxTextChoice {
public:
    explicit DocxTextChoice(const DocxFieldResults& fields) : fields_(fields) {}
    // True once the choice is made: later elements need not be offered.
    bool Offer(Node* t) {
        if (!fields_.Holds(t)) {
            chosen_ = t;
            return true;
        }
        if (!fallback_) fallback_ = t;
        return false;
    }
    Node* Chosen() const { return chosen_ ? chosen_ : fallback_; }

private:
    const DocxFieldResults& fields_;
    Node* chosen_ = nullptr;
    Node* fallback_ = nullptr;
};

// Puts translations into the XML document of one text part, rebuilding each unit id with the
// extraction rules over the part as read. Only nodes still in the tree receive a translation.
class PartRewriter {
public:
    // Returns how many translations were applied in this part (the part must be written when > 0,
    // even if every id was already in the applied set).
    static int RewritePart(XmlDocument& document, std::string_view partName, std::string_view format,
                           const TranslationMap& translations, AppliedSet& applied, const OfficeOptions& options,
                           std::vector<OfficeWarning>& warnings);
    static int RewritePptxPart(XmlDocument& document, std::string_view partName, const TranslationMap& translations,
                               AppliedSet& applied, const OfficeOptions& options,
                               std::vector<OfficeWarning>& warnings);
    // Policy "error" throws OfficeReinsertionException, "warn" appends a warning, else nothing.
    static void HandleMissingTranslation(std::string_view unitId, std::string_view sourceText,
                                         std::string_view partName, const OfficeOptions& options,
                                         std::vector<OfficeWarning>& warnings, bool whiteSpaceCounts);
    // The translation goes into the first text element outside field results, or the first of all
    // when every one is in a result.
    static void ReplaceDocxParagraph(XmlDocument& document, XmlNode* paragraph, std::string_view text,
                                     const DocxFieldResults& fields);
    // Whether a run lies between the element and its DOCX paragraph.
    static bool InRunOf(const XmlNode* n, const XmlNode* paragraph);
    // The paragraph's tabs and breaks that ReplaceDocxParagraph takes out: those extraction turned
    // into characters of the text, which the translation brings again.
    static bool RemovedWithText(const XmlNode* n, const XmlNode* paragraph);
    // Whether a removed break can be put back for a line feed written with the prefix.
    static bool MovableBreak(const XmlNode* n, std::string_view prefix);
    static void ReplacePptxParagraph(XmlDocument& document, XmlNode* paragraph, std::string_view text);
};

}  // namespace Quvex::Office::Core
