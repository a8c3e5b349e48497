/*
 * Carries changed text of data-bound content controls over to the package parts that store the
 * bound values. The constructor maps store ids to parts, Take lists the bound controls with their
 * present text, Note compares that with their text later on and records what changed, and Apply
 * writes the recorded values into a part's XML. Take therefore has to run before the text is
 * changed, Note after it, and Apply after the Note calls whose values it should write. The values
 * recorded per part are the state that links Note to Apply, and the first text recorded for a
 * value wins.
 */
#include "core/Reinsertion/ContentBindings.hpp"

#include <optional>
#include <utility>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Text/Utf8.hpp"
#include "core/Packaging/PackageRelationships.hpp"
#include "core/Reinsertion/PartRewriter.hpp"
#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

namespace {

using Ns::W;
constexpr std::string_view CustomXml = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
// The item ids Word gives the property parts.
constexpr std::string_view CorePropertiesId = "{6C3C8BC8-F283-45AE-878A-BAB7291924A1}";
constexpr std::string_view ExtendedPropertiesId = "{6668398D-A668-4E3E-A5EB-62B293D839F1}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "xmlns:ns0='uri' xmlns:ns1=\"uri\"": prefix -> namespace; none when it is not of that form.
std::optional<std::map<std::string, std::string, std::less<>>> PrefixMappings(std::string_view s) {
    // Empty input gives an empty map, not none: a path without prefixes needs no mappings.
    std::map<std::string, std::string, std::less<>> out;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && IsSpace(s[i])) ++i;
        if (i == s.size()) return out;
        if (s.substr(i, 6) != "xmlns:") return std::nullopt;
        i += 6;
        std::size_t eq = s.find('=', i);
        // Refuses a missing '=', an empty prefix ("xmlns:='u'") and an '=' with nothing after it,
        // so reading the quote below stays in range.
        if (eq == std::string_view::npos || eq == i || eq + 1 >= s.size()) return std::nullopt;
        std::string_view prefix = s.substr(i, eq - i);
        char quote = s[eq + 1];
        if (quote != '\'' && quote != '"') return std::nullopt;
        std::size_t end = s.find(quote, eq + 2);
        if (end == std::string_view::npos) return std::nullopt;
        // A prefix declared twice keeps its last namespace.
        out.insert_or_assign(std::string(prefix), std::string(s.substr(eq + 2, end - eq - 2)));
        i = end + 1;
    }
}

using Step = ContentBindings::Step;

bool NameChar(char c) {
    constexpr std::string_view notName = "/[]:@()*=\"'|,$!<> \t\r\n";
    return notName.find(c) == std::string_view::npos;
}

// "/ns1:coreProperties[1]/ns0:title[1]": the steps, or none for any other path.
std::optional<std::vector<Step>> PlainPath(std::string_view path,
                                           const std::map<std::string, std::string, std::less<>>& prefixes) {
    std::vector<Step> steps;
    std::size_t i = 0;
    if (path.empty()) return std::nullopt;
    while (i < path.size()) {
        if (path[i] != '/') return std::nullopt;
        ++i;
        // Reads a name at i and moves i past it. The result is empty when no name starts there.
        auto name = [&]() {
            std::size_t start = i;
            while (i < path.size() && NameChar(path[i])) ++i;
            return path.substr(start, i - start);
        };
        std::string_view first = name(), local = first, ns;
        if (first.empty()) return std::nullopt;
        if (i < path.size() && path[i] == ':') {
            ++i;
            local = name();
            if (local.empty()) return std::nullopt;
            auto it = prefixes.find(first);
            // An undeclared prefix makes the whole path unusable. Treating it as no namespace
            // could lead to a different element.
            if (it == prefixes.end()) return std::nullopt;
            ns = it->second;
        }
        // A step without an index counts as the first, so "/a/b" and "/a[1]/b[1]" give equal steps
        // and share one key.
        std::size_t position = 1;
        if (i < path.size() && path[i] == '[') {
            ++i;
            std::size_t start = i;
            position = 0;
            // Nine digits at most, so the number cannot overflow. A tenth digit stands where ']'
            // is expected and the path is refused, as are "[0]" and "[last()]".
            while (i < path.size() && path[i] >= '0' && path[i] <= '9' && i - start < 9)
                position = position * 10 + static_cast<std::size_t>(path[i++] - '0');
            if (i == start || position == 0 || i >= path.size() || path[i] != ']') return std::nullopt;
            ++i;
        }
        steps.push_back(Step{std::string(ns), std::string(local), position});
    }
    return steps;
}

