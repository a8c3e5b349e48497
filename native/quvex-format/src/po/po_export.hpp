// The PO model of a host document: the header from the document's extensions and one entry per
// group of units (the plural forms of one message fold into one entry), plus the gettext domain
// header unit and the XML character checks of the model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/locale.hpp"
#include "base/siphash.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "po/po_entry.hpp"
#include "po/po_mode.hpp"
#include "po/po_pages.hpp"
#include "base/replacing_file_writer.hpp"
#include "po/po_writer.hpp"

namespace quvex::po {

InterchangeResult<PoHeader> build_po_header(const StringMap& extensions, const std::optional<std::string>& target_locale);

// The grouping keys met so far, each with its entry's position, in memory. Positions are given in
// order (0, 1, ...). The hashed table holds part of a hash and the key's place among the hashed
// keys, whose text (copied into blocks) and position are kept in the order met.
class PoEntryKeys {
 public:
  explicit PoEntryKeys(std::size_t expected);
  // The position held for `text` and false, or the next position (now held) and true; `hash` is
  // hash(text), which `prefetch` may have been given before.
  std::pair<std::size_t, bool> find_or_add(std::string_view text, std::uint64_t hash);
  std::uint64_t hash(std::string_view text) const { return siphash13(key_, text); }
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(slots() + (static_cast<std::size_t>(hash) & mask_)); }
  // The N of a key "po-entry-N" (N in decimal, no leading zero, below a bound from the expected
  // count): the key every unit of a catalog read by this module has. Such keys are held in a table
  // by N instead, met in order, so that no hash is made and no slot fetched at random.
  std::optional<std::size_t> entry_number(std::string_view text) const;
  // The same for the N alone.
  std::optional<std::size_t> number_of(std::string_view digits) const;
  // As find_or_add, for the key of that number.
  std::pair<std::size_t, bool> find_or_add_number(std::size_t number);

 private:
  static constexpr std::size_t kFirstBlock = 65536, kLastBlock = std::size_t{4} << 20;
  struct Slot {
    std::uint32_t tag = 0;  // the hash's high half
    std::uint32_t key = 0;  // of the hashed keys, + 1; 0 when free
  };
  struct HashedKey {
    std::string_view text;
    std::size_t position;
  };
  std::string_view keep(std::string_view text);
  void push_key(std::string_view text, std::size_t position);
  void rehash(std::size_t slots);
  Slot* slots() const { return reinterpret_cast<Slot*>(slots_.data()); }
  const HashedKey& hashed_at(std::size_t k) const { return reinterpret_cast<const HashedKey*>(keys_.data())[k]; }

  // Each table in pages of its own: the slots are probed at random, and both are written once per key.
  SipKey key_;
  PoPages slots_;  // zero-filled: every slot starts free
  std::size_t mask_ = 0;
  PoPages keys_;            // the hashed keys' texts and positions, in the order met
  std::size_t hashed_ = 0;  // of them
  std::size_t count_ = 0;   // positions given
  PoPages numbered_;        // position + 1 by entry number, 0 when not met
  std::size_t number_bound_ = 0;
  std::vector<PoPages> blocks_;  // the keys' bytes
  std::size_t used_ = 0;         // of the last block
};

// `text` with each inline code's original data (its `original_text`) where the code stands, into
// `out`: true when `parts` describe `text` (their texts joined give it) and a code has original
// data. A code without original data stands for nothing, as in `text`.
bool text_with_original_data(std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tags,
                             std::string& out);
// The tags that describe `text`, when it is the unit's target or the text of one of its targets.
std::optional<std::pair<const std::vector<SegmentPart>*, const TagMap*>> target_tags_of(const Data& unit,
                                                                                          const std::string* text);

