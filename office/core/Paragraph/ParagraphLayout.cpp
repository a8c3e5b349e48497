/*
 * Turns the flat list of items that CollectParagraphs makes of a paragraph into the layouts a
 * rewrite works from, and answers small questions about single DOCX elements. Both Build methods
 * clear the layout, run the collection into a per-thread item list and sort the items by kind in
 * document order. The DOCX one also counts slots and lines as it goes; the PPTX one first takes
 * runs, breaks and end properties from the paragraph's direct children.
 */
#include "core/Paragraph/ParagraphLayout.hpp"

#include <optional>

#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

namespace {
using Ns::W;
}  // namespace

// Starts at the parent, so a run is not inside itself, and stops at the paragraph, so a run
// further out, as around a text box, does not count.
bool InRunOf(const XmlNode* n, const XmlNode* paragraph) {
    for (const XmlNode* p = n->Parent; p && p != paragraph; p = p->Parent)
        if (IsDocx(p, TextRole::Run)) return true;
    return false;
}

bool RemovedWithText(const XmlNode* n, const XmlNode* paragraph) {
    switch (kDocxRules.RoleOf(n->InternedName())) {
        case TextRole::Break:
        case TextRole::CarriageReturn:
        case TextRole::NoBreakHyphen:
        case TextRole::SoftHyphen: return true;
        // Tab elements also define tab stops in the paragraph's properties; only one inside a run
        // is a character of the text.
        case TextRole::Tab: return InRunOf(n, paragraph);
        case TextRole::Symbol: return SymbolCharacter(n->Attribute(W, "char")).has_value();
        default: return false;
    }
}

bool KeptBreak(const XmlNode* n) {
    // A break without a type is an ordinary line break, so it is not kept.
    if (!IsDocx(n, TextRole::Break)) return false;
    const std::string_view* type = n->Attribute(W, "type");
    return type && (*type == "page" || *type == "column");
}

template <class Node>
void DocxParagraphLayout<Node>::Build(Node* paragraph, bool literals, RoleCache* cache, bool control) {
    Texts.clear();
    Lines = 1;
    Counted.clear();
    Fields.clear();
    LiteralMarks.clear();
    Controls.clear();
    HeldStarts.clear();
    // The paragraph's items, as the walk that gives its text reads them: kept across paragraphs
    // instead of one allocation each.
    static thread_local ParagraphItems items;
    // The list outlives the call, so anything left from the previous paragraph must be cleared
    // before collecting.
    items.Items.clear();
    items.Text.truncate(0);
    items.Chars = 0;
    items.Literals = literals;
    // Declared outside the next statement because `roles` refers into it for the rest of the
    // method when no cache is given.
    std::optional<RoleCache> own;
    RoleCache& roles = cache ? *cache : own.emplace(kDocxRules);
    CollectParagraphs(kDocxRules, paragraph, items, 0, false, roles, control);
    NoBreakHyphens = items.Chars & ParagraphItems::kNoBreakHyphens;
    SoftHyphens = items.Chars & ParagraphItems::kSoftHyphens;
    Symbols = items.Chars & ParagraphItems::kSymbols;
    HeldTexts = false;
    // Items hold const pointers, but the nodes come from `paragraph`, so this only gives back the
    // constness that Node has.
    auto node = [](const XmlNode* n) { return const_cast<Node*>(n); };
    std::size_t slot = 0;
    // Starts below `pending` are confirmed; those from it on still wait for text. For start A,
    // text, start B, mark: the text confirms A, and the mark cuts the list back to one, dropping
    // B. An empty text element confirms nothing.
    std::size_t pending = HeldStarts.size();  // range starts of this slot not yet followed by text
    for (const ParagraphItem& i : items.Items) {
        switch (i.Kind) {
            case ItemKind::Text:
                Texts.push_back({node(i.Node), slot, Lines - 1, i.Held});
                HeldTexts = HeldTexts || i.Held;
                if (pending < HeldStarts.size() && i.Node->FirstChild) pending = HeldStarts.size();
                break;
            case ItemKind::Counted:
                Counted.push_back(node(i.Node));
                // Tabs, hyphens and symbols are counted elements too, but only breaks begin a new
                // line.
                Lines += IsBreak(roles.Of(i.Node));
                break;
            // A control is a mark as well, so it goes on to take a slot like a field or an anchor.
            case ItemKind::Control: Controls.push_back(node(i.Node)); [[fallthrough]];
            case ItemKind::Field:
            case ItemKind::Anchor:
                Fields.push_back({node(i.Node), node(i.Last), i.Kind != ItemKind::Field});
                LiteralMarks.push_back(false);
                ++slot;
                HeldStarts.resize(pending);
                break;
            // A literal U+FFFC is listed but takes no slot. Text, anchor, literal, text gives
            // slots 0 and 1 and the marks false, true.
            case ItemKind::Literal: LiteralMarks.push_back(true); break;
            case ItemKind::RangeStart: HeldStarts.push_back({node(i.Node), slot, Lines - 1}); break;
            case ItemKind::Begin: break;  // a field that does not end here keeps its text
        }
    }
    // Starts that no text followed before the paragraph's end are dropped as well.
    HeldStarts.resize(pending);
    // clear() keeps the capacity, so after one huge paragraph the thread would hold that memory
    // on; the swap releases it.
    if (items.Items.capacity() > 4096) std::vector<ParagraphItem>().swap(items.Items);
}


// Only direct children count as runs, while texts and marks come from the whole walk and may lie
// outside them. FirstRun skips breaks, and the first end-properties element wins.
template <class Node>
void PptxParagraphLayout<Node>::Build(Node* paragraph) {
    Runs.clear();
    Texts.clear();
    Marks.clear();
    Fields = 0;
    FirstRun = End = RunProperties = nullptr;
    for (Node* c = paragraph->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const TextRole role = PptxRole(c);
        if (role == TextRole::Run || role == TextRole::Break) {
            if (!FirstRun && role == TextRole::Run) FirstRun = c;
            Runs.push_back(c);
        } else if (!End && role == TextRole::ParagraphEnd) {
            End = c;
        }
    }
    // Its text elements and marks, as the walk that gives its text reads them.
    static thread_local ParagraphItems items;
    items.Items.clear();
    items.Text.truncate(0);
    items.Docx = false;
    RoleCache roles(kPptxRules);
    CollectParagraphs(kPptxRules, paragraph, items, 0, false, roles);
    auto node = [](const XmlNode* n) { return const_cast<Node*>(n); };
    for (const ParagraphItem& i : items.Items) {
        switch (i.Kind) {
            case ItemKind::Text: Texts.push_back(node(i.Node)); break;
            case ItemKind::Anchor:
                Marks.push_back(node(i.Node));
                ++Fields;
                break;
            // The null keeps Marks in step with each U+FFFC of the text, while Fields counts only
            // real elements.
            case ItemKind::Literal: Marks.push_back(nullptr); break;
            default: break;
        }
    }
    if (items.Items.capacity() > 4096) std::vector<ParagraphItem>().swap(items.Items);
    for (Node* k = FirstRun ? FirstRun->FirstChildElement() : nullptr; k; k = k->NextSiblingElement())
        if (IsPptx(k, TextRole::RunProperties)) {
            RunProperties = k;
            break;
        }
}

// The Build bodies are visible only here, so a layout over another node type would need its own
// line to link.
template struct PptxParagraphLayout<XmlNode>;
template struct PptxParagraphLayout<const XmlNode>;
template struct DocxParagraphLayout<XmlNode>;
template struct DocxParagraphLayout<const XmlNode>;

}  // namespace Quvex::Office::Core
