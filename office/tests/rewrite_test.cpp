#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Reinsertion/OfficeReinserter.hpp"
#include "core/Reinsertion/PartRewriter.hpp"
#include "core/Reinsertion/RewriteSizeControl.hpp"
#include "core/Xml/XmlSerializer.hpp"
#include "cpu_growth.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;
using RSC = RewriteSizeControl;

namespace {

const std::string W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string A = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string P = "http://schemas.openxmlformats.org/presentationml/2006/main";

struct StringSink : WriteStream {
    std::string data;
    void Write(const char* d, std::size_t n) override { data.append(d, n); }
};

struct MemoryReadStream : ReadStream {
    explicit MemoryReadStream(std::string_view d) : data(d) {}
    std::string_view data;
    std::size_t Read(char* buffer, std::size_t count) override {
        std::size_t n = std::min(count, data.size());
        std::memcpy(buffer, data.data(), n);
        data.remove_prefix(n);
        return n;
    }
};

std::string Body(const XmlDocument& doc) {
    StringSink s;
    XmlSerializer::Save(doc, s);
    auto end = s.data.find("?>");
    return s.data.substr(end + 2);
}

std::string Docx(const std::string& body) {
    return "<w:document xmlns:w=\"" + W + "\"><w:body>" + body + "</w:body></w:document>";
}
std::string Pptx(const std::string& body, const std::string& rootAttrs = "") {
    return "<p:sld xmlns:p=\"" + P + "\" xmlns:a=\"" + A + "\"" + rootAttrs + ">" + body + "</p:sld>";
}

struct Rewritten {
    std::vector<OfficeWarning> warnings;
    AppliedSet applied;
    int count = 0;
    std::string out;
};

std::map<std::string, std::string> DocxUnits(const std::string& xml);

// The text of every bound control of a part that is a mark, blank ones too: id -> text.
std::map<std::string, std::string> ControlTexts(const XmlDocument& doc) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    for (const XmlNode* e : DescendantElements(doc.DocumentNode())) {
        if (!e->Is(W, "p")) continue;
        SingleParagraphText t;
        CollectParagraphs(kDocxRules, e, t, 0, false);
        for (std::size_t k = 0; k < t.Controls.size(); ++k)
            out["docx:body:p/" + std::to_string(i) + "/control/" + std::to_string(k)] = std::string(t.ControlOf(t.Controls[k]));
        ++i;
    }
    return out;
}

Rewritten Rewrite(const std::string& xml, const std::string& part, const std::string& format, const TranslationMap& t,
            const OfficeOptions& o = {}) {
    Rewritten r;
    XmlDocument doc = XmlDocument::Parse(xml);
    r.count = PartRewriter::RewritePart(doc, part, format, t, r.applied, o, r.warnings);
    r.out = Body(doc);
    return r;
}

}  // namespace

TEST(PartRewriter, DocxParagraphShapes) {
    // The first w:t gets the text, its line feed as a w:br; the run's w:tab, which extraction read as a
    // tab, goes, while the tab-stop definition stays; other w:t are emptied.
    std::string xml = Docx(
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Hel</w:t></w:r>"
        "<w:r><w:tab/><w:t xml:space=\"preserve\">lo </w:t></w:r></w:p>"
        "<w:p><w:pPr/></w:p>");
    Rewritten r = Rewrite(xml, "word/document.xml", "docx", {{"docx:body:p/0", "One\nTwo"}, {"docx:body:p/1", "New"}});
    EXPECT_EQ(r.out, Docx("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:rPr><w:b/></w:rPr>"
                          "<w:t xml:space=\"preserve\">One</w:t><w:br/><w:t xml:space=\"preserve\">Two</w:t></w:r>"
                          "<w:r><w:t xml:space=\"preserve\"/></w:r></w:p>"
                          "<w:p><w:pPr/><w:r><w:t xml:space=\"preserve\">New</w:t></w:r></w:p>"));
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.applied, (AppliedSet{"docx:body:p/0", "docx:body:p/1"}));

    // W as the default namespace: the new run takes no prefix.
    Rewritten d = Rewrite("<document xmlns=\"" + W + "\"><body><p/></body></document>", "word/header3.xml", "docx",
                    {{"docx:header/3:p/0", "x"}});
    EXPECT_EQ(d.out, "<document xmlns=\"" + W + "\"><body><p><r><t xml:space=\"preserve\">x</t></r></p></body></document>");

}

TEST(PartRewriter, DocxTextBoxParagraphsAreRewrittenApart) {
    // A paragraph's translation goes into its own runs only: the paragraphs of a text box inside it
    // keep their text, tabs and breaks until their own translation comes.
    const std::string v = " xmlns:v=\"urn:schemas-microsoft-com:vml\"";
    const std::string minimal =
        "<w:p><w:r><w:pict><v:shape" + v + "><v:textbox><w:txbxContent><w:p><w:r><w:t>Inner</w:t></w:r></w:p>"
        "</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t>Outer text</w:t></w:r></w:p>";
    const std::string tabs =
        "<w:p><w:r><w:t>O</w:t><w:pict><w:txbxContent><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr>"
        "<w:r><w:tab/><w:t>x</w:t></w:r></w:p><w:p><w:r><w:tab/><w:br/><w:tab/></w:r></w:p></w:txbxContent></w:pict>"
        "</w:r></w:p>";
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, std::string>> translations;
        std::vector<std::string> texts;  // of every paragraph afterwards, in order
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {minimal, {{"docx:body:p/0", "OUTER-TR"}, {"docx:body:p/1", "INNER-TR"}}, {"OUTER-TR", "INNER-TR"}, {}},
        {minimal, {{"docx:body:p/0", "OUTER-TR"}}, {"OUTER-TR", "Inner"}, {"docx:body:p/1"}},
        {minimal, {{"docx:body:p/1", "INNER-TR"}}, {"Outer text", "INNER-TR"}, {"docx:body:p/0"}},
        {tabs, {{"docx:body:p/0", "N\te\nw"}}, {"N\te\nw", "\tx", "\t\n\t"}, {"docx:body:p/1"}},
        {tabs, {{"docx:body:p/1", "y\t"}, {"docx:body:p/2", "\t"}}, {"O", "y\t", "\t"}, {"docx:body:p/0"}},
    };
    OfficeOptions warn;
    warn.MissingTranslationPolicy = "warn";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TranslationMap t;
        for (const auto& [id, target] : c.translations) t.Set(id, target);
        Rewritten r = Rewrite(Docx(c.body), "word/document.xml", "docx", t, warn);
        EXPECT_EQ(r.count, static_cast<int>(c.translations.size()));
        XmlDocument back = XmlDocument::Parse(r.out);
        std::vector<std::string> texts;
        for (const XmlNode* n : DescendantElements(back.DocumentNode()))
            if (n->Is(W, "p")) texts.push_back(OfficeExtractor::DocxParagraphText(n));
        EXPECT_EQ(texts, c.texts);
        std::vector<std::string> missing;
        for (const OfficeWarning& w : r.warnings) missing.push_back(w.UnitId.value_or(""));
        EXPECT_EQ(missing, c.missing);
        // The tab stop of the box's paragraph is no text: it stays.
        if (c.body == tabs) {
            EXPECT_NE(r.out.find("<w:tabs><w:tab w:val=\"left\"/></w:tabs>"), std::string::npos);
        }
    }
}

