#include "core/Reinsertion/RewriteSizeControl.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/Reinsertion/PartRewriter.hpp"
#include "core/Reinsertion/RewriteCommon.hpp"
#include "core/Text/Utf8.hpp"
#include "core/Xml/XmlSerializer.hpp"
#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

namespace {

using Ns::W;
using Ns::A;
using RSC = RewriteSizeControl;

std::int64_t Utf8Bytes(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

std::int64_t Growth(std::int64_t added, std::int64_t removed) {
    std::int64_t g = added - removed;  // added >= 0, removed >= 0: no overflow
    return g > 0 ? g : 0;
}

// Bytes of the element's text content, without building it.
std::int64_t TextBytes(const XmlNode* e) {
    std::int64_t n = 0;
    for (const XmlNode* c = e->FirstChild ? e->NextInOrder(e) : nullptr; c; c = c->NextInOrder(e))
        if (c->Kind == XmlNodeKind::Text) n = RewriteSizeControl::AddSaturated(n, static_cast<std::int64_t>(c->Value().size()));
    return n;
}

using Rewriting::ElementsAsRead;
using Rewriting::Find;
using Rewriting::PrefixFor;

// An element written as "<n/>" that gains text ends with "></n>" instead of "/>".
std::int64_t ClosingGrowth(const XmlNode* e, std::string_view text) {
    if (e->FirstChild || text.empty()) return 0;
    std::size_t name = e->LocalName().size() + (e->Prefix().empty() ? 0 : e->Prefix().size() + 1);
    return static_cast<std::int64_t>(name) + 2;
}

// Whether the element lies in a tab or break the rewrite takes out, with what it holds.
bool InsideRemoved(const XmlNode* n, const XmlNode* paragraph) {
    for (const XmlNode* a = n->Parent; a && a != paragraph; a = a->Parent)
        if (RemovedWithText(a, paragraph)) return true;
    return false;
}

// Whether a paragraph lies in another below `stop`.
bool InParagraph(const XmlNode* p, const XmlNode* stop) {
    for (const XmlNode* a = p->Parent; a && a != stop; a = a->Parent)
        if (IsDocx(a, TextRole::Paragraph)) return true;
    return false;
}

// Where the rewrite moves elements out of others (a PPTX mark out of its run or wrapper, what a
// DOCX text element, tab or break holds out of it), the serializer declares again, on each moved
// element, a prefix that only the element left behind bound: per element and prefix, that
// declaration's bytes, unless a binding that stays gives the same namespace. `holders` (sorted):
// the elements left behind, DOCX; else the PPTX marks (sorted), which leave all between them and
// the paragraph. `moved` takes the paragraphs inside what moves while such a binding holds there.
std::int64_t MovedDeclarations(const XmlNode* paragraph, const std::vector<const XmlNode*>& sorted, bool docx,
                               std::vector<const XmlNode*>* moved) {
    struct Binding {
        std::string_view prefix, uri;
        std::size_t outer, kept;  // the place of the one it hides, and of the nearest one that stays (+1)
        bool lost;
        std::int64_t bytes;
        const XmlNode* counted;  // the last element it was counted for
    };
    std::vector<Binding> scope;
    std::unordered_map<std::string_view, std::size_t> innermost;
    struct Frame {
        std::size_t bindings;
        bool inside;
    };
    std::vector<Frame> frames;
    std::size_t live = 0;  // prefixes whose innermost binding is one left behind
    std::int64_t total = 0;
    auto listed = [&](const XmlNode* e) { return std::binary_search(sorted.begin(), sorted.end(), e); };
    auto use = [&](const XmlNode* e, std::string_view prefix, std::string_view uri) {
        auto it = innermost.find(prefix);
        if (it == innermost.end() || it->second == 0) return;
        Binding& b = scope[it->second - 1];
        if (!b.lost || b.counted == e || b.uri != uri) return;
        if (b.kept && scope[b.kept - 1].uri == uri) return;
        b.counted = e;
        total = RSC::AddSaturated(total, b.bytes);
    };
    WalkElements(
        paragraph,
        [&](const XmlNode* e) {
            const bool parentInside = !frames.empty() && frames.back().inside;
            const bool holder = docx && listed(e);
            // DOCX: below a holder; PPTX: a mark and what it holds.
            const bool inside = parentInside || (!docx && listed(e));
            // Nothing below a PPTX mark is left behind, nor in a paragraph below a DOCX one: once
            // every binding left behind is hidden there, nothing below needs one again.
            if (inside && live == 0 && (!docx || IsDocx(e, TextRole::Paragraph))) return false;
            if (e != paragraph && (docx ? IsDocx(e, TextRole::Paragraph) : IsPptx(e, TextRole::Paragraph))) {
                if (!inside) return false;  // not moved: its own rewrite counts it
                if (moved) moved->push_back(e);
            }
            frames.push_back({scope.size(), inside || holder});
            const bool lost = docx ? holder : !inside && e != paragraph;
            for (const auto& d : e->NamespaceDeclarations()) {
                std::size_t& at = innermost[d.Prefix];
                const std::size_t outer = at;
                const bool hid = outer && scope[outer - 1].lost;
                const std::size_t kept = !outer ? 0 : hid ? scope[outer - 1].kept : outer;
                std::int64_t bytes = RSC::AddSaturated(d.Prefix.empty() ? 9 : 10 + static_cast<std::int64_t>(d.Prefix.size()),
                                                       RSC::EscapedUpperByteCount(d.Uri, true));
                scope.push_back({d.Prefix, d.Uri, outer, kept, lost, lost ? bytes : 0, nullptr});
                at = scope.size();
                live += static_cast<std::size_t>(lost) - static_cast<std::size_t>(hid);
            }
            if (inside && live > 0) {
                use(e, e->Prefix(), e->NamespaceUri());
                for (const auto& a : e->Attributes())
                    if (!a.NamespaceUri().empty() && a.NamespaceUri() != XmlDocument::XmlNamespace)
                        use(e, a.Prefix(), a.NamespaceUri());
            }
            return true;
        },
        [&](const XmlNode*) {
            const std::size_t to = frames.back().bindings;
            frames.pop_back();
            while (scope.size() > to) {
                const Binding& b = scope.back();
                const bool hid = b.outer && scope[b.outer - 1].lost;
                live -= static_cast<std::size_t>(b.lost) - static_cast<std::size_t>(hid);
                innermost[b.prefix] = b.outer;
                scope.pop_back();
            }
        });
    return total;
}

}  // namespace

void BoundedWriteStream::Write(const char* data, std::size_t count) {
    auto n = static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX));
    if (limit_ - written_ < n) throw RewriteSizeControl::RewrittenPartTooLarge(partName_);
    if (inner_) inner_->Write(data, count);
    written_ += n;
}

