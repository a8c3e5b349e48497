/*
 * Draws 10000 SipHash keys and checks that each key's halves differ and that no pair of halves
 * repeats.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace quvex;

TEST(RandomSipKey, EveryTableGetsItsOwnKey) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> keys;
  for (int i = 0; i < 10000; ++i) {
    const SipKey k = random_sip_key();
    EXPECT_NE(k.k0, k.k1);
    keys.emplace(k.k0, k.k1);
  }
  EXPECT_EQ(keys.size(), 10000u);
}
