// The DOCX rewriter: a paragraph's translation put in its place, by the paragraph's layout.
#include "core/Reinsertion/PartRewriter.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Reinsertion/RewriteCommon.hpp"
#include "core/Text/Utf8.hpp"
#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

using namespace Rewriting;

namespace {

using Ns::W;

// The paragraphs of the part, or of the piece from `piece` on, without listing every element first.
std::vector<XmlNode*> Paragraphs(const XmlDocument& doc, const XmlNode* piece) {
    std::vector<XmlNode*> out;
    auto take = [&](XmlNode* n) {
        if (IsDocx(n, TextRole::Paragraph)) out.push_back(n);
    };
    if (piece)
        WalkElementsFrom(const_cast<XmlNode*>(piece), take, [](XmlNode*) {});
    else
        for (XmlNode* n : DescendantElements(doc.DocumentNode())) take(n);
    return out;
}
}  // namespace

DocxFieldResults::DocxFieldResults(const XmlDocument& document, std::vector<OpenField>* carried,
                                   const XmlNode* piece) {
    // Fields nest and a complex one may span paragraphs: one walk of the part in document order.
    constexpr std::size_t kNameBytes = 32;
    std::vector<OpenField> open;  // the open complex fields, innermost last
    if (carried) open = std::move(*carried);
    std::vector<bool> simple;  // per open w:fldSimple: whether its result counts
    std::size_t simpleResults = 0;
    RoleCache roles(kDocxRules);
    auto walk = [&](auto&& enter, auto&& leave) {
        if (piece)
            WalkElementsFrom(piece, enter, leave);
        else
            WalkElements(document.DocumentNode(), enter, leave);
    };
    std::size_t properties = 0;  // open run properties
    walk(
        [&](const XmlNode* e) {
            switch (roles.Of(e)) {
                case TextRole::RunProperties: ++properties; break;
                // A deletion's fields are gone, as its paragraph reads it.
                case TextRole::Deletion:
                    if (properties == 0) return false;
                    break;
                case TextRole::Text:
                    if (simpleResults > 0 || (!open.empty() && open.back().InResult)) texts_.push_back(e);
                    break;
                case TextRole::Instruction:
                    if (!open.empty() && !open.back().InResult && open.back().Instruction.size() < kNameBytes)
                        open.back().Instruction += e->TextContent();
                    break;
                case TextRole::SimpleField: {
                    const std::string_view* instr = e->Attribute(W, "instr");
                    const bool counts = !(instr && IsLinkField(*instr));
                    simple.push_back(counts);
                    simpleResults += counts;
                    break;
                }
                case TextRole::FieldChar: {
                    const std::string_view* type = e->Attribute(W, "fldCharType");
                    if (!type) break;
                    if (*type == "begin")
                        open.emplace_back();
                    else if (*type == "separate" && !open.empty())
                        open.back().InResult = !IsLinkField(open.back().Instruction);
                    else if (*type == "end" && !open.empty())
                        open.pop_back();
                    break;
                }
                default: break;
            }
            return true;
        },
        [&](const XmlNode* e) {
            const TextRole role = roles.Of(e);
            if (role == TextRole::RunProperties) --properties;
            if (!simple.empty() && role == TextRole::SimpleField) {
                simpleResults -= simple.back();
                simple.pop_back();
            }
        });
    std::sort(texts_.begin(), texts_.end());
    if (carried) *carried = std::move(open);
}

bool DocxFieldResults::Holds(const XmlNode* t) const { return std::binary_search(texts_.begin(), texts_.end(), t); }

bool InDocxInsertion(const XmlNode* t) {
    for (const XmlNode* a = t->Parent; a && !IsDocx(a, TextRole::Paragraph); a = a->Parent)
        if (IsDocx(a, TextRole::Insertion)) return true;
    return false;
}

bool PartRewriter::UnchangedDocx(const XmlNode* paragraph, std::string_view text) {
    RoleCache roles(kDocxRules);
    return UnchangedDocx(paragraph, text, roles);
}

bool PartRewriter::UnchangedDocx(const XmlNode* paragraph, std::string_view text, RoleCache& roles) {
    return ParagraphTextIs(kDocxRules, paragraph, text, roles);
}


