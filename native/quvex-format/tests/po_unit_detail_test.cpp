#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gettext_interchange/held_texts.hpp"
#include "gettext_interchange/interchange_to_po.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "xml/input.hpp"
#include "po_fixture.hpp"

namespace quvex::gettext_interchange {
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
  EXPECT_EQ(d.references, (std::vector<po::PoReference>{{"src/a.c", "10"}, {"src/b.c", "20"}}));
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
    std::vector<po::PoReference> references;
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
      // Location groups beside a list of the same references (as our gettext XLIFF has them): each once.
      {group(" name='po-reference' purpose='location'", file + line) +
           "<context-group name='g'><context context-type='x-po-references'>src/a.c:12 x.c:1 src/a.c:12</context>"
           "</context-group>",
       {{"src/a.c", "12"}, {"x.c", "1"}}},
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
  EXPECT_EQ(d.references, (std::vector<po::PoReference>{{"a.c", "1"}, {"b.c", ""}, {"c.c", "3"}}));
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
    std::vector<po::PoReference> references = {};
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
      // A field's name is its own attribute: a declaration or another namespace's attribute of that
      // local name is none.
      {true, tu("<q:prop xmlns:type='x-po-msgctxt' type='x-po-msgid' q:prop-type='x-po-flags'>n</q:prop>"), "n"},
      {true, tu("<context q:context-type='x-po-flags' context-type='x-po-msgctxt'>c</context>"
                "<note q:from='po-translator' from='developer'>e</note>"), {}, "c", {}, {"e"}},
      {true, tu("<prop prop-type='x-po-flags'>a, b</prop><note from='developer'>x<mrk> </mrk>y</note>"
                "<note>x y</note><note from=' PO-Translator '>t</note>"),
       {}, {}, {"a", "b"}, {"x y"}},
      {true, tu("<note>a<group> <group>\n</group> </group>b</note>"), {}, {}, {}, {"ab"}},
      {true, tu("", " q:restype='x-gettext-domain-header'"), {}, {}, {}, {}, false},
      {true, tu("", " q:restype='x' restype='x-gettext-domain-header'"), {}, {}, {}, {}, true},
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

interchange::ReaderOptions header_prop_options(interchange::ReaderLimits limits = {}) {
  interchange::ReaderOptions o;
  o.gettext_markup = true;
  o.xliff_header_props = true;
  o.limits = limits;
  return o;
}

// The header properties the reader captures in its one pass, as the PO conversion reads them.
InterchangeResult<XliffHeaderProps> captured_props(const std::string& doc, interchange::ReaderLimits limits = {}) {
  auto r = interchange::InterchangeReader::from_bytes(doc, header_prop_options(limits));
  if (!r) return err(std::move(r).error());
  interchange::HeaderPropCapture* cap = (*r)->xliff_header_props();
  if (!cap) return err(InterchangeError::message("no header properties captured"));
  return cap->take();
}

// As the conversion meets them: the properties, else the first error of the reader's creation,
// the capture, or the batches that follow.
InterchangeResult<XliffHeaderProps> conversion_props(const std::string& doc, interchange::ReaderLimits limits) {
  auto r = interchange::InterchangeReader::from_bytes(doc, header_prop_options(limits));
  if (!r) return err(std::move(r).error());
  interchange::HeaderPropCapture* cap = (*r)->xliff_header_props();
  if (!cap) return err(InterchangeError::message("no header properties captured"));
  auto props = cap->take();
  if (!props) return props;
  for (;;) {
    auto b = (*r)->read_batch(16);
    if (b.error) return err(std::move(*b.error));
    if (b.units.empty()) return props;
  }
}

// Each unit read as "id:source", then the error, if any, the batches end with.
std::vector<std::string> units_and_error(interchange::InterchangeReader& r) {
  std::vector<std::string> out;
  for (;;) {
    auto b = r.read_batch(1);
    for (const auto& u : b.units) out.push_back(u.id + ":" + u.source);
    if (b.error) {
      out.push_back("error: " + b.error->display());
      return out;
    }
    if (b.units.empty()) return out;
  }
}

TEST(XliffHeaderProps, ReadsPropsBeforeTheFirstUnit) {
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
    auto props = captured_props(xliff_with_header(c.header));
    ASSERT_TRUE(props.ok()) << c.header << ": " << props.error().display();
    EXPECT_EQ(*props, c.expected) << c.header;
  }
  auto after = captured_props(xliff_with_header("", "<prop prop-type='x-po-header-flags'>late</prop>"));
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());
  // Reading stops at the first unit: what follows it is not parsed for them.
  auto stops = captured_props("<xliff><file><body><trans-unit>&bogus; <<<");
  EXPECT_TRUE(stops.ok());
}