void BoundedWriteStream::Count(std::size_t count) {
    auto n = static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX));
    if (limit_ - written_ < n) throw RewriteSizeControl::RewrittenPartTooLarge(partName_);
    written_ += n;
}

void BoundedWriteStream::Flush() {
    if (inner_) inner_->Flush();
}

OfficeReinsertionException RewriteSizeControl::RewrittenPartTooLarge(std::string_view partName) {
    return OfficeReinsertionException("Office rewritten XML part exceeds max_unit_bytes: " + std::string(partName));
}

std::int64_t RewriteSizeControl::AddSaturated(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return Saturated;
    return r;
}

std::int64_t RewriteSizeControl::MultiplySaturated(std::int64_t a, std::int64_t b) {
    if (a == 0 || b == 0) return 0;
    if (Saturated / b < a) return Saturated;
    return a * b;
}

namespace {
// The bound of each ASCII byte, for text and for attribute values; 0 marks a non-ASCII byte.
struct AsciiBounds {
    unsigned char text[256];
    unsigned char attribute[256];
    constexpr AsciiBounds() : text(), attribute() {
        for (int c = 0; c < 0x80; ++c) {
            unsigned char n = (c == '<' || c == '>') ? 4 : (c == '&' || c == '\r') ? 5 : 1;
            text[c] = n;
            attribute[c] = (c == '\t' || c == '\n') ? 5 : c == '"' ? 6 : n;
        }
    }
};
constexpr AsciiBounds kAsciiBounds;

}  // namespace

