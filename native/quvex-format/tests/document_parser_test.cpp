/*
 * Feeds small Quvex documents to the parser and compares what comes back: the header and units on
 * success, the exact diagnostic text, byte offset, line and column on failure. parse_all returns
 * header, units and an optional diagnostic together, so a test can also look at units read before
 * an error, while diag_text reduces a document to its diagnostic line or to "ok".
 * DocumentParser::open is called directly where the path itself is the subject. Tables of broken
 * documents pin which check runs first when one line breaks several rules. The expected line
 * numbers build on the shared prefixes kHead and kDoc, so a line added to either shifts them.
 */
#include "base/text.hpp"
#include "quvex/document_diagnostic.hpp"
#include "quvex/document_parser.hpp"
#include "parser_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace quvex;
using namespace quvex::testing_support;

namespace {

const std::string kHead = "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n";

}  // namespace

// Builds the expected header and unit by hand and compares them as whole values. Fields left at
// their defaults here therefore take part too, through the equality of the types, and are not
// limited to those a line below names.
TEST(Parser, ReadsTheCanonicalExampleIntoEveryField) {
  const std::string doc = kExampleDocument;
  auto o = parse_all(doc);
  // Ends the test on a diagnostic and prints its text, since comparing a half-read document field
  // by field would only bury the cause.
  ASSERT_FALSE(o.diag) << o.diag->text();

  DocumentHeader h;
  h.source_locale = "en";
  h.target_locale = "fr";
  h.target_locales = {"fr", "de"};
  h.extensions = {{"input_format", "po"}};
  EXPECT_EQ(o.header, h);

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
  t1.position = 5;
  // Names a tag that the expected maps do not contain: the parser stores the pair id as text and
  // does not look for its partner.
  t1.pair_id = "t2";
  tags.source_tag_map.emplace_back("t1", t1);
  // Parts keep their kind and order: the literal text comes first, then a reference by key to the
  // tag stored as "t1".
  tags.source_parts = {TextPart{"Open "}, CodePart{"t1"}};
  d.tags = tags;
  d.meta.usage_count = 0;
  d.status = TranslationStatus::Draft;
  Comment c;
  // A hex escape takes in all hex digits that follow it. Here the closing quote ends it, so the
  // value finishes with a single control byte.
  c.context = "tab\there\x07";
  Origin origin;
  origin.system = "po";
  c.origin = origin;
  d.comments.push_back(c);
  d.extensions = {{"flags", "fuzzy"}};

  // Asserted rather than expected, because the lines below index the first unit and must not run
  // when there is none.
  ASSERT_EQ(o.units.size(), 1u);
  EXPECT_EQ(o.units[0].unit_id, "menu.file");
  EXPECT_EQ(o.units[0].data, d);
}

// The unit gives its items in a loose order: source comes nearly last, part "x" is used before tag
// "x" is declared, and extensions are scattered between other items. The parser has to gather them
// by kind, keep document order within a kind, and test for required fields when it reaches the
// closing brace.
TEST(Parser, ReadsEverySubBlockAndKeepsDocumentOrder) {
  const std::string doc = kHead +
      "unit \"u\" {\n"
      "  status = approved\n"
      "  extension \"b\" = \"1\"\n"
      "  target \"de\" {\n"
      "    plural {\n"
      "      category = few\n"
      "      variant = \"\"\n"
      "      count = -3\n"
      "      extension \"p\" = \"q\"\n"
      "    }\n"
      "    tags {\n"
      "      parts {\n"
      "        code = \"x\"\n"
      "      }\n"
      "      tag \"x\" {\n"
      "        type = placeholder.standalone\n"
      "        id = \"\"\n"
      "        order = -9223372036854775808\n"
      "        original_text = \"{0}\"\n"
      "      }\n"
      "    }\n"
      "    meta {\n"
      "      max_length = 2\n"
      "      min_length = 10\n"
      "      created = \"c\"\n"
      "    }\n"
      "    comment {\n"
      "      context = \"one\"\n"
      "    }\n"
      "    comment {\n"
      "      context_key = \"k\"\n"
      "      context = \"two\"\n"
      "      timestamp = \"t\"\n"
      "      origin {\n"
      "      }\n"
      "    }\n"
      "    extension \"e\" = \"f\"\n"
      "  }\n"
      "  extension \"a\" = \"2\"\n"
      "  target \"DE\" {\n"
      "  }\n"
      "  target = \"legacy\"\n"
      "  previous_context {\n"
      "    unit_id = \"p\"\n"
      "    extension \"z\" = \"\"\n"
      "  }\n"
      "  next_context {\n"
      "    target = \"n\"\n"
      "  }\n"
      "  source = \"\"\n"
      "  tags {\n"
      "  }\n"
      "}\n";
  auto o = parse_all(doc);
  ASSERT_FALSE(o.diag) << o.diag->text();
  ASSERT_EQ(o.units.size(), 1u);
  const Data& d = o.units[0].data;
  // An empty string satisfies the required field: the check is for presence, not for content.
  EXPECT_EQ(d.source, "");
  // The name target has two forms. The property without a key fills d.target, the named blocks go
  // to d.targets, and both may occur in one unit.
  EXPECT_EQ(d.target, "legacy");
  EXPECT_EQ(d.status, TranslationStatus::Approved);
  // Document order, not key order: "b" is written before "a", with a whole target block between
  // them.
  EXPECT_EQ(d.extensions, (StringMap{{"b", "1"}, {"a", "2"}}));
  ASSERT_EQ(d.targets.size(), 2u);
  // Locale keys are compared with their case, so "de" and "DE" are two targets and not a repeat.
  EXPECT_EQ(d.targets[1].locale, "DE");
  // An empty block gives a target with its locale and defaults elsewhere. Comparing with a fresh
  // TargetData also shows that nothing carried over from the "de" block before it.
  TargetData bare;
  bare.locale = "DE";
  EXPECT_EQ(d.targets[1], bare);
  const TargetData& de = d.targets[0];
  // The braces list variant, count, category and extensions, which is not the order in the
  // document, where category comes first.
  EXPECT_EQ(de.plural, (Plural{"", -3, PluralCategory::Few, {{"p", "q"}}}));
  ASSERT_TRUE(de.tags);
  // A code part holds just the key, so it can be read before the tag of that name has appeared.
  EXPECT_EQ(de.tags->parts, (std::vector<SegmentPart>{CodePart{"x"}}));
  ASSERT_EQ(de.tags->tag_map.size(), 1u);
  const TieData& x = de.tags->tag_map[0].second;
  EXPECT_EQ(x.type, TieType::PlaceholderStandalone);
  // The digits alone, 9223372036854775808, are one above the largest signed 64-bit value, so the
  // minus sign has to count in the range check for this number to be accepted.
  EXPECT_EQ(x.order, INT64_MIN);
  // position was not written and reads as 0, whereas the absent pair_id below stays unset.
  EXPECT_EQ(x.position, 0);
  EXPECT_EQ(x.original_text, "{0}");
  EXPECT_FALSE(x.pair_id);
  // A minimum of 10 beside a maximum of 2 is accepted: the parser stores the numbers and does not
  // weigh one against the other.
  EXPECT_EQ(de.meta.max_length, 2);
  EXPECT_EQ(de.meta.min_length, 10);
  EXPECT_EQ(de.meta.created, "c");
  // Unlike meta or plural, comment may repeat within its block, and each occurrence adds an entry
  // in document order.
  ASSERT_EQ(de.comments.size(), 2u);
  EXPECT_EQ(de.comments[1].context, "two");
  EXPECT_EQ(de.comments[1].context_key, "k");
  // An origin block without fields still counts as given and yields a default Origin. The first
  // comment has no such block, so its origin is unset.
  EXPECT_EQ(de.comments[1].origin, Origin{});
  EXPECT_FALSE(de.comments[0].origin);
  EXPECT_EQ(de.extensions, (StringMap{{"e", "f"}}));
  // In these braces unit_id is first, target third and the extensions last. A field that the block
  // does not write stays nullopt.
  EXPECT_EQ(d.previous_context, (AdjacentContext{"p", std::nullopt, std::nullopt, {{"z", ""}}}));
  EXPECT_EQ(d.next_context, (AdjacentContext{std::nullopt, std::nullopt, "n", {}}));
  // The empty tags block is recorded as present: d.tags holds a default Tags, which is not the
  // same as being unset.
  EXPECT_EQ(d.tags, Tags{});
}

