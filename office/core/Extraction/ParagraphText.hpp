#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BlockArray.hpp"
#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Xml/XmlDocument.hpp"
#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

// The text of a whole part's paragraphs: one buffer, and a slice of it per paragraph.
class PartText : public BlockArray<char> {
public:
    operator std::string_view() const noexcept { return {data(), size()}; }
    PartText& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    PartText& operator+=(char c) {
        append(&c, 1);
        return *this;
    }
};

struct TextRange {
    // A paragraph nested in another (in a text box) has its text in the second buffer; its
    // begin carries this bit.
    static constexpr std::size_t Nested = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
    TextRange() = default;
    TextRange(std::size_t begin, std::size_t end) : first(begin), second(end) {}
    std::size_t first = 0, second = 0;
};

// Paragraph texts of a whole part in one linear pass. The contributions of the elements are
// appended in document order; a nested paragraph's text is moved out of its enclosing one's as
// it ends, so each paragraph's own text is one slice.
template <class Buffer, class RangeList>
struct BasicParagraphTexts {
    Buffer Text;
    Buffer NestedText;
    RangeList Ranges;  // by paragraph index

    std::string_view Of(std::size_t i) const {
        const TextRange& r = Ranges[i];
        if (r.first & TextRange::Nested) {
            std::size_t begin = r.first & ~TextRange::Nested;
            return std::string_view(NestedText).substr(begin, r.second - begin);
        }
        return std::string_view(Text).substr(r.first, r.second - r.first);
    }
};
using ParagraphTexts = BasicParagraphTexts<PartText, BlockArray<TextRange>>;

// Room for the texts of a part of about `bytes` (their text is at most about that), so that they
// are not copied as they grow; capacity never touched costs no memory.
inline void ReserveFor(ParagraphTexts& texts, std::size_t bytes) {
    texts.Text.reserve(bytes);
    texts.Ranges.reserve(bytes / 64);  // a paragraph takes some tens of bytes at least
}
// One paragraph's text, without ranges.
using SingleParagraphText = BasicParagraphTexts<std::string, std::vector<TextRange>>;

// The one description of paragraph text, for DOCX and PPTX alike: the role of each element of the
// format's namespace, and what a role adds. The tree walk and the streaming read both feed the
// same accumulator, so they give the same texts by construction.
enum class TextRole : std::uint8_t { Other, Paragraph, Text, Tab, Break, Run, Field };

struct ParagraphRules {
    std::string_view Namespace;
    std::array<std::pair<std::string_view, TextRole>, 6> Roles;

    TextRole RoleOf(std::string_view namespaceUri, std::string_view localName) const {
        if (namespaceUri != Namespace) return TextRole::Other;
        for (const auto& [name, role] : Roles)
            if (!name.empty() && name == localName) return role;
        return TextRole::Other;
    }
};

// DOCX: W t gives its text, W tab inside a run a tab, W br and W cr a line feed.
inline constexpr ParagraphRules kDocxRules{OfficeNamespaces::W,
                                           {{{"p", TextRole::Paragraph},
                                             {"t", TextRole::Text},
                                             {"tab", TextRole::Tab},
                                             {"br", TextRole::Break},
                                             {"cr", TextRole::Break},
                                             {"r", TextRole::Run}}}};
// PPTX: A t gives its text, A br a line feed, nothing below an A fld.
inline constexpr ParagraphRules kPptxRules{OfficeNamespaces::A,
                                           {{{"p", TextRole::Paragraph},
                                             {"t", TextRole::Text},
                                             {"br", TextRole::Break},
                                             {"fld", TextRole::Field}}}};

inline void Truncate(std::string& text, std::size_t size) { text.resize(size); }
inline void Truncate(PartText& text, std::size_t size) { text.truncate(size); }

// What the roles add, in document order. A paragraph's text stops at the paragraphs nested in it
// (text boxes), and a tab counts only in a run of its own paragraph.
template <class Out>
class ParagraphAccumulator {
public:
    // `fields` counts the open Field elements above the walk's start.
    ParagraphAccumulator(Out& out, int fields, bool recordRanges) : out_(out), fields_(fields), record_(recordRanges) {}

