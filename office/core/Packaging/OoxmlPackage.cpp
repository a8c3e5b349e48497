/*
 * Finds out which kind of Office document a ZIP package holds and which of its parts should be
 * read, in what order. The format comes from the content types, with usual part names as the
 * fallback; part lists come from relationships together with name patterns. ResolveTarget turns
 * relationship targets into part names, and DistinctList merges lists without repeats. XML is read
 * through ReadPart, which applies the size limit and rewords parse errors. Listed parts that the
 * package has are views of the PartNameSet's names, so those names must outlive the lists.
 */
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

// The table leaves out ASCII digits, so the caller tests for those itself.
bool IsNonAsciiDigit(char32_t c) {
    for (const auto& [lo, hi] : kNonAsciiDigits)
        if (c >= lo && c <= hi) return true;
    return false;
}

// substr stops at the end of a shorter string, so the comparison is then simply false.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool Has(const PartNameSet& names, std::string_view name) { return names.contains(name); }

// Touches ASCII letters only and ignores the locale, so the bytes of longer UTF-8 sequences pass
// unchanged.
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

// A missing attribute and an empty one look the same to the caller. Only attributes without a
// namespace are looked up.
std::string_view AttrOrEmpty(const XmlNode* e, std::string_view local) {
    const std::string_view* v = e->Attribute({}, local);
    return v ? *v : std::string_view();
}

// The Relationship elements of a part as it is read; the first failure of the visitor waits for
// the end of the read.
class RelationshipReader final : public XmlContentHandler {
public:
    // The visitor is held by reference and must outlive the reader.
    explicit RelationshipReader(const std::function<void(const OoxmlPackage::Relationship&)>& visit) : visit_(visit) {}
    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute> attributes) override {
        if (failure_ || name.LocalName != "Relationship" ||
            name.NamespaceUri != OoxmlPackage::PackageRelationshipsNamespace)
            return true;
        OoxmlPackage::Relationship r;
        for (const XmlAttribute& a : attributes) {
            // An attribute with a namespace is not one of the four, even if its local name
            // matches.
            if (!a.Name->NamespaceUri.empty()) continue;
            std::string_view local = a.Name->LocalName;
            std::optional<std::string_view>* field = local == "Id"           ? &r.Id
                                                     : local == "Type"       ? &r.Type
                                                     : local == "Target"     ? &r.Target
                                                     : local == "TargetMode" ? &r.TargetMode
                                                                             : nullptr;
            // The first value given for a field stays. Fields that are absent remain unset, which
            // visitors test before using them.
            if (field && !*field) *field = a.Value;
        }
        try {
            visit_(r);
        } catch (...) {
            // Kept instead of thrown through the parser. From here on the visitor is not called
            // again, so the caller sees the first failure.
            failure_ = std::current_exception();
        }
        return true;
    }
    void EndElement() override {}
    void Text(const char*, std::size_t) override {}
    void RaiseFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    const std::function<void(const OoxmlPackage::Relationship&)>& visit_;
    std::exception_ptr failure_;
};

// The sldId elements' relationship ids of a presentation, in document order.
class SlideIdReader final : public XmlContentHandler {
public:
    explicit SlideIdReader(const std::function<void(std::string_view)>& visit) : visit_(visit) {}
    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute> attributes) override {
        if (name.LocalName != "sldId" || name.NamespaceUri != OoxmlPackage::PresentationMlNamespace) return true;
        // A sldId also has a plain id, as in id 256 beside r:id rId2. Only the namespace tells the
        // relationship id from that number.
        for (const XmlAttribute& a : attributes)
            if (a.Name->LocalName == "id" && a.Name->NamespaceUri == OoxmlPackage::OfficeDocumentRelationshipsNamespace) {
                visit_(a.Value);
                break;
            }
        return true;
    }
    void EndElement() override {}
    void Text(const char*, std::size_t) override {}

private:
    const std::function<void(std::string_view)>& visit_;
};

