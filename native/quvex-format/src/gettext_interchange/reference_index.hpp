// Whether a reference is among those of a list: a unit or an entry may have very many.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "po/po_entry.hpp"

namespace quvex::gettext_interchange {

// Whether a reference is among the first places of a list that only grows: looked through while
// they are few, past them found through an index of the places.
class ReferenceIndex {
 public:
  bool contains(const std::vector<po::PoReference>& list, std::size_t count, const po::PoReference& r) {
    if (keys_.empty() && count <= kLinear) return std::find(list.begin(), list.begin() + count, r) != list.begin() + count;
    for (; indexed_ < count; ++indexed_) keys_.insert(key(list[indexed_]));
    return keys_.count(key(r)) != 0;
  }
  void clear() {
    if (!keys_.empty()) keys_.clear();
    indexed_ = 0;
  }

 private:
  static constexpr std::size_t kLinear = 16;
  // A path holds no line feed: the references of a line are parted at white space.
  static std::string key(const po::PoReference& r) { return r.path + '\n' + r.line; }
  std::unordered_set<std::string> keys_;
  std::size_t indexed_ = 0;
};

}  // namespace quvex::gettext_interchange
