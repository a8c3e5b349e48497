#include "core/Reinsertion/PartRewriter.hpp"

#include <algorithm>
#include <optional>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Extraction/ParagraphText.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Text/Utf8.hpp"
#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

namespace {

constexpr std::string_view W = OfficeNamespaces::W;
constexpr std::string_view A = OfficeNamespaces::A;

// Every element of the part (root first) in document order, taken before anything changes.
std::vector<XmlNode*> ElementsAsRead(const XmlDocument& doc) {
    std::vector<XmlNode*> out;
    for (XmlNode* n : DescendantElements(doc.DocumentNode())) out.push_back(n);
    return out;
}

// The paragraphs of the part, without listing every element of a big part first.
std::vector<XmlNode*> Paragraphs(const XmlDocument& doc, std::string_view ns) {
    std::vector<XmlNode*> out;
    for (XmlNode* n : DescendantElements(doc.DocumentNode()))
        if (n->Is(ns, "p")) out.push_back(n);
    return out;
}

const std::string_view* Find(const TranslationMap& translations, std::string_view id) {
    return translations.Find(id);
}

std::string_view PrefixFor(const XmlNode* at, std::string_view ns) {
    if (auto p = XmlDocument::LookupPrefix(at, ns)) return *p;
    return at->NamespaceUri() == ns ? at->Prefix() : std::string_view();
}

void SetPreservedText(XmlDocument& doc, XmlNode* t, std::string_view text) {
    doc.SetTextContent(t, text);
    doc.SetAttribute(t, XmlDocument::XmlNamespace, "space", "xml", "preserve");
}

struct Context {
    XmlDocument& doc;
    std::string_view part;
    const TranslationMap& translations;
    AppliedSet& applied;
    const OfficeOptions& options;
    std::vector<OfficeWarning>& warnings;
    int count = 0;

    void Apply(const std::string& id) {
        applied.insert(id);
        ++count;
    }
};

void RewriteTextElements(Context& c, const std::vector<XmlNode*>& elements, const std::string& container,
                         bool metadata) {
    // Property names are taken over the part as read, as extraction saw them.
    std::vector<std::pair<std::size_t, std::string>> units;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        XmlNode* e = elements[i];
        if (metadata) {
            if (auto name = OfficeExtractor::MetadataProperty(e, c.part))
                units.emplace_back(i, "pptx:" + container + ":property/" + *name + "/" + std::to_string(i));
        } else if (e->LocalName() == "text") {
            units.emplace_back(i, "pptx:" + container + ":comment/" + std::to_string(i));
        }
    }
    for (const auto& [i, id] : units) {
        XmlNode* e = elements[i];
        if (e->Removed) continue;
        if (const std::string_view* target = Find(c.translations, id)) {
            c.doc.SetTextContent(e, *target);
            c.Apply(id);
        } else {
            PartRewriter::HandleMissingTranslation(id, e->TextContent(), c.part, c.options, c.warnings, false);
        }
    }
}

}  // namespace

namespace {

// A link's result is its text, which nothing computes again: it is translated like other text.
bool IsLinkField(std::string_view instruction) {
    std::size_t at = instruction.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    instruction.remove_prefix(at);
    constexpr std::string_view kLink = "HYPERLINK";
    if (instruction.size() < kLink.size()) return false;
    for (std::size_t i = 0; i < kLink.size(); ++i)
        if ((instruction[i] & ~0x20) != kLink[i]) return false;
    return instruction.size() == kLink.size() || instruction[kLink.size()] == ' ' || instruction[kLink.size()] == '\t';
}

}  // namespace

