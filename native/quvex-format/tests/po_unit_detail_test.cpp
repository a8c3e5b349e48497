#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gettext_interchange/held_texts.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "xml/input.hpp"
#include "po_fixture.hpp"

namespace quvex {
namespace {

using testing_support::PoDir;

PoUnitDetail detail_of(const std::string& element) {
  interchange::CapturedUnit u;
  u.fragment = "<quvex-fragment>" + element + "</quvex-fragment>";
  auto d = read_po_unit_detail(u);
  EXPECT_TRUE(d.ok()) << element << ": " << (d.ok() ? "" : d.error().display());
  return d.ok() ? *d : PoUnitDetail{};
}

TEST(PoUnitDetail, XliffContextsAndNotes) {
  PoUnitDetail d = detail_of(
      "<trans-unit id='u'><source>s</source><context-group name='g'>"
      "<context context-type='x-po-msgid'>a</context><context context-type='X-PO-MSGCTXT'>menu</context>"
      "<context context-type='x-po-flags'>c-format, fuzzy</context>"
      "<context context-type=' x po references '>src/a.c:10 src/b.c:20</context></context-group>"
      "<note from='po-translator'>tc</note><note from='developer'>dev</note></trans-unit>");
  EXPECT_EQ(d.msgid, "a");
  EXPECT_EQ(d.msgctxt, "menu");
  EXPECT_EQ(d.flags, (std::vector<std::string>{"c-format", "fuzzy"}));
  EXPECT_EQ(d.references, (std::vector<PoReference>{{"src/a.c", "10"}, {"src/b.c", "20"}}));
  EXPECT_EQ(d.translator_comments, std::vector<std::string>{"tc"});
  EXPECT_EQ(d.extracted_comments, std::vector<std::string>{"dev"});
  EXPECT_FALSE(d.is_domain_header);
}

// Source locations as po2xliff writes them, one group per reference; a group of another name
// counts by its purpose, and only a group that names a file gives a reference.
TEST(PoUnitDetail, LocationGroupsAreReferences) {
  auto group = [](const std::string& attrs, const std::string& contexts) {
    return "<context-group" + attrs + ">" + contexts + "</context-group>";
  };
  const std::string file = "<context context-type='sourcefile'>src/a.c</context>";
  const std::string line = "<context context-type='linenumber'>12</context>";
  struct Case {
    std::string inner;
    std::vector<PoReference> references;
  };
  const std::vector<Case> cases = {
      {group(" name='po-reference' purpose='location'", file + line) +
           group(" name='po-reference' purpose='location'", "<context context-type='sourcefile'>b.c</context>"),
       {{"src/a.c", "12"}, {"b.c", ""}}},
      {group(" name='places' purpose='location'", line + file), {{"src/a.c", "12"}}},
      {group(" name='po-reference' purpose='information'", file + line), {}},
      {group(" name='po-reference' purpose='location'", line), {}},
      // The file's references property and the groups both count, in document order.
      {"<context-group name='g'><context context-type='x-po-references'>x.c:1</context></context-group>" +
           group(" purpose='location'", file),
       {{"x.c", "1"}, {"src/a.c", ""}}},
      // A group inside an open capture only adds its text there.
      {"<note>n" + group(" purpose='location'", file) + "</note>", {}},
  };
  for (const Case& c : cases) {
    const PoUnitDetail d = detail_of("<trans-unit id='u'><source>s</source>" + c.inner + "</trans-unit>");
    EXPECT_EQ(d.references, c.references) << c.inner;
  }
}

TEST(PoUnitDetail, TmxPropsAndNotesAreNotDoubled) {
  PoUnitDetail d = detail_of(
      "<tu><prop type='x-po-translator-comment'>t</prop><prop type='x-po-extracted-comment'>e</prop>"
      "<tuv xml:lang='en'><seg>s</seg></tuv><note>t</note><note>e</note><note>other</note></tu>");
  EXPECT_EQ(d.translator_comments, std::vector<std::string>{"t"});
  EXPECT_EQ(d.extracted_comments, (std::vector<std::string>{"e", "other"}));
}

TEST(PoUnitDetail, FieldTable) {
  struct Case {
    std::string element;
    std::optional<std::uint32_t> plural_index;
    std::vector<std::string> flags;
    std::optional<std::string> msgctxt;
    std::optional<std::string> msgid;
    std::vector<std::string> previous;
  };
  const std::vector<Case> cases = {
      {"<prop type='x-po-plural-index'>1</prop>", 1u, {}, {}, {}, {}},
      {"<prop type='x-po-plural-index'>+1</prop>", 1u, {}, {}, {}, {}},
      {"<prop type='x-po-plural-index'>4294967295</prop>", 4294967295u, {}, {}, {}, {}},
      {"<prop type='x-po-plural-index'>4294967296</prop>", {}, {}, {}, {}, {}},
      {"<prop type='x-po-plural-index'> 1</prop>", {}, {}, {}, {}, {}},
      {"<prop type='x-po-plural-index'>-1</prop>", {}, {}, {}, {}, {}},
      {"<prop type='x-po-plural-index'>1</prop><prop type='x-po-plural-index'>x</prop>", {}, {}, {}, {}, {}},
      {"<prop type='x-po-flags'>,fuzzy,, c-format </prop>", {}, {"fuzzy", "c-format"}, {}, {}, {}},
      // Repeats are kept; a line break separates flags, so none can carry one into a "#," line.
      {"<prop type='x-po-flags'>a,a</prop><prop type='x-po-flags'>b&#10;msgid \"x\"</prop>",
       {},
       {"a", "a", "b", "msgid \"x\""},
       {},
       {},
       {}},
      {"<context context-type='x-context'>c</context>", {}, {}, "c", {}, {}},
      {"<context context-type='x-po-msgctxt'></context><context context-type='x-po-msgid'>m</context>",
       {}, {}, "", "m", {}},
      {"<context context-type='x-po-msgctxt'/><context context-type='x-po-msgid'>m</context>", {}, {}, "", "m", {}},
      // While a capture is open nothing else starts, and nested texts join it; the close matches
      // the local name only, so a nested element of the same name ends the capture.
      {"<prop type='x-po-msgid'>a<seg>b</seg>c</prop>", {}, {}, {}, "abc", {}},
      {"<context context-type='x-po-msgid'>a<context context-type='x-po-msgctxt'>b</context>c</context>",
       {}, {}, {}, "ab", {}},
      {"<prop type='x-po-msgid' prop-type='x-po-msgctxt'>m</prop>", {}, {}, {}, "m", {}},
      {"<prop prop-type='x-po-msgctxt'>m</prop>", {}, {}, "m", {}, {}},
      {"<prop type='x-po-previous'>msgid \"a\"&#13;&#10;msgid_plural \"b\"&#10;</prop>",
       {}, {}, {}, {}, {"msgid \"a\"", "msgid_plural \"b\""}},
      {"<prop type='x-po-msgid'>a&amp;b<![CDATA[<c>]]>&#x41;</prop>", {}, {}, {}, "a&b<c>A", {}},
      {"<prop type='unknown'>x</prop>", {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    PoUnitDetail d = detail_of("<tu>" + c.element + "</tu>");
    EXPECT_EQ(d.plural_index, c.plural_index) << c.element;
    EXPECT_EQ(d.flags, c.flags) << c.element;
    EXPECT_EQ(d.msgctxt, c.msgctxt) << c.element;
    EXPECT_EQ(d.msgid, c.msgid) << c.element;
    EXPECT_EQ(d.previous, c.previous) << c.element;
  }
}

TEST(PoUnitDetail, OptionalFieldsAndDomainHeader) {
  PoUnitDetail d = detail_of(
      "<trans-unit restype='x-gettext-domain-header'><prop type='x-po-msgid-plural'>p</prop>"
      "<prop type='x-po-entry-index'>7</prop><prop type='x-po-metadata-json'>{}</prop>"
      "<prop type='x-quvex-unit-id'>id&lt;1&gt;</prop><prop type='x-po-references'>a.c:1,b.c c.c:3</prop></trans-unit>");
  EXPECT_TRUE(d.is_domain_header);
  EXPECT_EQ(d.msgid_plural, "p");
  EXPECT_EQ(d.entry_index, "7");
  EXPECT_EQ(d.metadata_json, "{}");
  EXPECT_EQ(d.unit_id, "id<1>");
  EXPECT_EQ(d.references, (std::vector<PoReference>{{"a.c", "1"}, {"b.c", ""}, {"c.c", "3"}}));
  EXPECT_FALSE(detail_of("<trans-unit restype='X-GETTEXT-DOMAIN-HEADER'/>").is_domain_header);
  // The last unit element read decides.
  EXPECT_FALSE(detail_of("<group><unit restype='x-gettext-domain-header'><segment/></unit></group>").is_domain_header);
  EXPECT_EQ(read_po_unit_detail(interchange::CapturedUnit{}).value(), PoUnitDetail{});
}

TEST(PoUnitDetail, Failures) {
  struct Case {
    std::string element;
    InterchangeError::Kind kind;
    std::string text;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"<prop type='x-po-msgid'>a\xEF\xBF\xBE</prop>", InterchangeError::Kind::Message,
       "interchange PO field contains U+FFFE"},
      {"<prop type='x-po-msgid'>&#xFFFE;</prop>", InterchangeError::Kind::Message, "U+FFFE"},
      {"<prop type='x-po-msgid'>a\xFF</prop>", InterchangeError::Kind::Message, "cannot decode interchange text: "},
      {"<prop type='x-po-msgid'><![CDATA[\xFF]]></prop>", InterchangeError::Kind::Message,
       "cannot decode interchange CDATA: "},
      {"<prop type='x-po-msgid'>&bogus;</prop>", InterchangeError::Kind::Message, "unresolved XML entity reference"},
      {"<prop type='x-po-msgid'>a</note>", InterchangeError::Kind::Xml, ""},
      {"<trans-unit restype='&bogus;'/>", InterchangeError::Kind::Xml, ""},
  };
  for (const Case& c : cases) {
    interchange::CapturedUnit u;
    u.fragment = "<quvex-fragment>" + c.element + "</quvex-fragment>";
    auto d = read_po_unit_detail(u);
    ASSERT_FALSE(d.ok()) << c.element;
    EXPECT_EQ(d.error().kind(), c.kind) << c.element << ": " << d.error().display();
    EXPECT_NE(d.error().text().find(c.text), std::string::npos) << c.element << ": " << d.error().display();
  }
  // Outside a capture a text is not checked against the XML 1.0 characters.
  EXPECT_TRUE(detail_of("<tu><seg>&#xFFFE;</seg></tu>").extracted_comments.empty());
}

// The reader's own capture of a unit's markup gives the detail a reading of its fragment gives,
// and is counted at the fragment's size so batches split where they did.
TEST(PoUnitDetail, ReaderMarkupReadsAsTheFragment) {
  struct Case {
    bool xliff;
    std::string doc;
    std::optional<std::string> msgid = {}, msgctxt = {};
    std::vector<std::string> flags = {}, extracted = {};
    bool domain_header = false;
    std::vector<PoReference> references = {};
  };
  auto x12 = [](const std::string& units) {
    return "<xliff version='1.2' xmlns='urn:oasis:names:tc:xliff:document:1.2' xmlns:q='urn:q'><file original='f' "
           "source-language='en' target-language='de'><body>" + units + "</body></file></xliff>";
  };
  auto tu = [&](const std::string& inner, const std::string& attrs = "") {
    return x12("<trans-unit id='u'" + attrs + "><source>s</source>" + inner + "</trans-unit>");
  };
  const std::vector<Case> cases = {
      // The fragment keeps tab, LF and CR raw in a value, which read back as spaces.
      {true, tu("<context-group><context context-type='x-po&#9;msgid'>m</context>"
                "<context context-type='x-po-msgctxt&#13;&#10;'>c</context></context-group>"), "m", "c"},
      // One capture at a time, closed by the first end tag of its name.
      {true, tu("<prop type='x-po-msgid'>a<prop type='x-po-msgctxt'>b</prop>c<prop type='x-po-msgctxt'>d</prop></prop>"),
       "ab", "d"},
      {true, tu("<prop type='x-po-msgid'>a<prop type='x-po-msgctxt'></prop>b</prop><prop type='x-po-flags'/>"), "ab"},
      {true, tu("<q:prop xmlns:type='x-po-msgctxt' type='x-po-msgid' q:prop-type='x-po-flags'>n</q:prop>"), {}, "n"},
      {true, tu("<prop prop-type='x-po-flags'>a, b</prop><note from='developer'>x<mrk> </mrk>y</note>"
                "<note>x y</note><note from=' PO-Translator '>t</note>"),
       {}, {}, {"a", "b"}, {"x y"}},
      {true, tu("<note>a<group> <group>\n</group> </group>b</note>"), {}, {}, {}, {"ab"}},
      {true, tu("", " q:restype='x-gettext-domain-header'"), {}, {}, {}, {}, true},
      {true, tu("<q:segment restype='x-gettext-domain-header'/>"), {}, {}, {}, {}, true},
      {false, "<tmx version='1.4'><header srclang='en'/><body><tu tuid='t'><prop type='x-po-flags'>f</prop>"
              "<note>n</note><tuv xml:lang='en'><seg>s</seg></tuv></tu></body></tmx>", {}, {}, {"f"}, {"n"}},
      {true, "<xliff version='2.0' srcLang='en'><file id='f'><unit id='u'><segment id='s'><source>s</source>"
             "</segment><notes><note>n</note></notes></unit></file></xliff>"},
      {true, tu("<context-group purpose='location'><context context-type='sourcefile'>a.c</context>"
                "<context-group purpose='location'><context context-type='linenumber'>2</context>"
                "<context context-type='sourcefile'>b.c</context></context-group>"
                "<context context-type='linenumber'>1</context></context-group>"
                "<context-group purpose='location'/><context-group purpose='location'></context-group>"),
       {}, {}, {}, {}, false, {{"b.c", "2"}, {"a.c", "2"}}},
      {true, tu("<note>n<context-group purpose='location'><context context-type='sourcefile'>a.c</context>"
                "</context-group></note><context context-type='sourcefile'>c.c</context>"),
       {}, {}, {}, {"na.c"}},
  };
  auto read_all = [](const Case& c, bool markup) {
    interchange::ReaderOptions o;
    o.is_xliff = c.xliff;
    o.gettext_markup = markup;
    auto r = interchange::InterchangeReader::from_bytes(c.doc, o);
    EXPECT_TRUE(r.ok()) << c.doc;
    std::vector<interchange::CapturedUnit> units;
    if (!r.ok()) return units;
    auto b = (*r)->read_batch(64);
    EXPECT_FALSE(b.error) << c.doc << ": " << b.error->display();
    return std::move(b.units);
  };
  for (const Case& c : cases) {
    auto fragments = read_all(c, false), markups = read_all(c, true);
    ASSERT_EQ(fragments.size(), markups.size()) << c.doc;
    ASSERT_FALSE(fragments.empty()) << c.doc;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      EXPECT_FALSE(markups[i].fragment || fragments[i].markup) << c.doc;
      EXPECT_EQ(markups[i].markup.has_value(), fragments[i].fragment.has_value()) << c.doc;
      EXPECT_EQ(interchange::captured_unit_size(markups[i]), interchange::captured_unit_size(fragments[i])) << c.doc;
      auto expected = read_po_unit_detail(fragments[i]);
      ASSERT_TRUE(expected.ok()) << c.doc;
      auto got = read_po_unit_detail(markups[i]);
      ASSERT_TRUE(got.ok()) << c.doc;
      EXPECT_EQ(*got, *expected) << c.doc;
    }
    const PoUnitDetail d = read_po_unit_detail(markups.front()).value();
    EXPECT_EQ(d.msgid, c.msgid) << c.doc;
    EXPECT_EQ(d.msgctxt, c.msgctxt) << c.doc;
    EXPECT_EQ(d.flags, c.flags) << c.doc;
    EXPECT_EQ(d.extracted_comments, c.extracted) << c.doc;
    EXPECT_EQ(d.is_domain_header, c.domain_header) << c.doc;
    EXPECT_EQ(d.references, c.references) << c.doc;
  }
}

std::string xliff_with_header(const std::string& header, const std::string& after = "") {
  return "<?xml version='1.0'?><xliff version='1.2'><file source-language='en'><header>" + header +
         "</header><body><trans-unit id='1'><source>s</source>" + after + "</trans-unit></body></file></xliff>";
}

TEST(XliffHeaderProps, ReadsPropsBeforeTheFirstUnit) {
  PoDir dir;
  struct Case {
    std::string header;
    XliffHeaderProps expected;
  };
  const std::vector<Case> cases = {
      {"<prop-group name='quvex-gettext-header'><prop prop-type='x-po-metadata-json'>{\"a\":\"b\"}</prop>"
       "<prop prop-type='X-PO-Header-Flags'>fuzzy\nc-format</prop></prop-group>",
       {{"x_po_metadata_json", "{\"a\":\"b\"}"}, {"x_po_header_flags", "fuzzy\nc-format"}}},
      {"<prop prop-type='x-po-header-flags' type='other'>f</prop>", {{"x_po_header_flags", "f"}}},
      {"<prop type='po-header-previous'>p</prop>", {{"po_header_previous", "p"}}},
      {"<prop prop-type='x-po-header-flags'/>", {}},
      {"<prop prop-type='x-po-header-flags'></prop>", {{"x_po_header_flags", ""}}},
      {"<prop prop-type='x-po-header-flags'>a</prop><prop prop-type='x-po-header-flags'>b</prop>",
       {{"x_po_header_flags", "b"}}},
      {"<prop prop-type='x-po-header-flags'>a<b>&amp;</b><![CDATA[<c>]]></prop>", {{"x_po_header_flags", "a&<c>"}}},
      {"<note>no props</note>", {}},
      // Keys the conversion never reads are not kept.
      {"<prop prop-type='x-other'>o</prop>", {}},
  };
  for (const Case& c : cases) {
    auto props = read_xliff_header_props(dir.write("h.xlf", xliff_with_header(c.header)));
    ASSERT_TRUE(props.ok()) << c.header << ": " << props.error().display();
    EXPECT_EQ(*props, c.expected) << c.header;
  }
  auto after = read_xliff_header_props(
      dir.write("a.xlf", xliff_with_header("", "<prop prop-type='x-po-header-flags'>late</prop>")));
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());
  // Reading stops at the first unit: what follows it is never parsed.
  auto stops = read_xliff_header_props(dir.write("s.xlf", "<xliff><file><body><trans-unit>&bogus; <<<"));
  EXPECT_TRUE(stops.ok());
}

// The reader's capture while it reads up to its first unit finds what the pass from the file's
// start finds; where that pass reads beyond, the reader has none to give.
TEST(XliffHeaderProps, ReaderCaptureReadsAsThePass) {
  PoDir dir;
  struct Case {
    std::string doc;
    bool captured;
    XliffHeaderProps expected;
  };
  const std::string flags = "<prop prop-type='x-po-header-flags'>";
  auto x12 = [](const std::string& body) { return "<xliff version='1.2'><file source-language='en'>" + body + "</file></xliff>"; };
  const std::string unit = "<trans-unit id='u'><source>s</source></trans-unit>";
  const std::vector<Case> cases = {
      {x12("<prop type='x-po-metadata-json'>{}</prop><header>" + flags + "a&amp;<![CDATA[b]]>&#x41;</prop></header><body>" +
           unit + flags + "late</prop></body>"),
       true, {{"x_po_metadata_json", "{}"}, {"x_po_header_flags", "a&bA"}}},
      // Empty-element tags count for nothing: no property, and not the first unit.
      {x12("<body><prop prop-type='x-po-header-flags'/><trans-unit id='e'/><group>" + flags + "g</prop></group>" + unit +
           "</body>"),
       true, {{"x_po_header_flags", "g"}}},
      // Any unit, segment or trans-unit start tag ends the pass, whatever its namespace.
      {x12("<body><q:unit xmlns:q='urn:q'>x</q:unit>" + flags + "after</prop>" + unit + "</body>"), true, {}},
      {x12("<header>" + flags + "a<prop prop-type='x-po-header-previous'>p</prop>b</prop>" + flags + "c</prop></header>"),
       true, {{"x_po_header_flags", "c"}}},
      {x12("<header><q:prop xmlns:q='urn:q' xmlns:prop-type='po_header_flags' prop-type='x'>n</q:prop>"
           "<prop type=' X-PO-Header-Previous '>v</prop><prop prop-type='x-other'>o</prop></header><body/>"),
       true, {{"po_header_flags", "n"}, {"x_po_header_previous", "v"}}},
      {"<xliff version='2.0' srcLang='en'><file id='f'>" + flags + "f</prop><unit id='u'><segment><source>s</source>"
       "</segment></unit></file></xliff>",
       true, {{"x_po_header_flags", "f"}}},
      // An ignorable the reader stops at, before any unit: the pass reads on past it.
      {"<xliff version='2.0' srcLang='en'><file id='f'><ignorable><source>i</source></ignorable>" + flags +
       "f</prop><unit id='u'><segment><source>s</source></segment></unit></file></xliff>",
       false, {{"x_po_header_flags", "f"}}},
  };
  for (const Case& c : cases) {
    interchange::ReaderOptions o;
    o.xliff_header_props = true;
    auto r = interchange::InterchangeReader::from_bytes(c.doc, o);
    ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error().display();
    auto pass = read_xliff_header_props(dir.write("p.xlf", c.doc));
    ASSERT_TRUE(pass.ok()) << c.doc;
    EXPECT_EQ(*pass, c.expected) << c.doc;
    interchange::HeaderPropCapture* cap = (*r)->xliff_header_props();
    ASSERT_EQ(cap != nullptr, c.captured) << c.doc;
    if (cap) {
      EXPECT_EQ(cap->take().value(), c.expected) << c.doc;
    }
  }
  interchange::ReaderOptions off;
  EXPECT_EQ(interchange::InterchangeReader::from_bytes(cases[0].doc, off).value()->xliff_header_props(), nullptr);

  // A kept property's text is capped, as in the pass; one the conversion never reads is not.
  interchange::ContextElement kept, other;
  kept.name = other.name = "prop";
  kept.attributes = {{"prop-type", "x-po-header-flags"}};
  other.attributes = {{"prop-type", "x-other"}};
  for (std::uint64_t cap : {100, 99}) {
    interchange::HeaderPropCapture c(cap);
    c.start_tag("prop", other);
    c.text(std::string(200, 'o'));
    c.end_tag("prop");
    c.start_tag("prop", kept);
    c.text(std::string(60, 'a'));
    c.text(std::string(40, 'a'));
    c.end_tag("prop");
    auto props = c.take();
    if (cap == 100) {
      EXPECT_EQ(props.value().at("x_po_header_flags").size(), 100u);
    } else {
      ASSERT_FALSE(props.ok());
      EXPECT_EQ(props.error().text(), kHeaderPropertyBudgetMessage);
    }
  }
}

TEST(XliffHeaderProps, FailuresAndBudgets) {
  PoDir dir;
  auto missing = read_xliff_header_props(dir.dir() + "/missing.xlf");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_io());
  auto bad_char = read_xliff_header_props(dir.write("c.xlf", xliff_with_header("<prop type='x-po-header-flags'>&#xFFFE;</prop>")));
  ASSERT_FALSE(bad_char.ok());
  EXPECT_NE(bad_char.error().text().find("interchange PO field"), std::string::npos);
  auto bad_text = read_xliff_header_props(dir.write("d.xlf", xliff_with_header("<prop type='x-po-header-flags'>\xFF</prop>")));
  ASSERT_FALSE(bad_text.ok());
  EXPECT_NE(bad_text.error().text().find("cannot decode XLIFF header text: "), std::string::npos);
  auto bad_xml = read_xliff_header_props(dir.write("x.xlf", "<xliff><header></file>"));
  ASSERT_FALSE(bad_xml.ok());
  EXPECT_TRUE(bad_xml.error().is_xml());

