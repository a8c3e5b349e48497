/*
 * Runs gtest checks on reading a Quvex document in batches, and on the free functions that reduce
 * a unit to one locale, set its target-side tags and merge its string maps. The reader tests write
 * a temporary document, open it, remove the path at once and then draw batches, so reading must go
 * on without the file name. A batch carries both units and an optional error, and the tests look
 * at the two together. The remaining tests build units in memory, and mostly copy one unit per
 * case because the functions change their argument in place.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/stop_check.hpp"
#include "quvex/document_parser.hpp"
#include "parser_fixture.hpp"
#include "quvex/document_reader.hpp"

using namespace quvex;
using namespace quvex::testing_support;

namespace {

const std::string kHead = "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n";

// Asks for a stop at every poll, whatever the argument, so the first poll during a read already
// interrupts it.
struct StopAtOnce final : StopCheck {
  bool stop_requested(bool) noexcept override { return true; }
};

}  // namespace

TEST(QuvexDocumentReader, AStoppedReadIsNoDiagnosticOfTheDocument) {
  // Several buffers of units: the reads after the first meet the stop.
  std::string doc = kHead;
  // The 8000 units come to roughly 247 KB, enough that one buffer does not hold them all.
  for (int i = 0; i < 8000; ++i) doc += "unit \"u" + std::to_string(i) + "\" {\n  source = \"\"\n}\n";
  std::string path = write_temp(doc);
  auto r = document::QuvexDocumentReader::open(path);
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  StopAtOnce stop;
  // Installed only after open has succeeded, so the stop hits the batch read alone. The previous
  // check is put back before any assertion, because a failing ASSERT returns from the test and
  // would leave a pointer to the dead local stop installed.
  StopCheck* outer = install_stop_check(&stop);
  document::UnitBatch batch = r->read_batch(8000);
  install_stop_check(outer);
  ASSERT_TRUE(batch.error);
  EXPECT_LT(batch.units.size(), 8000u);
  ASSERT_TRUE(batch.error->is_process_failure()) << batch.error->text();
  EXPECT_EQ(batch.error->process_error->condition, IoCondition::Interrupted);
  // The process error's text is passed through unchanged, with no document position added to it.
  EXPECT_EQ(batch.error->text(), batch.error->process_error->text());
}

TEST(QuvexDocumentReader, RefusesARepeatedIdAtItsSecondOpeningLine) {
  std::string path = write_temp(kHead + "unit \"a\" {\n  source = \"\"\n}\nunit \"b\" {\n  source = \"\"\n}\n"
                                        "# gap\n\nunit \"a\" {\n  source = \"\"\n}\n");
  auto r = document::QuvexDocumentReader::open(path);
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  auto batch = r->read_batch(10);
  // Units read before the duplicate are still delivered, in the same batch as the error.
  ASSERT_EQ(batch.units.size(), 2u);
  ASSERT_TRUE(batch.error);
  EXPECT_EQ(batch.error->text(), "QVX009 at line 13, column 1: duplicate unit id \"a\"");
}

TEST(QuvexDocumentReader, EndOfDocumentIsStable) {
  std::string path = write_temp(kHead);
  auto r = document::QuvexDocumentReader::open(path);
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  // Reading past the end must keep giving an empty batch without an error, so a caller can use
  // that pair as its end condition however often it asks.
  for (int i = 0; i < 3; ++i) {
    auto batch = r->read_batch(document::kDefaultBatchSize);
    EXPECT_TRUE(batch.units.empty());
    EXPECT_FALSE(batch.error);
  }
}

// Values set on the target win, and values it leaves unset fall back to the unit's. The exception
// is the text: de has none, so the result has no target rather than the unit's "own", which would
// pass for a German translation.
TEST(QuvexDocumentReader, ProjectionFoldsTheMatchingTarget) {
  Data unit;
  unit.target = "own";
  unit.status = TranslationStatus::Approved;
  unit.extensions = {{"a", "1"}, {"b", "2"}};
  unit.meta.created = "u";
  unit.meta.usage_count = 3;
  unit.comments.emplace_back();
  unit.comments[0].context = "unit";
  TargetData de;
  de.locale = "de";
  de.meta.usage_count = 7;
  de.meta.extensions = {{"m", "t"}};
  de.extensions = {{"b", "3"}, {"c", "4"}};
  TargetData regional;
  regional.locale = "de-DE";
  regional.text = "regional";
  unit.targets = {regional, de};

  Data found = unit;
  document::TargetProjection to_de;
  to_de.locale = "de";
  to_de.include_missing = false;
  ASSERT_TRUE(document::project_unit_to_locale(found, to_de));
  EXPECT_TRUE(found.targets.empty());
  EXPECT_FALSE(found.target);
  EXPECT_EQ(found.status, TranslationStatus::Approved);
  EXPECT_EQ(found.meta.usage_count, 7);
  EXPECT_EQ(found.meta.created, "u");
  EXPECT_EQ(found.meta.extensions, (StringMap{{"m", "t"}}));
  EXPECT_EQ(found.comments.size(), 1u);
  // The maps are merged by key: a stays, b is overwritten in its place with 3, and c goes to the
  // end.
  EXPECT_EQ(found.extensions, (StringMap{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  EXPECT_FALSE(found.tags);

  Data missing = unit;
  // The second field names the locale that the unit's own target text counts for. Unset, it gives
  // fr nothing to match, and with include_missing false the unit is reported as not wanted.
  EXPECT_FALSE(document::project_unit_to_locale(missing, {"fr", std::nullopt, false}));
  Data legacy = unit;
  EXPECT_TRUE(document::project_unit_to_locale(legacy, {"fr", "fr", false}));
  EXPECT_EQ(legacy.target, "own");
  Data other_legacy = unit;
  // The own text counts for de here, so fr is missing. The unit is kept because of
  // include_missing, but its text is cleared.
  EXPECT_TRUE(document::project_unit_to_locale(other_legacy, {"fr", "de", true}));
  EXPECT_FALSE(other_legacy.target);
}

TEST(QuvexDocumentReader, TargetTagsReplaceOnlyTheTargetSide) {
  struct Case {
    bool unit_tags;
    bool target_tags;
  };
  // With no tags on either side the optional stays empty. In the other three cases it holds a
  // value, whose source side comes from the unit and whose target side comes only from the
  // argument, so "old" and "o" never survive.
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    Data unit;
    if (c.unit_tags) {
      unit.tags.emplace();
      unit.tags->source_parts = {TextPart{"src"}};
      unit.tags->target_parts = {TextPart{"old"}};
      unit.tags->target_tag_map.emplace_back("o", TieData{});
    }
    std::optional<TargetTags> tt;
    if (c.target_tags) {
      tt.emplace();
      tt->parts = {CodePart{"x"}};
      tt->tag_map.emplace_back("x", TieData{});
    }
    document::set_target_tags(unit, std::move(tt));
    if (!c.unit_tags && !c.target_tags) {
      EXPECT_FALSE(unit.tags);
      continue;
    }
    ASSERT_TRUE(unit.tags);
    EXPECT_EQ(unit.tags->source_parts.size(), c.unit_tags ? 1u : 0u);
    EXPECT_EQ(unit.tags->target_parts, c.target_tags ? std::vector<SegmentPart>{CodePart{"x"}}
                                                     : std::vector<SegmentPart>{});
    EXPECT_EQ(unit.tags->target_tag_map.size(), c.target_tags ? 1u : 0u);
  }
}

TEST(QuvexDocumentReader, MergeKeepsPositionsAndAppendsNewKeys) {
  // For n = 3 the map is k0, k1, k2 and the pairs are k2, k0, new0, new1, new2. The result is k0
  // and k2 as "target" and k1 as "unit", followed by new0 to new2 in the order given.
  for (int n : {3, 200}) {
    StringMap map, pairs, want;
    for (int i = 0; i < n; ++i) map.emplace_back("k" + std::to_string(i), "unit");
    // Every other key of the unit's, then as many new ones, in a scrambled order.
    for (int i = n - 1; i >= 0; i -= 2) pairs.emplace_back("k" + std::to_string(i), "target");
    for (int i = 0; i < n; ++i) pairs.emplace_back("new" + std::to_string(i), "t");
    want = map;
    // Key number i was inserted at position i, so the index doubles as a lookup.
    for (int i = n - 1; i >= 0; i -= 2) want[static_cast<std::size_t>(i)].second = "target";
    for (int i = 0; i < n; ++i) want.emplace_back("new" + std::to_string(i), "t");
    document::merge_string_map(map, std::move(pairs));
    EXPECT_EQ(map, want) << n;
  }
}

namespace {

const std::string kDoc = "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n";
const std::string kUnit = kDoc + "unit \"u\" {\n";  // unit items from line 6

}  // namespace

TEST(QuvexDocumentReader, MergeKeepsPositionsInSmallAndLargeMaps) {
  for (int n : {3, 40}) {  // 40 x 40 pairs take the indexed path
    StringMap map = numbered("k", 0, n);
    // The ranges overlap: for n = 3 the map holds k0 to k2 and the pairs k1 to k3. So k0 keeps its
    // value, k1 and k2 are replaced and k3 is appended, which makes 3 + 1 = 4 entries.
    StringMap pairs = numbered("k", n / 2, n + n / 2);
    for (auto& [k, v] : pairs) v = "new";
    document::merge_string_map(map, std::move(pairs));
    ASSERT_EQ(map.size(), static_cast<std::size_t>(n + n / 2)) << n;
    for (int i = 0; i < n + n / 2; ++i) {
      EXPECT_EQ(map[i].first, std::string("k").append(std::to_string(i))) << n;
      EXPECT_EQ(map[i].second, i < n / 2 ? "v" + std::to_string(i) : "new") << n;
    }
  }
}

TEST(QuvexDocumentReader, TargetTagsFollowTheTable) {
  TargetTags tt;
  tt.tag_map.emplace_back("t", TieData{});
  tt.parts.emplace_back(CodePart{"t"});

  Data none;
  document::set_target_tags(none, std::nullopt);
  EXPECT_FALSE(none.tags);

  Data fresh;
  // Passes a copy, since tt is needed again for the replacement case below.
  document::set_target_tags(fresh, TargetTags(tt));
  ASSERT_TRUE(fresh.tags);
  EXPECT_TRUE(fresh.tags->source_tag_map.empty());
  EXPECT_EQ(fresh.tags->target_tag_map.size(), 1u);
  EXPECT_EQ(fresh.tags->target_parts.size(), 1u);

  Data kept;
  kept.tags.emplace();
  kept.tags->source_parts.emplace_back(TextPart{"s"});
  kept.tags->target_parts.emplace_back(TextPart{"old"});
  kept.tags->target_tag_map.emplace_back("old", TieData{});
  Data replaced = kept;
  // Setting no target tags on a unit that has tags empties the target side but keeps the object,
  // because the source parts still live in it.
  document::set_target_tags(kept, std::nullopt);
  ASSERT_TRUE(kept.tags);
  EXPECT_EQ(kept.tags->source_parts.size(), 1u);
  EXPECT_TRUE(kept.tags->target_parts.empty());
  EXPECT_TRUE(kept.tags->target_tag_map.empty());
  document::set_target_tags(replaced, TargetTags(tt));
  EXPECT_EQ(replaced.tags->source_parts.size(), 1u);
  ASSERT_EQ(replaced.tags->target_tag_map.size(), 1u);
  EXPECT_EQ(replaced.tags->target_tag_map[0].first, "t");
}

TEST(QuvexDocumentReader, ProjectionTakesTheFirstExactLocaleAndEmptiesTargets) {
  Data unit;
  unit.target = "own";
  unit.status = TranslationStatus::Draft;
  unit.meta.usage_count = 1;
  unit.meta.created = "unit";
  TargetData a;
  a.locale = "de";
  a.text = "first";
  a.status = TranslationStatus::Unknown;
  a.meta.created = "target";
  a.meta.extensions = {{"x", "1"}};
  TargetData b = a;
  b.text = "second";
  TargetData upper = a;
  upper.locale = "DE";
  // The order matters: "DE" comes first and must be passed over because locales compare
  // case-sensitively, then the first of the two "de" entries wins.
  unit.targets = {upper, a, b};

  Data found = unit;
  EXPECT_TRUE(document::project_unit_to_locale(found, {"de", std::nullopt, false}));
  EXPECT_TRUE(found.targets.empty());
  EXPECT_EQ(found.target, "first");
  // A target status of Unknown does not override the unit's Draft.
  EXPECT_EQ(found.status, TranslationStatus::Draft);
  EXPECT_EQ(found.meta.usage_count, 1);
  EXPECT_EQ(found.meta.created, "target");
  EXPECT_EQ(found.meta.extensions, (StringMap{{"x", "1"}}));

  Data legacy = unit;
  EXPECT_TRUE(document::project_unit_to_locale(legacy, {"fr", std::string("fr"), false}));
  EXPECT_EQ(legacy.target, "own");
  EXPECT_TRUE(legacy.targets.empty());

  Data other = unit;
  EXPECT_FALSE(document::project_unit_to_locale(other, {"fr", std::string("FR"), false}));
  Data kept = unit;
  EXPECT_TRUE(document::project_unit_to_locale(kept, {"fr", std::nullopt, true}));
  EXPECT_FALSE(kept.target);

  // The legacy rule needs the unit's own text: without one the unit counts as missing.
  Data bare = unit;
  bare.target.reset();
  bare.tags.emplace();
  bare.tags->target_parts.emplace_back(TextPart{"t"});
  EXPECT_FALSE(document::project_unit_to_locale(bare, {"fr", std::string("fr"), false}));
  // The target side is cleared even when the call returns false, so a refused unit has been
  // changed as well.
  EXPECT_TRUE(bare.tags->target_parts.empty());
}

TEST(QuvexDocumentReader, RegistryFailureWhileReadingUnitsIsAReadFailure) {
  const std::size_t held = 16384;
  std::string doc = kDoc;
  // The longest unit takes 32 bytes, and the shorter ids leave room for the header and the extra
  // unit, so the string does not reallocate.
  doc.reserve(held * 32);
  // The bound is inclusive: one unit is left over for the second batch.
  for (std::size_t i = 0; i <= held; ++i) doc += "unit \"u" + std::to_string(i) + "\" {\n  source = \"\"\n}\n";
  std::string path = write_temp(doc);
  auto r = document::QuvexDocumentReader::open(path);
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  document::UnitBatch first = r->read_batch(held);
  ASSERT_FALSE(first.error);
  ASSERT_EQ(first.units.size(), held);

  const char* saved = std::getenv("TMPDIR");
  // Copies the value, since the pointer from getenv may not stay valid once setenv changes the
  // variable. Afterwards saved serves only to tell whether TMPDIR was set.
  std::string old = saved ? saved : "";
  ::setenv("TMPDIR", "/nonexistent-quvex-audit-dir", 1);
  document::UnitBatch second = r->read_batch(1);
  // Restored before the assertions, so a failing one cannot leave later tests with an unusable
  // directory.
  if (saved) ::setenv("TMPDIR", old.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_TRUE(second.units.empty());
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->code, document::DiagnosticCode::ReadFailure);
  const std::uint64_t line = 5 + held * 3;
  EXPECT_EQ(second.error->span.start.line, line);
  EXPECT_EQ(second.error->span.start.column, 1u);
  // A prefix test: rfind starting at 0 can match only at the beginning. The rest of the message is
  // left open.
  EXPECT_EQ(second.error->text().rfind("QVX001 at line " + std::to_string(line) + ", column 1: ", 0), 0u)
      << second.error->text();
}
