/*
 * Derives the labels that units carry from part names and XML elements: container, area, metadata
 * property and slide visibility. The part functions go by the name alone, mostly by prefix, and do
 * not open the part. MetadataName holds the metadata rule for both the event collector and the
 * tree lookup in MetadataProperty, so the two routes agree on names. Container strings go into
 * unit ids, so changing one changes the ids built from it.
 */
#include "core/Extraction/UnitIdentity.hpp"

#include <array>
#include <string>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

namespace {

// Folds only A to Z, whatever the locale. Other bytes, those of non-ASCII characters included,
// must match exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Returns a view into `s`, empty if all is white space. For " a b " first is 1 and lastEnd is 4,
// giving "a b" with the inner space kept.
std::string_view TrimWhiteSpace(std::string_view s) {
    // Scan forward for the first and last non-white scalar.
    std::size_t pos = 0, first = std::string_view::npos, lastEnd = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        char32_t c = Unicode::Next(s, pos);
        if (!Unicode::IsWhiteSpace(c)) {
            if (first == std::string_view::npos) first = at;
            lastEnd = pos;
        }
    }
    if (first == std::string_view::npos) return {};
    return s.substr(first, lastEnd - first);
}

// Compared by local name and exact case. Elements outside this list, such as created or modified,
// yield no unit.
constexpr std::array<std::string_view, 15> kCoreProperties = {
    "category", "contentStatus", "coverage", "creator",  "description", "identifier", "keywords", "language",
    "publisher", "relation",     "rights",   "source",   "subject",     "title",      "type",
};

}  // namespace

// The result is a view: into the table for core properties, otherwise into the parent's name or
// `localName`. Callers must copy it before those change. The rule that a custom value holds no
// element can't be tested here and is left to the callers.
std::optional<std::string_view> MetadataName(bool core, bool isRoot, std::string_view localName,
                                             const MetadataParent* parent) {
    if (core) {
        if (isRoot) return std::nullopt;
        for (std::string_view name : kCoreProperties)
            if (localName == name) return name;
        return std::nullopt;
    }
    if (!parent || !parent->IsProperty) return std::nullopt;
    // Tests whether a name is present, not whether it has content, so name="" gives an empty
    // property name.
    return parent->Name ? *parent->Name : localName;
}

// Cuts at the last dot only: "ppt/slides/slide3.xml" gives "slide3" and "a.b.xml" gives "a.b". A
// name without a dot is kept whole.
std::string_view OfficeExtractor::FileStem(std::string_view partName) {
    std::size_t slash = partName.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    std::size_t dot = file.rfind('.');
    return dot == std::string_view::npos ? file : file.substr(0, dot);
}

namespace {
// Goes from left to right without overlaps. `word` must not be empty, or `pos` would never advance
// and the loop would not end.
std::string RemoveAll(std::string_view text, std::string_view word) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(word, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        pos = at + word.size();
    }
    out.append(text.substr(pos));
    return out;
}
}  // namespace

// "word/header2.xml" becomes "header/2". A part with no rule of its own, such as
// "word/footnotes.xml", goes by its stem.
std::string OfficeExtractor::DocxContainer(std::string_view p) {
    if (p == "word/document.xml") return "body";
    if (p.starts_with("word/header")) return "header/" + RemoveAll(FileStem(p), "header");
    if (p.starts_with("word/footer")) return "footer/" + RemoveAll(FileStem(p), "footer");
    if (p == "word/comments.xml") return "comment";
    return std::string(FileStem(p));
}

// Notes take the slide form with ":notes" added, which keeps their ids apart from those of a slide
// with the same number.
std::string OfficeExtractor::PptxContainer(std::string_view p) {
    if (p.starts_with("ppt/slides/slide")) return "slide/" + std::to_string(OoxmlPackage::SlideNumber(p));
    if (p.starts_with("ppt/notesSlides/notesSlide"))
        return "slide/" + std::to_string(OoxmlPackage::SlideNumber(p)) + ":notes";
    struct Prefix {
        std::string_view dir, label;
    };
    static constexpr Prefix prefixes[] = {
        {"ppt/slideLayouts/", "layout/"},          {"ppt/slideMasters/", "master/"},
        {"ppt/notesMasters/", "notes-master/"},    {"ppt/handoutMasters/", "handout-master/"},
        {"ppt/comments/", "comment/"},             {"ppt/charts/", "chart/"},
        {"ppt/diagrams/", "diagram/"},             {"docProps/", "metadata/"},
    };
    // The stem stays whole after the label, so "ppt/charts/chart4.xml" becomes "chart/chart4".
    for (const auto& pr : prefixes)
        if (p.starts_with(pr.dir)) return std::string(pr.label) + std::string(FileStem(p));
    return std::string(FileStem(p));
}