// Built from namespaces instead of prefixes, so controls that use different prefixes for the same
// element meet under one key. The NUL separators cannot occur in XML text, which keeps the fields
// from running together.
std::string KeyOf(const std::vector<Step>& steps) {
    std::string key;
    for (const auto& s : steps) key.append(s.Namespace).append(1, '\0').append(s.Local).append(1, '\0')
                                    .append(std::to_string(s.Position)).append(1, '/');
    return key;
}

// The element the steps name, when it holds no element of its own.
XmlNode* Resolve(const XmlDocument& document, const std::vector<Step>& steps) {
    XmlNode* at = nullptr;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        std::size_t seen = 0;
        XmlNode* found = nullptr;
        // The first step has only the root to match, so a root position other than 1 finds
        // nothing. Later steps count just the siblings that match in both namespace and name: for
        // b[2] in a, b, c, b the last one is found.
        for (XmlNode* c = k == 0 ? document.Root() : at->FirstChildElement(); c;
             c = k == 0 ? nullptr : c->NextSiblingElement())
            if (c->Is(s.Namespace, s.Local) && ++seen == s.Position) {
                found = c;
                break;
            }
        if (!found) return nullptr;
        at = found;
    }
    return at && !at->HasChildElements() ? at : nullptr;
}

// Controls whose value is no plain text of theirs.
bool TextControl(const XmlNode* sdtPr) {
    // Kinds are compared by local name alone, whatever their namespace.
    for (const XmlNode* c = sdtPr->FirstChildElement(); c; c = c->NextSiblingElement())
        for (std::string_view o : kNonTextControlKinds)
            if (c->LocalName() == o) return false;
    return true;
}

// Looks at direct children only, so the properties of a control nested deeper are not mistaken for
// those of this one.
const XmlNode* Child(const XmlNode* e, TextRole role) {
    for (const XmlNode* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        if (IsDocx(c, role)) return c;
    return nullptr;
}

// The unit a control's text is in: its own, when it is a mark of its paragraph, else its
// (first) paragraph's.
std::string UnitOf(const ContentBindings::Control& c, std::string_view partName) {
    std::string id = "docx:" + OfficeExtractor::DocxContainer(partName) + ":p/" + std::to_string(c.Paragraph);
    const XmlNode* p = c.Sdt->Parent;
    while (p && !IsDocx(p, TextRole::Paragraph)) p = p->Parent;
    // A control outside any paragraph is named by the number Take gave it, that of its first
    // paragraph.
    if (!p) return id;
    DocxParagraphLayout<const XmlNode> layout;
    layout.Build(p, false);
    // The index within the layout's controls completes the id. A control the layout does not list
    // falls back to its paragraph's id.
    for (std::size_t k = 0; k < layout.Controls.size(); ++k)
        if (layout.Controls[k] == c.Sdt) return id + std::string(kControlIdInfix) + std::to_string(k);
    return id;
}

}  // namespace