// Keeps a list free of repeats without a quadratic scan: a bit for each entry of the package.
// What it lists of the package are views of the reader's names, however the name was given.
class DistinctList {
public:
    // Marks what the list already holds, so Add can extend a list that was filled elsewhere.
    // Repeats already in it are left alone.
    DistinctList(OoxmlPackage::PartList& list, const PartNameSet& names)
        : list_(list), names_(names), seen_(names.size()) {
        for (std::string_view name : list_) Mark(name);
    }
    // Room for `more` names beyond those listed.
    void Reserve(std::size_t more) { list_.reserve(list_.size() + more); }
    void Add(std::string_view name) {
        std::optional<std::uint32_t> index = names_.IndexOf(name);
        if (!Mark(name, index)) return;
        // The package's own view is stored because the given name may point into a string that
        // dies soon, such as the resolved target in RelatedParts. A name the package lacks is
        // stored as given, so its text must outlive the list.
        list_.push_back(index ? names_.At(*index) : name);
    }

private:
    // False when the name was listed already.
    bool Mark(std::string_view name) { return Mark(name, names_.IndexOf(name)); }
    bool Mark(std::string_view name, std::optional<std::uint32_t> index) {
        if (index) {
            if (seen_[*index]) return false;
            seen_[*index] = true;
            return true;
        }
        // Only a main part the package lacks is listed without being one of its names.
        if (std::find(others_.begin(), others_.end(), name) != others_.end()) return false;
        others_.push_back(name);
        return true;
    }
    OoxmlPackage::PartList& list_;
    const PartNameSet& names_;
    std::vector<bool> seen_;
    std::vector<std::string_view> others_;
};

// Works on whole UTF-8 scalars from both ends, so white space outside ASCII is trimmed too. The
// result is a view into the argument; a string of nothing but white space gives an empty one.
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
        // When the request is larger than what is left, one byte more than the rest is asked for.
        // With a limit of 100 and 90 bytes read, a request for 4096 asks for 11: up to 10 are
        // fine, and an eleventh shows that the part is too long. Asking for just 10 would make an
        // oversized part look as if it ended at the limit.
        std::int64_t remaining = limit_ - read_;
        if (remaining < static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX)))
            ask = static_cast<std::size_t>(std::min<std::int64_t>(remaining + 1, INT32_MAX));
    }
    // A request for zero bytes does not reach the inner stream.
    std::size_t n = ask == 0 ? 0 : inner_.Read(buffer, ask);
    read_ += static_cast<std::int64_t>(n);
    if (read_ > limit_) throw OfficePackageException("Office XML part exceeds max_unit_bytes: " + partName_);
    return n;
}

// Looks for the words anywhere in the type and in any ASCII case, so one test covers the macro
// types of the different document kinds.
bool OoxmlPackage::IsMacroContentType(std::string_view contentType) {
    return ContainsIgnoringAsciiCase(contentType, "macroEnabled") || ContainsIgnoringAsciiCase(contentType, "vbaProject");
}

namespace {
// Common path for reading a part: checks the limit, finds the entry, then hands a bounded stream
// to the given reader and returns its result. The stream lives only for that call, so the reader
// must not keep it.
template <class Read>
auto ReadPart(const ZipReader& archive, std::string_view partName, std::int64_t limit, Read&& read) {
    if (limit < 1) throw OfficePackageException("max_unit_bytes must be at least 1");
    const ZipEntry* entry = archive.Find(partName);
    if (!entry) throw OfficePackageException("Missing Office part: " + std::string(partName));
    // A part whose declared size is already too large is refused before any of it is opened.
    if (entry->UncompressedSize > static_cast<std::uint64_t>(limit))
        throw OfficePackageException("Office XML part exceeds max_unit_bytes: " + std::string(partName));
    // The bound, not the declared size, decides how much is read here.
    auto data = archive.OpenEntry(*entry, false);
    BoundedReadStream bounded(*data, std::string(partName), limit);
    try {
        return read(bounded);
    } catch (const XmlParseException&) {
        // Only parse errors are reworded, with the original kept as the cause. The size error from
        // the bounded stream leaves as it is.
        throw OfficePackageException("Malformed XML in Office part " + std::string(partName), std::current_exception());
    }
}
}  // namespace

// Builds a tree of the whole part, which suits small parts; StreamXml hands elements to a handler
// without one.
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

XmlDocument OoxmlPackage::ContentTypes(const ZipReader& archive, const OfficeOptions& options) {
    return ReadXml(archive, "[Content_Types].xml", options.MaxUnitBytes);
}