std::int64_t RewriteSizeControl::EscapedUpperByteCount(std::string_view text, bool attribute) {
    const unsigned char* bound = attribute ? kAsciiBounds.attribute : kAsciiBounds.text;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < text.size();) {
        // ASCII runs by table, in pieces small enough that their sum cannot overflow.
        std::int64_t run = 0;
        std::size_t stop = std::min(text.size(), i + (std::size_t{1} << 20));
        for (;;) {
            std::size_t plain = XmlSerializer::PastPlainAscii(p, i, stop, attribute);
            run += static_cast<std::int64_t>(plain - i);
            i = plain;
            if (i == stop || bound[p[i]] == 0) break;
            run += bound[p[i++]];
        }
        sum = AddSaturated(sum, run);
        if (i == text.size() || bound[p[i]] != 0) continue;
        char32_t c = Unicode::Next(text, i);
        std::int64_t n;
        switch (c) {
            case '<':
            case '>': n = 4; break;
            case '&':
            case '\r': n = 5; break;
            case '\t':
            case '\n': n = attribute ? 5 : 1; break;
            case '"': n = attribute ? 6 : 1; break;
            default:
                // A lone surrogate counts as U+FFFD.
                if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
                n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        }
        sum = AddSaturated(sum, n);
    }
    return sum;
}

std::int64_t RewriteSizeControl::SerializedSize(const XmlDocument& document, std::int64_t limit,
                                                std::string_view partName) {
    BoundedWriteStream counter(nullptr, std::string(partName), limit);
    try {
        XmlSerializer::Measure(document, counter);
    } catch (const XmlSerializeException&) {
        throw OfficeReinsertionException("Unable to serialize Office XML part: " + std::string(partName),
                                         std::current_exception());
    }
    return counter.Written();
}

std::int64_t RewriteSizeControl::SerializedSize(const XmlNode* element) {
    BoundedWriteStream counter(nullptr, "run properties", Saturated);
    XmlSerializer::MeasureElement(element, counter);
    return counter.Written();
}

void RewriteSizeControl::SaveBounded(const XmlDocument& document, WriteStream& output, std::string_view partName,
                                     std::int64_t limit) {
    BoundedWriteStream bounded(&output, std::string(partName), limit);
    try {
        XmlSerializer::Save(document, bounded);
    } catch (const XmlSerializeException&) {
        throw OfficeReinsertionException("Unable to serialize Office XML part: " + std::string(partName),
                                         std::current_exception());
    }
    output.Flush();
}

std::vector<std::int64_t> RewriteSizeControl::RewriteGrowth(const XmlDocument& document, std::string_view partName,
                                                            std::string_view format,
                                                            const TranslationMap& translations,
                                                            const OfficeOptions& options, DocxPartFields* fields,
                                                            std::vector<const XmlNode*>* changed) {
    if (format == "docx") return DocxRewriteGrowth(document, partName, translations, fields, changed);
    return PptxRewriteGrowth(document, partName, translations, options, changed);
}