TEST(PartRewriter, DeepNestOfParagraphsIsRewrittenInOnePass) {
    // Each paragraph's text is its own: reading the text of every untranslated paragraph of a nest
    // must not walk the nest below it again (which would be quadratic in the depth).
    const int depth = 50000;
    std::string body;
    for (int i = 0; i < depth; ++i) body += "<w:p><w:r><w:t>o</w:t></w:r>";
    body += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
    for (int i = 0; i < depth; ++i) body += "</w:p>";
    OfficeOptions warn;
    warn.MissingTranslationPolicy = "warn";
    Rewritten r = Rewrite(Docx(body), "word/document.xml", "docx", {{"docx:body:p/0", "T"}}, warn);
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(r.warnings.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(r.warnings.front().UnitId, "docx:body:p/1");
    EXPECT_EQ(r.warnings.back().UnitId, "docx:body:p/" + std::to_string(depth));
    EXPECT_EQ(r.out.substr(0, r.out.find("</w:t>")).substr(r.out.find("<w:p>")),
              "<w:p><w:r><w:t xml:space=\"preserve\">T");

    // The same for a slide, with a field around the inner half: its paragraphs have no text.
    std::string slide;
    for (int i = 0; i < depth; ++i) slide += i == depth / 2 ? "<a:p><a:fld>" : "<a:p><a:r><a:t>o</a:t></a:r>";
    for (int i = 0; i < depth; ++i) slide += i == depth / 2 - 1 ? "</a:fld></a:p>" : "</a:p>";
    Rewritten p = Rewrite(Pptx(slide), "ppt/slides/slide1.xml", "pptx", {{"pptx:slide/1:p/0", "T"}}, warn);
    EXPECT_EQ(p.count, 1);
    ASSERT_EQ(p.warnings.size(), static_cast<std::size_t>(depth / 2 - 1));
    EXPECT_EQ(p.warnings.back().UnitId, "pptx:slide/1:p/" + std::to_string(depth / 2 - 1));
}

TEST(PartRewriter, DocxTabsAndBreaksReadBackOnce) {
    // Each case: paragraph body, target, expected paragraph body; extraction of the result must
    // give the target back (or what the case names).
    struct Case {
        std::string body, target, expected, readBack = {};
    };
    const std::vector<Case> cases = {
        {"<w:r><w:t>Total:</w:t><w:tab/><w:t>42</w:t></w:r>", "Summe:\tzwei",
         "<w:r><w:t xml:space=\"preserve\">Summe:</w:t><w:tab/><w:t xml:space=\"preserve\">zwei</w:t><w:t/></w:r>"},
        {"<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/></w:r>", "x\n\ny\r",
         "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br/><w:cr/><w:t xml:space=\"preserve\">y&#xD;</w:t><w:t/></w:r>"},
        // The paragraph's own text: it stays as it is.
        {"<w:r><w:tab/></w:r><w:r><w:br/></w:r>", "\t\n", "<w:r><w:tab/></w:r><w:r><w:br/></w:r>"},
        {"<w:r><w:tab/></w:r><w:r><w:br/></w:r>", "\tx\n",
         "<w:r/><w:r/><w:r><w:t xml:space=\"preserve\"/><w:tab/><w:t xml:space=\"preserve\">x</w:t><w:br/></w:r>"},
        {"<w:r><w:t>p</w:t></w:r>", "\tq\n", "<w:r><w:t xml:space=\"preserve\"/><w:tab/><w:t xml:space=\"preserve\">q</w:t><w:br/></w:r>"},
        // A w:t outside any run: a tab element there would not read back, so the tab stays a character.
        {"<w:t>o</w:t>", "a\tb\nc", "<w:t xml:space=\"preserve\">a\tb</w:t><w:br/><w:t xml:space=\"preserve\">c</w:t>"},
        // Field instructions and deleted text are not part of the text and stay.
        {"<w:r><w:instrText>PAGE</w:instrText><w:tab/></w:r><w:r><w:delText>d</w:delText><w:t>v</w:t></w:r>", "1\t2",
         "<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:delText>d</w:delText><w:t xml:space=\"preserve\">1</w:t><w:tab/>"
         "<w:t xml:space=\"preserve\">2</w:t></w:r>"},
        // A line feed takes the place of the break read at its position, so page and column breaks
        // and a cleared text wrap survive; line feeds past the old breaks are plain ones.
        {"<w:r><w:t>a</w:t><w:br w:type=\"page\"/></w:r><w:r><w:cr/><w:t>b</w:t><w:br w:type=\"column\" w:clear=\"all\"/></w:r>",
         "x\ny\nz\n",
         "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br w:type=\"page\"/><w:t xml:space=\"preserve\">y</w:t><w:cr/>"
         "<w:t xml:space=\"preserve\">z</w:t><w:br w:type=\"column\" w:clear=\"all\"/></w:r><w:r><w:t/></w:r>"},
        {"<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t></w:r>", "x\ny\nz",
         "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br w:type=\"page\"/><w:t xml:space=\"preserve\">y</w:t><w:br/>"
         "<w:t xml:space=\"preserve\">z</w:t><w:t/></w:r>"},
        // A break named through another prefix is not moved; a new one stands for it, and a page
        // break no line feed takes stays after the text. A break that holds elements (no writer
        // puts one there) gives them up, to just after it, and is moved like any other.
        {"<w:r><w:t>a</w:t><w:br w:type=\"page\"><w:t>q</w:t></w:br><x:br xmlns:x=\"" + W + "\" x:type=\"page\"/></w:r>",
         "x\ny", "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br w:type=\"page\"/><w:t xml:space=\"preserve\">y</w:t><x:br xmlns:x=\"" + W +
         "\" x:type=\"page\"/><w:t/></w:r>", "x\ny\n"},
        // With as many lines as the paragraph, each line goes where its line began and no break moves.
        {"<w:r><w:t>a</w:t><w:br w:type=\"page\"><w:t>q</w:t></w:br><x:br xmlns:x=\"" + W + "\" x:type=\"page\"/></w:r>",
         "x\ny\n", "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br w:type=\"page\"/><w:t xml:space=\"preserve\">y</w:t><x:br xmlns:x=\"" + W +
         "\" x:type=\"page\"/></w:r>"},
    };
    // Hyphens and symbols are characters of the text and come back as their elements, a symbol
    // with its font; in a paragraph without such elements the characters stay text.
    const std::string sym = "<w:sym w:font=\"Wingdings\" w:char=\"F0FE\"/>";
    const std::string box = "\xEF\x83\xBE", nbh = "\xE2\x80\x91", shy = "\xC2\xAD";
    const std::vector<Case> elementCases = {
        {"<w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t></w:r>", "E" + nbh + "Mail" + nbh,
         "<w:r><w:t xml:space=\"preserve\">E</w:t><w:noBreakHyphen/><w:t xml:space=\"preserve\">Mail</w:t><w:noBreakHyphen/><w:t/></w:r>"},
        {"<w:r><w:t>syl</w:t><w:softHyphen/><w:t>lable</w:t></w:r>", "Sil" + shy + "be",
         "<w:r><w:t xml:space=\"preserve\">Sil</w:t><w:softHyphen/><w:t xml:space=\"preserve\">be</w:t><w:t/></w:r>"},
        {"<w:r><w:t xml:space=\"preserve\">Check </w:t>" + sym + "<w:t xml:space=\"preserve\"> when done.</w:t></w:r>",
         box + " ankreuzen, " + box + " fertig",
         "<w:r><w:t xml:space=\"preserve\"/>" + sym + "<w:t xml:space=\"preserve\"> ankreuzen, </w:t>" + sym +
             "<w:t xml:space=\"preserve\"> fertig</w:t><w:t xml:space=\"preserve\"/></w:r>"},
        // A symbol without a private-use character is a mark and stays in its place among the text.
        {"<w:r><w:t>a</w:t><w:sym w:font=\"X\" w:char=\"zz\"/><w:sym w:font=\"X\" w:char=\"001F\"/></w:r>",
         "b\xEF\xBF\xBC" "c\xEF\xBF\xBC",
         "<w:r><w:t xml:space=\"preserve\">b</w:t><w:sym w:font=\"X\" w:char=\"zz\"/><w:t xml:space=\"preserve\">c</w:t>"
         "<w:sym w:font=\"X\" w:char=\"001F\"/></w:r>"},
        {"<w:r><w:t>plain</w:t></w:r>", "a" + nbh + "b" + shy + "c" + box,
         "<w:r><w:t xml:space=\"preserve\">a" + nbh + "b" + shy + "c" + box + "</w:t></w:r>"},
        // A page or column break that no line feed takes stays after the translation.
        {"<w:r><w:t>Chapter one ends.</w:t><w:br w:type=\"page\"/><w:t>Chapter two.</w:t></w:r>",
         "Kapitel eins endet. Kapitel zwei.",
         "<w:r><w:t xml:space=\"preserve\">Kapitel eins endet. Kapitel zwei.</w:t><w:br w:type=\"page\"/><w:t/></w:r>",
         "Kapitel eins endet. Kapitel zwei.\n"},
        {"<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"column\"/><w:t>c</w:t></w:r>", "x\ny",
         "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br/><w:t xml:space=\"preserve\">y</w:t><w:br w:type=\"column\"/><w:t/><w:t/></w:r>",
         "x\ny\n"},
    };
    std::vector<Case> all = cases;
    all.insert(all.end(), elementCases.begin(), elementCases.end());
    for (const Case& c : all) {
        SCOPED_TRACE(c.body);
        Rewritten r = Rewrite(Docx("<w:p>" + c.body + "</w:p>"), "word/document.xml", "docx", {{"docx:body:p/0", c.target}});
        EXPECT_EQ(r.out, Docx("<w:p>" + c.expected + "</w:p>"));
        XmlDocument back = XmlDocument::Parse(r.out);
        const XmlNode* p = back.Root()->FirstChildElement()->FirstChildElement();
        EXPECT_EQ(OfficeExtractor::DocxParagraphText(p), c.readBack.empty() ? c.target : c.readBack);
    }
}

TEST(PartRewriter, DocxTranslationGoesWhereItIsShown) {
    // Each case: paragraph body, target, expected paragraph body (empty: the paragraph stays as
    // it is); extraction of the result gives the target back.
    struct Case {
        std::string body, target, expected;
    };
    const std::string hide = "<w:rPr><w:vanish/></w:rPr>";
    const std::string ins = "<w:ins w:id=\"1\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\">";
    // A plain-text content control around a text element.
    auto sdt = [](const std::string& t) {
        return "<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:b/></w:rPr>" + t + "</w:r></w:sdtContent></w:sdt>";
    };
    auto control = [&](const std::string& text) { return sdt("<w:t>" + text + "</w:t>"); };
    auto written = [&](const std::string& text) { return sdt("<w:t xml:space=\"preserve\">" + text + "</w:t>"); };
    const std::string lineBreak = "<w:r><w:br/></w:r>";
    const std::vector<Case> cases = {
        // The paragraph's own text: nothing moves, however it is spread.
        {"<w:r><w:t xml:space=\"preserve\">See </w:t></w:r><w:hyperlink r:id=\"rId1\"><w:r><w:rPr><w:rStyle w:val=\"Link\"/>"
         "</w:rPr><w:t>the</w:t></w:r><w:r><w:rPr><w:b/><w:i/></w:rPr><w:t xml:space=\"preserve\"> site</w:t></w:r>"
         "</w:hyperlink><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>" + ins + "<w:r><w:t>now</w:t></w:r></w:ins>"
         "<w:del w:id=\"2\" w:author=\"A\"><w:r><w:delText>then</w:delText></w:r></w:del><w:smartTag w:uri=\"u\" w:element=\"x\">"
         "<w:r><w:t>.</w:t></w:r></w:smartTag>",
         "See the site now\xEF\xBF\xBC.", ""},
        {"<w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</w:t></w:r>" + control("x") +
             "<w:r><w:t> y </w:t></w:r>",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9Dxy", ""},
        // A tracked deletion keeps its place among the text, as its mark; one of the paragraph's
        // mark (in its properties) is no mark of the text.
        {"<w:pPr><w:rPr><w:del w:id=\"3\" w:author=\"A\"/></w:rPr></w:pPr><w:r><w:t xml:space=\"preserve\">old </w:t></w:r>"
         "<w:del w:id=\"2\" w:author=\"A\"><w:r><w:tab/><w:delText>gone</w:delText></w:r></w:del><w:r><w:t>text</w:t></w:r>",
         "alt \xEF\xBF\xBCText",
         "<w:pPr><w:rPr><w:del w:id=\"3\" w:author=\"A\"/></w:rPr></w:pPr><w:r><w:t xml:space=\"preserve\">alt </w:t></w:r>"
         "<w:del w:id=\"2\" w:author=\"A\"><w:r><w:tab/><w:delText>gone</w:delText></w:r></w:del><w:r><w:t "
         "xml:space=\"preserve\">Text</w:t></w:r>"},
        // A hidden run stays as it is; the translation goes into the visible text.
        {"<w:r>" + hide + "<w:t xml:space=\"preserve\">Hidden note. </w:t></w:r><w:r><w:t>Visible sentence.</w:t></w:r>",
         "VISIBLE SENTENCE.",
         "<w:r>" + hide + "<w:t xml:space=\"preserve\">Hidden note. </w:t></w:r><w:r><w:t xml:space=\"preserve\">VISIBLE SENTENCE.</w:t></w:r>"},
        {"<w:r>" + hide + "<w:t>only hidden</w:t><w:br/></w:r>", "x",
         "<w:r>" + hide + "<w:t>only hidden</w:t><w:br/></w:r><w:r><w:t xml:space=\"preserve\">x</w:t></w:r>"},
        // Text outside tracked insertions and moves takes the translation, and they keep nothing new.
        {ins + "<w:r><w:t xml:space=\"preserve\">Added </w:t></w:r></w:ins><w:r><w:t>old text.</w:t></w:r>", "ADDED OLD TEXT.",
         ins + "<w:r><w:t xml:space=\"preserve\"/></w:r></w:ins><w:r><w:t xml:space=\"preserve\">ADDED OLD TEXT.</w:t></w:r>"},
        {"<w:moveTo w:id=\"3\" w:author=\"A\"><w:r><w:t>moved</w:t></w:r></w:moveTo><w:hyperlink><w:r><w:t>kept</w:t></w:r></w:hyperlink>",
         "MK",
         "<w:moveTo w:id=\"3\" w:author=\"A\"><w:r><w:t/></w:r></w:moveTo><w:hyperlink><w:r><w:t xml:space=\"preserve\">MK</w:t></w:r></w:hyperlink>"},
        {ins + "<w:r><w:t>all new</w:t></w:r></w:ins>", "ALL NEW",
         ins + "<w:r><w:t xml:space=\"preserve\">ALL NEW</w:t></w:r></w:ins>"},
        // As many lines as the paragraph: each goes where its line began, the breaks stay.
        {control("Name") + lineBreak + control("Street") + lineBreak + "<w:r><w:t>City</w:t></w:r><w:r><w:t>, </w:t></w:r>" +
             control("Zip"),
         "NAME\nSTREET\nCITY ZIP",
         written("NAME") + lineBreak + written("STREET") + lineBreak +
             "<w:r><w:t xml:space=\"preserve\">CITY ZIP</w:t></w:r><w:r><w:t/></w:r>" + sdt("<w:t/>")},
        // An empty line may have no text element when its translation is empty too.
        {"<w:r><w:t>a</w:t><w:br/><w:br/><w:t>b</w:t></w:r>", "A\n\nB",
         "<w:r><w:t xml:space=\"preserve\">A</w:t><w:br/><w:br/><w:t xml:space=\"preserve\">B</w:t></w:r>"},
        // Otherwise the whole translation goes into the first text element, as it always did.
        {control("Name") + lineBreak + control("Street"), "NAME STREET",
         written("NAME STREET") + "<w:r/>" + sdt("<w:t/>")},
        {"<w:r><w:t>a</w:t><w:br/><w:br/><w:t>b</w:t></w:r>", "A\nX\nB",
         "<w:r><w:t xml:space=\"preserve\">A</w:t><w:br/><w:t xml:space=\"preserve\">X</w:t><w:br/><w:t xml:space=\"preserve\">B</w:t><w:t/></w:r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string xml = "<w:document xmlns:w=\"" + W + "\" xmlns:r=\"urn:r\"><w:body><w:p>" + c.body + "</w:p></w:body></w:document>";
        Rewritten r = Rewrite(xml, "word/document.xml", "docx", {{"docx:body:p/0", c.target}});
        XmlDocument source = XmlDocument::Parse(xml);
        if (c.expected.empty()) {
            EXPECT_EQ(r.out, Body(source));
            EXPECT_EQ(r.count, 0);
        } else {
            EXPECT_EQ(r.out, "<w:document xmlns:w=\"" + W + "\" xmlns:r=\"urn:r\"><w:body><w:p>" + c.expected + "</w:p></w:body></w:document>");
            EXPECT_EQ(r.count, 1);
        }
        EXPECT_EQ(r.applied.size(), 1u);
        XmlDocument back = XmlDocument::Parse(r.out);
        EXPECT_EQ(OfficeExtractor::DocxParagraphText(back.Root()->FirstChildElement()->FirstChildElement()), c.target);
        // The size bound holds, and an unchanged paragraph needs no room.
        std::vector<std::int64_t> growth = RSC::RewriteGrowth(source, "word/document.xml", "docx", {{"docx:body:p/0", c.target}}, {});
        std::int64_t bound = RSC::SerializedSize(source, INT64_MAX, "word/document.xml");
        for (std::int64_t g : growth) bound += g;
        EXPECT_EQ(growth.empty(), c.expected.empty());
        EXPECT_LE(RSC::SerializedSize(back, INT64_MAX, "word/document.xml"), bound);
    }
}

TEST(PartRewriter, DocxFieldsGoWhereTheTranslationPlacesThem) {
    // Word and LibreOffice compute a field's result again on layout: a field is one mark in the
    // text, and each mark of the translation takes the next field with all its elements; the text
    // between goes into the first text element of its slot, or a new one beside the field. Each
    // case: body, translations, expected body, warning codes, and what the paragraph reads back
    // as when not its target.
    auto ch = [](const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; };
    auto instr = [](const std::string& code) { return "<w:r><w:instrText>" + code + "</w:instrText></w:r>"; };
    auto run = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
    const std::string empty = "<w:r><w:t xml:space=\"preserve\"/></w:r>";
    auto taken = [](const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; };
    const std::string M = "\xEF\xBF\xBC";
    const std::string page = ch("begin") + instr(" PAGE ") + ch("separate");
    const std::string pageField = page + run("2") + ch("end");
    const std::string pagesField = ch("begin") + instr(" NUMPAGES ") + ch("separate") + run("3") + ch("end");
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> translations;
        std::string expected;
        std::vector<std::string> warnings = {};
        std::string readBack = {};  // of paragraph 0, when not its target
    };
    const std::vector<Case> cases = {
        {"complex field first",
         "<w:p>" + page + run("1") + ch("end") + run(" is the page number") + "</w:p>",
         {{"docx:body:p/0", M + " ist die Seitenzahl"}},
         "<w:p>" + page + run("1") + ch("end") + taken(" ist die Seitenzahl") + "</w:p>"},
        {"simple field first",
         "<w:p><w:fldSimple w:instr=\" PAGE \">" + run("3") + "</w:fldSimple>" + run(" of ") + run("ten") + "</w:p>",
         {{"docx:body:p/0", M + " von zehn"}},
         "<w:p><w:fldSimple w:instr=\" PAGE \">" + run("3") + "</w:fldSimple>" + taken(" von zehn") + empty + "</w:p>"},
        {"field inside the instructions of another: one mark for both",
         "<w:p>" + ch("begin") + instr(" IF ") + page + run("1") + ch("end") + instr(" = 1 ") + ch("separate") +
             run("first") + ch("end") + run(" page") + "</w:p>",
         {{"docx:body:p/0", "erste" + M}},
         "<w:p><w:r><w:t xml:space=\"preserve\">erste</w:t><w:fldChar w:fldCharType=\"begin\"/></w:r>" + instr(" IF ") + page + run("1") + ch("end") + instr(" = 1 ") +
             ch("separate") + run("first") + ch("end") + empty + "</w:p>"},
        {"field inside the result of another",
         "<w:p>" + ch("begin") + instr(" REF x ") + ch("separate") + page + run("2") + ch("end") + run(" more") +
             ch("end") + run(" after") + "</w:p>",
         {{"docx:body:p/0", M + " danach"}},
         "<w:p>" + ch("begin") + instr(" REF x ") + ch("separate") + page + run("2") + ch("end") + run(" more") +
             ch("end") + taken(" danach") + "</w:p>"},
        {"a footer of two fields, placed",
         "<w:p>" + run("Page ") + pageField + run(" of ") + pagesField + "</w:p>",
         {{"docx:body:p/0", "Seite " + M + " von " + M}},
         "<w:p>" + taken("Seite ") + pageField + taken(" von ") + pagesField + "</w:p>"},
        {"a field the translation does not place stays after its text, with a warning",
         "<w:p>" + run("Page ") + pageField + run(" of ") + pagesField + "</w:p>",
         {{"docx:body:p/0", "Seite " + M}},
         "<w:p>" + taken("Seite ") + pageField + empty + pagesField + "</w:p>",
         {"office.unplaced_field"}, "Seite " + M + M},
        {"a mark without a field is dropped, with a warning; text beside a field goes into its run",
         "<w:p>" + run("a") + pageField + "</w:p>", {{"docx:body:p/0", M + "x" + M + "y"}},
         "<w:p>" + empty + page + run("2") + "<w:r><w:fldChar w:fldCharType=\"end\"/><w:t xml:space=\"preserve\">xy</w:t></w:r></w:p>",
         {"office.surplus_field_mark"}, M + "xy"},
        {"text after a simple field gets a run with the properties of the field's run",
         "<w:p><w:fldSimple w:instr=\"DATE\"><w:r><w:rPr><w:b/></w:rPr><w:t>12/17/26</w:t></w:r></w:fldSimple></w:p>",
         {{"docx:body:p/0", "am " + M + "."}},
         "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">am </w:t></w:r><w:fldSimple w:instr=\"DATE\"><w:r><w:rPr><w:b/></w:rPr>"
         "<w:t>12/17/26</w:t></w:r></w:fldSimple><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">.</w:t></w:r></w:p>"},
        {"a result spanning paragraphs keeps its text in each",
         "<w:p>" + ch("begin") + instr(" TOC ") + ch("separate") + run("Intro") + "</w:p><w:p>" + run("Entry") +
             ch("end") + run(" tail") + "</w:p>",
         {{"docx:body:p/0", "Einleitung"}, {"docx:body:p/1", "Ende"}},
         "<w:p>" + ch("begin") + instr(" TOC ") + ch("separate") + taken("Einleitung") + "</w:p><w:p>" + empty +
             ch("end") + taken("Ende") + "</w:p>"},
        {"an end without a begin, and a field char without a type, open no result",
         "<w:p>" + ch("end") + run("a") + "<w:r><w:fldChar/></w:r>" + run("b") + "</w:p>", {{"docx:body:p/0", "x"}},
         "<w:p>" + ch("end") + taken("x") + "<w:r><w:fldChar/></w:r>" + empty + "</w:p>"},
        {"a link's result is its text: it takes the translation, as a w:hyperlink's text does",
         "<w:p>" + ch("begin") + instr(" HYPER") + instr("LINK \"https://x.test\" ") + ch("separate") + run("site") +
             ch("end") + run(" and more") + "</w:p>",
         {{"docx:body:p/0", "Seite und mehr"}},
         "<w:p>" + ch("begin") + instr(" HYPER") + instr("LINK \"https://x.test\" ") + ch("separate") +
             taken("Seite und mehr") + ch("end") + empty + "</w:p>"},
        {"a simple link field, named in lower case",
         "<w:p><w:fldSimple w:instr=\"hyperlink \\l x\">" + run("there") + "</w:fldSimple>" + run(" now") + "</w:p>",
         {{"docx:body:p/0", "dort jetzt"}},
         "<w:p><w:fldSimple w:instr=\"hyperlink \\l x\">" + taken("dort jetzt") + "</w:fldSimple>" + empty + "</w:p>"},
        {"a field whose name only begins like a link's computes its result",
         "<w:p><w:fldSimple w:instr=\"HYPERLINKS\">" + run("1") + "</w:fldSimple>" + run(" x") + "</w:p>",
         {{"docx:body:p/0", M + " y"}},
         "<w:p><w:fldSimple w:instr=\"HYPERLINKS\">" + run("1") + "</w:fldSimple>" + taken(" y") + "</w:p>"},
        {"breaks of the translation follow the element that takes them; a field's own stay in it",
         "<w:p>" + page + "<w:r><w:t>1</w:t><w:br/></w:r>" + ch("end") +
             "<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t></w:r></w:p>",
         {{"docx:body:p/0", M + "x\ny\tz"}},
         "<w:p>" + page + "<w:r><w:t>1</w:t><w:br/></w:r>" + ch("end") +
             "<w:r><w:t xml:space=\"preserve\">x</w:t><w:br w:type=\"page\"/><w:t xml:space=\"preserve\">y</w:t><w:tab/>"
             "<w:t xml:space=\"preserve\">z</w:t><w:t/></w:r></w:p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranslationMap t;
        for (const auto& [id, target] : c.translations) t.Set(id, target);
        Rewritten r = Rewrite(Docx(c.body), "word/document.xml", "docx", t);
        EXPECT_EQ(r.out, Docx(c.expected));
        EXPECT_EQ(r.count, static_cast<int>(c.translations.size()));
        std::vector<std::string> codes;
        for (const OfficeWarning& w : r.warnings) {
            codes.push_back(w.Code);
            EXPECT_EQ(w.UnitId, std::optional<std::string>("docx:body:p/0"));
            EXPECT_EQ(w.Part, std::optional<std::string>("word/document.xml"));
        }
        EXPECT_EQ(codes, c.warnings);
        XmlDocument back = XmlDocument::Parse(r.out);
        std::size_t index = 0;
        for (const XmlNode* n : DescendantElements(back.DocumentNode())) {
            if (!n->Is(W, "p")) continue;
            const std::string_view* target = t.Find("docx:body:p/" + std::to_string(index++));
            if (target) {
                std::string want = index == 1 && !c.readBack.empty() ? c.readBack : std::string(*target);
                EXPECT_EQ(OfficeExtractor::DocxParagraphText(n), want) << index - 1;
            }
        }
    }
}

TEST(PartRewriter, PptxParagraphShapes) {
    std::string xml = Pptx(
        "<a:p><a:pPr algn=\"ctr\"/><a:r><a:rPr lang=\"en-US\" b=\"1\"/><a:t>Slide </a:t></a:r>"
        "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>3</a:t></a:fld><a:r><a:rPr lang=\"de\"/><a:t> of</a:t></a:r>"
        "<a:br/><a:r><a:t>9</a:t></a:r><a:endParaRPr lang=\"en-US\"/></a:p>"
        "<a:p><a:pPr/><a:endParaRPr/></a:p><a:p/>");
    Rewritten r = Rewrite(xml, "ppt/slides/slide1.xml", "pptx",
                    {{"pptx:slide/1:p/0", "One\nTwo\r"}, {"pptx:slide/1:p/1", "E"}, {"pptx:slide/1:p/2", ""}});
    EXPECT_EQ(r.out,
              Pptx("<a:p><a:pPr algn=\"ctr\"/><a:r><a:rPr lang=\"en-US\" b=\"1\"/><a:t xml:space=\"preserve\">One</a:t></a:r>"
                   "<a:br/><a:r><a:rPr lang=\"en-US\" b=\"1\"/><a:t xml:space=\"preserve\">Two&#xD;</a:t></a:r>"
                   "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>3</a:t></a:fld><a:endParaRPr lang=\"en-US\"/></a:p>"
                   "<a:p><a:pPr/><a:r><a:t xml:space=\"preserve\">E</a:t></a:r><a:endParaRPr/></a:p>"
                   "<a:p/>"));
    // The last translation is the paragraph's own (empty) text: applied, and nothing changes.
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.applied.size(), 3u);
}

TEST(PartRewriter, PptxFieldsGoWhereTheTranslationPlacesThem) {
    // Each mark takes the next field of the paragraph, moved there; the lines around it become
    // runs with the first run's properties. Fields not placed follow the text, marks without a
    // field are dropped, each with a warning.
    const std::string fld = "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>3</a:t></a:fld>";
    const std::string date = "<a:fld id=\"{2}\" type=\"datetime1\"><a:t>1/1/99</a:t></a:fld>";
    const std::string body = "<a:p><a:r><a:rPr b=\"1\"/><a:t>Slide </a:t></a:r>" + fld + "<a:r><a:t> of the deck</a:t></a:r>" +
                             date + "<a:endParaRPr/></a:p>";
    auto r = [](const std::string& t) { return "<a:r><a:rPr b=\"1\"/><a:t xml:space=\"preserve\">" + t + "</a:t></a:r>"; };
    const std::string M = "\xEF\xBF\xBC";
    struct Case {
        std::string target, expected;
        std::vector<std::string> warnings;
        std::string readBack;
    } cases[] = {
        {"Folie " + M + " des Decks, " + M, "<a:p>" + r("Folie ") + fld + r(" des Decks, ") + date + "<a:endParaRPr/></a:p>", {}, ""},
        {M + M + "\nx", "<a:p>" + fld + date + "<a:br/>" + r("x") + "<a:endParaRPr/></a:p>", {}, ""},
        {"Folie " + M, "<a:p>" + r("Folie ") + fld + date + "<a:endParaRPr/></a:p>", {"office.unplaced_field"},
         "Folie " + M + M},
        {"a" + M + "b" + M + "c" + M + "d", "<a:p>" + r("a") + fld + r("b") + date + r("cd") + "<a:endParaRPr/></a:p>",
         {"office.surplus_field_mark"}, "a" + M + "b" + M + "cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Rewritten out = Rewrite(Pptx(body), "ppt/slides/slide1.xml", "pptx", {{"pptx:slide/1:p/0", c.target}});
        EXPECT_EQ(out.out, Pptx(c.expected));
        std::vector<std::string> codes;
        for (const OfficeWarning& w : out.warnings) codes.push_back(w.Code);
        EXPECT_EQ(codes, c.warnings);
        XmlDocument back = XmlDocument::Parse(out.out);
        EXPECT_EQ(OfficeExtractor::PptxParagraphText(back.Root()->FirstChildElement()),
                  c.readBack.empty() ? c.target : c.readBack);
    }
    // A field inside a run (no writer puts one there) is a mark like one beside it.
    for (const std::string& inRun :
         {"<a:r><a:rPr b=\"1\"/><a:t>a" + fld + "b</a:t></a:r>", "<a:r><a:rPr b=\"1\"/>" + fld + "<a:t>b</a:t></a:r>"}) {
        SCOPED_TRACE(inRun);
        Rewritten out = Rewrite(Pptx("<a:p>" + inRun + "</a:p>"), "ppt/slides/slide1.xml", "pptx",
                                {{"pptx:slide/1:p/0", "A" + M + "B"}});
        EXPECT_EQ(out.out, Pptx("<a:p>" + r("A") + fld + r("B") + "</a:p>"));
        EXPECT_TRUE(out.warnings.empty());
    }
}

TEST(PartRewriter, MissingTranslationPolicies) {
    std::string docx = Docx("<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>  </w:t></w:r></w:p><w:p/>"
                            "<w:p><w:r><w:t>World</w:t></w:r></w:p>");
    OfficeOptions o;
    for (const char* policy : {"preserve", "Warn", "ERROR", ""}) {
        o.MissingTranslationPolicy = policy;
        Rewritten r = Rewrite(docx, "word/document.xml", "docx", {}, o);
        EXPECT_TRUE(r.warnings.empty()) << policy;
        EXPECT_EQ(r.out, Body(XmlDocument::Parse(docx))) << policy;
    }
    o.MissingTranslationPolicy = "warn";
    Rewritten w = Rewrite(docx, "word/document.xml", "docx", {{"docx:body:p/0", "Hallo"}}, o);
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_EQ(w.warnings[0], (OfficeWarning{"office.missing_translation", "Missing translation for docx:body:p/3",
                                            "docx:body:p/3", "word/document.xml"}));
    o.MissingTranslationPolicy = "error";
    try {
        Rewrite(docx, "word/document.xml", "docx", {{"docx:body:p/0", "Hallo"}}, o);
        ADD_FAILURE();
    } catch (const OfficeReinsertionException& e) {
        EXPECT_STREQ(e.what(), "Missing translation for docx:body:p/3");
    }
    // White space counts only in diagram data.
    o.MissingTranslationPolicy = "warn";
    std::string spaces = "<dgm:dataModel xmlns:dgm=\"urn:d\" xmlns:a=\"" + A + "\"><a:p><a:r><a:t>  </a:t></a:r></a:p></dgm:dataModel>";
    EXPECT_TRUE(Rewrite(spaces, "ppt/slides/slide1.xml", "pptx", {}, o).warnings.empty());
    Rewritten dg = Rewrite(spaces, "ppt/diagrams/data1.xml", "pptx", {}, o);
    ASSERT_EQ(dg.warnings.size(), 1u);
    EXPECT_EQ(dg.warnings[0].UnitId, "pptx:diagram/data1:p/0");
    // A paragraph of only fields and white space was no unit, in diagram data too; a comment
    // holding the mark character is text.
    std::string fields = Docx("<w:p><w:fldSimple w:instr=\"PAGE\"/><w:r><w:t> </w:t></w:r></w:p>"
                              "<w:p><w:fldSimple w:instr=\"PAGE\"/><w:r><w:t>x</w:t></w:r></w:p>");
    Rewritten df = Rewrite(fields, "word/document.xml", "docx", {}, o);
    ASSERT_EQ(df.warnings.size(), 1u);
    EXPECT_EQ(df.warnings[0].UnitId, "docx:body:p/1");
    std::string slide = "<dgm:dataModel xmlns:dgm=\"urn:d\" xmlns:a=\"" + A + "\"><a:p><a:fld id=\"1\"/><a:r><a:t> </a:t></a:r></a:p></dgm:dataModel>";
    EXPECT_TRUE(Rewrite(slide, "ppt/diagrams/data1.xml", "pptx", {}, o).warnings.empty());
    std::string mark = "<p:cmLst xmlns:p=\"" + P + "\"><p:cm><p:text>\xEF\xBF\xBC</p:text></p:cm></p:cmLst>";
    EXPECT_EQ(Rewrite(mark, "ppt/comments/comment1.xml", "pptx", {}, o).warnings.size(), 1u);
}

TEST(PartRewriter, CommentsMetadataAltTextAndHiddenSlides) {
    std::string comments = "<p:cmLst xmlns:p=\"" + P + "\"><p:cm authorId=\"0\"><p:pos x=\"1\"/><p:text>Fix</p:text></p:cm></p:cmLst>";
    Rewritten c = Rewrite(comments, "ppt/comments/comment1.xml", "pptx", {{"pptx:comment/comment1:comment/3", "Repair <now>"}});
    EXPECT_EQ(c.count, 1);
    EXPECT_NE(c.out.find("<p:text>Repair &lt;now&gt;</p:text>"), std::string::npos);

    std::string core = "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:title> </dc:title><dc:creator>Ann</dc:creator><cp:revision>2</cp:revision></cp:coreProperties>";
    Rewritten m = Rewrite(core, "docProps/core.xml", "pptx",
                    {{"pptx:metadata/core:property/title/1", "T"}, {"pptx:metadata/core:property/revision/3", "9"}});
    EXPECT_EQ(m.applied, AppliedSet{"pptx:metadata/core:property/title/1"});
    EXPECT_NE(m.out.find("<dc:title>T</dc:title>"), std::string::npos);

    std::string custom = "<Properties xmlns=\"urn:c\" xmlns:vt=\"urn:vt\"><property name=\"Client\"><vt:lpwstr>Acme</vt:lpwstr>"
                         "</property><property name=\"\"><vt:lpwstr>x</vt:lpwstr></property></Properties>";
    Rewritten cu = Rewrite(custom, "docProps/custom.xml", "pptx",
                     {{"pptx:metadata/custom:property/Client/2", "Globex"}, {"pptx:metadata/custom:property//4", "y"}});
    EXPECT_EQ(cu.count, 2);
    EXPECT_NE(cu.out.find("<vt:lpwstr>Globex</vt:lpwstr>"), std::string::npos);

    // The picture's alt text keeps the index it had before the text box's runs changed.
    std::string slide = Pptx("<p:sp><p:txBody><a:p><a:r><a:t>A</a:t></a:r><a:r><a:t>B</a:t></a:r></a:p></p:txBody></p:sp>"
                             "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"x\" descr=\"A dog\" title=\" \"/></p:nvPicPr></p:pic>");
    TranslationMap t{{"pptx:slide/2:p/0", "X\nY\nZ"}, {"pptx:slide/2:alt/10/descr", "Ein Hund"}, {"pptx:slide/2:alt/10/title", "T"}};
    Rewritten a = Rewrite(slide, "ppt/slides/slide2.xml", "pptx", t);
    EXPECT_NE(a.out.find("descr=\"Ein Hund\""), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("title=\" \""), std::string::npos);
    EXPECT_EQ(a.applied, (AppliedSet{"pptx:slide/2:p/0", "pptx:slide/2:alt/10/descr"}));

    OfficeOptions hidden;
    hidden.IncludeHiddenSlides = false;
    hidden.MissingTranslationPolicy = "error";
    std::string hiddenSlide = Pptx("<a:p><a:r><a:t>Secret</a:t></a:r></a:p>", " show=\"0\"");
    Rewritten h = Rewrite(hiddenSlide, "ppt/slides/slide3.xml", "pptx", {{"pptx:slide/3:p/0", "x"}}, hidden);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.out, Body(XmlDocument::Parse(hiddenSlide)));
}

TEST(PartRewriter, NodesTakenOutByAnEarlierReplacementReceiveNothing) {
    // A paragraph hidden inside a run goes away with the run; its translation must not count.
    std::string xml = Pptx("<a:p><a:r><a:t>x</a:t><a:p><a:r><a:t>inner</a:t></a:r></a:p></a:r></a:p>");
    Rewritten r = Rewrite(xml, "ppt/slides/slide1.xml", "pptx", {{"pptx:slide/1:p/0", "A"}, {"pptx:slide/1:p/1", "B"}});
    EXPECT_EQ(r.applied, AppliedSet{"pptx:slide/1:p/0"});
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.out.find('B'), std::string::npos);

    // The count is per part, even when the id was applied in an earlier part of the request.
    XmlDocument doc = XmlDocument::Parse(Pptx("<a:p><a:r><a:t>x</a:t></a:r></a:p>"));
    AppliedSet applied{"pptx:slide/1:p/0"};
    std::vector<OfficeWarning> w;
    EXPECT_EQ(PartRewriter::RewritePart(doc, "ppt/slides/slide01.xml", "pptx", {{"pptx:slide/1:p/0", "y"}}, applied, {}, w), 1);
}

TEST(RewriteSizeControl, EscapedBoundsAndSaturation) {
    struct {
        const char* text;
        std::int64_t inText, inAttribute;
    } cases[] = {{"<>", 8, 8},   {"&", 5, 5},        {"\"", 1, 6},         {"\t", 1, 5},           {"\n", 1, 5},
                 {"\r", 5, 5},   {"\xC3\xA9", 2, 2}, {"\xF0\x9F\x98\x80", 4, 4}, {"abc'", 4, 4}, {"", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(RSC::EscapedUpperByteCount(c.text, false), c.inText) << c.text;
        EXPECT_EQ(RSC::EscapedUpperByteCount(c.text, true), c.inAttribute) << c.text;
        // The bound is what the serializer really writes.
        XmlDocument doc = XmlDocument::Parse("<a/>");
        doc.SetTextContent(doc.Root(), c.text);
        doc.SetAttribute(doc.Root(), "", "v", "", c.text);
        EXPECT_EQ(Body(doc).size(), (*c.text ? 12 : 9) + static_cast<std::size_t>(c.inText + c.inAttribute)) << c.text;
    }
    EXPECT_EQ(RSC::MultiplySaturated(0, INT64_MAX), 0);
    EXPECT_EQ(RSC::MultiplySaturated(3, 4), 12);
    EXPECT_EQ(RSC::MultiplySaturated(INT64_MAX / 2 + 1, 2), INT64_MAX);
    EXPECT_EQ(RSC::AddSaturated(INT64_MAX - 1, 5), INT64_MAX);
}

TEST(RewriteSizeControl, EscapedBoundsHoldAtEveryPlaceInALongText) {
    // Long plain runs are passed over many bytes at a time: a byte to escape, a multi-byte
    // character or DEL at any place of one (its first, its last, across the step) still counts.
    struct {
        const char* text;
        std::int64_t inText, inAttribute;
    } cases[] = {{"<", 4, 4},  {">", 4, 4},   {"&", 5, 5},         {"\"", 1, 6},
                 {"\t", 1, 5}, {"\n", 1, 5},  {"\r", 5, 5},        {"\xC3\xA9", 2, 2},
                 {"\x7F", 1, 1}, {"'", 1, 1}, {"\xF0\x9F\x98\x80", 4, 4}};
    constexpr std::size_t kRun = 40;
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= kRun; ++at) {
            std::string text = std::string(at, 'a') + c.text + std::string(kRun - at, 'b');
            SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(c.text[0]) << " at " << at);
            EXPECT_EQ(RSC::EscapedUpperByteCount(text, false), static_cast<std::int64_t>(kRun) + c.inText);
            EXPECT_EQ(RSC::EscapedUpperByteCount(text, true), static_cast<std::int64_t>(kRun) + c.inAttribute);
            XmlDocument doc = XmlDocument::Parse("<a/>");
            doc.SetTextContent(doc.Root(), text);
            doc.SetAttribute(doc.Root(), "", "v", "", text);
            std::string body = Body(doc);
            EXPECT_EQ(body.size(), 12 + 2 * kRun + static_cast<std::size_t>(c.inText + c.inAttribute));
            // What is written reads back as the text.
            XmlDocument back = XmlDocument::Parse(body);
            EXPECT_EQ(back.Root()->FirstChild->Value(), text);
            EXPECT_EQ(*back.Root()->Attribute("", "v"), text);
        }
    }
}

