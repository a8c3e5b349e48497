// A record map's keys found through an index once the map is long, for callers that set many.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/records.hpp"

namespace quvex::interchange {

// One map's keys set by the set rule of `set_in`, found through an index of first places once the
// map is long; entries appended to the map in between are indexed when next asked.
class KeyedMap {
 public:
  explicit KeyedMap(StringMap& map) : map_(map) {}
  Text* slot(std::string_view key) {
    if (map_.size() <= kLinear && indexed_ == 0) {
      for (auto& [k, v] : map_)
        if (k == key) return &v;
      return nullptr;
    }
    for (; indexed_ < map_.size(); ++indexed_) index_.emplace(map_[indexed_].first, indexed_);
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &map_[it->second].second;
  }
  std::string* find(std::string_view key) {
    Text* t = slot(key);
    return t ? &t->edit() : nullptr;
  }
  void set(std::string_view key, Text value) {
    if (Text* t = slot(key))
      *t = std::move(value);
    else
      map_.emplace_back(std::string(key), std::move(value));
  }
  // The set rule for a key made by the caller, taken for a new entry. `fresh`: the caller knows
  // the map lacks it, and no lookup is made.
  void set(std::string&& key, const std::string& value, bool fresh) {
    if (!fresh)
      if (Text* t = slot(key)) {
        *t = std::string_view(value);
        return;
      }
    map_.emplace_back(std::move(key), value);
  }
  // Whether a key beginning "{prefix}." may be in the map: known while the map is short, else
  // assumed.
  bool may_hold_prefix(std::string_view prefix) const {
    if (map_.size() > kLinear || indexed_ != 0) return true;
    for (const auto& [k, v] : map_)
      if (k.size() > prefix.size() && k[prefix.size()] == '.' && std::memcmp(k.data(), prefix.data(), prefix.size()) == 0)
        return true;
    return false;
  }

 private:
  static constexpr std::size_t kLinear = 16;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  StringMap& map_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::size_t indexed_ = 0;
};

}  // namespace quvex::interchange
