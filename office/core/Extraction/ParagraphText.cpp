#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"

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
    int fields = 0;
    for (const XmlNode* a = paragraph ? paragraph->Parent : nullptr; a && !fields; a = a->Parent)
        fields = a->IsElement() && IsPptx(a, TextRole::Field);
    CollectParagraphs(kPptxRules, paragraph, t, fields, false);
    return std::move(t.Text);
}

}  // namespace Quvex::Office::Core