TEST(RewriteSizeControl, GrowthFormulas) {
    // DOCX: E(t) + 64 - S with text elements, + 256 without.
    XmlDocument docx = XmlDocument::Parse(Docx("<w:p><w:r><w:t>abcd</w:t></w:r><w:r><w:t>ef</w:t></w:r></w:p><w:p/>"));
    EXPECT_EQ(RSC::DocxRewriteGrowth(docx, "word/document.xml", {{"docx:body:p/0", "<&>"}, {"docx:body:p/1", "xy"}}),
              (std::vector<std::int64_t>{13 + 64 - 6, 2 + 256}));
    EXPECT_EQ(RSC::DocxRewriteGrowth(docx, "word/document.xml", {{"docx:body:p/0", ""}}), std::vector<std::int64_t>{58});
    std::string longText(200, 'z');
    XmlDocument shrink = XmlDocument::Parse(Docx("<w:p><w:r><w:t>" + longText + "</w:t></w:r></w:p>"));
    EXPECT_EQ(RSC::DocxRewriteGrowth(shrink, "word/document.xml", {{"docx:body:p/0", "a"}}), std::vector<std::int64_t>{0});

    // PPTX: two line feeds over runs whose first properties measure R bytes.
    XmlDocument pptx = XmlDocument::Parse(Pptx("<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>Hi</a:t></a:r><a:br/>"
                                               "<a:r><a:t>you</a:t></a:r></a:p>"));
    XmlNode* rPr = pptx.Root()->FirstChildElement()->FirstChildElement()->FirstChildElement();
    std::int64_t r = RSC::SerializedSize(rPr);
    EXPECT_EQ(r, static_cast<std::int64_t>(std::string("<a:rPr xmlns:a=\"" + A + "\" lang=\"en-US\"/>").size()));
    auto g = RSC::PptxRewriteGrowth(pptx, "ppt/slides/slide1.xml", {{"pptx:slide/1:p/0", "a\nb\nc"}}, {});
    EXPECT_EQ(g, std::vector<std::int64_t>{5 + 3 * (r + 192) + 2 * 64 - 5});

    // Comments, metadata and alt text: only what the new text adds.
    XmlDocument alt = XmlDocument::Parse(Pptx("<p:cNvPr descr=\"ab\" title=\"  \"/>"));
    EXPECT_EQ(RSC::PptxRewriteGrowth(alt, "ppt/slides/slide1.xml",
                                     {{"pptx:slide/1:alt/1/descr", "a\"b"}, {"pptx:slide/1:alt/1/title", "x"}}, {}),
              std::vector<std::int64_t>{8 - 2});
    OfficeOptions noAlt;
    noAlt.IncludeAltText = false;
    EXPECT_TRUE(RSC::PptxRewriteGrowth(alt, "ppt/slides/slide1.xml", {{"pptx:slide/1:alt/1/descr", "x"}}, noAlt).empty());
}

