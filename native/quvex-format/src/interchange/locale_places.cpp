/*
 * Holds the hashed side of the locale lookup: start creates the map, and insert and indexed may be
 * called only after it.
 */
#include "interchange/locale_places.hpp"

#include <functional>
#include <string>
#include <unordered_map>

#include "base/random.hpp"
#include "base/siphash.hpp"

namespace quvex::interchange {

struct LocalePlaces::Index {
  std::unordered_map<std::string, std::size_t, KeyedStringHash, std::equal_to<>> places{
      4 * kLinear, KeyedStringHash{random_sip_key()}};
};

// Defined here because deleting needs the complete Index, which the header only declares.
void LocalePlaces::Drop::operator()(Index* index) const { delete index; }

std::size_t LocalePlaces::indexed(std::string_view locale, std::size_t count) const {
  auto it = index_->places.find(locale);
  return it == index_->places.end() ? count : it->second;
}

void LocalePlaces::start() { index_.reset(new Index); }

// emplace leaves the place of a locale already in the map as it was.
void LocalePlaces::insert(std::string_view locale, std::size_t place) { index_->places.emplace(locale, place); }

}  // namespace quvex::interchange