std::vector<std::int64_t> RewriteSizeControl::DocxRewriteGrowth(const XmlDocument& document,
                                                                std::string_view partName,
                                                                const TranslationMap& translations,
                                                                DocxPartFields* fields,
                                                                std::vector<const XmlNode*>* changed,
                                                                std::size_t firstParagraph, std::size_t* paragraphs,
                                                                const XmlNode* piece) {
    std::vector<std::int64_t> growths;
    std::string prefix = "docx:" + OfficeExtractor::DocxContainer(partName) + ":p/";
    std::size_t index = firstParagraph;
    std::string id;
    DocxPartFields own;
    if (!fields) fields = &own;
    DocxParagraphLayout<const XmlNode>& layout = fields->Building();
    RoleCache roles(kDocxRules);
    std::vector<const XmlNode*> holders, inside;
    std::unordered_set<const XmlNode*> shifted;
    // The growth of one translated paragraph, or of the content of one of its bound controls
    // (`control`), whose element `changed` takes is the paragraph.
    auto grow = [&](const XmlNode* p, const std::string_view* target, bool control, const XmlNode* paragraph) {
        const DocxFieldResults& results = fields->Of(document);
        // The paragraph's own text elements outside its computed fields (a nested paragraph keeps
        // its text, a field its result), and the one of each slot the rewrite writes into: as
        // ReplaceDocxParagraph chooses it, among those that no tab or break it removes holds.
        std::int64_t marksOfFields = 0;
        for (std::size_t at = 0; (at = target->find(kFieldMark, at)) != std::string_view::npos; at += kFieldMark.size())
            ++marksOfFields;
        layout.Build(p, marksOfFields > 0, &roles, control);
        // A paragraph inside another may change with the other's rewrite: its layout is made again.
        if (!control && fields->KeepsLayouts() && !InParagraph(p, piece ? piece->Parent : nullptr))
            fields->KeepLayout(p, layout);
        const std::size_t fieldCount = layout.Fields.size();
        const std::size_t placed = layout.PlacedBy(static_cast<std::size_t>(marksOfFields));
        std::int64_t k = 0, s = 0;
        for (std::size_t i = 0; i < layout.Texts.size(); ++i) {
            ++k;
            s = AddSaturated(s, TextBytes(layout.Texts[i].Element));
        }
        const std::vector<const XmlNode*> choices =
            ChooseDocxTexts(layout, false, placed, results, [p](const XmlNode* t) { return InsideRemoved(t, p); });
        const XmlNode* first = choices[0];
        // The new elements take the text element's prefix, or the paragraph's; when it is not bound
        // where they go, the serializer declares it on each of them, or makes one up.
        // Lifted with what a text element, tab or break of a paragraph around it held, out of where
        // its prefix was bound: its new elements may take any prefix bound around it.
        std::size_t longest = 0;
        const bool moved = shifted.count(paragraph) > 0;
        if (moved)
            for (const XmlNode* a = p; a && a->IsElement(); a = a->Parent)
                for (const auto& d : a->NamespaceDeclarations())
                    if (d.Uri == W) longest = std::max(longest, d.Prefix.size());
        auto naming = [&](const XmlNode* place, std::string_view bound) {
            std::int64_t prefix = static_cast<std::int64_t>(std::max(bound.size(), longest)), declaration = 0;
            auto inScope = XmlDocument::LookupPrefix(place, W);
            if (moved || !inScope || *inScope != bound) {
                prefix += 16;
                declaration = prefix + static_cast<std::int64_t>(W.size()) + 10;
            }
            return std::pair{prefix, declaration};
        };
        auto [prefix, declaration] = naming(first ? first->Parent : p, first ? first->Prefix() : PrefixFor(p, W));
        std::int64_t written;
        if (first) {
            // xml:space="preserve", and the end tag of an empty text element that gains text.
            // The text before the translation's first break goes into it: only whether there is any
            // matters.
            std::string_view head = target->substr(0, 1);
            if (head == "\n" || (head == "\t" && InRunOf(first, p))) head = {};
            written = 21 + ClosingGrowth(first, head);
        } else {
            // A new run and text element: "<P:r><P:t xml:space="preserve">" and the ends; an empty
            // paragraph written as "<P:p/>" gains its end tag with them.
            written = 4 * prefix + 40 + 2 * declaration + ClosingGrowth(p, "x");
        }
        std::int64_t allowance = std::max<std::int64_t>(k > 0 ? 64 : 256, written);
        // Each placed field's slot: its text element, or a new one beside the field (in a new run
        // with the properties of a simple field's run). The marks of other slots are named as theirs.
        std::int64_t perField = 0, markPrefix = prefix, markDeclaration = declaration;
        for (std::size_t slot = 1; slot <= placed; ++slot) {
            const auto& mark = layout.Fields[slot - 1];
            const XmlNode* anchor = PartRewriter::BesideMark(mark.Last, mark.Anchor, true);
            const XmlNode* place = anchor->Parent;
            auto [fp, fd] = naming(place, PrefixFor(place, W));
            std::int64_t r = 0;
            if (const XmlNode* props = PartRewriter::SimpleFieldRunProperties(anchor)) r = SerializedSize(props);
            if (const XmlNode* t = choices[slot]) {
                auto [tp, td] = naming(t->Parent, t->Prefix());
                fp = std::max(fp, tp);
                fd = std::max(fd, td);
            }
            perField = std::max(perField, AddSaturated(4 * fp + 64 + 2 * fd, r));
            markPrefix = std::max(markPrefix, fp);
            markDeclaration = std::max(markDeclaration, fd);
        }
        if (fieldCount > 0 && !first) {
            // Slot 0 without a text element also gets a new one beside the first field.
            const XmlNode* anchor = PartRewriter::BesideMark(layout.Fields[0].First, layout.Fields[0].Anchor, false);
            auto [fp, fd] = naming(anchor->Parent, PrefixFor(anchor->Parent, W));
            std::int64_t r = 0;
            if (const XmlNode* props = PartRewriter::SimpleFieldRunProperties(anchor)) r = SerializedSize(props);
            allowance = std::max(allowance, AddSaturated(4 * fp + 64 + 2 * fd, r));
            markPrefix = std::max(markPrefix, fp);
            markDeclaration = std::max(markDeclaration, fd);
        }
        // Each tab, line feed, hyphen or symbol becomes an element and closes and reopens the text
        // element; a symbol is its own element moved, or a copy.
        std::int64_t marks = 0, extra = 0;
        if (layout.NoBreakHyphens) extra = 11;
        if (layout.SoftHyphens) extra = std::max<std::int64_t>(extra, 8);
        std::vector<char32_t> symbolChars;
        std::int64_t keptBreaks = 0;
        for (const XmlNode* n : layout.Counted) {
            if (IsDocx(n, TextRole::Symbol)) {
                symbolChars.push_back(*SymbolCharacter(n->Attribute(W, "char")));
                extra = std::max(extra, SerializedSize(n));
            } else if (KeptBreak(n)) {
                // A page or column break no line feed takes is put back after the translation.
                keptBreaks = AddSaturated(keptBreaks, SerializedSize(n));
            }
        }
        std::sort(symbolChars.begin(), symbolChars.end());
        if (!layout.NoBreakHyphens && !layout.SoftHyphens && symbolChars.empty()) {
            for (char mark : {'\t', '\n'})
                for (std::size_t at = target->find(mark); at != std::string_view::npos; at = target->find(mark, at + 1)) ++marks;
        } else {
            for (std::size_t i = 0; i < target->size();) {
                char32_t c = Unicode::Next(*target, i);
                marks += c == '\t' || c == '\n' || (c == kNoBreakHyphenChar && layout.NoBreakHyphens) ||
                         (c == kSoftHyphenChar && layout.SoftHyphens) ||
                         std::binary_search(symbolChars.begin(), symbolChars.end(), c);
            }
        }
        std::int64_t perMark = AddSaturated(3 * markPrefix + 40 + 2 * markDeclaration, extra);
        std::int64_t added = AddSaturated(EscapedUpperByteCount(*target, false), allowance);
        added = AddSaturated(added, MultiplySaturated(marks, perMark));
        added = AddSaturated(added, MultiplySaturated(static_cast<std::int64_t>(placed), perField));
        added = AddSaturated(added, keptBreaks);
        if (layout.HeldTexts) {
            // Around each held text that keeps its place, the text before and after it goes into
            // elements of their own, each of which may gain its attribute and end tag.
            // A new one after a ruby is in a new run with a copy of the ruby's run properties.
            std::int64_t held = 0, props = 0;
            for (std::size_t i = 0; i < layout.Texts.size(); ++i) {
                if (!layout.Texts[i].Held) continue;
                ++held;
                const XmlNode* after = PartRewriter::HeldAfter(layout.Texts[i].Element);
                if (const XmlNode* k = IsDocx(after, TextRole::Run) ? PartRewriter::RunProperties(after) : nullptr)
                    props = AddSaturated(props, SerializedSize(k));
            }
            std::int64_t perPiece = AddSaturated(64, 4 * markPrefix + 4 * markDeclaration);
            added = AddSaturated(added, MultiplySaturated(MultiplySaturated(held, 2), perPiece));
            added = AddSaturated(added, props);
        }
        if (layout.KeepsLines(*target)) {
            // Line by line, each line's text element takes xml:space and may gain an end tag, or
            // a line without one gets a new run.
            const std::vector<const XmlNode*> lines = ChooseDocxTexts(
                layout, true, layout.Lines - 1, results, [p](const XmlNode* t) { return InsideRemoved(t, p); });
            for (const XmlNode* t : lines)
                added = AddSaturated(added, t ? 21 + ClosingGrowth(t, "x") : 4 * prefix + 40 + 2 * declaration);
        }
        // What a text element, tab or break holds is lifted out of it, its declarations left behind.
        holders.clear();
        for (const auto& t : layout.Texts)
            if (t.Element->HasChildElements()) holders.push_back(t.Element);
        for (const XmlNode* n : layout.Counted)
            if (n->HasChildElements()) holders.push_back(n);
        if (!holders.empty()) {
            std::sort(holders.begin(), holders.end());
            inside.clear();
            added = AddSaturated(added, MovedDeclarations(p, holders, true, &inside));
            shifted.insert(inside.begin(), inside.end());
        }
        growths.push_back(Growth(added, s));
        if (changed) changed->push_back(paragraph);
    };
    DocxParagraphLayout<const XmlNode> marks;
    std::string cid;
    auto paragraph = [&](const XmlNode* p) {
        if (!IsDocx(p, TextRole::Paragraph)) return;
        const std::size_t i = index;
        id.assign(prefix).append(std::to_string(index++));
        if (fields->HasControlTargets(translations, prefix, i)) {
            // Its bound controls first, as the rewrite takes them.
            marks.Build(p, false, &roles);
            SingleParagraphText texts;
            if (!marks.Controls.empty()) CollectParagraphs(kDocxRules, p, texts, 0, false, roles);
            for (std::size_t k = 0; k < marks.Controls.size(); ++k) {
                cid.assign(id).append(kControlIdInfix).append(std::to_string(k));
                const std::string_view* target = Find(translations, cid);
                const XmlNode* content = ControlContentOf(marks.Controls[k], roles);
                const std::string_view text =
                    k < texts.Controls.size() ? texts.ControlOf(texts.Controls[k]) : std::string_view();
                if (!target || !content || text == *target) continue;
                grow(content, target, true, p);
            }
        }
        const std::string_view* target = Find(translations, id);
        if (!target) return;
        if (PartRewriter::UnchangedDocx(p, *target, roles)) {
            fields->NoteUnchanged(p);
            return;
        }
        grow(p, target, false, p);
    };
    if (piece)
        WalkElementsFrom(piece, paragraph, [](const XmlNode*) {});
    else
        for (const XmlNode* p : DescendantElements(document.DocumentNode())) paragraph(p);
    fields->FinishNotes();
    if (paragraphs) *paragraphs = index - firstParagraph;
    return growths;
}

