// How much memory a unit record keeps allocated, estimated without allocating or scanning text;
// readers and writers close a batch once the estimates of its units reach the budget.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "model/records.hpp"

namespace quvex {

inline constexpr std::uint64_t kUnitEntryOverhead = 656;
inline constexpr std::uint64_t kBatchMemoryBudget = 16777216;

// The text buffer a string allocated; a short text kept inside the string object counts 0, so a
// record of empty strings and lists estimates 0.
std::uint64_t string_retained_size(const std::string& s);

std::uint64_t unit_retained_size(const Data& data);

// The charge of one unit entry: the id's string, 656, and the record's estimate, saturating.
std::uint64_t unit_entry_retained_size(const std::string& unit_id, const Data& data);
// The same with the id counted by a byte count of the caller's.
std::uint64_t unit_entry_retained_size_by_length(std::uint64_t unit_id_bytes, const Data& data);

// The running total of one batch or chunk: a unit is taken first and charged after, so the first
// unit always goes in; the batch is full once the total reaches the budget.
class BatchBudget {
 public:
  void charge(std::uint64_t amount) { total_ = saturating_add(total_, amount); }
  bool full() const { return total_ >= kBatchMemoryBudget; }
  std::uint64_t total() const { return total_; }
  void reset() { total_ = 0; }

 private:
  std::uint64_t total_ = 0;
};

}  // namespace quvex