// Variations that must be tolerated, in one document. Comment lines are passed over before
// indentation is judged, one carriage return before a line feed is dropped, and the input may end
// right after the last brace.
TEST(Parser, LexicalRules) {
  // Blank and comment lines before the magic line, CR LF, trailing spaces, no spaces around tokens.
  auto o = parse_all(
      "# comment\r\n\n   \t# indented comment with tab\n@quvex 1  \r\n"
      "document{\r\n  source_locale=\"e\\u00e9\\ud83d\\ude00\\/\\b\\f\\r\\t\\\\\"   \n"
      "  target_languages = [ ]\n  target_locales=[\"a\",\"b\" , \"a\"]\n"
      "  extension\"k\"=\"v\"\n  format_version = \"\"\n}\n\nunit \"\\u0000\" {\n"
      "  source = \"x\"\n}");  // last line without a line feed
  ASSERT_FALSE(o.diag) << o.diag->text();
  // Escapes arrive decoded as UTF-8. The pair d83d, de00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
  // U+1F600, which is the four bytes F0 9F 98 80.
  EXPECT_EQ(o.header.source_locale, "e\xC3\xA9\xF0\x9F\x98\x80/\b\f\r\t\\");
  // The second "a" is kept: duplicates are refused for fields and keys, not for the elements of an
  // array.
  EXPECT_EQ(o.header.target_locales, (std::vector<std::string>{"a", "b", "a"}));
  // An explicit empty string is stored as written. The default "0.1", tested below, applies when
  // the field is absent.
  EXPECT_EQ(o.header.format_version, "");
  EXPECT_EQ(o.header.extensions, (StringMap{{"k", "v"}}));
  ASSERT_EQ(o.units.size(), 1u);
  // The id is one NUL byte long, not empty. The count constructor is needed because a plain
  // literal would end at the NUL.
  EXPECT_EQ(o.units[0].unit_id, std::string(1, '\0'));

  // The smallest complete document: a header with its required field and no units.
  auto defaults = parse_all(kHead);
  ASSERT_FALSE(defaults.diag);
  EXPECT_EQ(defaults.header.format_version, "0.1");
  EXPECT_TRUE(defaults.units.empty());
}

