// A part read in pieces: the loader's hand-over, and the DOCX rewrite made of it, which must give
// what the rewrite of the whole tree gives.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Reinsertion/DocxPartStream.hpp"
#include "core/Reinsertion/OfficeReinserter.hpp"
#include "core/Xml/XmlSerializer.hpp"
#include "cpu_growth.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;
using ZipTest::Archive;
using ZipTest::TempDir;

namespace {

const std::string W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

struct StringSink : DocxPartStream::Output {
    std::string data;
    void Write(const char* d, std::size_t n) override { data.append(d, n); }
    void Restart() override { data.clear(); }
};

struct MemoryReadStream : ReadStream {
    explicit MemoryReadStream(std::string_view d) : data(d) {}
    std::string_view data;
    std::size_t Read(char* buffer, std::size_t count) override {
        // Small reads, so that pieces end in every place of a read.
        std::size_t n = std::min({count, data.size(), std::size_t{997}});
        std::memcpy(buffer, data.data(), n);
        data.remove_prefix(n);
        return n;
    }
};

// Keeps what it is handed: the bytes in order, the pieces' first nodes, the arena's size.
struct Recorder : XmlChunkSink {
    bool accept = true;
    std::string bytes, rest, skeleton;
    std::vector<std::string> pieces;  // each piece's nodes, serialized
    std::size_t begun = 0, maxStored = 0;
    bool Begin(XmlDocument&, const XmlNode*) override {
        ++begun;
        return accept;
    }
    bool IsContainer(const XmlNode* e) override { return e->Is(W, "body") || e->Is(W, "tbl") || e->Is(W, "tr"); }
    void Piece(XmlDocument& document, XmlNode* container, XmlNode* first, std::string_view b,
               std::uint64_t offset) override {
        EXPECT_EQ(offset, bytes.size());
        EXPECT_EQ(first->Parent, container);
        EXPECT_TRUE(container->LastChild->IsElement());
        bytes += b;
        std::string s;
        for (const XmlNode* n = first; n; n = n->NextSibling) {
            StringSink sink;
            if (n->IsElement()) XmlSerializer::SaveElement(n, sink);
            s += n->IsElement() ? sink.data : "[" + std::string(n->Value()) + "]";
        }
        pieces.push_back(s);
        maxStored = std::max(maxStored, document.StoredBytes());
    }
    void End(XmlDocument& document, std::string_view b, std::uint64_t offset) override {
        EXPECT_EQ(offset, bytes.size());
        bytes += b;
        rest = b;
        StringSink sink;
        XmlSerializer::Save(document, sink);
        skeleton = sink.data;
    }
};

std::string Paragraph(std::size_t i) {
    return "<w:p><w:r><w:t>paragraph " + std::to_string(i) + " with some words in it</w:t></w:r></w:p>";
}

}  // namespace

TEST(XmlPieces, EveryByteIsHandedOverOnceAndThePiecesAreFreed) {
    std::string body, rows;
    for (std::size_t i = 0; i < 20000; ++i) body += Paragraph(i) + (i % 3 == 0 ? "\n  " : "");
    for (std::size_t i = 0; i < 5000; ++i) rows += "<w:tr><w:tc>" + Paragraph(i) + "</w:tc><w:tc>" + Paragraph(i) + "</w:tc></w:tr>";
    std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<!-- made -->"
                      "<w:document xmlns:w=\"" + W + "\" a='1'>\n <w:background w:color=\"FFFFFF\"/>"
                      "<w:body>" + body + "<w:tbl><w:tblPr/>" + rows + "</w:tbl><w:tbl></w:tbl><w:sectPr/><?pi here?>tail</w:body>\n</w:document>\n<!-- after -->";
    Recorder r;
    MemoryReadStream in(xml);
    ASSERT_TRUE(XmlDocument::LoadInPieces(in, r));
    EXPECT_EQ(r.bytes, xml);
    EXPECT_EQ(r.rest, "\n</w:document>\n<!-- after -->");
    // The document element's own children are pieces too; the body, tables and rows are containers,
    // each handed over with its parent's pieces once it ends, with what stayed of it.
    const std::string ns = " xmlns:w=\"" + W + "\"";
    ASSERT_EQ(r.pieces.size(), 1 + 20000 + (1 + 5000 * 3 + 1) + 1 + 1 + 1u);
    EXPECT_EQ(r.pieces[0], "[\n ]<w:background" + ns + " w:color=\"FFFFFF\"/>");
    EXPECT_EQ(r.pieces[2], "[\n  ]" + Paragraph(1).insert(4, ns));
    EXPECT_EQ(r.pieces[20001], "<w:tblPr" + ns + "/>");
    EXPECT_EQ(r.pieces[20002], "<w:tc" + ns + ">" + Paragraph(0) + "</w:tc>");
    EXPECT_EQ(r.pieces[20004], "<w:tr" + ns + "></w:tr>");  // its cells went before it
    EXPECT_EQ(r.pieces[r.pieces.size() - 4], "<w:tbl" + ns + "></w:tbl>");
    EXPECT_EQ(r.pieces[r.pieces.size() - 3], "<w:tbl" + ns + "/>");  // one that handed nothing over
    EXPECT_EQ(r.pieces.back(), "<w:body" + ns + "><?pi here?>tail</w:body>");
    // What stays is the document element and what lies outside it.
    EXPECT_EQ(r.skeleton, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!-- made --><w:document xmlns:w=\"" +
                              W + "\" a=\"1\">\n</w:document><!-- after -->");
    // A piece's memory is given back: the arena holds about one paragraph, not the part.
    EXPECT_LT(r.maxStored, 4096u);
}