// The views returned are of literals and stay valid, which lets the unit sequence store one.
// Prefixes reach into the file name: "ppt/diagrams/data1.xml" is in an area, while
// "ppt/diagrams/layout1.xml" is in none.
std::string_view OfficeExtractor::PptxArea(std::string_view p) {
    struct Row {
        std::string_view prefix, area;
    };
    static constexpr Row rows[] = {
        {"ppt/slides/slide", "slides"},
        {"ppt/notesSlides/notesSlide", "speaker_notes"},
        {"ppt/slideMasters/slideMaster", "slide_masters"},
        {"ppt/slideLayouts/slideLayout", "slide_layouts"},
        {"ppt/notesMasters/notesMaster", "notes_masters"},
        {"ppt/handoutMasters/handoutMaster", "handout_masters"},
        {"ppt/comments/comment", "comments"},
        {"ppt/charts/chart", "charts"},
        {"ppt/diagrams/data", "diagrams"},
    };
    for (const auto& r : rows)
        if (p.starts_with(r.prefix)) return r.area;
    if (IsMetadataPart(p)) return "document_metadata";
    return {};
}

// Notes, masters and layouts depend on two options each, and both must be on. A part without an
// area matches no row and is disabled.
bool OfficeExtractor::PptxAreaEnabled(std::string_view p, const OfficeOptions& o) {
    std::string_view a = PptxArea(p);
    if (a == "slides") return o.IncludeSlides;
    if (a == "speaker_notes") return o.IncludeSpeakerNotes && o.IncludeNotes;
    if (a == "slide_masters") return o.IncludeSlideMasters && o.IncludeMasterLayoutContent;
    if (a == "slide_layouts") return o.IncludeSlideLayouts && o.IncludeMasterLayoutContent;
    if (a == "notes_masters") return o.IncludeNotesMasters;
    if (a == "handout_masters") return o.IncludeHandoutMasters;
    if (a == "comments") return o.IncludeComments;
    if (a == "charts") return o.IncludeCharts;
    if (a == "diagrams") return o.IncludeDiagrams;
    if (a == "document_metadata") return o.IncludeDocumentMetadata;
    return false;
}

// Other document properties, such as those in "docProps/app.xml", do not count as metadata here.
bool OfficeExtractor::IsMetadataPart(std::string_view p) {
    return p.starts_with("docProps/core") || p.starts_with("docProps/custom");
}

std::optional<std::string> OfficeExtractor::MetadataProperty(const XmlNode* e, std::string_view partName) {
    if (!e || !e->IsElement()) return std::nullopt;
    bool core = partName.starts_with("docProps/core");
    // In the tree the children are already known, so the test comes first. The event collector
    // meets them later and withdraws its slice. Core elements are exempt in both.
    if (!core && e->HasChildElements()) return std::nullopt;
    // The root's parent is not an element, so a null `p` stands for the root in the call below.
    const XmlNode* p = e->Parent && e->Parent->IsElement() ? e->Parent : nullptr;
    MetadataParent parent;
    if (p) {
        parent.IsProperty = p->LocalName() == "property";
        if (const std::string_view* name = p->Attribute("", "name")) parent.Name = *name;
    }
    auto name = MetadataName(core, !p, e->LocalName(), p ? &parent : nullptr);
    if (!name) return std::nullopt;
    return std::string(*name);
}

// Just these four spellings hide a slide, after trimming and ignoring case except for "0". Thus "
// FALSE " hides, while an empty or unknown value leaves it visible.
bool OfficeExtractor::IsHiddenShowValue(std::string_view show) {
    std::string_view v = TrimWhiteSpace(show);
    return v == "0" || EqualsIgnoreAsciiCase(v, "false") || EqualsIgnoreAsciiCase(v, "off") ||
           EqualsIgnoreAsciiCase(v, "no");
}

// Reports the state of the slide alone; the IncludeHiddenSlides option is for the caller to weigh.
// A missing root or attribute means visible.
bool OfficeExtractor::IsHiddenSlide(const XmlDocument& document, std::string_view partName) {
    if (!partName.starts_with("ppt/slides/slide")) return false;
    const XmlNode* root = document.Root();
    if (!root) return false;
    const std::string_view* show = root->Attribute("", "show");
    return show && IsHiddenShowValue(*show);
}

ExtensionMap OfficeExtractor::Extensions(std::string_view kind, std::string_view partName,
                                         std::string_view container, std::string_view fingerprint) {
    ExtensionMap m;
    m.Set("input_format", std::string(kind));
    m.Set("office.format", std::string(kind));
    m.Set("office.part", std::string(partName));
    m.Set("office.container", std::string(container));
    m.Set("office.source_fingerprint", std::string(fingerprint));
    return m;
}

}  // namespace Quvex::Office::Core