std::vector<std::int64_t> RewriteSizeControl::PptxRewriteGrowth(const XmlDocument& document,
                                                                std::string_view partName,
                                                                const TranslationMap& translations,
                                                                const OfficeOptions& options,
                                                                std::vector<const XmlNode*>* changed) {
    std::vector<std::int64_t> growths;
    if (!options.IncludeHiddenSlides && OfficeExtractor::IsHiddenSlide(document, partName)) return growths;
    std::string container = OfficeExtractor::PptxContainer(partName);
    std::vector<XmlNode*> elements = ElementsAsRead(document);
    if (OfficeExtractor::PptxAreaEnabled(partName, options)) {
        bool metadata = OfficeExtractor::IsMetadataPart(partName);
        bool comments = !metadata && partName.substr(0, 20) == "ppt/comments/comment";
        if (metadata || comments) {
            for (std::size_t i = 0; i < elements.size(); ++i) {
                const XmlNode* e = elements[i];
                std::string id;
                if (metadata) {
                    auto name = OfficeExtractor::MetadataProperty(e, partName);
                    if (!name) continue;
                    id = "pptx:" + container + ":property/" + *name + "/" + std::to_string(i);
                } else {
                    if (e->LocalName() != "text") continue;
                    id = "pptx:" + container + ":comment/" + std::to_string(i);
                }
                const std::string_view* t = Find(translations, id);
                if (t && e->TextContent() != *t) {
                    growths.push_back(
                        Growth(AddSaturated(EscapedUpperByteCount(*t, false), ClosingGrowth(e, *t)), TextBytes(e)));
                    if (changed) changed->push_back(e);
                }
            }
        } else {
            std::string prefix = "pptx:" + container + ":p/";
            std::size_t index = 0;
            PptxParagraphLayout<const XmlNode> layout;
            std::vector<const XmlNode*> marks, inside;
            std::unordered_set<const XmlNode*> shifted;
            for (const XmlNode* p : elements) {
                if (!IsPptx(p, TextRole::Paragraph)) continue;
                std::string id = prefix + std::to_string(index++);
                const std::string_view* t = Find(translations, id);
                if (!t || PartRewriter::UnchangedPptx(p, *t)) continue;
                layout.Build(p);
                std::int64_t s = 0, fields = static_cast<std::int64_t>(layout.Fields);
                for (const XmlNode* t : layout.Texts) s = AddSaturated(s, TextBytes(t));
                // Each line's copy of the properties sits in a new run of this paragraph, where the
                // namespaces in scope may need other declarations than the element alone.
                std::int64_t r = 0;
                if (const XmlNode* k = layout.RunProperties) {
                    BoundedWriteStream counter(nullptr, "run properties", Saturated);
                    XmlSerializer::MeasureElementWithin(k, p, counter);
                    r = std::max(SerializedSize(k), counter.Written());
                }
                // Per line "<P:r><P:t xml:space="preserve"></P:t></P:r>", per line feed "<P:br/>".
                std::string_view bound = PrefixFor(p, A);
                std::int64_t q = bound.empty() ? 0 : static_cast<std::int64_t>(bound.size()) + 1;
                // Moved with a mark of a paragraph around it, out of where its prefix was bound: the
                // new runs may take any prefix bound around it, and a declaration of their own.
                std::int64_t declaration = 0;
                if (shifted.count(p)) {
                    std::size_t longest = p->NamespaceUri() == A ? p->Prefix().size() : 0;
                    for (const XmlNode* a = p; a && a->IsElement(); a = a->Parent)
                        for (const auto& d : a->NamespaceDeclarations())
                            if (d.Uri == A) longest = std::max(longest, d.Prefix.size());
                    q = static_cast<std::int64_t>(longest) + 1;
                    declaration = AddSaturated(q + 9, EscapedUpperByteCount(A, true));
                }
                std::int64_t lines = 0;
                for (char ch : *t) lines += ch == '\n';
                // Each mark that takes a field may split its line into one more run.
                std::int64_t fieldRuns = 0;
                if (fields > 0) {
                    for (std::size_t at = 0; (at = t->find(kFieldMark, at)) != std::string_view::npos; at += kFieldMark.size())
                        ++fieldRuns;
                    fieldRuns = std::min(fieldRuns, fields);
                }
                std::int64_t perLine = AddSaturated(AddSaturated(r, std::max<std::int64_t>(192, 4 * q + 35)), declaration);
                std::int64_t added = MultiplySaturated(AddSaturated(AddSaturated(lines, 1), fieldRuns), perLine);
                added = AddSaturated(added, MultiplySaturated(lines, AddSaturated(std::max<std::int64_t>(64, q + 5), declaration)));
                // Marks taken out of a run or wrapper that declares a namespace they use.
                marks.clear();
                for (const XmlNode* m : layout.Marks)
                    if (m && m->Parent != p) marks.push_back(m);
                if (!marks.empty()) {
                    std::sort(marks.begin(), marks.end());
                    inside.clear();
                    added = AddSaturated(added, MovedDeclarations(p, marks, false, &inside));
                    shifted.insert(inside.begin(), inside.end());
                }
                added = AddSaturated(added, EscapedUpperByteCount(*t, false));
                // A run always goes in: an empty paragraph written as "<P:p/>" gains an end tag.
                added = AddSaturated(added, ClosingGrowth(p, "x"));
                growths.push_back(Growth(added, s));
                if (changed) changed->push_back(p);
            }
        }
    }
    if (options.IncludeAltText) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            for (std::string_view attr : {std::string_view("title"), std::string_view("descr")}) {
                const std::string_view* value = elements[i]->Attribute({}, attr);
                if (!value || Unicode::IsBlank(*value)) continue;
                std::string id = "pptx:" + container + ":alt/" + std::to_string(i) + "/" + std::string(attr);
                const std::string_view* t = Find(translations, id);
                if (t && *t != *value) {
                    growths.push_back(Growth(EscapedUpperByteCount(*t, true), Utf8Bytes(*value)));
                    if (changed) changed->push_back(elements[i]);
                }
            }
        }
    }
    return growths;
}