    void Enter(TextRole role) {
        switch (role) {
            case TextRole::Tab:
                if (runs_ > 0 && fields_ == 0) out_.Text += '\t';
                break;
            case TextRole::Break:
                if (fields_ == 0) out_.Text += '\n';
                break;
            case TextRole::Run: ++runs_; break;
            case TextRole::Field: ++fields_; break;
            case TextRole::Paragraph:
                open_.push_back({out_.Ranges.size(), out_.Text.size(), runs_});
                runs_ = 0;
                if (record_) out_.Ranges.emplace_back(out_.Text.size(), out_.Text.size());
                break;
            default: break;
        }
    }
    void Leave(TextRole role) {
        if (role == TextRole::Run) --runs_;
        if (role == TextRole::Field) --fields_;
        if (role != TextRole::Paragraph) return;
        const Open o = open_.back();
        open_.pop_back();
        runs_ = o.Runs;
        std::size_t end = out_.Text.size();
        if (open_.empty()) {
            if (record_) out_.Ranges[o.Range] = {o.Start, end};
            return;
        }
        // Moved once, as a whole: the enclosing paragraph's text goes on where this one began.
        if (record_) {
            std::string_view own = std::string_view(out_.Text).substr(o.Start);
            std::size_t at = out_.NestedText.size();
            out_.NestedText.append(own.data(), own.size());
            out_.Ranges[o.Range] = {at | TextRange::Nested, at + own.size()};
        }
        Truncate(out_.Text, o.Start);
    }
    // Whether the text of a Text element entered now counts.
    bool KeepsText() const { return fields_ == 0; }
    void AddText(const char* data, std::size_t size) { out_.Text.append(data, size); }

private:
    struct Open {
        std::size_t Range, Start;
        int Runs;  // of the enclosing paragraph, restored when this one ends
    };
    Out& out_;
    int runs_ = 0, fields_;
    bool record_;
    std::vector<Open> open_;
};

// The tree's side: a pre-order walk feeding the accumulator. Without ranges (one paragraph's
// text) the walk passes over nested paragraphs, whose text would only be dropped again: each
// paragraph of a deep nest then costs its own elements, not the nest below it.
template <class Out>
void CollectParagraphs(const ParagraphRules& rules, const XmlNode* root, Out& out, int fields, bool recordRanges) {
    ParagraphAccumulator<Out> acc(out, fields, recordRanges);
    // A text element normally holds only text; the slices of all text are built only when one
    // holds elements, so that nested text elements stay linear.
    TextRanges texts;
    std::unordered_map<const XmlNode*, std::size_t> rangeOf;
    auto textOf = [&](const XmlNode* e, bool keep) {
        if (!keep) return;
        if (!e->HasChildElements()) {
            for (const XmlNode* c = e->FirstChild; c; c = c->NextSibling)
                if (c->Kind == XmlNodeKind::Text) {
                    std::string_view v = c->Value();
                    acc.AddText(v.data(), v.size());
                }
            return;
        }
        if (texts.Nodes.empty()) {
            CollectTextRanges(
                root, [&](const XmlNode* x) { return rules.RoleOf(x->NamespaceUri(), x->LocalName()) == TextRole::Text; },
                texts);
            for (std::size_t k = 0; k < texts.Nodes.size(); ++k) rangeOf.emplace(texts.Nodes[k], k);
        }
        std::string_view v = texts.Of(rangeOf.at(e));
        acc.AddText(v.data(), v.size());
    };
    WalkElements(
        root,
        [&](const XmlNode* e) {
            TextRole role = rules.RoleOf(e->NamespaceUri(), e->LocalName());
            if (!recordRanges && role == TextRole::Paragraph && e != root) return false;
            if (role == TextRole::Text) textOf(e, acc.KeepsText());
            acc.Enter(role);
            return true;
        },
        [&](const XmlNode* e) { acc.Leave(rules.RoleOf(e->NamespaceUri(), e->LocalName())); });
}

// The streaming side: the same accumulator fed by the read's events, without a tree. A text
// element holding an element is left to the tree (its text comes before what its children add),
// so the read stops there.
class ParagraphCollector final : public XmlContentHandler {
public:
    ParagraphCollector(const ParagraphRules& rules, ParagraphTexts& out)
        : rules_(rules), acc_(out, 0, true) {}

    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute>) override {
        if (!open_.empty() && open_.back() == TextRole::Text) return false;
        TextRole role = Classify(name);
        if (role == TextRole::Text) keep_ = acc_.KeepsText();
        acc_.Enter(role);
        open_.push_back(role);
        return true;
    }
    void EndElement() override {
        TextRole role = open_.back();
        open_.pop_back();
        acc_.Leave(role);
    }
    void Text(const char* data, std::size_t size) override {
        if (!open_.empty() && open_.back() == TextRole::Text && keep_) acc_.AddText(data, size);
    }

private:
    TextRole Classify(const XmlName& name) {
        // Names are interned: a part has a handful, each classed once and then found by address.
        Slot& slot = recent_[(reinterpret_cast<std::uintptr_t>(&name) >> 4) % recent_.size()];
        if (slot.name == &name) return slot.role;
        auto it = roles_.find(&name);
        TextRole role = it != roles_.end() ? it->second : rules_.RoleOf(name.NamespaceUri, name.LocalName);
        if (it == roles_.end()) roles_.emplace(&name, role);
        slot = {&name, role};
        return role;
    }

    struct Slot {
        const XmlName* name = nullptr;
        TextRole role = TextRole::Other;
    };
    const ParagraphRules& rules_;
    ParagraphAccumulator<ParagraphTexts> acc_;
    bool keep_ = true;
    std::vector<TextRole> open_;
    std::unordered_map<const XmlName*, TextRole> roles_;
    std::array<Slot, 61> recent_{};
};

}  // namespace Quvex::Office::Core
