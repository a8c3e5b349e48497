// A DOCX paragraph as the rewrite reads it: what the translation's text stands for among the
// paragraph's items, which the walk that gives its text makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Paragraph/ParagraphRules.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// Whether a run lies between the element and its DOCX paragraph.
bool InRunOf(const XmlNode* n, const XmlNode* paragraph);
// The paragraph's tabs and breaks that a rewrite takes out: those extraction turned into
// characters of the text, which the translation brings again.
bool RemovedWithText(const XmlNode* n, const XmlNode* paragraph);
// Whether a break is a page or column break, which a translation never loses.
bool KeptBreak(const XmlNode* n);

// What a DOCX paragraph's translation stands for, in the paragraph as read: its own text elements,
// each in the slot between the marks that are elements where it lies; the elements that extraction
// turned into characters of the text (tabs in runs, breaks, hyphens, private-use symbols), which
// the translation brings again; its marks that are elements (computed fields and anchors: symbols,
// note and comment references, inline drawings, math, positional tabs), which stay in place; and
// for each U+FFFC of its text, in order, whether it is a literal one of a text element. The
// rewrite, its size bound and the bound controls read this; all of it is a read of the items the
// paragraph's text is collected with (ParagraphItems), so it agrees with the unit.
template <class Node>
struct DocxParagraphLayout {
    struct Field {
        Node* First;  // the begin field character, or the simple field; an anchor itself
        Node* Last;   // the end field character, or the simple field; an anchor itself
        bool Anchor;
    };
    // A text element of the paragraph, in order.
    struct Text {
        Node* Element;
        std::size_t Slot;  // the marks that are elements before it
        std::size_t Line;  // the line feeds before it
        // Whether it lies in a ruby's base or an alternative, whose text a translation that still
        // holds it leaves there.
        bool Held;
        // Its slot when the translation goes in line by line, else among the marks.
        std::size_t SlotBy(bool lines) const { return lines ? Line : Slot; }
    };
    // A comment range start followed by text in its slot: the text it held is the slot's, which
    // the rewrite may write before it.
    struct RangeStart {
        Node* Element;
        std::size_t Slot, Line;
    };
    std::vector<Text> Texts;
    std::size_t Lines = 1;
    std::vector<Node*> Counted;
    std::vector<Field> Fields;
    std::vector<bool> LiteralMarks;  // per U+FFFC of the text
    // The content controls bound to a value that are marks of the paragraph, in order: each one's
    // text is a unit of its own.
    std::vector<Node*> Controls;
    std::vector<RangeStart> HeldStarts;
    // HeldTexts: whether any text element is held.
    bool NoBreakHyphens = false, SoftHyphens = false, Symbols = false, HeldTexts = false;

    // Literal marks matter only to a translation that holds U+FFFC: without `literals` none is listed.
    // `roles`: kept across the paragraphs of one document, when given.
    // `control`: the paragraph is the content of a control that is a mark, read as its own text.
    void Build(Node* paragraph, bool literals = true, RoleCache* roles = nullptr, bool control = false);
    // The same layout over the same nodes, as another view of the tree made it.
    template <class Other>
    void CopyFrom(const DocxParagraphLayout<Other>& other) {
        auto node = [](Other* n) { return const_cast<Node*>(n); };
        Texts.clear();
        for (const auto& t : other.Texts) Texts.push_back({node(t.Element), t.Slot, t.Line, t.Held});
        Lines = other.Lines;
        Counted.clear();
        for (Other* n : other.Counted) Counted.push_back(node(n));
        Fields.clear();
        for (const auto& f : other.Fields) Fields.push_back({node(f.First), node(f.Last), f.Anchor});
        LiteralMarks = other.LiteralMarks;
        Controls.clear();
        for (Other* n : other.Controls) Controls.push_back(node(n));
        HeldStarts.clear();
        for (const auto& r : other.HeldStarts) HeldStarts.push_back({node(r.Element), r.Slot, r.Line});
        NoBreakHyphens = other.NoBreakHyphens;
        SoftHyphens = other.SoftHyphens;
        Symbols = other.Symbols;
        HeldTexts = other.HeldTexts;
    }
    // How many of the element marks a translation holding `marks` U+FFFC takes.
    std::size_t PlacedBy(std::size_t marks) const {
        std::size_t placed = 0;
        for (std::size_t j = 0; j < marks && j < LiteralMarks.size(); ++j) placed += !LiteralMarks[j];
        return placed;
    }
    // Whether each line of the translation goes into the text element where the same line of the
    // paragraph began, its breaks staying where they are: when it has as many lines, no mark that
    // is an element and a text element for each line the translation gives text.
    bool KeepsLines(std::string_view text) const {
        if (Lines < 2 || !Fields.empty()) return false;
        std::size_t line = 0, next = 0;  // next: the first text element of a later line
        for (std::size_t start = 0;; ++line) {
            std::size_t lf = text.find('\n', start);
            if (line >= Lines) return false;
            while (next < Texts.size() && Texts[next].Line < line) ++next;
            bool hasElement = next < Texts.size() && Texts[next].Line == line;
            if (!hasElement && lf != start && start < text.size()) return false;
            if (lf == std::string_view::npos) return line + 1 == Lines;
            start = lf + 1;
        }
    }

};

// A PPTX paragraph as the rewrite and its size bound read it: the runs and line breaks a
// translation's runs replace, and, read from the items its text is collected with, its text
// elements and its marks in order (fields and alternate contents, and a null for each literal
// U+FFFC of a text element, which stays a character). A mark inside a run (no writer puts one
// there) is one of the paragraph's, taken out of the run before the run goes; a text element
// outside the runs (likewise) is emptied, its text being the paragraph's that the translation
// replaces.
template <class Node>
struct PptxParagraphLayout {
    std::vector<Node*> Runs;
    std::vector<Node*> Texts;
    std::vector<Node*> Marks;
    std::size_t Fields = 0;  // the marks that are elements
    Node* FirstRun = nullptr;
    Node* End = nullptr;            // the paragraph's end properties
    Node* RunProperties = nullptr;  // of its first run: those of the runs a translation makes

    void Build(Node* paragraph);
};

}  // namespace Quvex::Office::Core
