// The PPTX rewriter: paragraphs of runs and fields, comments, properties and alt text.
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

using Ns::A;


// Works in two passes: the first builds the id of each unit, the second changes text. The number
// in an id is the element's place among all elements of the part, not among the matching ones: a
// comment text at index 7 gets an id ending in "comment/7" even if it is the first one.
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
    // Nothing is written until every id is known, so a text changed here cannot alter the name or
    // number of a later unit.
    for (const auto& [i, id] : units) {
        XmlNode* e = elements[i];
        // A removed element gets no translation and is not reported as missing one either.
        if (e->Removed) continue;
        if (const std::string_view* target = Find(c.translations, id)) {
            if (e->TextContent() == *target) {
                c.applied.insert(id);  // its own text: the element stays as it is
                continue;
            }
            c.doc.SetTextContent(e, *target);
            XmlDocument::MarkChanged(e);
            c.Apply(id);
        } else {
            PartRewriter::HandleMissingTranslation(id, e->TextContent(), c.part, c.options, c.warnings, false);
        }
    }
}


}  // namespace

// Compares with the text as extraction builds it, field marks and line breaks included, so
// equality means that the translator returned the unit as it was given.
bool PartRewriter::UnchangedPptx(const XmlNode* paragraph, std::string_view text) {
    return OfficeExtractor::PptxParagraphText(paragraph) == text;
}


namespace {

// Builds the new content in front of the old, then removes the old runs. With one field, "A", a
// mark, "B", a line feed and "C" become run A, the field, run B, a break and run C. Every new run
// takes a copy of the same properties, so differences in look between the old runs are not carried
// over.
PartRewriter::FieldReport ReplacePptxParagraph(XmlDocument& doc, XmlNode* paragraph, std::string_view text) {
    PptxParagraphLayout<XmlNode> layout;
    layout.Build(paragraph);
    const std::vector<XmlNode*>& runs = layout.Runs;
    const std::vector<XmlNode*>& fieldNodes = layout.Marks;
    std::size_t fieldCount = layout.Fields;
    XmlNode* props = layout.RunProperties;
    // Everything new goes in before this one node, which keeps it in the order written. It is an
    // old run when there is one, so the old runs must stay in the tree until the last insertion is
    // done.
    XmlNode* anchor = !runs.empty() ? runs.front() : layout.End;
    std::string_view prefix = PrefixFor(paragraph, A);
    PartRewriter::FieldReport report;
    std::size_t nextField = 0;
    std::string merged;  // a line's text around marks that found no field
    auto addRun = [&](std::string_view line) {
        XmlNode* r = kPptxRules.Create(doc, TextRole::Run, prefix);
        if (props) XmlDocument::AppendChild(r, doc.DeepCopy(props));
        XmlNode* t = kPptxRules.Create(doc, TextRole::Text, prefix);
        XmlDocument::AppendChild(r, t);
        SetPreservedText(doc, t, line);
        XmlDocument::InsertBefore(paragraph, r, anchor);
    };
    std::size_t start = 0;
    // The body runs at least once, so an empty translation still leaves one empty run. A line feed
    // at the end counts too: "a" and a line feed give run a, a break and an empty run.
    for (bool first = true;; first = false) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!first) XmlDocument::InsertBefore(paragraph, kPptxRules.Create(doc, TextRole::Break, prefix), anchor);
        if (line.find(kFieldMark) == std::string_view::npos) {
            addRun(line);
        } else {
            // Each mark takes the next field, moved here; the text between becomes runs.
            merged.clear();
            bool wrote = false;
            for (;;) {
                std::size_t mark = line.find(kFieldMark);
                merged.append(line.substr(0, mark));
                if (mark == std::string_view::npos) break;
                line.remove_prefix(mark + kFieldMark.size());
                // No field is left for this mark. `merged` is not written out yet, so the text on
                // both sides joins: "a", a surplus mark and "b" become the single run "ab".
                if (nextField == fieldNodes.size()) {
                    ++report.Surplus;
                    continue;
                }
                // A null entry is a mark with no node to move. The character itself goes back into
                // the text, and the entry is used up so that later marks still meet their own
                // fields.
                if (!fieldNodes[nextField]) {
                    ++nextField;
                    merged.append(kFieldMark);
                    continue;
                }
                --fieldCount;
                // Text gathered before the field must be written first to stand before it; two
                // fields side by side get no empty run between them.
                if (!merged.empty()) addRun(merged);
                merged.clear();
                XmlDocument::InsertBefore(paragraph, fieldNodes[nextField++], anchor);
                wrote = true;
            }
            // A line made of just a placed field needs no run. A line whose marks were all
            // surplus, with no other text, still gets an empty one.
            if (!merged.empty() || !wrote) addRun(merged);
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // Fields the translation did not place follow its text.
    report.Unplaced = fieldCount;
    // Goes on from the first entry not used, so the fields left over keep their order among
    // themselves.
    for (; nextField < fieldNodes.size(); ++nextField)
        if (fieldNodes[nextField]) XmlDocument::InsertBefore(paragraph, fieldNodes[nextField], anchor);
    // Safe for the anchor only now, as the first of these runs may be it.
    for (XmlNode* run : runs) XmlDocument::Remove(run);
    // Text outside the runs (no writer puts it there) is the paragraph's too: the translation has it.
    for (XmlNode* t : layout.Texts)
        if (!t->Removed) doc.SetTextContent(t, {});
    return report;
}

}  // namespace