namespace {

// Whether a removed break can be put back for a line feed written with the prefix.
bool MovableBreak(const XmlNode* n, std::string_view prefix) {
    // Moved as it is, so it must hold nothing and need no binding that a new element would not.
    if (n->FirstChild || n->Prefix() != prefix) return false;
    for (const XmlAttribute& a : n->Attributes())
        if (!a.Prefix().empty() && a.Prefix() != prefix) return false;
    return true;
}

}  // namespace

namespace {

// The characters of a translation that stand for elements other than text, beside tab and line
// feed: only those whose elements the paragraph held, so that a paragraph without them is written
// as before.
// The private-use symbols a paragraph held, by character, each in the paragraph's order: a
// translation's character takes the next one not yet put back, then copies of the last.
class SymbolPool {
public:
    void Clear() { byChar_.clear(); }
    bool Empty() const { return byChar_.empty(); }
    void Add(char32_t c, XmlNode* n) {
        Queue& q = byChar_[c];
        if (!n->FirstChild) q.free.push_back(n);  // one that holds something is moved by no line feed
        q.last = n;
    }
    bool Holds(char32_t c) const { return byChar_.count(c) > 0; }
    // The symbol read at this place comes back as it was (its font with it); more of them than
    // the paragraph held are copies.
    XmlNode* Take(XmlDocument& doc, char32_t c) {
        Queue& q = byChar_.at(c);
        if (q.next < q.free.size()) {
            XmlNode* n = q.free[q.next++];
            n->Removed = false;
            return n;
        }
        return doc.DeepCopy(q.last);
    }

private:
    struct Queue {
        std::vector<XmlNode*> free;
        std::size_t next = 0;
        XmlNode* last = nullptr;
    };
    std::unordered_map<char32_t, Queue> byChar_;
};

// The characters of a translation that stand for elements other than text, beside tab and line
// feed: only those whose elements the paragraph held, so that a paragraph without them is written
// as before.
struct MarkChars {
    bool NoBreakHyphens = false, SoftHyphens = false;
    const SymbolPool* Symbols = nullptr;
    bool Any() const { return NoBreakHyphens || SoftHyphens || (Symbols && !Symbols->Empty()); }
    bool Takes(char32_t c) const {
        return (c == kNoBreakHyphenChar && NoBreakHyphens) || (c == kSoftHyphenChar && SoftHyphens) ||
               (Symbols && Symbols->Holds(c));
    }
};

// The first tab or line feed from `from` on, eight bytes at a time.
std::size_t FindTabOrLineFeed(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        std::uint64_t t = x ^ (kOnes * '\t'), n = x ^ (kOnes * '\n');
        if (((t - kOnes) & ~t & kHigh) | ((n - kOnes) & ~n & kHigh)) break;
    }
    for (; i < text.size(); ++i)
        if (text[i] == '\t' || text[i] == '\n') return i;
    return std::string_view::npos;
}

struct Piece {
    std::size_t Slot;
    XmlNode* Element;  // none: a new one beside the slot's mark, or after `After`
    std::string_view Text;
    XmlNode* After = nullptr;  // a ruby or alternatives that the new element follows
};

// The ruby or the alternatives that hold a held text element.
// A slot whose text elements include held ones: each held element whose text the segment still
// holds after the one before keeps it, and the text between goes into the first element before it
// (outside field results when there is one), else into the held element; the text after the last
// goes into an element after it, else into a new one after the ruby or alternatives, outside them.
// False when no held element's text is there.
bool SplitAtHeld(const DocxParagraphLayout<XmlNode>& layout, std::size_t begin, std::size_t end, std::size_t slot,
                 std::string_view segment, const DocxFieldResults& fields, std::vector<Piece>& pieces,
                 std::vector<char>& spared) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t pos = 0, head = none, fallback = none, lastKept = none;
    for (std::size_t i = begin; i < end; ++i) {
        XmlNode* t = layout.Texts[i].Element;
        if (t->Removed) continue;
        if (!layout.Texts[i].Held) {
            if (head == none && !fields.Holds(t)) head = i;
            if (fallback == none) fallback = i;
            continue;
        }
        const std::string text = t->TextContent();
        const std::size_t at = text.empty() ? none : segment.find(text, pos);
        if (at == none) continue;
        const std::size_t h = head != none ? head : fallback;
        std::string_view before = segment.substr(pos, at - pos);
        if (h != none) {
            pieces.push_back({slot, layout.Texts[h].Element, before});
            spared[h] = 1;
        } else if (!before.empty()) {
            // Nothing before the holder to take it: the text before the held one goes with it.
            pieces.push_back({slot, t, segment.substr(pos, at + text.size() - pos)});
        }
        spared[i] = 1;
        lastKept = i;
        pos = at + text.size();
        head = fallback = none;
    }
    if (lastKept == none) return false;
    std::string_view rest = segment.substr(pos);
    const std::size_t h = head != none ? head : fallback;
    if (h != none) {
        pieces.push_back({slot, layout.Texts[h].Element, rest});
        spared[h] = 1;
    } else if (!rest.empty()) {
        pieces.push_back({slot, nullptr, rest, PartRewriter::HeldAfter(layout.Texts[lastKept].Element)});
    }
    return true;
}