DocxFieldResults::DocxFieldResults(const XmlDocument& document) {
    // Fields nest and a complex one may span paragraphs: one walk of the part in document order.
    struct Open {
        bool inResult = false;    // past its separator, and not a link
        std::string instruction;  // its start, enough for the field's name
    };
    constexpr std::size_t kNameBytes = 32;
    std::vector<Open> open;  // the open complex fields, innermost last
    std::vector<bool> simple;  // per open w:fldSimple: whether its result counts
    std::size_t simpleResults = 0;
    WalkElements(
        document.DocumentNode(),
        [&](const XmlNode* e) {
            // Names first: most elements are none of these, and a text element matters only in a result.
            std::string_view name = e->LocalName();
            if (name == "t") {
                if ((simpleResults > 0 || (!open.empty() && open.back().inResult)) && e->NamespaceUri() == W)
                    texts_.push_back(e);
            } else if (name == "instrText") {
                if (!open.empty() && !open.back().inResult && open.back().instruction.size() < kNameBytes &&
                    e->NamespaceUri() == W)
                    open.back().instruction += e->TextContent();
            } else if (name == "fldSimple") {
                if (e->NamespaceUri() != W) return;
                const std::string_view* instr = e->Attribute(W, "instr");
                const bool counts = !(instr && IsLinkField(*instr));
                simple.push_back(counts);
                simpleResults += counts;
            } else if (name == "fldChar" && e->NamespaceUri() == W) {
                const std::string_view* type = e->Attribute(W, "fldCharType");
                if (!type) return;
                if (*type == "begin")
                    open.emplace_back();
                else if (*type == "separate" && !open.empty())
                    open.back().inResult = !IsLinkField(open.back().instruction);
                else if (*type == "end" && !open.empty())
                    open.pop_back();
            }
        },
        [&](const XmlNode* e) {
            if (!simple.empty() && e->Is(W, "fldSimple")) {
                simpleResults -= simple.back();
                simple.pop_back();
            }
        });
    std::sort(texts_.begin(), texts_.end());
}

bool DocxFieldResults::Holds(const XmlNode* t) const { return std::binary_search(texts_.begin(), texts_.end(), t); }

void PartRewriter::HandleMissingTranslation(std::string_view unitId, std::string_view sourceText,
                                            std::string_view partName, const OfficeOptions& options,
                                            std::vector<OfficeWarning>& warnings, bool whiteSpaceCounts) {
    if (sourceText.empty()) return;
    if (!whiteSpaceCounts && Unicode::IsBlank(sourceText)) return;
    const std::string& policy = options.MissingTranslationPolicy;
    std::string message = "Missing translation for " + std::string(unitId);
    if (policy == "error") throw OfficeReinsertionException(message);
    if (policy == "warn")
        warnings.push_back({"office.missing_translation", std::move(message), std::string(unitId), std::string(partName)});
}

bool PartRewriter::InRunOf(const XmlNode* n, const XmlNode* paragraph) {
    for (const XmlNode* p = n->Parent; p && p != paragraph; p = p->Parent)
        if (p->Is(W, "r")) return true;
    return false;
}

bool PartRewriter::RemovedWithText(const XmlNode* n, const XmlNode* paragraph) {
    return n->Is(W, "br") || n->Is(W, "cr") || (n->Is(W, "tab") && InRunOf(n, paragraph));
}

bool PartRewriter::MovableBreak(const XmlNode* n, std::string_view prefix) {
    // Moved as it is, so it must hold nothing and need no binding that a new element would not.
    if (n->FirstChild || n->Prefix() != prefix) return false;
    for (const XmlAttribute& a : n->Attributes())
        if (!a.Prefix().empty() && a.Prefix() != prefix) return false;
    return true;
}