TEST(RewriteSizeControl, DocxGrowthBoundsEveryRewriteAndTextReadsBack) {
    // Random paragraphs of runs, text, tabs, breaks, fields, anchors, alternatives, ruby and text
    // boxes under three ways of naming the namespace; random targets with tabs, line feeds and
    // carriage returns. The rewritten part is never larger than its size plus the growths, and each
    // paragraph reads back as its target.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&](std::uint64_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed % n;
    };
    const std::string pieces[] = {"<P:t>ab</P:t>", "<P:tab/>", "<P:br/>", "<P:cr/>", "<P:t xml:space=\"preserve\"> </P:t>",
                                  "<P:rPr><P:b/></P:rPr>", "<P:instrText>X</P:instrText>", "<P:br P:type=\"page\"/>",
                                  "<P:fldChar P:fldCharType=\"begin\"/>", "<P:fldChar P:fldCharType=\"separate\"/>",
                                  "<P:fldChar P:fldCharType=\"end\"/>", "<P:t/>", "<P:noBreakHyphen/>", "<P:softHyphen/>",
                                  "<P:sym P:font=\"Wingdings\" P:char=\"F0FE\"/>", "<P:instrText>HYPERLINK</P:instrText>",
                                  "<P:br P:type=\"column\"/>", "<P:sym P:font=\"X\" P:char=\"0041\"/>",
                                  "<P:footnoteReference P:id=\"1\"/>", "<P:ptab P:alignment=\"right\"/>",
                                  "<P:commentRangeStart P:id=\"0\"/>",
                                  "<P:ruby><P:rt><P:r><P:t>yomi</P:t><P:tab/></P:r></P:rt><P:rubyBase><P:r><P:t>k</P:t></P:r>"
                                  "</P:rubyBase></P:ruby>",
                                  "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                                  "<mc:Choice><P:t>c</P:t><P:tab/></mc:Choice><mc:Fallback><P:t>f</P:t><P:br/></mc:Fallback>"
                                  "</mc:AlternateContent>",
                                  "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><m:r><m:t>x</m:t>"
                                  "</m:r></m:oMath>",
                                  "<P:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                                  "<P:txbxContent><P:p><P:r><P:t>in</P:t></P:r></P:p></P:txbxContent></wp:inline></P:drawing>",
                                  "<P:pict><P:txbxContent><P:p><P:r><P:t>" + std::string(300, 'i') + "</P:t><P:tab/>"
                                  "</P:r></P:p><P:p><P:r><P:tab/><P:br/></P:r></P:p></P:txbxContent></P:pict>"};
    const std::string chars[] = {"a", "\t", "\n", "\r", "<", "&", "\xC3\xA9", " ",
                                 "\xEF\xBF\xBC", "\xE2\x80\x91", "\xC2\xAD", "\xEF\x83\xBE", "k", "c"};
    // What a paragraph reads back as beside its target: fields stay, each once, and kept page
    // breaks add line feeds; all else is the target's.
    auto count = [](std::string_view text, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string_view::npos; at += what.size()) ++n;
        return n;
    };
    auto plain = [](std::string text) {
        for (std::string_view drop : {std::string_view("\xEF\xBF\xBC"), std::string_view("\n")})
            for (std::size_t at; (at = text.find(drop)) != std::string::npos;) text.erase(at, drop.size());
        return text;
    };
    struct Naming {
        std::string open, prefix, close;
    };
    const std::vector<Naming> namings = {
        {"<w:document xmlns:w=\"" + W + "\"><w:body>", "w:", "</w:body></w:document>"},
        {"<document xmlns=\"" + W + "\"><body>", "", "</body></document>"},
        {"<x:document xmlns:x=\"" + W + "\"><x:body>", "x:", "</x:body></x:document>"},
    };
    // Runs in bound controls and check boxes too, in the later rounds: a control's unit reads back
    // as its target, the paragraph's as its own.
    const std::string controlOpen[] = {
        "<P:sdt><P:sdtPr><P:dataBinding P:xpath=\"/a[1]\" P:storeItemID=\"{1}\"/></P:sdtPr><P:sdtContent>",
        "<P:sdt><P:sdtPr><w14:checkbox xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"/></P:sdtPr>"
        "<P:sdtContent>"};
    for (int round = 0; round < 450; ++round) {
        const bool controls = round >= 300;
        const Naming& n = namings[round % namings.size()];
        std::string body;
        int paragraphs = 1 + static_cast<int>(next(4));
        for (int p = 0; p < paragraphs; ++p) {
            body += "<P:p>";
            if (next(3) == 0) body += "<P:pPr><P:tabs><P:tab P:val=\"left\"/></P:tabs></P:pPr>";
            for (int r = static_cast<int>(next(4)); r > 0; --r) {
                // Some runs sit in a simple field, whose result the rewrite passes over.
                bool simple = next(5) == 0;
                if (simple) body += "<P:fldSimple P:instr=\"PAGE\">";
                const bool control = controls && next(3) == 0;
                if (control) body += controlOpen[next(4) == 0];
                body += "<P:r>";
                for (int k = static_cast<int>(next(4)); k > 0; --k) body += pieces[next(std::size(pieces))];
                body += "</P:r>";
                if (control) body += "</P:sdtContent></P:sdt>";
                if (simple) body += "</P:fldSimple>";
            }
            body += "</P:p>";
        }
        std::string xml = body;
        for (std::size_t at; (at = xml.find("P:")) != std::string::npos;) xml.replace(at, 2, n.prefix);
        xml = n.open + xml + n.close;
        SCOPED_TRACE(xml);
        XmlDocument doc = XmlDocument::Parse(xml);
        // Every paragraph, those of text boxes included, may get a target.
        TranslationMap t;
        std::vector<std::string> before;
        for (const XmlNode* e : DescendantElements(doc.DocumentNode())) {
            if (!e->Is(W, "p")) continue;
            std::string target;
            for (int k = static_cast<int>(next(8)); k > 0; --k) target += chars[next(std::size(chars))];
            if (next(4) != 0) t["docx:body:p/" + std::to_string(before.size())] = target;
            before.push_back(OfficeExtractor::DocxParagraphText(e));
        }
        std::map<std::string, std::string> controlsBefore = ControlTexts(doc);
        for (const auto& [id, text] : controlsBefore) {
            std::string target;
            for (int k = static_cast<int>(next(8)); k > 0; --k) target += chars[next(std::size(chars))];
            if (next(4) != 0) t[id] = target;
        }
        std::int64_t bound = RSC::SerializedSize(doc, INT64_MAX, "part");
        for (std::int64_t g : RSC::DocxRewriteGrowth(doc, "word/document.xml", t)) bound = RSC::AddSaturated(bound, g);
        AppliedSet applied;
        std::vector<OfficeWarning> warnings;
        PartRewriter::RewritePart(doc, "word/document.xml", "docx", t, applied, {}, warnings);
        EXPECT_LE(RSC::SerializedSize(doc, INT64_MAX, "part"), bound);
        StringSink out;
        XmlSerializer::Save(doc, out);
        XmlDocument back = XmlDocument::Parse(out.data);
        int index = 0;
        for (XmlNode* e : DescendantElements(back.DocumentNode())) {
            if (!e->Is(W, "p")) continue;
            auto it = t.Find("docx:body:p/" + std::to_string(index));
            // A paragraph without a target keeps its text, also inside a translated one.
            std::string text = OfficeExtractor::DocxParagraphText(e);
            if (it) SCOPED_TRACE("target " + std::string(*it));
            if (!it) {
                EXPECT_EQ(text, before[index]) << index;
            } else {
                EXPECT_EQ(plain(text), plain(std::string(*it))) << index;
                EXPECT_EQ(count(text, "\xEF\xBF\xBC"), count(before[index], "\xEF\xBF\xBC")) << index;
                EXPECT_GE(count(text, "\n"), count(*it, "\n")) << index;
                if (count(before[index], "\xEF\xBF\xBC") == 0 && count(*it, "\xEF\xBF\xBC") == 0 &&
                    count(before[index], "\n") <= count(*it, "\n")) {
                    EXPECT_EQ(text, *it) << index;
                }
            }
            ++index;
        }
        std::map<std::string, std::string> after = ControlTexts(back);
        for (const auto& [id, text] : controlsBefore) {
            auto it = t.Find(id);
            std::string now = after[id];
            if (!it) {
                EXPECT_EQ(now, text) << id;
            } else {
                EXPECT_EQ(plain(now), plain(std::string(*it))) << id;
                EXPECT_EQ(count(now, "\xEF\xBF\xBC"), count(text, "\xEF\xBF\xBC")) << id;
            }
        }
    }
}