// Each case expects the first error in its document. Many documents simply stop after the faulty
// line with their blocks still open, so a check that fails to fire tends to surface as QVX015 for
// an unclosed block instead of passing unnoticed.
TEST(Parser, DiagnosticsCarryExactCodeMessageAndPosition) {
  // text is the complete diagnostic line, so code, position and message are pinned together.
  // Columns start at 1 and count characters: where an invalid byte follows an accented letter at
  // the start of a line, the letter takes two bytes but one column, and the error is at column 2.
  struct Case {
    std::string doc;
    std::string text;
  };
  const std::string u = kHead + "unit \"u\" {\n";  // unit items start on line 6
  const Case cases[] = {
      // magic line and document block
      {"", "QVX005 at line 1, column 1: missing Quvex magic line"},
      {"\n\n", "QVX005 at line 3, column 1: missing Quvex magic line"},
      {"\xEF\xBB\xBF@quvex 1\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"  @quvex 1\n", "QVX004 at line 1, column 3: expected 0 spaces of indentation, found 2"},
      {"@quvex\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"@Quvex 1\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"@quvex1\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"@quvex 01\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"@quvex +1\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"@quvex 0000000001\n", "QVX005 at line 1, column 1: expected magic line \"@quvex 1\""},
      {"@quvex 2\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"2\""},
      {"@quvex -1\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"-1\""},
      {"@quvex +\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"+\""},
      {"@quvex 1.0\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"1.0\""},
      {"@quvex  1\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \" 1\""},
      {"@quvex 1\t\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"1\\t\""},
      // 2^32 + 1 would read as 1 after a 32-bit wrap-around
      {"@quvex 4294967297\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"4294967297\""},
      {"@quvex 1\n", "QVX007 at line 2, column 1: missing document block"},
      {"@quvex 1\ndocument \"k\" {\n", "QVX007 at line 2, column 1: expected `document {` after the magic line"},
      {"@quvex 1\ndocument = 1\n", "QVX007 at line 2, column 1: expected `document {` after the magic line"},
      {"@quvex 1\nunit \"u\" {\n", "QVX007 at line 2, column 1: expected `document {` after the magic line"},
      {"@quvex 1\ndocument\n", "QVX014 at line 2, column 9: expected `{`, `=`, or a quoted key"},
      // header block
      {"@quvex 1\ndocument {\n}\n",
       "QVX008 at line 3, column 1: document block is missing required field \"source_locale\""},
      {"@quvex 1\ndocument {\n  foo = 1\n  source_locale = \"en\"\n}\n",
       "QVX010 at line 3, column 3: unknown field or block \"foo\" in document"},
      {"@quvex 1\ndocument {\n  source_locale = \"en\"\n  source_locale = \"en\"\n}\n",
       "QVX009 at line 4, column 3: duplicate field \"source_locale\""},
      {"@quvex 1\ndocument {\n  source_locale = en\n}\n",
       "QVX017 at line 3, column 3: source_locale requires a quoted string"},
      {"@quvex 1\ndocument {\n  target_locales = \"fr\"\n}\n",
       "QVX017 at line 3, column 3: target_locales requires a JSON string array"},
      {"@quvex 1\ndocument {\n  target_locales {\n}\n",
       "QVX014 at line 3, column 3: target_locales must be a property"},
      {"@quvex 1\ndocument {\n    source_locale = \"en\"\n}\n",
       "QVX004 at line 3, column 5: expected 2 spaces of indentation, found 4"},
      {"@quvex 1\ndocument {\n  source_locale = \"en\"\n",
       "QVX015 at line 4, column 1: unclosed document block"},
      {"@quvex 1\ndocument {\n  source_locale = \"en\"\n  }\n",
       "QVX004 at line 4, column 3: closing brace for document has the wrong indentation"},
      {kHead + "document {\n", "QVX014 at line 5, column 1: expected a top-level `unit \"id\" {` block"},
      {kHead + "}\n", "QVX014 at line 5, column 1: expected identifier"},
      {kHead + "unit {\n", "QVX014 at line 5, column 1: unit must be a named block"},
      {kHead + "  unit \"u\" {\n", "QVX004 at line 5, column 3: expected 0 spaces of indentation, found 2"},
      // lines
      {"@quvex 1\n\tdocument {\n", "QVX004 at line 2, column 1: tab characters are not permitted in indentation"},
      {"@quvex 1\n  \t\n", "QVX004 at line 2, column 3: tab characters are not permitted in indentation"},
      {"@quvex 1\n   \n", "QVX004 at line 2, column 4: indentation must use multiples of two spaces"},
      {"@quvex 1\n" + std::string(34, ' ') + "\n",
       "QVX016 at line 2, column 35: nesting depth 17 exceeds configured limit 16"},
      {"@quvex 1\n \t# odd and tabbed comment\n" + std::string(32, ' ') + "\n",
       "QVX007 at line 4, column 1: missing document block"},
      {"@quvex 1\n\xC3\xA9\xFFx\n", "QVX002 at line 2, column 2: input is not valid UTF-8"},
      {"@quvex 1\n# bad \xC0\n", "QVX002 at line 2, column 7: input is not valid UTF-8"},
      {"@quvex 1\r\r\n", "QVX006 at line 1, column 1: unsupported Quvex schema version \"1\\r\""},
      // items
      {u + "  9x = 1\n", "QVX014 at line 6, column 3: expected identifier"},
      {u + "  \"k\" = 1\n", "QVX014 at line 6, column 3: expected identifier"},
      {u + "  .x = 1\n", "QVX014 at line 6, column 3: expected identifier"},
      {u + "  source\t= \"a\"\n", "QVX014 at line 6, column 9: expected `{`, `=`, or a quoted key"},
      {u + "  extension \"k\"\n", "QVX014 at line 6, column 16: expected `{` or `=`"},
      {u + "  extension \"k\" x\n", "QVX014 at line 6, column 17: expected `{` or `=`"},
      {u + "  status = new old\n", "QVX014 at line 6, column 16: unexpected trailing content"},
      {u + "  status = new\t\n", "QVX014 at line 6, column 15: unexpected trailing content"},
      {u + "  meta { x\n", "QVX014 at line 6, column 10: unexpected trailing content"},
      {u + "  source = \"a\" # no comment here\n", "QVX014 at line 6, column 16: unexpected trailing content"},
      {u + "  source =\n", "QVX017 at line 6, column 11: missing property value"},
      {u + "  source =   \n", "QVX017 at line 6, column 11: missing property value"},
      // values
      {u + "  x = -\n", "QVX012 at line 6, column 7: integer requires decimal digits"},
      {u + "  x = 9223372036854775808\n", "QVX012 at line 6, column 7: integer is outside the signed 64-bit range"},
      {u + "  x = -9223372036854775809\n", "QVX012 at line 6, column 7: integer is outside the signed 64-bit range"},
      {u + "  x = +1\n", "QVX014 at line 6, column 7: expected identifier"},
      {u + "  x = 1.5\n", "QVX014 at line 6, column 8: unexpected trailing content"},
      {u + "  x = [\"a\",]\n", "QVX017 at line 6, column 12: string arrays may contain only quoted strings"},
      {u + "  x = [1]\n", "QVX017 at line 6, column 8: string arrays may contain only quoted strings"},
      {u + "  x = [\n", "QVX017 at line 6, column 8: string arrays may contain only quoted strings"},
      {u + "  x = [\"a\" \"b\"]\n", "QVX014 at line 6, column 12: expected `,` or `]` in string array"},
      {u + "  x = [\"a\"\n", "QVX014 at line 6, column 11: expected `,` or `]` in string array"},
      // strings: columns count scalar values
      {u + "  source = \"abc\n", "QVX011 at line 6, column 12: unterminated quoted string"},
      {u + "  source = \"\xC3\xA9\x01\"\n", "QVX011 at line 6, column 14: unescaped control character in string"},
      {u + "  source = \"a\tb\"\n", "QVX011 at line 6, column 14: unescaped control character in string"},
      {u + "  source = \"a\\\n", "QVX011 at line 6, column 14: unterminated string escape"},
      {u + "  source = \"\\x\"\n", "QVX011 at line 6, column 13: invalid JSON escape `\\x`"},
      {u + "  source = \"\\\xC3\xA9\"\n", "QVX011 at line 6, column 13: invalid JSON escape `\\\xC3\xA9`"},
      {u + "  source = \"\\u12\"\n", "QVX011 at line 6, column 13: Unicode escape requires four hexadecimal digits"},
      {u + "  source = \"\\u12\" \n", "QVX011 at line 6, column 13: Unicode escape requires four hexadecimal digits"},
      {u + "  source = \"\\u12\" x\n",
       "QVX011 at line 6, column 13: Unicode escape contains a non-hexadecimal digit"},
      {u + "  source = \"\\u12g4\"\n", "QVX011 at line 6, column 13: Unicode escape contains a non-hexadecimal digit"},
      {u + "  source = \"\\udc00\"\n", "QVX011 at line 6, column 13: lone low surrogate is invalid"},
      {u + "  source = \"\\ud83d\"\n",
       "QVX011 at line 6, column 13: high surrogate must be followed by a low surrogate"},
      {u + "  source = \"\\ud83dx\\ude00\"\n",
       "QVX011 at line 6, column 13: high surrogate must be followed by a low surrogate"},
      {u + "  source = \"\\ud83d\\u0041\"\n", "QVX011 at line 6, column 13: invalid low surrogate"},
      {u + "  source = \"\\ud83d\\u00\" x\n",
       "QVX011 at line 6, column 13: Unicode escape contains a non-hexadecimal digit"},
      {u + "  source = \"\\ud83d\\u0\"\n",
       "QVX011 at line 6, column 13: Unicode escape requires four hexadecimal digits"},
      // unit block
      {u + "}\n", "QVX008 at line 6, column 1: unit block is missing required field \"source\""},
      {u + "  source = \"a\"\n  source = 1\n", "QVX009 at line 7, column 3: duplicate field \"source\""},
      {u + "  source = 1\n", "QVX017 at line 6, column 3: source requires a quoted string"},
      {u + "  source \"k\" = \"a\"\n", "QVX014 at line 6, column 3: source must be a property"},
      {u + "  target {\n", "QVX014 at line 6, column 3: target must be a named block"},
      {u + "  target \"de\" = \"x\"\n", "QVX014 at line 6, column 3: target must be a named block"},
      {u + "  target = 1\n", "QVX017 at line 6, column 3: target requires a quoted string"},
      {u + "  target \"de\" {\n  }\n  target \"de\" {\n",
       "QVX009 at line 8, column 3: duplicate target locale \"de\""},
      {u + "  targets = \"x\"\n", "QVX010 at line 6, column 3: unknown field or block \"targets\" in unit"},
      {u + "  unit \"x\" {\n", "QVX010 at line 6, column 3: unknown field or block \"unit\" in unit"},
      {u + "  status = \"new\"\n", "QVX017 at line 6, column 3: status requires a enum identifier"},
      {u + "  status = New\n", "QVX013 at line 6, column 3: invalid status value \"New\""},
      {u + "  status {\n", "QVX014 at line 6, column 3: status must be a property"},
      {u + "  meta = 1\n", "QVX014 at line 6, column 3: meta must be a block"},
      {u + "  meta \"k\" {\n", "QVX014 at line 6, column 3: meta must be a block"},
      {u + "  meta {\n  }\n  meta {\n", "QVX009 at line 8, column 3: duplicate field \"meta\""},
      {u + "  tags {\n  }\n  tags = 1\n", "QVX009 at line 8, column 3: duplicate field \"tags\""},
      {u + "  comment = 1\n", "QVX014 at line 6, column 3: comment must be a block"},
      {u + "  source = \"a\"\n", "QVX015 at line 7, column 1: unclosed unit block"},
      {u + "  target \"de\" {\n", "QVX015 at line 7, column 1: unclosed target block"},
      {u + "    source = \"a\"\n", "QVX004 at line 6, column 5: expected 2 spaces of indentation, found 4"},
      {u + "  }\n", "QVX004 at line 6, column 3: closing brace for unit has the wrong indentation"},
      {u + "  } x\n", "QVX014 at line 6, column 3: expected identifier"},
      {u + "  source = \"\"\n}   \n}\n", "QVX014 at line 8, column 1: expected identifier"},
      {u + "  target \"de\" {\n}\n", "QVX004 at line 7, column 1: closing brace for target has the wrong indentation"},
      {u + "  target \"de\" {\n    locale = \"x\"\n",
       "QVX010 at line 7, column 5: unknown field or block \"locale\" in target"},
      {u + "  extension \"k\" = \"v\"\n  extension \"k\" = 1\n", "QVX009 at line 7, column 3: duplicate map key \"k\""},
      {u + "  extension \"k\" = 1\n", "QVX017 at line 6, column 3: map value requires a quoted string"},
      {u + "  extension = \"v\"\n", "QVX014 at line 6, column 3: extension must be a named property"},
      {u + "  extension \"k\" {\n", "QVX014 at line 6, column 3: extension must be a named property"},
      {u + "  extension \"a\\nb\\u0001\\u0301\\u00a0\" = 1\n",
       "QVX017 at line 6, column 3: map value requires a quoted string"},
      {u + "  extension \"a\\nb\\u0001\\u0301\\u00a0'\" = \"\"\n  extension \"a\\nb\\u0001\\u0301\\u00a0'\" = \"\"\n",
       "QVX009 at line 7, column 3: duplicate map key \"a\\nb\\u{1}\\u{301}\\u{a0}'\""},
      // unit tags and target tags
      {u + "  tags {\n    parts {\n", "QVX010 at line 7, column 5: unknown field or block \"parts\" in tags"},
      {u + "  tags {\n    source_tag \"a\" {\n      id = \"1\"\n      type = b.open\n    }\n    source_tag \"a\" {\n",
       "QVX009 at line 11, column 5: duplicate source tag key \"a\""},
      {u + "  tags {\n    target_tag \"a\" {\n      id = \"1\"\n      type = b.open\n    }\n    target_tag \"a\" {\n",
       "QVX009 at line 11, column 5: duplicate target tag key \"a\""},
      {u + "  tags {\n    source_tag {\n", "QVX014 at line 7, column 5: source_tag must be a named block"},
      {u + "  tags {\n    source_parts {\n    }\n    source_parts {\n",
       "QVX009 at line 9, column 5: duplicate field \"source_parts\""},
      {u + "  tags {\n    source_parts = 1\n", "QVX014 at line 7, column 5: source_parts must be a block"},
      {u + "  tags {\n", "QVX015 at line 7, column 1: unclosed tags block"},
      {u + "  target \"de\" {\n    tags {\n      source_parts {\n",
       "QVX010 at line 8, column 7: unknown field or block \"source_parts\" in target tags"},
      {u + "  target \"de\" {\n    tags {\n      tag \"a\" {\n        id = \"1\"\n        type = b.open\n      }\n"
           "      tag \"a\" {\n",
       "QVX009 at line 12, column 7: duplicate tag key \"a\""},
      {u + "  target \"de\" {\n    tags {\n", "QVX015 at line 8, column 1: unclosed target tags block"},
      // tag block
      {u + "  tags {\n    source_tag \"a\" {\n    }\n",
       "QVX008 at line 8, column 5: tag block is missing required field \"id\""},
      {u + "  tags {\n    source_tag \"a\" {\n      type = b.open\n    }\n",
       "QVX008 at line 9, column 5: tag block is missing required field \"id\""},
      {u + "  tags {\n    source_tag \"a\" {\n      id = \"\"\n    }\n",
       "QVX008 at line 9, column 5: tag block is missing required field \"type\""},
      {u + "  tags {\n    source_tag \"a\" {\n      type = \"a.open\"\n",
       "QVX017 at line 8, column 7: type requires a enum identifier"},
      {u + "  tags {\n    source_tag \"a\" {\n      type = unknown\n",
       "QVX013 at line 8, column 7: invalid type value \"unknown\""},
      {u + "  tags {\n    source_tag \"a\" {\n      type = b.open\n      type = b.close\n",
       "QVX009 at line 9, column 7: duplicate field \"type\""},
      {u + "  tags {\n    source_tag \"a\" {\n      order = \"1\"\n",
       "QVX017 at line 8, column 7: order requires a decimal integer"},
      {u + "  tags {\n    source_tag \"a\" {\n      order {\n", "QVX014 at line 8, column 7: order must be a property"},
      {u + "  tags {\n    source_tag \"a\" {\n      id = 1\n", "QVX017 at line 8, column 7: id requires a quoted string"},
      {u + "  tags {\n    source_tag \"a\" {\n      attribute_data = \"\"\n      attribute_data = \"\"\n",
       "QVX009 at line 9, column 7: duplicate field \"attribute_data\""},
      {u + "  tags {\n    source_tag \"a\" {\n      attributes = \"\"\n",
       "QVX010 at line 8, column 7: unknown field or block \"attributes\" in tag"},
      {u + "  tags {\n    source_tag \"a\" {\n      extension \"k\" = \"v\"\n",
       "QVX010 at line 8, column 7: unknown field or block \"extension\" in tag"},
      {u + "  tags {\n    source_tag \"a\" {\n      attribute = \"v\"\n",
       "QVX014 at line 8, column 7: attribute must be a named property"},
      {u + "  tags {\n    source_tag \"a\" {\n      attribute \"k\" = \"v\"\n      attribute \"k\" = 1\n",
       "QVX009 at line 9, column 7: duplicate map key \"k\""},
      {u + "  tags {\n    source_tag \"a\" {\n", "QVX015 at line 8, column 1: unclosed tag block"},
      // meta: repetition before shape, and its own unknown-field message
      {u + "  meta {\n    created = \"a\"\n    created {\n", "QVX009 at line 8, column 5: duplicate field \"created\""},
      {u + "  meta {\n    origin = \"x\"\n", "QVX010 at line 7, column 5: unknown field \"origin\" in meta"},
      {u + "  meta {\n    usage_count = \"1\"\n", "QVX017 at line 7, column 5: usage_count requires a decimal integer"},
      {u + "  meta {\n    created = 1\n", "QVX017 at line 7, column 5: created requires a quoted string"},
      {u + "  meta {\n    created = [\"a\"]\n", "QVX017 at line 7, column 5: created requires a quoted string"},
      {u + "  meta {\n    created \"k\" = \"a\"\n", "QVX014 at line 7, column 5: created must be a property"},
      {u + "  meta {\n    extension \"k\" = \"\"\n    extension \"k\" = \"\"\n",
       "QVX009 at line 8, column 5: duplicate map key \"k\""},
      {u + "  meta {\n}\n", "QVX004 at line 7, column 1: closing brace for meta has the wrong indentation"},
      {u + "  meta {\n    }\n", "QVX004 at line 7, column 5: closing brace for meta has the wrong indentation"},
      // parts: shape, then value kind, then name
      {u + "  tags {\n    source_parts {\n      txt = 1\n", "QVX017 at line 8, column 7: txt requires a quoted string"},
      {u + "  tags {\n    source_parts {\n      txt = \"a\"\n",
       "QVX010 at line 8, column 7: unknown field or block \"txt\" in parts"},
      {u + "  tags {\n    source_parts {\n      text {\n", "QVX014 at line 8, column 7: text must be a property"},
      {u + "  tags {\n    source_parts {\n", "QVX015 at line 8, column 1: unclosed parts block"},
      // plural
      {u + "  plural {\n    count = 1\n  }\n",
       "QVX008 at line 8, column 3: plural block is missing required field \"variant\""},
      {u + "  plural {\n    category = \"one\"\n", "QVX017 at line 7, column 5: category requires a enum identifier"},
      {u + "  plural {\n    category = unknown\n", "QVX013 at line 7, column 5: invalid category value \"unknown\""},
      {u + "  plural {\n    category = one\n    category = one\n", "QVX009 at line 8, column 5: duplicate field \"category\""},
      {u + "  plural {\n    count = \"1\"\n", "QVX017 at line 7, column 5: count requires a decimal integer"},
      {u + "  plural {\n    source = \"1\"\n", "QVX010 at line 7, column 5: unknown field or block \"source\" in plural"},
      // comment and origin
      {u + "  comment {\n  }\n", "QVX008 at line 7, column 3: comment block is missing required field \"context\""},
      {u + "  comment {\n    origin = \"x\"\n", "QVX014 at line 7, column 5: origin must be a block"},
      {u + "  comment {\n    origin \"k\" {\n", "QVX014 at line 7, column 5: origin must be a block"},
      {u + "  comment {\n    origin {\n    }\n    origin {\n", "QVX009 at line 9, column 5: duplicate field \"origin\""},
      {u + "  comment {\n    origin {\n", "QVX015 at line 8, column 1: unclosed origin block"},
      {u + "  comment {\n    origin {\n      locale = \"x\"\n",
       "QVX010 at line 8, column 7: unknown field or block \"locale\" in origin"},
      {u + "  comment {\n    note = \"x\"\n", "QVX010 at line 7, column 5: unknown field or block \"note\" in comment"},
      // context
      {u + "  next_context {\n    locale = \"x\"\n",
       "QVX010 at line 7, column 5: unknown field or block \"locale\" in context"},
      {u + "  previous_context {\n  }\n  previous_context {\n",
       "QVX009 at line 8, column 3: duplicate field \"previous_context\""},
      {u + "  previous_context {\n", "QVX015 at line 7, column 1: unclosed context block"},
  };
  // diag_text gives "ok" for a document that parses, so a case that no longer fails shows up as a
  // mismatch. The document is printed to tell the cases apart.
  for (const Case& c : cases) EXPECT_EQ(diag_text(c.doc), c.text) << c.doc;
}

// The limit covers the bytes of a line up to its line feed, which is not counted itself. The test
// is made in bytes, but the error is placed by column, which counts characters, so the two numbers
// can differ.
TEST(Parser, LineLimitCountsTheCarriageReturn) {
  const std::string prefix = kHead + "unit \"u\" {\n  source = \"";
  // Content that makes the whole physical line exactly `n` bytes long.
  auto line_of = [&](std::size_t n) { return std::string(n - 13, 'a'); };
  {
    // Exactly 1048576 bytes before the line feed: the longest line that is accepted.
    std::string doc = prefix + line_of(document::DocumentSource::kLineLimit) + "\"\n}\n";
    auto o = parse_all(doc);
    ASSERT_FALSE(o.diag) << o.diag->text();
    EXPECT_EQ(o.units[0].data.source.size(), document::DocumentSource::kLineLimit - 13);
  }
  // The same line with a carriage return is one byte over. The return would be dropped as part of
  // the line end, yet it counts here, and the column is one past the 1048576 characters that fit.
  EXPECT_EQ(diag_text(prefix + line_of(document::DocumentSource::kLineLimit) + "\"\r\n}\n"),
            "QVX003 at line 6, column 1048577: line exceeds 1048576 bytes");
  // The reported column stops before a character cut by the limit.
  EXPECT_EQ(diag_text(prefix + line_of(document::DocumentSource::kLineLimit - 1) + "\xC3\xA9\"\n}\n"),
            "QVX003 at line 6, column 1048576: line exceeds 1048576 bytes");
  // A comment line is held to the limit as well.
  EXPECT_EQ(diag_text("#" + std::string(document::DocumentSource::kLineLimit, 'x')),
            "QVX003 at line 1, column 1048577: line exceeds 1048576 bytes");
}

// Offsets count bytes from 0 over the whole document, columns count characters from 1 within a
// line, and the end of a span is exclusive.
TEST(Parser, PositionsCarryOffsetsAndSpans) {
  auto o = parse_all(kHead + "unit \"u\" {\n  source = \"\xC3\xA9\x01\"\n");
  ASSERT_TRUE(o.diag);
  // Line 6 starts at byte kHead.size() + 11; the control character is byte 14 of it.
  EXPECT_EQ(o.diag->span.start.offset, kHead.size() + 11 + 14);
  // Twelve characters and the accented letter come before the control character, which makes it
  // column 14. The byte index in the line is also 14, because the letter's second byte makes up
  // for counting from 0.
  EXPECT_EQ(o.diag->span.start.column, 14u);

  auto eof = parse_all(kHead + "unit \"u\" {\n\n");
  ASSERT_TRUE(eof.diag);
  // The unit line has 11 bytes and the empty line one, which gives the 12. The error lies on the
  // line after the last line feed, where a closing brace was still awaited.
  EXPECT_EQ(eof.diag->span.start, (document::DocumentPosition{kHead.size() + 12, 7, 1}));

  auto item = parse_all(kHead + "unit \"u\" {\n  bogus = \"\xC3\xA9\"   \n");
  ASSERT_TRUE(item.diag);
  EXPECT_EQ(item.diag->span.start.column, 3u);
  // The quotes stand at columns 11 and 13 with the accented letter as one column between them, so
  // the exclusive end is 14. The span covers the whole item, not just its name.
  EXPECT_EQ(item.diag->span.end.column, 14u);  // after the closing quote, trailing spaces excluded
}

// A path that cannot be opened gives a diagnostic with the path and an open_error. A file that
// opens but cannot be read gives one with a code and a position. Both come back from open itself,
// before any unit is asked for.
TEST(Parser, OpenFailureKeepsThePathAndErrno) {
  auto p = document::DocumentParser::open("/nonexistent/dir/doc.qvx");
  ASSERT_FALSE(p);
  const auto& d = p.error();
  // Guards the uses of open_error below, which is expected to be set for an open failure.
  ASSERT_TRUE(d.is_open_failure());
  EXPECT_EQ(d.path, "/nonexistent/dir/doc.qvx");
  EXPECT_EQ(d.open_error->os_errno, ENOENT);
  EXPECT_EQ(d.open_error->condition, IoCondition::NotFound);

  // The length of 3 keeps the NUL inside the path. The system's file calls would end the name
  // there and look for "a", so the whole path counts as invalid input.
  auto nul = document::DocumentParser::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().open_error->condition, IoCondition::InvalidInput);

  // A directory opens but cannot be read: a read failure after opening.
  auto dir = document::DocumentParser::open("/");
  ASSERT_FALSE(dir);
  // On Linux a directory can be opened for reading and the first read then fails with EISDIR,
  // number 21. Nothing has been consumed by then, so the position is the start of the input.
  // Number and wording depend on the platform.
  EXPECT_EQ(dir.error().text(), "QVX001 at line 1, column 1: Is a directory (os error 21)");
}

