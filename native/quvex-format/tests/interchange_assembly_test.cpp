/*
 * Feeds small XLIFF 1.2, XLIFF 2.0 and TMX documents through InterchangeReader and compares the
 * records that come out. The builders wrap a fragment in a complete document, read() drains the
 * reader batch by batch into units and an error text, and only_record() insists on a single unit
 * and hands back its record. codes() and parts() turn inline codes and segment parts into short
 * strings, so that a table row can state a whole result. The tests go from inline codes through
 * XLIFF metadata, status and budgets to TMX roles, properties and capture modes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/reader.hpp"

using namespace quvex;
using namespace quvex::interchange;

namespace {

// Both attribute strings are pasted straight after a closing quote, so a non-empty one must begin
// with a space. Pass an empty file_attrs for a file without a target language; the default
// declares de_de.
std::string xliff12(std::string_view units, std::string_view file_attrs = R"( target-language="de_de")",
                    std::string_view root_attrs = "") {
  std::string d = R"(<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2")";
  d += root_attrs;
  d += R"(><file original="f" source-language="en")";
  d += file_attrs;
  d += "><body>";
  d += units;
  d += "</body></file></xliff>";
  return d;
}

// The header names en as the source language, so tests that ask for no source language put their
// source text in an en tuv.
std::string tmx(std::string_view tus) {
  std::string d = R"(<tmx version="1.4"><header srclang="en" creationtool="t"/><body>)";
  d += tus;
  d += "</body></tmx>";
  return d;
}

// The content goes directly inside the unit, so the caller supplies the segments and whatever
// notes or originalData should stand before them.
std::string xliff2(std::string_view unit_content) {
  std::string d = R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de">)";
  d += R"(<file id="f"><unit id="u">)";
  d += unit_content;
  d += "</unit></file></xliff>";
  return d;
}

// The outcome of draining one document. An empty error means that the end was reached; after a
// failure the units captured before it are still here.
struct Units {
  std::vector<CapturedUnit> units;
  std::string error;
};

// Drains the whole document. A document refused at construction and one that fails while being
// read both end up in the error text, so callers check a single place.
Units read(std::string doc, bool is_xliff = true, std::optional<std::string> src = {},
           std::optional<std::string> tgt = {}, CaptureMode mode = CaptureMode::Full) {
  ReaderOptions o;
  o.is_xliff = is_xliff;
  o.source_language = std::move(src);
  o.target_language = std::move(tgt);
  o.mode = mode;
  Units out;
  auto r = InterchangeReader::from_bytes(std::move(doc), std::move(o));
  if (!r) {
    out.error = r.error().display();
    return out;
  }
  for (;;) {
    auto b = (*r)->read_batch(100);
    // The units are taken over before the error is looked at, so those delivered together with an
    // error are not lost.
    for (auto& u : b.units) out.units.push_back(std::move(u));
    if (b.error) {
      out.error = b.error->display();
      return out;
    }
    // Tested after the units were taken, because the last batch can bring units and report the end
    // at once.
    if (b.exhausted) return out;
  }
}

// The record of the only unit; fails the test when there is none.
Data only_record(std::string doc, bool is_xliff = true, std::optional<std::string> src = {},
                 std::optional<std::string> tgt = {}, CaptureMode mode = CaptureMode::Full) {
  Units r = read(std::move(doc), is_xliff, std::move(src), std::move(tgt), mode);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.units.size(), 1u);
  // The fatal ASSERT macros work in functions returning void alone, so this one reports a failure
  // and returns an empty record. That also avoids indexing an empty list or dereferencing a
  // missing record.
  if (r.units.size() != 1 || !r.units[0].record) {
    ADD_FAILURE() << "no record";
    return {};
  }
  return *r.units[0].record;
}

// "c0 custom.open @6 p0 'orig'" per code, joined by "; ".
std::string codes(const TagMap& map) {
  std::string out;
  for (const auto& [k, t] : map) {
    if (!out.empty()) out += "; ";
    out += k;
    // The id is printed just when it differs from the map key, so an expected string without "(id
    // ...)" also asserts that the two agree.
    if (k != t.id) out += "(id " + t.id + ")";
    out += ' ';
    out += inline_kind_name(t.type);
    out += " @" + std::to_string(t.position);
    out += ' ';
    out += t.pair_id ? *t.pair_id : "-";
    // Missing original text prints nothing, while present but empty text prints '', so the two
    // cannot be confused in a comparison.
    if (t.original_text) out += " '" + *t.original_text + "'";
  }
  return out;
}

// "T:text|C:c0|..."
std::string parts(const std::vector<SegmentPart>& ps) {
  // An empty list gives an empty string, and adjacent parts stay visible: a code directly after a
  // code reads "C:c0|C:c1" with no empty text part between them.
  std::string out;
  for (const auto& p : ps) {
    if (!out.empty()) out += '|';
    if (const auto* t = std::get_if<TextPart>(&p))
      out += "T:" + t->value;
    else
      out += "C:" + std::get<CodePart>(p).ref;
  }
  return out;
}

// The marker keeps a missing key apart from a key whose value is empty.
std::string ext(const StringMap& m, std::string_view key) {
  const std::string* v = find_in(m, key);
  return v ? *v : "<none>";
}

// Entries keep their order, so tests can compare positions. A missing key gives m.size(), one past
// the last entry.
std::size_t index_of(const StringMap& m, std::string_view key) {
  for (std::size_t i = 0; i < m.size(); ++i)
    if (m[i].first == key) return i;
  return m.size();
}

}  // namespace

// Each row puts one fragment into a source or seg and checks three views of it: the text without
// codes, the code map and the ordered parts. A paired element yields two codes that share a pair
// id. For "Click <g>here</g> now" the opening code sits at 6, after "Click ", and the closing one
// at 10, after four more characters.
TEST(InlineCapture, CodesPositionsAndPairs) {
  struct Case {
    const char* name;
    bool tmx;
    std::string segment;  // content of source / seg
    // Written in the notation of codes() and parts(). An empty codes string means that the record
    // must have no tags at all.
    std::string text, codes, parts;
  };
  // Pair numbers go to keys in order of first appearance, standalone codes included: the ph with
  // id 1 gets p0 and the x with id 2 gets p1. A paired element without a key gets a generated
  // number of its own, so two bare g elements are p0 and p1, whereas a bare x has none and shows
  // "-". Text inside ph, bpt, ept and it is original text and adds nothing to the segment text or
  // to later positions, but the text inside g, pc, mrk or hi belongs to the segment. In TMX, g is
  // not such a pair.
  const Case cases[] = {
      {"g pair", false, R"(Click <g id="1">here</g> now)", "Click here now",
       "c0 custom.open @6 p0; c1 custom.close @10 p0", "T:Click |C:c0|T:here|C:c1|T: now"},
      {"ctype x-bold", false, R"(<g id="1" ctype="x-bold">b</g>)", "b", "c0 b.open @0 p0; c1 b.close @1 p0", "C:c0|T:b|C:c1"},
      {"ctype lower-cased", false, R"(<g ctype="Bold">b</g>)", "b", "c0 b.open @0 p0; c1 b.close @1 p0", "C:c0|T:b|C:c1"},
      {"type when no ctype", false, R"(<pc type="fmt:italic" id="7">i</pc>)", "i", "c0 i.open @0 p0; c1 i.close @1 p0",
       "C:c0|T:i|C:c1"},
      {"unknown ctype", false, R"(<g ctype="bold-ish">b</g>)", "b", "c0 custom.open @0 p0; c1 custom.close @1 p0",
       "C:c0|T:b|C:c1"},
      {"ph content is original text", false, R"(a<ph id="1">&lt;br/&gt;</ph>b<x id="2"/>)", "ab",
       "c0 custom.standalone @1 p0 '<br/>'; c1 custom.standalone @2 p1", "T:a|C:c0|T:b|C:c1"},
      {"generated pair keys", false, R"(<g>a</g><g>b</g>)", "ab",
       "c0 custom.open @0 p0; c1 custom.close @1 p0; c2 custom.open @1 p1; c3 custom.close @2 p1",
       "C:c0|T:a|C:c1|C:c2|T:b|C:c3"},
      {"id and rid share the map", false, R"(<bx id="1"/>x<ex rid="1"/>)", "x",
       "c0 custom.open @0 p0; c1 custom.close @1 p0", "C:c0|T:x|C:c1"},
      {"standalone without key", false, R"(<x/>)", "", "c0 custom.standalone @0 -", "C:c0"},
      {"unknown element with children is paired", false, R"(<foo>z</foo><bar/>)", "z",
       "c0 custom.open @0 p0; c1 custom.close @1 p0; c2 custom.standalone @1 -", "C:c0|T:z|C:c1|C:c2"},
      {"nested pairs", false, R"(<g id="a"><mrk mtype="x">in</mrk></g>)", "in",
       "c0 custom.open @0 p0; c1 custom.open @0 p1; c2 custom.close @2 p1; c3 custom.close @2 p0",
       "C:c0|C:c1|T:in|C:c2|C:c3"},
      {"positions count characters", false, "\xC3\xA9\xE2\x82\xAC<x id=\"1\"/>", "\xC3\xA9\xE2\x82\xAC",
       "c0 custom.standalone @2 p0", "T:\xC3\xA9\xE2\x82\xAC|C:c0"},
      {"no codes no parts", false, "plain text", "plain text", "", ""},
      {"tmx bpt/ept", true, R"(<bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept>)", "bold",
       "c0 custom.open @0 p0 '<b>'; c1 custom.close @4 p0 '</b>'", "C:c0|T:bold|C:c1"},
      {"tmx it pos", true, R"(<it pos="begin" x="1">a</it><it pos="end">b</it><it pos="open">c</it>)", "",
       "c0 custom.open @0 - 'a'; c1 custom.close @0 - 'b'; c2 custom.standalone @0 - 'c'", "C:c0|C:c1|C:c2"},
      {"tmx hi paired, generated", true, R"(<hi>h</hi><hi i="3">k</hi>)", "hk",
       "c0 custom.open @0 p0; c1 custom.close @1 p0; c2 custom.open @1 p1; c3 custom.close @2 p1",
       "C:c0|T:h|C:c1|C:c2|T:k|C:c3"},
      {"tmx g is standalone", true, R"(<g>not text</g>)", "", "c0 custom.standalone @0 - 'not text'", "C:c0"},
      // A code's original text is all the text inside it, a sub-flow's included.
      {"ph holding sub", false, R"(a<ph id="1">&lt;img alt="<sub>Logo</sub>"&gt;</ph>b)", "ab",
       R"(c0 custom.standalone @1 p0 '<img alt="Logo">')", "T:a|C:c0|T:b"},
      {"code of a sub alone", false, R"(<ph id="1"><sub>x</sub></ph><x id="2"><sub/></x>)", "",
       "c0 custom.standalone @0 p0 'x'; c1 custom.standalone @0 p1", "C:c0|C:c1"},
      {"bpt and ept holding sub", false,
       R"(<bpt id="1">&lt;a title="<sub>T<sub>i</sub></sub>"&gt;</bpt>go<ept id="1">&lt;/a<sub/>&gt;</ept>)", "go",
       R"(c0 custom.open @0 p0 '<a title="Ti">'; c1 custom.close @2 p0 '</a>')", "C:c0|T:go|C:c1"},
      {"tmx bpt and it holding sub", true,
       R"(<bpt i="1">&lt;a title="<sub>T</sub>"&gt;</bpt>go<ept i="1">&lt;/a&gt;</ept><it pos="begin">&lt;i title="<sub>t</sub>"&gt;</it>)",
       "go", R"(c0 custom.open @0 p0 '<a title="T">'; c1 custom.close @2 p0 '</a>'; c2 custom.open @2 - '<i title="t">')",
       "C:c0|T:go|C:c1|C:c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra attribute sends plain segments down the full path too.
    Data d = c.tmx ? only_record(tmx(R"(<tu x="1"><tuv xml:lang="en"><seg>)" + c.segment + "</seg></tuv></tu>"), false)
                   : only_record(xliff12("<trans-unit id=\"u\" x=\"1\"><source>" + c.segment + "</source></trans-unit>"));
    EXPECT_EQ(d.source, c.text);
    // A segment without codes leaves the tags unset rather than empty, so the remaining checks
    // have nothing to look at for it.
    EXPECT_EQ(d.tags.has_value(), !std::string(c.codes).empty());
    if (!d.tags) continue;
    EXPECT_EQ(codes(d.tags->source_tag_map), c.codes);
    EXPECT_EQ(parts(d.tags->source_parts), c.parts);
    // Ids and order values count codes, not elements: the two elements of the nested case give
    // four codes, c0 to c3 with order 0 to 3, in document order.
    for (std::size_t i = 0; i < d.tags->source_tag_map.size(); ++i) {
      const TieData& t = d.tags->source_tag_map[i].second;
      EXPECT_EQ(t.order, static_cast<std::int64_t>(i));
      EXPECT_EQ(t.id.substr(0, 1), "c");
      EXPECT_EQ(t.id.substr(1), std::to_string(i));
    }
  }
}

// Three elements share one segment, with prefix y bound at the root and x at the source. The
// attribute data of a code should list the bindings that its own name and attributes use, whatever
// else is in scope.
TEST(InlineCapture, AttributesNamesAndNamespaces) {
  Data d = only_record(xliff12(
      R"(<trans-unit id="u"><source xmlns:x="urn:x">a<x:ph xmlns:y="urn:y" x:a="1" id="7" xml:space="preserve"/>)"
      R"(<ph y:b="2" xmlns:y="urn:y2"/><ph z="3" xmlnsz="4"/></source></trans-unit>)",
      "", R"( xmlns:y="urn:outer")"));
  ASSERT_TRUE(d.tags);
  const auto& m = d.tags->source_tag_map;
  ASSERT_EQ(m.size(), 3u);
  const TieData& first = m[0].second;
  EXPECT_EQ(first.original_name, "x:ph");
  // Attributes keep their document order and the names as written. The xmlns:y declaration is not
  // among them, although it stands on the same element.
  EXPECT_EQ(first.attributes, (StringMap{{"x:a", "1"}, {"id", "7"}, {"xml:space", "preserve"}}));
  // Just x is listed: y is declared on this element but no name on it uses y, and the built-in xml
  // prefix of xml:space needs no binding.
  EXPECT_EQ(first.attribute_data, "quvex:xml-namespaces\nx=urn:x");
  // The element's own declaration replaces the outer binding of "y" in place.
  EXPECT_EQ(m[1].second.attribute_data, "quvex:xml-namespaces\ny=urn:y2");
  // This element uses no prefix, so not even the header line is written, although x and y are both
  // in scope.
  EXPECT_EQ(m[2].second.attribute_data, "");
  // A name that only begins with "xmlns" declares nothing and is kept.
  EXPECT_EQ(m[2].second.attributes, (StringMap{{"z", "3"}, {"xmlnsz", "4"}}));
}

TEST(InlineCapture, PositionsCountCharactersAcrossLongTexts) {
  // Multi-byte characters at every offset of an eight-byte word, in texts longer than one.
  for (const std::string wide : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    for (std::size_t lead = 0; lead < 18; ++lead) {
      SCOPED_TRACE(std::to_string(wide.size()) + "-byte character after " + std::to_string(lead));
      // The character count is lead + 1 + 9 + 1 + 1, that is lead + 12, whatever the byte width of
      // the wide character.
      const std::string text = std::string(lead, 'a') + wide + std::string(9, 'b') + wide + wide;
      Data d = only_record(xliff12("<trans-unit id=\"u\"><source>" + text + "<x/>" + text +
                                   "<x/></source></trans-unit>"));
      ASSERT_TRUE(d.tags);
      const auto& m = d.tags->source_tag_map;
      ASSERT_EQ(m.size(), 2u);
      // With lead 5 and the three-byte character, the text is 17 characters but 5 + 9 + 3 * 3 = 23
      // bytes. The first code must be at 17 and the second at 34; a count of bytes would give 23
      // and 46.
      const std::int64_t chars = static_cast<std::int64_t>(lead + 12);
      EXPECT_EQ(m[0].second.position, chars);
      // The second position is measured from the start of the segment, not from the code before
      // it.
      EXPECT_EQ(m[1].second.position, 2 * chars);
    }
}

// Forty separately opened keys are closed in reverse order, with one generated pair before the
// closings and another after them. Generated pairs and explicit keys draw on the same counter, so
// a mistake in the lookup shows up as a shifted pair id.
TEST(InlineCapture, ManyPairKeys) {
  // Past the first keys the lookup changes form; a key seen early or late keeps its pair id.
  constexpr int kKeys = 40;
  std::string segment;
  for (int i = 0; i < kKeys; ++i) segment += "<bx id=\"k" + std::to_string(i) + "\"/>";
  segment += "<g>x</g>";
  // Closing in reverse keeps a plain running count from giving the right ids by accident: the
  // first ex here must find k39, the last one k0.
  for (int i = kKeys - 1; i >= 0; --i) segment += "<ex rid=\"k" + std::to_string(i) + "\"/>";
  segment += "<g>y</g>";
  Data d = only_record(xliff12("<trans-unit id=\"u\"><source>" + segment + "</source></trans-unit>"));
  ASSERT_TRUE(d.tags);
  const auto& m = d.tags->source_tag_map;
  // The map holds 84 codes: openings at 0 to 39, the first generated pair at 40 and 41, closings
  // at 42 to 81, the second generated pair at 82 and 83.
  ASSERT_EQ(m.size(), static_cast<std::size_t>(2 * kKeys + 4));
  for (int i = 0; i < kKeys; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].second.pair_id, "p" + std::to_string(i));
    // The closing codes come after the generated pair's two, in reverse order.
    EXPECT_EQ(m[kKeys + 2 + (kKeys - 1 - i)].second.pair_id, "p" + std::to_string(i));
  }
  // The explicit keys used up p0 to p39, so the first generated pair is p40.
  EXPECT_EQ(m[kKeys].second.pair_id, "p" + std::to_string(kKeys));
  EXPECT_EQ(m[kKeys + 1].second.pair_id, "p" + std::to_string(kKeys));
  // Closing codes find an existing key and take no new number, so the second generated pair
  // follows directly with p41.
  EXPECT_EQ(m[2 * kKeys + 2].second.pair_id, "p" + std::to_string(kKeys + 1));
  EXPECT_EQ(m[2 * kKeys + 3].second.pair_id, "p" + std::to_string(kKeys + 1));
}

TEST(InlineCapture, UndeclaredPrefixGivesHeaderLineOnly) {
  // A prefix the document never binds cannot pass the tokenizer on an element; an attribute can.
  Data d = only_record(xliff12(R"(<trans-unit id="u"><source><ph q:a="1"/></source></trans-unit>)"));
  ASSERT_TRUE(d.tags);
  // The used prefix q calls for the header line, but there is no binding to list under it. An
  // element without prefixed names, by contrast, has empty attribute data.
  EXPECT_EQ(d.tags->source_tag_map[0].second.attribute_data, "quvex:xml-namespaces\n");
}

// In XLIFF 2 the original text of a code stands in the unit's originalData and is found by
// reference. A standalone code uses dataRef; a pc takes dataRefStart for its opening code and
// dataRefEnd for its closing one. Here the pc opens with d2, "<b>", and closes with d1, "{0}". The
// reference "nope" matches no entry, so that code has no original text and the read still
// succeeds.
TEST(InlineCapture, Xliff2OriginalData) {
  Data d = only_record(xliff2(
      R"(<originalData><data id="d1">{0}</data><data>skipped</data><data id="d2">&lt;b&gt;</data></originalData>)"
      R"(<segment><source><ph id="1" dataRef="d1"/><ph id="2" dataRef="nope"/><pc id="3" dataRefStart="d2" dataRefEnd="d1">t</pc></source></segment>)"));
  ASSERT_TRUE(d.tags);
  EXPECT_EQ(codes(d.tags->source_tag_map),
            "c0 custom.standalone @0 p0 '{0}'; c1 custom.standalone @0 p1; c2 custom.open @0 p2 '<b>'; "
            "c3 custom.close @1 p2 '{0}'");
  // The data entries are kept as extensions too, with the id of the data element as the last part
  // of the key.
  EXPECT_EQ(ext(d.extensions, "xliff.originalData.d1"), "{0}");
  EXPECT_EQ(ext(d.extensions, "xliff.originalData.d2"), "<b>");
  EXPECT_EQ(ext(d.extensions, "xliff.unit.id"), "u");
}

TEST(XliffMetadata, NotesContextsAndModules) {
  Data d = only_record(xliff12(
      R"(<trans-unit id="u"><source>s</source>)"
      R"(<note>plain</note><note from="po-translator">tr</note><note from="developer" priority="1">dev</note>)"
      R"(<context-group><context context-type="x-po-previous">a</context><context context-type="x-po-previous">b</context>)"
      R"(<context context-type="x-po-msgctxt">menu</context><context context-type="x-po-autocomment">auto</context>)"
      R"(<context context-type="database">db</context></context-group>)"
      R"(<prop-group><prop prop-type="x-po-msgid">m</prop></prop-group><alt-trans><target>t</target></alt-trans></trans-unit>)"));
  // Three notes and the x-po-autocomment context make four comments, the notes first. The other
  // contexts turn into extensions.
  ASSERT_EQ(d.comments.size(), 4u);
  EXPECT_EQ(d.comments[0].context, "plain");
  EXPECT_EQ(d.comments[0].extensions, (StringMap{{"po_comment_kind", "extracted"}}));
  // Of these notes just the one from po-translator counts as a translator comment. A note without
  // a from attribute and one from another author are both extracted comments; the author is kept
  // beside the kind.
  EXPECT_EQ(d.comments[1].extensions, (StringMap{{"xliff.note.from", "po-translator"}, {"po_comment_kind", "translator"}}));
  EXPECT_EQ(d.comments[2].extensions,
            (StringMap{{"xliff.note.from", "developer"}, {"xliff.note.priority", "1"}, {"po_comment_kind", "extracted"}}));
  EXPECT_EQ(d.comments[3].context, "auto");
  // Extracted comments take the unit's msgctxt as their context key; translator ones do not.
  EXPECT_EQ(d.comments[0].context_key, "menu");
  EXPECT_EQ(d.comments[3].context_key, "menu");
  EXPECT_FALSE(d.comments[1].context_key);
  for (const Comment& c : d.comments) EXPECT_FALSE(c.timestamp || c.origin);
  // Repeated x-po-previous contexts are joined with a line feed in document order instead of the
  // later one replacing the earlier.
  EXPECT_EQ(ext(d.extensions, "po_previous"), "a\nb");
  EXPECT_EQ(ext(d.extensions, "po_msgctxt"), "menu");
  // In XLIFF a prop is not read as a gettext property, even with a gettext type. It is kept below
  // as raw XML under a module key.
  EXPECT_EQ(ext(d.extensions, "po_msgid"), "<none>");
  // Keys carry the entry count at the moment they were appended.
  for (const auto& [key, xml] : std::vector<std::pair<std::string, std::string>>{
           {"xliff.context.", R"(<context context-type="database">db</context>)"},
           {"xliff.module.prop.", R"(<prop prop-type="x-po-msgid">m</prop>)"},
           {"xliff.module.alt-trans.", "<alt-trans><target>t</target></alt-trans>"}}) {
    // The number at the end of the key must equal the entry's own index, so an entry at index 7
    // would have to end in "7". The search goes by the key's beginning, as the index depends on
    // how many entries came before.
    std::size_t i = 0;
    while (i < d.extensions.size() && !d.extensions[i].first.starts_with(key)) ++i;
    ASSERT_LT(i, d.extensions.size()) << key;
    EXPECT_EQ(d.extensions[i].first, key + std::to_string(i));
    EXPECT_EQ(d.extensions[i].second, xml);
  }
}

// Checks which source of status wins and where the target text lands. The x-po-flags entry fuzzy
// gives Draft over the rest, a q:status on the target goes before its state, and a q:status on the
// unit counts when the target has none. With a target language on the file the text becomes an
// entry in targets and d.target stays unset; without one it is d.target.
TEST(XliffAssembly, StatusTargetsAndAttributes) {
  struct Case {
    const char* name;
    std::string file_attrs, unit;
    // An empty string stands for a target element without text, nullopt for no plain target: the
    // element is missing or its text went to the targets list.
    std::optional<std::string> target;
    std::string target_locale;  // empty: no targets entry
    TranslationStatus status, target_status;
  };
  const auto T = TranslationStatus::Translated;
  const auto U = TranslationStatus::Unknown;
  // Flags are split at commas, trimmed and compared as whole, case-sensitive words: "c-format,
  // fuzzy" makes the unit a draft, whereas neither word of "fuzzyish, Fuzzy" does. In the fuzzy
  // row the unit is Draft while its fr target keeps Approved, since the flag does not reach into
  // the targets. A q:status word that is not known falls back to the state, giving Translated.
  const Case cases[] = {
      {"final without target language", "",
       R"(<trans-unit id="u" x="1"><source>s</source><target state="final">t</target></trans-unit>)", "t", "",
       TranslationStatus::Approved, U},
      {"final with target language", R"( target-language="de_de")",
       R"(<trans-unit id="u" x="1"><source>s</source><target state="final">t</target></trans-unit>)", std::nullopt,
       "de-DE", TranslationStatus::Approved, TranslationStatus::Approved},
      {"empty target is present", "", R"(<trans-unit id="u" x="1"><source>s</source><target/></trans-unit>)", "", "", U,
       U},
      {"no target", "", R"(<trans-unit id="u" x="1"><source>s</source></trans-unit>)", std::nullopt, "", U, U},
      {"fuzzy flag over provenance, targets keep theirs", R"( target-language="fr")",
       R"(<trans-unit id="u" xmlns:q="urn:quvex:provenance:1"><source>s</source><target q:status="approved" state="translated">t</target>)"
       R"(<context-group><context context-type="x-po-flags">c-format, fuzzy</context></context-group></trans-unit>)",
       std::nullopt, "fr", TranslationStatus::Draft, TranslationStatus::Approved},
      {"fuzzyish is no flag", "",
       R"(<trans-unit id="u"><source>s</source><target state="translated">t</target><context context-type="x-po-flags">fuzzyish, Fuzzy</context></trans-unit>)",
       "t", "", T, U},
      {"unit provenance when target has none", "",
       R"(<trans-unit id="u" xmlns:q="urn:quvex:provenance:1" q:status="reviewed"><source>s</source><target state="translated">t</target></trans-unit>)",
       "t", "", TranslationStatus::Reviewed, U},
      {"unknown provenance word is ignored", "",
       R"(<trans-unit id="u" xmlns:q="urn:quvex:provenance:1" q:status="weird"><source>s</source><target state="translated">t</target></trans-unit>)",
       "t", "", T, U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data d = only_record(xliff12(c.unit, c.file_attrs));
    EXPECT_EQ(d.source, "s");
    EXPECT_EQ(d.target, c.target);
    EXPECT_EQ(d.status, c.status);
    // In these rows target_status is not compared, because there is no entry to hold it.
    if (c.target_locale.empty()) {
      EXPECT_TRUE(d.targets.empty());
    } else {
      ASSERT_EQ(d.targets.size(), 1u);
      // The locale is stored in normal form: de_de in the file becomes de-DE here.
      EXPECT_EQ(d.targets[0].locale, c.target_locale);
      EXPECT_EQ(d.targets[0].text, "t");
      EXPECT_EQ(d.targets[0].status, c.target_status);
    }
  }
}

// Attributes of enclosing groups reach the unit twice: under the level, counted from 0 at the
// outermost group, and under a plain key where the innermost value wins. Names with a prefix keep
// it in the key.
TEST(XliffAssembly, AncestorsAndPrefixedEntries) {
  Units r = read(xliff12(
      R"(<group id="outer" restype="x-a"><group id="inner"><trans-unit id="u" restype="x-gettext-domain-header" xmlns:q="urn:quvex:provenance:1" q:original-unit-id="o">)"
      R"(<source xml:lang="en">s</source><target q:status="approved">t</target></trans-unit></group></group>)",
      "", R"( xmlns:q="urn:quvex:provenance:1")"));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 1u);
  ASSERT_TRUE(r.units[0].record);
  const Data& d = *r.units[0].record;
  const StringMap& e = d.extensions;
  EXPECT_EQ(ext(e, "xliff.group.0.id"), "outer");
  EXPECT_EQ(ext(e, "xliff.group.1.id"), "inner");
  EXPECT_EQ(ext(e, "xliff.group.id"), "inner");
  // The inner value sits where the outer group first set the key.
  EXPECT_LT(index_of(e, "xliff.group.id"), index_of(e, "xliff.group.1.id"));
  EXPECT_EQ(ext(e, "xliff.group.0.restype"), "x-a");
  EXPECT_EQ(ext(e, "xliff.file.original"), "f");
  EXPECT_EQ(ext(e, "xliff.trans-unit.q:original-unit-id"), "o");
  // The unit's restype has a key of its own, apart from the restype entries of the groups.
  EXPECT_EQ(ext(e, "xliff_restype"), "x-gettext-domain-header");
  EXPECT_EQ(ext(e, "xliff.source.xml:lang"), "en");
  EXPECT_EQ(ext(e, "xliff.target.q:status"), "approved");
  // The target has no state attribute, so the status comes from its q:status.
  EXPECT_EQ(d.status, TranslationStatus::Approved);
  // Namespace declarations are not copied into the extensions of an XLIFF unit, whether they stand
  // on the root or on the unit itself.
  for (const auto& [k, v] : e) EXPECT_EQ(k.find("xmlns"), std::string::npos) << k;
}

TEST(XliffAssembly, ManyGroupAttributesAndDeclarations) {
  // Past a few entries the replaced keys and rebound prefixes are looked up another way: the
  // inner group's values still sit where the outer group set them, new ones come after, and a
  // prefix bound again inside the segment keeps its place among the declarations.
  constexpr int kMany = 24;
  std::string outer, inner, declarations;
  for (int i = 0; i < kMany; ++i) {
    outer += " a" + std::to_string(i) + "=\"o" + std::to_string(i) + "\"";
    // The inner group repeats the odd-numbered attributes and leaves the even ones to the outer
    // group, so replaced and untouched keys alternate.
    if (i % 2) inner += " a" + std::to_string(i) + "=\"i" + std::to_string(i) + "\"";
    declarations += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  }
  inner += " b=\"new\"";
  Data d = only_record(xliff12("<group" + outer + "><group" + inner +
                                   R"(><trans-unit id="u"><source><ph xmlns:p3="urn:again" p3:x="1" p7:y="2" p3:z="3" p20:w="4"/>)"
                                   "</source></trans-unit></group></group>",
                               "", declarations));
  const StringMap& e = d.extensions;
  std::vector<std::string> group_keys;
  // The prefix "xliff.group." is 12 characters long, so k[12] is the first character after it. A
  // digit there marks a numbered level such as xliff.group.0.a3, which is left out; the plain keys
  // remain.
  for (const auto& [k, v] : e)
    if (k.starts_with("xliff.group.") && !(k[12] >= '0' && k[12] <= '9')) group_keys.push_back(k);
  // The 24 outer names plus the one new name b. The 12 repeated names must not add entries.
  ASSERT_EQ(group_keys.size(), static_cast<std::size_t>(kMany + 1));
  for (int i = 0; i < kMany; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(group_keys[i], "xliff.group.a" + std::to_string(i));
    // For example a3 has the inner value i3 and a4 still has the outer value o4.
    EXPECT_EQ(ext(e, group_keys[i]), (i % 2 ? "i" : "o") + std::to_string(i));
  }
  EXPECT_EQ(group_keys.back(), "xliff.group.b");
  ASSERT_TRUE(d.tags);
  // Of the 24 prefixes in scope just the three used on this element are listed. p3 appears once
  // although two attributes use it, and with the element's own binding instead of the root's
  // urn:3.
  EXPECT_EQ(d.tags->source_tag_map[0].second.attribute_data,
            "quvex:xml-namespaces\np3=urn:again\np7=urn:7\np20=urn:20");
}

// The header belongs to the file and stands before the units, so the reader has to hold on to it
// and add it to each of the two records as raw XML.
TEST(XliffAssembly, FileHeaderIsCopiedIntoEveryUnit) {
  std::string doc = R"(<xliff version="1.2"><file original="f" source-language="en"><header><tool tool-id="x"/></header><body>)"
                    R"(<trans-unit id="a"><source>1</source></trans-unit><trans-unit id="b"><source>2</source></trans-unit>)"
                    "</body></file></xliff>";
  Units r = read(doc);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 2u);
  for (const auto& u : r.units) {
    // Plain units too: the retained header sends them down the full path, marked lossy.
    EXPECT_TRUE(u.lossy);
    ASSERT_TRUE(u.record);
    const StringMap& e = u.record->extensions;
    std::size_t i = 0;
    while (i < e.size() && !e[i].first.starts_with("xliff.module.header.")) ++i;
    ASSERT_LT(i, e.size());
    // As with other modules, the number in the key is the entry's index in this unit's own
    // extensions.
    EXPECT_EQ(e[i].first, "xliff.module.header." + std::to_string(i));
    EXPECT_EQ(e[i].second, R"(<header><tool tool-id="x"/></header>)");
  }
}

// Notes of a file or group reach the units below it, ahead of the units' own notes. The comment
// list is made of blocks, and the block for the inherited notes should be the same one for both
// units. The two rows check this for an XLIFF 2 file and an XLIFF 1.2 group.
TEST(XliffAssembly, AncestorNotesAreOneBlockForAllTheirUnits) {
  struct Case {
    const char* name;
    std::string doc;
  };
  const std::string ns2 = R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de">)";
  const Case cases[] = {
      {"file notes", ns2 + R"(<file id="f"><notes><note>n1</note> <note from="po-translator">n2</note></notes>)"
                           R"(<unit id="a"><notes><note>own</note></notes><segment><source>1</source></segment></unit>)"
                           R"(<unit id="b"><segment><source>2</source></segment></unit></file></xliff>)"},
      {"group notes", xliff12(R"(<group id="g"><note>n1</note> <note from="po-translator">n2</note>)"
                              R"(<trans-unit id="a"><source>1</source><note>own</note></trans-unit>)"
                              R"(<trans-unit id="b"><source>2</source></trans-unit></group>)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Units r = read(c.doc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.units.size(), 2u);
    ASSERT_TRUE(r.units[0].record && r.units[1].record);
    const CommentList& a = r.units[0].record->comments;
    const CommentList& b = r.units[1].record->comments;
    // Unit a has the two inherited notes followed by its own, while unit b has the inherited ones
    // alone.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].context, "n1");
    // The comment kind is worked out for inherited notes by the same rule as for a unit's own: no
    // author means extracted, po-translator means translator.
    EXPECT_EQ(ext(a[0].extensions, "po_comment_kind"), "extracted");
    EXPECT_EQ(a[1].context, "n2");
    EXPECT_EQ(ext(a[1].extensions, "po_comment_kind"), "translator");
    EXPECT_EQ(a[2].context, "own");
    ASSERT_EQ(b.size(), 2u);
    // The first unit's own notes may be a block too: an XLIFF 2 unit's, which its segments share.
    ASSERT_FALSE(a.blocks().empty());
    // Unit b adds no notes, so its whole list is the one inherited block, which must equal the
    // first block of unit a.
    ASSERT_EQ(b.blocks().size(), 1u);
    EXPECT_EQ(a.blocks()[0], b.blocks()[0]);
  }
}

TEST(XliffAssembly, AncestorNotesFollowTheDocumentAndTheUnitsContextKey) {
  // A note after some units reaches only the later ones; a unit's context key goes to its own
  // copies of the extracted notes, not to the other units'.
  Units r = read(xliff12(
      R"(<group id="g"><note>n1</note>)"
      R"(<trans-unit id="a"><source>1</source></trans-unit>)"
      R"(<trans-unit id="b"><source>2</source><context-group><context context-type="x-po-msgctxt">ctx</context></context-group></trans-unit>)"
      R"(<note>late</note><trans-unit id="c"><source>3</source></trans-unit></group>)"));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 3u);
  // Writes a comment as its text, then "@" and the context key if there is one, then ";". An
  // extracted note n1 in a unit with the context ctx reads "n1@ctx;".
  auto summary = [](const CommentList& l) {
    std::string out;
    for (const Comment& c : l) out += c.context + (c.context_key ? "@" + *c.context_key : "") + ";";
    return out;
  };
  EXPECT_EQ(summary(r.units[0].record->comments), "n1;");
  EXPECT_EQ(summary(r.units[1].record->comments), "n1@ctx;");
  // Unit c inherits both notes, and n1 is without a key again: the context of unit b did not stick
  // to the shared note.
  EXPECT_EQ(summary(r.units[2].record->comments), "n1;late;");
  // Looked at after the whole group was read, so the later note has not added a block to the unit
  // delivered before it.
  EXPECT_EQ(r.units[0].record->comments.blocks().size(), 1u);
}

// One unit element can give several records: here its segment and its ignorable each become one.
TEST(XliffAssembly, Xliff2SegmentsAndIgnorable) {
  Units r = read(xliff2(R"(<notes><note category="c">n</note></notes><segment id="s1" state="reviewed"><source>a</source><target>b</target></segment>)"
                        R"(<ignorable><source> </source></ignorable>)"));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 2u);
  ASSERT_TRUE(r.units[0].record && r.units[1].record);
  const Data& s = *r.units[0].record;
  EXPECT_EQ(s.status, TranslationStatus::Reviewed);
  // The note stands on the unit element and is found on the segment's record. Having no author, it
  // is an extracted comment, with its category kept.
  ASSERT_EQ(s.comments.size(), 1u);
  EXPECT_EQ(s.comments[0].extensions, (StringMap{{"xliff.note.category", "c"}, {"po_comment_kind", "extracted"}}));
  EXPECT_EQ(ext(s.extensions, "xliff.segment.id"), "s1");
  const Data& ig = *r.units[1].record;
  // The single space is the whole content of the ignorable and must come through untrimmed.
  EXPECT_EQ(ig.source, " ");
  EXPECT_EQ(ig.status, TranslationStatus::New);  // "initial"
  EXPECT_EQ(ext(ig.extensions, "xliff.ignorable"), "true");
}

// The limit is on the memory the captured data would take, not on the size of the input. The
// larger document has just 320,000 bytes of codes, but at about 1 KiB for each code they come to
// roughly 78 MiB; 50,000 codes come to roughly 49 MiB.
TEST(XliffAssembly, ExpandedDataBudget) {
  // Each code charges about 1 KiB (element and namespaces, twice): 80,000 of them pass 64 MiB
  // although the input is small; 50,000 fit.
  std::string many;
  for (int i = 0; i < 80000; ++i) many += "<x/>";
  Units r = read(xliff12("<trans-unit id=\"u\"><source>" + many + "</source></trans-unit>"));
  // The default budget is a whole number of MiB and the message names it so. The small budgets of
  // the next test are named in bytes.
  EXPECT_EQ(r.error, "XML expanded semantic data exceeds 64 MiB");
  // One "<x/>" is four characters, so the cut at 4 * 50000 falls between two elements and the XML
  // stays well formed.
  Units ok = read(xliff12("<trans-unit id=\"u\"><source>" + many.substr(0, 4 * 50000) + "</source></trans-unit>"));
  EXPECT_EQ(ok.error, "");
}

// Pins the charge to the byte. Without a declaration it is 2 * (6 + 424) + 2 * 2 + 64 = 928; the
// declaration adds 2 * (7 + 5 + 48) = 120, which makes 1048. A change to what is charged must
// change these sums as well.
TEST(XliffAssembly, ExpandedBudgetBoundary) {
  // Charged: the source element (6 + 424, twice), its text (2 * 2 + 64), and with a declaration
  // in scope "xmlns:q" + "urn:q" + 48, twice.
  struct Case {
    const char* root_attrs;
    std::uint64_t charge;
  };
  for (const Case& c : {Case{"", 928}, Case{R"( xmlns:q="urn:q")", 1048}}) {
    // Built by hand because xliff12() puts an xmlns declaration on the root, and the first case
    // needs a document with no declaration in scope.
    std::string doc = std::string(R"(<xliff version="1.2")") + c.root_attrs +
                      R"(><file original="f"><body><trans-unit id="u" x="1"><source>ab</source></trans-unit></body></file></xliff>)";
    // A budget equal to the charge must pass and one byte less must fail, so the limit itself is
    // still allowed.
    for (std::uint64_t budget : {c.charge, c.charge - 1}) {
      SCOPED_TRACE(budget);
      ReaderOptions o;
      o.limits.expanded_budget = budget;
      // The document is passed without std::move, since the second budget reads the same text
      // again.
      auto r = InterchangeReader::from_bytes(doc, o);
      // Construction succeeds with the smaller budget too; the overrun is reported by the batch
      // that reads the unit.
      ASSERT_TRUE(r);
      auto b = (*r)->read_batch(10);
      if (budget == c.charge) {
        ASSERT_FALSE(b.error);
        ASSERT_EQ(b.units.size(), 1u);
        EXPECT_EQ(b.units[0].record->source, "ab");
      } else {
        ASSERT_TRUE(b.error);
        EXPECT_EQ(b.error->display(), "XML expanded semantic data exceeds " + std::to_string(budget) + " bytes");
      }
    }
  }
}

// Checks how the variants of a unit are given their roles. The requested locales pick the source
// and the target; without a target language the other locales are listed in targets. Locales are
// compared in normal form, so EN_us answers a request for en-US.
TEST(TmxAssembly, TuvRolesAndTargets) {
  struct Case {
    const char* name;
    std::string tu;
    std::optional<std::string> src, tgt;
    std::string source;
    std::optional<std::string> target;
    std::string targets;  // "locale=text;..." (text "-" when absent)
  };
  // Has two de variants and an fr one with an empty seg, so that one unit serves the rows on
  // duplicates and on missing text.
  const std::string three = R"(<tu x="1"><tuv xml:lang="EN_us"><seg>s</seg></tuv><tuv xml:lang="de"><seg>d1</seg></tuv>)"
                            R"(<tuv xml:lang="de"><seg>d2</seg></tuv><tuv xml:lang="fr"><seg/></tuv></tu>)";
  // A later variant of a target locale replaces the earlier one, so a request for de gives d2. A
  // matched target without metadata is d.target alone. With metadata such as creationid it is
  // listed in targets as well, and if a plain variant then follows, the listed entry goes away
  // again. An empty seg counts as no text, unlike an empty XLIFF target. If one locale is asked
  // for as both source and target, its variant is the source and the target stays absent.
  const Case cases[] = {
      {"no target language: every other locale once, the later variant", three, "en-US", std::nullopt, "s",
       std::nullopt, "de=d2;fr=-"},
      {"matched target, plain, not listed", three, "en-US", "de", "s", "d2", ""},
      {"no match at all", three, "ja", "ko", "", std::nullopt, ""},
      {"source equals target",
       R"(<tu x="1"><tuv xml:lang="EN_us"><seg>s</seg></tuv><tuv xml:lang="de"><seg>d</seg></tuv></tu>)", "de", "de", "d",
       std::nullopt, ""},
      {"matched empty seg is absent", three, "en-US", "fr", "s", std::nullopt, ""},
      {"matched target with metadata is listed",
       R"(<tu><tuv xml:lang="en"><seg>s</seg></tuv><tuv xml:lang="de" creationid="jo"><seg>d</seg></tuv></tu>)", "en",
       "de", "s", "d", "de=d"},
      {"listed match, then a plain one: the later alone",
       R"(<tu><tuv xml:lang="en"><seg>s</seg></tuv><tuv xml:lang="de" creationid="jo"><seg>d1</seg></tuv>)"
       R"(<tuv xml:lang="DE"><seg>d2</seg></tuv></tu>)",
       "en", "de", "s", "d2", ""},
      {"plain match, then listed ones: the last",
       R"(<tu><tuv xml:lang="en"><seg>s</seg></tuv><tuv xml:lang="de"><seg>d1</seg></tuv><tuv xml:lang="de" )"
       R"(creationid="jo"><seg>d2</seg></tuv><tuv xml:lang="de" creationid="al"><seg>d3</seg></tuv></tu>)",
       "en", "de", "s", "d3", "de=d3"},
      {"tuv without language dropped",
       R"(<tu><tuv xml:lang="en"><seg>s</seg></tuv><tuv><seg>x</seg></tuv></tu>)", "en", std::nullopt, "s",
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data d = only_record(tmx(c.tu), false, c.src, c.tgt);
    EXPECT_EQ(d.source, c.source);
    EXPECT_EQ(d.target, c.target);
    std::string got;
    for (const auto& t : d.targets) got += t.locale + "=" + (t.text ? *t.text : "-") + ";";
    // Removes the last ";". The check is needed because pop_back() on an empty string is
    // undefined.
    if (!got.empty()) got.pop_back();
    EXPECT_EQ(got, c.targets);
  }
  // Two variants of the chosen source locale: neither text is taken in the other's place.
  EXPECT_EQ(read(tmx(three), false, "DE", "de").error,
            R"(translation unit "auto_0" has more than one tuv of the source locale "de")");
}

// Attributes and children of the source tuv have no fields of their own in the record and go into
// extensions under tmx.source. The language is left out, while a namespace declaration is kept
// here, unlike in XLIFF units.
TEST(TmxAssembly, SourceTuvEntries) {
  Data d = only_record(tmx(R"(<tu><tuv xml:lang="en" xmlns:a="urn:a" o-encoding="x"><prop type="p">v</prop><note>n</note>)"
                           R"(<seg>s</seg></tuv></tu>)"),
                       false);
  EXPECT_EQ(ext(d.extensions, "tmx.source.xmlns:a"), "urn:a");
  EXPECT_EQ(ext(d.extensions, "tmx.source.o-encoding"), "x");
  EXPECT_EQ(ext(d.extensions, "tmx.source.xml:lang"), "<none>");
  // These numbers count the metadata children from 0. They are not indexes into the extensions,
  // where attribute entries stand as well.
  EXPECT_EQ(ext(d.extensions, "tmx.source.metadata.0"), R"(<prop type="p">v</prop>)");
  EXPECT_EQ(ext(d.extensions, "tmx.source.metadata.1"), "<note>n</note>");
  // The note inside the source tuv is kept as raw XML above and does not become a comment of the
  // unit.
  EXPECT_TRUE(d.comments.empty());
}

TEST(TmxMetadata, AttributesToMeta) {
  struct Case {
    std::string value;
    std::optional<std::int64_t> usage;
  };
  // A count is an optional sign followed by digits to the very end, and it must not be negative:
  // "-0" is 0 but "-1" is no count. The last pair stands at the edge of the signed 64-bit range:
  // 9223372036854775807 fits, and one more gives no value instead of a clamped or wrapped one.
  const Case cases[] = {{"12", 12},         {"+12", 12},  {"-0", 0},   {"-1", std::nullopt},
                        {"12x", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
                        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Data d = only_record(tmx(R"(<tu tuid="1" usagecount=")" + c.value + R"(" creationdate="" changedate="" lastusagedate="L" )"
                             R"(creationid="jo" o-encoding="e" datatype="d"><tuv xml:lang="en"><seg>s</seg></tuv></tu>)"),
                         false);
    EXPECT_EQ(d.meta.usage_count, c.usage);
    // An empty creationdate counts as absent, while an empty changedate in the next check is kept
    // as an empty string.
    EXPECT_FALSE(d.meta.created);
    EXPECT_EQ(d.meta.updated, "");
    EXPECT_EQ(d.meta.last_used, "L");
    // The remaining attributes go to the meta extensions in document order, with the hyphen of
    // o-encoding turned into an underscore.
    EXPECT_EQ(d.meta.extensions, (StringMap{{"creationid", "jo"}, {"o_encoding", "e"}, {"datatype", "d"}}));
  }
}

// One unit mixes properties with a meaning of their own, gettext properties, unknown ones and
// notes. The checks show which go to fields, which to extensions and which to both.
TEST(TmxMetadata, PropertiesNotesAndOrigin) {
  Data d = only_record(
      tmx(R"(<tu changedate="20200101T000000Z"><prop type="x-status">translated</prop><prop type="status">new</prop>)"
          R"(<note>Hi</note><note changedate="N">other</note><prop type="x-po-extracted-comment">Hi</prop>)"
          R"(<prop type="X-Po-MsgId">m</prop><prop type="x-po-previous">a</prop><prop type="x-po-previous">b</prop>)"
          R"(<prop type="x-key">k1</prop><prop type="x-context">k2</prop><prop type="x-system">sys</prop>)"
          R"(<prop type="x-domain">dom</prop><prop type="x-previous-id">p</prop><prop type="x-next-target-text">nt</prop>)"
          R"(<prop>untyped</prop><prop type="Some Thing">v</prop><tuv xml:lang="en"><seg>s</seg></tuv></tu>)"),
      false);
  // The x-status property decides; the later property of type status with the value new does not
  // change it.
  EXPECT_EQ(d.status, TranslationStatus::Translated);
  EXPECT_EQ(ext(d.extensions, "po_msgid"), "m");
  // The type is normalized before it is looked up, so X-Po-MsgId is recognised. A gettext property
  // keeps its general property entry beside the special one.
  EXPECT_EQ(ext(d.extensions, "property.x_po_msgid"), "m");
  EXPECT_EQ(ext(d.extensions, "po_previous"), "a\nb");
  EXPECT_EQ(ext(d.extensions, "domain"), "dom");
  // A prop without a type has an empty name, so its key is the bare prefix.
  EXPECT_EQ(ext(d.extensions, "property."), "untyped");
  EXPECT_EQ(ext(d.extensions, "property.some_thing"), "v");
  // Properties that were turned into fields, such as the status and the context key, are not
  // repeated as general entries.
  EXPECT_EQ(ext(d.extensions, "property.x_status"), "<none>");
  EXPECT_EQ(ext(d.extensions, "property.x_key"), "<none>");
  // The plain note repeating a gettext comment's text is dropped.
  ASSERT_EQ(d.comments.size(), 2u);
  EXPECT_EQ(d.comments[0].context, "other");
  // A note's own changedate is its timestamp. The gettext comment has none and falls back on the
  // changedate of the unit, as checked below.
  EXPECT_EQ(d.comments[0].timestamp, "N");
  EXPECT_EQ(d.comments[1].context, "Hi");
  EXPECT_EQ(d.comments[1].timestamp, "20200101T000000Z");
  for (const Comment& c : d.comments) {
    ASSERT_TRUE(c.origin);
    // x-system is a property of the unit but ends up in the origin of both comments. The unit has
    // no creationid, so the origin names no creator.
    EXPECT_EQ(c.origin->system, "sys");
    EXPECT_FALSE(c.origin->creator_id);
    // Both x-key and x-context are given; the context key is the value of x-context, k2.
    EXPECT_EQ(c.context_key, "k2");
  }
  // One property is enough to create a neighbour's context: the previous one has just an id and
  // the next one just a target text, with the other parts left unset.
  ASSERT_TRUE(d.previous_context && d.next_context);
  EXPECT_EQ(d.previous_context->unit_id, "p");
  EXPECT_FALSE(d.previous_context->source);
  EXPECT_EQ(d.next_context->target, "nt");
}

// A note and a gettext comment with the same text are one remark written twice, and the copy must
// go whichever of the two is read first.
TEST(TmxMetadata, RepeatedNoteDroppedInEitherOrder) {
  struct Case {
    const char* name;
    std::string children;
    std::vector<std::string> kept;  // the comments' texts
  };
  // Whole texts are compared: with the gettext comment "Hi", the note "Ho" stays and the note "Hi"
  // goes. The empty note differs from "Hi" and is therefore kept as a comment with no text.
  const Case cases[] = {
      {"note first", R"(<note>Hi</note><prop type="x-po-extracted-comment">Hi</prop>)", {"Hi"}},
      {"gettext comment first", R"(<prop type="x-po-extracted-comment">Hi</prop><note>Hi</note>)", {"Hi"}},
      {"empty note after a gettext comment", R"(<prop type="x-po-translator-comment">Hi</prop><note></note>)",
       {"Hi", ""}},
      {"other text kept", R"(<prop type="x-po-extracted-comment">Hi</prop><note>Ho</note><note>Hi</note>)",
       {"Hi", "Ho"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data d = only_record(tmx("<tu>" + c.children + R"(<tuv xml:lang="en"><seg>s</seg></tuv></tu>)"), false);
    std::vector<std::string> texts;
    for (const Comment& m : d.comments) texts.push_back(m.context);
    EXPECT_EQ(texts, c.kept);
  }
}

TEST(TmxMetadata, ManyProperties) {
  // Past a few entries keys are found another way: a repeated type still replaces the first
  // value in its place, and previous messages still join.
  constexpr int kMany = 40;
  std::string props;
  for (int i = 0; i < kMany; ++i) props += "<prop type=\"x-a" + std::to_string(i) + "\">v" + std::to_string(i) + "</prop>";
  // x-a3 repeats a type given long before, and the two x-po-previous values are split around it,
  // so replacing and joining are both tried after the lookup has changed.
  props += R"(<prop type="x-po-previous">a</prop><prop type="x-a3">again</prop><prop type="x-po-previous">b</prop>)";
  Data d = only_record(tmx("<tu>" + props + R"(<tuv xml:lang="en"><seg>s</seg></tuv></tu>)"), false);
  // The 40 distinct types plus the two entries that x-po-previous creates. The repeated x-a3 must
  // not add one.
  ASSERT_EQ(d.extensions.size(), static_cast<std::size_t>(kMany + 2));
  for (int i = 0; i < kMany; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.extensions[i].first, "property.x_a" + std::to_string(i));
    EXPECT_EQ(d.extensions[i].second, i == 3 ? "again" : "v" + std::to_string(i));
  }
  // The two entries for x-po-previous treat repetition differently: po_previous joins the values
  // to "a\nb", while the general entry keeps just the last one, "b".
  EXPECT_EQ(d.extensions[kMany], (std::pair<std::string, Text>{"po_previous", "a\nb"}));
  EXPECT_EQ(d.extensions[kMany + 1], (std::pair<std::string, Text>{"property.x_po_previous", "b"}));
}

// Reads one document in the three capture modes. Full takes everything checked here, TextStatus
// still reads the status property, and Text leaves the status Unknown.
TEST(TmxMetadata, ModesLimitWhatIsRead) {
  const std::string doc = tmx(R"(<tu creationid="jo" usagecount="3"><prop type="x-status">reviewed</prop><note>n</note>)"
                              R"(<tuv xml:lang="en"><seg>s<bpt i="1"/></seg></tuv></tu>)");
  struct Case {
    CaptureMode mode;
    TranslationStatus status;
    // The count is 1 in the three modes: a note still yields a comment when its text is not
    // captured.
    std::size_t comments;
    bool meta;
  };
  for (const Case& c : {Case{CaptureMode::Full, TranslationStatus::Reviewed, 1, true},
                        Case{CaptureMode::TextStatus, TranslationStatus::Reviewed, 1, false},
                        Case{CaptureMode::Text, TranslationStatus::Unknown, 1, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Data d = only_record(doc, false, {}, {}, c.mode);
    EXPECT_EQ(d.status, c.status);
    ASSERT_EQ(d.comments.size(), c.comments);
    ASSERT_TRUE(d.comments[0].origin);
    // The creator is filled in for the comment in the three modes, although usage_count from the
    // same tu element is read in Full mode alone.
    EXPECT_EQ(d.comments[0].origin->creator_id, "jo");
    // Outside Full mode the comment is there with an empty text, so its presence does not mean
    // that the note's words were read.
    EXPECT_EQ(d.comments[0].context, c.meta ? "n" : "");
    EXPECT_EQ(d.meta.usage_count.has_value(), c.meta);
  }
}

// A target variant can have its own status, usage count and notes. The de variant's approved
// replaces the unit's translated, while fr, which gives no status, takes over translated from the
// unit.
TEST(TmxAssembly, PerTuvMetadataAndStatus) {
  Data d = only_record(tmx(R"(<tu><prop type="x-status">translated</prop><tuv xml:lang="en"><seg>s</seg></tuv>)"
                           R"(<tuv xml:lang="de" usagecount="4"><prop type="x-status">approved</prop><note>dn</note><seg>d</seg></tuv>)"
                           R"(<tuv xml:lang="fr"><seg>f</seg></tuv></tu>)"),
                       false, "en");
  ASSERT_EQ(d.targets.size(), 2u);
  EXPECT_EQ(d.targets[0].status, TranslationStatus::Approved);
  EXPECT_EQ(d.targets[0].meta.usage_count, 4);
  ASSERT_EQ(d.targets[0].comments.size(), 1u);
  EXPECT_EQ(d.targets[0].comments[0].context, "dn");
  EXPECT_EQ(d.targets[1].status, TranslationStatus::Translated);
  EXPECT_TRUE(d.targets[1].meta.is_default());
  // The note of the de variant stays with that target and is not added to the comments of the
  // unit.
  EXPECT_TRUE(d.comments.empty());
}

// The plural information is built from the gettext properties, here a plural message and an index,
// with no plural markup in the document.
TEST(Assembly, PluralFromExtensionsAndRank) {
  Data d = only_record(tmx(R"(<tu><prop type="x-po-msgid-plural">apples</prop><prop type="x-po-plural-index">1</prop>)"
                           R"(<tuv xml:lang="en"><seg>s</seg></tuv></tu>)"),
                       false);
  EXPECT_TRUE(d.plural.has_value());
  // Ranks go by the exact lower-case word. A word that is not recognised, such as the capitalised
  // "Approved", gets 0, the same as "unknown".
  EXPECT_EQ(status_rank("approved"), 6);
  EXPECT_GT(status_rank("reviewed"), status_rank("translated"));
  EXPECT_GT(status_rank("draft"), status_rank("rejected"));
  EXPECT_EQ(status_rank("unknown"), 0);
  EXPECT_EQ(status_rank("Approved"), 0);
}
