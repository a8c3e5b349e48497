// Internal: finding tag-map entries by key. Tag maps are mostly a few entries, searched in
// place; a large one gets a keyed hash index, so no map makes a lookup slow.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/random.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "model/records.hpp"

namespace quvex::placeholder {

class TagIndex {
 public:
  static constexpr std::size_t kLinearEntries = 16;

  // Indexes `map`, which must outlive the index; entries pushed later are announced by added().
  // A repeated key keeps its first position.
  explicit TagIndex(const TagMap& map) : map_(&map) {
    if (map.size() > kLinearEntries) build();
  }

  std::optional<std::size_t> find(std::string_view key) const {
    if (big_) {
      auto it = big_->find(key);
      if (it == big_->end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < map_->size(); ++i)
      if (equal_bytes((*map_)[i].first, key)) return i;
    return std::nullopt;
  }
  bool contains(std::string_view key) const { return find(key).has_value(); }

  // The last entry of the map was just appended.
  void added() {
    if (big_)
      big_->try_emplace(map_->back().first, map_->size() - 1);
    else if (map_->size() > kLinearEntries)
      build();
  }

 private:
  using Big = std::unordered_map<std::string, std::size_t, KeyedStringHash, std::equal_to<>>;
  void build() {
    big_ = std::make_unique<Big>(map_->size() * 2, KeyedStringHash{random_sip_key()});
    for (std::size_t i = 0; i < map_->size(); ++i) big_->try_emplace((*map_)[i].first, i);
  }

  const TagMap* map_;
  std::unique_ptr<Big> big_;
};

// The first key of the map that an earlier entry already has.
inline const std::string* first_repeated_key(const TagMap& map) {
  if (map.size() <= TagIndex::kLinearEntries) {
    for (std::size_t i = 1; i < map.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (map[j].first == map[i].first) return &map[i].first;
    return nullptr;
  }
  std::unordered_map<std::string_view, std::size_t, KeyedStringHash, std::equal_to<>> seen(
      map.size() * 2, KeyedStringHash{random_sip_key()});
  for (std::size_t i = 0; i < map.size(); ++i)
    if (!seen.try_emplace(map[i].first, i).second) return &map[i].first;
  return nullptr;
}

}  // namespace quvex::placeholder
