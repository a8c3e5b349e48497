// Audit of the document parser and the native reader: quoted form classes, positions, check
// orders that the main parser tests leave out, projection merges and registry failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quvex/document_diagnostic.hpp"
#include "quvex/document_parser.hpp"
#include "parser_fixture.hpp"
#include "quvex/document_reader.hpp"

using namespace quvex;
using namespace quvex::testing_support;

namespace {

// Four complete lines. Tests append to them and derive the expected line numbers from that count;
// one cuts off the last two bytes, the closing brace and its line feed, to add header fields.
const std::string kDoc = "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n";
// Must stay below kDoc: globals of one source file are initialized in the order of their
// definitions, and this one reads the other.
const std::string kUnit = kDoc + "unit \"u\" {\n";  // unit items from line 6

}  // namespace

TEST(ParserAudit, QuotedFormEscapesByUnicodeClass) {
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
  // The explicit length is needed, as a plain C string would end at the zero byte. Zero has the
  // short form \0, unlike the other controls without a letter of their own.
  EXPECT_EQ(quoted_text(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(ParserAudit, PositionsCountBytesForOffsetsAndScalarsForColumns) {
  // CR LF line ends count in offsets; the invalid byte's column counts scalar values.
  const std::string head = "@quvex 1\r\ndocument {\r\n  source_locale = \"\xE2\x82\xAC";
  auto bad = parse_all(head + "\xFF\"\r\n}\r\n");
  ASSERT_TRUE(bad.diag);
  EXPECT_EQ(bad.diag->text(), "QVX002 at line 3, column 21: input is not valid UTF-8");
  EXPECT_EQ(bad.diag->span.start.offset, head.size());

  // End of input without a final line feed: offset is the file size, line one past the last.
  const std::string open_unit = kUnit + "  source = \"a\"";
  auto eof = parse_all(open_unit);
  ASSERT_TRUE(eof.diag);
  EXPECT_EQ(eof.diag->text(), "QVX015 at line 7, column 1: unclosed unit block");
  EXPECT_EQ(eof.diag->span.start, (DocumentPosition{open_unit.size(), 7, 1}));

  // A missing required field points at the closing brace and spans one byte of it.
  const std::string tag = kUnit + "  tags {\n    source_tag \"\xC3\xA9\" {\n      id = \"1\"\n";
  auto brace = parse_all(tag + "    }\n");
  ASSERT_TRUE(brace.diag);
  EXPECT_EQ(brace.diag->text(), "QVX008 at line 9, column 5: tag block is missing required field \"type\"");
  EXPECT_EQ(brace.diag->span.start.offset, tag.size() + 4);
  EXPECT_EQ(brace.diag->span.end, (DocumentPosition{tag.size() + 5, 9, 6}));

  // An item's span runs over its content; the column after a multi-byte key counts scalars.
  auto item = parse_all(kUnit + "  bogus \"\xE2\x82\xAC\" = 1  \n");
  ASSERT_TRUE(item.diag);
  EXPECT_EQ(item.diag->span.start.column, 3u);
  EXPECT_EQ(item.diag->span.end.column, 16u);
  EXPECT_EQ(item.diag->span.end.offset - item.diag->span.start.offset, 15u);
}

TEST(ParserAudit, LineLimitAtEndOfInputAndBeforeTheUtf8Check) {
  const std::size_t limit = DocumentSource::kLineLimit;
  // The long line is a comment, so nothing but its length can be refused. Its first two bytes are
  // already in the prefix, which is why limit - 2 more fill it exactly.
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

TEST(ParserAudit, ValuesKeepTheirExactForm) {
  auto o = parse_all(kUnit +
                     "  source = \"\\u0041\\u00e9\\uD83D\\uDE00\"\n"
                     "  meta {\n    usage_count = -0\n    max_length = 007\n    min_length = -9223372036854775808\n  }\n"
                     "  tags {\n    source_tag \"t\" {\n      type = placeholder.standalone\n      id = \"\"\n"
                     "      position = 9223372036854775807\n      order = -1\n    }\n  }\n}\n");
  // A fatal check, since the reads below need the unit to be there.
  ASSERT_FALSE(o.diag) << o.diag->text();
  const Data& d = o.units.at(0).data;
  // The surrogate pair joins into one character: 0x3D << 10 plus 0x200 plus 0x10000 is U+1F600,
  // four bytes in UTF-8. Hex digits are taken in either case.
  EXPECT_EQ(d.source, "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(d.meta.usage_count, 0);
  // Leading zeros are accepted and do not mean octal. The neighbouring fields show that -0 reads
  // as 0 and that the lowest 64-bit value fits.
  EXPECT_EQ(d.meta.max_length, 7);
  EXPECT_EQ(d.meta.min_length, INT64_MIN);
  ASSERT_TRUE(d.tags);
  const TieData& t = d.tags->source_tag_map.at(0).second;
  // The number pins the place of placeholder.standalone in the enum, so inserting an enumerator
  // before it fails here.
  EXPECT_EQ(t.type, static_cast<TieType>(60));
  EXPECT_EQ(t.position, INT64_MAX);
  EXPECT_EQ(t.order, -1);
  EXPECT_FALSE(t.pair_id);
}

TEST(ParserAudit, CheckOrdersOfItems) {
  struct Case {
    std::string doc;
    std::string text;
  };
  const std::string tag = kUnit + "  tags {\n    source_tag \"a\" {\n      id = \"1\"\n      type = b.open\n    }\n";
  // Each document breaks one rule, or two at once to show which is reported. Parsing stops at the
  // first fault, so most texts simply end there with their blocks open. A second target "de"
  // written as a value gives QVX014, as its shape is tested first; a second plural written as a
  // value gives QVX009, as there the repeat is.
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

TEST(ParserAudit, EscapesAndLineEndsInsideStrings) {
  struct Case {
    std::string line;
    std::string text;
  };
  // The text before the string's content takes 12 columns, so a bad first escape is at column 13.
  // One CR belongs to the line end; in the case with two, the other is trailing content at column
  // 15. Depth is indentation divided by two: 34 spaces give 17 and exceed the limit, 32 give 16
  // and reach the brace check, and a comment may be deeper.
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
    std::string doc = kUnit + c.line + "}\n";
    EXPECT_EQ(diag_text(doc), c.text) << c.line;
  }
}

namespace {

StringMap numbered(const char* prefix, int from, int to) {
  StringMap m;
  for (int i = from; i < to; ++i) m.emplace_back(prefix + std::to_string(i), "v" + std::to_string(i));
  return m;
}

}  // namespace

TEST(ReaderAudit, MergeKeepsPositionsInSmallAndLargeMaps) {
  for (int n : {3, 40}) {  // 40 x 40 pairs take the indexed path
    StringMap map = numbered("k", 0, n);
    // The ranges overlap by half. For 3 the map holds k0 to k2 and the pairs k1 to k3, so k1 and
    // k2 are overwritten in place, k3 is appended and the size is 4.
    StringMap pairs = numbered("k", n / 2, n + n / 2);
    // A value of its own shows which side won; numbered gives equal keys equal values.
    for (auto& [k, v] : pairs) v = "new";
    merge_string_map(map, std::move(pairs));
    ASSERT_EQ(map.size(), static_cast<std::size_t>(n + n / 2)) << n;
    for (int i = 0; i < n + n / 2; ++i) {
      EXPECT_EQ(map[i].first, "k" + std::to_string(i)) << n;
      EXPECT_EQ(map[i].second, i < n / 2 ? "v" + std::to_string(i) : "new") << n;
    }
  }
}

TEST(ReaderAudit, TargetTagsFollowTheTable) {
  TargetTags tt;
  tt.tag_map.emplace_back("t", TieData{});
  tt.parts.emplace_back(CodePart{"t"});

  Data none;
  // With nothing on either side no tag table is created, so the unit stays without tags rather
  // than with empty ones.
  set_target_tags(none, std::nullopt);
  EXPECT_FALSE(none.tags);

  Data fresh;
  // Passes a copy, because tt is used again at the end of the test.
  set_target_tags(fresh, TargetTags(tt));
  ASSERT_TRUE(fresh.tags);
  EXPECT_TRUE(fresh.tags->source_tag_map.empty());
  EXPECT_EQ(fresh.tags->target_tag_map.size(), 1u);
  EXPECT_EQ(fresh.tags->target_parts.size(), 1u);

  Data kept;
  kept.tags.emplace();
  kept.tags->source_parts.emplace_back(TextPart{"s"});
  kept.tags->target_parts.emplace_back(TextPart{"old"});
  kept.tags->target_tag_map.emplace_back("old", TieData{});
  // Copied before the next call empties the target side, so both calls start from the same unit.
  Data replaced = kept;
  // No target tags means that the target side is emptied, not left alone; the source side and the
  // table itself remain.
  set_target_tags(kept, std::nullopt);
  ASSERT_TRUE(kept.tags);
  EXPECT_EQ(kept.tags->source_parts.size(), 1u);
  EXPECT_TRUE(kept.tags->target_parts.empty());
  EXPECT_TRUE(kept.tags->target_tag_map.empty());
  set_target_tags(replaced, TargetTags(tt));
  EXPECT_EQ(replaced.tags->source_parts.size(), 1u);
  // One entry, "t": the old target tags are replaced, not merged with the new ones.
  ASSERT_EQ(replaced.tags->target_tag_map.size(), 1u);
  EXPECT_EQ(replaced.tags->target_tag_map[0].first, "t");
}

TEST(ReaderAudit, ProjectionTakesTheFirstExactLocaleAndEmptiesTargets) {
  Data unit;
  unit.target = "own";
  unit.status = TranslationStatus::Draft;
  unit.meta.usage_count = 1;
  unit.meta.created = "unit";
  TargetData a;
  a.locale = "de";
  a.text = "first";
  // Unknown counts as not given, so the unit's Draft must show through after projection.
  a.status = TranslationStatus::Unknown;
  a.meta.created = "target";
  a.meta.extensions = {{"x", "1"}};
  TargetData b = a;
  b.text = "second";
  TargetData upper = a;
  upper.locale = "DE";
  // "DE" comes first but is not byte-equal to "de", so it is passed over; of the two exact ones
  // the earlier wins.
  unit.targets = {upper, a, b};

  Data found = unit;
  EXPECT_TRUE(project_unit_to_locale(found, {"de", std::nullopt, false}));
  EXPECT_TRUE(found.targets.empty());
  EXPECT_EQ(found.target, "first");
  EXPECT_EQ(found.status, TranslationStatus::Draft);
  // Metadata is merged field by field: the target sets no usage count, so the unit's 1 stays,
  // while created is taken from the target.
  EXPECT_EQ(found.meta.usage_count, 1);
  EXPECT_EQ(found.meta.created, "target");
  EXPECT_EQ(found.meta.extensions, (StringMap{{"x", "1"}}));

  Data legacy = unit;
  // The second value names the locale that the unit's own text is in. As it equals the wanted one,
  // that text serves although no target matches.
  EXPECT_TRUE(project_unit_to_locale(legacy, {"fr", std::string("fr"), false}));
  EXPECT_EQ(legacy.target, "own");
  EXPECT_TRUE(legacy.targets.empty());

  Data other = unit;
  // This comparison is exact as well: "FR" does not stand for "fr", and missing units are not
  // wanted, so the unit is turned down.
  EXPECT_FALSE(project_unit_to_locale(other, {"fr", std::string("FR"), false}));
  Data kept = unit;
  // With missing units wanted the call succeeds, but the unit's own text is dropped, as it belongs
  // to no known locale.
  EXPECT_TRUE(project_unit_to_locale(kept, {"fr", std::nullopt, true}));
  EXPECT_FALSE(kept.target);

  // The legacy rule needs the unit's own text: without one the unit counts as missing.
  Data bare = unit;
  bare.target.reset();
  bare.tags.emplace();
  bare.tags->target_parts.emplace_back(TextPart{"t"});
  EXPECT_FALSE(project_unit_to_locale(bare, {"fr", std::string("fr"), false}));
  // The target side is emptied even when the unit is turned down, so a caller cannot rely on the
  // unit being unchanged after false.
  EXPECT_TRUE(bare.tags->target_parts.empty());
}

TEST(ReaderAudit, RegistryFailureWhileReadingUnitsIsAReadFailure) {
  const std::size_t held = 16384;
  std::string doc = kDoc;
  doc.reserve(held * 32);
  // The bound is inclusive and writes one unit more than the first batch takes; that last one is
  // left for the read that must fail.
  for (std::size_t i = 0; i <= held; ++i) doc += "unit \"u" + std::to_string(i) + "\" {\n  source = \"\"\n}\n";
  std::string path = write_temp(doc);
  auto r = QuvexDocumentReader::open(path);
  // On POSIX systems an open file stays readable after its name is removed, so the reader can go
  // on and no early exit leaves the file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  UnitBatch first = r->read_batch(held);
  ASSERT_FALSE(first.error);
  ASSERT_EQ(first.units.size(), held);

  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  ::setenv("TMPDIR", "/nonexistent-quvex-audit-dir", 1);
  UnitBatch second = r->read_batch(1);
  // Restored before the checks: a fatal one returns at once and would leave the bad directory to
  // later tests.
  if (saved) ::setenv("TMPDIR", old.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_TRUE(second.units.empty());
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->code, DiagnosticCode::ReadFailure);
  const std::uint64_t line = 5 + held * 3;
  EXPECT_EQ(second.error->span.start.line, line);
  EXPECT_EQ(second.error->span.start.column, 1u);
  // rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(second.error->text().rfind("QVX001 at line " + std::to_string(line) + ", column 1: ", 0), 0u)
      << second.error->text();
}

TEST(ParserAudit, RepeatsInLargeTagMapsAndAttributeMaps) {
  // Past the linear search the key sets hash their keys; repeats must still be found everywhere.
  std::string tags = kUnit + "  tags {\n";
  for (int i = 0; i < 20; ++i)
    tags += "    target_tag \"t" + std::to_string(i) + "\" {\n      id = \"\"\n      type = br.standalone\n    }\n";
  std::string attrs = kUnit + "  tags {\n    source_tag \"s\" {\n";
  for (int i = 0; i < 20; ++i) attrs += "      attribute \"a" + std::to_string(i) + "\" = \"\"\n";
  std::string meta = kUnit + "  target \"de\" {\n    meta {\n";
  for (int i = 0; i < 20; ++i) meta += "      extension \"m" + std::to_string(i) + "\" = \"\"\n";

  // Source and target tags have separate key sets, so a source tag "t1" beside the target tag "t1"
  // is no repeat.
  auto ok = parse_all(tags + "    source_tag \"t1\" {\n      id = \"\"\n      type = br.standalone\n    }\n  }\n  source = \"\"\n}\n");
  ASSERT_FALSE(ok.diag) << ok.diag->text();
  EXPECT_EQ(ok.units[0].data.tags->target_tag_map.size(), 20u);
  EXPECT_EQ(ok.units[0].data.tags->target_tag_map[19].first, "t19");

  EXPECT_EQ(diag_text(tags + "    target_tag \"t2\" {\n"), "QVX009 at line 87, column 5: duplicate target tag key \"t2\"");
  EXPECT_EQ(diag_text(tags + "    target_tag \"t20\" {\n      id = \"\"\n      type = br.standalone\n    }\n"
                           "    target_tag \"t20\" {\n"),
            "QVX009 at line 91, column 5: duplicate target tag key \"t20\"");
  // The value is not a string either, but the repeated key is reported first.
  EXPECT_EQ(diag_text(attrs + "      attribute \"a17\" = 1\n"), "QVX009 at line 28, column 7: duplicate map key \"a17\"");
  EXPECT_EQ(diag_text(meta + "      extension \"m0\" = \"\"\n"), "QVX009 at line 28, column 7: duplicate map key \"m0\"");
}