TEST(Parser, RepeatsAreFoundInLargeMapsToo) {
  // Past a few entries the key sets switch to hashing; a repeat must still be found.
  std::string body = "  source = \"s\"\n";
  for (int i = 0; i < 40; ++i) body += "  extension \"k" + std::to_string(i) + "\" = \"v\"\n";
  for (int i = 0; i < 40; ++i) body += "  target \"l" + std::to_string(i) + "\" {\n  }\n";
  const std::string unit = kHead + "unit \"u\" {\n" + body;
  // The distinct keys have to pass first; otherwise a failure below could come from the long list
  // and not from the repeat.
  auto ok = parse_all(unit + "}\n");
  ASSERT_FALSE(ok.diag) << ok.diag->text();
  EXPECT_EQ(ok.units[0].data.extensions.size(), 40u);
  EXPECT_EQ(ok.units[0].data.targets.size(), 40u);
  // The last entry shows that a long list keeps document order as well.
  EXPECT_EQ(ok.units[0].data.targets[39].locale, "l39");

  // k3 here and l0 below are among the earliest keys, so a set that changes its way of searching
  // has to keep the keys it already holds.
  EXPECT_EQ(diag_text(unit + "  extension \"k3\" = \"w\"\n}\n"), "QVX009 at line 127, column 3: duplicate map key \"k3\"");
  EXPECT_EQ(diag_text(unit + "  target \"l0\" {\n"), "QVX009 at line 127, column 3: duplicate target locale \"l0\"");
  EXPECT_EQ(diag_text(unit + "  extension \"k40\" = \"w\"\n  extension \"k40\" = \"w\"\n}\n"),
            "QVX009 at line 128, column 3: duplicate map key \"k40\"");
}