// Reads the content types for this one question. A caller that has them parsed already saves the
// read with the other overload.
std::string OoxmlPackage::DetectFormat(const ZipReader& archive, const PartNameSet& names, const OfficeOptions& options) {
    return DetectFormat(ContentTypes(archive, options), names);
}

// Declared types come first; part names decide only when no Override has a known main type. With
// neither, the package is refused.
std::string OoxmlPackage::DetectFormat(const XmlDocument& types, const PartNameSet& names) {
    std::string answer;
    if (XmlNode* root = types.Root()) {
        for (XmlNode* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            bool isDefault = e->LocalName() == "Default", isOverride = e->LocalName() == "Override";
            if (!isDefault && !isOverride) continue;
            std::string_view type = AttrOrEmpty(e, "ContentType");
            // Tested on each Default and Override, even after a format has been found, so a macro
            // type further down still refuses the package.
            if (IsMacroContentType(type))
                throw OfficeUnsupportedPackageException("Macro-enabled Office packages are not supported");
            if (isOverride) {
                // If several Overrides name a main type, the last one decides.
                if (type == DocxMainContentType) answer = "docx";
                if (type == PptxMainContentType) answer = "pptx";
            }
        }
    }
    // A workbook is recognised only by its part name below; the loop above has no type for it.
    if (!answer.empty()) return answer;
    if (Has(names, "word/document.xml")) return "docx";
    if (Has(names, "ppt/presentation.xml")) return "pptx";
    if (Has(names, "xl/workbook.xml")) return "xlsx";
    throw OfficeUnsupportedPackageException("Unsupported OOXML package type");
}

std::string OoxmlPackage::ContentType(const ZipReader& archive, std::string_view partName, const OfficeOptions& options) {
    return ContentType(ContentTypes(archive, options), partName);
}

