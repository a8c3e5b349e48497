/*
 * Checks how unit ids are made unique within one registry: a repeated id gets a numbered suffix,
 * and the TMX, XLIFF and tabular variants first choose which candidate to claim. The parameterized
 * tests run the same claims against a registry in memory and one on disk, expecting equal results.
 * Claims change the registry, so the order of calls within a test decides each expected id. The
 * last test covers suffix overflow and a registry that cannot move to disk.
 */
#include "ids/claim.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace quvex::ids {
namespace {

// Claims behave the same whether the registry is in memory or already on disk.
class Claims : public ::testing::TestWithParam<bool> {
 protected:
  // Limits of zero put the registry on disk from the start; the first test confirms this through
  // on_disk().
  UnitIdRegistry make() { return GetParam() ? UnitIdRegistry(UnitIdRegistryLimits{0, 0}) : UnitIdRegistry(); }
};

// A failed claim is recorded without stopping the test, and the placeholder makes the caller's
// comparison fail too instead of reading an absent value.
std::string val(IoResult<std::string>&& r) {
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? std::move(r).value() : "<error>";
}

std::string claim(UnitIdRegistry& r, std::string_view p) {
  auto c = claim_unit_id(r, p);
  EXPECT_TRUE(c.ok()) << c.error().text();
  return c.ok() ? *c : "<error>";
}

TEST_P(Claims, RepeatsGetNumberedSuffixesAndTakenCandidatesAreSkipped) {
  UnitIdRegistry r = make();
  EXPECT_EQ(claim(r, "k"), "k");
  EXPECT_EQ(claim(r, "k"), "k#2");
  EXPECT_EQ(claim(r, "k"), "k#3");

  EXPECT_EQ(claim(r, "j#2"), "j#2");
  EXPECT_EQ(claim(r, "j"), "j");
  EXPECT_EQ(claim(r, "j"), "j#3");  // j#2 exists: skipped, its number consumed
  EXPECT_EQ(claim(r, "j#2"), "j#2#2");  // a claimed candidate has a counter of its own
  EXPECT_EQ(claim(r, "j"), "j#4");

  // The empty string is an id like any other, so its repeat is the bare suffix.
  EXPECT_EQ(claim(r, ""), "");
  EXPECT_EQ(claim(r, ""), "#2");
  EXPECT_EQ(r.on_disk(), GetParam());
}

TEST_P(Claims, TmxAutomaticIds) {
  UnitIdRegistry r = make();
  std::uint64_t counter = 0;
  std::vector<std::string> got;
  // The literal "auto_2" takes the name the third empty id would generate, so that one becomes
  // "auto_2#2". The four empty ids use numbers 0 to 3, leaving the counter at 4.
  for (const char* raw : {"", "", "x", "x", "auto_2", "", ""}) {
    auto c = claim_tmx_unit_id(r, counter, raw);
    ASSERT_TRUE(c.ok());
    got.push_back(*c);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"auto_0", "auto_1", "x", "x#2", "auto_2", "auto_2#2", "auto_3"}));
  EXPECT_EQ(counter, 4u);

  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(val(claim_tmx_unit_id(r, last, "")), "auto_18446744073709551615");
  EXPECT_EQ(last, 0u);  // wraps
}

TEST_P(Claims, XliffIdsFallBackToTheResourceNumber) {
  UnitIdRegistry r = make();
  const std::string key = xliff_unit_key("a", "", 3, false);
  // The plain key is tried first, then the key prefixed with the resource number; only when both
  // are taken does a suffix follow.
  EXPECT_EQ(val(claim_xliff_unit_id(r, key, 3)), "a");
  EXPECT_EQ(val(claim_xliff_unit_id(r, key, 3)), "3:a");
  EXPECT_EQ(val(claim_xliff_unit_id(r, key, 3)), "3:a#2");
  EXPECT_EQ(val(claim_xliff_unit_id(r, key, 4)), "4:a");
}

TEST_P(Claims, TabularIdsUseTheCellOrTheRowPosition) {
  UnitIdRegistry r = make();
  EXPECT_EQ(val(claim_tabular_unit_id(r, "id1", "csv", 5)), "id1");
  EXPECT_EQ(val(claim_tabular_unit_id(r, "", "csv", 5)), "csv:5");
  EXPECT_EQ(val(claim_tabular_unit_id(r, "", "csv", 5)), "csv:5#2");
  EXPECT_EQ(val(claim_tabular_unit_id(r, " id1", "csv", 6)), " id1");  // not trimmed
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, Claims, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST(XliffUnitKey, Table) {
  struct Case {
    const char* raw;
    const char* parent;
    std::uint64_t resource;
    bool v2;
    const char* key;
  };
  const Case cases[] = {
      {"u1", "f1", 9, true, "f1:u1"}, {"u1", "", 9, true, "u1"},   {"", "g", 9, true, "g"},
      {"", "", 7, true, "7"},         {"u1", "f1", 9, false, "u1"}, {"", "f1", 9, false, "9"},
      {"", "", 18446744073709551615ULL, false, "18446744073709551615"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xliff_unit_key(c.raw, c.parent, c.resource, c.v2), c.key) << c.raw << "|" << c.parent << "|" << c.v2;
}

TEST(ClaimErrors, SuffixOverflowStopsTheClaimAndAFailedRegistryFailsEveryClaim) {
  UnitIdRegistry r;
  // The stored counter is already at its maximum, so no next suffix exists. The error is confined
  // to this id: "fine" can still be claimed.
  ASSERT_TRUE(r.register_unit_id("top", std::numeric_limits<std::int64_t>::max()).ok());
  auto o = claim_unit_id(r, "top");
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().text(), "unit ID suffix counter overflow");
  EXPECT_EQ(val(claim_unit_id(r, "fine")), "fine");

  char tmpl[] = "/tmp/quvex-claim-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  // The "gone" subdirectory is never created, so a registry that needs a temporary file there
  // fails.
  setenv("TMPDIR", (std::string(tmpl) + "/gone").c_str(), 1);
  UnitIdRegistry doomed(UnitIdRegistryLimits{1, 1 << 20});
  EXPECT_EQ(val(claim_unit_id(doomed, "a")), "a");
  EXPECT_FALSE(claim_unit_id(doomed, "b").ok());  // the move fails
  std::uint64_t counter = 5;
  auto t = claim_tmx_unit_id(doomed, counter, "");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "unit ID registry is unavailable after an I/O failure");
  EXPECT_EQ(counter, 6u);  // the counter advances all the same
  EXPECT_FALSE(claim_xliff_unit_id(doomed, "a", 1).ok());
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  rmdir(tmpl);
}

}  // namespace
}  // namespace quvex::ids