TEST(Parser, LinesAcrossTheReadBufferReadAsInOnePiece) {
  // A comment line of varying length moves the unit's lines over the 64 KiB boundary of the
  // file buffer, one byte at a time: CR LF split, a multibyte character split, a quoted string
  // split, and an invalid byte just past the boundary must all read as they do inside the buffer.
  const std::string unit = "unit \"u\" {\n  source = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\\"text\\\"\"\r\n}\n";
  const std::string bad = "unit \"v\" {\n  source = \"a\xFF\"\n}\n";
  const std::size_t before = kHead.size() + 2;  // the comment's "#" and its line feed
  // At shift 0 the document fills the buffer exactly. At the last shift the first unit starts one
  // byte past the boundary, so by then the boundary has passed through every byte of both units.
  for (std::size_t shift = 0; shift < unit.size() + bad.size() + 2; ++shift) {
    // Chosen so that the whole document is kBufferSize + shift bytes long. The unsigned arithmetic
    // needs the header and both units together to be shorter than one buffer.
    const std::size_t pad = FileReader::kBufferSize - before - unit.size() - bad.size() + shift;
    auto o = parse_all(kHead + "#" + std::string(pad, 'x') + "\n" + unit + bad);
    // The complete first unit is handed over although the second one fails: a diagnostic does not
    // discard what was read before it.
    ASSERT_EQ(o.units.size(), 1u) << "shift " << shift;
    EXPECT_EQ(o.units[0].data.source, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \"text\"") << "shift " << shift;
    ASSERT_TRUE(o.diag) << "shift " << shift;
    EXPECT_EQ(o.diag->text(), "QVX002 at line 10, column 14: input is not valid UTF-8") << "shift " << shift;
    // The line that opens the second unit takes 11 bytes with its line feed, and 13 more come
    // before the invalid byte: 11 + 13 = 24.
    EXPECT_EQ(o.diag->span.start.offset, before + pad + unit.size() + 24) << "shift " << shift;
  }
}