// The properties are those before the first unit, segment or trans-unit start tag wherever the
// reader's creation stops: past an ignorable before any unit it reads on for them, and the units
// and error the batches give are those of a reading without the capture.
TEST(XliffHeaderProps, CapturedInOnePassWhereverCreationStops) {
  struct Case {
    std::string doc;
    XliffHeaderProps expected;
  };
  const std::string flags = "<prop prop-type='x-po-header-flags'>";
  auto x12 = [](const std::string& body) { return "<xliff version='1.2'><file source-language='en'>" + body + "</file></xliff>"; };
  auto x2 = [](const std::string& body) { return "<xliff version='2.0' srcLang='en'><file id='f'>" + body + "</file></xliff>"; };
  const std::string unit = "<trans-unit id='u'><source>s</source></trans-unit>";
  const std::string segment = "<unit id='u'><segment><source>s</source></segment></unit>";
  const std::string ignorable = "<ignorable><source>i</source></ignorable>";
  const std::vector<Case> cases = {
      {x12("<prop type='x-po-metadata-json'>{}</prop><header>" + flags + "a&amp;<![CDATA[b]]>&#x41;</prop></header><body>" +
           unit + flags + "late</prop></body>"),
       {{"x_po_metadata_json", "{}"}, {"x_po_header_flags", "a&bA"}}},
      // Empty-element tags count for nothing: no property, and not the first unit.
      {x12("<body><prop prop-type='x-po-header-flags'/><trans-unit id='e'/><group>" + flags + "g</prop></group>" + unit +
           "</body>"),
       {{"x_po_header_flags", "g"}}},
      // Any unit, segment or trans-unit start tag ends them, whatever its namespace.
      {x12("<body><q:unit xmlns:q='urn:q'>x</q:unit>" + flags + "after</prop>" + unit + "</body>"), {}},
      {x12("<header>" + flags + "a<prop prop-type='x-po-header-previous'>p</prop>b</prop>" + flags + "c</prop></header>"),
       {{"x_po_header_flags", "c"}}},
      // The name is the prop's own attribute: neither a declaration nor another namespace's.
      {x12("<header><q:prop xmlns:q='urn:q' xmlns:prop-type='po_header_flags' prop-type='x'>n</q:prop>"
           "<prop type=' X-PO-Header-Previous '>v</prop><prop prop-type='x-other'>o</prop>"
           "<prop xmlns:q='urn:q' q:prop-type='x-po-header-flags' prop-type='po-header-previous'>w</prop></header><body/>"),
       {{"x_po_header_previous", "v"}, {"po_header_previous", "w"}}},
      {x2(flags + "f</prop>" + segment), {{"x_po_header_flags", "f"}}},
      // Past an ignorable the reader's creation stops at, before any unit.
      {x2(ignorable + flags + "f</prop>" + segment), {{"x_po_header_flags", "f"}}},
      {x2("<ignorable><source>i</source>" + flags + "in</prop></ignorable>" + segment), {{"x_po_header_flags", "in"}}},
      {x2(ignorable + "<prop type='x-po-metadata-json'>{}</prop><ignorable/>" + ignorable + flags + "b</prop>" + segment +
          flags + "late</prop>"),
       {{"x_po_metadata_json", "{}"}, {"x_po_header_flags", "b"}}},
      {"<xliff version='2.0' srcLang='en'><file id='a'>" + ignorable + "</file><file id='b'>" + flags + "b</prop>" + segment +
           "</file></xliff>",
       {{"x_po_header_flags", "b"}}},
      // No unit at all: to the end.
      {x2(ignorable + flags + "f</prop>"), {{"x_po_header_flags", "f"}}},
      // An ignorable inside a unit comes after its start tag.
      {x2("<unit id='a'>" + ignorable + "<segment><source>s</source></segment></unit>" + flags + "late</prop>" + segment), {}},
      // An error past the ignorable ends the reading on there: the properties before it are kept and
      // the batches give the error after the ignorable.
      {x2(ignorable + flags + "f</prop><prop type='x-po-header-previous'>p</prap>" + segment), {{"x_po_header_flags", "f"}}},
      {x2(ignorable + flags + "f</prop><unit id='u'><segment><source>&bogus;</source></segment></unit>"),
       {{"x_po_header_flags", "f"}}},
  };
  for (const Case& c : cases) {
    auto r = interchange::InterchangeReader::from_bytes(c.doc, header_prop_options());
    ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error().display();
    interchange::HeaderPropCapture* cap = (*r)->xliff_header_props();
    ASSERT_NE(cap, nullptr) << c.doc;
    auto props = cap->take();
    ASSERT_TRUE(props.ok()) << c.doc << ": " << props.error().display();
    EXPECT_EQ(*props, c.expected) << c.doc;
    interchange::ReaderOptions without = header_prop_options();
    without.xliff_header_props = false;
    auto plain = interchange::InterchangeReader::from_bytes(c.doc, without);
    ASSERT_TRUE(plain.ok()) << c.doc;
    EXPECT_EQ(units_and_error(**r), units_and_error(**plain)) << c.doc;
  }
  interchange::ReaderOptions off;
  EXPECT_EQ(interchange::InterchangeReader::from_bytes(cases[0].doc, off).value()->xliff_header_props(), nullptr);
  // A lean reading ends at a plural family: properties past it are not read for.
  interchange::ReaderOptions lean = header_prop_options();
  lean.tmx_fields_only = true;
  const std::string family = x12("<body><group id='g' restype='x-gettext-plurals'>" + unit + "</group>" + flags + "f</prop>" +
                                 unit + "</body>");
  EXPECT_EQ(interchange::InterchangeReader::from_bytes(family, lean).value()->xliff_header_props(), nullptr);
  EXPECT_NE(interchange::InterchangeReader::from_bytes(family, header_prop_options()).value()->xliff_header_props(), nullptr);

  // A kept property's text is capped; one the conversion never reads is not.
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
      EXPECT_EQ(props.error().text(), "XLIFF header property exceeds 99 bytes");
    }
  }
}