// The (msgctxt, msgid) pairs of the entries written so far, as keyed 64-bit hashes in an open
// table: gettext refuses a catalog that repeats one. Two different pairs sharing a hash (about
// one chance in 2^63 per pair) would only make the later one take its unit id as context.
class PoMessageKeys {
 public:
  // Sized for `expected` pairs (one per unit at most), so that a catalog of that many entries is
  // never rehashed; the pages of the table are touched only as pairs land in them.
  explicit PoMessageKeys(std::size_t expected = 0);
  // True when the pair is new (it is now held).
  bool add(const std::optional<std::string>& msgctxt, std::string_view msgid) { return add(hash(msgctxt, msgid)); }
  // The same in two steps, so that the pair's slot is fetched while other work is done.
  std::uint64_t hash(const std::optional<std::string>& msgctxt, std::string_view msgid) const;
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(slots() + (static_cast<std::size_t>(hash >> 1) & mask_)); }
  bool add(std::uint64_t hash);

 private:
  void grow();
  std::uint64_t* slots() const { return reinterpret_cast<std::uint64_t*>(slots_.data()); }

  SipKey key_;
  PoPages slots_;  // zero-filled: 0 is free
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Makes the entry's pair distinct from those before it: a message without context and text would
// be read as the header, so it takes `unit_id` as context; a repeat takes `unit_id` (numbered if
// even that is taken), so that both translations are kept and the earlier entry is unchanged.
void make_message_distinct(PoEntry& entry, std::string_view unit_id, PoMessageKeys& keys);
// The same in two steps: the first gives the context a message without context and text takes,
// and the hash of the entry's pair (its slot fetched); the second, with nothing of the pair
// changed in between, makes it distinct.
std::uint64_t prepare_message(PoEntry& entry, std::string_view unit_id, const PoMessageKeys& keys);
void make_message_distinct(PoEntry& entry, std::string_view unit_id, PoMessageKeys& keys, std::uint64_t hash);

// Where the extensions a unit's entry is made from stand among the unit's extensions, found in
// one pass (the first of a key given twice) instead of one search each.
class PoUnitKeys {
 public:
  enum Key : std::size_t {
    kIgnorable, kGettextIndex, kEntryIndex, kMsgid, kMsgctxt, kMsgidPlural, kFlags, kReferences, kPrevious,
    kCarriedId, kRestype, kCount
  };
  explicit PoUnitKeys(const StringMap& ext);
  const std::string* find(const StringMap& ext, Key key) const {
    return at_[key] ? &ext[at_[key] - 1].second.str() : nullptr;
  }
  std::string* edit(StringMap& ext, Key key) const { return at_[key] ? &ext[at_[key] - 1].second.edit() : nullptr; }

 private:
  std::uint32_t at_[kCount] = {};  // position + 1 in the extensions, 0 when absent
};

// The steps shared by the two ways of building entries: where a unit goes (its plural index, its
// grouping key, dropped or not), a new entry made from its first unit, and each unit's part in its
// entry. The plural count may change between units (a domain header unit read later);
// `same_under` says whether every unit placed so far was kept or dropped as it would have been
// under another count. With `consume` a unit's texts are moved into its entry; without, they are
// copied and the unit is left as it was.
class PoEntryGrouping {
 public:
  struct Place {
    std::size_t position;  // of the entry, in the order of first appearance
    bool is_new;
    std::uint32_t plural_index;
    // What placing found in the unit, for the steps that follow on the same unit.
    PoUnitKeys keys;
    std::optional<std::uint32_t> id_index;  // the plural index its id ends with
  };
  PoEntryGrouping(const std::optional<std::string>& target_locale, PoMode mode, std::optional<std::uint32_t> nplurals,
                  std::size_t expected_units);
  // Nothing when the unit is dropped. A key other than the last one placed is looked up in the key
  // table, and `before_lookup` runs while its slot is fetched.
  template <class F>
  std::optional<Place> place(std::string_view unit_id, const Data& unit, const PoUnitKeys& keys, F&& before_lookup);
  std::optional<Place> place(std::string_view unit_id, const Data& unit);
  // `e` is a fresh (or cleared) entry; `place` is the unit's, unchanged since.
  void start(PoEntry& e, std::string_view unit_id, Data& unit, const Place& place, bool consume);
  void merge(PoEntry& e, Data& unit, const Place& place, bool consume);
  void set_nplurals(std::optional<std::uint32_t> nplurals) { nplurals_ = nplurals; }
  // The locale of the units' own targets (those without one: the document's one target locale),
  // when known; one that does not match the chosen locale is not taken.
  void set_own_target_locale(const std::optional<std::string>& locale) {
    own_locale_ = locale;
    own_taken_ = !target_locale_ || !locale || locale_closeness(*locale, *target_locale_) != 0;
  }
  bool same_under(std::optional<std::uint32_t> nplurals) const;
  // A unit placed whose targets match the chosen locale alike: the catalog cannot be written.
  const std::optional<InterchangeError>& refusal() const { return refusal_; }