namespace {

// The text must end in a brace and a line feed: a later case cuts those two bytes off to add lines
// inside the header.
const std::string kDoc = "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n";
const std::string kUnit = kDoc + "unit \"u\" {\n";  // unit items from line 6

}  // namespace

// A mark is escaped when it extends the character before it, not merely because it is a mark:
// U+09BE does so and is escaped, while U+0903, a spacing mark as well, stays raw.
TEST(Parser, QuotedFormEscapesByUnicodeClass) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a'b\xC3\xA9", "\"a'b\xC3\xA9\""},                      // apostrophe and letters raw
      {"\"\\\t\r\n", "\"\\\"\\\\\\t\\r\\n\""},
      {"\x1B\x08\x0C\x7F", "\"\\u{1b}\\u{8}\\u{c}\\u{7f}\""},  // other controls, DEL included
      {"\xC2\x85", "\"\\u{85}\""},                             // C1 control
      {"\xC2\xA0\xE3\x80\x80", "\"\\u{a0}\\u{3000}\""},        // spaces other than U+0020
      {" ", "\" \""},
      {"\xC2\xAD\xE2\x80\x8D\xEF\xBB\xBF", "\"\\u{ad}\\u{200d}\\u{feff}\""},  // format characters
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u{2028}\\u{2029}\""},                // line, paragraph sep
      {"\xEE\x80\x80\xF4\x8F\xBF\xBF", "\"\\u{e000}\\u{10ffff}\""},         // private use, noncharacter
      {"\xCD\xB8", "\"\\u{378}\""},                                          // unassigned
      {"e\xCC\x81", "\"e\\u{301}\""},                                        // nonspacing extender
      {"\xE0\xA6\x95\xE0\xA6\xBE", "\"\xE0\xA6\x95\\u{9be}\""},              // spacing mark that extends
      {"\xE0\xA4\x95\xE0\xA4\x83", "\"\xE0\xA4\x95\xE0\xA4\x83\""},          // spacing mark that does not
      {"\xEF\xB8\x8F", "\"\\u{fe0f}\""},                                     // variation selector
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;
  // Stands apart from the table because the table's fields are C strings, which would end at the
  // NUL.
  EXPECT_EQ(quoted_text(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(Parser, PositionsCountBytesForOffsetsAndScalarsForColumns) {
  // CR LF line ends count in offsets; the invalid byte's column counts scalar values.
  const std::string head = "@quvex 1\r\ndocument {\r\n  source_locale = \"\xE2\x82\xAC";
  // Nineteen characters come before the euro sign, which is column 20 although it takes three
  // bytes, so the invalid byte is column 21. Its offset is head.size(), with both bytes of each CR
  // LF included.
  auto bad = parse_all(head + "\xFF\"\r\n}\r\n");
  ASSERT_TRUE(bad.diag);
  EXPECT_EQ(bad.diag->text(), "QVX002 at line 3, column 21: input is not valid UTF-8");
  EXPECT_EQ(bad.diag->span.start.offset, head.size());

  // End of input without a final line feed: offset is the file size, line one past the last.
  const std::string open_unit = kUnit + "  source = \"a\"";
  auto eof = parse_all(open_unit);
  ASSERT_TRUE(eof.diag);
  EXPECT_EQ(eof.diag->text(), "QVX015 at line 7, column 1: unclosed unit block");
  // The offset stays at the end of the file, but the line is 7 and not 6: the unfinished last line
  // has been read in full before the missing brace is noticed.
  EXPECT_EQ(eof.diag->span.start, (document::DocumentPosition{open_unit.size(), 7, 1}));

  // A missing required field points at the closing brace and spans one byte of it.
  const std::string tag = kUnit + "  tags {\n    source_tag \"\xC3\xA9\" {\n      id = \"1\"\n";
  auto brace = parse_all(tag + "    }\n");
  ASSERT_TRUE(brace.diag);
  EXPECT_EQ(brace.diag->text(), "QVX008 at line 9, column 5: tag block is missing required field \"type\"");
  EXPECT_EQ(brace.diag->span.start.offset, tag.size() + 4);
  EXPECT_EQ(brace.diag->span.end, (document::DocumentPosition{tag.size() + 5, 9, 6}));

  // An item's span runs over its content; the column after a multi-byte key counts scalars.
  auto item = parse_all(kUnit + "  bogus \"\xE2\x82\xAC\" = 1  \n");
  ASSERT_TRUE(item.diag);
  EXPECT_EQ(item.diag->span.start.column, 3u);
  // The name, the quoted key, the equals sign and the 1 fill columns 3 to 15, so the exclusive end
  // is 16. The two trailing spaces are left out.
  EXPECT_EQ(item.diag->span.end.column, 16u);
  // Thirteen columns but 15 bytes, since the euro sign is three bytes in one column.
  EXPECT_EQ(item.diag->span.end.offset - item.diag->span.start.offset, 15u);
}

TEST(Parser, LineLimitAtEndOfInputAndBeforeTheUtf8Check) {
  const std::size_t limit = document::DocumentSource::kLineLimit;
  const std::string prefix = kUnit + "  source = \"\"\n}\n# ";
  // A last line without a line feed of exactly the limit is read; one byte more is refused.
  EXPECT_EQ(diag_text(prefix + std::string(limit - 2, 'x')), "ok");
  EXPECT_EQ(diag_text(prefix + std::string(limit - 1, 'x')),
            "QVX003 at line 8, column 1048577: line exceeds 1048576 bytes");
  // The limit is tested before the UTF-8 check: an invalid byte early in an over-long line gives
  // QVX003 at the end of the valid prefix.
  EXPECT_EQ(diag_text(prefix + "ab\xFF" + std::string(limit, 'x')),
            "QVX003 at line 8, column 5: line exceeds 1048576 bytes");
}

// Hex digits are taken in either case, integers may carry leading zeros, and both ends of the
// signed 64-bit range fit. The numbers are stored as values, so -0 becomes 0 and 007 becomes 7.
TEST(Parser, ValuesKeepTheirExactForm) {
  auto o = parse_all(kUnit +
                     "  source = \"\\u0041\\u00e9\\uD83D\\uDE00\"\n"
                     "  meta {\n    usage_count = -0\n    max_length = 007\n    min_length = -9223372036854775808\n  }\n"
                     "  tags {\n    source_tag \"t\" {\n      type = placeholder.standalone\n      id = \"\"\n"
                     "      position = 9223372036854775807\n      order = -1\n    }\n  }\n}\n");
  ASSERT_FALSE(o.diag) << o.diag->text();
  // at throws when the index is out of range, so a missing unit fails the test instead of reading
  // past the end.
  const Data& d = o.units.at(0).data;
  EXPECT_EQ(d.source, "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(d.meta.usage_count, 0);
  EXPECT_EQ(d.meta.max_length, 7);
  EXPECT_EQ(d.meta.min_length, INT64_MIN);
  ASSERT_TRUE(d.tags);
  const TieData& t = d.tags->source_tag_map.at(0).second;
  // Compares with a number instead of an enumerator. This fixes the underlying value of
  // placeholder.standalone at 60, so renumbering the enum fails here.
  EXPECT_EQ(t.type, static_cast<TieType>(60));
  // The largest value that fits; 9223372036854775808, one more, is refused with QVX012 in the
  // diagnostics table.
  EXPECT_EQ(t.position, INT64_MAX);
  EXPECT_EQ(t.order, -1);
  EXPECT_FALSE(t.pair_id);
}

// Where a line breaks two rules at once, the expected code shows which check comes first. For
// items that may occur under several keys, such as target, source_tag and extension, the shape is
// tested before the key. For fields that may occur once, the repeat is tested before shape and
// value.
TEST(Parser, CheckOrdersOfItems) {
  struct Case {
    std::string doc;
    std::string text;
  };
  const std::string tag = kUnit + "  tags {\n    source_tag \"a\" {\n      id = \"1\"\n      type = b.open\n    }\n";
  const Case cases[] = {
      // shape before the repeat of a key
      {kUnit + "  target \"de\" {\n  }\n  target \"de\" = \"x\"\n", "QVX014 at line 8, column 3: target must be a named block"},
      {tag + "    source_tag \"a\" = 1\n", "QVX014 at line 11, column 5: source_tag must be a named block"},
      {kUnit + "  extension \"k\" = \"v\"\n  extension {\n", "QVX014 at line 7, column 3: extension must be a named property"},
      // repetition before shape and value
      {kUnit + "  plural {\n    variant = \"\"\n  }\n  plural = 1\n", "QVX009 at line 9, column 3: duplicate field \"plural\""},
      {kUnit + "  status = new\n  status = \"x\"\n", "QVX009 at line 7, column 3: duplicate field \"status\""},
      {kUnit + "  target = \"a\"\n  target = 1\n", "QVX009 at line 7, column 3: duplicate field \"target\""},
      {kUnit + "  target \"de\" {\n    status = new\n    status {\n", "QVX009 at line 8, column 5: duplicate field \"status\""},
      {kUnit + "  target \"de\" {\n    text = \"a\"\n    text = \"a\"\n", "QVX009 at line 8, column 5: duplicate field \"text\""},
      {kUnit + "  target \"de\" {\n    tags {\n      parts {\n      }\n      parts = 1\n",
       "QVX009 at line 10, column 7: duplicate field \"parts\""},
      {kDoc.substr(0, kDoc.size() - 2) + "  extension \"k\" = \"v\"\n  extension \"k\" = [\"v\"]\n}\n",
       "QVX009 at line 5, column 3: duplicate map key \"k\""},
      // in the header too the repetition comes first; an unknown name fails whatever its shape
      {"@quvex 1\ndocument {\n  source_locale = \"en\"\n  source_locale \"k\" {\n",
       "QVX009 at line 4, column 3: duplicate field \"source_locale\""},
      {"@quvex 1\ndocument {\n  meta \"k\" {\n", "QVX010 at line 3, column 3: unknown field or block \"meta\" in document"},
      {kUnit + "  Source = \"a\"\n", "QVX010 at line 6, column 3: unknown field or block \"Source\" in unit"},
      {kUnit + "  target \"de\" {\n    source = \"a\"\n", "QVX010 at line 7, column 5: unknown field or block \"source\" in target"},
      {kUnit + "  target \"de\" {\n    comment \"k\" {\n", "QVX014 at line 7, column 5: comment must be a block"},
      // the value kind before the word
      {kUnit + "  target \"de\" {\n    status = 1\n", "QVX017 at line 7, column 5: status requires a enum identifier"},
      {kUnit + "  status = Approved\n", "QVX013 at line 6, column 3: invalid status value \"Approved\""},
  };
  for (const Case& c : cases) EXPECT_EQ(diag_text(c.doc), c.text) << c.doc;
}

TEST(Parser, EscapesAndLineEndsInsideStrings) {
  struct Case {
    std::string line;
    std::string text;
  };
  const Case cases[] = {
      {"  source = \"\\U0041\"\n", "QVX011 at line 6, column 13: invalid JSON escape `\\U`"},
      {"  source = \"\\\t\"\n", "QVX011 at line 6, column 13: invalid JSON escape `\\\t`"},
      {"  source = \"a\"\r\r\n", "QVX014 at line 6, column 15: unexpected trailing content"},
      {"  source = \"\\udbff\\udfff\" \r\n", "ok"},
      {"  source = \"\\uDBFF\\uE000\"\n", "QVX011 at line 6, column 13: invalid low surrogate"},
      {"  source = \"\\ud800\\\"\"\n", "QVX011 at line 6, column 13: high surrogate must be followed by a low surrogate"},
      // the nesting limit is tested on every line before the block's own indentation rules
      {std::string(34, ' ') + "x = 1\n", "QVX016 at line 6, column 35: nesting depth 17 exceeds configured limit 16"},
      {std::string(32, ' ') + "}\n", "QVX004 at line 6, column 33: closing brace for unit has the wrong indentation"},
      {"  source = \"\"\n" + std::string(40, ' ') + "# deep comment\n", "ok"},
  };
  for (const Case& c : cases) {
    // The added brace completes the unit, which the "ok" cases need. In the other cases the error
    // comes before it is reached.
    std::string doc = kUnit + c.line + "}\n";
    EXPECT_EQ(diag_text(doc), c.text) << c.line;
  }
}

TEST(Parser, RepeatsInLargeTagMapsAndAttributeMaps) {
  // Past the linear search the key sets hash their keys; repeats must still be found everywhere.
  std::string tags = kUnit + "  tags {\n";
  for (int i = 0; i < 20; ++i)
    tags += "    target_tag \"t" + std::to_string(i) + "\" {\n      id = \"\"\n      type = br.standalone\n    }\n";
  std::string attrs = kUnit + "  tags {\n    source_tag \"s\" {\n";
  for (int i = 0; i < 20; ++i) attrs += "      attribute \"a" + std::to_string(i) + "\" = \"\"\n";
  std::string meta = kUnit + "  target \"de\" {\n    meta {\n";
  for (int i = 0; i < 20; ++i) meta += "      extension \"m" + std::to_string(i) + "\" = \"\"\n";

  // t1 is already a target tag. Using it for a source tag is no repeat, because the two maps keep
  // their keys apart. The source field after the tags block completes the unit.
  auto ok = parse_all(tags + "    source_tag \"t1\" {\n      id = \"\"\n      type = br.standalone\n    }\n  }\n  source = \"\"\n}\n");
  ASSERT_FALSE(ok.diag) << ok.diag->text();
  EXPECT_EQ(ok.units[0].data.tags->target_tag_map.size(), 20u);
  EXPECT_EQ(ok.units[0].data.tags->target_tag_map[19].first, "t19");

  EXPECT_EQ(diag_text(tags + "    target_tag \"t2\" {\n"), "QVX009 at line 87, column 5: duplicate target tag key \"t2\"");
  EXPECT_EQ(diag_text(tags + "    target_tag \"t20\" {\n      id = \"\"\n      type = br.standalone\n    }\n"
                           "    target_tag \"t20\" {\n"),
            "QVX009 at line 91, column 5: duplicate target tag key \"t20\"");
  // The value 1 is also of the wrong kind for an attribute, but the repeated key is reported
  // first.
  EXPECT_EQ(diag_text(attrs + "      attribute \"a17\" = 1\n"), "QVX009 at line 28, column 7: duplicate map key \"a17\"");
  // m0 is the first of the twenty keys, so the oldest entry must still be known. The meta block
  // here belongs to a target, not to the unit.
  EXPECT_EQ(diag_text(meta + "      extension \"m0\" = \"\"\n"), "QVX009 at line 28, column 7: duplicate map key \"m0\"");
}
