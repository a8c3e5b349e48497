/*
 * Checks how a unit captured from an interchange file becomes a unit entry, alone or in a batch. A
 * captured unit may carry a ready record: its fields then stand and the captured extensions are
 * merged into it, otherwise a fresh record is built from the captured fields. The tests cover the
 * rules for extension keys, the differences between XLIFF and TMX targets, where a plural comes
 * from, and how a batch ends when a placeholder projection fails.
 */
#include "interchange/unit_conversion.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quvex::interchange {
namespace {

// Builds the smallest useful unit, with a fixed id and source, so that each test sets only the
// fields it is about. The id "u1" is what a filled-in unit_id extension must show.
CapturedUnit captured(StringMap extensions) {
  CapturedUnit u;
  u.id = "u1";
  u.source = "Hello";
  u.extensions = std::move(extensions);
  return u;
}

TEST(UnitConversion, ExtensionMapRules) {
  const std::string note = std::string(kNativeNotePrefix);
  // One character short of the note prefix, this key must survive: only keys that begin with the
  // whole prefix are dropped.
  const std::string short_prefix = note.substr(0, note.size() - 1);
  struct Case {
    const char* name;
    StringMap in;
    std::optional<std::string_view> domain;
    StringMap out;
  };
  // Extensions compare in order, so the rows also fix positions: a replaced domain keeps its
  // place, while an added domain or unit_id goes to the end. An empty domain argument acts like
  // none and leaves the old value alone.
  const Case cases[] = {
      {"own unit_id kept", {{"unit_id", "mine"}}, std::nullopt, {{"unit_id", "mine"}}},
      {"unit_id filled", {{"resource", "r"}}, std::nullopt, {{"resource", "r"}, {"unit_id", "u1"}}},
      {"domain replaces", {{"domain", "old"}, {"unit_id", "x"}}, "web", {{"domain", "web"}, {"unit_id", "x"}}},
      {"domain added", {{"unit_id", "x"}}, "web", {{"unit_id", "x"}, {"domain", "web"}}},
      {"empty domain keeps", {{"domain", "old"}, {"unit_id", "x"}}, "", {{"domain", "old"}, {"unit_id", "x"}}},
      {"no domain keeps", {{"domain", "old"}, {"unit_id", "x"}}, std::nullopt, {{"domain", "old"}, {"unit_id", "x"}}},
      {"note keys dropped",
       {{note + "0", "a note"}, {note, "bare"}, {short_prefix, "kept"}, {"unit_id", "x"}},
       std::nullopt,
       {{short_prefix, "kept"}, {"unit_id", "x"}}},
  };
  for (const Case& c : cases) {
    // An empty record adds no extensions of its own, so both paths must give the same result. The
    // unit is rebuilt for each pass because the conversion consumes it.
    for (bool with_record : {false, true}) {
      CapturedUnit u = captured(c.in);
      if (with_record) u.record = std::make_unique<Data>();
      UnitEntry e = convert_interchange_unit(std::move(u), true, c.domain);
      // The entry takes its id from the captured unit even where the extensions hold a different
      // unit_id.
      EXPECT_EQ(e.unit_id, "u1") << c.name;
      EXPECT_EQ(e.data.extensions, c.out) << c.name << (with_record ? " (record)" : "");
    }
  }
}

TEST(UnitConversion, FreshRecordFields) {
  struct Case {
    const char* name;
    bool xliff;
    std::string status;
    std::string text;
    std::optional<std::string> want_text;
    TranslationStatus want_unit, want_target;
  };
  // With the xliff flag an empty target text stays an empty string and the target takes the unit's
  // status; without it the text becomes absent and the target's status stays Unknown. Status words
  // match by exact case, so "Translated" gives Unknown where "translated" is recognised.
  const Case cases[] = {
      {"xliff empty text", true, "translated", "", "", TranslationStatus::Translated, TranslationStatus::Translated},
      {"tmx empty text", false, "translated", "", std::nullopt, TranslationStatus::Translated,
       TranslationStatus::Unknown},
      {"tmx text", false, "new", "Salut", "Salut", TranslationStatus::New, TranslationStatus::Unknown},
      {"capital status", true, "Translated", "x", "x", TranslationStatus::Unknown, TranslationStatus::Unknown},
      {"unknown word", true, "final", "x", "x", TranslationStatus::Unknown, TranslationStatus::Unknown},
  };
  for (const Case& c : cases) {
    CapturedUnit u = captured({});
    u.target = "single";
    u.status = c.status;
    u.targets = {{"fr", c.text}, {"de", "Hallo"}};
    u.fragment = "<x/>";
    UnitEntry e = convert_interchange_unit(std::move(u), c.xliff, std::nullopt);
    const Data& d = e.data;
    EXPECT_EQ(d.source, "Hello") << c.name;
    EXPECT_EQ(d.target, std::optional<std::string>("single")) << c.name;
    EXPECT_EQ(d.status, c.want_unit) << c.name;
    ASSERT_EQ(d.targets.size(), 2u) << c.name;
    EXPECT_EQ(d.targets[0].locale, "fr");
    EXPECT_EQ(d.targets[0].text, c.want_text) << c.name;
    EXPECT_EQ(d.targets[0].status, c.want_target) << c.name;
    EXPECT_EQ(d.targets[1].locale, "de");
    // Clearing locale, text and status leaves the remaining fields to compare with a default
    // target, so a conversion that filled one of them by accident fails here.
    TargetData empty_rest = d.targets[1];
    empty_rest.locale.clear();
    empty_rest.text.reset();
    empty_rest.status = TranslationStatus::Unknown;
    EXPECT_EQ(empty_rest, TargetData{}) << c.name;
    EXPECT_FALSE(d.tags || d.plural || d.previous_context || d.next_context) << c.name;
    EXPECT_TRUE(d.meta.is_default() && d.comments.empty()) << c.name;
  }
}

TEST(UnitConversion, AbsentTargetAndPlural) {
  CapturedUnit u = captured({{"gettext_index", "2"}, {"po_msgid_plural", "%d files"}});
  UnitEntry e = convert_interchange_unit(std::move(u), true, std::nullopt);
  EXPECT_FALSE(e.data.target);
  EXPECT_TRUE(e.data.targets.empty());
  ASSERT_TRUE(e.data.plural);
  EXPECT_EQ(e.data.plural->variant, "%d files");

  // A plural needs both keys; the index without po_msgid_plural yields none.
  CapturedUnit half = captured({{"gettext_index", "2"}});
  EXPECT_FALSE(convert_interchange_unit(std::move(half), true, std::nullopt).data.plural);
}

TEST(UnitConversion, RecordMerge) {
  // A fresh record for each case, since converting a unit moves its record away.
  auto record = [] {
    auto d = std::make_unique<Data>();
    d->source = "from segments";
    d->status = TranslationStatus::Reviewed;
    d->extensions = {{"a", "1"}, {"b", "2"}};
    return d;
  };
  CapturedUnit u = captured({{"b", "9"}, {"c", "3"}, {"unit_id", "x"}});
  u.source = "captured";
  u.record = record();
  UnitEntry e = convert_interchange_unit(std::move(u), true, std::nullopt);
  // The captured value wins for a shared key but keeps the record's position: b goes from 2 to 9
  // in second place, and the new keys c and unit_id follow.
  EXPECT_EQ(e.data.extensions, (StringMap{{"a", "1"}, {"b", "9"}, {"c", "3"}, {"unit_id", "x"}}));
  EXPECT_EQ(e.data.source, "from segments");  // the record's fields stand
  EXPECT_EQ(e.data.status, TranslationStatus::Reviewed);
  EXPECT_FALSE(e.data.plural);

  // The plural comes from the merged extensions unless the record has its own.
  CapturedUnit derived = captured({{"po_msgid_plural", "many"}});
  derived.record = record();
  // Each side holds one of the two plural keys, so a plural can appear only if it is derived after
  // the merge.
  derived.record->extensions.emplace_back("gettext_index", "0");
  auto d = convert_interchange_unit(std::move(derived), true, std::nullopt).data;
  ASSERT_TRUE(d.plural);
  EXPECT_EQ(d.plural->variant, "many");

  CapturedUnit own = captured({{"po_msgid_plural", "many"}, {"gettext_index", "0"}});
  own.record = record();
  own.record->plural = Plural{"own", 3, std::nullopt, {}};
  EXPECT_EQ(convert_interchange_unit(std::move(own), true, std::nullopt).data.plural->variant, "own");
}

// A batch is converted in order, and a failed projection ends it: the units before stay, the
// failing one and those after are dropped.
TEST(UnitConversion, BatchStopsAtFirstFailedProjection) {
  placeholder::PlaceholderOptions projection;
  projection.runtime_placeholders = true;
  // The sources "one" and "two" take 3 bytes each and pass; the third takes 23 and fails. "four"
  // would fit, so its absence shows that the batch stopped rather than skipped one unit.
  projection.max_input_bytes = 8;
  const std::vector<std::string> sources = {"one", "two", "far too long to project", "four"};
  struct Case {
    const char* name;
    bool records;
    const placeholder::PlaceholderOptions* projection;
    std::size_t kept;
  };
  const Case cases[] = {
      {"no projection", false, nullptr, 4},
      {"no projection, records", true, nullptr, 4},
      {"projection", false, &projection, 2},
      {"projection, records", true, &projection, 2},
  };
  for (const Case& c : cases) {
    std::vector<CapturedUnit> batch;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      CapturedUnit& u = batch.emplace_back(captured({{"resource", "r" + std::to_string(i)}}));
      u.id = "u" + std::to_string(i);
      // With a record, the captured source stays "Hello", which fits the limit. The failure at the
      // third unit therefore shows that the record's source is the one projected.
      if (c.records) {
        u.record = std::make_unique<Data>();
        u.record->source = sources[i];
        u.record->extensions = {{"x", "record"}};
      } else {
        u.source = sources[i];
      }
    }
    ConvertedBatch out = convert_interchange_batch(std::move(batch), true, std::nullopt, c.projection);
    // A failure is reported exactly when units are missing: with no projection all four are kept
    // and the failure stays empty.
    EXPECT_EQ(out.failure.has_value(), c.kept < sources.size()) << c.name;
    ASSERT_EQ(out.units.size(), c.kept) << c.name;
    for (std::size_t i = 0; i < c.kept; ++i) {
      const UnitEntry& e = out.units[i];
      const std::string n = std::to_string(i);
      EXPECT_EQ(e.unit_id, "u" + n) << c.name;
      EXPECT_EQ(e.data.source, sources[i]) << c.name;
      StringMap want = {{"resource", "r" + n}, {"unit_id", "u" + n}};
      // The record's own extensions come before the captured ones, and the filled-in unit_id comes
      // last.
      if (c.records) want.insert(want.begin(), {"x", "record"});
      EXPECT_EQ(e.data.extensions, want) << c.name;
    }
  }
}

}  // namespace
}  // namespace quvex::interchange
