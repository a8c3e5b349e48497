#include "core/Paragraph/ParagraphLayout.hpp"

#include <optional>

#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

namespace {
using Ns::W;
}  // namespace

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
        case TextRole::Tab: return InRunOf(n, paragraph);
        case TextRole::Symbol: return SymbolCharacter(n->Attribute(W, "char")).has_value();
        default: return false;
    }
}

bool HiddenRun(const XmlNode* r) {
    for (const XmlNode* k = r->FirstChildElement(); k; k = k->NextSiblingElement())
        if (kDocxRules.RoleOf(k->InternedName()) == TextRole::RunProperties) {
            for (const XmlNode* v = k->FirstChildElement(); v; v = v->NextSiblingElement())
                if (kDocxRules.RoleOf(v->InternedName()) == TextRole::Hidden)
                    return IsOn(v->Attribute(W, "val"));
            return false;
        }
    return false;
}

bool KeptBreak(const XmlNode* n) {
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
    items_.clear();
    NoBreakHyphens = SoftHyphens = Symbols = HeldTexts = false;
    FieldTracker tracker;
    // A field that ends in the paragraph and stands as a mark takes the place of all it holds.
    auto collapse = [&](std::optional<std::size_t> start, Node* last) {
        if (!start) return;
        Node* first = items_[*start].node;
        items_.resize(*start);
        items_.push_back({Kind::Field, first, last});
    };
    std::optional<RoleCache> own;
    RoleCache& roles = cache ? *cache : own.emplace(kDocxRules);
    // A text element's own U+FFFC, each a mark that stays a character.
    auto literalsOf = [&](Node* t) {
        if (!literals) return;
        for (const XmlNode* c = t->FirstChild; c; c = c->NextSibling) {
            if (c->Kind != XmlNodeKind::Text) continue;
            std::string_view v = c->Value();
            for (std::size_t at = 0; (at = v.find(kFieldMark, at)) != std::string_view::npos; at += kFieldMark.size())
                items_.push_back({Kind::Literal, t, t});
        }
    };
    const XmlNode* hidden = nullptr;  // the run that hides what it holds: no text of the paragraph
    // The open content controls: a check box, or one bound to a value, gives way to one mark
    // unless it holds paragraphs; another inside it is more of its content.
    struct Control {
        Node* node;
        std::size_t items, fields;  // where it began
        ControlMark mark;
        bool block;
        bool noBreakHyphens, softHyphens, symbols;  // the paragraph's own, before it
    };
    std::vector<Control> controls;
    if (control) controls.push_back({nullptr, 0, 0, ControlMark::Bound, false, false, false, false});
    auto endControl = [&](Node* e) {
        const Control c = controls.back();
        controls.pop_back();
        // As extraction reads it: a field begun before it and ended inside it takes it.
        if (c.node != e || c.block || c.mark == ControlMark::None || tracker.Depth() < c.fields || items_.size() < c.items)
            return;
        tracker.Truncate(c.fields);
        items_.resize(c.items);
        // What the mark holds writes no character of the paragraph's translation.
        NoBreakHyphens = c.noBreakHyphens;
        SoftHyphens = c.softHyphens;
        Symbols = c.symbols;
        if (!hidden) items_.push_back({c.mark == ControlMark::Bound ? Kind::Control : Kind::Anchor, e, e});
    };
    std::size_t simpleOpen = 0;
    std::size_t properties = 0;  // open run properties: a deletion there is the paragraph mark's
    std::size_t held = 0;  // open ruby bases and alternatives
    WalkElements(
        paragraph,
        [&](Node* e) {
            if (e == paragraph) return true;
            const TextRole role = roles.Of(e);
            if (hidden && (role == TextRole::Text || role == TextRole::Tab || IsBreak(role) ||
                           role == TextRole::NoBreakHyphen || role == TextRole::SoftHyphen || role == TextRole::Symbol ||
                           IsAnchor(role)))
                return true;
            switch (role) {
                case TextRole::Paragraph:
                    for (Control& c : controls) c.block = true;
                    return false;
                case TextRole::Control: {
                    ControlMark mark = ControlMarkOf(e, roles);
                    for (const Control& c : controls)
                        if (c.mark != ControlMark::None) mark = ControlMark::None;
                    controls.push_back(
                        {e, items_.size(), tracker.Depth(), mark, false, NoBreakHyphens, SoftHyphens, Symbols});
                    break;
                }
                case TextRole::Run:
                    if (!hidden && HiddenRun(e)) hidden = e;
                    break;
                case TextRole::Text:
                    items_.push_back({held > 0 ? Kind::HeldText : Kind::Text, e, e});
                    literalsOf(e);
                    break;
                case TextRole::RubyBase: ++held; break;
                case TextRole::Anchor:
                case TextRole::ExtendedSymbol: {
                    // An inline drawing stands as its w:drawing, a symbol given in an alternative as
                    // the alternatives (its fallback kept with it); nothing below a mark counts.
                    Node* mark = roles.Of(e->Parent) == TextRole::Drawing && e->Parent != paragraph ? e->Parent : e;
                    if (roles.Of(e) == TextRole::ExtendedSymbol && roles.Of(e->Parent) == TextRole::Choice &&
                        e->Parent->Parent && roles.Of(e->Parent->Parent) == TextRole::Alternatives &&
                        e->Parent->Parent != paragraph)
                        mark = e->Parent->Parent;
                    items_.push_back({Kind::Anchor, mark, mark});
                    return false;
                }
                case TextRole::Reading:
                case TextRole::Fallback: return false;
                case TextRole::Choice:
                    // Only the first Choice is the paragraph's alternative.
                    for (const XmlNode* s = e->PreviousSibling; s; s = s->PreviousSibling)
                        if (s->IsElement() && roles.Of(s) == TextRole::Choice) return false;
                    ++held;
                    break;
                case TextRole::RangeStart: items_.push_back({Kind::RangeStart, e, e}); break;
                case TextRole::RunProperties: ++properties; break;
                case TextRole::Deletion:
                    // It stays as it is, in its place among the text: nothing below it counts.
                    if (properties > 0) break;
                    if (!hidden) items_.push_back({Kind::Anchor, e, e});
                    return false;
                case TextRole::Tab:
                    if (InRunOf(e, paragraph)) items_.push_back({Kind::Counted, e, e});
                    break;
                case TextRole::Break:
                case TextRole::CarriageReturn: items_.push_back({Kind::Counted, e, e}); break;
                case TextRole::NoBreakHyphen:
                case TextRole::SoftHyphen:
                    (role == TextRole::SoftHyphen ? SoftHyphens : NoBreakHyphens) = true;
                    items_.push_back({Kind::Counted, e, e});
                    break;
                case TextRole::Symbol:
                    if (SymbolCharacter(e->Attribute(W, "char"))) {
                        Symbols = true;
                        items_.push_back({Kind::Counted, e, e});
                    } else {
                        items_.push_back({Kind::Anchor, e, e});
                    }
                    break;
                case TextRole::FieldChar: {
                    const std::string_view* type = e->Attribute(W, "fldCharType");
                    if (!type) break;
                    if (*type == "begin") {
                        tracker.Begin(items_.size(), false);
                        items_.push_back({Kind::Begin, e, e});
                    } else if (*type == "separate") {
                        tracker.Separate(0);
                    } else if (*type == "end") {
                        collapse(tracker.EndComplex(0), e);
                    }
                    break;
                }
                case TextRole::Instruction:
                    for (const XmlNode* c = e->FirstChild; c; c = c->NextSibling)
                        if (c->Kind == XmlNodeKind::Text) tracker.Instruction(0, c->Value());
                    break;
                case TextRole::SimpleField: {
                    const std::string_view* instr = e->Attribute(W, "instr");
                    tracker.Begin(items_.size(), true, instr ? *instr : std::string_view());
                    items_.push_back({Kind::Begin, e, e});
                    ++simpleOpen;
                    break;
                }
                default: break;
            }
            return true;
        },
        [&](Node* e) {
            const TextRole role = roles.Of(e);
            if (held > 0 && (role == TextRole::RubyBase || role == TextRole::Choice)) --held;
            if (e == hidden) hidden = nullptr;
            if (role == TextRole::RunProperties) --properties;
            if (!controls.empty() && controls.back().node == e) endControl(e);
            if (simpleOpen > 0 && e != paragraph && role == TextRole::SimpleField) {
                --simpleOpen;
                collapse(tracker.EndSimple(0), e);
            }
        });
    std::size_t slot = 0;
    std::size_t pending = HeldStarts.size();  // range starts of this slot not yet followed by text
    for (const Item& i : items_) {
        switch (i.kind) {
            case Kind::Text:
            case Kind::HeldText:
                Texts.push_back({i.node, slot, Lines - 1, i.kind == Kind::HeldText});
                HeldTexts = HeldTexts || i.kind == Kind::HeldText;
                if (pending < HeldStarts.size() && i.node->FirstChild) pending = HeldStarts.size();
                break;
            case Kind::Counted:
                Counted.push_back(i.node);
                Lines += IsBreak(roles.Of(i.node));
                break;
            case Kind::Control: Controls.push_back(i.node); [[fallthrough]];
            case Kind::Field:
            case Kind::Anchor:
                Fields.push_back({i.node, i.last, i.kind != Kind::Field});
                LiteralMarks.push_back(false);
                ++slot;
                HeldStarts.resize(pending);
                break;
            case Kind::Literal: LiteralMarks.push_back(true); break;
            case Kind::RangeStart:
                HeldStarts.push_back({i.node, slot, Lines - 1});
                break;
            case Kind::Begin: break;  // a field that does not end here keeps its text
        }
    }
    HeldStarts.resize(pending);
    if (items_.capacity() > 4096) std::vector<Item>().swap(items_);
}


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
            // In the order extraction reads them: a text element's text, then what it holds.
            WalkElements(
                c,
                [&](Node* e) {
                    const TextRole inner = PptxRole(e);
                    if (e != c && IsPptxMark(inner)) {
                        Marks.push_back(e);
                        ++Fields;
                        return false;
                    }
                    if (inner != TextRole::Text) return true;
                    Texts.push_back(e);
                    for (const XmlNode* v = e->FirstChild ? e->NextInOrder(e) : nullptr; v; v = v->NextInOrder(e)) {
                        if (v->Kind != XmlNodeKind::Text) continue;
                        std::string_view value = v->Value();
                        for (std::size_t at = 0; (at = value.find(kFieldMark, at)) != std::string_view::npos; at += kFieldMark.size())
                            Marks.push_back(nullptr);
                    }
                    return true;
                },
                [](Node*) {});
        } else if (IsPptxMark(role)) {
            Marks.push_back(c);
            ++Fields;
        } else if (!End && role == TextRole::ParagraphEnd) {
            End = c;
        }
    }
    for (Node* k = FirstRun ? FirstRun->FirstChildElement() : nullptr; k; k = k->NextSiblingElement())
        if (IsPptx(k, TextRole::RunProperties)) {
            RunProperties = k;
            break;
        }
}

template struct PptxParagraphLayout<XmlNode>;
template struct PptxParagraphLayout<const XmlNode>;
template struct DocxParagraphLayout<XmlNode>;
template struct DocxParagraphLayout<const XmlNode>;

}  // namespace Quvex::Office::Core
