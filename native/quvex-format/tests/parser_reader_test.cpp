/*
 * Checks reading documents in batches and the helpers that fold a target's data into its unit. The
 * reader tests write a temporary file, open it and look at the units and the error of each batch;
 * the others build records in memory and call the projection, tag and merge functions directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "quvex/document_reader.hpp"

using namespace quvex;

namespace {

// The process id and the counter keep names apart between test runs and between calls. The stream
// is a temporary, so the file is flushed and closed before the path is returned; the caller
// removes it.
std::string write_temp(const std::string& content) {
  static int counter = 0;
  std::string path = ::testing::TempDir() + "/quvex_reader_" + std::to_string(::getpid()) + "_" +
                     std::to_string(counter++) + ".qvx";
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

const std::string kHead = "@quvex 1\ndocument {\n  source_locale = \"en\"\n}\n";

}  // namespace

TEST(QuvexDocumentReader, RefusesARepeatedIdAtItsSecondOpeningLine) {
  std::string path = write_temp(kHead + "unit \"a\" {\n  source = \"\"\n}\nunit \"b\" {\n  source = \"\"\n}\n"
                                        "# gap\n\nunit \"a\" {\n  source = \"\"\n}\n");
  auto r = QuvexDocumentReader::open(path);
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  auto batch = r->read_batch(10);
  ASSERT_EQ(batch.units.size(), 2u);
  ASSERT_TRUE(batch.error);
  EXPECT_EQ(batch.error->text(), "QVX009 at line 13, column 1: duplicate unit id \"a\"");
}

TEST(QuvexDocumentReader, EndOfDocumentIsStable) {
  std::string path = write_temp(kHead);
  auto r = QuvexDocumentReader::open(path);
  std::remove(path.c_str());
  ASSERT_TRUE(r);
  // Reading past the end must keep giving an empty batch without an error, so callers may ask
  // again.
  for (int i = 0; i < 3; ++i) {
    auto batch = r->read_batch(kDefaultBatchSize);
    EXPECT_TRUE(batch.units.empty());
    EXPECT_FALSE(batch.error);
  }
}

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
  // This target has no text, so the projected unit must end up without one too, rather than
  // falling back to "own".
  de.locale = "de";
  de.meta.usage_count = 7;
  de.meta.extensions = {{"m", "t"}};
  de.extensions = {{"b", "3"}, {"c", "4"}};
  TargetData regional;
  regional.locale = "de-DE";
  regional.text = "regional";
  // The regional target is listed first to show that "de-DE" is not taken for "de".
  unit.targets = {regional, de};

  Data found = unit;
  TargetProjection to_de;
  to_de.locale = "de";
  to_de.include_missing = false;
  ASSERT_TRUE(project_unit_to_locale(found, to_de));
  EXPECT_TRUE(found.targets.empty());
  EXPECT_FALSE(found.target);
  EXPECT_EQ(found.status, TranslationStatus::Approved);
  EXPECT_EQ(found.meta.usage_count, 7);
  EXPECT_EQ(found.meta.created, "u");
  EXPECT_EQ(found.meta.extensions, (StringMap{{"m", "t"}}));
  EXPECT_EQ(found.comments.size(), 1u);
  // Unit extensions are merged by key: "a" stays, "b" keeps its place but takes the new value, and
  // "c" is appended.
  EXPECT_EQ(found.extensions, (StringMap{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  EXPECT_FALSE(found.tags);

  Data missing = unit;
  EXPECT_FALSE(project_unit_to_locale(missing, {"fr", std::nullopt, false}));
  Data legacy = unit;
  EXPECT_TRUE(project_unit_to_locale(legacy, {"fr", "fr", false}));
  EXPECT_EQ(legacy.target, "own");
  Data other_legacy = unit;
  // The unit's own text is in "de", not in the wanted "fr", so it is dropped, although the unit is
  // kept as a missing one.
  EXPECT_TRUE(project_unit_to_locale(other_legacy, {"fr", "de", true}));
  EXPECT_FALSE(other_legacy.target);
}

TEST(QuvexDocumentReader, TargetTagsReplaceOnlyTheTargetSide) {
  struct Case {
    bool unit_tags;
    bool target_tags;
  };
  // Covers the four combinations of unit and target having tags; just the one with neither leaves
  // the unit without a table.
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
    set_target_tags(unit, std::move(tt));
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
  // For 3 the pairs are k2, k0, new0, new1, new2: the two known keys change in place despite their
  // reversed order, and the new ones follow. The larger size checks the same result on many keys.
  for (int n : {3, 200}) {
    StringMap map, pairs, want;
    for (int i = 0; i < n; ++i) map.emplace_back("k" + std::to_string(i), "unit");
    // Every other key of the unit's, then as many new ones, in a scrambled order.
    for (int i = n - 1; i >= 0; i -= 2) pairs.emplace_back("k" + std::to_string(i), "target");
    for (int i = 0; i < n; ++i) pairs.emplace_back("new" + std::to_string(i), "t");
    want = map;
    // The expected map is built by index, without a key lookup, so it does not depend on the logic
    // under test.
    for (int i = n - 1; i >= 0; i -= 2) want[static_cast<std::size_t>(i)].second = "target";
    for (int i = 0; i < n; ++i) want.emplace_back("new" + std::to_string(i), "t");
    merge_string_map(map, std::move(pairs));
    EXPECT_EQ(map, want) << n;
  }
}