void PartRewriter::ReplaceDocxParagraph(XmlDocument& doc, XmlNode* paragraph, std::string_view text,
                                        const DocxFieldResults& fields) {
    // Reused across paragraphs instead of one allocation each; an unusually large one is let go.
    static thread_local std::vector<XmlNode*> texts, counted, breaks;
    texts.clear();
    counted.clear();
    breaks.clear();
    // Only the paragraph's own elements: those of a paragraph nested in it (a text box) are its own unit.
    VisitElementsOutside(
        paragraph, [](const XmlNode* n) { return n->Is(W, "p"); },
        [&](XmlNode* n) {
            if (n->Is(W, "t"))
                texts.push_back(n);
            else if (RemovedWithText(n, paragraph))
                counted.push_back(n);
        });
    // The target brings its own tabs and breaks: the old ones would come back doubled.
    for (XmlNode* n : counted) {
        XmlDocument::Remove(n);
        if (!n->Is(W, "tab")) breaks.push_back(n);
    }
    DocxTextChoice<XmlNode> choice(fields);
    for (XmlNode* t : texts)
        if (!t->Removed && choice.Offer(t)) break;
    XmlNode* first = choice.Chosen();
    for (XmlNode* t : texts)
        if (!t->Removed && t != first) doc.SetTextContent(t, {});
    if (!first) {
        std::string_view prefix = PrefixFor(paragraph, W);
        XmlNode* r = doc.CreateElement(W, "r", prefix);
        first = doc.CreateElement(W, "t", prefix);
        XmlDocument::AppendChild(r, first);
        XmlDocument::AppendChild(paragraph, r);
    }
    if (texts.capacity() > 4096) std::vector<XmlNode*>().swap(texts);
    if (counted.capacity() > 4096) std::vector<XmlNode*>().swap(counted);
    std::size_t breakAt = 0;
    // Outside a run a tab element would not read back as a tab, so there it stays a character.
    const bool inRun = InRunOf(first, paragraph);
    const std::string_view separators = inRun ? std::string_view("\t\n") : std::string_view("\n");
    std::size_t cut = text.find_first_of(separators);
    SetPreservedText(doc, first, text.substr(0, cut));
    XmlNode* parent = first->Parent;
    XmlNode* after = first->NextSibling;
    std::string_view prefix = first->Prefix();
    while (cut != std::string_view::npos) {
        XmlNode* mark = nullptr;
        if (text[cut] == '\n' && breakAt < breaks.size()) {
            // The line feed read from this break: a page or column break stays one.
            XmlNode* old = breaks[breakAt++];
            if (MovableBreak(old, prefix)) {
                old->Removed = false;
                mark = old;
            }
        }
        if (!mark) mark = doc.CreateElement(W, text[cut] == '\t' ? "tab" : "br", prefix);
        XmlDocument::InsertBefore(parent, mark, after);
        std::size_t next = text.find_first_of(separators, cut + 1);
        std::string_view piece = text.substr(cut + 1, next == std::string_view::npos ? std::string_view::npos : next - cut - 1);
        if (!piece.empty()) {
            XmlNode* t = doc.CreateElement(W, "t", prefix);
            SetPreservedText(doc, t, piece);
            XmlDocument::InsertBefore(parent, t, after);
        }
        cut = next;
    }
    if (breaks.capacity() > 4096) std::vector<XmlNode*>().swap(breaks);
}

void PartRewriter::ReplacePptxParagraph(XmlDocument& doc, XmlNode* paragraph, std::string_view text) {
    std::vector<XmlNode*> runs;
    XmlNode* firstRun = nullptr;
    XmlNode* endPara = nullptr;
    for (XmlNode* c = paragraph->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (c->Is(A, "r") || c->Is(A, "br")) {
            if (!firstRun && c->Is(A, "r")) firstRun = c;
            runs.push_back(c);
        } else if (!endPara && c->Is(A, "endParaRPr")) {
            endPara = c;
        }
    }
    XmlNode* props = nullptr;
    for (XmlNode* k = firstRun ? firstRun->FirstChildElement() : nullptr; k; k = k->NextSiblingElement())
        if (k->Is(A, "rPr")) {
            props = k;
            break;
        }
    XmlNode* anchor = !runs.empty() ? runs.front() : endPara;
    std::string_view prefix = PrefixFor(paragraph, A);
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!first) XmlDocument::InsertBefore(paragraph, doc.CreateElement(A, "br", prefix), anchor);
        XmlNode* r = doc.CreateElement(A, "r", prefix);
        if (props) XmlDocument::AppendChild(r, doc.DeepCopy(props));
        XmlNode* t = doc.CreateElement(A, "t", prefix);
        XmlDocument::AppendChild(r, t);
        SetPreservedText(doc, t, line);
        XmlDocument::InsertBefore(paragraph, r, anchor);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    for (XmlNode* run : runs) XmlDocument::Remove(run);
}

