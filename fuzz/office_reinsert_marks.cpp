// Hostile paragraphs reinserted with text around their marks: the input's first byte chooses the
// format and how each unit is translated, the rest is paragraph markup put into a DOCX body or a
// PPTX text body. Each unit's translation keeps its U+FFFC marks and puts text before, between and
// after them (or drops or adds one). The whole reinsertion must succeed or fail by name; a failure
// leaves nothing behind, and a copy reads back with its units and, where the translation kept
// every mark, as many marks as it was sent.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/ZipWriter.hpp"
#include "core/Reinsertion/OfficeReinserter.hpp"
#include "scratch_dir.hpp"

using namespace Quvex::Office::Core;

namespace {

// Three bytes in UTF-8, which is why searches below step on by its size and not by one.
constexpr std::string_view kMark = "\xEF\xBF\xBC";
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
// Declared on the root element, so the fuzzed markup can use these prefixes without declaring them
// itself.
constexpr std::string_view kNamespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
    " xmlns:w16se=\"http://schemas.microsoft.com/office/word/2015/wordml/symex\"";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// Only the main part gets a type of its own; other XML parts, such as the slide, fall under the
// default for their extension.
std::string ContentTypes(std::string_view part, std::string_view type) {
    return std::string(kDecl) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/" +
           std::string(part) + "\" ContentType=\"" + std::string(type) + "\"/></Types>";
}

// The single relationship is always rId1, and the slide list in Entries refers to the slide by
// that id.
std::string Relationship(std::string_view type, std::string_view target) {
    return std::string(kDecl) + "<Relationships xmlns=\"" + std::string(kRelationships) +
           "\"><Relationship Id=\"rId1\" Type=\"" + std::string(type) + "\" Target=\"" + std::string(target) +
           "\"/></Relationships>";
}

// The markup goes in unescaped, so it can close the surrounding elements or break the XML; the
// reader has to cope with that. A DOCX needs three entries, while a PPTX needs five because its
// text sits in a slide reached through the presentation's relationships.
std::vector<std::pair<std::string, std::string>> Entries(bool pptx, std::string_view markup) {
    if (!pptx) {
        return {{"[Content_Types].xml",
                 ContentTypes("word/document.xml",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")},
                {"_rels/.rels", Relationship(kOfficeDocument, "word/document.xml")},
                {"word/document.xml", std::string(kDecl) + "<w:document" + std::string(kNamespaces) + "><w:body>" +
                                          std::string(markup) + "</w:body></w:document>"}};
    }
    return {{"[Content_Types].xml",
             ContentTypes("ppt/presentation.xml",
                          "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml")},
            {"_rels/.rels", Relationship(kOfficeDocument, "ppt/presentation.xml")},
            {"ppt/presentation.xml", std::string(kDecl) + "<p:presentation" + std::string(kNamespaces) +
                                         "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>"},
            {"ppt/_rels/presentation.xml.rels",
             Relationship("http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide", "slides/slide1.xml")},
            {"ppt/slides/slide1.xml", std::string(kDecl) + "<p:sld" + std::string(kNamespaces) +
                                          "><p:cSld><p:spTree><p:sp><p:txBody>" + std::string(markup) +
                                          "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"}};
}

// The package in an in-memory file, named through /proc.
class Package {
public:
    // The descriptor is opened before the body runs, so Path() already works when the ZIP writer
    // asks for a name.
    Package(bool pptx, std::string_view markup) : fd_(memfd_create("office_reinsert_marks", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        ZipWriter zip(fd_, Path());
        for (const auto& [name, data] : Entries(pptx, markup)) {
            ZipWriteEntry e;
            e.RawName = e.Name = name;
            e.Stored = true;
            // Each entry is begun, written and ended before the next one. Close comes after the
            // last, since a ZIP file's directory stands behind its entries.
            zip.BeginEntry(e);
            zip.EntryStream().Write(data.data(), data.size());
            zip.EndEntry();
        }
        zip.Close();
    }
    ~Package() { ::close(fd_); }
    // The path leads to this process's own descriptor, so it works only in this process and only
    // while the Package lives.
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Counts marks without overlap: in a text with marks at bytes 1 and 5, the search goes on from
// byte 4 and then from byte 8.
std::size_t Marks(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(kMark, at)) != std::string_view::npos; at += kMark.size()) ++n;
    return n;
}

// The source's marks, with text before, between and after them as `style` asks.
std::string Translate(std::string_view source, unsigned style, std::size_t unit) {
    // A source with n marks has n + 1 slots for text, numbered 0 to n.
    const std::size_t marks = Marks(source);
    std::string out;
    // Style 0 fills every slot, so unit 2 with one mark becomes "[2.0]", the mark, "[2.1]". Style
    // 1 puts text only after the last mark, with a tab, a line break and characters XML must
    // escape. Style 2 puts it only before the first, and style 3 alternates "x" and a line break.
    auto words = [&](std::size_t slot) {
        switch (style) {
            case 0: return "[" + std::to_string(unit) + "." + std::to_string(slot) + "]";
            case 1: return slot == marks ? std::string(" after\t<&>\n") : std::string();
            case 2: return slot == 0 ? std::string("before ") : std::string();
            default: return std::string(slot % 2 ? "\n" : "x");
        }
    };
    for (std::size_t slot = 0; slot <= marks; ++slot) {
        // A mark goes before every slot but the first, so the loop puts out exactly as many marks
        // as the source has.
        if (slot > 0) out += kMark;
        out += words(slot);
    }
    // This happens only for an odd count: a source with one mark is sent two, while a source with
    // two keeps two. The kept flag in the fuzz entry point repeats this condition, so the two must
    // change together.
    if (style == 3) out += marks % 2 ? std::string(kMark) + "surplus" : std::string();  // one mark too many
    return out;
}

// Collects all units of a file. Exceptions pass through to the caller, because a refusal is fine
// for the fuzzed package but not for the copy made from it.
std::vector<OfficeUnit> Read(const std::string& path, const std::string& format, const OfficeOptions& options) {
    StreamingExtractionResult r = OfficeExtractor().ExtractStreaming(path, format, options);
    std::vector<OfficeUnit> units;
    OfficeUnit u;
    while (r.Units->NextInto(u)) units.push_back(u);
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte is needed for the choices below; the upper bound keeps single runs short.
    if (size < 1 || size > 8192) return 0;
    // Made once and shared by all inputs of the process, so every path out of this function has to
    // leave it empty.
    static const std::string scratch = make_scratch_dir("office_reinsert_marks");
    const bool pptx = data[0] & 1;
    // Bit 0 picks the format and bits 1 and 2 the style: a first byte of 5 means PPTX with style
    // 2. The higher bits have no effect.
    const unsigned style = (data[0] >> 1) & 3;
    const std::string format = pptx ? "pptx" : "docx";
    Package package(pptx, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    OfficeOptions options;
    options.MissingTranslationPolicy = "preserve";
    options.MaxCompressionRatio = 1e9;

    std::vector<OfficeUnit> units;
    try {
        // Hostile markup may be refused with one of the two named exception types; anything else
        // escapes and counts as a crash.
        units = Read(package.Path(), format, options);
    } catch (const OfficeException&) {
        return 0;
    } catch (const PlatformException&) {
        return 0;
    }
    // Without units there is nothing to translate. The cap of 64 also bounds the pairwise check at
    // the end.
    if (units.empty() || units.size() > 64) return 0;
    TranslationMap translations;
    std::vector<std::pair<std::string, bool>> kept;  // per unit: its id, whether its marks all came
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::string target = Translate(units[i].Source, style, i);
        translations[units[i].UnitId] = target;
        // False only where Translate added a surplus mark; such units are left out of the mark
        // count check.
        kept.emplace_back(units[i].UnitId, style != 3 || Marks(units[i].Source) % 2 == 0);
    }

    const std::string output = scratch + "/out." + format;
    try {
        // Both named exceptions are accepted without a look at which one came; whether the output
        // exists decides what is checked next.
        OfficeReinserter().Reinsert(package.Path(), output, format, translations, options);
    } catch (const OfficeException&) {
    } catch (const PlatformException&) {
    }
    if (!std::filesystem::exists(output)) {
        // The whole directory is checked, so a leftover temporary file is caught as well as a
        // partial output.
        if (!std::filesystem::is_empty(scratch)) std::abort();  // a failure leaves nothing behind
        return 0;
    }
    std::vector<OfficeUnit> back;
    try {
        back = Read(output, format, options);
    } catch (const std::exception&) {
        std::abort();  // the copy must be one the worker reads
    }
    // Units are matched by id, not by position, and an id that was not in the source package is
    // passed over.
    for (const OfficeUnit& u : back) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].first != u.UnitId || !kept[i].second) continue;
            // Every id in kept was also entered in translations, so the lookup finds a text. The
            // count is compared with what was sent.
            const std::string_view* sent = translations.Find(u.UnitId);
            if (Marks(u.Source) != Marks(*sent)) std::abort();
        }
    }
    std::filesystem::remove(output);
    // With the output removed, whatever is still here was left beside a successful copy. It would
    // also spoil the check for the next input.
    if (!std::filesystem::is_empty(scratch)) std::abort();
    return 0;
}
