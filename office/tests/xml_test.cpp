/*
 * Tests reading XML into a tree, changing the tree and writing it back. Most tests parse a short
 * text, perhaps edit nodes, save into memory and then compare the output with an expected text or
 * parse it again and compare names and values. Others check which inputs are refused, how entity
 * expansion and deep nesting are bounded, and how the CPU time of loading grows with the input. A
 * copying save gets the tree together with the source it was parsed from, since it takes unchanged
 * ranges from those bytes; handing it another text would make the ranges meaningless.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/OfficeExceptions.hpp"
#include "core/Xml/XmlDocument.hpp"
#include "core/Xml/XmlSerializer.hpp"
#include "cpu_growth.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;

namespace {

// Appends, because a save may arrive in many pieces.
struct StringSink : WriteStream {
    std::string data;
    void Write(const char* d, std::size_t n) override { data.append(d, n); }
};

std::string Save(const XmlDocument& doc) {
    StringSink s;
    XmlSerializer::Save(doc, s);
    return s.data;
}

// What a full save begins with when the source states no standalone value. A copying save does not
// add it: it keeps whatever the source began with.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

TEST(Xml, RoundTripKeepsContentAndEscapesOnlyWhatItMust) {
    // Line ends and tabs explain most of the escapes. A parser turns a literal carriage return
    // into a line feed, and a literal tab or line feed in an attribute into a space, so these must
    // go out as references to survive. CDATA comes back as escaped text, entities as their
    // content, and the DOCTYPE is dropped.
    struct Case {
        const char* in;
        const char* out;  // after the declaration
    } cases[] = {
        {"<a> x <b/>\n\t</a>", "<a> x <b/>\n\t</a>"},
        {"<a>&#13;&gt;&amp;&lt;\"'</a>", "<a>&#xD;&gt;&amp;&lt;\"'</a>"},
        {"<a b=\"&#9;&#10;&#13;&quot;'&lt;&gt;&amp;\"/>", "<a b=\"&#x9;&#xA;&#xD;&quot;'&lt;&gt;&amp;\"/>"},
        {"<w:document xmlns:w=\"urn:w\" xmlns=\"urn:d\"><w:body><x/></w:body></w:document>",
         "<w:document xmlns:w=\"urn:w\" xmlns=\"urn:d\"><w:body><x/></w:body></w:document>"},
        {"<!--c--><?pi data?><a><![CDATA[<x>&]]></a>", "<!--c--><?pi data?><a>&lt;x&gt;&amp;</a>"},
        {"<a xml:space=\"preserve\">\xC3\xA9\xF0\x9F\x98\x80</a>", "<a xml:space=\"preserve\">\xC3\xA9\xF0\x9F\x98\x80</a>"},
        {"<!DOCTYPE a [<!ENTITY e \"hi &amp; <b>there</b>\">]><a>&e;</a>", "<a>hi &amp; <b>there</b></a>"},
        {"<!DOCTYPE a SYSTEM \"http://example.invalid/never.dtd\"><a/>", "<a/>"},
    };
    for (const auto& c : cases) {
        XmlDocument doc = XmlDocument::Parse(c.in);
        std::string out = Save(doc);
        EXPECT_EQ(out, kDecl + c.out) << c.in;
        // What we write reads back to the same tree.
        EXPECT_EQ(Save(XmlDocument::Parse(out)), out) << c.in;
    }
    XmlDocument sa = XmlDocument::Parse("<?xml version=\"1.0\" standalone=\"yes\"?><a/>");
    EXPECT_EQ(Save(sa), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>");
    // The references must give a real carriage return in the tree, and the attribute must still
    // hold one after a save and a second parse.
    XmlDocument cr = XmlDocument::Parse("<a b=\"&#13;\">&#13;</a>");
    EXPECT_EQ(cr.Root()->FirstChild->Value(), "\r");
    EXPECT_EQ(*XmlDocument::Parse(Save(cr)).Root()->Attribute("", "b"), "\r");
}

TEST(Xml, EncodingsFromBomAndDeclaration) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<a>\xE9</a>")) {
        utf16.push_back(c == '\xE9' ? '\xE9' : c);
        // A zero high byte after each Latin-1 byte makes a little-endian UTF-16 unit: E9 00 is
        // U+00E9, which the tree gives back as the UTF-8 bytes C3 A9.
        utf16.push_back('\0');
    }
    EXPECT_EQ(XmlDocument::Parse(utf16).Root()->TextContent(), "\xC3\xA9");
    EXPECT_EQ(XmlDocument::Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>").Root()->TextContent(),
              "\xC3\xA9");
    // An encoding the parser does not know is an error; it does not fall back to UTF-8, although
    // this text is plain ASCII and would read the same.
    EXPECT_THROW(XmlDocument::Parse("<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>"), XmlParseException);
}

TEST(Xml, MalformedInputIsRefused) {
    // In turn: no root at all, two roots, crossed end tags, an undeclared prefix, a forbidden
    // control character as a reference and as a raw byte, a repeated attribute, an undefined
    // entity, and a byte that is not UTF-8.
    const char* cases[] = {
        "",
        "   ",
        "<a/><b/>",
        "<a><b></a></b>",
        "<p:a/>",
        "<a>&#1;</a>",
        "<a>\x01</a>",
        "<a b=\"1\" b=\"2\"/>",
        "<a>&undefined;</a>",
        "<a>\xFF</a>",
    };
    for (const char* c : cases) EXPECT_THROW(XmlDocument::Parse(c), XmlParseException) << c;
}

namespace {
// Writes at most three bytes, so it holds only for characters below 0x10000, and it does not
// reject surrogates; the caller skips them. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
std::string Utf8(char32_t c) {
    std::string o;
    if (c < 0x80) {
        o += static_cast<char>(c);
    } else if (c < 0x800) {
        o += static_cast<char>(0xC0 | (c >> 6));
        o += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        o += static_cast<char>(0xE0 | (c >> 12));
        o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o += static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}
// BMP text (no surrogates) as UTF-16 with its byte order mark.
std::string Utf16(const std::u32string& text, bool little) {
    std::string o = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char32_t c : text) {
        // The shift and the mask split one 16-bit unit; a character above 0xFFFF would lose its
        // upper bits here.
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        o += little ? lo : hi;
        o += little ? hi : lo;
    }
    return o;
}
// Only XmlParseException counts as a refusal. Another exception passes through and fails the
// calling test.
bool Loads(const std::string& xml) {
    try {
        XmlDocument::Parse(xml);
        return true;
    } catch (const XmlParseException&) {
        return false;
    }
}
// Keeps nothing, so a streamed read ends in an exception only when the parser itself objects.
struct NullHandler : XmlContentHandler {
    bool StartElement(const XmlName&, XmlSpan<const XmlAttribute>) override { return true; }
    void EndElement() override {}
    void Text(const char*, std::size_t) override {}
};
struct StringStream : ReadStream {
    std::string data;
    std::size_t at = 0;
    std::size_t Read(char* buffer, std::size_t count) override {
        // The position never passes the end, so the subtraction cannot wrap, and at the end the
        // count is 0.
        std::size_t n = std::min(count, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return n;
    }
};
}  // namespace

TEST(Xml, NamesFromAnyEncodingReadBackAsUtf8) {
    // BMP characters (all of the first 2048, a sample beyond) at the start and inside an element
    // name: the UTF-16 part loads exactly when its UTF-8 form does, and what loads is written out
    // as UTF-8 that loads again.
    int accepted = 0;
    // Steps of 1 up to 0x800, then of 7. Surrogates are left out because alone they are not
    // characters and have no valid UTF-8 form.
    for (char32_t c = 1; c < 0x10000; c += c < 0x800 ? 1 : 7) {
        if (c >= 0xD800 && c < 0xE000) continue;
        for (bool inside : {false, true}) {
            std::u32string name = inside ? std::u32string(U"a") + c : std::u32string(1, c);
            std::u32string xml = U"<" + name + U"/>";
            std::string utf8 = "<" + std::string(inside ? "a" : "") + Utf8(c) + "/>";
            // The verdict on the UTF-8 form is the reference, so the test needs no list of name
            // characters of its own.
            bool expected = Loads(utf8);
            for (bool little : {true, false}) {
                std::string utf16 = Utf16(xml, little);
                ASSERT_EQ(Loads(utf16), expected) << std::hex << static_cast<std::uint32_t>(c) << " inside " << inside;
                if (expected) {
                    ASSERT_TRUE(Loads(Save(XmlDocument::Parse(utf16))));
                }
            }
            accepted += expected;
        }
    }
    // A character counts once for each of the two positions. The floor keeps the comparison
    // meaningful: a parser that refused every name in both encodings would agree with itself too.
    EXPECT_GT(accepted, 8000);  // the table refuses only what UTF-8 refuses
    // Single-byte encodings, and the other places a name stands; U+00B7 is a name character.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    // The bytes AA, B5 and BA are refused wherever a name stands (element, attribute, prefix,
    // processing instruction) but accepted in values, namespace URIs, text and comments, as the
    // last case shows.
    struct Case {
        std::string xml;
        bool loads;
    } cases[] = {
        {latin1 + "<\xAA/>", false},
        {latin1 + "<a\xB5/>", false},
        {latin1 + "<a\xB7\xE9/>", true},
        {latin1 + "<a \xBA=\"1\"/>", false},
        {latin1 + "<\xBA:a xmlns:\xBA=\"urn:x\"/>", false},
        {latin1 + "<a xmlns:\xAA=\"urn:x\"/>", false},
        {latin1 + "<a><?\xAA x?></a>", false},
        {latin1 + "<a b=\"\xAA\xB5\xBA\" xmlns=\"urn:\xAA\">\xAA<!--\xBA--></a>", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Loads(c.xml), c.loads) << c.xml;
        if (c.loads) {
            EXPECT_TRUE(Loads(Save(XmlDocument::Parse(c.xml)))) << c.xml;
        }
        // The streaming reader must reach the same verdict as the tree for the same bytes.
        StringStream in;
        in.data = c.xml;
        NullHandler h;
        bool streamed = true;
        try {
            XmlDocument::Stream(in, h);
        } catch (const XmlParseException& e) {
            streamed = false;
            // rfind from position 0 compared with 0 is a prefix test: the kind of error and the
            // line are fixed, the column is left open.
            EXPECT_EQ(std::string(e.what()).rfind("not well-formed (invalid token) (line 1, column", 0), 0u) << e.what();
        }
        EXPECT_EQ(streamed, c.loads) << c.xml;
    }
}

TEST(Xml, EntityExpansionIsBoundedAndNothingExternalIsLoaded) {
    auto doc = [](int refs) {
        std::string s = "<!DOCTYPE a [<!ENTITY e \"0123456789\">]><a>";
        for (int i = 0; i < refs; ++i) s += "&e;";
        return s + "</a>";
    };
    // The second argument bounds the expanded size: ten references of ten characters make exactly
    // 100 and pass, eleven make 110 and are refused.
    EXPECT_EQ(XmlDocument::Parse(doc(10), 100).Root()->TextContent().size(), 100u);
    EXPECT_THROW(XmlDocument::Parse(doc(11), 100), XmlParseException);

    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        // Each level refers ten times to the one below, and level 1 to "lol" itself. Thus lol9
        // would be 10^9 copies of three characters, from a declaration of well under a kilobyte;
        // the default bound has to stop it.
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    EXPECT_THROW(XmlDocument::Parse(laughs + "]><a>&lol9;</a>"), XmlParseException);
    EXPECT_THROW(XmlDocument::Parse(laughs + "]><a b=\"&lol9;\"/>"), XmlParseException);

    // A reference chain deeper than anyone needs is refused before it is expanded.
    std::string chain = "<!DOCTYPE a [<!ENTITY e0 \"x\">";
    for (int i = 1; i < 200; ++i)
        chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    // Fully expanded, e199 is a single "x", so a limit on size alone would let it through; only
    // the depth of the chain can refuse it.
    EXPECT_THROW(XmlDocument::Parse(chain + "]><a>&e199;</a>"), XmlParseException);

    ZipTest::TempDir dir;
    // The entity names a file that exists and can be read, so a refusal cannot be put down to a
    // missing file, and leaked content would show in the message.
    std::string secret = dir.File("secret.txt", "TOP SECRET");
    try {
        XmlDocument::Parse("<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>");
        ADD_FAILURE() << "external entity accepted";
    } catch (const XmlParseException& e) {
        EXPECT_EQ(std::string(e.what()).find("TOP SECRET"), std::string::npos);
    }
}

TEST(Xml, MillionDeepNestingLoadsSavesAndFreesWithoutRecursion) {
    const int depth = 1'000'000;
    std::string s;
    // Each level takes three bytes for its start tag and four for its end tag.
    s.reserve(depth * 7 + 16);
    for (int i = 0; i < depth; ++i) s += "<a>";
    s += "x";
    for (int i = 0; i < depth; ++i) s += "</a>";
    {
        // The inner block makes both trees die inside the test: freeing a million levels by
        // recursion would exhaust the stack just as parsing, saving or copying would.
        XmlDocument doc = XmlDocument::Parse(s);
        EXPECT_EQ(Save(doc), kDecl + s);
        XmlDocument copy;
        // DeepCopy returns a detached node, made here by the document that is to hold it; it has
        // to be appended before a save can reach it.
        XmlDocument::AppendChild(copy.DocumentNode(), copy.DeepCopy(doc.Root()));
        EXPECT_EQ(Save(copy).size(), kDecl.size() + s.size());
        EXPECT_EQ(doc.Root()->TextContent(), "x");
    }
}

TEST(Xml, SerializerRefusesCharactersXmlCannotHold) {
    // Three control characters, U+FFFE and U+FFFF, a surrogate spelled in UTF-8, a byte that UTF-8
    // never uses, and a two-byte sequence cut after its first byte.
    const char* bad[] = {"\x01", "a\x0B", "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xED\xA0\x80", "\xFF", "\xC3"};
    for (const char* text : bad) {
        for (bool attribute : {false, true}) {
            // A fresh document for each round, so that one bad value cannot cause the failure
            // expected of the next. The setters take the text without complaint; the save is what
            // must refuse it.
            XmlDocument doc = XmlDocument::Parse("<a/>");
            if (attribute)
                doc.SetAttribute(doc.Root(), "", "v", "", text);
            else
                doc.SetTextContent(doc.Root(), text);
            StringSink sink;
            EXPECT_THROW(XmlSerializer::Save(doc, sink), XmlSerializeException) << attribute;
        }
    }
    XmlDocument ok = XmlDocument::Parse("<a/>");
    // The allowed neighbours of the refused ones: tab, line feed, carriage return, U+FFFD, and
    // U+10FFFF as the last character there is.
    ok.SetTextContent(ok.Root(), "\t\n\r\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
    EXPECT_NO_THROW(Save(ok));
}

TEST(Xml, NewAndCopiedElementsGetTheirNamespacesDeclared) {
    XmlDocument doc = XmlDocument::Parse(
        "<p:sld xmlns:p=\"urn:p\"><a:p xmlns:a=\"urn:a\"><a:r xmlns:x=\"urn:x\"><a:rPr x:y=\"1\"/></a:r></a:p>"
        "<q xmlns=\"urn:q\"/></p:sld>");
    XmlNode* para = doc.Root()->FirstChildElement();
    XmlNode* run = para->FirstChildElement();
    XmlNode* props = run->FirstChildElement();
    EXPECT_EQ(*XmlDocument::LookupPrefix(para, "urn:a"), "a");
    // The prefix is declared on the paragraph, and a lookup sees only the node and its ancestors,
    // so the root finds nothing.
    EXPECT_FALSE(XmlDocument::LookupPrefix(doc.Root(), "urn:a"));
    // The copy goes where neither "a" nor "x" is declared.
    XmlNode* q = para->NextSiblingElement();
    XmlDocument::AppendChild(q, doc.DeepCopy(props));
    // This element is in no namespace, but its new parent declares a default one. Written without
    // undoing that default, it would read back in "urn:q".
    XmlDocument::AppendChild(q, doc.CreateElement("", "plain", ""));
    XmlNode* t = doc.CreateElement("urn:a", "t", "a");
    // The xml prefix is bound by the namespaces standard itself and needs no declaration.
    doc.SetAttribute(t, XmlDocument::XmlNamespace, "space", "xml", "preserve");
    XmlDocument::AppendChild(doc.Root(), t);
    XmlDocument::Remove(para);
    // Removing a node marks its descendants as well, and the nodes can still be looked at
    // afterwards.
    EXPECT_TRUE(para->Removed && run->Removed && props->Removed);
    EXPECT_FALSE(para->IsAttached());
    // Judged by reading the output back, so it does not matter on which element a missing
    // declaration is written.
    std::string out = Save(doc);
    XmlDocument back = XmlDocument::Parse(out);
    XmlNode* q2 = back.Root()->FirstChildElement();
    XmlNode* copy = q2->FirstChildElement();
    EXPECT_TRUE(copy->Is("urn:a", "rPr")) << out;
    EXPECT_EQ(*copy->Attribute("urn:x", "y"), "1") << out;
    EXPECT_TRUE(copy->NextSiblingElement()->Is("", "plain")) << out;
    EXPECT_TRUE(q2->NextSiblingElement()->Is("urn:a", "t")) << out;
    if (ZipTest::HaveTool("xmllint")) {
        ZipTest::TempDir dir;
        // Starts as a failure, so the check cannot pass unless the run reports a status of 0.
        int st = -1;
        ZipTest::Run("xmllint --noout '" + dir.File("o.xml", out) + "' 2>&1", &st);
        EXPECT_EQ(st, 0) << out;
    }
}

TEST(Xml, EachNameIsWrittenAsItsOwnUnderItsOwnPrefix) {
    // More names than a serializer keeps the tags of, some too long to keep, each local name
    // under two prefixes of one namespace and as an attribute too: written as they were read.
    std::string body;
    for (int i = 0; i < 100; ++i) {
        std::string local = (i % 7 == 0 ? std::string(40, 'n') : std::string("e")) + std::to_string(i);
        // The number wraps at 30, so one attribute name returns on several elements: 1, 31, 61 and
        // 91 share "k1".
        std::string attribute = (i % 5 == 0 ? std::string(50, 'k') : std::string("k")) + std::to_string(i % 30);
        for (const char* prefix : {"a:", "b:", ""})
            body += "<" + std::string(prefix) + local + " " + prefix + attribute + "=\"" + std::to_string(i) + "\" v=\"&lt;&amp;&quot;\">" +
                    std::to_string(i);
        // The three elements are nested, so the end tags come in the reverse order of the prefixes
        // above.
        for (const char* prefix : {"", "b:", "a:"}) body += "</" + std::string(prefix) + local + ">";
    }
    // The body stands twice, so the second half meets each name again after all the others have
    // gone by.
    const std::string source = "<r xmlns:a=\"urn:n\" xmlns:b=\"urn:n\">" + body + body + "</r>";
    // Whole, and by a copying save with the root written anew.
    auto copied = [](const XmlDocument& d, const std::string& from) {
        StringStream in;
        in.data = from;
        StringSink out;
        EXPECT_TRUE(XmlSerializer::SaveCopying(d, in, out));
        return out.data;
    };
    XmlDocument read = XmlDocument::Parse(source);
    EXPECT_EQ(Save(read), kDecl + source);
    // Marking the root makes the copying save write its start tag again. The source is spelled
    // just as the serializer spells it, so the result must still equal the source.
    XmlDocument::MarkChanged(read.Root());
    EXPECT_EQ(copied(read, source), source);

    // One attribute name under its prefix, then under one made up where that prefix stands for
    // the element's own namespace, then under its own again.
    const std::string two = "<r xmlns:p=\"urn:v\"><s p:k=\"1\"/><s p:k=\"3\"/></r>";
    XmlDocument doc = XmlDocument::Parse(two);
    // Below the root "p" means "urn:v", but on this element it must mean "urn:u". The attribute
    // asks for "p" in "urn:v" as well, and since one tag cannot bind a prefix twice, it has to go
    // out under another.
    XmlNode* x = doc.CreateElement("urn:u", "x", "p");
    doc.SetAttribute(x, "urn:v", "k", "p", "2");
    // Placed between the two existing elements, which gives the order 1, 2, 3 and makes the last
    // one use "p" right after the exception.
    XmlDocument::InsertBefore(doc.Root(), x, doc.Root()->LastChild);
    for (const std::string& out : {Save(doc), copied(doc, two)}) {
        XmlDocument back = XmlDocument::Parse(out);
        std::vector<std::string> values;
        for (XmlNode* e = back.Root()->FirstChildElement(); e; e = e->NextSiblingElement())
            values.emplace_back(e->Attribute("urn:v", "k") ? *e->Attribute("urn:v", "k") : "none");
        EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"})) << out;
        EXPECT_TRUE(back.Root()->FirstChildElement()->NextSiblingElement()->Is("urn:u", "x")) << out;
    }
}

TEST(Xml, PrefixLookupSkipsReboundPrefixes) {
    // The nearest binding of the namespace whose prefix no nearer declaration rebinds; once and
    // after many rebound ones.
    struct Case {
        std::string xml;
        // An empty string means the default namespace serves; no value means that no binding in
        // scope can be used.
        std::optional<std::string> prefix;
    };
    // Six nested elements each bind one more prefix to the same namespace, with "k" outermost. If
    // the innermost element rebinds p0 to p5, the search has to go all the way out to "k"; without
    // that, the nearest, "p5", wins.
    std::string many = "<r xmlns:k=\"urn:w\">";
    std::string close = "</r>";
    for (int i = 0; i < 6; ++i) {
        many += "<e xmlns:p" + std::to_string(i) + "=\"urn:w\">";
        close = "</e>" + close;
    }
    std::string rebind;
    for (int i = 0; i < 6; ++i) rebind += " xmlns:p" + std::to_string(i) + "=\"urn:o\"";
    const std::vector<Case> cases = {
        {"<r xmlns:a=\"urn:w\"><e xmlns:b=\"urn:o\"><t/></e></r>", "a"},
        {"<r xmlns:a=\"urn:w\"><e xmlns:a=\"urn:o\"><t/></e></r>", std::nullopt},
        {"<r xmlns:a=\"urn:w\" xmlns:b=\"urn:w\"><e xmlns:a=\"urn:o\"><t/></e></r>", "b"},
        {"<r xmlns=\"urn:w\"><e><t xmlns:x=\"urn:x\"/></e></r>", ""},
        {many + "<t" + rebind + "/>" + close, "k"},
        {many + "<t" + rebind + " xmlns:k=\"urn:o\"/>" + close, std::nullopt},
        {many + "<t/>" + close, "p5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        XmlDocument doc = XmlDocument::Parse(c.xml);
        // The lookup starts from the innermost element, so every declaration in the text is in
        // scope or hidden by a nearer one.
        const XmlNode* t = doc.Root();
        while (t->FirstChildElement()) t = t->FirstChildElement();
        auto got = XmlDocument::LookupPrefix(t, "urn:w");
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.prefix);
    }
}

TEST(Xml, NewElementsSeeTheInnermostBindingBehindManyDeclarations) {
    // The prefix "p" is rebound behind more declarations than a lookup looks at nearby: a new
    // element of the outer namespace under that prefix must declare it again.
    std::string many;
    // Twelve unrelated declarations go on both elements, so neither binding of "p" stands close to
    // the place where it is looked up.
    for (int i = 0; i < 12; ++i) many += " xmlns:q" + std::to_string(i) + "=\"urn:q" + std::to_string(i) + "\"";
    XmlDocument doc = XmlDocument::Parse("<r xmlns:p=\"urn:a\"" + many + "><e xmlns:p=\"urn:b\"" + many +
                                         "><f/></e><g/></r>");
    XmlNode* e = doc.Root()->FirstChildElement();
    // Inside the inner element "p" means "urn:b": x must declare it anew, and y can use it as it
    // is. The third element goes outside, where "p" is still "urn:a", and needs no declaration
    // either.
    XmlDocument::AppendChild(e->FirstChildElement(), doc.CreateElement("urn:a", "x", "p"));
    XmlDocument::AppendChild(e->FirstChildElement(), doc.CreateElement("urn:b", "y", "p"));
    XmlDocument::AppendChild(e->NextSiblingElement(), doc.CreateElement("urn:a", "z", "p"));
    std::string out = Save(doc);
    EXPECT_NE(out.find("<f><p:x xmlns:p=\"urn:a\"/><p:y/></f>"), std::string::npos) << out;
    EXPECT_NE(out.find("<g><p:z/></g>"), std::string::npos) << out;
}

TEST(Xml, CopyingSaveWritesOnlyWhatChanged) {
    // What a serialization would spell otherwise: the declaration's line feed, an empty element
    // with an end tag, a reference, single quotes, a declaration below the root.
    const std::string head = "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<r xmlns='urn:d'>";
    const std::string kept = "<a x='1'>it&apos;s</a><e></e>";
    const std::string changed = "<p xmlns:q='urn:q'><q:t>old</q:t><b/></p>";
    const std::string source = head + kept + changed + kept + "</r>\n<!-- end -->";
    XmlDocument doc = XmlDocument::Parse(source);
    ASSERT_TRUE(doc.CopyableSourceBytes());
    // The copyable length covers the whole source, including the comment after the root.
    EXPECT_EQ(*doc.CopyableSourceBytes(), source.size());
    XmlNode* p = nullptr;
    for (XmlNode* e : DescendantElements(doc.DocumentNode()))
        if (e->LocalName() == "p") p = e;
    ASSERT_TRUE(p);
    auto range = p->SourceRange();
    ASSERT_TRUE(range);
    // The range is half open: the first byte of the start tag up to one past the end tag.
    EXPECT_EQ(source.substr(range->first, range->second - range->first), changed);

    // Nothing changed: the source itself.
    auto copy = [&](const XmlDocument& d) {
        StringStream in;
        in.data = source;
        StringSink out;
        EXPECT_TRUE(XmlSerializer::SaveCopying(d, in, out));
        return out.data;
    };
    EXPECT_EQ(copy(doc), source);
    // A changed element inside it is written anew, under the prefixes in scope there.
    XmlNode* t = p->FirstChildElement();
    doc.SetTextContent(t, "new");
    XmlNode* added = doc.CreateElement("urn:q", "u", "q");
    XmlDocument::AppendChild(p, added);
    // The mark goes on the parent, so the whole element is written from the tree, with double
    // quotes and its own declaration; the text on either side keeps its single quotes, its
    // reference and its separate end tag.
    XmlDocument::MarkChanged(p);
    const std::string expected = head + kept +
                                 "<p xmlns:q=\"urn:q\"><q:t>new</q:t><b/><q:u/></p>" + kept + "</r>\n<!-- end -->";
    EXPECT_EQ(copy(doc), expected);
    auto changedElements = XmlSerializer::ChangedElements(doc);
    ASSERT_TRUE(changedElements);
    // Only the outermost changed element is listed; the changed and added elements inside it are
    // covered by writing it.
    EXPECT_EQ(*changedElements, std::vector<const XmlNode*>{p});

    // Sources whose bytes a save cannot take as they are: another encoding, the document's own
    // entities, UTF-16; and a change beside the root.
    for (const std::string& other : {std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>"),
                                     std::string("<!DOCTYPE r [<!ENTITY e \"<b/>\">]><r>&e;</r>"),
                                     std::string("\xFF\xFE<\0r\0/\0>\0", 10)}) {
        XmlDocument d = XmlDocument::Parse(other);
        EXPECT_FALSE(d.CopyableSourceBytes()) << other;
        StringStream in;
        in.data = other;
        StringSink out;
        EXPECT_FALSE(XmlSerializer::SaveCopying(d, in, out));
        // A refused copying save leaves the output untouched, with no partial document in it.
        EXPECT_TRUE(out.data.empty());
    }
    XmlDocument beside = XmlDocument::Parse("<r/>");
    // The text hangs on the document node, outside the root, so no list of changed elements could
    // describe the change.
    XmlDocument::AppendChild(beside.DocumentNode(), beside.CreateText("x"));
    EXPECT_FALSE(XmlSerializer::ChangedElements(beside));
}

TEST(Xml, AStreamedTagLongerThanAReadCostsWhatItsSizeCosts) {
    // A start tag far longer than a read (an attribute value of megabytes, a paragraph declaring
    // many namespaces) is read at the cost of its bytes: a parser that scanned a pending tag
    // again at each read would take time in the square of its length. CPU time relative to the
    // same bytes as text, read in the same run (best of five each), at 1x and 16x.
    struct Chunked : ReadStream {
        std::string_view data;
        std::size_t Read(char* buffer, std::size_t count) override {
            // Hands out at most 64 KiB at a time, whatever is asked for, so the long tag is spread
            // over many reads.
            std::size_t n = std::min({count, data.size(), std::size_t{1} << 16});
            std::memcpy(buffer, data.data(), n);
            data.remove_prefix(n);
            return n;
        }
    };
    auto load = [&](const std::string& xml) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            Chunked in;
            in.data = xml;
            double start = CpuSeconds();
            XmlDocument doc = XmlDocument::Load(in);
            // The least of five rounds is the one least disturbed by other load. The time is taken
            // before the document is destroyed, so freeing it is not counted.
            best = std::min(best, CpuSeconds() - start);
            EXPECT_TRUE(doc.Root());
        }
        return best;
    };
    struct Shape {
        const char* name;
        // 1 << 18 words of five bytes make about 1.3 million bytes at 1x and 21 million at 16x.
        int count;  // at 1x
        std::function<std::pair<std::string, std::string>(int)> xml;  // long, short
        double slack;
    };
    const Shape shapes[] = {
        {"attribute value", 1 << 18,
         [](int n) {
             std::string words;
             for (int i = 0; i < n; ++i) words += "word ";
             return std::pair{"<a><p v=\"" + words + "\"/></a>", "<a><p>" + words + "</p></a>"};
         },
         3},
    };
    for (const Shape& s : shapes) {
        double ratio[2] = {0, 0};
        MeasureGrowth(ratio, s.slack, 0.05, [&] {
            for (int k = 0; k < 2; ++k) {
                auto [one, spread] = s.xml(s.count * (k ? 16 : 1));
                // The floor on the divisor keeps a very fast reference run from blowing up the
                // ratio.
                ratio[k] = load(one) / std::max(load(spread), 1e-4);
            }
        });
        // If both loads grow in step the ratio stays put, while a quadratic one would be about 16
        // times higher at 16x. With a ratio of 1 at 1x, the bound is 3.05.
        EXPECT_LT(ratio[1], s.slack * ratio[0] + 0.05) << s.name << ": long / short " << ratio[0] << ", then " << ratio[1];
    }
}