  // A kept property's text is capped; at the cap it is read whole.
  const std::string text(100, 'a');
  const std::string path = dir.write("big.xlf", xliff_with_header("<prop type='x-po-header-flags'>" + text + "</prop>"));
  XliffHeaderLimits at_cap{1024, 100}, below{1024, 99};
  EXPECT_EQ(read_xliff_header_props(path, at_cap).value().at("x_po_header_flags"), text);
  auto over = read_xliff_header_props(path, below);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), kHeaderPropertyBudgetMessage);
  // The event budget holds in this pass too (its boundary is the streaming reader's).
  EXPECT_TRUE(read_xliff_header_props(path, XliffHeaderLimits{1024, 1024}).ok());
  auto event = read_xliff_header_props(path, XliffHeaderLimits{64, 1024});
  ASSERT_FALSE(event.ok());
  EXPECT_NE(event.error().text().find(xml::kEventBudgetMessage), std::string::npos) << event.error().display();
}

}  // namespace
}  // namespace quvex

TEST(HeldTexts, EachTextOnceWithFewAndWithManyWhereverTheyCameFrom) {
  // Below and past the size at which the texts held are indexed; texts in the list before, and
  // texts put there by others in between, are held as well.
  for (std::size_t n : {3u, 40u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> list = {"before", "twice", "twice"};
    std::vector<std::string> want = list;
    quvex::HeldTexts held(list);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string t = std::to_string(i) + "t";
      EXPECT_TRUE(held.add(t));
      EXPECT_FALSE(held.add(std::string(t)));
      want.push_back(t);
    }
    EXPECT_FALSE(held.add("before"));
    EXPECT_FALSE(held.add("twice"));
    list.push_back("put by another");
    want.push_back("put by another");
    EXPECT_TRUE(held.contains("put by another"));
    EXPECT_FALSE(held.add("put by another"));
    EXPECT_FALSE(held.contains(std::to_string(n) + "t"));
    EXPECT_EQ(list, want);
  }
}