// An Override for the exact part beats a Default for its extension, whatever their order in the
// document. Names and extensions are compared without regard to ASCII case. The result is empty
// when neither applies.
std::string OoxmlPackage::ContentType(const XmlDocument& types, std::string_view partName) {
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        return true;
    };
    // A dot before the last slash belongs to a folder: a.b/c has no extension, while _rels/.rels
    // has rels.
    const std::size_t slash = partName.rfind('/'), dot = partName.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ? std::string_view()
                                                                                           : partName.substr(dot + 1);
    std::string byExtension;
    if (XmlNode* root = types.Root()) {
        for (XmlNode* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (e->LocalName() == "Override") {
                std::string_view name = AttrOrEmpty(e, "PartName");
                // PartName starts with a slash and the names used here do not, so it is taken off
                // before comparing.
                if (!name.empty() && name.front() == '/' && same(name.substr(1), partName))
                    return std::string(AttrOrEmpty(e, "ContentType"));
            } else if (e->LocalName() == "Default" && byExtension.empty() && !extension.empty() &&
                       same(AttrOrEmpty(e, "Extension"), extension)) {
                // The first matching Default with a type is kept, but the loop goes on because a
                // later Override may still decide.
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
OoxmlPackage::PartList DocxPartList(std::string_view mainPart, const PartNameSet& names, const OfficeOptions& options,
                                    Related&& related) {
    // The main part comes first and is listed even if the package lacks it.
    const std::optional<std::uint32_t> main = names.IndexOf(mainPart);
    OoxmlPackage::PartList parts{main ? names.At(*main) : mainPart};
    if (options.IncludeHeadersFooters) {
        OoxmlPackage::PartList hf;
        for (std::string_view n : names)
            if (n.size() > 10 && (StartsWith(n, "word/header") || StartsWith(n, "word/footer")) && EndsWith(n, ".xml"))
                hf.push_back(n);
        // Related parts join before the sort, so headers and footers with unusual names take their
        // place among the others.
        OoxmlPackage::AddDistinct(names, hf, related("/header"));
        OoxmlPackage::AddDistinct(names, hf, related("/footer"));
        // Plain byte order, not by number: word/header10.xml comes before word/header2.xml.
        std::sort(hf.begin(), hf.end());
        OoxmlPackage::AddDistinct(names, parts, hf);
    }
    OoxmlPackage::PartList rest;
    // Takes the part with the usual name, if present, then those the main part points to. The
    // usual part may repeat one added for an earlier type; merging into the final list drops it.
    auto add = [&](std::string_view usual, std::string_view type) {
        if (std::optional<std::uint32_t> i = names.IndexOf(usual)) rest.push_back(names.At(*i));
        OoxmlPackage::AddDistinct(names, rest, related(type));
    };
    if (options.IncludeComments) add("word/comments.xml", "/comments");
    add("word/footnotes.xml", "/footnotes");
    add("word/endnotes.xml", "/endnotes");
    OoxmlPackage::AddDistinct(names, parts, rest);
    return parts;
}
}  // namespace

OoxmlPackage::PartList OoxmlPackage::DocxParts(const PartNameSet& names, const OfficeOptions& options) {
    // Without the archive no relationships can be read, so only parts with usual names are found.
    return DocxPartList("word/document.xml", names, options, [](std::string_view) { return PartList(); });
}

OoxmlPackage::PartList OoxmlPackage::DocxParts(const ZipReader& archive, std::string_view mainPart,
                                               const PartNameSet& names, const OfficeOptions& options) {
    // The main part's relationships read once for every type asked.
    std::vector<std::pair<std::string_view, std::string_view>> related;  // type, part
    std::string relPart = RelationshipPart(mainPart);
    if (Has(names, relPart)) {
        ForEachRelationship(archive, relPart, options.MaxUnitBytes, [&](const Relationship& r) {
            if (!r.Target || r.External()) return;
            // Only the end of the type is compared, so the transitional and the strict forms of
            // the relationship types both match.
            std::string_view type = r.Type.value_or(std::string_view());
            for (std::string_view kind : {"/header", "/footer", "/comments", "/footnotes", "/endnotes"})
                if (EndsWith(type, kind)) {
                    std::string part = ResolveTarget(mainPart, *r.Target);
                    // Targets the package lacks are dropped. The stored view comes from the name
                    // set because the resolved string ends with this block.
                    if (std::optional<std::uint32_t> i = names.IndexOf(part)) related.emplace_back(kind, names.At(*i));
                    break;
                }
        });
    }
    // Answers from the pairs gathered above, in the order of the relationship part, with no
    // further read of the archive.
    return DocxPartList(mainPart, names, options, [&](std::string_view type) {
        PartList out;
        for (const auto& [kind, part] : related)
            if (kind == type) out.push_back(part);
        return out;
    });
}

OoxmlPackage::PartList OoxmlPackage::PptxParts(const ZipReader& archive, const PartNameSet& names,
                                               const OfficeOptions& o) {
    return PptxParts(archive, "ppt/presentation.xml", names, o);
}

// First settles the slides, then follows relationships from slides to notes and layouts, from
// layouts to masters, and from notes to notes masters. The options then choose which of these
// lists go into the result, in a fixed order.
OoxmlPackage::PartList OoxmlPackage::PptxParts(const ZipReader& archive, std::string_view mainPart,
                                               const PartNameSet& names, const OfficeOptions& o) {
    PartList slides = PresentationSlideParts(archive, mainPart, names, o);
    // The fallback by name has to come before the filter for hidden slides. After it, a list
    // emptied because all slides are hidden would be filled again with those same slides.
    if (slides.empty()) slides = MatchingParts(names, "ppt/slides/slide", true);
    if (!o.IncludeHiddenSlides) slides = VisibleSlides(archive, slides, o);
    // When hidden slides are left out, notes are taken only from the visible slides. Matching by
    // name would bring in the notes of hidden ones.
    PartList notes = o.IncludeHiddenSlides ? MatchingParts(names, "ppt/notesSlides/notesSlide", true)
                                                           : RelatedParts(archive, names, slides, "/notesSlide", o);
    PartList layouts = RelatedParts(archive, names, slides, "/slideLayout", o);
    // The fallback by name applies only when hidden slides are wanted; otherwise a layout used by
    // hidden slides alone could slip in. Masters and notes masters follow the same rule.
    if (layouts.empty() && o.IncludeHiddenSlides) layouts = MatchingParts(names, "ppt/slideLayouts/slideLayout", false);
    PartList masters = RelatedParts(archive, names, layouts, "/slideMaster", o);
    if (masters.empty() && o.IncludeHiddenSlides) masters = MatchingParts(names, "ppt/slideMasters/slideMaster", false);
    PartList notesMasters = RelatedParts(archive, names, notes, "/notesMaster", o);
    if (notesMasters.empty() && o.IncludeHiddenSlides)
        notesMasters = MatchingParts(names, "ppt/notesMasters/notesMaster", false);

    PartList result;
    // Alt text brings in slides, notes, layouts and all three kinds of masters even when their own
    // options are off. Comments, charts, diagrams and metadata still depend on their own options.
    bool alt = o.IncludeAltText;
    if (o.IncludeSlides || alt) AddDistinct(names, result, slides);
    if ((o.IncludeSpeakerNotes && o.IncludeNotes) || alt) AddDistinct(names, result, notes);
    if ((o.IncludeSlideLayouts && o.IncludeMasterLayoutContent) || alt) AddDistinct(names, result, layouts);
    if ((o.IncludeSlideMasters && o.IncludeMasterLayoutContent) || alt) AddDistinct(names, result, masters);
    if (o.IncludeNotesMasters || alt) AddDistinct(names, result, notesMasters);
    if (o.IncludeHandoutMasters || alt)
        AddDistinct(names, result, MatchingParts(names, "ppt/handoutMasters/handoutMaster", false));
    // As with notes, parts are matched by name when hidden slides count and otherwise reached from
    // the visible slides. Charts and diagrams work the same way.
    if (o.IncludeComments)
        AddDistinct(names, result, o.IncludeHiddenSlides ? MatchingParts(names, "ppt/comments/comment", false)
                                                  : RelatedParts(archive, names, slides, "/comments", o));
    if (o.IncludeCharts)
        AddDistinct(names, result, o.IncludeHiddenSlides ? MatchingParts(names, "ppt/charts/chart", true)
                                                  : RelatedParts(archive, names, slides, "/chart", o));
    if (o.IncludeDiagrams)
        AddDistinct(names, result, o.IncludeHiddenSlides ? MatchingParts(names, "ppt/diagrams/data", true)
                                                  : RelatedParts(archive, names, slides, "/diagramData", o));
    if (o.IncludeDocumentMetadata) {
        AddDistinct(names, result, MatchingParts(names, "docProps/core", false));
        AddDistinct(names, result, MatchingParts(names, "docProps/custom", false));
    }
    return result;
}

OoxmlPackage::PartList OoxmlPackage::PresentationSlideParts(const ZipReader& archive, const PartNameSet& names,
                                                            const OfficeOptions& options) {
    return PresentationSlideParts(archive, "ppt/presentation.xml", names, options);
}

// Gives the slides in the order the presentation shows them, which need not be that of their file
// numbers. The result is empty if the presentation or its relationship part is missing, and
// PptxParts then goes by name.
OoxmlPackage::PartList OoxmlPackage::PresentationSlideParts(const ZipReader& archive, std::string_view mainPart,
                                                            const PartNameSet& names, const OfficeOptions& options) {
    PartList slides;
    DistinctList distinct(slides, names);
    if (!Has(names, mainPart) || !Has(names, RelationshipPart(mainPart))) return slides;
    RelationshipMap rels = Relationships(archive, mainPart, names, options);
    distinct.Reserve(rels.size());  // each slide is the part of a relationship
    // Only the order of the slides is read of the presentation: no tree of it.
    const std::function<void(std::string_view)> add = [&](std::string_view id) {
        if (std::optional<std::string_view> part = rels.Find(id)) distinct.Add(*part);
    };
    SlideIdReader reader(add);
    StreamXml(archive, mainPart, options.MaxUnitBytes, reader);
    return slides;
}

// Keeps the order of the slides and drops those whose root element says not to show them. Each
// slide is parsed in full for this one attribute.
OoxmlPackage::PartList OoxmlPackage::VisibleSlides(const ZipReader& archive, const PartList& slides,
                                                   const OfficeOptions& options) {
    PartList visible;
    for (std::string_view slide : slides) {
        XmlDocument doc = ReadXml(archive, slide, options.MaxUnitBytes);
        std::string show;
        // With no show attribute the text stays empty, matches none of the words below, and the
        // slide counts as visible.
        if (XmlNode* root = doc.Root()) show = AttrOrEmpty(root, "show");
        // Trimmed of white space at both ends.
        std::string v;
        for (char c : TrimWhiteSpace(show)) v.push_back(AsciiLower(c));
        // After trimming and lowering, a value such as FALSE with blanks around it hides the slide
        // too. Other values leave it visible.
        if (v == "0" || v == "false" || v == "off" || v == "no") continue;
        visible.push_back(slide);
    }
    return visible;
}

// Collects the parts that the sources point to with a type ending in suffix, in the order of the
// sources and then of their relationships. A part shared by several sources, such as one layout
// for many slides, is listed once. Sources without a relationship part add nothing.
OoxmlPackage::PartList OoxmlPackage::RelatedParts(const ZipReader& archive, const PartNameSet& names,
                                                  const PartList& sources, std::string_view suffix,
                                                  const OfficeOptions& options) {
    PartList result;
    DistinctList distinct(result, names);
    for (std::string_view source : sources) {
        std::string relPart = RelationshipPart(source);
        if (!Has(names, relPart)) continue;
        ForEachRelationship(archive, relPart, options.MaxUnitBytes, [&](const Relationship& r) {
            if (!r.Target || r.External()) return;
            if (!EndsWith(r.Type.value_or(std::string_view()), suffix)) return;
            // Targets are relative to the folder of the source part, not to the _rels folder they
            // are written in.
            std::string part = ResolveTarget(source, *r.Target);
            if (Has(names, part)) distinct.Add(part);
        });
    }
    return result;
}

void OoxmlPackage::ForEachRelationship(const ZipReader& archive, std::string_view relPart, std::int64_t limit,
                                       const std::function<void(const Relationship&)>& visit) {
    RelationshipReader reader(visit);
    StreamXml(archive, relPart, limit, reader);
    // Reached only when the part was read without an exception, so malformed XML or an exceeded
    // limit is reported ahead of a failure in the visitor.
    reader.RaiseFailure();
}

// Builds a table from relationship id to package entry. The ids lie end to end in one string, and
// each record holds an offset, a length and an entry index, which avoids a separate string for
// each id.
OoxmlPackage::RelationshipMap OoxmlPackage::Relationships(const ZipReader& archive, std::string_view partName,
                                                          const PartNameSet& names, const OfficeOptions& options) {
    RelationshipMap map;
    map.names_ = names;
    std::string relPart = RelationshipPart(partName);
    if (!Has(names, relPart)) return map;
    auto& byId = map.byId_;
    ForEachRelationship(archive, relPart, options.MaxUnitBytes, [&](const Relationship& r) {
        if (!r.Id || !r.Target || r.External()) return;
        std::optional<std::uint32_t> entry = names.IndexOf(ResolveTarget(partName, *r.Target));
        // A relationship to a part the package lacks is not recorded, so it cannot displace
        // another of the same id that does lead to a part.
        if (!entry) return;
        // Offsets of 32 bits: 4 GiB of ids is more than a part within memory holds.
        if (map.ids_.size() + r.Id->size() > UINT32_MAX) throw std::bad_alloc();
        // The offset is the length of the string before the id is appended, so the record must be
        // made first.
        byId.push_back({static_cast<std::uint32_t>(map.ids_.size()), static_cast<std::uint32_t>(r.Id->size()),
                        *entry});
        map.ids_.append(*r.Id);
    });
    // Ids are stored in document order, so their offsets order the relationships of one id as a
    // stable sort would, without its buffer.
    std::sort(byId.begin(), byId.end(), [&](const auto& a, const auto& b) {
        std::string_view x = map.IdOf(a), y = map.IdOf(b);
        return x != y ? x < y : a.IdAt < b.IdAt;
    });
    // Of the relationships of one id, the last.
    std::size_t kept = 0;
    // Skips a record when the next one has the same id and moves the others forward in place. kept
    // never passes i, so no record is overwritten before it has been looked at.
    for (std::size_t i = 0; i < byId.size(); ++i) {
        if (i + 1 < byId.size() && map.IdOf(byId[i + 1]) == map.IdOf(byId[i])) continue;
        byId[kept++] = byId[i];
    }
    byId.resize(kept);
    return map;
}

// A binary search, which relies on the table being sorted by id with one record for each. Gives
// the part's name from the name set, or nothing for an unknown id.
std::optional<std::string_view> OoxmlPackage::RelationshipMap::Find(std::string_view id) const {
    auto it = std::lower_bound(byId_.begin(), byId_.end(), id,
                               [&](const Relation& entry, std::string_view key) { return IdOf(entry) < key; });
    if (it == byId_.end() || IdOf(*it) != id) return std::nullopt;
    return names_.At(it->Entry);
}

// For word/document.xml the result is word/_rels/document.xml.rels. A part at the root, with or
// without a leading slash, has its relationships directly under _rels.
std::string OoxmlPackage::RelationshipPart(std::string_view partName) {
    auto slash = partName.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(partName) + ".rels";
    std::string_view dir = partName.substr(0, slash), file = partName.substr(slash + 1);
    if (dir.empty()) return "_rels/" + std::string(file) + ".rels";
    return std::string(dir) + "/_rels/" + std::string(file) + ".rels";
}

// Makes a part name from a target as written in a relationship. From ppt/slides/slide1.xml the
// target ../notesSlides/notesSlide1.xml starts with the segments ppt and slides, drops slides, and
// ends as ppt/notesSlides/notesSlide1.xml.
std::string OoxmlPackage::ResolveTarget(std::string_view sourcePart, std::string_view target) {
    if (!target.empty() && target.front() == '/') {
        // A leading slash means the package root, so the folder of the source plays no part; part
        // names carry no such slash.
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
            // Empty segments are dropped, so doubled slashes count as one.
            if (!seg.empty()) f(seg);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    };
    auto slash = sourcePart.rfind('/');
    // Only the folder is taken; the source's own file name must not become a segment.
    if (slash != std::string_view::npos) split(sourcePart.substr(0, slash), [&](std::string_view s) { segs.push_back(s); });
    // Once a target has climbed above the root it stays refused, even if later segments lead back
    // down. The exception waits until the split has ended.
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

// Lists the XML parts whose names start with prefix, leaving out those inside _rels folders. The
// order is by number or by plain name.
OoxmlPackage::PartList OoxmlPackage::MatchingParts(const PartNameSet& names, std::string_view prefix, bool byNumber) {
    PartList parts;
    for (std::string_view n : names)
        if (StartsWith(n, prefix) && EndsWith(n, ".xml") && n.find("/_rels/") == std::string_view::npos) parts.push_back(n);
    if (byNumber) {
        // By number, slide2 comes before slide10. Parts with equal numbers, including those that
        // yield 0, are ordered by name, so the result does not depend on the order in the archive.
        std::vector<std::pair<std::int32_t, std::string_view>> keyed;
        keyed.reserve(parts.size());
        for (std::string_view p : parts) keyed.emplace_back(SlideNumber(p), p);
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = keyed[i].second;
    } else {
        std::sort(parts.begin(), parts.end());
    }
    return parts;
}

// Appends the names not yet in list, in their own order. A bit set for the whole package is built
// on each call, so pass many names at once instead of calling this for single ones.
void OoxmlPackage::AddDistinct(const PartNameSet& names, PartList& list, const PartList& more) {
    DistinctList distinct(list, names);
    distinct.Reserve(more.size());
    for (std::string_view n : more) distinct.Add(n);
}

// Joins all ASCII digits of the file name into one number: slide12.xml gives 12, and a1b2.xml also
// gives 12. No digits gives 0, which sorts ahead of numbered parts.
std::int32_t OoxmlPackage::SlideNumber(std::string_view partName) {
    auto slash = partName.rfind('/');
    std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    auto dot = file.rfind('.');
    // The extension goes first so that digits in it do not count.
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    std::int64_t value = 0;
    bool any = false;
    for (std::size_t i = 0; i < file.size();) {
        char32_t c = Unicode::Next(file, i);
        if (c >= '0' && c <= '9') {
            any = true;
            value = value * 10 + (c - '0');
            // Checked after each digit, so the 64-bit value stays far from overflow. A number too
            // large for 32 bits counts as none.
            if (value > INT32_MAX) return 0;
        } else if (c >= 0x80 && IsNonAsciiDigit(c)) {
            // One decimal digit of another script makes the whole name count as unnumbered, even
            // after ASCII digits.
            return 0;
        }
    }
    return any ? static_cast<std::int32_t>(value) : 0;
}

}  // namespace Quvex::Office::Core