ContentBindings::ContentBindings(const ZipReader& archive, const PartNameSet& names, std::string_view mainPart,
                                 const OfficeOptions& options) {
    // Ids are upper-cased here and in Bind, so the case of their hex digits does not matter.
    // emplace keeps the first part for an id, so custom XML added later cannot displace the
    // property parts.
    auto add = [&](std::string_view id, std::string_view part) {
        if (!names.contains(part)) return;
        stores_.emplace(Unicode::UpperAscii(id), std::string(part));
        parts_.emplace(part);
    };
    if (auto core = PackageRelationships::PackagePart(archive, names, "/metadata/core-properties", options))
        add(CorePropertiesId, *core);
    if (auto app = PackageRelationships::PackagePart(archive, names, "/extended-properties", options))
        add(ExtendedPropertiesId, *app);
    const OoxmlPackage::PartList main{mainPart};
    for (std::string_view item : OoxmlPackage::RelatedParts(archive, names, main, "/customXml", options)) {
        // An item's id stands in a separate properties part related to it. An item without such an
        // id is not registered, and controls that name it stay unbound.
        for (std::string_view props : OoxmlPackage::RelatedParts(archive, names, {item}, "/customXmlProps", options)) {
            XmlDocument doc = OoxmlPackage::ReadXml(archive, props, options.MaxUnitBytes);
            const XmlNode* root = doc.Root();
            if (!root || !root->Is(CustomXml, "datastoreItem")) continue;
            if (const std::string_view* id = root->Attribute(CustomXml, "itemID")) add(*id, item);
        }
    }
}

// True for each part registered by the constructor, changed or not. Changes tells whether new
// values are waiting for it.
bool ContentBindings::Holds(std::string_view part) const { return parts_.contains(part); }

// Gives none unless the store is known and the path is plain, and the control is then left out of
// Take's list. Text and paragraph stay unset here, for Take to fill in.
std::optional<ContentBindings::Control> ContentBindings::Bind(XmlNode* sdt, const XmlNode* pr) const {
    const XmlNode* binding = pr ? Child(pr, TextRole::Binding) : nullptr;
    if (!binding || !TextControl(pr)) return std::nullopt;
    const std::string_view* xpath = binding->Attribute(W, "xpath");
    const std::string_view* store = binding->Attribute(W, "storeItemID");
    if (!xpath || !store) return std::nullopt;
    auto part = stores_.find(Unicode::UpperAscii(*store));
    if (part == stores_.end()) return std::nullopt;
    const std::string_view* mappings = binding->Attribute(W, "prefixMappings");
    auto prefixes = PrefixMappings(mappings ? *mappings : std::string_view());
    if (!prefixes) return std::nullopt;
    auto steps = PlainPath(*xpath, *prefixes);
    if (!steps) return std::nullopt;
    // PlainPath returns at least one step, so back() is valid. Key and property have to be made
    // before the steps are moved into the result.
    std::string key = KeyOf(*steps), property = steps->back().Local;
    return Control{sdt, part->second, std::move(*steps), std::move(key), std::move(property), {}, 0};
}

std::vector<ContentBindings::Control> ContentBindings::Take(const XmlDocument& document, std::size_t firstParagraph,
                                                           const XmlNode* piece, const Control* around) const {
    std::vector<Control> out;
    if (stores_.empty()) return out;
    // A piece within a bound control is not walked, as controls inside it are part of the outer
    // one's text.
    if (around) {
        // All the piece holds is the control's.
        out.push_back(*around);
        out.back().Text = ControlText(around->Sdt);
        out.back().Paragraph = firstParagraph;
        return out;
    }
    std::size_t paragraphs = firstParagraph;
    std::vector<std::size_t> open;  // indexes of the paragraphs around the walk
    const XmlNode* taken = nullptr;  // the control the walk is in: one inside it is part of its text
    // Paragraphs are numbered as they are entered, and the stack handles nested ones. From
    // firstParagraph 5 the outer paragraph gets 5 and one inside it 6. A control after the inner
    // one closes belongs to 5 again, although the counter is already at 7.
    auto enter = [&](XmlNode* e) {
        if (IsDocx(e, TextRole::Paragraph)) {
            open.push_back(paragraphs++);
            return;
        }
        if (taken || !IsDocx(e, TextRole::Control)) return;
        std::optional<Control> c = Bind(e, Child(e, TextRole::ControlProperties));
        // An unbound control is not marked as taken, so bound controls inside it are still found.
        if (!c) return;
        taken = e;
        c->Text = ControlText(e);
        // Outside any paragraph the counter is the number the next paragraph will get, which is
        // the first one inside the control.
        c->Paragraph = open.empty() ? paragraphs : open.back();
        out.push_back(std::move(*c));
    };
    auto leave = [&](const XmlNode* e) {
        if (IsDocx(e, TextRole::Paragraph)) open.pop_back();
        if (e == taken) taken = nullptr;
    };
    if (piece)
        WalkElementsFrom(const_cast<XmlNode*>(piece), enter, leave);
    else
        WalkElements(document.DocumentNode(), enter, leave);
    return out;
}

