/*
 * Checks a log that collects unit ids in memory, moves to a file once a limit is passed, and later
 * empties itself into a registry. The result of filling must be the same whether the ids came from
 * memory or from the file.
 */
#include "ids/unit_id_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quvex::ids {
namespace {

// Distinct ids of lengths 1 to 300, so that records take one- and two-byte lengths and straddle
// the 64 KiB pieces the file is read back in.
std::vector<std::string> sample_ids(std::size_t n) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i) + ":";
    // Taking the larger size keeps the number and colon whole, which is what makes the ids
    // distinct. For i = 1 the length is 1 + 37 = 38.
    id.resize(std::max(id.size(), 1 + (i * 37) % 300), static_cast<char>('a' + i % 26));
    ids.push_back(std::move(id));
  }
  return ids;
}

TEST(UnitIdLog, FillEntersEveryLoggedIdFromMemoryOrFile) {
  // The 3,000 ids stay in memory under the default limits, pass the count limit of 100 in the
  // second case, and pass the limit of 4,096 bytes in the third.
  const struct {
    UnitIdLogLimits limits;
    bool on_disk;
  } cases[] = {
      {{}, false},
      {{100, 2097152}, true},
      {{16384, 4096}, true},
  };
  const auto ids = sample_ids(3000);
  for (const auto& c : cases) {
    UnitIdLog log(c.limits);
    for (const auto& id : ids) ASSERT_TRUE(log.append(id).ok());
    EXPECT_EQ(log.on_disk(), c.on_disk);
    EXPECT_EQ(log.size(), ids.size());
    UnitIdRegistry registry;
    // An id registered beforehand with another value shows that filling leaves existing entries
    // alone.
    ASSERT_TRUE(registry.register_unit_id("already", 7).ok());
    ASSERT_TRUE(log.fill(registry).ok());
    EXPECT_FALSE(log.on_disk());
    EXPECT_EQ(log.size(), 0u);
    for (const auto& id : ids) {
      auto v = registry.lookup_unit_id(id);
      ASSERT_TRUE(v.ok());
      ASSERT_EQ(*v, std::optional<std::int64_t>(2)) << id;
    }
    auto already = registry.lookup_unit_id("already");
    auto absent = registry.lookup_unit_id("not logged");
    ASSERT_TRUE(already.ok() && absent.ok());
    EXPECT_EQ(*already, std::optional<std::int64_t>(7));
    EXPECT_EQ(*absent, std::nullopt);
  }
}

TEST(UnitIdLog, FileIsMadeJustPastEitherMemoryLimit) {
  {
    UnitIdLog log({3, 2097152});
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(log.append(id).ok());
    EXPECT_FALSE(log.on_disk());
    ASSERT_TRUE(log.append("d").ok());
    EXPECT_TRUE(log.on_disk());
  }
  {
    // The three ids make exactly 6 bytes and stay in memory, so the bytes of their lengths are not
    // counted; the seventh byte makes the file.
    UnitIdLog log({16384, 6});
    for (const char* id : {"ab", "cd", "ef"}) ASSERT_TRUE(log.append(id).ok());
    EXPECT_FALSE(log.on_disk());
    ASSERT_TRUE(log.append("g").ok());
    EXPECT_TRUE(log.on_disk());
  }
}

}  // namespace
}  // namespace quvex::ids