// A fault in a header property is refused as the reader refuses it anywhere, and the conversion
// gives the same error before the first unit as past an ignorable the reader's creation stops at.
TEST(XliffHeaderProps, FailuresAndBudgets) {
  PoDir dir;
  auto missing = interchange::InterchangeReader::open(dir.dir() + "/missing.xlf", header_prop_options());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_io());
  const std::string flags = "<prop prop-type='x-po-header-flags'>";
  auto x2 = [](const std::string& body) {
    return "<xliff version='2.0' srcLang='en'><file id='f'>" + body +
           "<unit id='u'><segment><source>s</source></segment></unit></file></xliff>";
  };
  struct Fault {
    std::string prop;
    std::string message;  // a part of it
  };
  const std::vector<Fault> faults = {
      {flags + "&#xFFFE;</prop>", "XML character reference contains character U+FFFE"},
      {flags + "\xFF</prop>", "cannot decode XML text: "},
      {flags + "\x01</prop>", "XML text contains character U+0001"},
      {flags + "f</prap>", "XML"},
  };
  for (const Fault& f : faults) {
    std::vector<std::string> messages;
    for (const std::string& doc : {x2(f.prop), x2("<ignorable><source>i</source></ignorable>" + f.prop)}) {
      auto n = convert_interchange_to_po(dir.write("f.xlf", doc), dir.dir() + "/f.po", true, std::nullopt, std::nullopt,
                                         interchange::CaptureMode::Full);
      ASSERT_FALSE(n.ok()) << doc;
      EXPECT_NE(n.error().display().find(f.message), std::string::npos) << n.error().display();
      messages.push_back(n.error().display());
    }
    EXPECT_EQ(messages[0], messages[1]);
  }
  auto bad_xml = captured_props("<xliff><header></file>");
  ASSERT_FALSE(bad_xml.ok());
  EXPECT_TRUE(bad_xml.error().is_xml());

  // A kept property's text is capped; at the cap it is read whole, before or past an ignorable.
  const std::string text(100, 'a');
  for (const std::string& doc : {xliff_with_header("<prop type='x-po-header-flags'>" + text + "</prop>"),
                                 x2("<ignorable><source>i</source></ignorable><prop type='x-po-header-flags'>" + text +
                                    "</prop>")}) {
    interchange::ReaderLimits at_cap, below;
    at_cap.header_prop_budget = 100;
    below.header_prop_budget = 99;
    EXPECT_EQ(conversion_props(doc, at_cap).value().at("x_po_header_flags"), text) << doc;
    auto over = conversion_props(doc, below);
    ASSERT_FALSE(over.ok()) << doc;
    EXPECT_EQ(over.error().text(), "XLIFF header property exceeds 99 bytes");
    // The event budget holds in the same pass: the text is one event longer than the rest.
    interchange::ReaderLimits events;
    events.event_budget = 1024;
    const std::string longer = std::string(doc).replace(doc.find(text), text.size(), std::string(300, 'a'));
    EXPECT_TRUE(conversion_props(longer, events).ok()) << doc;
    events.event_budget = 200;
    auto event = conversion_props(longer, events);
    ASSERT_FALSE(event.ok()) << doc;
    EXPECT_NE(event.error().text().find("XML event or translation unit exceeds 200 bytes"), std::string::npos)
        << event.error().display();
  }
}

}  // namespace
}  // namespace quvex::gettext_interchange

TEST(HeldTexts, EachTextOnceWithFewAndWithManyWhereverTheyCameFrom) {
  // Below and past the size at which the texts held are indexed; texts in the list before, and
  // texts put there by others in between, are held as well.
  for (std::size_t n : {3u, 40u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> list = {"before", "twice", "twice"};
    std::vector<std::string> want = list;
    quvex::gettext_interchange::HeldTexts held(list);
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
