// The canonical writer: the exact text, the round trip through the parser, the line limit, the
// checks before writing, and the writer's sink and states.
#include "quvex/document_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "parser_fixture.hpp"

namespace quvex::document {
namespace {

using testing_support::kExampleDocument;
using testing_support::parse_all;

// The callback behind a test sink: context is the std::string that collects the output. It reports
// success on every call, so a failure seen through such a sink comes from the writer's own checks
// and not from the destination.
IoResult<void> append_to(void* context, std::string_view bytes) {
  static_cast<std::string*>(context)->append(bytes);
  return {};
}

// The sink holds the address of bytes, so a Text must stay in place and outlive any writer that
// takes its sink. After the sink is moved out, the writer still appends to this same string, which
// is why tests can read t.bytes afterwards.
struct Text {
  std::string bytes;
  OutputSink sink{append_to, &bytes};
  // The sink buffers, so bytes can lag behind what was put into it; flushing first makes the
  // returned string complete. It fits tests that keep the sink here, not those that moved it into
  // a writer.
  const std::string& flushed() {
    EXPECT_TRUE(sink.flush().ok());
    return bytes;
  }
};

Data with_source(const char* source) {
  Data d;
  d.source = source;
  return d;
}

TieData make_tie(const char* id, TieType type) {
  TieData t;
  t.id = id;
  t.type = type;
  return t;
}

// Takes a writer through its whole life: start, one write_unit per entry in the given order, then
// finish. The string is read only after finish, because bytes may wait in the sink's buffer until
// then. The checks are EXPECT and not ASSERT because a fatal assertion needs a function that
// returns void.
std::string write_document(const DocumentHeader& h, const std::vector<UnitEntry>& units) {
  Text t;
  auto w = DocumentWriter::start(std::move(t.sink), h);
  EXPECT_TRUE(w.ok()) << w.error().message();
  for (const UnitEntry& u : units) {
    auto r = w->write_unit(u.unit_id, u.data);
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  EXPECT_TRUE(w->finish().ok());
  return t.bytes;
}

// ---- the example -----------------------------------------------------------------------------

TEST(DocumentWriter, WritesTheExampleByteForByte) {
  DocumentHeader h;
  h.source_locale = "en";
  h.target_locale = "fr";
  h.target_locales = {"fr", "de"};
  h.extensions = {{"input_format", "po"}};
  Data d;
  d.source = "Open \"File\"\n";
  TargetData fr;
  fr.locale = "fr";
  fr.text = "Ouvrir";
  fr.status = TranslationStatus::Translated;
  d.targets.push_back(fr);
  Tags tags;
  TieData t1;
  t1.id = "1";
  t1.type = TieType::BOpen;
  t1.attributes = {{"class", "x"}};
  // Equal to the length of "Open ", the text part that stands before code part t1 in source_parts.
  t1.position = 5;
  // There is no entry t2 in the map. The writer takes the pair id as plain text and does not look
  // it up.
  t1.pair_id = "t2";
  tags.source_tag_map = {{"t1", t1}};
  tags.source_parts = {TextPart{"Open "}, CodePart{"t1"}};
  d.tags = tags;
  d.meta.usage_count = 0;
  d.status = TranslationStatus::Draft;
  Comment c;
  c.context = "tab\there\a";
  c.origin.emplace().system = "po";
  d.comments.push_back(c);
  d.extensions = {{"flags", "fuzzy"}};

  const std::string want = kExampleDocument;
  EXPECT_EQ(write_document(h, {{"menu.file", d}}), want);
  // The source has 12 bytes; two quotes and one newline each grow to a two-byte escape, giving 15,
  // and the enclosing quotes make 17.
  EXPECT_EQ(quoted_length(d.source), 17u);
}

// ---- omissions and the round trip ------------------------------------------------------------

TEST(DocumentWriter, DefaultsAreLeftOut) {
  DocumentHeader h;
  h.source_locale = "en";
  EXPECT_EQ(write_document(h, {}), "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n");
  // An empty id is still written as a quoted string, and source is written even when empty. The
  // blank line belongs to the unit that follows it: the document without units ends right after
  // the header's brace.
  EXPECT_EQ(write_document(h, {{"", Data{}}}),
            "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n\nunit \"\" {\n  source = \"\"\n}\n");

  // Each row changes one thing in a default header or unit. Both texts are searched for in the
  // whole document, so an absent word must not turn up in any block, and a row may give only one
  // of them because the round trip below is checked for all rows.
  struct Case {
    const char* what;
    void (*change)(DocumentHeader&, Data&);
    const char* present;  // a line the text must hold, or null
    const char* absent;   // a text it must not hold, or null
  };
  // The version rows show that only the exact text 0.1 counts as the default: 0.10 and 0.1 with a
  // trailing space are written. An empty export_origin is left out, but an empty target_locale is
  // written, since set-but-empty differs from not set. In the escapes row only 0x1f and the
  // carriage return change; 0x7f, the two bytes of the accented letter, the slash and the
  // apostrophe go out as they are.
  const Case cases[] = {
      {"version 0.1", [](DocumentHeader& h, Data&) { h.format_version = "0.1"; }, nullptr, "format_version"},
      {"version 0.10", [](DocumentHeader& h, Data&) { h.format_version = "0.10"; }, "\n  format_version = \"0.10\"\n",
       nullptr},
      {"version 0.1 ", [](DocumentHeader& h, Data&) { h.format_version = "0.1 "; }, "format_version = \"0.1 \"\n",
       nullptr},
      {"empty origin", [](DocumentHeader& h, Data&) { h.export_origin = ""; }, nullptr, "export_origin"},
      {"empty target locale", [](DocumentHeader& h, Data&) { h.target_locale = ""; }, "\n  target_locale = \"\"\n",
       nullptr},
      {"status unknown",
       [](DocumentHeader&, Data& d) {
         // With only a locale set, the block stays empty: neither a text line nor a status line
         // appears. The search for "status" also covers the unit's own status, which is left out
         // at its default.
         d.targets.emplace_back().locale = "fr_CA";
       },
       "\n  target \"fr_CA\" {\n  }\n", "status"},
      {"status new", [](DocumentHeader&, Data& d) { d.status = TranslationStatus::New; }, "\n  status = new\n", nullptr},
      {"default meta", [](DocumentHeader&, Data&) {}, nullptr, "meta"},
      {"meta extension only", [](DocumentHeader&, Data& d) { d.meta.extensions = {{"k", "v"}}; },
       "\n  meta {\n    extension \"k\" = \"v\"\n  }\n", nullptr},
      {"empty tags", [](DocumentHeader&, Data& d) { d.tags.emplace(); }, "\n  tags {\n  }\n", nullptr},
      {"empty target tags",
       [](DocumentHeader&, Data& d) { d.targets.emplace_back().tags.emplace(); },
       "\n    tags {\n    }\n", "parts"},
      {"zero tie fields",
       [](DocumentHeader&, Data& d) { d.tags.emplace().target_tag_map = {{"k", make_tie("i", TieType::BrStandalone)}}; },
       "\n    target_tag \"k\" {\n      id = \"i\"\n      type = br.standalone\n    }\n", "position"},
      {"negative position",
       [](DocumentHeader&, Data& d) {
         TieData t = make_tie("i", TieType::AOpen);
         // The lowest 64-bit value is the edge case for reading back: its digits without the sign
         // exceed the signed maximum by one, so a parser that reads the number first and negates
         // it later would overflow.
         t.position = std::numeric_limits<std::int64_t>::min();
         d.tags.emplace().source_tag_map = {{"k", t}};
       },
       "\n      position = -9223372036854775808\n", nullptr},
      {"escapes", [](DocumentHeader&, Data& d) { d.source = std::string("\x1f\x7f\xc3\xa9/'\r", 7); },
       "\n  source = \"\\u001f\x7f\xc3\xa9/'\\r\"\n", nullptr},
      {"plural without category", [](DocumentHeader&, Data& d) { d.plural.emplace(); },
       "\n  plural {\n    variant = \"\"\n  }\n", "category"},
      {"comment context always", [](DocumentHeader&, Data& d) { d.comments.emplace_back(); },
       "\n  comment {\n    context = \"\"\n  }\n", nullptr},
      {"empty text part", [](DocumentHeader&, Data& d) { d.tags.emplace().target_parts = {TextPart{""}}; },
       "\n    target_parts {\n      text = \"\"\n    }\n", "source_parts"},
  };
  for (const Case& c : cases) {
    DocumentHeader h2;
    h2.source_locale = "en";
    Data d;
    c.change(h2, d);
    const std::string text = write_document(h2, {{"u", d}});
    if (c.present) {
      EXPECT_NE(text.find(c.present), std::string::npos) << c.what << "\n" << text;
    }
    if (c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << c.what << "\n" << text;
    }
    auto parsed = parse_all(text);
    ASSERT_FALSE(parsed.diag) << c.what << ": " << parsed.diag->text();
    // Equality after parsing is what makes an omission lawful: a field may be left out only if the
    // parser's default for it equals the value that was dropped.
    EXPECT_EQ(parsed.header, h2) << c.what;
    ASSERT_EQ(parsed.units.size(), 1u) << c.what;
    EXPECT_EQ(parsed.units[0].data, d) << c.what;
  }
}

// A unit that fills the nested blocks with values that are easy to lose: control bytes, empty
// strings that are set, the ends of the integer range, empty keys, and optional blocks that are
// present without content.
Data everything() {
  Data d;
  std::string controls;
  // Starts at 0, so the string begins with a NUL byte. Appending char by char to a std::string
  // keeps it, where a C string would end there.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // After the controls come 0x7f, a quote, a backslash, the line separator U+2028 and a four-byte
  // character, so the round trip covers both escaped characters and multi-byte text.
  d.source = controls + "\x7f\"\\ \xe2\x80\xa8 \xf0\x9f\x98\x80";
  // Set but empty, which must come back as an empty target and not as no target.
  d.target = "";
  for (const char* loc : {"fr", "de-DE"}) {
    TargetData& t = d.targets.emplace_back();
    t.locale = loc;
    // The explicit length keeps the NUL and the x after it; without it the string would be just
    // "t".
    t.text = std::string("t\0x", 3);
    t.status = TranslationStatus::Rejected;
    TargetTags& tt = t.tags.emplace();
    TieData tie = make_tie("9", TieType::PlaceholderStandalone);
    tie.attribute_data = "ad";
    tie.order = std::numeric_limits<std::int64_t>::max();
    tie.original_name = "";
    tie.original_text = "{0}";
    tt.tag_map = {{"x", tie}, {"y", make_tie("y", TieType::CustomClose)}};
    // No tie has the key "missing". Neither the writer nor the parser requires a code part to name
    // an entry of the tag map, so this unit must pass.
    tt.parts = {CodePart{"x"}, TextPart{"a"}, CodePart{"missing"}};
    t.plural.emplace().count = -1;
    t.meta.min_length = 0;
    t.comments.emplace_back().context_key = "";
    // The keys are deliberately out of alphabetical order: the map is a list of pairs and compares
    // in order, so a writer or parser that sorted them would fail the comparison.
    t.extensions = {{"b", "1"}, {"a", "2"}};
  }
  Plural& p = d.plural.emplace();
  p.variant = "v";
  p.count = std::numeric_limits<std::int64_t>::min();
  p.category = PluralCategory::Few;
  p.extensions = {{"pe", ""}};
  Tags& tags = d.tags.emplace();
  TieData s = make_tie("1", TieType::BOpen);
  s.attributes = {{"class", "x"}, {"", ""}};
  s.position = -5;
  s.pair_id = "t2";
  tags.source_tag_map = {{"t1", s}};
  tags.target_tag_map = {{"t1", make_tie("1", TieType::BClose)}};
  tags.target_parts = {TextPart{"Ouvrir"}};
  // Filled by position, so reordering the members of Meta changes what these values mean; the same
  // holds for Origin and AdjacentContext below.
  d.meta = Meta{1, "l", "f", "c", "u", 2, 3, {{"me", "m"}}};
  d.status = TranslationStatus::Approved;
  Comment& c = d.comments.emplace_back();
  c.context = "c";
  c.timestamp = "ts";
  c.origin = Origin{"po", "p", "me", {{"oe", "o"}}};
  c.context_key = "ck";
  c.extensions = {{"ce", "c"}};
  // An origin without fields must stay distinct from a comment without an origin, so its empty
  // block has to be written.
  d.comments.emplace_back().origin.emplace();
  d.previous_context = AdjacentContext{"prev", "", "pt", {{"xe", "x"}}};
  // Present but empty, and expected back as present.
  d.next_context.emplace();
  d.extensions = {{"z", "1"}, {"a", "\n"}};
  return d;
}

TEST(DocumentWriter, RoundTripsThroughTheParserAndWritesWhatItParsedIdentically) {
  DocumentHeader h;
  h.source_locale = "en_US";
  h.target_locale = "fr";
  h.target_locales = {"fr", "", "de\t"};
  h.format_version = "0.10";
  h.export_origin = "o";
  h.export_timestamp = "2026";
  h.source_language = "en";
  h.target_language = "";
  h.target_languages = {"fr"};
  h.extensions = {{"input_format", "po"}, {"k", "\xe2\x80\xa9"}};
  std::vector<UnitEntry> units = {{"all", everything()}, {"a\"b\\", Data{}}, {"\xf0\x9f\x98\x80", with_source("x")}};
  // Set afterwards on the second unit, so that a unit with an empty source still carries one field
  // besides it.
  units[1].data.status = TranslationStatus::Reviewed;

  const std::string text = write_document(h, units);
  auto parsed = parse_all(text);
  ASSERT_FALSE(parsed.diag) << parsed.diag->text() << "\n" << text;
  EXPECT_EQ(parsed.header, h);
  ASSERT_EQ(parsed.units.size(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(parsed.units[i], units[i]) << i;
  // Writing the parsed values again must give the same bytes, so the text depends on the values
  // alone and one document has one canonical spelling.
  EXPECT_EQ(write_document(parsed.header, parsed.units), text);
  // Every string stays on its line.
  EXPECT_EQ(text.find('\t'), std::string::npos);
  // The data do hold raw tabs and carriage returns, in the source of everything() and in the
  // locale "de\t", so these searches fail if an escape is skipped. Newline cannot be tested this
  // way because it ends every line.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// ---- the line limit --------------------------------------------------------------------------

TEST(DocumentWriter, LineLimitIsCheckedBeforeAnythingOfTheLineIsWritten) {
  const std::string head = "\nunit \"u\" {\n";
  // The source line costs 12 bytes up to and including the opening quote and 1 for the closing
  // one. With 1048563 letters it is 1048576 bytes, exactly the maximum; one letter more gives
  // 1048577 and must fail.
  for (std::size_t n : {std::size_t{1048563}, std::size_t{1048564}}) {
    Text t;
    Data d;
    d.source.assign(n, 'a');
    auto r = write_unit_block(t.sink, "u", d);
    const std::string& out = t.flushed();
    if (n == 1048563) {
      ASSERT_TRUE(r.ok());
      // The limit leaves out the line's own newline: after the head come 1048576 bytes of line, 1
      // newline, and 2 bytes for the closing brace and its newline.
      EXPECT_EQ(out.size(), head.size() + 1048576 + 1 + 2);
      EXPECT_EQ(out.substr(head.size(), 12), "  source = \"");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "canonical line is 1048577 bytes; maximum is 1048576 bytes");
      // The unit's opening line was already put into the sink and stays there; of the refused line
      // not even the indent is written.
      EXPECT_EQ(out, head);
    }
  }
  // Escapes count at their written length; an over-long line after written ones leaves those.
  EXPECT_EQ(quoted_length(std::string(200000, '\t')), 400002u);
  // A control byte without a short escape takes six bytes, so 3 * 6 + 2 quotes = 20; a tab takes
  // only two.
  EXPECT_EQ(quoted_length(std::string(3, '\x01')), 20u);
  Text t;
  Data d;
  // The value has just 174762 raw bytes, far below the limit, so this fails only if the length is
  // counted after escaping.
  d.extensions = {{"ok", "v"}, {"k", std::string(174762, '\x02')}};  // 2 + 10 + 3 + 3 + 6*174762 + 2
  auto r = write_unit_block(t.sink, "u", d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "canonical line is 1048592 bytes; maximum is 1048576 bytes");
  EXPECT_EQ(t.flushed(), head + "  source = \"\"\n  extension \"ok\" = \"v\"\n");
  // The list line: 2 + key + 5 + quoted items + 2 between items.
  DocumentHeader h;
  // The subtractions are the indent, the 14 letters of target_locales, the 5 bytes of equals sign,
  // spaces and brackets, the quotes of the first item, the separator, and the quotes of the empty
  // second item. The line is then exactly 1048576 bytes.
  h.target_locales = {std::string(1048576 - 2 - 14 - 5 - 2 - 2 - 2, 'x'), ""};
  Text exact;
  EXPECT_TRUE(write_document_header(exact.sink, h).ok());
  // One letter in the second item pushes the same line one byte over the maximum.
  h.target_locales[1] = "y";
  Text over;
  auto long_list = write_document_header(over.sink, h);
  ASSERT_FALSE(long_list.ok());
  EXPECT_EQ(long_list.error().message(), "canonical line is 1048577 bytes; maximum is 1048576 bytes");
}

// ---- checks before writing -------------------------------------------------------------------

TargetData& add(Data& d, const char* locale) {
  TargetData& t = d.targets.emplace_back();
  t.locale = locale;
  return t;
}

// Several rows hold more than one repeat to pin the order of the checks: repeated locales come
// before the unit's extensions, those come before anything inside a target, and the keys of both
// tag maps come before the attributes of a single tie.
TEST(DocumentWriter, ChecksReportTheFirstRepeatedKeyOfTheFirstFailingContainer) {
  struct Case {
    const char* id;
    void (*change)(Data&);
    const char* message;  // null: passes
  };
  // In the row k, j, k, j, k the answer is k, because its second use comes before that of j. In
  // the row with the quoted id, the message escapes the quote and spells the combining accent as a
  // code point, so an odd key stays readable.
  const Case cases[] = {
      {"u1",
       [](Data& d) {
         add(d, "fr").extensions = {{"x", "1"}, {"x", "2"}};
         add(d, "de");
         add(d, "fr");
         d.extensions = {{"k", ""}, {"k", ""}};
       },
       "duplicate key \"fr\" in unit \"u1\".targets"},
      {"u1",
       [](Data& d) {
         add(d, "fr").extensions = {{"x", "1"}, {"x", "2"}};
         d.extensions = {{"k", ""}, {"k", ""}};
       },
       "duplicate key \"k\" in unit \"u1\".extensions"},
      {"u1",
       [](Data& d) {
         add(d, "fr");
         // Holding this reference is fine because no target is added after it.
         TargetData& de = add(d, "de");
         de.comments.resize(2);
         de.comments[1].extensions = {{"a", ""}, {"b", ""}, {"a", ""}};
       },
       "duplicate key \"a\" in unit \"u1\".targets[\"de\"].comments[1].extensions"},
      {"a\"b", [](Data& d) { d.extensions = {{"e\xcc\x81", ""}, {"e\xcc\x81", ""}}; },
       "duplicate key \"e\\u{301}\" in unit \"a\\\"b\".extensions"},
      {"u1", [](Data& d) { d.extensions = {{"k", ""}, {"j", ""}, {"k", ""}, {"j", ""}, {"k", ""}}; },
       "duplicate key \"k\" in unit \"u1\".extensions"},
      {"u1",
       [](Data& d) {
         TieData t = make_tie("1", TieType::BOpen);
         t.attributes = {{"c", ""}, {"c", ""}};
         d.tags.emplace().source_tag_map = {{"t1", TieData{}}, {"t2", t}};
       },
       "duplicate key \"c\" in unit \"u1\".tags.source_tag_map[\"t2\"].attributes"},
      {"u1",
       [](Data& d) {
         TieData t;
         t.attributes = {{"c", ""}, {"c", ""}};
         d.tags.emplace().source_tag_map = {{"t1", t}};
         // The attributes of t1 in the source map also repeat, but the target map's own keys are
         // looked at first, so x is reported and not c.
         d.tags->target_tag_map = {{"x", TieData{}}, {"x", TieData{}}};
       },
       "duplicate key \"x\" in unit \"u1\".tags.target_tag_map"},
      {"u1", [](Data& d) { d.comments.resize(1); d.comments[0].origin.emplace().extensions = {{"o", ""}, {"o", ""}}; },
       "duplicate key \"o\" in unit \"u1\".comments[0].origin.extensions"},
      {"u1", [](Data& d) { d.next_context.emplace().extensions = {{"n", ""}, {"n", ""}}; },
       "duplicate key \"n\" in unit \"u1\".next_context.extensions"},
      {"u1",
       [](Data& d) {
         add(d, "fr").tags.emplace().tag_map = {{"t", TieData{}}};
         d.targets[0].tags->tag_map[0].second.attributes = {{"a", ""}, {"a", ""}};
         // The tie's repeated attribute was set first, yet the plural's extensions are reported:
         // the order of the checks counts, not the order in which the data were filled.
         d.targets[0].plural.emplace().extensions = {{"p", ""}, {"p", ""}};
       },
       "duplicate key \"p\" in unit \"u1\".targets[\"fr\"].plural.extensions"},
      {"u1",
       [](Data& d) {
         add(d, "fr").tags.emplace().tag_map = {{"t", TieData{}}};
         d.targets[0].tags->tag_map[0].second.attributes = {{"a", ""}, {"a", ""}};
       },
       "duplicate key \"a\" in unit \"u1\".targets[\"fr\"].tags.tag_map[\"t\"].attributes"},
      {"u1",
       [](Data& d) {
         // Keys k0 to k99 are distinct, and the extra k42 repeats the 43rd entry from place 101,
         // so comparing neighbours only would miss it.
         for (int i = 0; i < 100; ++i) d.meta.extensions.emplace_back(std::string(1, 'k').append(std::to_string(i)), "");
         d.meta.extensions.emplace_back("k42", "");
       },
       "duplicate key \"k42\" in unit \"u1\".meta.extensions"},
      // One key in several maps, fr and FR, and empty or absent containers pass.
      {"u1",
       [](Data& d) {
         d.extensions = {{"k", ""}};
         add(d, "fr").extensions = {{"k", ""}};
         add(d, "FR");
         // Locales count as equal only byte for byte: neither letter case nor hyphen against
         // underscore is folded.
         add(d, "fr-CA");
         add(d, "fr_CA");
         d.tags.emplace().source_tag_map = {{"t", TieData{}}};
         d.tags->target_tag_map = {{"t", TieData{}}};
         // Parts refer to keys but are not keys themselves, so naming t twice is no repeat.
         d.tags->source_parts = {CodePart{"t"}, CodePart{"t"}};
         d.comments.resize(2);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    Data d;
    c.change(d);
    auto r = check_unit_keys(c.id, d);
    if (!c.message) {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  DocumentHeader h;
  h.extensions = {{"tool", "a"}, {"tool", "b"}};
  auto r = check_header_keys(h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "duplicate key \"tool\" in document.extensions");
  Text t;
  // start runs the same header check, gives the same message and lets nothing reach the
  // destination.
  auto w = DocumentWriter::start(std::move(t.sink), h);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "duplicate key \"tool\" in document.extensions");
  EXPECT_EQ(t.bytes, "");
}

// ---- the writer ------------------------------------------------------------------------------

TEST(DocumentWriter, RepeatedIdsFailTheWriterAndLaterCallsAreRefused) {
  DocumentHeader h;
  h.source_locale = "en";
  Text t;
  auto w = DocumentWriter::start(std::move(t.sink), h);
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(w->write_unit("u1", with_source("a")).ok());
  // The source differs from the first u1, so the id alone decides.
  auto again = w->write_unit("u1", with_source("b"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "duplicate key \"u1\" in document.units");
  // u2 would be valid on its own; the message names the writer's state because the failure is
  // permanent.
  EXPECT_EQ(w->write_unit("u2", Data{}).error().message(), "cannot write a unit while writer is failed");
  EXPECT_EQ(w->finish().error().message(), "cannot finish while writer is failed");
  // Only the accepted unit counts, not the repeated or the refused one.
  EXPECT_EQ(w->units_written(), 1u);

  Text t2;
  auto w2 = DocumentWriter::start(std::move(t2.sink), h);
  ASSERT_TRUE(w2.ok());
  ASSERT_TRUE(w2->finish().ok());
  EXPECT_EQ(w2->write_unit("u", Data{}).error().message(), "cannot write a unit while writer is finished");
  // A document without units is complete, and the call refused after finish has added nothing to
  // it.
  EXPECT_EQ(t2.bytes, "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n");
}

TEST(DocumentWriter, SinkKeepsTheFirstFailureOfItsDestination) {
  // On Linux this device opens normally but answers each write with ENOSPC, a way to get a real
  // write error without filling a disk.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DocumentHeader h;
  h.source_locale = "en";
  auto w = DocumentWriter::start(OutputSink::to_fd(fd), h);
  ASSERT_TRUE(w.ok());  // still in the buffer
  auto f = w->finish();
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "No space left on device (os error 28)");
  ::close(fd);

  // Bytes past the buffer go straight on; a callback's failure is answered by every later flush.
  int calls = 0;
  struct Ctx {
    int* calls;
  } ctx{&calls};
  OutputSink sink(
      [](void* c, std::string_view) -> IoResult<void> {
        ++*static_cast<Ctx*>(c)->calls;
        return err(IoError::custom(IoCondition::Other, "refused"));
      },
      &ctx);
  // One byte more than the buffer holds, so the callback runs during put itself. put returns
  // nothing, so the failure shows through failed() and is kept for flush.
  sink.put(std::string(OutputSink::kBufferSize + 1, 'x'));
  EXPECT_TRUE(sink.failed());
  sink.put("more");
  EXPECT_EQ(sink.flush().error().text(), "refused");
  EXPECT_EQ(sink.flush().error().text(), "refused");
  // The second put and both flushes answer from the stored failure without calling the destination
  // again.
  EXPECT_EQ(calls, 1);

  // A file descriptor sink writes every byte, in order, across many buffers.
  char name[] = "/tmp/quvex_writer_XXXXXX";
  // mkstemp writes the chosen name over the X characters, so name must be a writable array, and it
  // is used again below to read and remove the file.
  int out = ::mkstemp(name);
  ASSERT_GE(out, 0);
  std::vector<UnitEntry> units;
  for (int i = 0; i < 3000; ++i) units.push_back({"u" + std::to_string(i), everything()});
  DocumentHeader h2;
  h2.source_locale = "en";
  auto w2 = DocumentWriter::start(OutputSink::to_fd(out), h2);
  ASSERT_TRUE(w2.ok());
  for (const UnitEntry& u : units) ASSERT_TRUE(w2->write_unit(u.unit_id, u.data).ok());
  ASSERT_TRUE(w2->finish().ok());
  ::close(out);
  std::string text;
  {
    std::FILE* f2 = std::fopen(name, "rb");
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f2)) > 0) text.append(buf, n);
    std::fclose(f2);
  }
  ::unlink(name);
  // Guards the test itself: with less output than this, it would not show that order is kept from
  // one buffer to the next.
  EXPECT_GT(text.size(), 4 * OutputSink::kBufferSize);
  // The string sink serves as the reference, so both destinations must receive identical bytes.
  EXPECT_EQ(text, write_document(h2, units));
  auto parsed = parse_all(text);
  ASSERT_FALSE(parsed.diag);
  EXPECT_EQ(parsed.units, units);
}

}  // namespace
}  // namespace quvex::document
