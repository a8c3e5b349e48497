/*
 * Turns one DOCX part's paragraph texts into units with ids. The texts are collected up front,
 * from a tree or from a stream, and both constructors end by sorting the controls by paragraph,
 * which the pull loop relies on. NextInto then moves two cursors, one over paragraphs and one over
 * controls, so that a paragraph's controls follow it. Blank or field-only texts give no unit but
 * still use up their index, so ids depend on position alone.
 */
#include "core/Extraction/DocxUnits.hpp"

#include <algorithm>
#include <utility>

#include "core/OfficeExceptions.hpp"
#include "core/Text/Utf8.hpp"
#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

namespace {
// Digits come out last to first, so they are written backwards from the end of the buffer: 120
// yields 0, 2, 1. Twenty places hold the largest 64-bit value, and the do loop gives "0" for zero.
void AppendIndex(std::string& out, std::size_t i) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + i % 10);
        i /= 10;
    } while (i);
    out.append(p, static_cast<std::size_t>(end - p));
}
}  // namespace

// The id prefix and extensions are default member initializers built from part_, container_ and
// fingerprint_, so those three must stay declared before them.
DocxPartSequence::DocxPartSequence(const XmlDocument& doc, std::string part, std::string fingerprint,
                                   const OfficeOptions& options)
    : part_(std::move(part)),
      container_(OfficeExtractor::DocxContainer(part_)),
      fingerprint_(std::move(fingerprint)),
      limit_(options.MaxTextUnitChars) {
    ReserveFor(texts_, doc.StoredBytes());
    CollectParagraphs(kDocxRules, doc.DocumentNode(), texts_, 0, true);
    SortControls();
}

DocxPartSequence::DocxPartSequence(ParagraphTexts texts, std::string part, std::string fingerprint,
                                   const OfficeOptions& options)
    : part_(std::move(part)),
      container_(OfficeExtractor::DocxContainer(part_)),
      fingerprint_(std::move(fingerprint)),
      limit_(options.MaxTextUnitChars),
      texts_(std::move(texts)) {
    SortControls();
}

// Stability keeps a paragraph's controls in the order they were collected, which decides the index
// in their ids.
void DocxPartSequence::SortControls() {
    // They come as they end: those of a paragraph inside another before the other's.
    std::stable_sort(texts_.Controls.begin(), texts_.Controls.end(),
                     [](const ControlRange& a, const ControlRange& b) { return a.Paragraph < b.Paragraph; });
}

void DocxPartSequence::Fill(OfficeUnit& u, std::string_view text) const {
    // Assignments into the caller's unit keep its capacity: no allocation per unit.
    u.Source.assign(text);
    u.Part.assign(part_);
    if (!(u.Extensions == extensions_)) u.Extensions = extensions_;  // as a rule, already equal
}

std::optional<OfficeUnit> DocxPartSequence::Next() {
    OfficeUnit u;
    if (!NextInto(u)) return std::nullopt;
    return u;
}

bool DocxPartSequence::NextInto(OfficeUnit& u) {
    for (;;) {
        // The controls of the paragraphs already given.
        while (control_ < texts_.Controls.size() && texts_.Controls[control_].Paragraph < next_) {
            const ControlRange& c = texts_.Controls[control_++];
            // Counted before the blank check: if paragraph 3 has a blank control and then a filled
            // one, the filled one gets index 1.
            controlIndex_ = c.Paragraph == controlParagraph_ ? controlIndex_ + 1 : 0;
            controlParagraph_ = c.Paragraph;
            std::string_view text = texts_.ControlOf(c);
            if (Unicode::IsBlank(text) || Unicode::IsOnlyFields(text)) continue;
            if (TextLimits::ExceedsUnicodeScalarLimit(text, limit_))
                throw OfficePackageException("DOCX text unit exceeds max_text_unit_chars");
            u.UnitId.assign(idPrefix_);
            AppendIndex(u.UnitId, c.Paragraph);
            u.UnitId.append(kControlIdInfix);
            AppendIndex(u.UnitId, controlIndex_);
            Fill(u, text);
            return true;
        }
        if (next_ >= texts_.Ranges.size()) return false;
        // Advanced before the checks, so the next turn of the loop finds the controls of paragraph
        // i due, even when i itself is blank.
        std::size_t i = next_++;
        std::string_view text = texts_.Of(i);
        if (Unicode::IsBlank(text) || Unicode::IsOnlyFields(text)) continue;
        if (TextLimits::ExceedsUnicodeScalarLimit(text, limit_))
            throw OfficePackageException("DOCX text unit exceeds max_text_unit_chars");
        u.UnitId.assign(idPrefix_);
        AppendIndex(u.UnitId, i);
        Fill(u, text);
        return true;
    }
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::ExtractDocxPart(const XmlDocument& document, std::string partName,
                                                                    std::string fingerprint,
                                                                    const OfficeOptions& options) {
    return std::make_unique<DocxPartSequence>(document, std::move(partName), std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::StreamDocxPart(ReadStream& input, std::string partName,
                                                                   std::string fingerprint,
                                                                   const OfficeOptions& options) {
    // When the read stops early the partly filled texts are dropped, and `input` has been read
    // from by then, so building the tree needs a fresh stream.
    ParagraphTexts texts;
    ParagraphCollector collector(kDocxRules, texts);
    if (!XmlDocument::Stream(input, collector)) return nullptr;
    return std::make_unique<DocxPartSequence>(std::move(texts), std::move(partName), std::move(fingerprint), options);
}

}  // namespace Quvex::Office::Core
