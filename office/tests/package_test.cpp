/*
 * Tests how an OOXML package is recognised, read within limits and turned into an ordered list of
 * parts to process. Small XML helpers feed Package, which writes a real zip to a temporary
 * directory, opens it and builds the name set that the calls under test take along with the
 * reader. Expected lists are compared in order, since the order of parts is part of the result.
 * Failures are mostly compared by message, and one test measures resident memory while the slides
 * of a large deck are listed.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/PackageRelationships.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;
using Parts = std::vector<std::string_view>;

namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string Types(const std::string& body) {
    return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + body + "</Types>";
}
// Each override names the same part /x, which no test package contains: format detection looks at
// the content type, not at whether the named part exists.
std::string Override(const std::string& type) { return "<Override PartName=\"/x\" ContentType=\"" + type + "\"/>"; }
// Types are given by their last segment and get the transitional prefix. extra is inserted as it
// is, for relationships that need a TargetMode or another type prefix. Nothing is escaped, so the
// arguments must already be fit for an XML attribute.
std::string Rels(const std::vector<std::array<std::string, 3>>& rels, const std::string& extra = "") {
    std::string s = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, type, target] : rels)
        s += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"/>";
    return s + extra + "</Relationships>";
}
// An empty show leaves the attribute out altogether, which is not the same as writing it empty.
std::string Slide(const std::string& show = "") {
    return "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"" +
           (show.empty() ? std::string() : " show=\"" + show + "\"") + "/>";
}

// A package on disk with its reader and name set.
struct Package {
    // Declared first so that it is destroyed last: the reader on the zip file goes before the
    // directory that holds it. Part lists are string views and own nothing, so keep the Package
    // alive for as long as a list taken from it is read.
    ZipTest::TempDir dir;
    std::string path;
    std::unique_ptr<ZipReader> zip;
    PartNameSet names;

    explicit Package(const std::vector<std::pair<std::string, std::string>>& parts) {
        ZipTest::Archive a;
        for (const auto& [n, d] : parts) a.Add(n, d);
        path = dir.File("p.zip", a.Bytes());
        zip = std::make_unique<ZipReader>(path);
        // The name set is built from the open reader, so it has to come after it.
        names = PartNameSet(*zip);
    }
};

// Turns the outcome of a call into text that can be compared: the message of an E, a marked
// message for any other standard exception, or "passed". The handler for E must stay first, or the
// general one would take its exceptions and add the prefix.
template <typename E, typename F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other failure: ") + e.what();
    }
    return "passed";
}

}  // namespace

TEST(OoxmlPackage, DetectFormat) {
    const std::string docxType(OoxmlPackage::DocxMainContentType), pptxType(OoxmlPackage::PptxMainContentType);
    // expected holds either a format or a refusal message, as both end up in the same string
    // below. The cases fix the order of the decision: a macro type refuses the package even after
    // a matching override, a matching override beats the part names, and the names are tried only
    // when no override matched, Word before PowerPoint.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> parts;
        std::string expected;
    } cases[] = {
        {"override decides without the part", {{"[Content_Types].xml", Types(Override(docxType))}}, "docx"},
        {"last override wins", {{"[Content_Types].xml", Types(Override(docxType) + Override(pptxType))}}, "pptx"},
        {"macro default after a match",
         {{"[Content_Types].xml", Types(Override(docxType) + "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-word.MACROENABLED\"/>")}},
         "Macro-enabled Office packages are not supported"},
        {"vbaProject override", {{"[Content_Types].xml", Types(Override("application/vnd.ms-office.VbaProject"))}},
         "Macro-enabled Office packages are not supported"},
        {"names: docx before pptx",
         {{"[Content_Types].xml", Types("")}, {"word/document.xml", "<a/>"}, {"ppt/presentation.xml", "<a/>"}},
         "docx"},
        {"names: pptx", {{"[Content_Types].xml", Types("")}, {"ppt/presentation.xml", "<a/>"}}, "pptx"},
        {"names: xlsx", {{"[Content_Types].xml", Types("")}, {"xl/workbook.xml", "<a/>"}}, "xlsx"},
        {"nothing known", {{"[Content_Types].xml", Types(Override("text/plain"))}}, "Unsupported OOXML package type"},
        {"override in another namespace counts", {{"[Content_Types].xml", "<T><x:Override xmlns:x=\"urn:other\" ContentType=\"" + pptxType + "\"/></T>"}}, "pptx"},
        {"content type compared exactly", {{"[Content_Types].xml", Types(Override(docxType + " "))}, {"ppt/presentation.xml", "<a/>"}}, "pptx"},
    };
    for (const auto& c : cases) {
        Package p(c.parts);
        std::string got;
        try {
            // The content type with a trailing space is no match, so that package is judged by its
            // names and comes out as pptx. An Override element counts in a foreign namespace too.
            got = OoxmlPackage::DetectFormat(*p.zip, p.names, {});
        } catch (const OfficeUnsupportedPackageException& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.label;
    }
}

TEST(OoxmlPackage, ReadXmlBoundsAndFailures) {
    ZipTest::TempDir dir;
    ZipTest::Archive a;
    // The tags take 7 bytes, so 92 letters make exactly 99, the largest part the limit of 99
    // admits. The next entry, with 93 letters, is one byte over.
    a.Add("exact.xml", "<a>" + std::string(99 - 7, 'x') + "</a>");
    a.Add("declares100.xml", "<a>" + std::string(93, 'x') + "</a>");
    ZipTest::Entry liar;
    liar.name = "liar.xml";
    liar.data = "<a>" + std::string(193, 'x') + "</a>";
    // The entry really holds 200 bytes but declares 50, so a check of the declared size alone
    // would let it pass a limit of 99.
    liar.declaredSize = 50;
    a.Add(liar);
    a.Add("bad.xml", "<a><b></a>").Add("empty.xml", "");
    ZipReader zip(dir.File("r.zip", a.Bytes()));
    auto read = [&](const char* name, std::int64_t limit) {
        return FailureOf<OfficePackageException>([&] { OoxmlPackage::ReadXml(zip, name, limit); });
    };
    EXPECT_EQ(read("exact.xml", 0), "max_unit_bytes must be at least 1");
    // The limit is checked before the part is looked up: with a limit of 0 even a missing part
    // yields the message about the limit.
    EXPECT_EQ(read("missing.xml", 0), "max_unit_bytes must be at least 1");
    EXPECT_EQ(read("missing.xml", 99), "Missing Office part: missing.xml");
    EXPECT_EQ(read("exact.xml", 99), "passed");
    EXPECT_EQ(read("exact.xml", 98), "Office XML part exceeds max_unit_bytes: exact.xml");
    EXPECT_EQ(read("declares100.xml", 99), "Office XML part exceeds max_unit_bytes: declares100.xml");
    // The declared 50 bytes fit, so this refusal comes from counting the bytes as they are read.
    EXPECT_EQ(read("liar.xml", 99), "Office XML part exceeds max_unit_bytes: liar.xml");
    // Within the bound, the lie is still caught by the size check at the end.
    EXPECT_THROW(OoxmlPackage::ReadXml(zip, "liar.xml", 1000), ZipFormatException);
    EXPECT_EQ(read("bad.xml", 99), "Malformed XML in Office part bad.xml");
    EXPECT_EQ(read("empty.xml", 99), "Malformed XML in Office part empty.xml");
    try {
        OoxmlPackage::ReadXml(zip, "bad.xml", 99);
    } catch (const OfficePackageException& e) {
        // The message names only the part; the parser's own error travels inside the exception.
        // The check before this one has already shown that the call throws.
        ASSERT_TRUE(e.Inner);
        EXPECT_THROW(std::rethrow_exception(e.Inner), XmlParseException);
    }
}

TEST(OoxmlPackage, BoundedReadStreamAsksOneBytePastTheLimit) {
    // An endless source that fills every request and notes its size, so the test can see exactly
    // how much the bounded stream asks for.
    struct Recorder : ReadStream {
        std::vector<std::size_t> asks;
        std::size_t Read(char* b, std::size_t n) override {
            asks.push_back(n);
            std::fill(b, b + n, 'x');
            return n;
        }
    } inner;
    BoundedReadStream s(inner, "p.xml", 10);
    char buf[64];
    EXPECT_EQ(s.Read(buf, 4), 4u);
    EXPECT_EQ(s.Read(buf, 0), 0u);
    EXPECT_THROW(s.Read(buf, 64), OfficePackageException);
    // After 4 of 10 bytes, 6 are left, so the request for 64 is cut to 7. The seventh byte proves
    // that the part is too long without reading further. The read of zero bytes never reached the
    // source.
    EXPECT_EQ(inner.asks, (std::vector<std::size_t>{4, 7}));
}

TEST(OoxmlPackage, DocxParts) {
    std::vector<std::pair<std::string, std::string>> parts;
    // The names are out of order on purpose, and two must stay out: header.xm lacks the full
    // extension and styles.xml is not a text part.
    for (const char* name : {"word/document.xml", "word/header2.xml", "word/header1.xml", "word/footer1.xml",
                             "word/footer10.xml", "word/comments.xml", "word/endnotes.xml", "word/footnotes.xml",
                             "word/header.xm", "word/styles.xml"})
        parts.emplace_back(name, "<w/>");
    Package p(parts);
    // Footers and headers form one group sorted by name, between the document and the comments.
    // Footnotes come before endnotes although the package stores them the other way round.
    EXPECT_EQ(OoxmlPackage::DocxParts(p.names, {}),
              (Parts{"word/document.xml", "word/footer1.xml", "word/footer10.xml", "word/header1.xml",
                     "word/header2.xml", "word/comments.xml", "word/footnotes.xml", "word/endnotes.xml"}));
    OfficeOptions o;
    o.IncludeComments = false;
    o.IncludeHeadersFooters = false;
    // This package has no word/document.xml, yet the list still starts with it: DocxParts does not
    // check that the main part exists.
    Package notes({{"word/footnotes.xml", "<w/>"}, {"word/comments.xml", "<w/>"}});
    EXPECT_EQ(OoxmlPackage::DocxParts(notes.names, o),
              (Parts{"word/document.xml", "word/footnotes.xml"}));
}

TEST(OoxmlPackage, PptxPartsFollowPresentationOrderAndRelationships) {
    // Slides are listed as rId3, rId9, rId2. No relationship has the id rId9, so it is dropped,
    // and slide2 comes out before slide1.
    std::string pres =
        "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:sldIdLst>"
        "<p:sldId id=\"257\" r:id=\"rId3\"/><p:sldId id=\"258\" r:id=\"rId9\"/><p:sldId id=\"259\" r:id=\"rId2\"/>"
        "</p:sldIdLst></p:presentation>";
    // Some parts test the way they are found: slideLayout9 has no relationship to it and must stay
    // out, comment2 and chart10 are unrelated but have the usual names, and chart10 is stored
    // before chart1. slide2 is hidden by " False ", with spaces and a capital.
    Package p({
        {"[Content_Types].xml", Types("")},
        {"ppt/presentation.xml", pres},
        {"ppt/_rels/presentation.xml.rels", Rels({{"rId2", "slide", "slides/slide1.xml"}, {"rId3", "slide", "/ppt/slides/slide2.xml"}})},
        {"ppt/slides/slide1.xml", Slide()},
        {"ppt/slides/slide2.xml", Slide(" False ")},
        {"ppt/slides/_rels/slide1.xml.rels",
         Rels({{"r1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"r2", "notesSlide", "../notesSlides/notesSlide1.xml"},
               {"r3", "comments", "../comments/comment1.xml"}, {"r4", "chart", "../charts/chart1.xml"}},
              "<Relationship Id=\"r5\" Type=\"" + kRel + "image\" Target=\"http://x/y.png\" TargetMode=\"External\"/>")},
        {"ppt/slides/_rels/slide2.xml.rels", Rels({{"r1", "slideLayout", "../slideLayouts/slideLayout1.xml"}})},
        {"ppt/slideLayouts/slideLayout1.xml", "<l/>"},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", Rels({{"r1", "slideMaster", "../slideMasters/slideMaster1.xml"}})},
        {"ppt/slideMasters/slideMaster1.xml", "<m/>"},
        {"ppt/slideLayouts/slideLayout9.xml", "<l/>"},
        {"ppt/notesSlides/notesSlide1.xml", "<n/>"},
        {"ppt/notesSlides/_rels/notesSlide1.xml.rels", Rels({{"r1", "notesMaster", "../notesMasters/notesMaster1.xml"}})},
        {"ppt/notesMasters/notesMaster1.xml", "<n/>"},
        {"ppt/handoutMasters/handoutMaster1.xml", "<h/>"},
        {"ppt/comments/comment1.xml", "<c/>"},
        {"ppt/comments/comment2.xml", "<c/>"},
        {"ppt/charts/chart10.xml", "<c/>"},
        {"ppt/charts/chart1.xml", "<c/>"},
        {"ppt/charts/_rels/chart1.xml.rels", Rels({})},
        {"ppt/diagrams/data1.xml", "<d/>"},
        {"docProps/core.xml", "<c/>"},
        {"docProps/custom.xml", "<c/>"},
        {"docProps/app.xml", "<c/>"},
    });
    // Layouts and masters come through the relationships of slides and layouts, while comments,
    // charts and diagrams here also count by name alone. Charts go by number, so chart1 precedes
    // chart10, and docProps/app.xml is not listed.
    Parts all{"ppt/slides/slide2.xml", "ppt/slides/slide1.xml", "ppt/notesSlides/notesSlide1.xml",
              "ppt/slideLayouts/slideLayout1.xml", "ppt/slideMasters/slideMaster1.xml",
              "ppt/notesMasters/notesMaster1.xml", "ppt/handoutMasters/handoutMaster1.xml",
              "ppt/comments/comment1.xml", "ppt/comments/comment2.xml", "ppt/charts/chart1.xml",
              "ppt/charts/chart10.xml", "ppt/diagrams/data1.xml", "docProps/core.xml", "docProps/custom.xml"};
    EXPECT_EQ(OoxmlPackage::PptxParts(*p.zip, p.names, {}), all);

    OfficeOptions hidden;
    hidden.IncludeHiddenSlides = false;
    // Without hidden slides, comments, charts and diagrams count only if a visible slide relates
    // to them. That removes comment2, chart10 and data1 along with slide2. The layout stays
    // because slide1 uses it too, and the handout master stays although no slide refers to it.
    EXPECT_EQ(OoxmlPackage::PptxParts(*p.zip, p.names, hidden),
              (Parts{"ppt/slides/slide1.xml", "ppt/notesSlides/notesSlide1.xml", "ppt/slideLayouts/slideLayout1.xml",
                     "ppt/slideMasters/slideMaster1.xml", "ppt/notesMasters/notesMaster1.xml",
                     "ppt/handoutMasters/handoutMaster1.xml", "ppt/comments/comment1.xml", "ppt/charts/chart1.xml",
                     "docProps/core.xml", "docProps/custom.xml"}));

    OfficeOptions none;
    // Clearing the switches through pointers leaves the other options on their defaults; those
    // must not bring any part back by themselves.
    for (bool* f : {&none.IncludeSlides, &none.IncludeSpeakerNotes, &none.IncludeSlideLayouts, &none.IncludeSlideMasters,
                    &none.IncludeNotesMasters, &none.IncludeHandoutMasters, &none.IncludeAltText, &none.IncludeComments,
                    &none.IncludeCharts, &none.IncludeDiagrams, &none.IncludeDocumentMetadata})
        *f = false;
    EXPECT_TRUE(OoxmlPackage::PptxParts(*p.zip, p.names, none).empty());
    none.IncludeAltText = true;  // alt text lists every slide-like part again
    // The first seven entries are the slides, notes, layouts and masters, which all come back
    // although their own switches are still off.
    EXPECT_EQ(OoxmlPackage::PptxParts(*p.zip, p.names, none), Parts(all.begin(), all.begin() + 7));
}

// Of the relationships of one id the last whose part is in the package counts, whatever order
// the ids sort in; a slide listed twice is taken once.
TEST(OoxmlPackage, PresentationSlidesByTheLastRelationshipOfEachId) {
    // rId10 gives slide2. rId2 gives slide3, its later target, and its second listing adds
    // nothing. rId9 falls back to slide1 because its last target is not in the package, and rId7
    // has no target that is.
    std::string pres =
        "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:sldIdLst>"
        "<p:sldId r:id=\"rId10\"/><p:sldId r:id=\"rId2\"/><p:sldId r:id=\"rId9\"/><p:sldId r:id=\"rId2\"/>"
        "<p:sldId r:id=\"rId7\"/></p:sldIdLst></p:presentation>";
    Package p({
        {"[Content_Types].xml", Types("")},
        {"ppt/presentation.xml", pres},
        {"ppt/_rels/presentation.xml.rels",
         Rels({{"rId2", "slide", "slides/slide1.xml"}, {"rId10", "slide", "slides/slide2.xml"},
               {"rId2", "slide", "slides/slide3.xml"}, {"rId9", "slide", "slides/slide1.xml"},
               {"rId9", "slide", "slides/missing.xml"}, {"rId7", "slide", "slides/missing.xml"}})},
        {"ppt/slides/slide1.xml", Slide()},
        {"ppt/slides/slide2.xml", Slide()},
        {"ppt/slides/slide3.xml", Slide()},
    });
    EXPECT_EQ(OoxmlPackage::PresentationSlideParts(*p.zip, p.names, {}),
              (Parts{"ppt/slides/slide2.xml", "ppt/slides/slide3.xml", "ppt/slides/slide1.xml"}));
}

// Bytes of the process's resident memory at its highest since the mark was set, above what it
// held then; none where the kernel's high-water mark cannot be reset.
class ResidentPeak {
public:
    ResidentPeak() {
        malloc_trim(0);  // freed pages of what came before would otherwise hide new ones
        std::ofstream reset("/proc/self/clear_refs");
        // Writing 5 to clear_refs makes Linux set the process's peak resident size back to its
        // current size.
        reset << "5";
        reset.flush();
        // Tested after the flush, since a write the kernel refuses shows only once the buffer is
        // handed over.
        ok_ = static_cast<bool>(reset);
        base_ = Field("VmRSS:");
    }
    bool Available() const noexcept { return ok_ && base_ > 0; }
    // Use it only when Available() is true: the subtraction is unsigned, and without a reset the
    // peak would include memory used long before.
    std::size_t Above() const { return Field("VmHWM:") - base_; }

private:
    // Walks through the file word by word until it meets the label, then reads the number after
    // it. The file counts in units of 1024 bytes, so "VmRSS: 2048 kB" gives 2097152. A label that
    // is not found gives 0, which Available() takes as no measurement.
    static std::size_t Field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string key;
        std::size_t kb = 0;
        while (status >> key)
            if (key == name && status >> kb) return kb * 1024;
        return 0;
    }
    bool ok_ = false;
    std::size_t base_ = 0;
};

// The slide order of a deck of many slides costs about its relationship ids and a view of each
// slide's name, less than its relationship part: neither that part nor the presentation is held
// as a tree, and no name is copied.
TEST(OoxmlPackage, SlidesOfALargeDeckPeakBelowTheSizeOfItsRelationships) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory resident";
#endif
    // Slides listed in the reverse order of their relationship ids.
    auto deck = [](int slides) {
        std::string ids, rels;
        std::vector<std::pair<std::string, std::string>> parts{{"[Content_Types].xml", Types("")}};
        for (int i = 0; i < slides; ++i) {
            // For 20000 slides the ids run from rId20001 for slide1 down to rId2 for slide20000,
            // so neither sorting by id nor the order of numbers would give the presentation's
            // order by chance.
            const std::string n = std::to_string(i + 1), id = "rId" + std::to_string(slides + 1 - i);
            ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + id + "\"/>";
            rels += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "slide\" Target=\"slides/slide" + n + ".xml\"/>";
            parts.emplace_back("ppt/slides/slide" + n + ".xml", Slide());
        }
        parts.emplace_back("ppt/presentation.xml",
                           "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>");
        parts.emplace_back("ppt/_rels/presentation.xml.rels",
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                               rels + "</Relationships>");
        return std::make_unique<Package>(parts);
    };
    constexpr int kSlides = 20000;
    auto p = deck(kSlides);
    // This size is the allowance for the peak. A relationship with five-digit numbers takes 141
    // bytes, so 20000 of them come to about 2.8 million, against 16 bytes for a string view on a
    // 64-bit system.
    const std::size_t relationshipBytes = p->zip->Find("ppt/_rels/presentation.xml.rels")->UncompressedSize;
    // The code's own pages first, on a deck of a few slides.
    {
        // The first call brings in pages of code and library data that would otherwise be charged
        // to the measured call.
        auto few = deck(3);
        EXPECT_EQ(OoxmlPackage::PptxParts(*few->zip, few->names, {}).size(), 3u);
    }
    // The mark is set only after the deck is built, as building it holds all the XML in memory at
    // once.
    ResidentPeak peak;
    if (!peak.Available()) GTEST_SKIP() << "no resettable high-water mark of resident memory";
    Parts slides = OoxmlPackage::PptxParts(*p->zip, p->names, {});
    // Read straight after the call, before the checks below can allocate anything of their own.
    const std::size_t above = peak.Above();
    ASSERT_EQ(slides.size(), static_cast<std::size_t>(kSlides));
    EXPECT_EQ(slides[0], "ppt/slides/slide1.xml");
    EXPECT_EQ(slides[kSlides - 1], "ppt/slides/slide20000.xml");
    EXPECT_LE(above, relationshipBytes) << "bytes at the peak";
}

TEST(OoxmlPackage, SlidesWithoutPresentationRelationshipsAndEscapingTargets) {
    Package plain({{"[Content_Types].xml", Types("")},
                   {"ppt/presentation.xml", "<p/>"},
                   {"ppt/slides/slide10.xml", Slide()},
                   {"ppt/slides/slide2.xml", Slide()},
                   {"ppt/slides/_rels/slide2.xml.rels", Rels({})}});
    // With no relationship part for the presentation, the slides are found by name and ordered by
    // number: 2 before 10, where plain text order would put slide10 first.
    EXPECT_EQ(OoxmlPackage::PptxParts(*plain.zip, plain.names, {}),
              (Parts{"ppt/slides/slide2.xml", "ppt/slides/slide10.xml"}));

    // The target climbs three levels from ppt/slides, which is only two deep, so resolving it
    // leaves the package.
    Package escaping({{"[Content_Types].xml", Types("")},
                      {"ppt/slides/slide1.xml", Slide()},
                      {"ppt/slides/_rels/slide1.xml.rels", Rels({{"r1", "image", "../../../media/x.png"}})}});
    OfficeOptions o;
    o.IncludeHiddenSlides = false;
    // Followed only when the type matches the suffix being looked for.
    EXPECT_EQ(FailureOf<OfficePackageException>([&] {
                  OoxmlPackage::RelatedParts(*escaping.zip, escaping.names, {"ppt/slides/slide1.xml"}, "/image", o);
              }),
              "Relationship target escapes package: ../../../media/x.png");
    // The same broken relationship does no harm here: listing the parts looks for other types and
    // never resolves the target of an image.
    EXPECT_EQ(OoxmlPackage::PptxParts(*escaping.zip, escaping.names, o), Parts{"ppt/slides/slide1.xml"});
}

TEST(OoxmlPackage, NameRules) {
    // A relative target starts from the folder of its source, an absolute one from the root.
    // Leading slashes are dropped, but a doubled slash further in stays, and so do percent escapes
    // and a fragment. Dot segments are resolved: ./a/./b/../c.xml enters a, then b, leaves b again
    // and ends at a/c.xml.
    struct {
        const char *source, *target, *expected;
    } targets[] = {
        {"ppt/slides/slide1.xml", "../slideLayouts/slideLayout1.xml", "ppt/slideLayouts/slideLayout1.xml"},
        {"ppt/slides/slide1.xml", "/ppt/slides/slide1.xml", "ppt/slides/slide1.xml"},
        {"ppt/slides/slide1.xml", "//x//y", "x//y"},
        {"ppt/slides/slide1.xml", "./a/./b/../c.xml", "ppt/slides/a/c.xml"},
        {"ppt/presentation.xml", "slides/slide%201.xml#x", "ppt/slides/slide%201.xml#x"},
        {"root.xml", "a.xml", "a.xml"},
    };
    for (const auto& t : targets) EXPECT_EQ(OoxmlPackage::ResolveTarget(t.source, t.target), t.expected) << t.target;
    // The source lies at the root, so a single step up is already outside.
    EXPECT_THROW(OoxmlPackage::ResolveTarget("a.xml", "../b.xml"), OfficePackageException);

    EXPECT_EQ(OoxmlPackage::RelationshipPart("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
    // A part at the root gets a _rels folder without a leading slash.
    EXPECT_EQ(OoxmlPackage::RelationshipPart("a.xml"), "_rels/a.xml.rels");

    // All ASCII digits of the file name are joined, so s1lide2 gives 12 and 007 gives 7. No
    // digits, an Arabic-Indic digit or a number above INT32_MAX give 0.
    struct {
        const char* name;
        std::int32_t number;
    } numbers[] = {{"ppt/slides/slide12.xml", 12}, {"ppt/slides/slide.xml", 0},       {"ppt/slides/s1lide2.xml", 12},
                   {"ppt/slides/slide\xD9\xA1.xml", 0}, {"ppt/slides/slide2147483648.xml", 0},
                   {"ppt/slides/slide2147483647.xml", INT32_MAX}, {"ppt/slides/slide007.xml", 7},
                   {"ppt/slides/slide3.xml.bak", 3}, {"ppt/slides/slide\xE2\x85\xA0.xml", 0}};
    for (const auto& n : numbers) EXPECT_EQ(OoxmlPackage::SlideNumber(n.name), n.number) << n.name;
    // A non-digit letter-number (Roman numeral one) is not Nd: ignored.
    EXPECT_EQ(OoxmlPackage::SlideNumber("ppt/slides/slide\xE2\x85\xA0" "4.xml"), 4);

    // The macro marker is found anywhere in the type and in any case.
    EXPECT_TRUE(OoxmlPackage::IsMacroContentType("x/VBAPROJECT"));
    EXPECT_FALSE(OoxmlPackage::IsMacroContentType("application/xml"));
}

TEST(PackageRelationships, MainPartIsTheTargetOfTheOfficeDocumentRelationship) {
    const std::string docx(OoxmlPackage::DocxMainContentType);
    auto main = [&](const std::string& name) { return "<Override PartName=\"/" + name + "\" ContentType=\"" + docx + "\"/>"; };
    // The types reach a part in three ways: by an override of its exact name, by one that differs
    // in case (Word/Upper.xml for word/upper.xml), and by the default for an extension, again
    // regardless of case (DocMain for doc.docmain). A part such as [Content_Types].xml has only
    // the plain XML default and so cannot be the main part.
    const std::string types = Types(
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"DocMain\" ContentType=\"" + docx + "\"/>" +
        main("word/main.xml") + main("doc/text.xml") + main("word/document.xml") + main("a.xml") + main("b.xml") +
        main("Word/Upper.xml") +
        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
        "wordprocessingml.styles+xml\"/>");
    const std::string notMain = "Office main part is not of the DOCX main content type: ";
    // expected is the main part's name or the message of the refusal. The cases separate the
    // steps: exactly one internal officeDocument relationship must exist, its target must stay
    // inside the package and be present, and its content type must be the main type of the format
    // asked for. An external relationship does not count towards the one.
    struct Case {
        const char* name;
        std::string rels;  // of the package; "" for none
        std::string expected;
        std::string format = "docx";
    } cases[] = {
        {"relative to the root", Rels({{"r1", "officeDocument", "word/main.xml"}}), "word/main.xml"},
        {"absolute", Rels({{"r1", "officeDocument", "/doc/text.xml"}}), "doc/text.xml"},
        {"dot segments", Rels({{"r1", "officeDocument", "x/../word/document.xml"}}), "word/document.xml"},
        {"its type named in another case", Rels({{"r1", "officeDocument", "word/upper.xml"}}), "word/upper.xml"},
        {"its type by its extension", Rels({{"r1", "officeDocument", "doc.docmain"}}), "doc.docmain"},
        {"strict type",
         Rels({}, "<Relationship Id=\"r1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/"
                  "officeDocument\" Target=\"word/document.xml\"/>"),
         "word/document.xml"},
        {"external passed over",
         Rels({{"r2", "officeDocument", "b.xml"}},
              "<Relationship Id=\"r1\" Type=\"" + kRel + "officeDocument\" Target=\"a.xml\" TargetMode=\"External\"/>"),
         "b.xml"},
        {"two", Rels({{"r1", "officeDocument", "a.xml"}, {"r2", "officeDocument", "b.xml"}}),
         "Office package has more than one officeDocument relationship"},
        {"another type only", Rels({{"r1", "thumbnail", "docProps/t.jpeg"}}),
         "Office package has no officeDocument relationship"},
        {"type compared by its end", Rels({{"r1", "officeDocumentX", "a.xml"}}),
         "Office package has no officeDocument relationship"},
        {"no package relationships", "", "Office package has no officeDocument relationship"},
        {"escaping", Rels({{"r1", "officeDocument", "../word/document.xml"}}),
         "Relationship target escapes package: ../word/document.xml"},
        {"absent", Rels({{"r1", "officeDocument", "word/gone.xml"}}), "Missing Office part: word/gone.xml"},
        {"the content types", Rels({{"r1", "officeDocument", "[Content_Types].xml"}}), notMain + "[Content_Types].xml"},
        {"the package relationships", Rels({{"r1", "officeDocument", "_rels/.rels"}}), notMain + "_rels/.rels"},
        {"the styles", Rels({{"r1", "officeDocument", "word/styles.xml"}}), notMain + "word/styles.xml"},
        {"another format's", Rels({{"r1", "officeDocument", "word/main.xml"}}),
         "Office main part is not of the PPTX main content type: word/main.xml", "pptx"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> parts{{"[Content_Types].xml", types}};
        // An empty string leaves _rels/.rels out of the package entirely, unlike Rels({}), which
        // would add a part that lists nothing.
        if (!c.rels.empty()) parts.emplace_back("_rels/.rels", c.rels);
        // Every case has the same parts with the same content, so only the relationships and the
        // format asked for can change the outcome.
        for (const char* n : {"word/main.xml", "doc/text.xml", "word/document.xml", "word/upper.xml", "doc.docmain", "a.xml",
                              "b.xml", "word/styles.xml"})
            parts.emplace_back(n, "<w/>");
        Package p(parts);
        std::string got;
        try {
            got = PackageRelationships::MainPart(*p.zip, p.names, c.format, {});
        } catch (const OfficePackageException& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(PackageRelationships, DocxListsWhatItsMainPartRelatesToWithTheUsualNames) {
    // The main part lies outside the usual folder, so its footer, comments and endnotes can be
    // found only through its relationships. header1 is reachable both ways, footer2 and footnotes
    // only by name, r5 points at a part that is not there, and r6 is of a type that holds no text.
    Package p({{"[Content_Types].xml", Types("<Override PartName=\"/doc/main.xml\" ContentType=\"" +
                                             std::string(OoxmlPackage::DocxMainContentType) + "\"/>")},
               {"_rels/.rels", Rels({{"r1", "officeDocument", "doc/main.xml"}})},
               {"doc/main.xml", "<w/>"},
               {"doc/_rels/main.xml.rels",
                Rels({{"r1", "footer", "f.xml"}, {"r2", "header", "../word/header1.xml"}, {"r3", "comments", "c.xml"},
                      {"r4", "endnotes", "e.xml"}, {"r5", "header", "absent.xml"}, {"r6", "styles", "s.xml"}})},
               {"doc/f.xml", "<w/>"},
               {"doc/c.xml", "<w/>"},
               {"doc/e.xml", "<w/>"},
               {"doc/s.xml", "<w/>"},
               {"word/header1.xml", "<w/>"},
               {"word/footer2.xml", "<w/>"},  // by its name, related or not
               {"word/footnotes.xml", "<w/>"}});
    std::string main = PackageRelationships::MainPart(*p.zip, p.names, "docx", {});
    // Both sources merge into one list: header1 appears once, and the group of headers and footers
    // is sorted by full name, which puts doc/f.xml first. Comments, footnotes and endnotes follow
    // in the same order as in DocxParts.
    EXPECT_EQ(PackageRelationships::TextParts(*p.zip, p.names, main, "docx", {}),
              (Parts{"doc/main.xml", "doc/f.xml", "word/footer2.xml", "word/header1.xml", "doc/c.xml",
                     "word/footnotes.xml", "doc/e.xml"}));
    OfficeOptions o;
    o.IncludeHeadersFooters = false;
    o.IncludeComments = false;
    // The switches apply however a part was found: doc/f.xml, known by relationship, goes just as
    // word/footer2.xml does, known by name. The notes stay.
    EXPECT_EQ(PackageRelationships::TextParts(*p.zip, p.names, main, "docx", o),
              (Parts{"doc/main.xml", "word/footnotes.xml", "doc/e.xml"}));
}
