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
#include "base/text.hpp"

namespace quvex::py {

class HostClassTable {
 public:
  // Imports "quvex.data.structure" then "quvex.data.tag_types" and fetches every class; the first
  // failing step raises its own exception (the host's import error, AttributeError).
  static PyResult<std::unique_ptr<HostClassTable>> import_data_classes();

  // The calling thread's table, kept from one call to the next while its classes are the ones an
  // import would give, so that its string cache and dict templates serve call after call. A call
  // made while the thread's table is in use (host code calling back in) gets a table of its own.
  class ThreadTable {
   public:
    ThreadTable() = default;
    ThreadTable(ThreadTable&& other) noexcept;
    ThreadTable& operator=(ThreadTable&&) = delete;
    ~ThreadTable();
    HostClassTable& operator*() const { return *table_; }
    HostClassTable* operator->() const { return table_; }

   private:
    friend class HostClassTable;
    HostClassTable* table_ = nullptr;
    std::unique_ptr<HostClassTable> own_;
    Ref holder_;  // the capsule that owns the kept table, while this lease uses it
  };
  static PyResult<ThreadTable> for_this_thread();

  Ref AdjacentContext, BaseStructure, CodePart, Comment, Data, Meta, Origin, Plural, PluralCategory;
  Ref APPROVED, DRAFT, NEW, REJECTED, REVIEWED, TRANSLATED, UNKNOWN;
  Ref Tags, TargetData, TargetTags, TextPart;
  Ref TieData, TieType;

  // The member for a status (borrowed from the table).
  PyObject* status_member(TranslationStatus status) const;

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

  // A new dict of the map's texts, in order, with the strs the two calls above give. Once
  // templates are on, a map with the keys of the last one of its size and first key is copied
  // from a private copy of that dict (never given out), and only its values that differ are set,
  // unless most of them differed the last time.
  Ref string_dict(const StringMap& map);
  // For a table that builds many dicts of the same keys (a whole document): making the private
  // copies costs more than it saves over a unit or a short batch.
  void use_dict_templates() { dict_templates_ = true; }

  // `cls(*args)`, the result or null with the exception set. A plain class (metaclass `type`, the
  // default `__new__`, an `__init__` written in Python) is made by `object.__new__` and its
  // `__init__` called directly, as `type.__call__` would, without the generic call's argument
  // tuple and method lookup; a class changed since its `__init__` was looked up is looked up anew.
  Ref construct(PyObject* cls, PyObject* const* args, std::size_t n);
  // The same for arguments laid out at `stack + 2`: the two slots ahead are free, for `self` and
  // the callee's own use, so nothing is copied.
  Ref construct_in_place(PyObject* cls, PyObject** stack, std::size_t n);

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

  // While a unit is built, a text equal to its id that the cache would make afresh is given the
  // id's str instead (a unit's extensions often repeat its id).
  class UnitText {
   public:
    UnitText(HostClassTable& t, PyObject* str, std::string_view text) : t_(t) {
      t_.cache_.unit_str_ = str;
      t_.cache_.unit_text_ = text;
    }
    ~UnitText() { t_.cache_.unit_str_ = nullptr; }
    UnitText(const UnitText&) = delete;
    UnitText& operator=(const UnitText&) = delete;

   private:
    HostClassTable& t_;
  };

  static constexpr std::size_t kCacheEntries = 256;
  static constexpr std::size_t kCacheTextBytes = 128;
  std::size_t cache_size() const { return cache_.size(); }

 private:
  HostClassTable() = default;
  std::uint64_t generation_ = 0;  // of the imported classes the table was filled from
  bool leased_ = false;           // a ThreadTable uses it

  // Open addressing over at most kCacheEntries texts, with the texts side by side in one buffer;
  // nothing is allocated until the first text is stored.
  class StringCache {
   public:
    Ref get(std::string_view text);
    // Tries the entry `memo` names first and sets it, and `found`, to the entry of the text (index
    // + 1, 0 when the text has none).
    Ref get(std::string_view text, std::uint16_t& memo, std::uint16_t& found);
    std::size_t size() const { return entries_.size(); }
    // Whether entry `entry` (index + 1) holds `text`, and its str (borrowed).
    bool holds(std::uint16_t entry, std::string_view text) const {
      const Entry& e = entries_[entry - 1];
      return e.length == text.size() && same_bytes(text_.data() + e.offset, text.data(), text.size());
    }
    PyObject* str_of(std::uint16_t entry) const { return entries_[entry - 1].str.get(); }

    // Where texts of dicts stood last time, by entry index + 1 (0: none).
    static constexpr std::size_t kSizes = 32;  // a power of two
    std::uint16_t first_key_[kSizes] = {};              // by dict size
    std::uint16_t key_after_[kCacheEntries + 1] = {};   // by the previous key's entry
    std::uint16_t value_of_[kCacheEntries + 1] = {};    // by the key's entry
    static constexpr std::size_t kPlaces = 8;           // a power of two
    std::uint16_t at_place_[kPlaces] = {};              // by place, see cached_key_at

    PyObject* unit_str_ = nullptr;  // borrowed, see UnitText
    std::string_view unit_text_;

   private:
    // Sets `entry` to the index + 1 of the entry that holds the text, when one does.
    Ref find_or_add(std::string_view text, std::uint16_t& entry);
    // A str the cache does not keep.
    Ref fresh(std::string_view text) const {
      if (unit_str_ && text == unit_text_) return Ref::borrow(unit_str_);
      return new_str(text);
    }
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

  // The last dict built from cached keys for a size and first key, by cache entries.
  static constexpr std::size_t kTemplates = 64;
  static constexpr std::size_t kTemplateEntries = 32;
  static constexpr std::size_t kTemplateRenewal = 16;
  struct DictTemplate {
    Ref dict;
    std::uint16_t size = 0;
    std::uint8_t changed = 0;      // values that differed from the template when it was last used
    std::uint8_t built_since = 0;  // dicts of its keys built without it since it was made
    std::uint16_t keys[kTemplateEntries];
    std::uint16_t values[kTemplateEntries];  // 0: a value not in the cache
  };
  std::unique_ptr<DictTemplate[]> templates_;
  bool dict_templates_ = false;
  Ref build_dict(const StringMap& map, DictTexts& texts, Ref first_key, DictTemplate* keep);

  struct Constructor {
    PyObject* cls;         // borrowed: the table holds the class
    Ref init;              // null when the class is called the generic way
    unsigned int version;  // the class's version tag when `init` was looked up
  };
  Constructor& constructor_for(PyObject* cls);
  static constexpr std::size_t kConstructors = 16;
  static constexpr std::size_t kMaxArgs = 14;
  Constructor constructors_[kConstructors];
  std::size_t constructor_count_ = 0;
  Ref empty_args_;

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
  Member tie_types_[kTieTypeCount];
  Member plural_categories_[kPluralCategoryCount];
};

}  // namespace quvex::py