// Take and Note both read the text through here. Two different readings would make untouched
// controls look changed.
std::string ContentBindings::ControlText(const XmlNode* sdt) { return DocxControlValue(sdt); }

void ContentBindings::Note(XmlDocument& document, const std::vector<Control>& controls, std::string_view partName,
                           std::vector<OfficeWarning>& warnings) {
    for (const Control& c : controls) {
        // A control removed from the tree since Take has no text to pass on.
        if (!c.Sdt->IsAttached()) continue;
        std::string text = ControlText(c.Sdt);
        // An unchanged control records nothing, so its old text cannot win over a translation
        // given in another control.
        if (text == c.Text) continue;
        // The first changed text for a key stays. If one control now reads "Titel" and a later one
        // "Name", "Titel" is kept and the later control is rewritten with a warning. The record
        // outlives the call, so clashes between separately noted documents are found too.
        auto [it, fresh] = values_[c.Part].try_emplace(c.Key, Value{text, c.Steps});
        if (fresh || it->second.Text == text) continue;
        // The value shows in every control bound to it: this one shows the kept text as well.
        XmlNode* first = nullptr;
        std::vector<XmlNode*> texts;
        WalkElements(
            c.Sdt,
            [&](XmlNode* n) {
                // Text under the properties is not content of the control and must not be
                // overwritten.
                if (IsDocx(n, TextRole::ControlProperties)) return false;
                if (IsDocx(n, TextRole::Text)) texts.push_back(n);
                return true;
            },
            [](const XmlNode*) {});
        // Changed only after the walk has ended, so the tree is not altered underneath it. The
        // kept text goes whole into the first text element and the others are emptied, which
        // leaves the elements around them in place.
        for (XmlNode* t : texts) {
            if (!first) {
                first = t;
                document.SetTextContent(t, it->second.Text);
                // Without this attribute, spaces at either end of the text could be dropped when
                // the document is read.
                document.SetAttribute(t, XmlDocument::XmlNamespace, "space", "xml", "preserve");
            } else {
                document.SetTextContent(t, {});
            }
        }
        warnings.push_back(OfficeWarning{
            "office.bound_value_conflict",
            "Content controls bound to one value were given different translations; the first is kept: " + c.Property,
            UnitOf(c, partName),
            std::string(partName)});
    }
}

bool ContentBindings::Changes(std::string_view part) const { return values_.find(part) != values_.end(); }

int ContentBindings::Apply(XmlDocument& document, std::string_view part) const {
    auto values = values_.find(part);
    if (values == values_.end()) return 0;
    int changed = 0;
    for (const auto& [key, value] : values->second) {
        XmlNode* e = Resolve(document, value.Steps);
        // A path that leads to no element is skipped, nothing is created for it. Equal text is not
        // counted, so a result of 0 means the document was left as it was.
        if (!e || e->TextContent() == value.Text) continue;
        document.SetTextContent(e, value.Text);
        ++changed;
    }
    return changed;
}

}  // namespace Quvex::Office::Core
