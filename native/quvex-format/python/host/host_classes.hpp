// The host's data classes and enumeration members, imported afresh for each call that builds host
// objects (nothing is kept at module level), with a small cache of host strings for the keys and
// values that recur in every unit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding/api.hpp"
#include "model/records.hpp"
#include "base/siphash.hpp"

namespace quvex::py {

class HostClassTable {
 public:
  // Imports "quvex.data.structure" then "quvex.data.tag_types" and fetches every class; the first
  // failing step raises its own exception (the host's import error, AttributeError).
  static PyResult<std::unique_ptr<HostClassTable>> import_data_classes();

  Ref AdjacentContext, BaseStructure, CodePart, Comment, Data, Meta, Origin, Plural, PluralCategory;
  Ref APPROVED, DRAFT, NEW, REJECTED, REVIEWED, TRANSLATED, UNKNOWN;
  Ref Tags, TargetData, TargetTags, TextPart;
  Ref TieData, TieType;

  // The member for a status (borrowed from the table).
  PyObject* status_member(TranslationStatus status) const;

  // A new reference to a str holding `text`; short texts are shared within the table's call.
  Ref cached_host_string(std::string_view text);

  static constexpr std::size_t kCacheEntries = 256;
  static constexpr std::size_t kCacheTextBytes = 128;
  std::size_t cache_size() const { return cache_.size(); }

 private:
  HostClassTable() = default;

  // Open addressing over at most kCacheEntries texts, with the texts side by side in one buffer;
  // nothing is allocated until the first text is stored.
  class StringCache {
   public:
    Ref get(std::string_view text);
    std::size_t size() const { return entries_.size(); }

   private:
    static constexpr std::size_t kSlots = 2 * kCacheEntries;  // a power of two
    struct Entry {
      std::uint64_t hash;
      std::uint32_t offset;
      std::uint32_t length;
      Ref str;
    };
    SipKey key_{};
    std::unique_ptr<std::uint16_t[]> slots_;  // entry index + 1, 0 when free
    std::vector<Entry> entries_;
    std::string text_;
  };
  StringCache cache_;
};

}  // namespace quvex::py
