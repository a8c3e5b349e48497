// The host's data classes and enumeration members, imported afresh for each call that builds host
// objects (nothing is kept at module level), with a small cache of host strings for the keys and
// values that recur in every unit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/binding/api.hpp"
#include "model/records.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"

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

  // The member for a status.
  const Ref& status_member(TranslationStatus status) const;

  // A new reference to a str holding `text`; short texts are shared within the table's call.
  Ref cached_host_string(std::string_view text);
  // The same, first looked for where the text at the same place stood last time (the keys of a
  // unit's targets, by their index): a text that recurs there is found without being hashed.
  Ref cached_key_at(std::string_view text, std::size_t place);

  // The same strs for the keys and values of one dict, taken in order. Each text is first looked
  // for where the same text stood last time: the first key among dicts of the same size, a later
  // key after the same key, a value under the same key. Texts that recur dict after dict are then
  // found without being hashed, whichever other dicts are built in between.
  class DictTexts {
   public:
    explicit DictTexts(std::size_t size) : size_(size) {}

   private:
    friend class HostClassTable;
    std::size_t size_;
    std::uint16_t key_ = 0;  // the cache entry of the last key, 0 when it has none
    bool started_ = false;
  };
  Ref cached_dict_key(std::string_view text, DictTexts& dict);
  Ref cached_dict_value(std::string_view text, DictTexts& dict);
  // A map value: its cached str, or the one str of a text that records share.
  Ref dict_value(const Text& value, DictTexts& dict);

  // A new dict of the map's texts, in order, with the strs the two calls above give.
  Ref string_dict(const StringMap& map);

  // The one str of a text that records share (model/text.hpp), while the table's call lasts.
  Ref shared_str(const Text::Shared& text);
  // The same for a text that lies in something records share, which `owner` keeps alive.
  Ref shared_str(const std::string& text, std::shared_ptr<const void> owner);
  // A dict of its own, for each record, of a map that records share: the first made by
  // string_dict, the others copies of it, while the table's call lasts.
  Ref shared_dict(const std::shared_ptr<const StringMap>& map);

  // The enumeration member for `value`, made by `make` (which calls the enumeration) once per
  // table: an enumeration gives the same member for the same value every time.
  template <class F>
  Ref member(const Ref& enumeration, ::quvex::TieType value, F&& make) {
    return remembered(enumeration, tie_types_[static_cast<std::size_t>(value)], make);
  }
  template <class F>
  Ref member(const Ref& enumeration, ::quvex::PluralCategory value, F&& make) {
    return remembered(enumeration, plural_categories_[static_cast<std::size_t>(value)], make);
  }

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
    // Tries the entry `memo` names first and sets it, and `found`, to the entry of the text (index
    // + 1, 0 when the text has none).
    Ref get(std::string_view text, std::uint16_t& memo, std::uint16_t& found);
    std::size_t size() const { return entries_.size(); }

    // Where texts of dicts stood last time, by entry index + 1 (0: none).
    static constexpr std::size_t kSizes = 32;  // a power of two
    std::uint16_t first_key_[kSizes] = {};              // by dict size
    std::uint16_t key_after_[kCacheEntries + 1] = {};   // by the previous key's entry
    std::uint16_t value_of_[kCacheEntries + 1] = {};    // by the key's entry
    static constexpr std::size_t kPlaces = 8;           // a power of two
    std::uint16_t at_place_[kPlaces] = {};              // by place, see cached_key_at

   private:
    // Sets `entry` to the index + 1 of the entry that holds the text, when one does.
    Ref find_or_add(std::string_view text, std::uint16_t& entry);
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

  struct Member {
    Ref enumeration;  // the class the member was made by
    Ref member;
  };
  template <class F>
  static Ref remembered(const Ref& enumeration, Member& slot, F& make) {
    if (slot.member && slot.enumeration.get() == enumeration.get()) return slot.member;
    Ref made = make();
    if (made) slot = Member{enumeration, made};
    return made;
  }
  // What keeps a shared text, and with it its address, alive while its entry lasts.
  struct TextOwner {
    Text::Shared text;
    std::shared_ptr<const void> owner;
  };
  Ref shared_str_at(const std::string& text, TextOwner&& keep);
  std::unordered_map<const std::string*, std::pair<TextOwner, Ref>> shared_strs_;  // see shared_str
  std::unordered_map<const StringMap*, std::pair<std::shared_ptr<const StringMap>, Ref>> shared_dicts_;
  Member tie_types_[kTieTypeCount];
  Member plural_categories_[kPluralCategoryCount];
};

}  // namespace quvex::py