TEST(XmlPieces, WhatMustBeReadWholeIsDeclinedBeforeAnyPiece) {
    std::string body = "<w:body>" + Paragraph(0) + "</w:body></w:document>";
    std::string root = "<w:document xmlns:w=\"" + W + "\">";
    std::string utf16;
    for (char c : "<?xml version=\"1.0\"?>" + root + body) utf16 += std::string{c, '\0'};
    struct Case {
        const char* label;
        std::string xml;
        bool accept;
    } cases[] = {
        {"declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + root + body, true},
        {"document type", "<!DOCTYPE w:document [<!ENTITY e \"x\">]>" + root + body, true},
        {"document type without entities", "<!DOCTYPE w:document>" + root + body, true},
        {"UTF-16", "\xFF\xFE" + utf16, true},
        {"refused by the sink", root + body, false},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.accept = c.accept;
        MemoryReadStream in(c.xml);
        EXPECT_FALSE(XmlDocument::LoadInPieces(in, r)) << c.label;
        EXPECT_TRUE(r.pieces.empty()) << c.label;
        EXPECT_TRUE(r.bytes.empty()) << c.label;
    }
    // A read that is not declined fails as Load fails, after the pieces before the fault.
    Recorder r;
    std::string broken = root + "<w:body>" + Paragraph(0) + Paragraph(1) + "<w:p></w:body></w:document>";
    MemoryReadStream in(broken);
    EXPECT_THROW(XmlDocument::LoadInPieces(in, r), XmlParseException);
    EXPECT_EQ(r.pieces.size(), 2u);
}

namespace {

struct Outcome {
    bool streamed = false;
    int applied = 0;
    std::string bytes, failure;
    std::vector<std::string> warnings;
    std::vector<std::string> appliedIds;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "applied " << o.applied << ", failure \"" << o.failure << "\", " << o.warnings.size() << " warnings:";
    for (const auto& w : o.warnings) os << "\n  " << w;
    return os << "\n  bytes " << o.bytes.size() << ": " << o.bytes.substr(0, 400);
}

void Finish(Outcome& o, const std::vector<OfficeWarning>& warnings, const AppliedSet& applied) {
    // A failure ends the request: what was applied and said before it goes nowhere.
    if (!o.failure.empty()) {
        o.applied = 0;
        o.bytes.clear();
        return;
    }
    for (const auto& w : warnings) o.warnings.push_back(w.Code + " " + w.Message + " " + w.UnitId.value_or("-"));
    for (std::string_view id : applied) o.appliedIds.emplace_back(id);
    std::sort(o.appliedIds.begin(), o.appliedIds.end());
}

Outcome Whole(const ZipReader& archive, const ZipEntry& entry, const TranslationMap& t, const OfficeOptions& o) {
    Outcome out;
    AppliedSet applied;
    std::vector<OfficeWarning> warnings;
    try {
        OfficeReinserter::WholePart whole = OfficeReinserter::RewriteWhole(archive, entry, "docx", t, applied, o, warnings, nullptr);
        out.applied = whole.Applied;
        if (whole.Applied > 0) {
            StringSink sink;
            OfficeReinserter::SaveWhole(archive, entry, whole.Document, sink, o);
            out.bytes = sink.data;
        }
    } catch (const OfficeException& e) {
        out.failure = e.Message();
    }
    Finish(out, warnings, applied);
    out.streamed = true;
    return out;
}

Outcome Streamed(const ZipReader& archive, const ZipEntry& entry, const TranslationMap& t, const OfficeOptions& o) {
    Outcome out;
    AppliedSet applied;
    std::vector<OfficeWarning> warnings;
    try {
        StringSink sink;
        DocxPartStream::Outcome r = DocxPartStream::Rewrite(archive, entry, sink, "docx", t, applied, o, warnings, nullptr);
        out.streamed = r.Streamed;
        out.applied = r.Applied;
        if (r.Applied > 0) out.bytes = sink.data;
    } catch (const OfficeException& e) {
        out.failure = e.Message();
        out.streamed = true;
    }
    Finish(out, warnings, applied);
    return out;
}

// The paragraphs' texts as extraction gives them, by index.
std::vector<std::string> Texts(const std::string& xml) {
    XmlDocument doc = XmlDocument::Parse(xml);
    std::vector<std::string> texts;
    for (XmlNode* n : DescendantElements(doc.DocumentNode()))
        if (n->Is(W, "p")) texts.push_back(OfficeExtractor::DocxParagraphText(n));
    return texts;
}

}  // namespace

TEST(DocxPartStream, GivesWhatTheRewriteOfTheWholeTreeGives) {
    const std::string fld = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>TOC \\o</w:instrText></w:r>"
                            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
    const std::string shapes[] = {
        // Pretty-printed, with the source's own spellings that a serialization changes.
        "<w:p>\n  <w:r><w:rPr></w:rPr><w:t>it&apos;s one</w:t></w:r>\n</w:p>\n<w:p><w:r><w:t xml:space='preserve'> two </w:t></w:r></w:p>\n",
        // A field whose result spans paragraphs: its text there is no translation's place.
        "<w:p>" + fld + "<w:r><w:t>Entry one</w:t></w:r></w:p><w:p><w:r><w:t>Entry two</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>last</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p><w:p><w:r><w:t>after</w:t></w:r></w:p>",
        // Tables, nested, and paragraphs in a text box inside a paragraph.
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p>"
        "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl><w:p><w:r><w:t>outer</w:t></w:r><w:r><w:pict><w:txbxContent>"
        "<w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></w:pict></w:r><w:r><w:t> end</w:t></w:r></w:p>",
        // Tables that keep something of their own past their last piece, or hold no piece at all.
        "<w:tbl><w:tr><w:tc><w:tcPr/></w:tc><w:tc/><w:bookmarkEnd w:id=\"1\"/></w:tr><w:tr/></w:tbl><w:tbl/>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell &gt; text</w:t></w:r></w:p>tail</w:tc></w:tr> </w:tbl>",
        // A paragraph declaring its own prefix, marks and breaks, a section after.
        "<x:p xmlns:x=\"" + W + "\"><x:r><x:t>own</x:t><x:tab/><x:t>prefix</x:t><x:br/><x:sym x:char=\"F04A\"/></x:r></x:p>"
        "<w:p><w:r><w:t>a &lt;b&gt; &amp; c</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>",
        // Text that serializes to more than it was ("&gt;" for ">").
        "<w:p><w:r><w:t>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>></w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
        // A value to escape, first of its piece, where the piece before kept the last plain one.
        "<w:p><w:r><w:t/></w:r><w:bookmarkEnd w:id=\"00112233\"/></w:p>"
        "<w:p><w:bookmarkStart w:id=\"&lt;&gt;&amp;&quot;&lt;&gt;&amp;&quot;\"/><w:r><w:t>two</w:t></w:r></w:p>",
        // Nothing but paragraphs: the body is left empty by the pieces.
        "<w:p><w:r><w:t>only</w:t></w:r></w:p>",
        "<w:p><w:r><w:t>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>></w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
        "",
        // Block content controls and custom XML around paragraphs and tables, nested, with their
        // own properties, and one bound to a value: containers too.
        "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Cover Pages\"/></w:docPartObj></w:sdtPr><w:sdtEndPr/>"
        "<w:sdtContent><w:p><w:r><w:t>cover</w:t></w:r></w:p><w:customXml w:element=\"a\"><w:customXmlPr/><w:p><w:r>"
        "<w:t>custom</w:t></w:r></w:p><w:tbl><w:tr><w:customXml w:element=\"c\"><w:tc><w:p><w:r><w:t>in cell</w:t></w:r>"
        "</w:p></w:tc></w:customXml></w:tr></w:tbl></w:customXml><w:sdt><w:sdtPr><w:dataBinding w:xpath=\"/a[1]\" "
        "w:storeItemID=\"{1}\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>bound</w:t></w:r></w:p><w:p/></w:sdtContent></w:sdt>"
        "</w:sdtContent></w:sdt><w:p><w:r><w:t>after</w:t></w:r></w:p>",
        // Controls inside paragraphs: bound ones are units of their own, a check box one mark.
        "<w:p><w:r><w:t xml:space=\"preserve\">Title: </w:t></w:r><w:sdt><w:sdtPr><w:dataBinding w:xpath=\"/a[1]\" "
        "w:storeItemID=\"{1}\"/></w:sdtPr><w:sdtContent><w:r><w:t>Report</w:t></w:r></w:sdtContent></w:sdt><w:sdt><w:sdtPr>"
        "<w14:checkbox xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"/></w:sdtPr><w:sdtContent><w:r>"
        "<w:t>X</w:t></w:r></w:sdtContent></w:sdt></w:p><w:sdt><w:sdtContent><w:p><w:sdt><w:sdtPr><w:dataBinding/></w:sdtPr>"
        "<w:sdtContent><w:r><w:t>inner</w:t></w:r></w:sdtContent></w:sdt></w:p></w:sdtContent></w:sdt>",
    };
    for (std::size_t s = 0; s < std::size(shapes) * 2; ++s) {
        // With the source's declaration, and without (a serialization adds one).
        std::string xml = std::string(s % 2 ? "" : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + "<w:document xmlns:w=\"" +
                          W + "\" xmlns:o=\"urn:other\"><w:body>" + shapes[s / 2] + "</w:body></w:document>";
        std::vector<std::string> texts = Texts(xml);
        TempDir dir;
        ZipReader archive(dir.File("p.docx", Archive().Add("word/document.xml", xml).Bytes()));
        const ZipEntry& entry = archive.Entries()[0];
        // Every paragraph, every other one, each with its own text, and some with more lines.
        // Translations far larger than their paragraphs: a part too small to be measured needs
        // its measure after all. Then none at all: the paragraphs are only missing. Last, each
        // other paragraph its own text, and the ones between another (one piece's notes are its own).
        std::vector<TranslationMap> maps(7);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::string id = "docx:body:p/" + std::to_string(i);
            maps[0].Set(id, "T" + std::to_string(i) + " <" + texts[i] + ">");
            if (i % 2 == 1) maps[1].Set(id, "other " + texts[i]);
            maps[2].Set(id, texts[i]);
            maps[3].Set(id, texts[i] + "\nmore\tafter");
            maps[4].Set(id, std::string(3000 + 100 * i, 'x'));
            maps[6].Set(id, i % 2 ? "other " + texts[i] : texts[i]);
        }
        {
            XmlDocument doc = XmlDocument::Parse(xml);
            auto units = OfficeExtractor::ExtractDocxPart(doc, "word/document.xml", "f", {});
            for (std::size_t k = 0; auto u = units->Next(); ++k) {
                if (u->UnitId.find("/control/") == std::string::npos) continue;
                maps[0].Set(u->UnitId, "C <" + u->Source + ">");
                if (k % 2 == 0) maps[1].Set(u->UnitId, "other " + u->Source);
                maps[2].Set(u->UnitId, u->Source);
                maps[3].Set(u->UnitId, u->Source + "\nmore");
            }
        }
        for (std::size_t m = 0; m < maps.size(); ++m) {
            // The size bound of the map's rewrite.
            OfficeOptions o;
            std::int64_t low = 1, high = 1 << 20;
            while (low < high) {
                o.MaxUnitBytes = (low + high) / 2;
                if (Whole(archive, entry, maps[m], o).failure.empty())
                    high = o.MaxUnitBytes;
                else
                    low = o.MaxUnitBytes + 1;
            }
            for (std::string policy : {"preserve", "warn", "error"}) {
                std::string label = "shape " + std::to_string(s) + " map " + std::to_string(m) + " " + policy;
                o.MissingTranslationPolicy = policy;
                // At the default bound, at the map's own and one byte below it (where the size
                // bound's refusal comes before a missing translation's).
                for (std::int64_t bound : {OfficeOptions{}.MaxUnitBytes, low, low - 1}) {
                    o.MaxUnitBytes = bound;
                    Outcome whole = Whole(archive, entry, maps[m], o);
                    if (m == 0 && bound == OfficeOptions{}.MaxUnitBytes) {
                        EXPECT_EQ(whole.applied > 0, !texts.empty()) << label;
                    }
                    if (policy == "preserve" && m != 2 && !texts.empty()) {
                        EXPECT_EQ(whole.failure.empty(), bound >= low) << label << " bound " << bound;
                    }
                    EXPECT_EQ(Streamed(archive, entry, maps[m], o), whole) << label << " bound " << bound;
                }
            }
        }
    }
}

TEST(DocxPartStream, APartToBeReadWholeIsLeftToTheTree) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:document xmlns:w=\"" + W +
                      "\"><w:body><w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p></w:body></w:document>";
    TempDir dir;
    ZipReader archive(dir.File("p.docx", Archive().Add("word/document.xml", xml).Bytes()));
    TranslationMap t{{"docx:body:p/0", "bar"}};
    Outcome streamed = Streamed(archive, archive.Entries()[0], t, OfficeOptions{});
    EXPECT_FALSE(streamed.streamed);
    EXPECT_TRUE(streamed.bytes.empty());
    EXPECT_TRUE(streamed.appliedIds.empty());
    EXPECT_EQ(Whole(archive, archive.Entries()[0], t, OfficeOptions{}).applied, 1);
}