 private:
  std::optional<std::string> target_locale_;
  std::optional<InterchangeError> refusal_;
  TakenLocales taken_;  // with a target locale, those the units took
  std::optional<std::string> own_locale_;
  bool own_taken_ = true;
  PoMode mode_;
  std::optional<std::uint32_t> nplurals_;
  std::optional<std::uint32_t> max_kept_, min_skipped_;  // plural indexes of the plural units placed
  PoEntryKeys keys_;
  std::string built_;       // a grouping key made from "po_entry_index"
  // The key of the last unit placed (when `last_position_` is set): its number when it is a
  // numbered one, else its text; and its entry.
  std::optional<std::size_t> last_number_;
  std::string last_key_;
  std::optional<std::size_t> last_position_;
  PoMessageKeys messages_;
};

// The entries of build_po_entries, made one unit at a time, so that a caller reading units from
// elsewhere need not hold them all.
class PoEntryBuilder {
 public:
  PoEntryBuilder(const std::optional<std::string>& target_locale, PoMode mode, std::optional<std::uint32_t> nplurals,
                 std::size_t expected_units);
  // The unit's texts may be moved from; nothing of it is kept.
  void add(std::string_view unit_id, Data& unit);
  void set_nplurals(std::optional<std::uint32_t> nplurals) { grouping_.set_nplurals(nplurals); }
  void set_own_target_locale(const std::optional<std::string>& l) { grouping_.set_own_target_locale(l); }
  bool same_under(std::optional<std::uint32_t> nplurals) const { return grouping_.same_under(nplurals); }
  const std::optional<InterchangeError>& refusal() const { return grouping_.refusal(); }
  std::vector<PoEntry> finish() &&;

 private:
  PoEntryGrouping grouping_;
  std::vector<PoEntry> entries_;
};

// The same entries rendered as catalog text as they are made, so that only the text is held: an
// entry is rendered once a unit of a later entry arrives. A unit that belongs to an entry before
// the last can no longer be merged: `add` then gives false, and the caller builds the entries
// whole instead (PoEntryBuilder). Units are left as they were.
//
// The text may go to the target's new file while units still come: `begin_file` starts it with a
// header and what is held, when the target is absent or a regular file (so that nothing but that
// new file, removed unless committed, is touched before the catalog is complete), and each `drain`
// hands on what was rendered since. A file that cannot be begun is simply not used (its failure
// comes again from `write`); one that fails while written makes `drain` give false, and the
// caller builds the catalog again from the start, so that every failure comes at its own place.
class PoEntryStream {
 public:
  PoEntryStream(const std::optional<std::string>& target_locale, PoMode mode, std::optional<std::uint32_t> nplurals,
                std::size_t expected_units);
  [[nodiscard]] bool add(std::string_view unit_id, Data& unit) { return add(unit_id, unit, PoUnitKeys(unit.extensions)); }
  // The same with the places of the unit's extensions found before.
  [[nodiscard]] bool add(std::string_view unit_id, Data& unit, const PoUnitKeys& keys);
  void set_nplurals(std::optional<std::uint32_t> nplurals) { grouping_.set_nplurals(nplurals); }
  void set_own_target_locale(const std::optional<std::string>& l) { grouping_.set_own_target_locale(l); }
  bool same_under(std::optional<std::uint32_t> nplurals) const { return grouping_.same_under(nplurals); }
  // The most forms of a plural entry so far (the last one included), 0 without plural entries.
  std::uint64_t plural_forms() const;
  // Plural entries rendered from now on get the forms they lack up to `forms` (0: none) empty.
  void set_pad_forms(std::uint64_t forms) { pad_forms_ = forms; }
  // Whether each plural entry rendered has `forms` forms at least, none added past them.
  bool forms_agree(std::uint64_t forms) const { return fewest_forms_ >= forms && padded_to_ <= forms; }

