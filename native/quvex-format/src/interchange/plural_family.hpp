// An XLIFF group of restype "x-gettext-plurals" while the reader is inside it: its units are held
// until it closes, then each is given the gettext extensions of the whole entry (its form index,
// the entry's msgid, msgid_plural and key) and released in document order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "interchange/context.hpp"
#include "interchange/reader.hpp"
#include "model/interchange_error.hpp"

namespace quvex::interchange {

class PluralFamily {
 public:
  // `depth` the group's element depth; `budget` bytes of retained members.
  PluralFamily(std::string id, std::uint64_t depth, std::uint64_t budget)
      : id_(std::move(id)), depth_(depth), budget_(budget) {}

  std::uint64_t depth() const { return depth_; }

  // Message "XLIFF plural family exceeds the {budget} retained-data limit" past the budget.
  InterchangeResult<void> add(CapturedUnit&& unit);

  // The members, completed, onto `out`; `group` is the group element, its retained children with
  // it (its source locations are the entry's "references"). Message "finalized XLIFF plural
  // family exceeds its retained-data limit" when the completed members would not fit the budget.
  InterchangeResult<void> close(std::deque<CapturedUnit>& out, const ContextElement& group);

 private:
  std::string id_;
  std::uint64_t depth_;
  std::uint64_t budget_;
  std::vector<CapturedUnit> members_;
  std::uint64_t total_ = 0;
};

}  // namespace quvex::interchange
