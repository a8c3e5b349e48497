#include "core/Extraction/ParagraphText.hpp"

#include <utility>

namespace Quvex::Office::Core {

std::string OfficeExtractor::DocxParagraphText(const XmlNode* paragraph) {
    SingleParagraphText t;
    // The paragraph's own entry and exit are no contribution, so walking its subtree is exact.
    CollectParagraphs(kDocxRules, paragraph, t, 0, false);
    return std::move(t.Text);
}

std::string OfficeExtractor::PptxParagraphText(const XmlNode* paragraph) {
    SingleParagraphText t;
    int fields = paragraph && paragraph->HasAncestor(OfficeNamespaces::A, "fld") ? 1 : 0;
    CollectParagraphs(kPptxRules, paragraph, t, fields, false);
    return std::move(t.Text);
}

}  // namespace Quvex::Office::Core
