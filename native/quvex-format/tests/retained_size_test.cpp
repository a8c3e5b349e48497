/*
 * Pins the arithmetic that estimates how much memory a unit record holds. Records are built from
 * buffers of known capacity, and the reported size is compared with a sum worked out by hand:
 * string capacities in bytes plus a fixed charge for each reserved list slot, filled or not. An
 * entry adds its id and a fixed 656 bytes. The later tests cover sums that stop at the 64-bit
 * maximum and the budget that closes a batch.
 */
#include "model/retained_size.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quvex {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A string whose allocated buffer is exactly n bytes (n is past the in-object buffer).
std::string cap(std::size_t n) {
  // With libstdc++ a request of 16 to 29 bytes is raised to 30, twice the in-object 15, so the
  // sizes used below start at 32. The check is an EXPECT because ASSERT macros need a function
  // returning void.
  std::string s;
  s.reserve(n);
  s.push_back('x');
  EXPECT_EQ(s.capacity(), n);
  return s;
}

TEST(RetainedSize, EmptyRecordAndShortStringsCountNothing) {
  Data d;
  EXPECT_EQ(unit_retained_size(d), 0u);
  d.source = "short text";  // stored inside the string object
  d.plural = Plural{};
  d.tags = Tags{};
  d.previous_context = AdjacentContext{};
  d.comments.reserve(1);
  d.comments.emplace_back();
  d.comments[0].origin = Origin{};
  EXPECT_EQ(unit_retained_size(d), 192u);  // only the comment slot
  EXPECT_EQ(unit_entry_retained_size(std::string(), Data{}), 656u);
}

// Copies shrink capacities, so every part is moved into place.
using Pairs = StringMap;

Pairs pairs(std::size_t capacity, std::size_t key_cap = 0, std::size_t value_cap = 0) {
  Pairs p;
  p.reserve(capacity);
  if (key_cap != 0) p.emplace_back(cap(key_cap), cap(value_cap));
  return p;
}

// No two buffers share a size, so the gap between the totals hints at which field was missed or
// counted twice.
TEST(RetainedSize, EveryFieldIsCounted) {
  Data d;
  d.source = cap(100);
  d.target = cap(40);

  TargetData t;
  t.locale = cap(32);
  t.text = cap(33);
  t.tags.emplace();
  t.tags->tag_map.reserve(2);
  TieData tie;
  tie.id = cap(34);
  tie.attribute_data = cap(35);
  tie.pair_id = cap(36);
  tie.original_text = cap(37);
  tie.attributes = pairs(3, 38, 39);
  t.tags->tag_map.emplace_back(cap(41), std::move(tie));
  t.tags->parts.reserve(4);
  t.tags->parts.emplace_back(TextPart{cap(42)});
  t.tags->parts.emplace_back(CodePart{cap(43)});
  t.plural.emplace();
  t.plural->variant = cap(44);
  t.plural->count = 3;
  t.plural->extensions = pairs(1);
  t.meta.created = cap(45);
  t.meta.usage_count = 12;
  t.comments.reserve(2);
  t.comments.emplace_back();
  t.comments[0].context = cap(46);
  t.comments[0].context_key = cap(47);
  t.extensions = pairs(1, 48, 49);
  d.targets.reserve(3);
  d.targets.push_back(std::move(t));

  d.plural.emplace();
  d.plural->variant = cap(50);
  d.tags.emplace();
  d.tags->source_tag_map.reserve(1);
  d.tags->target_parts.reserve(2);
  d.tags->target_parts.emplace_back(TextPart{cap(51)});
  d.meta.last_used = cap(52);
  d.meta.updated = cap(53);
  d.meta.extensions = pairs(2);
  d.comments.reserve(4);
  d.comments.emplace_back();
  Comment& c = d.comments[0];
  c.context = cap(54);
  c.timestamp = cap(55);
  c.origin.emplace();
  c.origin->system = cap(56);
  c.origin->creator_id = cap(57);
  c.origin->extensions = pairs(1);
  d.previous_context.emplace();
  d.previous_context->unit_id = cap(58);
  d.previous_context->target = cap(59);
  d.next_context.emplace();
  d.next_context->source = cap(60);
  d.next_context->extensions = pairs(5);
  d.extensions = pairs(2, 61, 62);

  // The slot charges are 392 for a target, 192 for a tag or comment, 32 for a part and 48 for a
  // string pair. Three target slots are reserved and one is filled, which gives 3 * 392 + 1825.
  // Plain numbers such as usage_count add nothing beyond their slot. The whole comes to 5373.
  const std::uint64_t tie_size = 34 + 35 + 36 + 37 + 3 * 48 + 38 + 39;
  const std::uint64_t target_size = 32 + 33 + (2 * 192 + 41 + tie_size) + (4 * 32 + 42 + 43) + (44 + 48) + 45 +
                                    (2 * 192 + 46 + 47) + (48 + 48 + 49);
  const std::uint64_t expected = 100 + 40 + (3 * 392 + target_size) + 50 + (192 + 0) + (2 * 32 + 51) +
                                 (52 + 53 + 2 * 48) + (4 * 192 + 54 + 55 + 56 + 57 + 48) + (58 + 59) +
                                 (60 + 5 * 48) + (2 * 48 + 61 + 62);
  EXPECT_EQ(unit_retained_size(d), expected);
  EXPECT_EQ(unit_entry_retained_size(cap(64), d), 64 + 656 + expected);
  EXPECT_EQ(unit_entry_retained_size_by_length(5, d), 5 + 656 + expected);

  // Spare list capacity is charged slot by slot.
  d.comments.reserve(8);
  EXPECT_EQ(unit_retained_size(d), expected + 4 * 192);
}

TEST(RetainedSize, SumsSaturate) {
  EXPECT_EQ(saturating_add(kU64Max - 1, 1), kU64Max);
  EXPECT_EQ(saturating_add(kU64Max, 656), kU64Max);
  EXPECT_EQ(saturating_add(kU64Max - 5, 4), kU64Max - 1);
  // 2^60 * 392 passes 2^64 and is held at the maximum, while 2^20 * 392 fits and stays exact.
  EXPECT_EQ(saturating_mul(std::uint64_t{1} << 60, 392), kU64Max);
  EXPECT_EQ(saturating_mul(std::uint64_t{1} << 20, 392), std::uint64_t{392} << 20);
  EXPECT_EQ(unit_entry_retained_size_by_length(kU64Max, Data{}), kU64Max);
}

TEST(RetainedSize, BatchBudgetTakesTheUnitThatCrossesIt) {
  BatchBudget b;
  const Data empty;
  // 16384 * 656 = 10747904, still below the budget.
  for (int i = 0; i < 16384; ++i) b.charge(unit_entry_retained_size(std::string(), empty));
  EXPECT_EQ(b.total(), 10747904u);
  EXPECT_FALSE(b.full());  // the largest batch of empty units closes on its count alone

  BatchBudget exact;
  exact.charge(kBatchMemoryBudget - 1);
  EXPECT_FALSE(exact.full());
  exact.charge(1);
  EXPECT_TRUE(exact.full());

  BatchBudget huge;
  huge.charge(kU64Max);
  // A wrapping sum would give kU64Max - 1, which is also over the budget, so only the check of
  // total() shows the saturation.
  huge.charge(kU64Max);
  EXPECT_TRUE(huge.full());
  EXPECT_EQ(huge.total(), kU64Max);
}

}  // namespace
}  // namespace quvex
