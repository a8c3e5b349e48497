// The places of a unit's targets by locale, so that a later variant of a locale takes the place of
// the earlier one: a flat search while there are few, a keyed index beyond (its code out of line,
// away from the reading paths).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quvex::interchange {

class LocalePlaces {
 public:
  // The place of `locale` among the `count` locales that `at(i)` gives, or `count`.
  template <class At>
  std::size_t find(std::string_view locale, std::size_t count, At at) const {
    if (index_) return indexed(locale, count);
    for (std::size_t i = 0; i < count; ++i)
      if (at(i) == locale) return i;
    return count;
  }
  // `locale` takes the new place `count`, after the `count` locales that `at(i)` gives.
  template <class At>
  void add(std::string_view locale, std::size_t count, At at) {
    if (!index_) {
      if (count < kLinear) return;
      start();
      for (std::size_t i = 0; i < count; ++i) insert(at(i), i);
    }
    insert(locale, count);
  }

 private:
  static constexpr std::size_t kLinear = 16;
  struct Index;
  struct Drop {
    void operator()(Index* index) const;
  };
  std::size_t indexed(std::string_view locale, std::size_t count) const;
  void start();
  void insert(std::string_view locale, std::size_t place);
  std::unique_ptr<Index, Drop> index_;
};

}  // namespace quvex::interchange