// A comment range that held text of a slot begins before the text the slot's translation went
// into, so that it holds that text again.
void KeepCommentRanges(const std::vector<DocxParagraphLayout<XmlNode>::RangeStart>& starts,
                       const std::vector<std::string_view>& segments, const std::vector<XmlNode*>& written) {
    for (const auto& [start, slot, line] : starts) {
        if (slot >= segments.size() || segments[slot].empty() || !written[slot] || start->Removed) continue;
        XmlNode* at = written[slot];
        while (at && at->Parent != start->Parent) at = at->Parent;
        if (!at) continue;
        for (XmlNode* s = at->NextSibling; s; s = s->NextSibling)
            if (s == start) {
                XmlDocument::InsertBefore(start->Parent, start, at);
                break;
            }
    }
}

// The next character of `text` from `from` on that becomes an element, and its length.
std::size_t NextMark(std::string_view text, std::size_t from, bool inRun, const MarkChars& marks, std::size_t& length) {
    length = 1;
    if (!inRun) return text.find('\n', from);
    if (!marks.Any()) return FindTabOrLineFeed(text, from);
    for (std::size_t i = from; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b == '\t' || b == '\n') return i;
            ++i;
            continue;
        }
        std::size_t at = i;
        char32_t c = Unicode::Next(text, i);
        if (marks.Takes(c)) {
            length = i - at;
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

namespace {

// One DOCX paragraph's translation put in, step by step. Its scratch is kept across paragraphs
// instead of one allocation each; an unusually large one is let go.
class DocxParagraphWriter {
public:
    DocxParagraphWriter(XmlDocument& doc, XmlNode* paragraph, const DocxFieldResults& fields, RoleCache* roles,
                        DocxParagraphLayout<XmlNode>* built, bool control)
        : doc_(doc), paragraph_(paragraph), fields_(fields), roles_(roles), built_(built), control_(control), s_(scratch_) {}

    PartRewriter::FieldReport Write(std::string_view text) {
        if (built_)
            std::swap(s_.layout, *built_);
        else
            s_.layout.Build(paragraph_, text.find(kFieldMark) != std::string_view::npos, roles_, control_);
        // Line by line, the breaks between the lines stay where they are.
        lines_ = s_.layout.KeepsLines(text);
        LiftOutOfHolders();
        TakeOutCountedElements();
        SplitAtMarks(text);
        if (lines_) SplitIntoLines();
        AssignPieces();
        EmptyOtherTexts();
        for (const Piece& into : s_.pieces) WritePiece(into);
        KeepRanges();
        PutBackKeptBreaks();
        Release();
        return report_;
    }

private:
    struct Scratch {
        DocxParagraphLayout<XmlNode> layout;
        std::vector<XmlNode*> breaks;
        SymbolPool symbols;
        std::vector<Piece> pieces;
        std::vector<char> spared, split;
        std::vector<std::string_view> segments;
        std::string tail;
    };
    static thread_local Scratch scratch_;

    // The rewrite replaces what a text element holds and takes out the tabs, breaks, hyphens and
    // symbols the translation brings again. An element inside one of them (no writer puts one
    // there: a damaged or hand-made part) would go with it, and text written beside a mark there
    // would go nowhere: each such element is moved to just after its holder, which is where
    // extraction reads it.
    void LiftOutOfHolders() {
        auto lift = [](XmlNode* holder) {
            if (holder->Removed || !holder->Parent || !holder->HasChildElements()) return;
            XmlNode* after = holder->NextSibling;
            for (XmlNode* c = holder->FirstChild; c;) {
                XmlNode* next = c->NextSibling;
                if (c->IsElement()) XmlDocument::InsertBefore(holder->Parent, c, after);
                c = next;
            }
        };
        // A holder moved out of another is lifted out of in its turn, whichever comes first.
        for (const auto& t : s_.layout.Texts) lift(t.Element);
        for (XmlNode* n : s_.layout.Counted) lift(n);
    }

    // The target brings its own tabs, breaks, hyphens and symbols: the old ones would come back doubled.
    void TakeOutCountedElements() {
        s_.breaks.clear();
        s_.symbols.Clear();
        for (XmlNode* n : s_.layout.Counted) {
            const TextRole role = DocxRole(n);
            if (lines_ && IsBreak(role)) continue;
            XmlDocument::Remove(n);
            if (IsBreak(role))
                s_.breaks.push_back(n);
            else if (role == TextRole::Symbol)
                s_.symbols.Add(*SymbolCharacter(n->Attribute(W, "char")), n);
        }
        marks_ = {s_.layout.NoBreakHyphens, s_.layout.SoftHyphens, &s_.symbols};
    }

    // The translation's marks take the paragraph's marks in order: a literal one stays a character
    // of its segment, one that is an element ends the segment; marks past the last are dropped.
    void SplitAtMarks(std::string_view text) {
        const DocxParagraphLayout<XmlNode>& layout = s_.layout;
        s_.segments.clear();
        for (std::size_t start = 0, from = 0, taken = 0;;) {
            std::size_t mark = text.find(kFieldMark, from);
            if (mark != std::string_view::npos && taken < layout.LiteralMarks.size()) {
                from = mark + kFieldMark.size();
                if (layout.LiteralMarks[taken++]) continue;
                s_.segments.push_back(text.substr(start, mark - start));
                start = from;
                continue;
            }
            std::string_view rest = text.substr(start);
            if (mark != std::string_view::npos) {
                s_.tail.assign(rest.substr(0, mark - start));
                rest.remove_prefix(mark - start);
                for (std::size_t at; (at = rest.find(kFieldMark)) != std::string_view::npos;) {
                    s_.tail.append(rest.substr(0, at));
                    rest.remove_prefix(at + kFieldMark.size());
                    ++report_.Surplus;
                }
                s_.tail.append(rest);
                rest = s_.tail;
            }
            s_.segments.push_back(rest);
            break;
        }
        report_.Unplaced = layout.Fields.size() - (s_.segments.size() - 1);
        byLine_ = false;
    }

    // Without fields there is one segment; line by line, its lines are the slots.
    void SplitIntoLines() {
        std::string_view all = s_.segments[0];
        s_.segments.clear();
        for (std::size_t start = 0;;) {
            std::size_t lf = all.find('\n', start);
            s_.segments.push_back(all.substr(start, lf == std::string_view::npos ? lf : lf - start));
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
        byLine_ = true;
    }

    // What each slot's segment goes into: its text element as the size bound chooses it too, or,
    // where held texts stay, pieces.
    void AssignPieces() {
        const DocxParagraphLayout<XmlNode>& layout = s_.layout;
        lastSlot_ = s_.segments.size() - 1;
        chosen_ = ChooseDocxTexts(layout, byLine_, lastSlot_, fields_, [](const XmlNode* t) { return t->Removed; });
        s_.pieces.clear();
        s_.split.assign(lastSlot_ + 1, 0);
        if (layout.HeldTexts) s_.spared.assign(layout.Texts.size(), 0);
        for (std::size_t k = 0, i = 0; k <= lastSlot_; ++k) {
            const std::size_t begin = i;
            while (i < layout.Texts.size() && layout.Texts[i].SlotBy(byLine_) == k) ++i;
            if (layout.HeldTexts && SplitAtHeld(layout, begin, i, k, s_.segments[k], fields_, s_.pieces, s_.spared)) {
                s_.split[k] = 1;
                chosen_[k] = nullptr;
                continue;
            }
            s_.pieces.push_back({k, chosen_[k], s_.segments[k]});
        }
    }

    void EmptyOtherTexts() {
        const DocxParagraphLayout<XmlNode>& layout = s_.layout;
        for (std::size_t i = 0; i < layout.Texts.size(); ++i) {
            XmlNode* t = layout.Texts[i].Element;
            std::size_t slot = layout.Texts[i].SlotBy(byLine_);
            if (!t->Removed && (slot > lastSlot_ || (s_.split[slot] ? !s_.spared[i] : t != chosen_[slot])))
                doc_.SetTextContent(t, {});
        }
    }

    // A new text element, in `parent` before `before` when that is a run, else in a new run there
    // (with `props` copied when given).
    XmlNode* NewText(XmlNode* parent, XmlNode* before, const XmlNode* props = nullptr) {
        std::string_view prefix = PrefixFor(parent, W);
        XmlNode* t = kDocxRules.Create(doc_, TextRole::Text, prefix);
        if (IsDocx(parent, TextRole::Run)) {
            XmlDocument::InsertBefore(parent, t, before);
            return t;
        }
        XmlNode* r = kDocxRules.Create(doc_, TextRole::Run, prefix);
        if (props) XmlDocument::AppendChild(r, doc_.DeepCopy(props));
        XmlDocument::AppendChild(r, t);
        XmlDocument::InsertBefore(parent, r, before);
        return t;
    }

    // The element a piece's text begins in; none when an empty piece needs none.
    XmlNode* ElementFor(const Piece& into) {
        if (into.Element) return into.Element;
        const std::size_t k = into.Slot;
        // Outside the ruby or alternatives: in their run when they are in one.
        if (into.After) {
            if (into.Text.empty()) return nullptr;
            const XmlNode* props = IsDocx(into.After, TextRole::Run) ? PartRewriter::RunProperties(into.After) : nullptr;
            return NewText(into.After->Parent, into.After->NextSibling, props);
        }
        if (s_.layout.Fields.empty() && !(lines_ && into.Text.empty())) return NewText(paragraph_, nullptr);
        if (into.Text.empty()) return nullptr;
        // Beside the field: before the first one, after the others, in its run when it has one.
        const auto& beside = s_.layout.Fields[k == 0 ? 0 : k - 1];
        XmlNode* anchor = PartRewriter::BesideMark(k == 0 ? beside.First : beside.Last, beside.Anchor, k != 0);
        return NewText(anchor->Parent, k == 0 ? anchor : anchor->NextSibling, PartRewriter::SimpleFieldRunProperties(anchor));
    }

    // The element a character of the translation stands for, at `cut` of the segment.
    XmlNode* MarkElement(std::string_view segment, std::size_t cut, std::string_view prefix) {
        char c = segment[cut];
        if (c == '\n') {
            if (breakAt_ < s_.breaks.size()) {
                // The line feed read from this break: a page or column break stays one.
                XmlNode* old = s_.breaks[breakAt_++];
                if (MovableBreak(old, prefix)) {
                    old->Removed = false;
                    return old;
                }
            }
            return kDocxRules.Create(doc_, TextRole::Break, prefix);
        }
        if (c == '\t') return kDocxRules.Create(doc_, TextRole::Tab, prefix);
        std::size_t at = cut;
        char32_t ch = Unicode::Next(segment, at);
        if (ch == kNoBreakHyphenChar && marks_.NoBreakHyphens) return kDocxRules.Create(doc_, TextRole::NoBreakHyphen, prefix);
        if (ch == kSoftHyphenChar && marks_.SoftHyphens) return kDocxRules.Create(doc_, TextRole::SoftHyphen, prefix);
        return s_.symbols.Take(doc_, ch);
    }

    // The piece's text in its element, each character that stands for an element written as one
    // with the text after it in a new text element.
    void WritePiece(const Piece& into) {
        XmlNode* first = ElementFor(into);
        if (!first) return;
        const std::size_t k = into.Slot;
        std::string_view segment = into.Text;
        if (k != previous_) chosen_[k] = first;  // the slot's first element written, for its comment ranges
        previous_ = k;
        // Outside a run a tab element would not read back as a tab, so there it stays a character.
        const bool inRun = InRunOf(first, paragraph_);
        std::size_t length = 1;
        std::size_t cut = NextMark(segment, 0, inRun, marks_, length);
        SetPreservedText(doc_, first, segment.substr(0, cut));
        XmlNode* parent = first->Parent;
        XmlNode* after = first->NextSibling;
        std::string_view prefix = first->Prefix();
        last_ = first;
        while (cut != std::string_view::npos) {
            XmlNode* mark = MarkElement(segment, cut, prefix);
            XmlDocument::InsertBefore(parent, mark, after);
            last_ = mark;
            std::size_t from = cut + length;
            std::size_t next = NextMark(segment, from, inRun, marks_, length);
            std::string_view piece = segment.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
            if (!piece.empty()) {
                XmlNode* t = kDocxRules.Create(doc_, TextRole::Text, prefix);
                SetPreservedText(doc_, t, piece);
                XmlDocument::InsertBefore(parent, t, after);
                last_ = t;
            }
            cut = next;
        }
    }

    void KeepRanges() {
        DocxParagraphLayout<XmlNode>& layout = s_.layout;
        if (lines_) {
            // Line by line, a range start's slot is its line.
            for (auto& start : layout.HeldStarts) start.Slot = start.Line;
        }
        KeepCommentRanges(layout.HeldStarts, s_.segments, chosen_);
    }

    // A page or column break that no line feed took stays, after the translation.
    void PutBackKeptBreaks() {
        for (std::size_t j = breakAt_; j < s_.breaks.size() && last_; ++j) {
            XmlNode* old = s_.breaks[j];
            if (!KeptBreak(old) || old->FirstChild) continue;
            old->Removed = false;
            XmlDocument::InsertBefore(last_->Parent, old, last_->NextSibling);
            last_ = old;
        }
    }

    void Release() {
        if (s_.breaks.capacity() > 4096) std::vector<XmlNode*>().swap(s_.breaks);
        if (s_.pieces.capacity() > 4096) std::vector<Piece>().swap(s_.pieces);
        if (s_.spared.capacity() > 4096) std::vector<char>().swap(s_.spared);
        if (s_.split.capacity() > 4096) std::vector<char>().swap(s_.split);
        if (s_.segments.capacity() > 4096) std::vector<std::string_view>().swap(s_.segments);
        if (s_.tail.capacity() > (1u << 20)) std::string().swap(s_.tail);
    }

    XmlDocument& doc_;
    XmlNode* paragraph_;
    const DocxFieldResults& fields_;
    RoleCache* roles_;
    DocxParagraphLayout<XmlNode>* built_;
    bool control_;
    Scratch& s_;
    bool lines_ = false;
    MarkChars marks_;
    PartRewriter::FieldReport report_;
    bool byLine_ = false;  // the slots are the lines
    std::size_t lastSlot_ = 0;
    std::vector<XmlNode*> chosen_;  // per slot
    std::size_t breakAt_ = 0;       // the breaks taken by line feeds so far
    XmlNode* last_ = nullptr;       // the last node written for the translation
    std::size_t previous_ = static_cast<std::size_t>(-1);
};

thread_local DocxParagraphWriter::Scratch DocxParagraphWriter::scratch_;

}  // namespace

PartRewriter::FieldReport PartRewriter::ReplaceDocxParagraph(XmlDocument& doc, XmlNode* paragraph,
                                                            std::string_view text, const DocxFieldResults& fields,
                                                            RoleCache* roles, DocxParagraphLayout<XmlNode>* built,
                                                            bool control) {
    return DocxParagraphWriter(doc, paragraph, fields, roles, built, control).Write(text);
}

const XmlNode* PartRewriter::RunProperties(const XmlNode* run) {
    for (const XmlNode* k = run->FirstChildElement(); k; k = k->NextSiblingElement())
        if (IsDocx(k, TextRole::RunProperties)) return k;
    return nullptr;
}

const XmlNode* PartRewriter::SimpleFieldRunProperties(const XmlNode* field) {
    if (!IsDocx(field, TextRole::SimpleField)) return nullptr;
    for (const XmlNode* r = field->FirstChildElement(); r; r = r->NextSiblingElement())
        if (IsDocx(r, TextRole::Run)) {
            for (const XmlNode* k = r->FirstChildElement(); k; k = k->NextSiblingElement())
                if (IsDocx(k, TextRole::RunProperties)) return k;
            return nullptr;
        }
    return nullptr;
}


std::vector<std::size_t> PartRewriter::DocxControlParagraphs(const TranslationMap& translations,
                                                             std::string_view prefix) {
    std::vector<std::size_t> out;
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 19 && (s.size() == 1 || s[0] != '0') &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const auto& [id, target] : translations) {
        if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = id.substr(prefix.size());
        std::size_t infix = rest.find(kControlIdInfix);
        if (infix == std::string_view::npos || !digits(rest.substr(0, infix)) ||
            !digits(rest.substr(infix + kControlIdInfix.size())))
            continue;
        std::size_t i = 0;
        for (char c : rest.substr(0, infix)) i = i * 10 + static_cast<std::size_t>(c - '0');
        out.push_back(i);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

const std::vector<std::size_t>& DocxPartFields::ControlParagraphs(const TranslationMap& translations,
                                                                  std::string_view prefix) {
    if (!controls_) {
        ownControls_ = PartRewriter::DocxControlParagraphs(translations, prefix);
        controls_ = &ownControls_;
    }
    return *controls_;
}

namespace {

// The bound controls of a paragraph that are its marks: each one's translation goes into its
// content, the paragraph's own text staying as it is. `speaks`: the missing-translation policy
// is told of those without one.
void RewriteControls(Context& c, XmlNode* p, const std::string& id, DocxPartFields& fields, RoleCache& roles,
                     bool speaks) {
    DocxParagraphLayout<XmlNode> layout;
    layout.Build(p, false, &roles);
    if (layout.Controls.empty()) return;
    // Their texts as their units have them, read before any of them changes.
    SingleParagraphText texts;
    CollectParagraphs(kDocxRules, p, texts, 0, false, roles);
    std::string cid;
    for (std::size_t k = 0; k < layout.Controls.size(); ++k) {
        XmlNode* sdt = layout.Controls[k];
        cid.assign(id).append(kControlIdInfix).append(std::to_string(k));
        const std::string_view* target = Find(c.translations, cid);
        XmlNode* content = ControlContentOf(sdt, roles);
        const std::string_view text = k < texts.Controls.size() ? texts.ControlOf(texts.Controls[k]) : std::string_view();
        if (!target) {
            if (!speaks) continue;
            if (!Unicode::IsOnlyFields(text))
                PartRewriter::HandleMissingTranslation(cid, text, c.part, c.options, c.warnings, false);
            continue;
        }
        if (!content) continue;
        if (text == *target) {
            c.applied.insert(cid);
            continue;
        }
        PartRewriter::ReportFields(PartRewriter::ReplaceDocxParagraph(c.doc, content, *target, fields.Of(c.doc), &roles,
                                                                      nullptr, true),
                                   cid, c.part, c.warnings);
        XmlDocument::MarkChanged(p);
        c.Apply(cid);
    }
}

}  // namespace

int PartRewriter::RewriteDocxPart(XmlDocument& document, std::string_view partName, std::string_view format,
                                  const TranslationMap& translations, AppliedSet& applied,
                                  const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                                  DocxPartFields* fields, std::size_t firstParagraph, const XmlNode* piece) {
    Context c{document, partName, translations, applied, options, warnings};
    std::string prefix = std::string(format) + ":" + OfficeExtractor::DocxContainer(partName) + ":p/";
    std::vector<XmlNode*> paragraphs = Paragraphs(document, piece);
    DocxPartFields own;
    if (!fields) fields = &own;
    RoleCache roles(kDocxRules);
    const bool speaks = options.MissingTranslationPolicy == "warn" || options.MissingTranslationPolicy == "error";
    std::string id;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        XmlNode* p = paragraphs[i];
        if (p->Removed) continue;  // taken out by an earlier replacement: nothing to write into
        id.assign(prefix).append(std::to_string(firstParagraph + i));
        const std::string_view* target = Find(translations, id);
        // Its controls first, as their units follow its own.
        if (speaks || fields->HasControlTargets(translations, prefix, firstParagraph + i)) {
            if (!target && speaks) {
                // A paragraph of only fields is offered as no unit.
                std::string text = OfficeExtractor::DocxParagraphText(p);
                if (!Unicode::IsOnlyFields(text)) HandleMissingTranslation(id, text, partName, options, warnings, false);
            }
            RewriteControls(c, p, id, *fields, roles, speaks);
        }
        if (target) {
            std::optional<bool> noted = fields->Unchanged(p);
            if (noted ? *noted : UnchangedDocx(p, *target)) {
                c.applied.insert(id);
                continue;
            }
            ReportFields(ReplaceDocxParagraph(document, p, *target, fields->Of(document), &roles, fields->TakeLayout(p)), id, partName,
                         warnings);
            // The paragraph is written anew as a whole, as its size bound counts it.
            XmlDocument::MarkChanged(p);
            c.Apply(id);
        }
    }
    return c.count;
}

}  // namespace Quvex::Office::Core
