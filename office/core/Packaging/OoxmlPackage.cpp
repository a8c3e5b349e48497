#include "core/Packaging/OoxmlPackage.hpp"

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "core/OfficeExceptions.hpp"
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

namespace {

// Decimal digits (General_Category Nd) outside ASCII, Unicode 15.0.
constexpr std::pair<char32_t, char32_t> kNonAsciiDigits[] = {
    {0x660, 0x669},     {0x6F0, 0x6F9},     {0x7C0, 0x7C9},     {0x966, 0x96F},     {0x9E6, 0x9EF},
    {0xA66, 0xA6F},     {0xAE6, 0xAEF},     {0xB66, 0xB6F},     {0xBE6, 0xBEF},     {0xC66, 0xC6F},
    {0xCE6, 0xCEF},     {0xD66, 0xD6F},     {0xDE6, 0xDEF},     {0xE50, 0xE59},     {0xED0, 0xED9},
    {0xF20, 0xF29},     {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},   {0x1810, 0x1819},
    {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},   {0x1B50, 0x1B59},
    {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},   {0xA620, 0xA629},   {0xA8D0, 0xA8D9},
    {0xA900, 0xA909},   {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},   {0xABF0, 0xABF9},
    {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F}, {0x110F0, 0x110F9},
    {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9},
    {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959},
    {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59}, {0x16A60, 0x16A69},
    {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

bool IsNonAsciiDigit(char32_t c) {
    for (const auto& [lo, hi] : kNonAsciiDigits)
        if (c >= lo && c <= hi) return true;
    return false;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool Has(const PartNameSet& names, std::string_view name) { return names.find(name) != names.end(); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringAsciiCase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && AsciiLower(hay[i + k]) == AsciiLower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

std::string_view AttrOrEmpty(const XmlNode* e, std::string_view local) {
    const std::string_view* v = e->Attribute({}, local);
    return v ? *v : std::string_view();
}

// Visits the package-relationship "Relationship" elements of a relationship part.
template <typename F>
void ForEachRelationship(const XmlDocument& doc, F&& f) {
    for (XmlNode* n : DescendantElements(doc.DocumentNode()))
        if (n->Is(OoxmlPackage::PackageRelationshipsNamespace, "Relationship")) f(n);
}

// Keeps a list free of repeats without a quadratic scan; the set holds the list's indices, so
// that no name is held twice.
class DistinctList {
public:
    explicit DistinctList(std::vector<std::string>& list)
        : list_(list), seen_(list.size() * 2, Hash{&list_}, Equal{&list_}) {
        for (std::size_t i = 0; i < list_.size(); ++i) seen_.insert(i);
    }
    // Room for `more` names beyond those listed.
    void Reserve(std::size_t more) {
        list_.reserve(list_.size() + more);
        seen_.reserve(list_.size() + more);
    }
    void Add(std::string_view name) {
        if (seen_.find(name) != seen_.end()) return;
        list_.emplace_back(name);
        seen_.insert(list_.size() - 1);
    }

private:
    struct Hash {
        using is_transparent = void;
        const std::vector<std::string>* list;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
        std::size_t operator()(std::size_t i) const noexcept { return (*this)(std::string_view((*list)[i])); }
    };
    struct Equal {
        using is_transparent = void;
        const std::vector<std::string>* list;
        std::string_view At(std::size_t i) const noexcept { return (*list)[i]; }
        bool operator()(std::size_t a, std::size_t b) const noexcept { return At(a) == At(b); }
        bool operator()(std::string_view a, std::size_t b) const noexcept { return a == At(b); }
        bool operator()(std::size_t a, std::string_view b) const noexcept { return At(a) == b; }
    };
    std::vector<std::string>& list_;
    std::unordered_set<std::size_t, Hash, Equal> seen_;
};

std::string_view TrimWhiteSpace(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t next = b;
        if (!Unicode::IsWhiteSpace(Unicode::Next(s, next))) break;
        b = next;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last scalar.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        if (!Unicode::IsWhiteSpace(Unicode::Next(s, next))) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace

std::size_t BoundedReadStream::Read(char* buffer, std::size_t count) {
    std::size_t ask = count;
    if (count > 0) {
        std::int64_t remaining = limit_ - read_;
        if (remaining < static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX)))
            ask = static_cast<std::size_t>(std::min<std::int64_t>(remaining + 1, INT32_MAX));
    }
    std::size_t n = ask == 0 ? 0 : inner_.Read(buffer, ask);
    read_ += static_cast<std::int64_t>(n);
    if (read_ > limit_) throw OfficePackageException("Office XML part exceeds max_unit_bytes: " + partName_);
    return n;
}

bool OoxmlPackage::IsMacroContentType(std::string_view contentType) {
    return ContainsIgnoringAsciiCase(contentType, "macroEnabled") || ContainsIgnoringAsciiCase(contentType, "vbaProject");
}

namespace {
template <class Read>
auto ReadPart(const ZipReader& archive, std::string_view partName, std::int64_t limit, Read&& read) {
    if (limit < 1) throw OfficePackageException("max_unit_bytes must be at least 1");
    const ZipEntry* entry = archive.Find(partName);
    if (!entry) throw OfficePackageException("Missing Office part: " + std::string(partName));
    if (entry->UncompressedSize > static_cast<std::uint64_t>(limit))
        throw OfficePackageException("Office XML part exceeds max_unit_bytes: " + std::string(partName));
    // The bound, not the declared size, decides how much is read here.
    auto data = archive.OpenEntry(*entry, false);
    BoundedReadStream bounded(*data, std::string(partName), limit);
    try {
        return read(bounded);
    } catch (const XmlParseException&) {
        throw OfficePackageException("Malformed XML in Office part " + std::string(partName), std::current_exception());
    }
}
}  // namespace

XmlDocument OoxmlPackage::ReadXml(const ZipReader& archive, std::string_view partName, std::int64_t limit) {
    return ReadPart(archive, partName, limit, [](ReadStream& in) { return XmlDocument::Load(in); });
}

bool OoxmlPackage::StreamXml(const ZipReader& archive, std::string_view partName, std::int64_t limit,
                             XmlContentHandler& handler) {
    return ReadPart(archive, partName, limit,
                    [&](ReadStream& in) { return XmlDocument::Stream(in, handler); });
}

bool OoxmlPackage::ReadXmlInPieces(const ZipReader& archive, std::string_view partName, std::int64_t limit,
                                   XmlChunkSink& sink) {
    return ReadPart(archive, partName, limit, [&](ReadStream& in) { return XmlDocument::LoadInPieces(in, sink); });
}

std::string OoxmlPackage::DetectFormat(const ZipReader& archive, const PartNameSet& names, const OfficeOptions& options) {
    XmlDocument types = ReadXml(archive, "[Content_Types].xml", options.MaxUnitBytes);
    std::string answer;
    if (XmlNode* root = types.Root()) {
        for (XmlNode* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            bool isDefault = e->LocalName() == "Default", isOverride = e->LocalName() == "Override";
            if (!isDefault && !isOverride) continue;
            std::string_view type = AttrOrEmpty(e, "ContentType");
            if (IsMacroContentType(type))
                throw OfficeUnsupportedPackageException("Macro-enabled Office packages are not supported");
            if (isOverride) {
                if (type == DocxMainContentType) answer = "docx";
                if (type == PptxMainContentType) answer = "pptx";
            }
        }
    }
    if (!answer.empty()) return answer;
    if (Has(names, "word/document.xml")) return "docx";
    if (Has(names, "ppt/presentation.xml")) return "pptx";
    if (Has(names, "xl/workbook.xml")) return "xlsx";
    throw OfficeUnsupportedPackageException("Unsupported OOXML package type");
}

std::string OoxmlPackage::ContentType(const ZipReader& archive, std::string_view partName, const OfficeOptions& options) {
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        return true;
    };
    const std::size_t slash = partName.rfind('/'), dot = partName.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ? std::string_view()
                                                                                           : partName.substr(dot + 1);
    XmlDocument types = ReadXml(archive, "[Content_Types].xml", options.MaxUnitBytes);
    std::string byExtension;
    if (XmlNode* root = types.Root()) {
        for (XmlNode* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (e->LocalName() == "Override") {
                std::string_view name = AttrOrEmpty(e, "PartName");
                if (!name.empty() && name.front() == '/' && same(name.substr(1), partName))
                    return std::string(AttrOrEmpty(e, "ContentType"));
            } else if (e->LocalName() == "Default" && byExtension.empty() && !extension.empty() &&
                       same(AttrOrEmpty(e, "Extension"), extension)) {
                byExtension = AttrOrEmpty(e, "ContentType");
            }
        }
    }
    return byExtension;
}

namespace {
// The DOCX part list; `related` gives the parts of a relationship type of the main part, when
// the main part's relationships are looked at.
template <class Related>
std::vector<std::string> DocxPartList(std::string_view mainPart, const PartNameSet& names, const OfficeOptions& options,
                                      Related&& related) {
    std::vector<std::string> parts{std::string(mainPart)};
    if (options.IncludeHeadersFooters) {
        std::vector<std::string> hf;
        for (const auto& n : names)
            if (n.size() > 10 && (StartsWith(n, "word/header") || StartsWith(n, "word/footer")) && EndsWith(n, ".xml"))
                hf.push_back(n);
        OoxmlPackage::AddDistinct(hf, related("/header"));
        OoxmlPackage::AddDistinct(hf, related("/footer"));
        std::sort(hf.begin(), hf.end());
        OoxmlPackage::AddDistinct(parts, hf);
    }
    std::vector<std::string> rest;
    auto add = [&](std::string_view usual, std::string_view type) {
        if (Has(names, usual)) rest.emplace_back(usual);
        OoxmlPackage::AddDistinct(rest, related(type));
    };
    if (options.IncludeComments) add("word/comments.xml", "/comments");
    add("word/footnotes.xml", "/footnotes");
    add("word/endnotes.xml", "/endnotes");
    OoxmlPackage::AddDistinct(parts, rest);
    return parts;
}
}  // namespace

std::vector<std::string> OoxmlPackage::DocxParts(const PartNameSet& names, const OfficeOptions& options) {
    return DocxPartList("word/document.xml", names, options, [](std::string_view) { return std::vector<std::string>(); });
}

std::vector<std::string> OoxmlPackage::DocxParts(const ZipReader& archive, std::string_view mainPart,
                                                 const PartNameSet& names, const OfficeOptions& options) {
    // The main part's relationships read once for every type asked.
    std::vector<std::pair<std::string, std::string>> related;  // type, part
    std::string relPart = RelationshipPart(mainPart);
    if (Has(names, relPart)) {
        XmlDocument rels = ReadXml(archive, relPart, options.MaxUnitBytes);
        ForEachRelationship(rels, [&](XmlNode* r) {
            const std::string_view* target = r->Attribute({}, "Target");
            if (!target) return;
            const std::string_view* mode = r->Attribute({}, "TargetMode");
            if (mode && *mode == "External") return;
            std::string_view type = AttrOrEmpty(r, "Type");
            for (std::string_view kind : {"/header", "/footer", "/comments", "/footnotes", "/endnotes"})
                if (EndsWith(type, kind)) {
                    std::string part = ResolveTarget(mainPart, *target);
                    if (Has(names, part)) related.emplace_back(kind, std::move(part));
                    break;
                }
        });
    }
    return DocxPartList(mainPart, names, options, [&](std::string_view type) {
        std::vector<std::string> out;
        for (const auto& [kind, part] : related)
            if (kind == type) out.push_back(part);
        return out;
    });
}

std::vector<std::string> OoxmlPackage::PptxParts(const ZipReader& archive, const PartNameSet& names,
                                                 const OfficeOptions& o) {
    return PptxParts(archive, "ppt/presentation.xml", names, o);
}

std::vector<std::string> OoxmlPackage::PptxParts(const ZipReader& archive, std::string_view mainPart,
                                                 const PartNameSet& names, const OfficeOptions& o) {
    std::vector<std::string> slides = PresentationSlideParts(archive, mainPart, names, o);
    if (slides.empty()) slides = MatchingParts(names, "ppt/slides/slide", true);
    if (!o.IncludeHiddenSlides) slides = VisibleSlides(archive, slides, o);
    std::vector<std::string> notes = o.IncludeHiddenSlides ? MatchingParts(names, "ppt/notesSlides/notesSlide", true)
                                                           : RelatedParts(archive, names, slides, "/notesSlide", o);
    std::vector<std::string> layouts = RelatedParts(archive, names, slides, "/slideLayout", o);
    if (layouts.empty() && o.IncludeHiddenSlides) layouts = MatchingParts(names, "ppt/slideLayouts/slideLayout", false);
    std::vector<std::string> masters = RelatedParts(archive, names, layouts, "/slideMaster", o);
    if (masters.empty() && o.IncludeHiddenSlides) masters = MatchingParts(names, "ppt/slideMasters/slideMaster", false);
    std::vector<std::string> notesMasters = RelatedParts(archive, names, notes, "/notesMaster", o);
    if (notesMasters.empty() && o.IncludeHiddenSlides)
        notesMasters = MatchingParts(names, "ppt/notesMasters/notesMaster", false);

    std::vector<std::string> result;
    bool alt = o.IncludeAltText;
    if (o.IncludeSlides || alt) AddDistinct(result, slides);
    if ((o.IncludeSpeakerNotes && o.IncludeNotes) || alt) AddDistinct(result, notes);
    if ((o.IncludeSlideLayouts && o.IncludeMasterLayoutContent) || alt) AddDistinct(result, layouts);
    if ((o.IncludeSlideMasters && o.IncludeMasterLayoutContent) || alt) AddDistinct(result, masters);
    if (o.IncludeNotesMasters || alt) AddDistinct(result, notesMasters);
    if (o.IncludeHandoutMasters || alt)
        AddDistinct(result, MatchingParts(names, "ppt/handoutMasters/handoutMaster", false));
    if (o.IncludeComments)
        AddDistinct(result, o.IncludeHiddenSlides ? MatchingParts(names, "ppt/comments/comment", false)
                                                  : RelatedParts(archive, names, slides, "/comments", o));
    if (o.IncludeCharts)
        AddDistinct(result, o.IncludeHiddenSlides ? MatchingParts(names, "ppt/charts/chart", true)
                                                  : RelatedParts(archive, names, slides, "/chart", o));
    if (o.IncludeDiagrams)
        AddDistinct(result, o.IncludeHiddenSlides ? MatchingParts(names, "ppt/diagrams/data", true)
                                                  : RelatedParts(archive, names, slides, "/diagramData", o));
    if (o.IncludeDocumentMetadata) {
        AddDistinct(result, MatchingParts(names, "docProps/core", false));
        AddDistinct(result, MatchingParts(names, "docProps/custom", false));
    }
    return result;
}

std::vector<std::string> OoxmlPackage::PresentationSlideParts(const ZipReader& archive, const PartNameSet& names,
                                                              const OfficeOptions& options) {
    return PresentationSlideParts(archive, "ppt/presentation.xml", names, options);
}

std::vector<std::string> OoxmlPackage::PresentationSlideParts(const ZipReader& archive, std::string_view mainPart,
                                                              const PartNameSet& names, const OfficeOptions& options) {
    std::vector<std::string> slides;
    DistinctList distinct(slides);
    if (!Has(names, mainPart) || !Has(names, RelationshipPart(mainPart))) return slides;
    RelationshipMap rels = Relationships(archive, mainPart, names, options);
    distinct.Reserve(rels.size());  // each slide is the part of a relationship
    XmlDocument pres = ReadXml(archive, mainPart, options.MaxUnitBytes);
    for (XmlNode* n : DescendantElements(pres.DocumentNode())) {
        if (!n->Is(PresentationMlNamespace, "sldId")) continue;
        const std::string_view* id = n->Attribute(OfficeDocumentRelationshipsNamespace, "id");
        if (!id) continue;
        if (const std::string_view* part = rels.Find(*id)) distinct.Add(*part);
    }
    return slides;
}

std::vector<std::string> OoxmlPackage::VisibleSlides(const ZipReader& archive, const std::vector<std::string>& slides,
                                                     const OfficeOptions& options) {
    std::vector<std::string> visible;
    for (const auto& slide : slides) {
        XmlDocument doc = ReadXml(archive, slide, options.MaxUnitBytes);
        std::string show;
        if (XmlNode* root = doc.Root()) show = AttrOrEmpty(root, "show");
        // Trimmed of white space at both ends.
        std::string v;
        for (char c : TrimWhiteSpace(show)) v.push_back(AsciiLower(c));
        if (v == "0" || v == "false" || v == "off" || v == "no") continue;
        visible.push_back(slide);
    }
    return visible;
}

std::vector<std::string> OoxmlPackage::RelatedParts(const ZipReader& archive, const PartNameSet& names,
                                                    const std::vector<std::string>& sources, std::string_view suffix,
                                                    const OfficeOptions& options) {
    std::vector<std::string> result;
    DistinctList distinct(result);
    for (const auto& source : sources) {
        std::string relPart = RelationshipPart(source);
        if (!Has(names, relPart)) continue;
        XmlDocument rels = ReadXml(archive, relPart, options.MaxUnitBytes);
        ForEachRelationship(rels, [&](XmlNode* r) {
            const std::string_view* target = r->Attribute({}, "Target");
            if (!target) return;
            const std::string_view* mode = r->Attribute({}, "TargetMode");
            if (mode && *mode == "External") return;
            if (!EndsWith(AttrOrEmpty(r, "Type"), suffix)) return;
            std::string part = ResolveTarget(source, *target);
            if (Has(names, part)) distinct.Add(part);
        });
    }
    return result;
}

OoxmlPackage::RelationshipMap OoxmlPackage::Relationships(const ZipReader& archive, std::string_view partName,
                                                          const PartNameSet& names, const OfficeOptions& options) {
    RelationshipMap map;
    std::string relPart = RelationshipPart(partName);
    if (!Has(names, relPart)) return map;
    XmlDocument rels = ReadXml(archive, relPart, options.MaxUnitBytes);
    std::size_t count = 0;
    ForEachRelationship(rels, [&](XmlNode*) { ++count; });
    map.byId_.reserve(count);
    ForEachRelationship(rels, [&](XmlNode* r) {
        const std::string_view* id = r->Attribute({}, "Id");
        const std::string_view* target = r->Attribute({}, "Target");
        if (!id || !target) return;
        const std::string_view* mode = r->Attribute({}, "TargetMode");
        if (mode && *mode == "External") return;
        auto part = names.find(ResolveTarget(partName, *target));
        if (part == names.end()) return;
        map.byId_.emplace_back(std::string(*id), *part);
    });
    auto& byId = map.byId_;
    std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of the relationships of one id, the last.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < byId.size(); ++i) {
        if (i + 1 < byId.size() && byId[i + 1].first == byId[i].first) continue;
        if (kept != i) byId[kept] = std::move(byId[i]);
        ++kept;
    }
    byId.resize(kept);
    return map;
}

const std::string_view* OoxmlPackage::RelationshipMap::Find(std::string_view id) const {
    auto it = std::lower_bound(byId_.begin(), byId_.end(), id,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    return it != byId_.end() && it->first == id ? &it->second : nullptr;
}

std::string OoxmlPackage::RelationshipPart(std::string_view partName) {
    auto slash = partName.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(partName) + ".rels";
    std::string_view dir = partName.substr(0, slash), file = partName.substr(slash + 1);
    if (dir.empty()) return "_rels/" + std::string(file) + ".rels";
    return std::string(dir) + "/_rels/" + std::string(file) + ".rels";
}

std::string OoxmlPackage::ResolveTarget(std::string_view sourcePart, std::string_view target) {
    if (!target.empty() && target.front() == '/') {
        std::size_t i = 0;
        while (i < target.size() && target[i] == '/') ++i;
        return std::string(target.substr(i));
    }
    std::vector<std::string_view> segs;
    auto split = [](std::string_view s, auto&& f) {
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = s.find('/', start);
            std::string_view seg = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (!seg.empty()) f(seg);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    };
    auto slash = sourcePart.rfind('/');
    if (slash != std::string_view::npos) split(sourcePart.substr(0, slash), [&](std::string_view s) { segs.push_back(s); });
    bool escapes = false;
    split(target, [&](std::string_view s) {
        if (escapes || s == ".") return;
        if (s == "..") {
            if (segs.empty())
                escapes = true;
            else
                segs.pop_back();
            return;
        }
        segs.push_back(s);
    });
    if (escapes) throw OfficePackageException("Relationship target escapes package: " + std::string(target));
    std::string out;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (i) out.push_back('/');
        out.append(segs[i]);
    }
    return out;
}

std::vector<std::string> OoxmlPackage::MatchingParts(const PartNameSet& names, std::string_view prefix, bool byNumber) {
    std::vector<std::string> parts;
    for (const auto& n : names)
        if (StartsWith(n, prefix) && EndsWith(n, ".xml") && n.find("/_rels/") == std::string::npos) parts.push_back(n);
    if (byNumber) {
        std::vector<std::pair<std::int32_t, std::string>> keyed;
        keyed.reserve(parts.size());
        for (auto& p : parts) keyed.emplace_back(SlideNumber(p), std::move(p));
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = std::move(keyed[i].second);
    } else {
        std::sort(parts.begin(), parts.end());
    }
    return parts;
}

void OoxmlPackage::AddDistinct(std::vector<std::string>& list, const std::vector<std::string>& names) {
    DistinctList distinct(list);
    for (const auto& n : names) distinct.Add(n);
}

std::int32_t OoxmlPackage::SlideNumber(std::string_view partName) {
    auto slash = partName.rfind('/');
    std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    auto dot = file.rfind('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    std::int64_t value = 0;
    bool any = false;
    for (std::size_t i = 0; i < file.size();) {
        char32_t c = Unicode::Next(file, i);
        if (c >= '0' && c <= '9') {
            any = true;
            value = value * 10 + (c - '0');
            if (value > INT32_MAX) return 0;
        } else if (c >= 0x80 && IsNonAsciiDigit(c)) {
            return 0;
        }
    }
    return any ? static_cast<std::int32_t>(value) : 0;
}

}  // namespace Quvex::Office::Core