TEST(DocxPartStream, AParagraphCostsTheSameHoweverDeepItStands) {
    // Tables, block content controls and custom XML nested thousands deep, a paragraph at each
    // level and every one translated: read in pieces, each paragraph's size bound, rewrite and
    // save read the piece it is in, not the nest above it. CPU time relative to parsing the same
    // part in the same run (best of three), at 1x and 8x the depth: a cost in the depth of each
    // paragraph would make it eight times as large (a walk up the open containers' levels, each
    // without a declaration, made it four times here).
    struct Shape {
        const char* name;
        std::string open, close;
    };
    const Shape shapes[] = {
        {"tables", "<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>"},
        {"content controls", "<w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent>", "</w:sdtContent></w:sdt>"},
        {"custom xml", "<w:customXml w:element=\"x\">", "</w:customXml>"},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        double ratio[2] = {0, 0};
        const int depths[2] = {1000, 8000};
        MeasureGrowth(ratio, 2, 0.5, [&] {
            for (int k = 0; k < 2; ++k) {
                std::string body, tail;
                TranslationMap t;
                for (int d = 0; d < depths[k]; ++d) {
                    body += s.open + Paragraph(d);
                    tail += s.close;
                    t.Set("docx:body:p/" + std::to_string(d), "Absatz " + std::to_string(d));
                }
                const std::string xml = "<w:document xmlns:w=\"" + W + "\"><w:body>" + body + tail + "</w:body></w:document>";
                TempDir dir;
                ZipReader archive(dir.File("p.docx", Archive().Add("word/document.xml", xml).Bytes()));
                OfficeOptions o;
                o.MaxUnitBytes = std::int64_t{1} << 30;
                double parse = 1e9, rewrite = 1e9;
                for (int round = 0; round < 3; ++round) {
                    double start = CpuSeconds();
                    XmlDocument::Parse(xml);
                    double parsed = CpuSeconds();
                    Outcome out = Streamed(archive, archive.Entries()[0], t, o);
                    rewrite = std::min(rewrite, CpuSeconds() - parsed);
                    parse = std::min(parse, parsed - start);
                    ASSERT_TRUE(out.streamed && out.failure.empty()) << out.failure;
                    ASSERT_EQ(out.applied, depths[k]);
                }
                ratio[k] = rewrite / std::max(parse, 1e-4);
            }
        });
        EXPECT_LT(ratio[1], 2 * ratio[0] + 0.5) << "rewrite / parse " << ratio[0] << ", then " << ratio[1];
    }
}