  std::size_t held() const { return text_.size() + scratch_.size(); }
  void begin_file(const std::string& target_path, const PoHeader& header);
  bool file_begun() const { return file_.has_value(); }
  [[nodiscard]] bool drain();
  // Whether a file begun early was begun with this header; `write` needs it to be.
  bool begun_with(const PoHeader& header) const;

  // The catalog of `header` and the entries, replacing the target only once it is complete; the
  // number of entries.
  InterchangeResult<std::uint64_t> write(const std::string& target_path, const PoHeader& header) &&;

 private:
  void render_current();
  PoEntryGrouping grouping_;
  PoEntry current_;
  std::uint64_t entries_ = 0;
  std::uint64_t plural_forms_ = 0;  // of the entries rendered
  std::uint64_t pad_forms_ = 0;
  std::uint64_t fewest_forms_ = UINT64_MAX, padded_to_ = 0;  // of the plural entries rendered
  PoTextBlocks text_;    // held while no file is begun
  PoTextBuffer scratch_{65536};  // the latest text
  std::optional<ReplacingFileWriter> file_;
  std::string file_header_;
  std::optional<InterchangeError> fault_;  // the first entry that cannot be written; `write` fails
};

// The forms a plural entry has (its highest index and 1, at least 1), 0 for a singular entry.
std::uint64_t plural_form_count(const PoEntry& entry);

// `own_target_locale`: see PoEntryGrouping::set_own_target_locale.
InterchangeResult<std::vector<PoEntry>> build_po_entries(std::vector<UnitEntry>&& units,
                                                         const std::optional<std::string>& target_locale, PoMode mode,
                                                         std::optional<std::uint32_t> nplurals,
                                                         const std::optional<std::string>& own_target_locale = {});

std::optional<std::uint32_t> plural_index_from_unit_id(std::string_view unit_id);
std::vector<std::string> po_header_extension_lines(const StringMap& extensions, std::string_view key,
                                                   std::string_view alias);

bool is_domain_header_unit(const StringMap& unit_extensions);
// The same for extensions with unique keys (a host dict's), from the places found in them.
bool is_domain_header_unit(const StringMap& unit_extensions, const PoUnitKeys& keys);
// Folds the unit's header lines and comments into the document extensions.
InterchangeResult<void> merge_domain_header_unit(StringMap& document_extensions, const Data& unit);

// The whole export core of a catalog: model, then the file (created only once the model is built).
struct PoExportRequest {
  std::string target_path;
  std::string source_locale;  // read by the XML exports only
  std::optional<std::string> target_locale;
  // The catalog's Language: the target locale, else the document's one language (its first
  // target locale).
  std::optional<std::string> language;
  // The document's target locale when it has one only: that of the units' own targets.
  std::optional<std::string> own_target_locale;
  StringMap extensions;
  std::vector<UnitEntry> units;
  PoMode mode = PoMode::Auto;
};
// The request's locales from the document's target locale (the chosen one, if any) and its list
// of target locales: false when that list holds several languages and none is chosen, so there
// is no one catalog to write.
bool set_export_locales(PoExportRequest& request, std::optional<std::string> target_locale,
                        const std::vector<std::string>& target_locales);
InterchangeResult<std::uint64_t> export_po_catalog(PoExportRequest&& request);
// The file half of it: the catalog made of `header` and `entries`, replacing the target only once
// it is complete; the number of entries.
InterchangeResult<std::uint64_t> write_po_catalog(const std::string& target_path, const PoHeader& header,
                                                  const std::vector<PoEntry>& entries);

}  // namespace quvex::po