TEST(RewriteSizeControl, PreflightCountsWhatTheRewriteWrites) {
    // Parts where the rewrite writes markup beyond the plain growth formulas: the end tag of an
    // empty element that gains text, names under a long prefix, a new run when the only text
    // element sits in a break the rewrite removes, an empty text element past a field result
    // that takes the text, run properties copied where a default namespace is in scope. A limit one byte under the rewritten size must fail the preflight.
    const std::string L = "L" + std::string(99, 'o');
    std::string noNamespace;
    for (int i = 0; i < 60; ++i) noNamespace += "<b/>";
    struct {
        const char* name;
        std::string part, format, xml;
        TranslationMap t;
        bool exact;  // the bound is the rewritten size itself
    } cases[] = {
        {"comment text element written empty", "ppt/comments/comment1.xml", "pptx",
         "<p:cmLst xmlns:p=\"" + P + "\"><p:cm><p:text/></p:cm></p:cmLst>",
         {{"pptx:comment/comment1:comment/2", "c"}}, true},
        {"core property written empty", "docProps/core.xml", "pptx",
         "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\"><dc:title/></cp:coreProperties>",
         {{"pptx:metadata/core:property/title/1", "Titel"}}, true},
        {"docx empty text element under a long prefix", "word/document.xml", "docx",
         "<" + L + ":document xmlns:" + L + "=\"" + W + "\"><" + L + ":body><" + L + ":p><" + L + ":r><" + L +
             ":t/></" + L + ":r></" + L + ":p></" + L + ":body></" + L + ":document>",
         {{"docx:body:p/0", "x"}}, true},
        {"docx empty text element under a long prefix after a field result", "word/document.xml", "docx",
         "<w:document xmlns:" + L + "=\"" + W + "\" xmlns:w=\"" + W + "\"><w:body><w:p><w:fldSimple><w:r><w:t>1</w:t>"
             "</w:r></w:fldSimple><" + L + ":r><" + L + ":t/></" + L + ":r></w:p></w:body></w:document>",
         {{"docx:body:p/0", "x"}}, false},
        {"docx text only inside a break", "word/document.xml", "docx",
         "<w:document xmlns:" + L + "=\"" + W + "\" xmlns:w=\"" + W + "\"><w:body><" + L +
             ":p><w:r><w:br><w:t>x</w:t></w:br></w:r></" + L + ":p></w:body></w:document>",
         {{"docx:body:p/0", "x"}}, false},
        {"pptx paragraph under a long prefix", "ppt/slides/slide1.xml", "pptx",
         "<p:sld xmlns:p=\"" + P + "\" xmlns:" + L + "=\"" + A + "\"><" + L + ":p><" + L + ":endParaRPr/></" + L +
             ":p></p:sld>",
         {{"pptx:slide/1:p/0", "a\nb"}}, false},
        {"docx fields whose slots have no text, under a long prefix, one simple with run properties", "word/document.xml",
         "docx",
         "<" + L + ":document xmlns:" + L + "=\"" + W + "\"><" + L + ":body><" + L + ":p><" + L + ":r><" + L +
             ":fldChar " + L + ":fldCharType=\"begin\"/></" + L + ":r><" + L + ":r><" + L + ":fldChar " + L +
             ":fldCharType=\"end\"/></" + L + ":r><" + L + ":fldSimple " + L + ":instr=\"NUMPAGES\"><" + L + ":r><" + L +
             ":rPr>" + noNamespace + "</" + L + ":rPr></" + L + ":r></" + L + ":fldSimple></" + L + ":p></" + L + ":body></" +
             L + ":document>",
         {{"docx:body:p/0", "Seite \xEF\xBF\xBC von \xEF\xBF\xBC.\tx\ny"}}, false},
        {"docx symbols copied, hyphens written, a page break kept", "word/document.xml", "docx",
         "<w:document xmlns:w=\"" + W + "\"><w:body><w:p><w:r><w:t>a</w:t><w:sym w:font=\"" + L +
             "\" w:char=\"F0FE\"/><w:noBreakHyphen/><w:softHyphen/><w:br w:type=\"page\" w:clear=\"all\"/></w:r></w:p></w:body></w:document>",
         {{"docx:body:p/0", "\xEF\x83\xBE\xEF\x83\xBE\xEF\x83\xBE\xE2\x80\x91\xE2\x80\x91\xC2\xAD\xC2\xAD"}}, false},
        {"pptx fields splitting lines into runs with large properties", "ppt/slides/slide1.xml", "pptx",
         "<p:sld xmlns:p=\"" + P + "\" xmlns:a=\"" + A + "\"><a:p><a:r><a:rPr>" + noNamespace +
             "</a:rPr><a:t>x</a:t></a:r><a:fld id=\"1\"/><a:fld id=\"2\"/></a:p></p:sld>",
         {{"pptx:slide/1:p/0", "a\xEF\xBF\xBC" "b\xEF\xBF\xBC" "c"}}, false},
        {"pptx run properties with elements of no namespace", "ppt/slides/slide1.xml", "pptx",
         "<p:sld xmlns:p=\"" + P + "\" xmlns=\"urn:x\" xmlns:a=\"" + A + "\"><a:p><a:r xmlns=\"\"><a:rPr xmlns:a=\"" +
             A + "\">" + noNamespace + "</a:rPr><a:t>x</a:t></a:r></a:p></p:sld>",
         {{"pptx:slide/1:p/0", "a\nb\nc"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc = XmlDocument::Parse(c.xml);
        std::int64_t bound = RSC::SerializedSize(doc, INT64_MAX, c.part);
        for (std::int64_t g : RSC::RewriteGrowth(doc, c.part, c.format, c.t, {})) bound = RSC::AddSaturated(bound, g);
        XmlDocument copy = XmlDocument::Parse(c.xml);
        AppliedSet applied;
        std::vector<OfficeWarning> warnings;
        ASSERT_EQ(PartRewriter::RewritePart(copy, c.part, c.format, c.t, applied, {}, warnings), 1);
        std::int64_t rewritten = RSC::SerializedSize(copy, INT64_MAX, c.part);
        if (c.exact)
            EXPECT_EQ(rewritten, bound);
        else
            EXPECT_LE(rewritten, bound);
        OfficeOptions o;
        o.MaxUnitBytes = rewritten - 1;
        EXPECT_THROW(RSC::PreflightRewritePart(doc, c.part, c.format, c.t, o), OfficeReinsertionException);
        o.MaxUnitBytes = bound;
        EXPECT_NO_THROW(RSC::PreflightRewritePart(doc, c.part, c.format, c.t, o));
    }
}

namespace {
// The preflight's bound holds the rewritten part, and a limit one byte under the rewrite refuses it.
void ExpectBoundHoldsTheRewrite(const std::string& part, const std::string& format, const std::string& xml,
                                const TranslationMap& t) {
    XmlDocument doc = XmlDocument::Parse(xml);
    std::int64_t bound = RSC::SerializedSize(doc, INT64_MAX, part);
    for (std::int64_t g : RSC::RewriteGrowth(doc, part, format, t, {})) bound = RSC::AddSaturated(bound, g);
    XmlDocument copy = XmlDocument::Parse(xml);
    AppliedSet applied;
    std::vector<OfficeWarning> warnings;
    ASSERT_EQ(PartRewriter::RewritePart(copy, part, format, t, applied, {}, warnings), static_cast<int>(t.size()));
    std::int64_t rewritten = RSC::SerializedSize(copy, INT64_MAX, part);
    EXPECT_LE(rewritten, bound);
    OfficeOptions o;
    o.MaxUnitBytes = rewritten - 1;
    EXPECT_THROW(RSC::PreflightRewritePart(doc, part, format, t, o), OfficeReinsertionException);
}
}  // namespace

TEST(RewriteSizeControl, EmptyParagraphsUnderALongPrefixAreBounded) {
    // A paragraph written as "<P:p/>" gains its end tag when the rewrite puts a run into it; under
    // a long prefix the growth formulas leave no room for it.
    const std::string L = "L" + std::string(59, 'o');
    const std::string mc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    auto choice = [](const std::string& inner) {
        return "<mc:AlternateContent><mc:Choice>" + inner + "</mc:Choice></mc:AlternateContent>";
    };
    auto slide = [&](const std::string& body) {
        return "<p:sld xmlns:p=\"" + P + "\" xmlns:" + L + "=\"" + A + "\"" + mc + ">" + body + "</p:sld>";
    };
    auto document = [&](const std::string& body) {
        return "<" + L + ":document xmlns:" + L + "=\"" + W + "\"" + mc + "><" + L + ":body>" + body + "</" + L +
               ":body></" + L + ":document>";
    };
    // Bound to DrawingML in a slide, to WordprocessingML in a document.
    const std::string empty = "<" + L + ":p/>";
    const std::string control = "<" + L + ":p><" + L + ":sdt><" + L + ":sdtPr><" + L + ":dataBinding " + L +
                                ":xpath=\"/a[1]/b[1]\" " + L + ":storeItemID=\"{1}\"/><" + L + ":text/></" + L +
                                ":sdtPr><" + L + ":sdtContent/></" + L + ":sdt></" + L + ":p>";
    struct {
        const char* name;
        std::string part, format, xml;
        TranslationMap t;
    } cases[] = {
        {"pptx, lines", "ppt/slides/slide1.xml", "pptx", slide(empty), {{"pptx:slide/1:p/0", "A\nB"}}},
        {"pptx, inside mc:Choice and beside it", "ppt/slides/slide1.xml", "pptx",
         slide(empty + choice("") + choice(empty)), {{"pptx:slide/1:p/0", "A\nB"}, {"pptx:slide/1:p/1", "A\nB"}}},
        {"pptx, runs under a short prefix bound nearer", "ppt/slides/slide1.xml", "pptx",
         slide("<" + L + ":p xmlns:a=\"" + A + "\"/>"), {{"pptx:slide/1:p/0", "A\nB\nC"}}},
        {"docx", "word/document.xml", "docx", document(empty), {{"docx:body:p/0", "x"}}},
        {"docx, inside mc:Choice and beside it", "word/document.xml", "docx", document(empty + choice(empty)),
         {{"docx:body:p/0", "x"}, {"docx:body:p/1", "y"}}},
        {"docx, an empty bound control", "word/document.xml", "docx", document(control),
         {{"docx:body:p/0/control/0", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectBoundHoldsTheRewrite(c.part, c.format, c.xml, c.t);
    }
}

TEST(RewriteSizeControl, MarksMovedOutOfADeclaringElementAreBounded) {
    // The rewrite takes PPTX marks out of their run or wrapper, and lifts what a DOCX text element,
    // tab or break holds out of it: the serializer then declares again, on each moved element, the
    // namespace only the element left behind bound. Under a long URI the growth formulas leave no
    // room for it; a nested paragraph moved so may also name its new runs under a longer prefix.
    const std::string U = "urn:" + std::string(2000, 'u');
    const std::string x = " xmlns:x=\"" + U + "\"";
    const std::string L = "L" + std::string(399, 'o');
    const std::string mc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    auto times3 = [](const std::string& s) { return s + s + s; };
    const std::string fields = times3("<a:fld><x:y/></a:fld>");
    const std::string nest = "<mc:AlternateContent><mc:Choice><a:p/></mc:Choice></mc:AlternateContent>";
    auto longSlide = [&](const std::string& body) {
        return "<p:sld xmlns:p=\"" + P + "\" xmlns:" + L + "=\"" + A + "\"" + mc + ">" + body + "</p:sld>";
    };
    const std::string held = times3("<x:y/>");
    auto longDocument = [&](const std::string& body) {
        return "<" + L + ":document xmlns:" + L + "=\"" + W + "\"><" + L + ":body><" + L + ":p><" + L + ":r>" + body +
               "</" + L + ":r></" + L + ":p></" + L + ":body></" + L + ":document>";
    };
    struct {
        const char* name;
        std::string part, format, xml;
        TranslationMap t;
    } cases[] = {
        {"pptx fields in a run", "ppt/slides/slide1.xml", "pptx", Pptx("<a:p><a:r" + x + ">" + fields + "</a:r></a:p>"),
         {{"pptx:slide/1:p/0", "A\xEF\xBF\xBC\nB"}}},
        {"pptx fields in a wrapper", "ppt/slides/slide1.xml", "pptx",
         Pptx("<a:p><z:w xmlns:z=\"urn:z\"" + x + ">" + fields + "</z:w></a:p>"), {{"pptx:slide/1:p/0", "A\nB"}}},
        {"pptx fields in a run in a wrapper, the namespace bound again beside", "ppt/slides/slide1.xml", "pptx",
         Pptx("<a:p><z:w xmlns:z=\"urn:z\"" + x + "><a:r xmlns:x=\"urn:v\"><a:fld><x:y/></a:fld></a:r><a:r>" + fields +
              "</a:r></z:w></a:p>"),
         {{"pptx:slide/1:p/0", "A"}}},
        {"pptx nested paragraph, its prefix bound in the run it leaves", "ppt/slides/slide1.xml", "pptx",
         longSlide("<" + L + ":p><" + L + ":r xmlns:a=\"" + A + "\">" + nest + "</" + L + ":r></" + L + ":p>"),
         {{"pptx:slide/1:p/0", "A\xEF\xBF\xBC\nB"}, {"pptx:slide/1:p/1", "A\nB\nC"}}},
        {"pptx nested paragraph, its prefix bound in the wrapper it leaves", "ppt/slides/slide1.xml", "pptx",
         longSlide("<" + L + ":p><z:w xmlns:z=\"urn:z\" xmlns:a=\"" + A + "\">" + nest + "</z:w></" + L + ":p>"),
         {{"pptx:slide/1:p/0", "A\nB"}, {"pptx:slide/1:p/1", "A\nB\nC"}}},
        {"docx elements in a text element", "word/document.xml", "docx",
         Docx("<w:p><w:r><w:t" + x + ">a" + held + "</w:t></w:r></w:p>"), {{"docx:body:p/0", "b"}}},
        {"docx elements in a break and a tab", "word/document.xml", "docx",
         Docx("<w:p><w:r><w:t>a</w:t><w:br" + x + ">" + held + "</w:br><w:tab" + x + ">" + held + "</w:tab></w:r></w:p>"),
         {{"docx:body:p/0", "b\nc\td"}}},
        {"docx a drawing and alternatives in a text element", "word/document.xml", "docx",
         Docx("<w:p><w:r><w:t" + x + mc + ">a<w:drawing><x:y/></w:drawing><mc:AlternateContent><mc:Choice><x:y/>"
              "</mc:Choice></mc:AlternateContent></w:t></w:r></w:p>"),
         {{"docx:body:p/0", "b\xEF\xBF\xBC\xEF\xBF\xBC"}}},
        {"docx nested paragraph, its prefix bound in the text element it leaves", "word/document.xml", "docx",
         longDocument("<" + L + ":t xmlns:w=\"" + W + "\">a<w:p/></" + L + ":t>"),
         {{"docx:body:p/0", "b"}, {"docx:body:p/1", "c\td\ne"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectBoundHoldsTheRewrite(c.part, c.format, c.xml, c.t);
    }
}

TEST(RewriteSizeControl, MeasuredEqualsWrittenAndLimitsHold) {
    // S is above the 64-byte allowance, so an empty translation has no growth.
    XmlDocument doc = XmlDocument::Parse(Docx("<w:p><w:r><w:t>Hello \xC3\xA9 &amp; &#13;" + std::string(64, 'x') +
                                              "</w:t></w:r></w:p>"));
    StringSink sink;
    RSC::SaveBounded(doc, sink, "word/document.xml", INT64_MAX);
    std::int64_t size = RSC::SerializedSize(doc, INT64_MAX, "word/document.xml");
    EXPECT_EQ(size, static_cast<std::int64_t>(sink.data.size()));
    EXPECT_EQ(RSC::SerializedSize(doc, size, "p"), size);
    try {
        RSC::SerializedSize(doc, size - 1, "word/document.xml");
        ADD_FAILURE();
    } catch (const OfficeReinsertionException& e) {
        EXPECT_STREQ(e.what(), "Office rewritten XML part exceeds max_unit_bytes: word/document.xml");
    }
    StringSink partial;
    EXPECT_THROW(RSC::SaveBounded(doc, partial, "word/document.xml", size - 1), OfficeReinsertionException);
    EXPECT_LT(partial.data.size(), sink.data.size());

    BoundedWriteStream b(nullptr, "p", 10);
    b.Write("12345", 5);
    b.Write("12345", 5);
    b.Write("", 0);
    EXPECT_THROW(b.Write("1", 1), OfficeReinsertionException);
    EXPECT_EQ(b.Written(), 10);

    // Preflight: exact fit passes with shrinking translations, any growth past the limit fails.
    OfficeOptions o;
    o.MaxUnitBytes = size;
    RSC::PreflightRewritePart(doc, "word/document.xml", "docx", {{"docx:body:p/0", ""}}, o);  // 0 + 64 - S < 0
    EXPECT_THROW(RSC::PreflightRewritePart(doc, "word/document.xml", "docx", {{"docx:body:p/0", std::string(100, 'x')}}, o),
                 OfficeReinsertionException);
    o.MaxUnitBytes = size - 1;
    EXPECT_NO_THROW(RSC::PreflightRewritePart(doc, "word/document.xml", "docx", {{"docx:body:p/9", "x"}}, o));
    EXPECT_THROW(RSC::PreflightRewritePart(doc, "word/document.xml", "docx", {{"docx:body:p/0", ""}}, o),
                 OfficeReinsertionException);
    // Growths that would overflow saturate and fail instead of wrapping.
    XmlDocument many = XmlDocument::Parse(Pptx("<a:p><a:r><a:rPr/></a:r></a:p>"));
    o.MaxUnitBytes = INT64_MAX;
    EXPECT_NO_THROW(RSC::PreflightRewritePart(many, "ppt/slides/slide1.xml", "pptx", {{"pptx:slide/1:p/0", "x"}}, o));
}

TEST(RewriteSizeControl, SerializerRefusalBecomesReinsertionFailure) {
    XmlDocument doc = XmlDocument::Parse(Docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
    AppliedSet applied;
    std::vector<OfficeWarning> w;
    PartRewriter::RewritePart(doc, "word/document.xml", "docx", {{"docx:body:p/0", "bad\x01"}}, applied, {}, w);
    StringSink sink;
    try {
        RSC::SaveBounded(doc, sink, "word/document.xml", INT64_MAX);
        ADD_FAILURE();
    } catch (const OfficeReinsertionException& e) {
        EXPECT_STREQ(e.what(), "Unable to serialize Office XML part: word/document.xml");
        ASSERT_TRUE(e.Inner);
        EXPECT_THROW(std::rethrow_exception(e.Inner), XmlSerializeException);
    }
    EXPECT_THROW(RSC::SerializedSize(doc, INT64_MAX, "word/document.xml"), OfficeReinsertionException);
}

TEST(RewriteSizeControl, MeasuringMatchesWritingAcrossShapes) {
    // The measuring walk keeps no bytes; it must still count exactly what is written, across the
    // writer's block boundaries, escapes in text and attributes, added declarations and a text
    // longer than a block.
    std::string manyRuns;
    for (int i = 0; i < 3000; ++i) manyRuns += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">r" + std::to_string(i) + " &lt;&amp;</w:t></w:r>";
    std::string escapes = "a&amp;b&lt;c&gt;d&#13;e\tf\n\"g\xC3\xA9h\xF0\x9F\x98\x80";
    std::vector<std::string> docs = {
        Docx("<w:p>" + manyRuns + "</w:p>"),
        Docx("<w:p><w:r><w:t>" + std::string(200000, 'y') + escapes + "</w:t></w:r></w:p>"),
        Docx("<w:p w:rsid=\"a&amp;b&lt;&#13;&#9;&#10;&quot;\xC3\xA9\"><!-- note --><?pi data?></w:p>"),
        "<?xml version=\"1.0\" standalone=\"yes\"?><r xmlns=\"urn:d\" xmlns:x=\"urn:x\"><x:e x:a=\"1\" b=\"2\"/></r>",
    };
    for (std::size_t k = 0; k < docs.size(); ++k) {
        XmlDocument doc = XmlDocument::Parse(docs[k]);
        // A name whose namespace has no prefix in scope gets a declaration of its own.
        XmlNode* extra = doc.CreateElement("urn:new", "added", "n");
        doc.SetAttribute(extra, "urn:other", "attr", "", "v\t\"");
        XmlDocument::AppendChild(doc.Root(), extra);
        StringSink sink;
        RSC::SaveBounded(doc, sink, "p", INT64_MAX);
        auto written = static_cast<std::int64_t>(sink.data.size());
        EXPECT_EQ(RSC::SerializedSize(doc, INT64_MAX, "p"), written) << k;
        EXPECT_EQ(RSC::SerializedSize(doc, written, "p"), written) << k;
        EXPECT_THROW(RSC::SerializedSize(doc, written - 1, "p"), OfficeReinsertionException) << k;
        EXPECT_EQ(XmlDocument::Parse(sink.data).Root()->LocalName(), doc.Root()->LocalName()) << k;
    }
    XmlDocument props = XmlDocument::Parse(Pptx("<a:p><a:r><a:rPr lang=\"en&amp;\" b=\"1\"><a:latin typeface=\"x\"/></a:rPr></a:r></a:p>"));
    const XmlNode* rPr = props.Root()->FirstChildElement()->FirstChildElement()->FirstChildElement();
    StringSink one;
    XmlSerializer::SaveElement(rPr, one);
    EXPECT_EQ(RSC::SerializedSize(rPr), static_cast<std::int64_t>(one.data.size()));
}

TEST(Reinsertion, RewrittenEntryIsSizedForItsBound) {
    // A rewritten part may grow up to max_unit_bytes, so its entry is begun for that size: with a
    // bound near 4 GiB or above, the local header reserves ZIP64 sizes.
    ZipEntry source;
    source.Name = source.RawName = "word/document.xml";
    source.DosTime = 0x1234;
    source.DosDate = 0x5678;
    source.ExternalAttributes = 0x81A40000;
    source.UncompressedSize = 1000;
    OfficeOptions o;
    ZipWriteEntry e = OfficeReinserter::RewrittenEntry(source, o);
    EXPECT_EQ(e.RawName, source.RawName);
    EXPECT_EQ(e.DosTime, 0x1234);
    EXPECT_EQ(e.DosDate, 0x5678);
    EXPECT_EQ(e.ExternalAttributes, 0x81A40000u);
    EXPECT_EQ(e.SizeHint, static_cast<std::uint64_t>(o.MaxUnitBytes));
    EXPECT_FALSE(ZipWriter::NeedsZip64Sizes(e.SizeHint));
    for (std::int64_t bound : {std::int64_t{0xFFFFFFFF}, std::int64_t{0xFFF00000}, std::int64_t{5} << 30}) {
        o.MaxUnitBytes = bound;
        EXPECT_TRUE(ZipWriter::NeedsZip64Sizes(OfficeReinserter::RewrittenEntry(source, o).SizeHint)) << bound;
    }
    source.UncompressedSize = 0x100000000ull;  // a declared size above the bound still counts
    o.MaxUnitBytes = 100;
    EXPECT_EQ(OfficeReinserter::RewrittenEntry(source, o).SizeHint, 0x100000000ull);
}

TEST(TranslationMap, LaterTargetsReplaceAndEveryTextSurvivesGrowth) {
    TranslationMap m{{"a", "first"}, {"", "empty id"}, {"b", ""}};
    std::string big(3u << 20, 'x');  // larger than a block
    m.Set("big", big);
    // Enough small entries to fill several blocks; every view must stay intact as blocks are added.
    for (int i = 0; i < 20000; ++i) m["id/" + std::to_string(i)] = std::string(200, static_cast<char>('a' + i % 26));
    m.Set("a", "second, longer than the first");
    m.Set("b", "now set");
    m.Set("a", "3rd");  // fits the slot of the second
    m["a"] = std::string("fourth");
    EXPECT_EQ(m.size(), 20004u);
    ASSERT_TRUE(m.Find("a"));
    EXPECT_EQ(*m.Find("a"), "fourth");
    EXPECT_EQ(*m.Find(""), "empty id");
    EXPECT_EQ(*m.Find("b"), "now set");
    EXPECT_EQ(*m.Find("big"), big);
    EXPECT_EQ(m.Find("A"), nullptr);  // exact, case-sensitive keys
    EXPECT_EQ(m.Find("id/20000"), nullptr);
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(*m.Find("id/" + std::to_string(i)), std::string(200, static_cast<char>('a' + i % 26))) << i;
    std::size_t seen = 0;
    for (const auto& [id, target] : m) seen += id.rfind("id/", 0) == 0 && target.Text.size() == 200;
    EXPECT_EQ(seen, 20000u);
    // Walks in arrival order (the usual case), backwards, and with misses in between all agree.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 20000; ++i) {
            int k = pass == 0 ? i : 19999 - i;
            const std::string_view* t = m.Find("id/" + std::to_string(k));
            ASSERT_TRUE(t) << k;
            ASSERT_EQ(t->front(), static_cast<char>('a' + k % 26)) << k;
            ASSERT_EQ(m.Find("id/x" + std::to_string(k)), nullptr);
        }
    TranslationMap moved = std::move(m);
    EXPECT_EQ(*moved.Find("big"), big);
    EXPECT_EQ(moved.size(), 20004u);
}

TEST(AppliedSet, DistinctExactIds) {
    AppliedSet a{"x", "y"};
    std::string id = "z";
    EXPECT_TRUE(a.insert(id));
    id = "changed";  // the set keeps its own copy
    EXPECT_FALSE(a.insert("x"));
    EXPECT_EQ(a.size(), 3u);
    EXPECT_TRUE(a.contains("z"));
    EXPECT_FALSE(a.contains("Z"));
    EXPECT_EQ(a, (AppliedSet{"z", "x", "y"}));
    EXPECT_FALSE(a == (AppliedSet{"z", "x", "w"}));
    EXPECT_FALSE(a == (AppliedSet{"z", "x"}));
}

TEST(PartRewriter, CostGrowsLinearlyWithNamespaceDeclarationsOfATranslatedParagraph) {
    // Declarations on a translated paragraph and on its run, which every prefix lookup of the
    // rewrite and of its size bound passes, and on a part's root above all its elements. The
    // rewrite's CPU time is taken relative to reading the same part (linear, and slowed alike by
    // a busy machine): for eight times the declarations that ratio must stay far below the eight
    // times a cost quadratic in them gives (best of five each).
    auto declarations = [](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += " xmlns:p" + std::to_string(i) + "=\"urn:x" + std::to_string(i) + "\"";
        return d;
    };
    struct Shape {
        const char* name;
        std::function<std::string(const std::string&, int)> xml;
        std::string part, format, id, target;
    };
    const std::vector<Shape> shapes = {
        {"docx paragraph without text", [](const std::string& d, int) { return Docx("<w:p" + d + "><w:pPr/></w:p>"); },
         "word/document.xml", "docx", "docx:body:p/0", "a\tb\nc"},
        {"docx run", [](const std::string& d, int) { return Docx("<w:p><w:r" + d + "><w:t>x</w:t></w:r></w:p>"); },
         "word/document.xml", "docx", "docx:body:p/0", "a\tb\nc"},
        {"docx field", [](const std::string& d, int) {
             return Docx("<w:p" + d + "><w:fldSimple w:instr=\"PAGE\"/><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
         },
         "word/document.xml", "docx", "docx:body:p/0", "a\xEF\xBF\xBC" "b\xEF\xBF\xBC" "c"},
        // Declarations on the root, and as many paragraphs below them, each written under them.
        {"docx part", [](const std::string& d, int n) {
             std::string body;
             for (int i = 0; i < n; ++i) body += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
             return "<w:document xmlns:w=\"" + W + "\"" + d + "><w:body>" + body + "</w:body></w:document>";
         },
         "word/document.xml", "docx", "docx:body:p/0", "a\tb\nc"},
        {"pptx paragraph", [](const std::string& d, int) { return Pptx("<a:p" + d + "><a:r><a:t>x</a:t></a:r></a:p>"); },
         "ppt/slides/slide1.xml", "pptx", "pptx:slide/1:p/0", "a\nb"},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        double ratio[2] = {0, 0};
        const int counts[2] = {5000, 40000};
        MeasureGrowth(ratio, 3, 0.5, [&] {
            for (int k = 0; k < 2; ++k) {
                const std::string xml = s.xml(declarations(counts[k]), counts[k]);
                TranslationMap t;
                t.Set(s.id, s.target);
                double read = 1e9, rewrite = 1e9;
                for (int round = 0; round < 5; ++round) {
                    double start = CpuSeconds();
                    XmlDocument doc = XmlDocument::Parse(xml);
                    double parsed = CpuSeconds();
                    RSC::PreflightRewritePart(doc, s.part, s.format, t, {});
                    AppliedSet applied;
                    std::vector<OfficeWarning> warnings;
                    ASSERT_EQ(PartRewriter::RewritePart(doc, s.part, s.format, t, applied, {}, warnings), 1);
                    StringSink out;
                    RSC::SaveBounded(doc, out, s.part, INT64_MAX);
                    read = std::min(read, parsed - start);
                    rewrite = std::min(rewrite, CpuSeconds() - parsed);
                }
                ratio[k] = rewrite / std::max(read, 1e-4);
            }
        });
        EXPECT_LT(ratio[1], 3 * ratio[0] + 0.5) << "rewrite / read " << ratio[0] << ", then " << ratio[1];
    }
}

TEST(PartRewriter, DocxMarksGoBackInTheirPlaces) {
    // Each U+FFFC of a translation takes the paragraph's next mark: an element one (symbol, note or
    // comment reference, positional tab, math, inline drawing, field) stays in place with the text
    // around it in its slots; a literal one stays a character. Private-use symbols and plain
    // characters are never exchanged; a ruby reading and the alternatives past the Choice stay.
    const std::string M = "\xEF\xBF\xBC";
    auto t = [](const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; };
    auto run = [&](const std::string& inner) { return "<w:r>" + inner + "</w:r>"; };
    const std::string empty = run("<w:t xml:space=\"preserve\"/>");
    const std::string fn = run("<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"1\"/>");
    const std::string en = run("<w:endnoteReference w:id=\"2\"/>");
    const std::string cref = run("<w:commentReference w:id=\"0\"/>");
    const std::string rs = "<w:commentRangeStart w:id=\"0\"/>", re = "<w:commentRangeEnd w:id=\"0\"/>";
    const std::string ptab = "<w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/>";
    const std::string page = "<w:fldSimple w:instr=\"PAGE\">" + run(t("1")) + "</w:fldSimple>";
    const std::string mathNs = " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";
    const std::string math = "<m:oMath" + mathNs + "><m:r><m:t>x</m:t></m:r></m:oMath>";
    const std::string mc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    auto sym = [](const std::string& c) { return "<w:sym w:font=\"Wingdings\" w:char=\"" + c + "\"/>"; };
    const std::string ete = "1 \xC3\xA9t\xC3\xA9";
    auto ruby = [&](const std::string& base) {
        return run("<w:ruby><w:rt>" + run(t("\xE3\x81\x8B")) + "</w:rt><w:rubyBase>" + run(base) + "</w:rubyBase></w:ruby>");
    };
    const std::string check = run("<mc:AlternateContent" + mc + "><mc:Choice Requires=\"w14\">" + t("\xE2\x98\x92") +
                                  "</mc:Choice><mc:Fallback>" + t("X") + "</mc:Fallback></mc:AlternateContent>");
    // A check box with text of its own run after the alternatives.
    auto checkThen = [&](const std::string& choice, const std::string& after) {
        return run("<mc:AlternateContent" + mc + "><mc:Choice Requires=\"w14\">" + choice + "</mc:Choice><mc:Fallback>" +
                   t("X") + "</mc:Fallback></mc:AlternateContent>" + after);
    };
    const std::string emoji = run("<mc:AlternateContent" + mc + "><mc:Choice Requires=\"w16se\"><w16se:symEx xmlns:w16se=\"" +
                                  std::string(OfficeNamespaces::W16SE) +
                                  "\" w16se:font=\"Segoe UI Emoji\" w16se:char=\"1F600\"/></mc:Choice><mc:Fallback>" +
                                  t("\xF0\x9F\x98\x80") + "</mc:Fallback></mc:AlternateContent>");
    struct Case {
        const char* name;
        std::string body, target, expected;
        std::vector<std::string> warnings = {};
        std::string readBack = {};
    };
    const std::vector<Case> cases = {
        {"a Latin-1 symbol is a mark: the letters of the text stay letters",
         run(t("Check ") + sym("00E9") + t(" Apple " + ete)), "\xC2\xBB Check " + M + " Apple " + ete,
         run(t("\xC2\xBB Check ") + sym("00E9") + t(" Apple " + ete))},
        {"ASCII and U+2022 symbols stay symbols, in their places",
         run(t("a") + sym("0041") + t("b") + sym("2022")), "x" + M + "yA" + M,
         run(t("x") + sym("0041") + t("yA") + sym("2022"))},
        {"a private-use symbol goes back as its character does",
         run(t("Box ") + sym("F0FE")), "\xEF\x83\xBE Kasten", run("<w:t xml:space=\"preserve\"/>" + sym("F0FE") + t(" Kasten"))},
        {"a literal U+FFFC stays a character and the field keeps its place",
         run(t("a " + M + " b ")) + page + run(t(" c")), "\xC2\xBB a " + M + " b " + M + " c",
         run(t("\xC2\xBB a " + M + " b ")) + page + run(t(" c"))},
        {"a literal U+FFFC without a field", run(t("x " + M + " y")), "\xC2\xBB x " + M + " y", run(t("\xC2\xBB x " + M + " y"))},
        {"the translation's one mark is the literal one; the field follows the text",
         run(t("a " + M + " b ")) + page + run(t(" c")), "x " + M + " y", run(t("x " + M + " y")) + page + empty,
         {"office.unplaced_field"}, "x " + M + " y" + M},
        {"note and comment references stay where they were; the comment holds its text",
         run(t("Claim")) + fn + run(t(" and note")) + en + run(t(" ")) + rs + run(t("commented text")) + re + run(t(".")) + cref,
         "\xC2\xBB Claim" + M + " and note" + M + " commented text." + M,
         run(t("\xC2\xBB Claim")) + fn + run(t(" and note")) + en + rs + run(t(" commented text.")) + empty + re + empty + cref},
        {"text after a reference that ends its run gets a run of its own", run(t("Claim")) + fn, "Zahl" + M + " hier",
         run(t("Zahl")) + fn + run(t(" hier"))},
        {"positional tabs", run(t("A") + ptab + t("B") + ptab + t("C")), "\xC2\xBB A" + M + "B" + M + "C",
         run(t("\xC2\xBB A") + ptab + t("B") + ptab + t("C"))},
        {"math", run(t("Let ")) + math + run(t(" hold.")), "\xC2\xBB Let " + M + " hold.",
         run(t("\xC2\xBB Let ")) + math + run(t(" hold."))},
        {"ruby: the reading stays above its base, and the base keeps its text while the translation does",
         run(t("Word ")) + ruby(t("\xE6\xBC\xA2")) + run(t(" end")), "\xC2\xBB Word \xE6\xBC\xA2 end",
         run(t("\xC2\xBB Word ")) + ruby(t("\xE6\xBC\xA2")) + run(t(" end"))},
        {"ruby: a base whose text the translation does not hold gives it up",
         run(t("Word ")) + ruby(t("\xE6\xBC\xA2")) + run(t(" end")), "Wort Kan Ende",
         run(t("Wort Kan Ende")) + ruby("<w:t xml:space=\"preserve\"/>") + empty},
        {"ruby first: text before the base goes into it",
         ruby(t("\xE6\xBC\xA2")) + run(t(" end")), "\xC2\xBB \xE6\xBC\xA2 end",
         ruby(t("\xC2\xBB \xE6\xBC\xA2")) + run(t(" end"))},
        {"ruby last: text after the base goes after the ruby's run, outside it",
         run(t("Read ")) + ruby(t("\xE8\xAA\xAD")), "READ \xE8\xAA\xAD PLEASE",
         run(t("READ ")) + ruby(t("\xE8\xAA\xAD")) + run(t(" PLEASE"))},
        {"a hyphen after a ruby stays after it",
         run(t("Word ")) + ruby(t("\xE6\xBC\xA2")) + run("<w:noBreakHyphen/>"), "WORD \xE6\xBC\xA2\xE2\x80\x91",
         run(t("WORD ")) + ruby(t("\xE6\xBC\xA2")) + run("<w:t xml:space=\"preserve\"/><w:noBreakHyphen/>") + "<w:r/>"},
        {"a check box last: text after the Choice goes after the alternatives",
         run(t("BOX ")) + check, "BOX \xE2\x98\x92 CHECKED NOW",
         run(t("BOX ")) + checkThen(t("\xE2\x98\x92"), t(" CHECKED NOW"))},
        {"text outside the alternatives stays outside when the translation drops the Choice's",
         check + run(t(" then plain.")), "CHOICE THEN PLAIN.",
         checkThen("<w:t xml:space=\"preserve\"/>", "") + run(t("CHOICE THEN PLAIN."))},
        {"Word's emoji is a mark in its place, its fallback kept",
         run(t("I love it ")) + emoji + run(t(" really.")), "I LOVE IT " + M + " REALLY.",
         run(t("I LOVE IT ")) + emoji + run(t(" REALLY."))},
        {"Word's emoji not placed stays after the text",
         run(t("I love it ")) + emoji + run(t(" really.")), "I LOVE IT REALLY.",
         run(t("I LOVE IT REALLY.")) + emoji + empty, {"office.unplaced_field"}, "I LOVE IT REALLY." + M},
        {"a check box: the Choice keeps its glyph and the fallback stays as it was",
         run(t("Check ")) + check + run(t(" box")), "\xC2\xBB Check \xE2\x98\x92 box",
         run(t("\xC2\xBB Check ")) + check + run(t(" box"))},
        {"an anchor the translation does not place stays after its text", run(t("Claim")) + fn + run(t(" rest")), "Zahl",
         run(t("Zahl")) + fn + empty, {"office.unplaced_field"}, "Zahl" + M},
        {"a hidden run's reference is no mark", run(t("a")) + run("<w:rPr><w:vanish/></w:rPr><w:footnoteReference w:id=\"1\"/>") +
             run(t("b")),
         "x", run(t("x")) + run("<w:rPr><w:vanish/></w:rPr><w:footnoteReference w:id=\"1\"/>") + empty},
        // Elements where no writer puts them come out of what holds them, to just after it, as
        // extraction reads them: writing the holder's text or taking it out keeps them.
        {"a symbol inside a text element: the text after it follows it",
         run("<w:t>" + sym("0041") + "b</w:t>"), M + " X",
         run("<w:t xml:space=\"preserve\"/>" + sym("0041")) + run(t(" X"))},
        {"a reference inside a text element: text before and after it",
         run("<w:t>a" + fn + "b</w:t>"), "A" + M + "B", run(t("A") + fn + t("B"))},
        {"a comment's end inside a text element stays, after the text",
         rs + run("<w:t>a" + re + "b</w:t>") + cref, "AB" + M, rs + run(t("AB") + re) + cref},
        {"a symbol inside a break comes out of it with the break",
         run("<w:br>" + sym("0041") + "</w:br>" + t("b")), "A\n" + M + "B",
         run(t("A") + "<w:br/>") + run(sym("0041") + t("B"))},
        {"line by line, a comment range begins before the text of its own line",
         run(t("one") + "<w:br/>") + run(t("x")) + rs + run(t("two")) + re, "ONE\nXTWO",
         run(t("ONE") + "<w:br/>") + rs + run(t("XTWO")) + empty + re},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rewritten r = Rewrite(Docx("<w:p>" + c.body + "</w:p>"), "word/document.xml", "docx", {{"docx:body:p/0", c.target}});
        EXPECT_EQ(r.out, Docx("<w:p>" + c.expected + "</w:p>"));
        std::vector<std::string> codes;
        for (const OfficeWarning& w : r.warnings) codes.push_back(w.Code);
        EXPECT_EQ(codes, c.warnings);
        XmlDocument back = XmlDocument::Parse(r.out);
        const XmlNode* p = back.Root()->FirstChildElement()->FirstChildElement();
        EXPECT_EQ(OfficeExtractor::DocxParagraphText(p), c.readBack.empty() ? c.target : c.readBack);
    }
}

TEST(PartRewriter, PptxLiteralMarksAndEquationsGoBackInTheirPlaces) {
    // A literal U+FFFC of a run stays a character; an equation (an mc:AlternateContent) moves to its
    // mark as a field does, its picture with it.
    const std::string M = "\xEF\xBF\xBC";
    const std::string fld = "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>3</a:t></a:fld>";
    const std::string eq = "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                           "<mc:Choice Requires=\"a14\"><a:r><a:t>m</a:t></a:r></mc:Choice><mc:Fallback><a:r><a:t>pic</a:t></a:r>"
                           "</mc:Fallback></mc:AlternateContent>";
    auto r = [](const std::string& t) { return "<a:r><a:t xml:space=\"preserve\">" + t + "</a:t></a:r>"; };
    const std::string body = "<a:p><a:r><a:t>a " + M + " b </a:t></a:r>" + fld + "<a:r><a:t> c </a:t></a:r>" + eq + "</a:p>";
    struct Case {
        std::string target, expected;
        std::vector<std::string> warnings = {};
        std::string readBack = {};
    } cases[] = {
        {"\xC2\xBB a " + M + " b " + M + " c " + M, "<a:p>" + r("\xC2\xBB a " + M + " b ") + fld + r(" c ") + eq + "</a:p>"},
        {M + " x " + M + M, "<a:p>" + r(M + " x ") + fld + eq + "</a:p>"},
        {"x " + M, "<a:p>" + r("x " + M) + fld + eq + "</a:p>", {"office.unplaced_field"}, "x " + M + M + M},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Rewritten out = Rewrite(Pptx(body), "ppt/slides/slide1.xml", "pptx", {{"pptx:slide/1:p/0", c.target}});
        EXPECT_EQ(out.out, Pptx(c.expected));
        std::vector<std::string> codes;
        for (const OfficeWarning& w : out.warnings) codes.push_back(w.Code);
        EXPECT_EQ(codes, c.warnings);
        XmlDocument back = XmlDocument::Parse(out.out);
        EXPECT_EQ(OfficeExtractor::PptxParagraphText(back.Root()->FirstChildElement()),
                  c.readBack.empty() ? c.target : c.readBack);
    }
}

// The unchanged check compares as the text is read, and stops at a difference: a field that gives
// way to its mark takes back a difference in its result, and nothing else does.
TEST(PartRewriter, UnchangedParagraphIsItsTextExactly) {
    const std::string M = "\xEF\xBF\xBC";
    auto run = [](const std::string& inner) { return "<w:r>" + inner + "</w:r>"; };
    auto t = [](const std::string& s) { return "<w:t xml:space=\"preserve\">" + s + "</w:t>"; };
    auto ch = [](const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; };
    const std::string page = ch("begin") + "<w:r><w:instrText> PAGE </w:instrText></w:r>" + ch("separate");
    const std::vector<std::string> paragraphs = {
        run(t("Hello")) + run(t(" world")),
        run(t("a")) + page + run(t("Page 7")) + ch("end") + run(t("b")),
        page + run(t("x")) + ch("end"),
        "<w:fldSimple w:instr=\" DATE \">" + run(t("today")) + "</w:fldSimple>" + run(t(" then")),
        ch("begin") + "<w:r><w:instrText> HYPERLINK \"x\" </w:instrText></w:r>" + ch("separate") + run(t("link")) + ch("end"),
        run(t("seen")) + "<w:r><w:rPr><w:vanish/></w:rPr>" + t("hidden") + "</w:r>" + run(t(" too")),
        run("<w:t>  trimmed  </w:t>") + run(t("A") + "<w:tab/>" + t("B") + "<w:br/>"),
        run(t("outer ") + "<w:pict><w:txbxContent><w:p>" + run(t("inner")) + "</w:p></w:txbxContent></w:pict>" + t("end")),
        run(t("")),
    };
    // One tree, its cache kept across the paragraphs as the size bound keeps it: a cache belongs
    // to one tree, whose names stay where they are while it lives.
    std::string all;
    for (const std::string& body : paragraphs) all += "<w:p>" + body + "</w:p>";
    XmlDocument tree = XmlDocument::Parse(Docx(all));
    RoleCache roles(kDocxRules);
    const XmlNode* para = tree.Root()->FirstChildElement()->FirstChildElement();
    for (const std::string& body : paragraphs) {
        ASSERT_NE(para, nullptr) << body;
        const XmlNode* p = para;
        para = para->NextSiblingElement();
        const std::string text = OfficeExtractor::DocxParagraphText(p);
        std::vector<std::string> others = {text + "x", "x" + text, text + M};
        if (!text.empty()) {
            others.push_back(text.substr(0, text.size() - 1));
            others.push_back(text.substr(1));
            std::string flipped = text;
            flipped[flipped.size() / 2] ^= 1;
            others.push_back(flipped);
        } else {
            others.push_back(" ");
        }
        EXPECT_TRUE(PartRewriter::UnchangedDocx(p, text)) << body;
        EXPECT_TRUE(PartRewriter::UnchangedDocx(p, text, roles)) << body;
        for (const std::string& other : others) {
            EXPECT_FALSE(PartRewriter::UnchangedDocx(p, other)) << body << " / " << other;
            EXPECT_FALSE(PartRewriter::UnchangedDocx(p, other, roles)) << body << " / " << other;
        }
    }
    // The field's result is read before it gives way: a text that holds the result is no match.
    XmlDocument doc = XmlDocument::Parse(Docx("<w:p>" + paragraphs[1] + "</w:p>"));
    const XmlNode* p = doc.Root()->FirstChildElement()->FirstChildElement();
    EXPECT_TRUE(PartRewriter::UnchangedDocx(p, "a" + M + "b"));
    EXPECT_FALSE(PartRewriter::UnchangedDocx(p, "aPage 7b"));
    EXPECT_FALSE(PartRewriter::UnchangedDocx(p, "aPage 7" + M + "b"));
}

TEST(PartRewriter, CostGrowsLinearlyWithTheMarksOfAParagraph) {
    // One paragraph of n pieces of text, each followed by one mark of a kind, translated with its
    // marks kept: read, size bound, rewrite and copying save. The rewrite's CPU time is taken
    // relative to reading the same part; doubled three times, a cost quadratic in the marks would
    // multiply that ratio by eight (best of five each).
    const std::string mc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    const std::vector<std::pair<const char*, std::string>> kinds = {
        {"tab", "<w:tab/>"},
        {"break", "<w:br/>"},
        {"no-break hyphen", "<w:noBreakHyphen/>"},
        {"soft hyphen", "<w:softHyphen/>"},
        {"private-use symbol", "<w:sym w:font=\"Wingdings\" w:char=\"F0FE\"/>"},
        {"other symbol", "<w:sym w:font=\"Symbol\" w:char=\"0041\"/>"},
        {"positional tab", "<w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/>"},
        {"note reference", "</w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r>"},
        {"simple field", "</w:r><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple><w:r>"},
        {"emoji", "<mc:AlternateContent" + mc + "><mc:Choice Requires=\"w16se\"><w16se:symEx xmlns:w16se=\"" +
                      std::string(OfficeNamespaces::W16SE) + "\" w16se:char=\"1F600\"/></mc:Choice><mc:Fallback><w:t>x</w:t>"
                      "</mc:Fallback></mc:AlternateContent>"},
    };
    for (const auto& [name, mark] : kinds) {
        SCOPED_TRACE(name);
        double ratio[2] = {0, 0};
        const int counts[2] = {2000, 16000};
        MeasureGrowth(ratio, 3, 0.5, [&] {
            for (int k = 0; k < 2; ++k) {
                std::string body;
                for (int i = 0; i < counts[k]; ++i) body += "<w:r><w:t>ab</w:t>" + mark + "</w:r>";
                const std::string xml = Docx("<w:p>" + body + "</w:p>");
                XmlDocument read = XmlDocument::Parse(xml);
                std::string target = OfficeExtractor::DocxParagraphText(read.Root()->FirstChildElement()->FirstChildElement());
                for (char& c : target)
                    if (c == 'a' || c == 'b') c = static_cast<char>(c - 'a' + 'A');
                TranslationMap t;
                t.Set("docx:body:p/0", target);
                double parse = 1e9, rewrite = 1e9;
                for (int round = 0; round < 5; ++round) {
                    double start = CpuSeconds();
                    XmlDocument doc = XmlDocument::Parse(xml);
                    double parsed = CpuSeconds();
                    RSC::PreflightRewritePart(doc, "word/document.xml", "docx", t, {});
                    AppliedSet applied;
                    std::vector<OfficeWarning> warnings;
                    ASSERT_EQ(PartRewriter::RewritePart(doc, "word/document.xml", "docx", t, applied, {}, warnings), 1);
                    EXPECT_TRUE(warnings.empty());
                    MemoryReadStream source(xml);
                    StringSink out;
                    RSC::SaveBounded(doc, source, out, "word/document.xml", INT64_MAX);
                    parse = std::min(parse, parsed - start);
                    rewrite = std::min(rewrite, CpuSeconds() - parsed);
                    if (round == 0) {
                        XmlDocument back = XmlDocument::Parse(out.data);
                        EXPECT_EQ(OfficeExtractor::DocxParagraphText(back.Root()->FirstChildElement()->FirstChildElement()),
                                  target);
                    }
                }
                ratio[k] = rewrite / std::max(parse, 1e-4);
            }
        });
        EXPECT_LT(ratio[1], 3 * ratio[0] + 0.5) << "rewrite / read " << ratio[0] << ", then " << ratio[1];
    }
}

namespace {
// The units of a DOCX part as extraction reads its tree: id -> text.
std::map<std::string, std::string> DocxUnits(const std::string& xml) {
    XmlDocument doc = XmlDocument::Parse(xml);
    std::map<std::string, std::string> out;
    auto seq = OfficeExtractor::ExtractDocxPart(doc, "word/document.xml", "f", {});
    while (auto u = seq->Next()) out[u->UnitId] = u->Source;
    return out;
}
// The rewrite of a DOCX main part with `targets`, each one of its units, checked to stay within the
// size bound its preflight takes.
Rewritten RewriteWithinBound(const std::string& xml, const std::map<std::string, std::string>& units,
                             const std::vector<std::pair<std::string, std::string>>& targets) {
    TranslationMap t;
    for (const auto& [id, target] : targets) {
        EXPECT_TRUE(units.count(id)) << id;
        t.Set(id, target);
    }
    XmlDocument doc = XmlDocument::Parse(xml);
    std::int64_t bound = RSC::SerializedSize(doc, INT64_MAX, "part");
    for (std::int64_t g : RSC::DocxRewriteGrowth(doc, "word/document.xml", t)) bound = RSC::AddSaturated(bound, g);
    Rewritten r = Rewrite(xml, "word/document.xml", "docx", t);
    EXPECT_LE(static_cast<std::int64_t>(r.out.size()), bound);
    EXPECT_EQ(r.count, static_cast<int>(targets.size()));
    return r;
}
std::string Preserved(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string Bound(const std::string& inner) {
    return "<w:sdt><w:sdtPr><w:dataBinding w:xpath=\"/a[1]/b[1]\" w:storeItemID=\"{1}\"/><w:text/></w:sdtPr><w:sdtContent>" +
           inner + "</w:sdtContent></w:sdt>";
}
const std::string kCheckBox =
    "<w:sdt><w:sdtPr><w14:checkbox xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"/></w:sdtPr>"
    "<w:sdtContent><w:r><w:rPr><w:rFonts w:ascii=\"MS Gothic\"/></w:rPr><w:t>\xE2\x98\x90</w:t></w:r></w:sdtContent></w:sdt>";
}  // namespace

TEST(PartRewriter, BoundControlsTakeTheirOwnTranslationAndCheckBoxesStay) {
    const std::string M = "\xEF\xBF\xBC";
    const std::string title = Bound(Preserved("Quarterly report title"));
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> targets;
        std::vector<std::string> written;  // in the part, in this order
        std::vector<std::string> kept;     // in the part as they were
        std::map<std::string, std::string> readBack = {};  // where it is not the target
    };
    const std::vector<Case> cases = {
        {"both translated: each text where it was", "<w:p>" + Preserved("Title: ") + title + "</w:p>",
         {{"docx:body:p/0", "Titel: " + M}, {"docx:body:p/0/control/0", "Quartalsbericht"}},
         {Preserved("Titel: "), "<w:sdtContent>" + Preserved("Quartalsbericht") + "</w:sdtContent>"}, {}},
        {"the paragraph alone: the control keeps its text", "<w:p>" + Preserved("Title: ") + title + "</w:p>",
         {{"docx:body:p/0", "Titel: " + M}}, {Preserved("Titel: ")}, {title}},
        {"the control alone: the paragraph keeps its own", "<w:p>" + title + Preserved(" (draft for review)") + "</w:p>",
         {{"docx:body:p/0/control/0", "Quartalsbericht"}}, {Preserved("Quartalsbericht")},
         {Preserved(" (draft for review)")}},
        {"a paragraph's translation without the mark leaves the control after it",
         "<w:p>" + Preserved("Title: ") + title + "</w:p>", {{"docx:body:p/0", "Titel"}}, {Preserved("Titel"), title}, {},
         {{"docx:body:p/0", "Titel" + M}}},
        {"a check box stays whole, its label beside it",
         "<w:p>" + kCheckBox + Preserved(" Subscribe") + "</w:p><w:p>" + Preserved("I agree ") + kCheckBox + "</w:p>",
         {{"docx:body:p/0", M + " Abonnieren"}, {"docx:body:p/1", "Ich stimme zu " + M}},
         {kCheckBox + Preserved(" Abonnieren"), Preserved("Ich stimme zu ") + kCheckBox}, {}},
        {"a control's hyphens and symbols go back as elements",
         "<w:p>" + Bound("<w:r><w:t>Jahres</w:t><w:noBreakHyphen/><w:t>bericht</w:t></w:r>") + "</w:p>",
         {{"docx:body:p/0/control/0", "Jahres\xE2\x80\x91" "bericht 2024"}},
         {"<w:t xml:space=\"preserve\">Jahres</w:t><w:noBreakHyphen/><w:t xml:space=\"preserve\">bericht 2024</w:t>"}, {}},
        {"the hyphens a control holds are not the paragraph's: its translation keeps them as characters",
         "<w:p>" + Preserved("Title: ") + Bound("<w:r><w:t>Jahres</w:t><w:noBreakHyphen/><w:t>bericht</w:t></w:r>") + "</w:p>",
         {{"docx:body:p/0", "Titel\xE2\x80\x91" "zeile: " + M}},
         {Preserved("Titel\xE2\x80\x91" "zeile: ")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = Docx(c.body);
        std::map<std::string, std::string> units = DocxUnits(xml);
        Rewritten r = RewriteWithinBound(xml, units, c.targets);
        std::size_t at = 0;
        for (const std::string& w : c.written) {
            std::size_t found = r.out.find(w, at);
            EXPECT_NE(found, std::string::npos) << w << "\n" << r.out;
            if (found != std::string::npos) at = found + w.size();
        }
        for (const std::string& k : c.kept) EXPECT_NE(r.out.find(k), std::string::npos) << k << "\n" << r.out;
        // Every unit reads back as sent, the others as they were.
        std::map<std::string, std::string> expected = units;
        for (const auto& [id, target] : c.targets) expected[id] = target;
        for (const auto& [id, text] : c.readBack) expected[id] = text;
        EXPECT_EQ(DocxUnits(r.out), expected);
    }

    // The policy speaks of a control's missing translation by its unit.
    OfficeOptions o;
    o.MissingTranslationPolicy = "warn";
    Rewritten w = Rewrite(Docx("<w:p>" + Preserved("Title: ") + title + "</w:p>"), "word/document.xml", "docx",
                          {{"docx:body:p/0", "Titel: " + M}}, o);
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_EQ(w.warnings[0].UnitId, "docx:body:p/0/control/0");
    // Its own text as the translation changes nothing.
    Rewritten same = Rewrite(Docx("<w:p>" + title + "</w:p>"), "word/document.xml", "docx",
                             {{"docx:body:p/0/control/0", "Quarterly report title"}});
    EXPECT_EQ(same.out, Docx("<w:p>" + title + "</w:p>"));
    EXPECT_EQ(same.applied, (AppliedSet{"docx:body:p/0/control/0"}));
}

// The rewrite, its size bound and the bound controls read a paragraph as extraction does: a run
// extraction reads as hidden keeps what it holds, and a control extraction reads as a mark is one.
TEST(PartRewriter, RewriteReadsTheParagraphAsExtractionDoes) {
    const std::string M = "\xEF\xBF\xBC";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> targets;
        std::vector<std::string> kept;  // in the part as they were
    };
    const std::vector<Case> cases = {
        {"a run hidden by its second properties keeps its text",
         "<w:p>" + Preserved("Shown") + "<w:r><w:rPr><w:b/></w:rPr><w:rPr><w:vanish/></w:rPr><w:t>secret</w:t></w:r></w:p>",
         {{"docx:body:p/0", "Gezeigt"}},
         {"<w:rPr><w:vanish/></w:rPr><w:t>secret</w:t>"}},
        {"a vanish that is on after one that is off hides the run",
         "<w:p>" + Preserved("Shown") + "<w:r><w:rPr><w:vanish w:val=\"0\"/><w:vanish/></w:rPr><w:t>secret</w:t></w:r></w:p>",
         {{"docx:body:p/0", "Gezeigt"}},
         {"<w:vanish/></w:rPr><w:t>secret</w:t>"}},
        {"a hidden run's break stays in it; the translation's line feed is a break of its own",
         "<w:p>" + Preserved("One") + "<w:r><w:rPr><w:b/></w:rPr><w:rPr><w:vanish/></w:rPr><w:br/></w:r>" +
             Preserved("Two") + "</w:p>",
         {{"docx:body:p/0", "Eins\nZwei"}},
         {"<w:vanish/></w:rPr><w:br/></w:r>"}},
        {"a control whose binding extraction finds below its properties' wrapper is a mark",
         "<w:p>" + Preserved("Title: ") +
             "<w:sdt><w:customXml><w:sdtPr><w:dataBinding w:xpath=\"/a\" w:storeItemID=\"{1}\"/></w:sdtPr></w:customXml>"
             "<w:sdtContent><w:r><w:t>Report</w:t></w:r></w:sdtContent></w:sdt></w:p>",
         {{"docx:body:p/0", "Titel: " + M}, {"docx:body:p/0/control/0", "Bericht"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = Docx(c.body);
        std::map<std::string, std::string> units = DocxUnits(xml);
        Rewritten r = RewriteWithinBound(xml, units, c.targets);
        EXPECT_TRUE(r.warnings.empty());
        for (const std::string& k : c.kept) EXPECT_NE(r.out.find(k), std::string::npos) << k << "\n" << r.out;
        std::map<std::string, std::string> expected = units;
        for (const auto& [id, target] : c.targets) expected[id] = target;
        EXPECT_EQ(DocxUnits(r.out), expected);
    }

    // A control's text as its unit has it (a tab of the run it stands in is its text) is no change.
    const std::string inRun = Docx(
        "<w:p><w:r><w:sdt><w:sdtPr><w:dataBinding w:xpath=\"/a\" w:storeItemID=\"{1}\"/></w:sdtPr>"
        "<w:sdtContent><w:tab/><w:t>Report</w:t></w:sdtContent></w:sdt></w:r></w:p>");
    ASSERT_EQ(DocxUnits(inRun).at("docx:body:p/0/control/0"), "\tReport");
    for (const char* policy : {"preserve", "warn"}) {
        OfficeOptions o;
        o.MissingTranslationPolicy = policy;
        Rewritten same = Rewrite(inRun, "word/document.xml", "docx", {{"docx:body:p/0/control/0", "\tReport"}}, o);
        EXPECT_EQ(same.out, inRun);
        EXPECT_EQ(same.count, 0);
        EXPECT_EQ(same.applied, (AppliedSet{"docx:body:p/0/control/0"}));
        XmlDocument doc = XmlDocument::Parse(inRun);
        EXPECT_TRUE(RSC::DocxRewriteGrowth(doc, "word/document.xml", {{"docx:body:p/0/control/0", "\tReport"}}).empty());
    }

    // PPTX: a field and text that extraction reads in an element no writer puts in a paragraph are
    // the paragraph's: the field goes where the translation's mark is, the text gives way to it.
    const std::string fld = "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>3</a:t></a:fld>";
    const std::string slide = Pptx("<a:p><a:r><a:t>Slide </a:t></a:r><x:y xmlns:x=\"urn:x\">" + fld +
                                   "<a:r><a:t> of</a:t></a:r></x:y></a:p>");
    XmlDocument before = XmlDocument::Parse(slide);
    ASSERT_EQ(OfficeExtractor::PptxParagraphText(before.Root()->FirstChildElement()), "Slide " + M + " of");
    const TranslationMap t{{"pptx:slide/1:p/0", "Folie " + M + " von"}};
    std::int64_t bound = RSC::SerializedSize(before, INT64_MAX, "part");
    for (std::int64_t g : RSC::PptxRewriteGrowth(before, "ppt/slides/slide1.xml", t, OfficeOptions{}))
        bound = RSC::AddSaturated(bound, g);
    Rewritten p = Rewrite(slide, "ppt/slides/slide1.xml", "pptx", t);
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_LE(static_cast<std::int64_t>(p.out.size()), bound);
    XmlDocument after = XmlDocument::Parse(p.out);
    EXPECT_EQ(OfficeExtractor::PptxParagraphText(after.Root()->FirstChildElement()), "Folie " + M + " von");

    // A literal U+FFFC of a paragraph nested in a run is that paragraph's: to the one around it, a
    // second mark of the translation is one too many.
    const std::string nested =
        Pptx("<a:p><a:r><a:p><a:t>a " + M + " b</a:t></a:p></a:r>" + fld + "<a:r><a:t> c</a:t></a:r></a:p>");
    XmlDocument read = XmlDocument::Parse(nested);
    ASSERT_EQ(OfficeExtractor::PptxParagraphText(read.Root()->FirstChildElement()), M + " c");
    Rewritten n = Rewrite(nested, "ppt/slides/slide1.xml", "pptx", {{"pptx:slide/1:p/0", "x" + M + " y" + M + " z"}});
    ASSERT_EQ(n.warnings.size(), 1u);
    EXPECT_EQ(n.warnings[0].Code, "office.surplus_field_mark");
    XmlDocument written = XmlDocument::Parse(n.out);
    EXPECT_EQ(OfficeExtractor::PptxParagraphText(written.Root()->FirstChildElement()), "x" + M + " y z");
}
