#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/siphash.hpp"

namespace quvex::ids {

// The ids held in memory: one keyed hash per id, the ids' bytes in one buffer and their entries in
// insertion order, indexed by an open-addressing table: a new id allocates nothing of its own.
class UnitIdMemoryTable {
 public:
  static constexpr std::size_t kMaxIds = std::size_t{1} << 30;  // entry indexes are 32-bit

  explicit UnitIdMemoryTable(SipKey key) : key_(key) {}

  // The value held for `id`, inserting `value` first when the id is new; `inserted` tells which.
  std::int64_t& emplace(std::string_view id, std::int64_t value, bool& inserted);
  std::int64_t* find(std::string_view id);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Each id with its value, in insertion order.
  template <class F>
  void for_each(F&& f) const {
    for (const Entry& e : entries_) f(std::string_view(text_.data() + e.offset, e.length), e.value);
  }
  // Forgets every id, and the memory they held.
  void release();

 private:
  struct Entry {
    std::uint64_t hash;
    std::size_t offset;
    std::size_t length;
    std::int64_t value;
  };
  // The slot of `id`, holding its entry index + 1, or the free slot where it would go.
  std::uint32_t& slot_of(std::string_view id, std::uint64_t hash);
  void grow();

  SipKey key_;
  std::vector<std::uint32_t> slots_;  // entry index + 1, 0 when free; a power of two, at most half full
  std::vector<Entry> entries_;
  std::string text_;
};

}  // namespace quvex::ids
