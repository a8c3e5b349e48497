/*
 * Pins down which text units the extractor gives for Word and PowerPoint parts, with their ids,
 * order and text. The first tests call the static helpers for names, flags, paragraph text and
 * formats directly. The later ones run whole parts through two readers, one streaming and one
 * walking a parsed tree, and Drain turns each run into a list of "id=text" entries ending in the
 * failure, if there was one. The two lists must agree, and where a case spells out its units they
 * must match those too, so an error shared by both readers still shows.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <functional>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;

// The container is the file name without its folders and last extension, so "word/sub/x.y.xml"
// gives "x.y". A leading "header" or "footer" is split off with a slash and whatever follows is
// kept, even when it is no number: "headerfooter1" becomes "header/footer1" and a bare "header"
// becomes "header/". The document and comments parts have fixed names.
TEST(UnitIdentity, DocxContainers) {
    struct Case {
        const char* part;
        const char* container;
    } cases[] = {
        {"word/document.xml", "body"},         {"word/header2.xml", "header/2"},
        {"word/header.xml", "header/"},        {"word/headerfooter1.xml", "header/footer1"},
        {"word/footer3.xml", "footer/3"},      {"word/comments.xml", "comment"},
        {"word/footnotes.xml", "footnotes"},   {"word/sub/x.y.xml", "x.y"},
        {"noext", "noext"},
    };
    for (const auto& c : cases) EXPECT_EQ(OfficeExtractor::DocxContainer(c.part), c.container) << c.part;
}

// Slides and their notes share the slide number, with ":notes" telling them apart, and a slide
// name without digits counts as 0. Other kinds keep the whole file name behind a prefix. An empty
// area marks a part that has a container name but is not read for text, such as chart colors or a
// diagram's drawing.
TEST(UnitIdentity, PptxContainersAndAreas) {
    struct Case {
        const char* part;
        const char* container;
        const char* area;
    } cases[] = {
        {"ppt/slides/slide12.xml", "slide/12", "slides"},
        {"ppt/slides/slide.xml", "slide/0", "slides"},
        {"ppt/notesSlides/notesSlide7.xml", "slide/7:notes", "speaker_notes"},
        {"ppt/slideLayouts/slideLayout3.xml", "layout/slideLayout3", "slide_layouts"},
        {"ppt/slideMasters/slideMaster1.xml", "master/slideMaster1", "slide_masters"},
        {"ppt/notesMasters/notesMaster1.xml", "notes-master/notesMaster1", "notes_masters"},
        {"ppt/handoutMasters/handoutMaster1.xml", "handout-master/handoutMaster1", "handout_masters"},
        {"ppt/comments/comment2.xml", "comment/comment2", "comments"},
        {"ppt/charts/chartEx1.xml", "chart/chartEx1", "charts"},
        {"ppt/charts/colors1.xml", "chart/colors1", ""},
        {"ppt/diagrams/data1.xml", "diagram/data1", "diagrams"},
        {"ppt/diagrams/drawing1.xml", "diagram/drawing1", ""},
        {"docProps/core.xml", "metadata/core", "document_metadata"},
        {"docProps/custom.xml", "metadata/custom", "document_metadata"},
        {"docProps/app.xml", "metadata/app", ""},
        {"ppt/theme/theme1.xml", "theme1", ""},
    };
    OfficeOptions on;
    for (const auto& c : cases) {
        EXPECT_EQ(OfficeExtractor::PptxContainer(c.part), c.container) << c.part;
        EXPECT_EQ(OfficeExtractor::PptxArea(c.part), c.area) << c.part;
        // With default options a part is enabled exactly when it has an area, so each row with an
        // empty area must come out disabled.
        EXPECT_EQ(OfficeExtractor::PptxAreaEnabled(c.part, on), std::string_view(c.area) != "") << c.part;
    }
    OfficeOptions o;
    o.IncludeMasterLayoutContent = false;
    EXPECT_FALSE(OfficeExtractor::PptxAreaEnabled("ppt/slideMasters/slideMaster1.xml", o));
    // Notes masters do not follow the switch for slide masters and layouts, although both are
    // masters.
    EXPECT_TRUE(OfficeExtractor::PptxAreaEnabled("ppt/notesMasters/notesMaster1.xml", o));
    // Set on top of the switch above; the notes of a slide have a switch of their own.
    o.IncludeNotes = false;
    EXPECT_FALSE(OfficeExtractor::PptxAreaEnabled("ppt/notesSlides/notesSlide1.xml", o));
}

TEST(UnitIdentity, HiddenShowValues) {
    // The value is trimmed and compared without regard to letter case. The trimming covers the
    // no-break space (bytes C2 A0) as well as ASCII blanks.
    for (const char* v : {"0", "false", " FALSE ", "Off", "no", "\xC2\xA0no\t"})
        EXPECT_TRUE(OfficeExtractor::IsHiddenShowValue(v)) << v;
    // Only a whole match hides a slide: "nope" merely begins with "no", and "0 0" keeps its inner
    // space. An empty value leaves the slide shown.
    for (const char* v : {"", "1", "true", "nope", "0 0"}) EXPECT_FALSE(OfficeExtractor::IsHiddenShowValue(v)) << v;
}

namespace {
// Attribute text to splice into a root tag. The namespace name has to be exact, since elements of
// other namespaces with the same local names are not counted as Word's.
const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
const char* kA = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
}  // namespace

// The w:tab inside w:pPr defines a tab stop and adds nothing, while the one in the run becomes a
// tab character. w:br and w:cr each give a newline, and the field code in w:instrText is left out.
TEST(ParagraphText, DocxRules) {
    auto doc = XmlDocument::Parse(std::string("<w:body ") + kW +
                                  "><w:p><w:pPr><w:tabs><w:tab/></w:tabs></w:pPr><w:r><w:t>To</w:t><w:tab/>"
                                  "<w:t>tal</w:t><w:br/><w:cr/><w:instrText>PAGE</w:instrText></w:r></w:p></w:body>");
    const XmlNode* p = doc.Root()->FirstChildElement();
    EXPECT_EQ(OfficeExtractor::DocxParagraphText(p), "To\ttal\n\n");
}

// The field's result "3" is replaced by one U+FFFC (bytes EF BF BC), so the text does not depend
// on the slide's number. a:br gives a newline.
TEST(ParagraphText, PptxFieldIsOneMark) {
    auto doc = XmlDocument::Parse(std::string("<a:p ") + kA +
                                  "><a:r><a:t>Slide </a:t></a:r><a:fld><a:r><a:t>3</a:t></a:r></a:fld>"
                                  "<a:r><a:t> of 9</a:t></a:r><a:br/><a:r><a:t>x</a:t></a:r></a:p>");
    EXPECT_EQ(OfficeExtractor::PptxParagraphText(doc.Root()), "Slide \xEF\xBF\xBC of 9\nx");
}

TEST(ParagraphText, DeepNestingIsWalkedWithoutRecursion) {
    // Deep enough that a parser or walk using one stack frame per level would be likely to run out
    // of stack.
    const int depth = 200000;
    std::string xml = std::string("<w:body ") + kW + ">";
    for (int i = 0; i < depth; ++i) xml += "<w:p>";
    xml += "<w:r><w:t>x</w:t></w:r>";
    for (int i = 0; i < depth; ++i) xml += "</w:p>";
    xml += "</w:body>";
    auto doc = XmlDocument::Parse(xml);
    OfficeOptions o;
    auto seq = OfficeExtractor::ExtractDocxPart(doc, "word/document.xml", "sha256:x", o);
    // Each paragraph's text stops at the one nested in it: only the innermost holds text.
    auto u = seq->Next();
    ASSERT_TRUE(u);
    // Indexes start at 0 and empty paragraphs use them up without giving units, so the innermost
    // of 200000 paragraphs is number 199999 and also the first unit to come out.
    EXPECT_EQ(u->UnitId, "docx:body:p/" + std::to_string(depth - 1));
    EXPECT_EQ(u->Source, "x");
    EXPECT_FALSE(seq->Next());
}

TEST(MetadataProperty, CoreAndCustomRules) {
    // Core properties go by local name: the creator in the unrelated namespace urn:x still counts,
    // while "other" is not among the known names and gives none.
    auto core = XmlDocument::Parse("<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\"><dc:title>T</dc:title>"
                                   "<x:creator xmlns:x=\"urn:x\">C</x:creator><dc:other>O</dc:other></cp:coreProperties>");
    const XmlNode* t = core.Root()->FirstChildElement();
    EXPECT_EQ(OfficeExtractor::MetadataProperty(t, "docProps/core.xml"), "title");
    EXPECT_EQ(OfficeExtractor::MetadataProperty(t->NextSiblingElement(), "docProps/core.xml"), "creator");
    EXPECT_EQ(OfficeExtractor::MetadataProperty(t->NextSiblingElement()->NextSiblingElement(), "docProps/core.xml"),
              std::nullopt);
    // A known name is not enough for the root element: it has to stand below the root to be a
    // property.
    auto titleRoot = XmlDocument::Parse("<title>x</title>");
    EXPECT_EQ(OfficeExtractor::MetadataProperty(titleRoot.Root(), "docProps/core.xml"), std::nullopt);

    // A custom value takes its name from the property element directly above it. Without a name
    // attribute it falls back to its own element name, here "lpwstr", whereas an attribute that is
    // present but empty stays an empty name. A value that holds elements, like the vector, has no
    // name at all.
    auto custom = XmlDocument::Parse("<Properties><property name=\"Client\"><v>A</v></property>"
                                     "<property><lpwstr>B</lpwstr></property><property name=\"\"><v>C</v></property>"
                                     "<property name=\"N\"><vector><v>D</v></vector></property></Properties>");
    const XmlNode* p1 = custom.Root()->FirstChildElement();
    const XmlNode* p2 = p1->NextSiblingElement();
    const XmlNode* p3 = p2->NextSiblingElement();
    const XmlNode* p4 = p3->NextSiblingElement();
    EXPECT_EQ(OfficeExtractor::MetadataProperty(p1->FirstChildElement(), "docProps/custom.xml"), "Client");
    EXPECT_EQ(OfficeExtractor::MetadataProperty(p2->FirstChildElement(), "docProps/custom.xml"), "lpwstr");
    EXPECT_EQ(OfficeExtractor::MetadataProperty(p3->FirstChildElement(), "docProps/custom.xml"), "");
    EXPECT_EQ(OfficeExtractor::MetadataProperty(p4->FirstChildElement(), "docProps/custom.xml"), std::nullopt);
    // The property element is only the holder of a value and is no property value itself.
    EXPECT_EQ(OfficeExtractor::MetadataProperty(p1, "docProps/custom.xml"), std::nullopt);
}

TEST(FormatCheck, ExactComparisonAndSpreadsheetRefusal) {
    EXPECT_NO_THROW(OfficeExtractor::CheckFormat("docx", "docx"));
    try {
        OfficeExtractor::CheckFormat("DOCX", "docx");
        FAIL();
    } catch (const OfficeUnsupportedPackageException& e) {
        // The message puts both formats in upper case, so it shows the same word twice although
        // the values compared differ in letter case.
        EXPECT_STREQ(e.what(), "Expected DOCX package, detected DOCX");
    }
    try {
        // Equal values do not help here: this check refuses spreadsheets as such, whereas
        // CheckRequestedFormat below accepts "xlsx" as a format name.
        OfficeExtractor::CheckFormat("xlsx", "xlsx");
        FAIL();
    } catch (const OfficeUnsupportedPackageException& e) {
        EXPECT_STREQ(e.what(), "Unsupported OOXML package type");
    }
    for (const char* ok : {"docx", "pptx", "xlsx"}) EXPECT_NO_THROW(OfficeExtractor::CheckRequestedFormat(ok));
    // The last value holds five characters, the fifth a NUL. The explicit length keeps it, and a
    // comparison that stopped at the NUL would wrongly take the value for "docx".
    for (const std::string& bad : std::vector<std::string>{"DOCX", "Pptx", "", "odt", std::string("docx\0", 5)}) {
        try {
            OfficeExtractor::CheckRequestedFormat(bad);
            ADD_FAILURE() << bad;
        } catch (const OfficeUnsupportedPackageException& e) {
            // Message() is compared at full length, so the NUL in the last value has to survive in
            // it. what() is a C string and would appear to end there.
            EXPECT_EQ(e.Message(), "Unsupported Office format: " + bad);
        }
    }
}

TEST(ParagraphText, NestedTextElementsAreReadInOnePass) {
    // Each comment text element's content is everything below it; a naive walk per element would
    // be quadratic in the depth.
    const int depth = 100000;
    // One hundred thousand nested text elements around a single "x". Walking each one's subtree
    // separately would visit about 100000 * 100000 / 2, or five billion, nodes.
    std::string xml = "<p:cmLst xmlns:p=\"urn:p\">";
    for (int i = 0; i < depth; ++i) xml += "<p:text>";
    xml += "x";
    for (int i = 0; i < depth; ++i) xml += "</p:text>";
    xml += "</p:cmLst>";
    auto doc = XmlDocument::Parse(xml);
    OfficeOptions o;
    o.IncludeAltText = false;
    auto seq = OfficeExtractor::ExtractPptxPart(doc, "ppt/comments/comment1.xml", "sha256:x", o);
    int n = 0;
    while (auto u = seq->Next()) {
        // ASSERT rather than EXPECT, so a wrong rule stops at its first unit instead of reporting
        // up to 100000 failures.
        ASSERT_EQ(u->Source, "x");
        // The element index counts the root as 0, so the first text element is number 1.
        ASSERT_EQ(u->UnitId, "pptx:comment/comment1:comment/" + std::to_string(n + 1));
        ++n;
    }
    EXPECT_EQ(n, depth);

    // The same depth for Word text elements, this time with nothing in them: the walk has to cope
    // with the nesting and come back with an empty string.
    std::string w = std::string("<w:body ") + kW + "><w:p><w:r>";
    for (int i = 0; i < depth; ++i) w += "<w:t>";
    for (int i = 0; i < depth; ++i) w += "</w:t>";
    w += "</w:r></w:p></w:body>";
    auto wdoc = XmlDocument::Parse(w);
    EXPECT_EQ(OfficeExtractor::DocxParagraphText(wdoc.Root()->FirstChildElement()), "");
}

namespace {
// Units (id and source) of a sequence, then the failure that ended it, if any.
std::vector<std::string> Drain(const std::function<std::unique_ptr<OfficeUnitSequence>()>& open) {
    std::vector<std::string> out;
    try {
        // Opening happens inside the try as well, so a part that cannot even be parsed gives a
        // list holding just its failure. When a later unit fails, the units before it stay in the
        // list and the failure comes last.
        auto seq = open();
        while (auto u = seq->Next()) out.push_back(u->UnitId + "=" + u->Source);
    } catch (const std::exception& e) {
        out.push_back(std::string("failure: ") + e.what());
    }
    return out;
}

// The units of a one-part DOCX read as the worker reads it (streamed) and from the part's tree.
std::pair<std::vector<std::string>, std::vector<std::string>> DocxBothWays(const std::string& xml,
                                                                            const OfficeOptions& o) {
    // Owns the file on disk and therefore has to outlive both readings below. The package holds
    // just the content types, the root relationship and the document part.
    ZipTest::TempDir dir;
    ZipTest::Archive a;
    a.Add("[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
          "PartName=\"/word/document.xml\" ContentType=\"" + std::string(OoxmlPackage::DocxMainContentType) +
              "\"/></Types>")
        .Add("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"word/document.xml\"/></Relationships>")
        .Add("word/document.xml", xml);
    std::string path = dir.File("d.docx", a.Bytes());
    // Only the unit sequence leaves the lambda. The extractor and the rest of the result are gone
    // before Drain asks for the first unit, so the sequence must not depend on them.
    auto streamed = Drain([&] { return OfficeExtractor().ExtractStreaming(path, "docx", o).Units; });
    ZipReader zip(path);
    // Declared outside the lambda so that the tree still exists while Drain pulls units, which it
    // does after the lambda has returned.
    std::unique_ptr<XmlDocument> doc;
    auto tree = Drain([&] {
        // Parsing inside the lambda lets Drain record a parse error, in the same form as a failure
        // of the streaming reader.
        doc = std::make_unique<XmlDocument>(OoxmlPackage::ReadXml(zip, "word/document.xml", o.MaxUnitBytes));
        return OfficeExtractor::ExtractDocxPart(*doc, "word/document.xml", PackagePreflight::Fingerprint(path, INT64_MAX),
                                                o);
    });
    return {streamed, tree};
}

// Opens a document with the prefixes w, v, mc and wps bound. A case that uses another prefix, such
// as wp, m or w14, has to declare it in its own markup.
const std::string kBody = std::string("<w:document ") + kW +
                          " xmlns:v=\"urn:schemas-microsoft-com:vml\""
                          " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                          " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><w:body>";
const std::string kBodyEnd = "</w:body></w:document>";
}  // namespace

TEST(DocxExtraction, PartsReadWithoutTheTreeGiveTheTreesUnits) {
    const std::string& w = kBody;
    const std::string& end = kBodyEnd;
    // The broken cases matter as much as the good ones. With the unclosed "oops" element the tree
    // reader fails before giving any unit, so the streaming reader must not hand out "first" and
    // "second" either. The cut-off document and the empty part have to fail with the same message
    // in both readers.
    const std::string cases[] = {
        w + "<w:p><w:r><w:t>To</w:t><w:tab/><w:t xml:space=\"preserve\"> tal </w:t><w:br/><w:cr/>"
            "<w:instrText>PAGE</w:instrText></w:r><w:tab/></w:p><w:p/><w:p><w:r><w:t> </w:t></w:r></w:p>"
            "<w:p><w:r><w:t>b</w:t></w:r></w:p>" + end,
        w + "<w:p><w:r><w:t>out</w:t><w:txbxContent><w:p><w:r><w:t>in</w:t></w:r></w:p></w:txbxContent>"
            "<w:t>side</w:t></w:r></w:p>" + end,
        // Text elements holding elements, comments, CDATA and entities.
        w + "<w:p><w:r><w:t>a<w:t>b</w:t>c<w:tab/></w:t></w:r></w:p><w:p><w:r><w:t>z</w:t></w:r></w:p>" + end,
        w + "<w:p><w:r><w:t>a<!--c-->b<?pi x?><![CDATA[<&>]]>&amp;&#65;</w:t></w:r></w:p>" + end,
        "<!DOCTYPE d [<!ENTITY e \"ex&amp;pand\">]>" + w + "<w:p><w:r><w:t>&e;&e;</w:t></w:r></w:p>" + end,
        // Elements of other namespaces with the same local names count for nothing.
        w + "<w:p><x:r xmlns:x=\"urn:x\"><x:t>no</x:t><w:t>yes</w:t></x:r><x:p><w:tab/></x:p></w:p>" + end,
        w + "<w:p><w:r><w:t>first</w:t></w:r></w:p><w:p><w:r><w:t>second</w:t></w:r></w:p><w:p><oops></w:p>" + end,
        w + "<w:p><w:r><w:t>ok</w:t></w:r></w:p><w:p><w:r><w:t>" + std::string(40, 'x') + "</w:t></w:r></w:p>" + end,
        w + "</w:body>",
        "",
    };
    OfficeOptions o;
    // Low enough that the paragraph of forty x's goes over the limit, while the other paragraphs
    // stay within it.
    o.MaxTextUnitChars = 30;
    for (const auto& xml : cases) {
        auto [streamed, tree] = DocxBothWays(xml, o);
        EXPECT_EQ(streamed, tree) << xml;
        // A failure is an entry too, so an empty list would mean that a case had compared nothing
        // with nothing.
        EXPECT_FALSE(tree.empty()) << xml;
    }
}

TEST(DocxExtraction, TextBoxParagraphsHoldOnlyTheirOwnText) {
    // Every paragraph keeps its index; a paragraph's text stops at the paragraphs below it, and a
    // tab counts only in a run of its own paragraph (not a tab stop of a text box paragraph that
    // sits in the outer paragraph's run).
    const std::string box = "<w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r></w:p></w:txbxContent>";
    struct Case {
        std::string body;
        std::vector<std::string> units;
    };
    // Paragraphs are numbered where they start, and units come in that order even though an outer
    // paragraph's text is complete only after its boxes have closed: "a1a2" comes before "b1b2"
    // and "c". The empty paragraph in the last case takes number 3 without giving a unit, which
    // makes "z" number 4.
    const std::vector<Case> cases = {
        {"<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>Inner</w:t></w:r></w:p>"
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t>Outer text</w:t></w:r></w:p>",
         {"docx:body:p/0=Outer text", "docx:body:p/1=Inner"}},
        // Both alternatives of a drawing hold the box: each is offered.
        {"<w:p><w:r><w:t xml:space=\"preserve\">Before </w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">"
         "<w:drawing><wps:txbx>" + box + "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>" + box +
         "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>",
         {"docx:body:p/0=Before after", "docx:body:p/1=Box", "docx:body:p/2=Box"}},
        {"<w:p><w:r><w:t>O</w:t><w:pict><w:txbxContent><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr>"
         "<w:r><w:tab/><w:t>x</w:t></w:r></w:p><w:p><w:r><w:tab/><w:t>y</w:t><w:tab/></w:r></w:p></w:txbxContent></w:pict>"
         "<w:tab/></w:r></w:p>",
         {"docx:body:p/0=O\t", "docx:body:p/1=\tx", "docx:body:p/2=\ty\t"}},
        // Boxes within boxes, text on both sides of each, and a paragraph after them all.
        {"<w:p><w:r><w:t>a1</w:t><w:txbxContent><w:p><w:r><w:t>b1</w:t><w:txbxContent><w:p><w:r><w:t>c</w:t></w:r></w:p>"
         "</w:txbxContent><w:t>b2</w:t></w:r></w:p><w:p/></w:txbxContent><w:t>a2</w:t></w:r></w:p><w:p><w:r><w:t>z</w:t>"
         "</w:r></w:p>",
         {"docx:body:p/0=a1a2", "docx:body:p/1=b1b2", "docx:body:p/2=c", "docx:body:p/4=z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto [streamed, tree] = DocxBothWays(kBody + c.body + kBodyEnd, OfficeOptions{});
        // Both lists are held against the written units and not just against each other, because
        // the two readers could share a mistake.
        EXPECT_EQ(streamed, c.units);
        EXPECT_EQ(tree, c.units);
    }
}

TEST(DocxExtraction, TextIsWhatWordShows) {
    // A run its own properties hide adds nothing (not what a recorded change of them said, nor a
    // hidden paragraph mark); a text element that does not preserve its white space loses what
    // leads and trails, also when it comes in pieces.
    const std::string hide = "<w:rPr><w:vanish/></w:rPr>";
    struct Case {
        std::string body;
        std::vector<std::string> units;
    };
    // w:vanish hides unless its value says no: "false" and "0" leave "a" and "b" visible, "1"
    // hides "c". Trimming works on a text element's joined content, not on its pieces. In the last
    // case the text, CDATA and character references join to "e  f  g" with blanks at both ends,
    // and only the outer blanks go. In the case before it, "a  b", " c " and "d" make "a  b c d",
    // as only the middle element preserves its blanks.
    const std::vector<Case> cases = {
        {"<w:p><w:r>" + hide + "<w:t xml:space=\"preserve\">Hidden note. </w:t><w:tab/><w:br/></w:r>"
         "<w:r><w:t>Visible sentence.</w:t></w:r></w:p>",
         {"docx:body:p/0=Visible sentence."}},
        {"<w:p><w:r><w:rPr><w:b/><w:vanish w:val=\"false\"/></w:rPr><w:t>a</w:t></w:r>"
         "<w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>b</w:t></w:r><w:r><w:rPr><w:vanish w:val=\"1\"/></w:rPr>"
         "<w:t>c</w:t></w:r><w:r><w:rPr><w:rPrChange><w:rPr><w:vanish/></w:rPr></w:rPrChange></w:rPr><w:t>d</w:t></w:r></w:p>",
         {"docx:body:p/0=abd"}},
        {"<w:p><w:pPr><w:rPr><w:vanish/></w:rPr></w:pPr><w:r><w:t>shown</w:t></w:r><w:r>" + hide + "</w:r>"
         "<w:r><w:t>too</w:t></w:r></w:p>",
         {"docx:body:p/0=showntoo"}},
        // A text box in a hidden run has its own text.
        {"<w:p><w:r>" + hide + "<w:t>x</w:t><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>"
         "<w:t>y</w:t></w:r><w:r><w:t>z</w:t></w:r></w:p>",
         {"docx:body:p/0=z", "docx:body:p/1=box"}},
        {"<w:p><w:r><w:t>Alpha</w:t><w:t>   </w:t><w:t>Beta</w:t></w:r></w:p>", {"docx:body:p/0=AlphaBeta"}},
        {"<w:p><w:r><w:t> \t a  b\n</w:t><w:t xml:space=\"preserve\"> c </w:t><w:t xml:space=\"default\"> d </w:t>"
         "</w:r></w:p>",
         {"docx:body:p/0=a  b c d"}},
        {"<w:p><w:r><w:t> <![CDATA[ e ]]>&#32;f&#32;<![CDATA[ ]]>g <!--x--> </w:t></w:r></w:p>", {"docx:body:p/0=e  f  g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto [streamed, tree] = DocxBothWays(kBody + c.body + kBodyEnd, OfficeOptions{});
        EXPECT_EQ(streamed, c.units);
        EXPECT_EQ(tree, c.units);
    }
}

TEST(DocxExtraction, SourceOpenedOnceIsReadWholeEvenWhenReplacedAtItsPath) {
    // The file at the path is swapped for another between the open and everything else: checks,
    // fingerprint and units must all come from the file that was opened.
    ZipTest::TempDir dir;
    // Builds a complete package whose text and padding vary, so that the two files differ in
    // fingerprint, in unit text and in how far they compress.
    auto docx = [](const std::string& text, std::size_t padding) {
        ZipTest::Archive a;
        a.Add("[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
              "PartName=\"/word/document.xml\" ContentType=\"" + std::string(OoxmlPackage::DocxMainContentType) +
                  "\"/></Types>")
        .Add("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"word/document.xml\"/></Relationships>")
            .Add("word/document.xml", std::string("<w:document ") + kW + "><w:body><w:p><w:r><w:t>" + text +
                                          "</w:t></w:r></w:p></w:body></w:document>")
            .Add("word/media/pad.bin", std::string(padding, 'z'));  // compresses far past the ratio limit
        return a.Bytes();
    };
    std::string path = dir.File("d.docx", docx("opened", 10));
    // Taken while the first file is still at the path; this is the value both the result and its
    // units must carry later.
    std::string original = PackagePreflight::Fingerprint(path, INT64_MAX);
    dir.File("other.docx", docx("swapped", 1 << 20));
    // The open file must come before the rename. On POSIX systems an open file goes on referring
    // to the same data after another file takes over its name.
    SourceFile opened = SourceFile::Open(path);
    ASSERT_EQ(std::rename(dir.Path("other.docx").c_str(), path.c_str()), 0);
    OfficeOptions o;
    // A mebibyte of one repeated letter deflates to far less than a hundredth of its size, while
    // ten bytes of padding stay well below the limit.
    o.MaxCompressionRatio = 100;  // the swapped file would be refused
    StreamingExtractionResult r = OfficeExtractor().ExtractStreaming(std::move(opened), "docx", o);
    EXPECT_EQ(r.SourceFingerprint, original);
    auto u = r.Units->Next();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Source, "opened");
    // Two things to check before reading: the extension has to be present, and its value has to be
    // set. Hence the double dereference further down.
    const ExtensionMap::Value* carried = u->Extensions.Find("office.source_fingerprint");
    ASSERT_TRUE(carried && *carried);
    EXPECT_EQ(**carried, original);
    // Opening by path now finds the swapped file and refuses it. This shows that the rename took
    // effect and that the extraction above did not simply escape the ratio check.
    EXPECT_THROW(OfficeExtractor().ExtractStreaming(path, "docx", o), OfficePackageException);
}

TEST(DocxExtraction, OnlyRegularFilesAreSources) {
    ZipTest::TempDir dir;
    // A directory and a character device: both exist and can be opened on Unix, so the refusal has
    // to come from the file type and not from a failed open.
    for (const std::string& p : {dir.Dir(), std::string("/dev/null")}) {
        try {
            SourceFile::Open(p);
            ADD_FAILURE() << p;
        } catch (const IoException& e) {
            EXPECT_EQ(e.Message(), "Cannot open '" + p + "': not a regular file");
        }
    }
}

TEST(PptxExtraction, PartsReadWithoutTheTreeGiveTheTreesUnits) {
    struct StringInput : ReadStream {
        // A view into the case's XML, which has to outlive the reader. Read cuts off what it has
        // handed out, so once the view is empty it returns 0, the end of the input.
        std::string_view data;
        std::size_t Read(char* buffer, std::size_t count) override {
            std::size_t n = std::min(count, data.size());
            std::memcpy(buffer, data.data(), n);
            data.remove_prefix(n);
            return n;
        }
    };
    const std::string sld = std::string("<p:sld xmlns:p=\"urn:p\" ") + kA;
    struct Case {
        // Ids for alt text, comments and properties count every element of the part from 0. In the
        // first case sld is 0, sp 1, its paragraph, run and text 2 to 4, and pic 5, which gives
        // alt/1 and alt/5. In the custom properties the value below "Q" is element 12. Paragraph
        // ids count paragraphs only.
        const char* part;
        std::string xml;
        std::vector<std::string> ids;  // some of the units the rules give, in order
        // Turned around into IncludeHiddenSlides below. The same hidden slide is tried with both
        // settings, and the layout shows that a show attribute outside a slide hides nothing.
        bool hiddenExcluded = false;
    } cases[] = {
        // Alt text after the area units, by element index, title before descr; blank values none.
        {"ppt/slides/slide2.xml",
         sld + "><p:sp descr=\"Logo\" title=\" \"><a:p><a:r><a:t>Hi</a:t></a:r></a:p></p:sp>"
               "<p:pic title=\"T\" descr=\"D\" x:title=\"no\" xmlns:x=\"urn:x\"/></p:sld>",
         {"pptx:slide/2:p/0=Hi", "pptx:slide/2:alt/1/descr=Logo", "pptx:slide/2:alt/5/title=T",
          "pptx:slide/2:alt/5/descr=D"}},
        // A hidden slide gives nothing, alt text included, unless hidden slides are wanted.
        {"ppt/slides/slide1.xml", sld + " show=\" False \"><a:p><a:r><a:t>x</a:t></a:r></a:p><p:pic descr=\"d\"/></p:sld>",
         {}, true},
        {"ppt/slides/slide1.xml", sld + " show=\" False \"><a:p><a:r><a:t>x</a:t></a:r></a:p><p:pic descr=\"d\"/></p:sld>",
         {"pptx:slide/1:p/0=x", "pptx:slide/1:alt/4/descr=d"}},
        {"ppt/slideLayouts/slideLayout1.xml", std::string("<p:sldLayout xmlns:p=\"urn:p\" ") + kA +
                                                  " show=\"0\"><a:p><a:r><a:t>kept</a:t></a:r></a:p></p:sldLayout>",
         {"pptx:layout/slideLayout1:p/0=kept"}, true},
        // Fields, breaks, space-only diagram paragraphs, and a text element holding an element.
        {"ppt/diagrams/data1.xml",
         std::string("<dgm:dataModel xmlns:dgm=\"urn:d\" ") + kA +
             "><a:p><a:r><a:t>   </a:t></a:r></a:p><a:p><a:r><a:t>A</a:t></a:r><a:fld><a:t>9</a:t></a:fld><a:br/>"
             "<a:r><a:t>B</a:t></a:r></a:p><a:p><a:r><a:t>x<a:br/>y</a:t></a:r></a:p></dgm:dataModel>",
         {"pptx:diagram/data1:p/0=   ", "pptx:diagram/data1:p/1=A\xEF\xBF\xBC\nB"}},
        // Comments: every element counts for the index; nested text elements each make a unit.
        {"ppt/comments/comment1.xml",
         "<p:cmLst xmlns:p=\"urn:p\"><p:cm><p:text>one</p:text></p:cm><p:cm><q:text xmlns:q=\"urn:q\">a<b>b</b>"
         "<text>c</text></q:text><p:text> </p:text></p:cm></p:cmLst>",
         {"pptx:comment/comment1:comment/2=one", "pptx:comment/comment1:comment/4=abc",
          "pptx:comment/comment1:comment/6=c"}},
        // Core properties: named elements below the root, any namespace, text of all below.
        {"docProps/core.xml",
         "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\"><dc:title> </dc:title><dc:creator>Ann</dc:creator>"
         "<dc:subject>S<x>u</x>b</dc:subject><dc:other>O</dc:other></cp:coreProperties>",
         {"pptx:metadata/core:property/creator/2=Ann", "pptx:metadata/core:property/subject/3=Sub"}},
        // Custom properties: the value element named by its property, none when it holds elements.
        {"docProps/custom.xml",
         "<Properties><property name=\"Client\"><v>A</v></property><property><lpwstr>B</lpwstr></property>"
         "<property name=\"\"><v>C</v></property><property name=\"N\"><vector><v>D</v></vector></property>"
         "<property name=\"P\"><property name=\"Q\"><v>E</v></property></property></Properties>",
         {"pptx:metadata/custom:property/Client/2=A", "pptx:metadata/custom:property/lpwstr/4=B",
          "pptx:metadata/custom:property//6=C", "pptx:metadata/custom:property/Q/12=E"}},
        // A literal U+FFFC, a field and an equation in a paragraph are its marks; the equation's
        // picture adds nothing. Shapes in an mc:AlternateContent outside paragraphs keep their text.
        {"ppt/slides/slide4.xml",
         sld + " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><a:p><a:r><a:t>a \xEF\xBF\xBC b</a:t>"
               "</a:r><a:fld type=\"slidenum\"><a:t>4</a:t></a:fld><mc:AlternateContent><mc:Choice Requires=\"a14\"><a:r>"
               "<a:t>m</a:t></a:r></mc:Choice><mc:Fallback><a:r><a:t>picture</a:t></a:r></mc:Fallback></mc:AlternateContent>"
               "<a:r><a:t>.</a:t></a:r></a:p><mc:AlternateContent><mc:Choice Requires=\"p14\"><p:sp><a:p><a:r><a:t>new</a:t>"
               "</a:r></a:p></p:sp></mc:Choice><mc:Fallback><p:sp><a:p><a:r><a:t>old</a:t></a:r></a:p></p:sp></mc:Fallback>"
               "</mc:AlternateContent></p:sld>",
         {"pptx:slide/4:p/0=a \xEF\xBF\xBC b\xEF\xBF\xBC\xEF\xBF\xBC.", "pptx:slide/4:p/1=new", "pptx:slide/4:p/2=old"}},
        {"ppt/theme/theme1.xml", std::string("<a:theme ") + kA + "><a:p><a:r><a:t>no area</a:t></a:r></a:p></a:theme>", {}},
        {"ppt/slides/slide3.xml", sld + "><a:p><a:r><a:t>first</a:t></a:r></a:p><a:p><oops></a:p></p:sld>", {}},
    };
    for (const auto& c : cases) {
        OfficeOptions o;
        o.IncludeHiddenSlides = !c.hiddenExcluded;
        std::vector<std::string> streamed, tree;
        bool fellBack = false;
        streamed = Drain([&] {
            // Lives only until the lambda returns, before Drain asks for the first unit, so the
            // streaming reader must be finished with its input by then.
            StringInput in;
            in.data = c.xml;
            auto seq = OfficeExtractor::StreamPptxPart(in, c.part, "sha256:x", o);
            // A null sequence means the streaming reader declines the part and leaves it to the
            // tree. That is no error, and it is kept apart from real failures, which leave this
            // flag false and are compared like any other entry.
            fellBack = !seq;
            // Drain would call Next on the null pointer, so the lambda leaves by an exception
            // instead. The entry this adds is not compared, because the flag is already set.
            if (!seq) throw std::runtime_error("left to the tree");
            return seq;
        });
        std::unique_ptr<XmlDocument> doc;
        tree = Drain([&] {
            doc = std::make_unique<XmlDocument>(XmlDocument::Parse(c.xml));
            return OfficeExtractor::ExtractPptxPart(*doc, c.part, "sha256:x", o);
        });
        if (!fellBack) {
            EXPECT_EQ(streamed, tree) << c.xml;
        }
        // Only the text element holding an element is left to the tree.
        EXPECT_EQ(fellBack, c.xml.find("x<a:br/>y") != std::string::npos) << c.xml;
        std::vector<std::string> expected = c.ids;
        // The malformed slide has no ids to look for. Its list must hold the failure alone,
        // without the "first" paragraph that stands before the error.
        if (c.xml.find("<oops>") != std::string::npos) {
            ASSERT_EQ(tree.size(), 1u);
            EXPECT_EQ(tree[0].rfind("failure: ", 0), 0u);
            continue;
        }
        // The units named by the case come in that order (the tree may give more).
        std::size_t at = 0;
        // Advances through the expected units as they turn up and passes over others in between,
        // so reaching the end means that all were found in the right order. The diagram case names
        // two units although its third paragraph also holds text.
        for (const auto& u : tree)
            if (at < expected.size() && u == expected[at]) ++at;
        EXPECT_EQ(at, expected.size()) << c.xml;
        // With nothing expected the search above succeeds on any list, so hidden slides and parts
        // without an area need this check of their own.
        if (expected.empty()) {
            EXPECT_TRUE(tree.empty()) << c.xml;
        }
    }
}

TEST(DocxExtraction, FieldsAreOneMarkAndHyphensAndSymbolsTheirCharacters) {
    // A computed field that begins and ends in one paragraph is one U+FFFC for all it holds; a
    // link's result, and a result that spans paragraphs, stay text. A paragraph of only fields and
    // white space is no unit.
    auto ch = [](const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; };
    auto instr = [](const std::string& code) { return "<w:r><w:instrText>" + code + "</w:instrText></w:r>"; };
    auto run = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
    const std::string M = "\xEF\xBF\xBC";
    // A complete field: begin, instruction, separator, result, end. Its result holds a tab and a
    // break on purpose, since neither may show beside the mark.
    const std::string page = ch("begin") + instr(" PAGE ") + ch("separate") + "<w:r><w:t>1</w:t><w:tab/><w:br/></w:r>" + ch("end");
    struct Case {
        std::string body;
        std::vector<std::string> units;
    };
    // Whether a field becomes a mark depends on where it ends. The contents field begins in
    // paragraph 0 and ends in paragraph 2, so "One" and "Two" stay text while the page reference
    // inside it becomes a mark. A field whose end lies in a text box paragraph does not close in
    // its own paragraph, and its "a" stays text. In the symbol case five w:sym elements become
    // marks: 0041, FFFC, the surrogate D800, 110000 (past the last code point, 10FFFF) and the one
    // without a code.
    const std::vector<Case> cases = {
        {"<w:p>" + run("Page ") + page + run(" of ") + "<w:fldSimple w:instr=\"NUMPAGES\">" + run("9") + "</w:fldSimple></w:p>",
         {"docx:body:p/0=Page " + M + " of " + M}},
        {"<w:p>" + page + run(" ") + "<w:fldSimple w:instr=\"DATE\"/></w:p><w:p>" + run("x") + "</w:p>", {"docx:body:p/1=x"}},
        // Nested fields, in the instructions and in the result, make one mark.
        {"<w:p>" + ch("begin") + instr(" IF ") + page + instr(" = 1 ") + ch("separate") + ch("begin") + instr("REF a") +
             ch("separate") + run("r") + ch("end") + ch("end") + run("!") + "</w:p>",
         {"docx:body:p/0=" + M + "!"}},
        // Instructions spread over runs name a link, in any letter case.
        {"<w:p>" + ch("begin") + instr(" HYPER") + instr("LINK \"u\"") + ch("separate") + run("site") + ch("end") +
             "<w:fldSimple w:instr=\" hyperlink x\">" + run(" there") + "</w:fldSimple></w:p>",
         {"docx:body:p/0=site there"}},
        // A table of contents: its result spans paragraphs and keeps its text; the page reference of
        // an entry is one mark.
        {"<w:p>" + ch("begin") + instr(" TOC \\o ") + ch("separate") + run("One") + ch("begin") + instr(" PAGEREF a ") +
             ch("separate") + run("3") + ch("end") + "</w:p><w:p>" + run("Two\t") + "</w:p><w:p>" + ch("end") + run("after") + "</w:p>",
         {"docx:body:p/0=One" + M, "docx:body:p/1=Two\t", "docx:body:p/2=after"}},
        // A field that ends in a text box paragraph, and one that holds a text box.
        {"<w:p>" + ch("begin") + run("a") + "<w:r><w:txbxContent><w:p>" + ch("end") + run("in") +
             "</w:p></w:txbxContent></w:r>" + run("b") + "</w:p>",
         {"docx:body:p/0=ab", "docx:body:p/1=in"}},
        {"<w:p>" + run("x") + ch("begin") + "<w:r><w:txbxContent><w:p>" + run("in") + "</w:p></w:txbxContent></w:r>" +
             ch("end") + run("y") + "</w:p>",
         {"docx:body:p/0=x" + M + "y", "docx:body:p/1=in"}},
        // Only a private-use symbol is its character; any other is a mark, as plain text could hold it.
        {"<w:p><w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t><w:softHyphen/><w:sym w:font=\"Wingdings\" w:char=\"F0FE\"/>"
         "<w:sym w:char=\"0041\"/><w:sym w:char=\"FFFC\"/><w:sym w:char=\"D800\"/><w:sym w:char=\"110000\"/><w:sym/></w:r></w:p>",
         {"docx:body:p/0=e\xE2\x80\x91mail\xC2\xAD\xEF\x83\xBE" + M + M + M + M + M}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto [streamed, tree] = DocxBothWays(kBody + c.body + kBodyEnd, OfficeOptions{});
        EXPECT_EQ(streamed, c.units);
        EXPECT_EQ(tree, c.units);
    }
}

TEST(DocxExtraction, MarksStandForObjectsAndOnlyOneAlternativeIsText) {
    // Each U+FFFC stands for a mark: a symbol that is no private-use character, a literal U+FFFC,
    // a note or comment reference, an inline drawing, a math zone, a positional tab. A ruby
    // reading, and the alternatives past the first Choice, are no paragraph text; the paragraphs
    // of a text box stay units of their own wherever it lies.
    const std::string M = "\xEF\xBF\xBC";
    // Wraps markup as it is, unlike the helper of the same name in the field test, so one run can
    // mix text, symbols, references and drawings.
    auto run = [](const std::string& inner) { return "<w:r>" + inner + "</w:r>"; };
    // White space is preserved because the cases depend on blanks next to marks, which would
    // otherwise be trimmed.
    auto t = [](const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; };
    auto sym = [](const std::string& c) { return "<w:sym w:font=\"Wingdings\" w:char=\"" + c + "\"/>"; };
    // Declared on the paragraphs that need it, as kBody does not bind this prefix.
    const std::string math = " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";
    const std::string wp = " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"";
    auto box = [](const std::string& text) {
        return "<wps:txbx><w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent></wps:txbx>";
    };
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> units;
    };
    // Adjacent marks are not merged. In the math case the positional tab gives one, the oMathPara
    // with its two oMath elements gives one for the whole, and the separate oMath gives another,
    // so "A", "B" and " C" come with three marks. For alternatives, a second Choice adds nothing,
    // its tab included, while a text box paragraph in the Fallback still becomes p/1. Alternatives
    // that enclose whole paragraphs give units from both branches.
    const std::vector<Case> cases = {
        {"symbols: private-use ones are characters, ASCII, Latin-1 and U+2022 marks",
         "<w:p>" + run(t("Check ") + sym("F0FE") + sym("0041") + t(" 1 \xC3\xA9t\xC3\xA9 ") + sym("00E9") + sym("2022")) + "</w:p>",
         {"docx:body:p/0=Check \xEF\x83\xBE" + M + " 1 \xC3\xA9t\xC3\xA9 " + M + M}},
        {"a literal U+FFFC beside a field",
         "<w:p>" + run(t("a " + M + " b ")) + "<w:fldSimple w:instr=\"PAGE\">" + run(t("1")) + "</w:fldSimple>" +
             run(t(" c")) + "</w:p>",
         {"docx:body:p/0=a " + M + " b " + M + " c"}},
        {"note and comment references",
         "<w:p>" + run(t("Claim")) + run("<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"1\"/>") +
             run(t(" and note")) + run("<w:endnoteReference w:id=\"2\"/>") + "<w:commentRangeStart w:id=\"0\"/>" +
             run(t(" text")) + "<w:commentRangeEnd w:id=\"0\"/>" + run("<w:commentReference w:id=\"0\"/>") + "</w:p>",
         {"docx:body:p/0=Claim" + M + " and note" + M + " text" + M}},
        {"a reference in a hidden run is no mark",
         "<w:p>" + run(t("a")) + run("<w:rPr><w:vanish/></w:rPr><w:footnoteReference w:id=\"1\"/>" + sym("0041")) +
             run(t("b")) + "</w:p>",
         {"docx:body:p/0=ab"}},
        {"positional tabs and a math zone",
         "<w:p" + math + ">" + run(t("A") + "<w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/>" + t("B")) +
             "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath><m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></m:oMathPara>" +
             "<m:oMath><m:r><w:t>z</w:t></m:r></m:oMath>" + run(t(" C")) + "</w:p>",
         {"docx:body:p/0=A" + M + "B" + M + M + " C"}},
        {"an inline drawing is a mark, an anchored one is not; their text boxes are units",
         "<w:p" + wp + ">" + run(t("see ") + "<w:drawing><wp:inline>" + box("inline box") + "</wp:inline></w:drawing>") +
             run("<w:drawing><wp:anchor>" + box("floating") + "</wp:anchor></w:drawing>" + t(" here")) + "</w:p>",
         {"docx:body:p/0=see " + M + " here", "docx:body:p/1=inline box", "docx:body:p/2=floating"}},
        {"ruby: the base is text, the reading not",
         "<w:p>" + run(t("Word ")) + run("<w:ruby><w:rubyPr/><w:rt>" + run(t("\xE3\x81\x8B\xE3\x82\x93")) + "</w:rt><w:rubyBase>" +
             run(t("\xE6\xBC\xA2")) + "</w:rubyBase></w:ruby>") + run(t(" end")) + "</w:p>",
         {"docx:body:p/0=Word \xE6\xBC\xA2 end"}},
        {"a check box: the Choice is the text, the fallback not",
         "<w:p>" + run(t("Check ")) + "<w:sdt><w:sdtContent>" +
             run("<mc:AlternateContent><mc:Choice Requires=\"w14\">" + t("\xE2\x98\x92") + "</mc:Choice><mc:Fallback>" + t("X") +
                 "</mc:Fallback></mc:AlternateContent>") +
             "</w:sdtContent></w:sdt>" + run(t(" box")) + "</w:p>",
         {"docx:body:p/0=Check \xE2\x98\x92 box"}},
        {"only the first of two Choices; a fallback's text box paragraphs are units",
         "<w:p>" + run("<mc:AlternateContent><mc:Choice Requires=\"wps\">" + t("one") + "</mc:Choice><mc:Choice Requires=\"x\">" +
                       t("two") + "<w:tab/></mc:Choice><mc:Fallback><w:pict><v:shape>" + box("in fallback") +
                       "</v:shape></w:pict></mc:Fallback></mc:AlternateContent>" + t(" end")) + "</w:p>",
         {"docx:body:p/0=one end", "docx:body:p/1=in fallback"}},
        {"alternatives around paragraphs: each gives its units",
         "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:p>" + run(t("new")) + "</w:p></mc:Choice><mc:Fallback><w:p>" +
             run(t("old")) + "</w:p></mc:Fallback></mc:AlternateContent>",
         {"docx:body:p/0=new", "docx:body:p/1=old"}},
    };
    for (const Case& c : cases) {
        // The name identifies the failing case in the output, which is easier to follow here than
        // its markup.
        SCOPED_TRACE(c.name);
        auto [streamed, tree] = DocxBothWays(kBody + c.body + kBodyEnd, OfficeOptions{});
        EXPECT_EQ(streamed, c.units);
        EXPECT_EQ(tree, c.units);
    }
}

namespace {
const std::string kW14 = "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"";
// Keeps leading and trailing blanks, so that a text such as "Title: " reaches the paragraph
// unchanged.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// An inline content control bound to the core title, holding `inner`.
std::string BoundControl(const std::string& inner) {
    // The w:dataBinding element is what sets this control apart: the same kind of control with
    // only w:text in its properties stays part of its paragraph's text.
    return "<w:sdt><w:sdtPr><w:alias w:val=\"Title\"/><w:dataBinding w:prefixMappings=\"xmlns:ns0='http://purl.org/dc/"
           "elements/1.1/'\" w:xpath=\"/ns1:coreProperties[1]/ns0:title[1]\" w:storeItemID=\"{6C3C8BC8-F283-45AE-878A-"
           "BAB7291924A1}\"/><w:text/></w:sdtPr><w:sdtContent>" + inner + "</w:sdtContent></w:sdt>";
}
// Not bound to anything; the w14:checkbox property alone makes it a mark. The box character it
// shows, U+2610, must not appear in the text. The w14 prefix is declared here since kBody leaves
// it unbound.
std::string CheckBoxControl() {
    return "<w:sdt " + kW14 + "><w:sdtPr><w14:checkbox><w14:checked w14:val=\"0\"/></w14:checkbox></w:sdtPr><w:sdtContent>"
           "<w:r><w:t>\xE2\x98\x90</w:t></w:r></w:sdtContent></w:sdt>";
}
}  // namespace

TEST(DocxExtraction, BoundControlsAreMarksWithUnitsOfTheirOwnAndCheckBoxesMarks) {
    const std::string M = "\xEF\xBF\xBC";
    const std::string title = BoundControl(TextRun("Quarterly report title"));
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> units;
    };
    // A control's id adds its place within the paragraph, counted from 0. Empty controls count as
    // well, so of "A", an empty one and "C" the units are control/0 and control/2. A paragraph's
    // controls come directly after it, before the paragraphs of its text boxes. A paragraph with
    // nothing but a mark gives no unit, though its control does. Inside a field that is one mark
    // the control gives no unit either, and a bound control within another adds to the outer one's
    // text.
    const std::vector<Case> cases = {
        {"inside a sentence: the paragraph holds its mark, the control its text",
         "<w:p>" + TextRun("Title: ") + title + "</w:p>",
         {"docx:body:p/0=Title: " + M, "docx:body:p/0/control/0=Quarterly report title"}},
        {"before the paragraph's text", "<w:p>" + title + TextRun(" (draft for review)") + "</w:p>",
         {"docx:body:p/0=" + M + " (draft for review)", "docx:body:p/0/control/0=Quarterly report title"}},
        {"alone: only the control's unit", "<w:p>" + title + "</w:p>", {"docx:body:p/0/control/0=Quarterly report title"}},
        {"two in a paragraph, in their order; an empty one is no unit",
         "<w:p>" + BoundControl(TextRun("A")) + TextRun(" and ") + BoundControl("") + TextRun(" and ") +
             BoundControl(TextRun("C")) + "</w:p>",
         {"docx:body:p/0=" + M + " and " + M + " and " + M, "docx:body:p/0/control/0=A", "docx:body:p/0/control/2=C"}},
        {"its text as a unit reads it: hyphens, symbols, breaks and fields",
         "<w:p>" + BoundControl("<w:r><w:t>Jahres</w:t><w:noBreakHyphen/><w:t>bericht</w:t><w:softHyphen/>"
                                "<w:sym w:font=\"Wingdings\" w:char=\"F0FE\"/><w:sym w:font=\"Symbol\" w:char=\"0041\"/>"
                                "<w:br/><w:t>2024</w:t></w:r><w:fldSimple w:instr=\" PAGE \">" + TextRun("3") +
                                "</w:fldSimple>") + "</w:p>",
         {"docx:body:p/0/control/0=Jahres\xE2\x80\x91" "bericht\xC2\xAD\xEF\x83\xBE" + M + "\n2024" + M}},
        {"a check box is one mark, before or after its label",
         "<w:p>" + CheckBoxControl() + TextRun(" Subscribe") + "</w:p><w:p>" + TextRun("I agree ") + CheckBoxControl() + "</w:p>",
         {"docx:body:p/0=" + M + " Subscribe", "docx:body:p/1=I agree " + M}},
        {"a control of block level holds paragraphs, which are units as before",
         BoundControl("<w:p>" + TextRun("Cover title") + "</w:p><w:p>" + TextRun("Second") + "</w:p>"),
         {"docx:body:p/0=Cover title", "docx:body:p/1=Second"}},
        {"a control bound to nothing is text of its paragraph",
         "<w:p>" + TextRun("Name: ") + "<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent>" + TextRun("Ann") +
             "</w:sdtContent></w:sdt></w:p>",
         {"docx:body:p/0=Name: Ann"}},
        {"a bound control inside another is its text",
         "<w:p>" + BoundControl(TextRun("Outer ") + BoundControl(TextRun("inner"))) + "</w:p>",
         {"docx:body:p/0/control/0=Outer inner"}},
        {"inside a field that stands as one mark, the control is part of the mark",
         "<w:p>" + TextRun("a ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>REF x</w:instrText></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + title +
             "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + TextRun(" b") + "</w:p>",
         {"docx:body:p/0=a " + M + " b"}},
        {"a field begun inside a control and ended after it keeps its text",
         "<w:p>" + BoundControl("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>" + TextRun("x")) +
             TextRun("y") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
         {"docx:body:p/0=" + M + "y", "docx:body:p/0/control/0=x"}},
        {"the controls of a text box's paragraph follow it, those of the paragraph holding it follow that",
         "<w:p>" + TextRun("Out ") + "<w:r><w:drawing><wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
             "wordprocessingDrawing\"><w:txbxContent><w:p>" + TextRun("In ") + BoundControl(TextRun("boxed")) +
             "</w:p></w:txbxContent></wp:anchor></w:drawing></w:r>" + title + "</w:p>",
         {"docx:body:p/0=Out " + M, "docx:body:p/0/control/0=Quarterly report title", "docx:body:p/1=In " + M,
          "docx:body:p/1/control/0=boxed"}},
        {"a check box inside a hidden run adds nothing",
         "<w:p>" + TextRun("Seen") + "<w:r><w:rPr><w:vanish/></w:rPr>" + CheckBoxControl() + "</w:r></w:p>",
         {"docx:body:p/0=Seen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [streamed, tree] = DocxBothWays(kBody + c.body + kBodyEnd, OfficeOptions{});
        EXPECT_EQ(streamed, c.units);
        EXPECT_EQ(tree, c.units);
    }
    // The limit holds for a control's text as for a paragraph's.
    OfficeOptions small;
    // The paragraph "Ti " plus its mark is four characters but six bytes in UTF-8, so it passes
    // only because the limit does not count bytes. The control's text has 22 characters and goes
    // over.
    small.MaxTextUnitChars = 5;
    auto [streamed, tree] = DocxBothWays(kBody + "<w:p>" + TextRun("Ti ") + title + "</w:p>" + kBodyEnd, small);
    // The paragraph is still given, and the failure comes when its control's turn arrives.
    EXPECT_EQ(streamed, (std::vector<std::string>{"docx:body:p/0=Ti " + M, "failure: DOCX text unit exceeds max_text_unit_chars"}));
    EXPECT_EQ(tree, streamed);
}