int PartRewriter::RewritePptxPart(XmlDocument& document, std::string_view partName, const TranslationMap& translations,
                                  AppliedSet& applied, const OfficeOptions& options,
                                  std::vector<OfficeWarning>& warnings) {
    // Leaves before any lookup, so a hidden slide that is not included also raises no missing
    // translations, even under "error".
    if (!options.IncludeHiddenSlides && OfficeExtractor::IsHiddenSlide(document, partName)) return 0;
    Context c{document, partName, translations, applied, options, warnings};
    std::string container = OfficeExtractor::PptxContainer(partName);
    // Taken before any change, because the ids of metadata, comments and alt text count places in
    // this list. Runs added later do not shift them.
    std::vector<XmlNode*> elements = ElementsAsRead(document);
    // This switch covers the text of the part; alt text further down has its own option and is
    // handled even when the area is off.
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
            // Depth of open fields during the walk: raised on entering one and lowered on leaving
            // it, so above zero means that some ancestor is a field.
            int fields = 0;
            WalkElements(
                document.DocumentNode(),
                [&](XmlNode* e) {
                    const TextRole role = PptxRole(e);
                    if (role == TextRole::Paragraph) paragraphs.emplace_back(e, fields > 0);
                    fields += role == TextRole::Field;
                },
                [&](const XmlNode* e) { fields -= IsPptx(e, TextRole::Field); });
            std::string prefix = "pptx:" + container + ":p/";
            std::string id;
            // The index counts every paragraph, also those removed, held by a field or without a
            // translation, so skipping one never renumbers the next.
            for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                auto [p, inField] = paragraphs[i];
                if (p->Removed) continue;
                id.assign(prefix).append(std::to_string(i));
                if (const std::string_view* target = Find(translations, id)) {
                    if (UnchangedPptx(p, *target)) {
                        c.applied.insert(id);
                        continue;
                    }
                    // The fields' report is turned into warnings at once, while the id is at hand;
                    // the paragraph counts as changed even when some fields were not placed.
                    ReportFields(ReplacePptxParagraph(document, p, *target), id, partName, warnings);
                    XmlDocument::MarkChanged(p);
                    c.Apply(id);
                } else {
                    SingleParagraphText text;
                    // The source text is gathered just for this check, starting at field depth 1
                    // for a paragraph inside a field.
                    CollectParagraphs(kPptxRules, p, text, inField ? 1 : 0, false);
                    // A paragraph holding nothing but field marks has nothing to translate, so its
                    // missing translation is no problem to report.
                    if (!Unicode::IsOnlyFields(text.Text))
                        HandleMissingTranslation(id, text.Text, partName, options, warnings, diagrams);
                }
            }
        }
    }
    if (options.IncludeAltText) {
        // Title and description are separate units of one element: index 12 can give both
        // "alt/12/title" and "alt/12/descr".
        for (std::size_t i = 0; i < elements.size(); ++i) {
            XmlNode* e = elements[i];
            for (std::string_view attr : {std::string_view("title"), std::string_view("descr")}) {
                const std::string_view* value = e->Attribute({}, attr);
                // Tested before the lookup, so a translation given for a blank attribute is not
                // used.
                if (!value || Unicode::IsBlank(*value)) continue;
                if (e->Removed) continue;
                std::string id = "pptx:" + container + ":alt/" + std::to_string(i) + "/" + std::string(attr);
                if (const std::string_view* target = Find(translations, id)) {
                    if (*target == *value) {
                        c.applied.insert(id);
                        continue;
                    }
                    document.SetAttribute(e, {}, attr, {}, *target);
                    c.Apply(id);
                } else {
                    HandleMissingTranslation(id, *value, partName, options, warnings, false);
                }
            }
        }
    }
    // Translations equal to their source are in the applied set but not in this count, so a part
    // with no others returns 0 and need not be written.
    return c.count;
}


}  // namespace Quvex::Office::Core
