#include "core/Extraction/ParagraphText.hpp"

#include <utility>

namespace Quvex::Office::Core {

std::string OfficeExtractor::DocxParagraphText(const XmlNode* paragraph) {
    SingleParagraphText t;
    int runs = paragraph && paragraph->HasAncestor(OfficeNamespaces::W, "r") ? 1 : 0;
    // The paragraph's own entry and exit are no contribution, so walking its subtree is exact.
    CollectParagraphs(kDocxRules, paragraph, t, runs, 0, false);
    return std::move(t.Text);
}

std::string OfficeExtractor::PptxParagraphText(const XmlNode* paragraph) {
    SingleParagraphText t;
    int fields = paragraph && paragraph->HasAncestor(OfficeNamespaces::A, "fld") ? 1 : 0;
    CollectParagraphs(kPptxRules, paragraph, t, 0, fields, false);
    return std::move(t.Text);
}

}  // namespace Quvex::Office::Core