void RewriteSizeControl::PreflightRewritePart(const XmlDocument& document, std::string_view partName,
                                              std::string_view format, const TranslationMap& translations,
                                              const OfficeOptions& options, DocxPartFields* fields) {
    std::vector<const XmlNode*> changed;
    std::vector<std::int64_t> growths =
        RewriteGrowth(document, partName, format, translations, options, fields, &changed);
    if (growths.empty()) return;
    // A save that copies the source writes the source's own bytes where nothing changed, which
    // may be more than their serialization: the larger of both sizes is the bound. One measure
    // gives the serialization and the changed elements' part of it.
    std::int64_t size;
    std::optional<std::uint64_t> source = document.CopyableSourceBytes();
    if (source && std::all_of(changed.begin(), changed.end(), [](const XmlNode* e) { return e->SourceRange().has_value(); })) {
        // In document order, as the measure meets them.
        std::vector<const XmlNode*> sorted = changed;
        std::sort(sorted.begin(), sorted.end(), [](const XmlNode* a, const XmlNode* b) {
            return a->SourceRange()->first < b->SourceRange()->first;
        });
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<std::uint64_t> sizes;
        BoundedWriteStream counter(nullptr, std::string(partName), options.MaxUnitBytes);
        try {
            XmlSerializer::Measure(document, counter, sorted, sizes);
        } catch (const XmlSerializeException&) {
            throw OfficeReinsertionException("Unable to serialize Office XML part: " + std::string(partName),
                                             std::current_exception());
        }
        size = counter.Written();
        std::int64_t bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(*source, Saturated));
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            auto [begin, end] = *sorted[i]->SourceRange();
            if (sizes[i] > end - begin)
                bytes = AddSaturated(bytes, static_cast<std::int64_t>(std::min<std::uint64_t>(sizes[i] - (end - begin), Saturated)));
        }
        size = std::max(size, bytes);
    } else {
        size = SerializedSize(document, options.MaxUnitBytes, partName);
    }
    for (std::int64_t g : growths) {
        if (options.MaxUnitBytes - size < g) throw RewrittenPartTooLarge(partName);
        size = AddSaturated(size, g);
    }
}