int PartRewriter::RewritePart(XmlDocument& document, std::string_view partName, std::string_view format,
                              const TranslationMap& translations, AppliedSet& applied, const OfficeOptions& options,
                              std::vector<OfficeWarning>& warnings) {
    if (format == "pptx") return RewritePptxPart(document, partName, translations, applied, options, warnings);
    Context c{document, partName, translations, applied, options, warnings};
    std::string prefix = std::string(format) + ":" + OfficeExtractor::DocxContainer(partName) + ":p/";
    std::vector<XmlNode*> paragraphs = Paragraphs(document, W);
    std::optional<DocxFieldResults> fields;  // of the part as read, once a translation comes
    std::string id;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        XmlNode* p = paragraphs[i];
        if (p->Removed) continue;  // taken out by an earlier replacement: nothing to write into
        id.assign(prefix).append(std::to_string(i));
        if (const std::string_view* target = Find(translations, id)) {
            if (!fields) fields.emplace(document);
            ReplaceDocxParagraph(document, p, *target, *fields);
            c.Apply(id);
        } else {
            HandleMissingTranslation(id, OfficeExtractor::DocxParagraphText(p), partName, options, warnings, false);
        }
    }
    return c.count;
}

int PartRewriter::RewritePptxPart(XmlDocument& document, std::string_view partName, const TranslationMap& translations,
                                  AppliedSet& applied, const OfficeOptions& options,
                                  std::vector<OfficeWarning>& warnings) {
    if (!options.IncludeHiddenSlides && OfficeExtractor::IsHiddenSlide(document, partName)) return 0;
    Context c{document, partName, translations, applied, options, warnings};
    std::string container = OfficeExtractor::PptxContainer(partName);
    std::vector<XmlNode*> elements = ElementsAsRead(document);
    if (OfficeExtractor::PptxAreaEnabled(partName, options)) {
        if (OfficeExtractor::IsMetadataPart(partName)) {
            RewriteTextElements(c, elements, container, true);
        } else if (partName.substr(0, 20) == "ppt/comments/comment") {
            RewriteTextElements(c, elements, container, false);
        } else {
            bool diagrams = OfficeExtractor::PptxArea(partName) == "diagrams";
            // Each paragraph, and whether a field holds it (so that its text is none), from one walk
            // of the part as read rather than a climb to the root per paragraph.
            std::vector<std::pair<XmlNode*, bool>> paragraphs;
            int fields = 0;
            WalkElements(
                document.DocumentNode(),
                [&](XmlNode* e) {
                    if (e->Is(A, "p")) paragraphs.emplace_back(e, fields > 0);
                    fields += e->Is(A, "fld");
                },
                [&](const XmlNode* e) { fields -= e->Is(A, "fld"); });
            std::string prefix = "pptx:" + container + ":p/";
            std::string id;
            for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                auto [p, inField] = paragraphs[i];
                if (p->Removed) continue;
                id.assign(prefix).append(std::to_string(i));
                if (const std::string_view* target = Find(translations, id)) {
                    ReplacePptxParagraph(document, p, *target);
                    c.Apply(id);
                } else {
                    SingleParagraphText text;
                    CollectParagraphs(kPptxRules, p, text, inField ? 1 : 0, false);
                    HandleMissingTranslation(id, text.Text, partName, options, warnings, diagrams);
                }
            }
        }
    }
    if (options.IncludeAltText) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            XmlNode* e = elements[i];
            for (std::string_view attr : {std::string_view("title"), std::string_view("descr")}) {
                const std::string_view* value = e->Attribute({}, attr);
                if (!value || Unicode::IsBlank(*value)) continue;
                if (e->Removed) continue;
                std::string id = "pptx:" + container + ":alt/" + std::to_string(i) + "/" + std::string(attr);
                if (const std::string_view* target = Find(translations, id)) {
                    document.SetAttribute(e, {}, attr, {}, *target);
                    c.Apply(id);
                } else {
                    HandleMissingTranslation(id, *value, partName, options, warnings, false);
                }
            }
        }
    }
    return c.count;
}

}  // namespace Quvex::Office::Core