std::optional<std::int64_t> RewriteSizeControl::CopiedSize(const XmlDocument& document,
                                                           const std::vector<const XmlNode*>& changed,
                                                           std::string_view partName) {
    std::optional<std::uint64_t> source = document.CopyableSourceBytes();
    if (!source) return std::nullopt;
    std::int64_t size = static_cast<std::int64_t>(std::min<std::uint64_t>(*source, Saturated));
    for (const XmlNode* e : changed) {
        auto range = e->SourceRange();
        if (!range) return std::nullopt;
        BoundedWriteStream counter(nullptr, std::string(partName), Saturated);
        try {
            XmlSerializer::MeasureElementWithin(e, e->Parent, counter);
        } catch (const XmlSerializeException&) {
            throw OfficeReinsertionException("Unable to serialize Office XML part: " + std::string(partName),
                                             std::current_exception());
        }
        auto own = static_cast<std::int64_t>(std::min<std::uint64_t>(range->second - range->first, Saturated));
        if (counter.Written() > own) size = AddSaturated(size, counter.Written() - own);
    }
    return size;
}

void RewriteSizeControl::SaveBounded(const XmlDocument& document, ReadStream& source, WriteStream& output,
                                     std::string_view partName, std::int64_t limit) {
    BoundedWriteStream bounded(&output, std::string(partName), limit);
    try {
        if (!XmlSerializer::SaveCopying(document, source, bounded)) XmlSerializer::Save(document, bounded);
    } catch (const XmlSerializeException&) {
        throw OfficeReinsertionException("Unable to serialize Office XML part: " + std::string(partName),
                                         std::current_exception());
    }
    output.Flush();
}

}  // namespace Quvex::Office::Core
