/*
 * Groups translation units into gettext entries and writes them, under a header built from
 * document extensions, as one catalog. export_po_catalog first feeds the units to PoEntryStream,
 * which holds a single open entry and renders it when a unit with another key arrives. If a unit
 * returns to an entry already rendered, or the plural counts do not agree afterwards, the units
 * are grouped again by PoEntryBuilder with the whole catalog in memory. Both ways share
 * PoEntryGrouping, whose calls go in the order place, start for a new entry, then merge. The
 * stream copies from the units instead of moving, because the second pass needs them intact.
 */
#include "po/po_export.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/locale.hpp"
#include "base/random.hpp"
#include "base/siphash.hpp"
#include "base/stop_check.hpp"
#include "base/text.hpp"
#include "po/po_document.hpp"
#include "po/plural_forms.hpp"
#include "po/po_metadata.hpp"
#include "base/replacing_file_writer.hpp"
#include "placeholder/tag_index.hpp"
#include "po/po_text.hpp"
#include "po/po_writer.hpp"
#include "po/unit_id_encoding.hpp"
#include "xml/chars.hpp"

namespace quvex::po {
namespace {

// The plain key wins over its alias: "po_metadata_json" is looked up first, then
// "property.x_po_metadata_json". Null when neither is there.
const std::string* lookup_with_alias(const StringMap& ext, std::string_view key) {
  if (const std::string* v = find_in(ext, key)) return v;
  std::string alias = "property.x_";
  alias += key;
  return find_in(ext, alias);
}

// A comment of any kind but "translator", or of no kind, becomes an extracted one. `unique` is for
// the later units of an entry, whose forms may repeat the same comments.
void add_comment(PoEntry& e, const Comment& c, bool unique) {
  const std::string* kind = find_in(c.extensions, "po_comment_kind");
  auto& list = kind && *kind == "translator" ? e.translator_comments : e.extracted_comments;
  if (unique)
    push_unique_string(list, c.context);
  else
    list.push_back(c.context);
}

// The place of the target of the chosen locale among the unit's texts (the best match; `tie`
// another as good), else with none chosen of the only one; the count of targets for none. A
// catalog of one language takes no text of another.
std::size_t chosen_target(const Data& d, const std::optional<std::string>& target_locale, std::size_t& tie) {
  const std::size_t n = d.targets.size();
  tie = n;
  if (!target_locale) return n == 1 && d.targets[0].text && !d.targets[0].text->empty() ? 0 : n;
  // A target without text is offered as null, because target_text dereferences the text at
  // whatever index is chosen.
  return choose_locale(*target_locale, n, [&d](std::size_t i) { return d.targets[i].text ? &d.targets[i].locale : nullptr; },
                       tie);
}

// `own`: whether the unit's own target (one without a locale) is one of the chosen locale.
std::string* target_text(Data& d, const std::optional<std::string>& target_locale, bool own) {
  // A unit's own target shuts out the list: when it is not of the chosen locale the result is
  // null, and `targets` is not searched.
  if (d.target) return own ? &*d.target : nullptr;
  std::size_t tie;
  const std::size_t i = chosen_target(d, target_locale, tie);
  return i < d.targets.size() ? &*d.targets[i].text : nullptr;
}

}  // namespace

// One pass over the extensions notes where the known keys stand, so later lookups need no search.
// With "flags" as the third pair, at_[6] becomes 3. The positions hold only for this map and only
// while its pairs keep their places. The order of kNames has to match the key constants that
// callers pass to find and edit.
PoUnitKeys::PoUnitKeys(const StringMap& ext) {
  static constexpr std::string_view kNames[kCount] = {"xliff.ignorable", "gettext_index", "po_entry_index",
                                                      "po_msgid",        "po_msgctxt",    "po_msgid_plural",
                                                      "flags",           "references",    "po_previous",
                                                      "quvex_unit_id",   "xliff_restype"};
  for (std::size_t i = 0; i < ext.size(); ++i)
    for (std::size_t key = 0; key < kCount; ++key)
      if (ext[i].first == kNames[key]) {
        // Stored one higher than the index, so that 0 means absent; of a repeated key the first
        // one counts.
        if (!at_[key]) at_[key] = static_cast<std::uint32_t>(i + 1);
        break;
      }
}

// Splits at each newline and keeps empty pieces: "a\nb" gives two lines, "a\n" gives "a" and an
// empty line, and an empty value gives one empty line. A missing key gives no lines at all.
std::vector<std::string> po_header_extension_lines(const StringMap& extensions, std::string_view key,
                                                   std::string_view alias) {
  const std::string* v = find_in(extensions, key);
  if (!v) v = find_in(extensions, alias);
  std::vector<std::string> out;
  if (!v) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = v->find('\n', start);
    out.emplace_back(*v, start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

InterchangeResult<PoHeader> build_po_header(const StringMap& extensions, const std::optional<std::string>& target_locale) {
  PoHeader h;
  if (const std::string* json = lookup_with_alias(extensions, "po_metadata_json")) {
    auto parsed = parse_po_metadata_object(*json);
    if (!parsed) return err(InterchangeError::message("invalid po_metadata_json extension: " + parsed.error()));
    h.fields = std::move(*parsed);
  }
  // Must come after the stored fields are read, since their assignment replaces the whole list and
  // would drop the defaults.
  set_po_header_defaults(h.fields, target_locale);
  auto lines = [&](const char* key) {
    std::string alias = "property.x_";
    alias += key;
    return po_header_extension_lines(extensions, key, alias);
  };
  h.translator_comments = lines("po_header_translator_comments");
  h.extracted_comments = lines("po_header_extracted_comments");
  h.flags = lines("po_header_flags");
  h.previous = lines("po_header_previous");
  return h;
}

// For "po-7[2]" the bracket is at 4 and the digits between give 2. "a[]" is refused by the size
// check, which asks for at least one character inside the brackets. Other content is left to
// parse_po_u32 to judge.
std::optional<std::uint32_t> plural_index_from_unit_id(std::string_view id) {
  // The closing bracket first: most ids end otherwise, and the search back is then not made.
  if (id.empty() || id.back() != ']') return std::nullopt;
  std::size_t open = id.rfind('[');
  if (open == std::string_view::npos || id.size() < open + 3) return std::nullopt;
  return parse_po_u32(id.substr(open + 1, id.size() - open - 2));
}

// Copies the text into block storage and returns a view of the copy. A block with too little room
// is left as it is and a new one is added, so views given out earlier stay good. Block sizes
// double up to kLastBlock; a longer text gets a block of its own size.
std::string_view PoEntryKeys::keep(std::string_view text) {
  if (text.empty()) return {};
  if (blocks_.empty() || text.size() > blocks_.back().size() - used_) {
    const std::size_t next = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size() * 2, kLastBlock);
    blocks_.emplace_back(std::max(next, text.size()));
    used_ = 0;
  }
  char* at = blocks_.back().data() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

// Keeps the key's text and its entry position in a raw array of HashedKey. A full array is
// replaced by one of twice the size, at least 64 keys, and its records are copied over as bytes,
// so HashedKey has to stay trivially copyable.
void PoEntryKeys::push_key(std::string_view text, std::size_t position) {
  const std::size_t capacity = keys_.size() / sizeof(HashedKey);
  if (hashed_ == capacity) {
    PoPages more(std::max<std::size_t>(64, capacity * 2) * sizeof(HashedKey));
    if (hashed_) std::memcpy(more.data(), keys_.data(), hashed_ * sizeof(HashedKey));
    keys_ = std::move(more);
  }
  new (keys_.data() + hashed_ * sizeof(HashedKey)) HashedKey{keep(text), position};
  ++hashed_;
}

// `count` must be a power of two, because mask_ is used to wrap the probes. The new pages are read
// as empty slots and so have to start zeroed. In the constructor's call mask_ is still 0, which
// makes the old count 0 and skips the copying.
void PoEntryKeys::rehash(std::size_t count) {
  PoPages old(std::move(slots_));
  const std::size_t old_count = mask_ ? mask_ + 1 : 0;
  slots_ = PoPages(count * sizeof(Slot));
  mask_ = count - 1;
  Slot* table = slots();
  const Slot* from = reinterpret_cast<const Slot*>(old.data());
  for (std::size_t k = 0; k < old_count; ++k) {
    const Slot& s = from[k];
    if (s.key == 0) continue;
    // The slot is found again from the key's full hash: its text is kept.
    std::size_t i = static_cast<std::size_t>(siphash13(key_, hashed_at(s.key - 1).text)) & mask_;
    while (table[i].key != 0) i = (i + 1) & mask_;
    // The slot moves unchanged: its tag and its index into the keys do not depend on the table's
    // size.
    table[i] = s;
  }
}

PoEntryKeys::PoEntryKeys(std::size_t expected) : key_(random_sip_key()) {
  // At most three quarters full once the expected keys are in.
  std::size_t count = 64;
  while (count / 4 * 3 < expected) count *= 2;
  // For 1000 expected keys the loop passes 1024, whose three quarters are 768, and stops at 2048.
  rehash(count);
  keys_ = PoPages(std::max<std::size_t>(expected, 64) * sizeof(HashedKey));
  // A catalog's entries are numbered from 0 and are no more than its units.
  number_bound_ = expected + 64;
  numbered_ = PoPages(number_bound_ * sizeof(std::uint32_t));
}

// Brings a unit id such as "po-entry-12" to the same number as a "po_entry_index" of "12", so
// units named either way meet in one entry.
std::optional<std::size_t> PoEntryKeys::entry_number(std::string_view text) const {
  constexpr std::string_view prefix = "po-entry-";
  if (!text.starts_with(prefix)) return std::nullopt;
  return number_of(text.substr(prefix.size()));
}

// Reads a decimal number only in its shortest form: "07" is refused and stays a text key distinct
// from "7". Ten digits at most also keep the sum far from overflowing 64 bits.
std::optional<std::size_t> PoEntryKeys::number_of(std::string_view digits) const {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The numbered table has no room beyond the bound, so a larger number goes through the hashed
  // keys as text. With 1000 expected units the bound is 1064.
  if (n >= number_bound_) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// The table gives an entry's position plus one, and 0 for a number not seen yet. `number` must be
// below number_bound_, as number_of ensures. New positions come from the same count_ as in
// find_or_add, so numbered and hashed entries share one sequence.
std::pair<std::size_t, bool> PoEntryKeys::find_or_add_number(std::size_t number) {
  auto* table = reinterpret_cast<std::uint32_t*>(numbered_.data());
  if (table[number]) return {table[number] - 1, false};
  const std::size_t position = count_;
  if (position >= UINT32_MAX) throw std::length_error("too many PO entries");  // beyond any host dict
  table[number] = static_cast<std::uint32_t>(position + 1);
  ++count_;
  return {position, true};
}

// Open addressing with linear probing: the low bits of the hash pick the first slot and the high
// 32 bits are its tag, so texts are compared only when tags agree. `h` must be the hash of this
// very text under key_, since rehash computes it again from the kept text.
std::pair<std::size_t, bool> PoEntryKeys::find_or_add(std::string_view text, std::uint64_t h) {
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  Slot* table = slots();
  std::size_t i = static_cast<std::size_t>(h) & mask_;
  for (; table[i].key != 0; i = (i + 1) & mask_)
    if (const HashedKey& k = hashed_at(table[i].key - 1); table[i].tag == tag && k.text == text)
      return {k.position, false};
  const std::size_t position = count_;
  if (position >= UINT32_MAX) throw std::length_error("too many PO entries");  // beyond any host dict
  push_key(text, position);
  ++count_;
  // The slot refers to the key's place in keys_, counted from 1, and not to the entry's position.
  // The two differ once numbered entries have taken positions too.
  table[i] = Slot{tag, static_cast<std::uint32_t>(hashed_)};
  // Empty slots must remain, or a probe for an absent key would not end. In a table of 64 the 49th
  // key brings the step to 128. `table` is stale after this call.
  if (hashed_ > (mask_ + 1) / 4 * 3) rehash((mask_ + 1) * 2);
  return {position, true};
}

// Puts the codes' original text back between the text parts. With parts "Hi ", a code for "{name}"
// and "!", the text "Hi !" becomes "Hi {name}!". It returns false and leaves `out` alone when the
// parts do not add up to the text exactly or when there is no code, and the caller then uses the
// plain text.
bool text_with_original_data(std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tags,
                             std::string& out) {
  std::size_t at = 0;
  bool data = false;
  for (const SegmentPart& p : parts) {
    if (const auto* t = std::get_if<TextPart>(&p)) {
      // `at` does not pass the end of the text, as each step follows a full match; a text that is
      // too short gives a shorter piece here and fails the comparison.
      if (text.substr(at, t->value.size()) != t->value) return false;
      at += t->value.size();
    } else {
      data = true;
    }
  }
  if (at != text.size() || !data) return false;
  const placeholder::TagIndex index(tags);
  out.clear();
  out.reserve(text.size());
  for (const SegmentPart& p : parts) {
    if (const auto* t = std::get_if<TextPart>(&p)) {
      // A code that is missing from the map or has no original text adds nothing.
      out += t->value;
    } else if (auto i = index.find(std::get<CodePart>(p).ref); i && tags[*i].second.original_text) {
      out += *tags[*i].second.original_text;
    }
  }
  return true;
}

std::optional<std::pair<const std::vector<SegmentPart>*, const TagMap*>> target_tags_of(const Data& d,
                                                                                          const std::string* text) {
  if (!text) return std::nullopt;
  if (d.target && text == &*d.target)
    return d.tags ? std::optional(std::pair(&d.tags->target_parts, &d.tags->target_tag_map)) : std::nullopt;
  for (const auto& t : d.targets)
    if (t.text && text == &*t.text && t.tags) return std::pair(&t.tags->parts, &t.tags->tag_map);
  return std::nullopt;
}

PoMessageKeys::PoMessageKeys(std::size_t expected) : key_(random_sip_key()) {
  // At most half full once the expected pairs are in.
  std::size_t count = 64;
  while (count / 2 < expected) count *= 2;
  // For 1000 expected pairs this is 2048 slots, as half of 1024 would not hold them.
  slots_ = PoPages(count * sizeof(std::uint64_t));
  mask_ = count - 1;
}

// Doubles the table and places the hashes anew. They carry all that is needed, since the table
// holds no texts.
void PoMessageKeys::grow() {
  PoPages old(std::move(slots_));
  const std::size_t old_count = mask_ + 1;
  slots_ = PoPages(2 * old_count * sizeof(std::uint64_t));
  mask_ = 2 * old_count - 1;
  std::uint64_t* table = slots();
  const auto* from = reinterpret_cast<const std::uint64_t*>(old.data());
  for (std::size_t k = 0; k < old_count; ++k)
    if (const std::uint64_t o = from[k]) {
      // Shifted by one because the lowest bit is set in every stored hash and would leave half of
      // the start slots unused; add uses the same rule.
      std::size_t i = static_cast<std::size_t>(o >> 1) & mask_;
      while (table[i]) i = (i + 1) & mask_;
      table[i] = o;
    }
}

// Flattened: the hasher's state stays in registers through its three writes.
[[gnu::flatten]] std::uint64_t PoMessageKeys::hash(const std::optional<std::string>& msgctxt,
                                                   std::string_view msgid) const {
  SipHasher13 h(key_);
  // Lengths first, so that no two pairs give the same bytes.
  const std::uint64_t sizes[2] = {msgctxt ? msgctxt->size() + 1 : 0, msgid.size()};
  // A missing context counts as 0 and an empty one as 1, so an entry with an empty msgctxt differs
  // from one without any.
  h.write(sizes, sizeof sizes);
  if (msgctxt) h.write(*msgctxt);
  h.write(msgid);
  // The set bit keeps the hash from being 0, the mark of an empty slot.
  return h.finish() | 1;
}

// Returns false when the hash is already held. Only hashes are compared, so two different pairs
// that share one would count as a repeat; the later message then merely gets its unit id as
// context.
bool PoMessageKeys::add(std::uint64_t v) {
  // Grows before probing, so at least half of the slots are empty and the search ends. A table of
  // 64 grows when a call finds 32 hashes in it, even if the new one turns out to be a repeat.
  if (2 * (count_ + 1) > mask_ + 1) grow();
  std::uint64_t* table = slots();
  std::size_t i = static_cast<std::size_t>(v >> 1) & mask_;
  for (; table[i]; i = (i + 1) & mask_)
    if (table[i] == v) return false;
  table[i] = v;
  ++count_;
  return true;
}

std::uint64_t prepare_message(PoEntry& e, std::string_view unit_id, const PoMessageKeys& keys) {
  // In gettext an empty msgid without a context is the catalog's header entry, so a message with
  // an empty text takes its unit id as context.
  if (e.msgid.empty() && !e.msgctxt) e.msgctxt.emplace(unit_id);
  const std::uint64_t h = keys.hash(e.msgctxt, e.msgid);
  keys.prefetch(h);
  return h;
}

void make_message_distinct(PoEntry& e, std::string_view unit_id, PoMessageKeys& keys) {
  make_message_distinct(e, unit_id, keys, prepare_message(e, unit_id, keys));
}

// The first message with a given context and msgid keeps them. A repeat has its context replaced
// by the unit id, then by "id (2)", "id (3)" and so on until the pair is new. `hash` must come
// from prepare_message for the entry's present msgid and msgctxt.
void make_message_distinct(PoEntry& e, std::string_view unit_id, PoMessageKeys& keys, std::uint64_t hash) {
  if (keys.add(hash)) return;
  std::optional<std::string> context(std::in_place, unit_id);
  for (std::uint64_t n = 2; !keys.add(context, e.msgid); ++n) {
    context->assign(unit_id);
    context->append(" (");
    append_decimal(*context, n);
    context->push_back(')');
  }
  e.msgctxt = std::move(context);
}

PoEntryGrouping::PoEntryGrouping(const std::optional<std::string>& target_locale, PoMode mode,
                                 std::optional<std::uint32_t> nplurals, std::size_t expected_units)
    : target_locale_(target_locale),
      mode_(mode),
      nplurals_(nplurals),
      keys_(expected_units),
      messages_(expected_units) {}

// Tells whether place would have kept and skipped the same plural forms under another count. If
// form 2 was the highest kept and form 3 the lowest skipped, only a count of 3 agrees. With
// nothing skipped, having no count agrees as well.
bool PoEntryGrouping::same_under(std::optional<std::uint32_t> nplurals) const {
  const bool kept_stay = !max_kept_ || !nplurals || *max_kept_ < *nplurals;
  const bool skipped_stay = !min_skipped_ || (nplurals && *min_skipped_ >= *nplurals);
  return kept_stay && skipped_stay;
}

// Finds the entry a unit belongs to, or nothing when the unit is to be left out. A locale conflict
// does not stop it: the first one is stored as the refusal, which callers must check after the
// last unit. `before_lookup` runs only when the key differs from the previous unit's, after the
// prefetch of a hashed key, so that its work fills the wait for memory.
template <class F>
std::optional<PoEntryGrouping::Place> PoEntryGrouping::place(std::string_view unit_id, const Data& d,
                                                             const PoUnitKeys& keys, F&& before_lookup) {
  const StringMap& ext = d.extensions;
  // White space between XLIFF 2 segments belongs to their unit, not to a message of its own.
  if (const std::string* ignorable = keys.find(ext, PoUnitKeys::kIgnorable); ignorable && *ignorable == "true")
    return std::nullopt;
  const std::optional<std::uint32_t> id_index = plural_index_from_unit_id(unit_id);

  // The form's index is taken from the plural's own extensions, then from the unit's, then from
  // the "[n]" ending of the id, and is 0 otherwise. A text that does not parse also falls through
  // to the id.
  const std::string* index_text = nullptr;
  if (d.plural) index_text = find_in(d.plural->extensions, "gettext_index");
  if (!index_text) index_text = keys.find(ext, PoUnitKeys::kGettextIndex);
  std::optional<std::uint32_t> index = index_text ? parse_po_u32(*index_text) : std::nullopt;
  if (!index) index = id_index;
  const std::uint32_t plural_index = index.value_or(0);

  const std::string* entry_index = keys.find(ext, PoUnitKeys::kEntryIndex);
  std::string_view key = unit_id;
  // A numbered key ("po-entry-N") goes by its number: its text need not be made or kept.
  std::optional<std::size_t> number;
  if (entry_index) {
    number = keys_.number_of(*entry_index);
    if (!number) {
      // Built in a member because `key` is a view of it and is used until the end of the method.
      built_ = "po-entry-";
      built_ += *entry_index;
      key = built_;
    }
  } else {
    // A "[n]" ending names a plural form only on a unit with a plural text: units with ids such
    // as "items[0]" and "items[1]" are messages of their own, not one message keeping the last.
    if (id_index && (d.plural || keys.find(ext, PoUnitKeys::kMsgidPlural))) key = key.substr(0, key.rfind('['));
    number = keys_.entry_number(key);
  }

  if (d.plural) {
    // With two forms declared, form 2 is dropped and the unit starts no entry. The lowest skipped
    // and highest kept indexes are noted for same_under.
    if (nplurals_ && plural_index >= *nplurals_) {
      min_skipped_ = std::min(min_skipped_.value_or(plural_index), plural_index);
      return std::nullopt;
    }
    max_kept_ = std::max(max_kept_.value_or(plural_index), plural_index);
  }
  // With no locale chosen, two filled targets leave no way to tell which belongs in the catalog.
  // Empty targets do not count.
  if (!refusal_ && !target_locale_ && !d.target && d.targets.size() > 1) {
    std::size_t texts = 0;
    for (const auto& t : d.targets) texts += t.text && !t.text->empty();
    if (texts > 1) refusal_ = InterchangeError::message(multiple_targets_message(unit_id));
  }
  // A unit's own target has no locale of its own, so the document's stands in for it in the check
  // that the catalog takes one language.
  if (target_locale_ && !refusal_ && d.target && own_taken_ && own_locale_ && !taken_.offer(*own_locale_))
    refusal_ = InterchangeError::message(document_locale_tie_message(taken_.longest(), taken_.refused(), *target_locale_));
  if (target_locale_ && !refusal_ && !d.target && !d.targets.empty()) {
    std::size_t tie;
    const std::size_t i = chosen_target(d, target_locale_, tie);
    if (tie < d.targets.size())
      refusal_ = InterchangeError::message(
          locale_tie_message(unit_id, d.targets[i].locale, d.targets[tie].locale, *target_locale_));
    // Each unit takes its closest match; the document's must be one language.
    else if (i < d.targets.size() && !taken_.offer(d.targets[i].locale))
      refusal_ = InterchangeError::message(
          document_locale_tie_message(taken_.longest(), taken_.refused(), *target_locale_));
  }
  // Consecutive units of one entry, such as the forms of a plural, end here without a table lookup
  // and without `before_lookup`. last_key_ is not updated by numbered keys and may be old, so it
  // is compared only when the last key was a text.
  if (last_position_ && (number ? number == last_number_ : !last_number_ && key == last_key_))
    return Place{*last_position_, false, plural_index, keys, id_index};
  std::pair<std::size_t, bool> found;
  if (number) {
    before_lookup();
    found = keys_.find_or_add_number(*number);
  } else {
    const std::uint64_t h = keys_.hash(key);
    keys_.prefetch(h);
    before_lookup();
    found = keys_.find_or_add(key, h);
  }
  const auto [position, is_new] = found;
  last_number_ = number;
  if (!number) last_key_.assign(key);
  last_position_ = position;
  return Place{position, is_new, plural_index, keys, id_index};
}

std::optional<PoEntryGrouping::Place> PoEntryGrouping::place(std::string_view unit_id, const Data& d) {
  return place(unit_id, d, PoUnitKeys(d.extensions), [] {});
}

namespace {

// Copying with assign lets the target reuse its buffer; after a move `from` must not be read for
// its old text.
void take(std::string& to, std::string& from, bool consume) {
  if (consume)
    to = std::move(from);
  else
    to.assign(from);
}

}  // namespace

// Fills what an entry takes from its first unit: msgid, context, plural text, flags, references
// and comments. The translation is left to merge. The msgid comes from the "po_msgid" extension,
// else from the id after its separator, else in TargetAsSource mode from the whole id, else from
// the source with its codes restored where possible.
void PoEntryGrouping::start(PoEntry& e, std::string_view unit_id, Data& d, const Place& place, bool consume) {
  StringMap& ext = d.extensions;
  const std::optional<std::uint32_t> id_index = place.id_index;
  // Gettext joins a context and a msgid with this byte: "menu\x04Open" gives the context "menu"
  // and the msgid "Open".
  const std::size_t sep = unit_id.find('\x04');
  const PoUnitKeys& keys = place.keys;
  std::string* po_msgid = keys.edit(ext, PoUnitKeys::kMsgid);
  if (po_msgid)
    take(e.msgid, *po_msgid, consume);
  else if (sep != std::string::npos)
    e.msgid.assign(unit_id.substr(sep + 1));
  else if (mode_ == PoMode::TargetAsSource)
    e.msgid.assign(unit_id);
  else if (!d.tags || !text_with_original_data(d.source, d.tags->source_parts, d.tags->source_tag_map, e.msgid))
    take(e.msgid, d.source, consume);
  if (std::string* v = keys.edit(ext, PoUnitKeys::kMsgctxt)) {
    take(e.msgctxt.emplace(), *v, consume);
  } else if (sep != std::string::npos) {
    e.msgctxt.emplace(unit_id.substr(0, sep));
  } else {
    // The last resort is the first comment that has a context key; later ones are not used.
    for (const auto& c : d.comments)
      if (c.context_key) {
        e.msgctxt = *c.context_key;
        break;
      }
  }
  // Only viewed, never taken, because `id` may point into it until the end of this method.
  const std::string* carried = keys.find(ext, PoUnitKeys::kCarriedId);
  std::string_view id = unit_id;
  if (carried)
    id = *carried;
  else if (d.plural && id_index)
    id = id.substr(0, id.rfind('['));
  // The pair's slot is fetched while the rest of the entry is made.
  const std::uint64_t message = prepare_message(e, id, messages_);
  if (std::string* v = keys.edit(ext, PoUnitKeys::kMsgidPlural))
    take(e.msgid_plural, *v, consume);
  else if (d.plural)
    e.msgid_plural = d.plural->variant;
  // The fuzzy mark is not carried over from here; merge sets it by the unit's status.
  if (const std::string* v = keys.find(ext, PoUnitKeys::kFlags)) e.flags = non_fuzzy_po_flags(*v);
  if (const std::string* v = keys.find(ext, PoUnitKeys::kReferences))
    assign_po_reference_text(*v, e.references);
  else
    e.references.clear();
  if (const std::string* v = keys.find(ext, PoUnitKeys::kPrevious)) e.previous = po_text_lines(*v);
  e.msgid_line = 1;
  for (auto& c : d.comments) add_comment(e, c, false);
  // The hash made above is still right, as neither msgid nor msgctxt has changed since.
  make_message_distinct(e, id, messages_, message);
  // Checked after the message was made distinct, since that may have added a context. An id equal
  // to the msgid of an entry without context needs no comment of its own: "Open" with msgid "Open"
  // gets none, but a second such message has a context by now and gets one.
  const bool plain = !e.msgctxt && !e.msgid.empty() && id == e.msgid && xml::is_xml_text(e.msgid);
  bool write_id;
  if (carried)
    write_id = !plain;
  else if (po_msgid)
    write_id = false;
  else
    write_id = !plain;
  if (write_id) e.extracted_comments.push_back(encode_unit_id(id));
}

// Adds one unit's translation to its entry and is called for the first unit as well, after start.
// A unit without a usable target gives an empty text, which is how gettext shows an untranslated
// message.
void PoEntryGrouping::merge(PoEntry& e, Data& d, const Place& place, bool consume) {
  std::string* text = target_text(d, target_locale_, own_taken_);
  std::string empty;
  if (!text) text = &empty;
  std::string coded;
  if (auto tags = target_tags_of(d, text); tags && text_with_original_data(*text, *tags->first, *tags->second, coded))
    text = &coded;
  // A translation nobody has reviewed yet must not be compiled as if it were.
  const bool unreviewed = d.status == TranslationStatus::Draft || d.status == TranslationStatus::Rejected ||
                          (d.status == TranslationStatus::New && !text->empty());
  if (!e.msgid_plural.empty() || d.plural) {
    // An entry started by a unit without a plural text becomes plural when a later form brings
    // one.
    if (e.msgid_plural.empty()) e.msgid_plural = d.plural->variant;
    // Forms are appended as they arrive, repeats included; normalize_plural_texts must run before
    // the entry is written.
    auto& form = e.msgstr_plural.emplace_back(place.plural_index, std::string());
    take(form.second, *text, consume);
  } else {
    take(e.msgstr, *text, consume);
  }
  // The comments of the entry's first unit were already added by start.
  if (!place.is_new)
    for (const auto& c : d.comments) add_comment(e, c, true);
  // One such form marks the whole entry, because gettext flags belong to the entry and not to a
  // single form.
  if (unreviewed && std::find(e.flags.begin(), e.flags.end(), "fuzzy") == e.flags.end())
    e.flags.insert(e.flags.begin(), "fuzzy");
}

PoEntryBuilder::PoEntryBuilder(const std::optional<std::string>& target_locale, PoMode mode,
                               std::optional<std::uint32_t> nplurals, std::size_t expected_units)
    : grouping_(target_locale, mode, nplurals, expected_units) {
  entries_.reserve(expected_units);
}

void PoEntryBuilder::add(std::string_view unit_id, Data& d) {
  // The unit is consumed: its texts move into the entries instead of being copied.
  const auto place = grouping_.place(unit_id, d);
  if (!place) return;
  // Positions are given out in the order in which keys first appear, and a new place adds exactly
  // one entry, so a position is also the index into entries_.
  if (place->is_new) grouping_.start(entries_.emplace_back(), unit_id, d, *place, true);
  grouping_.merge(entries_[place->position], d, *place, true);
}

std::vector<PoEntry> PoEntryBuilder::finish() && {
  for (auto& e : entries_) normalize_plural_texts(e.msgstr_plural);
  return std::move(entries_);
}

PoEntryStream::PoEntryStream(const std::optional<std::string>& target_locale, PoMode mode,
                             std::optional<std::uint32_t> nplurals, std::size_t expected_units)
    : grouping_(target_locale, mode, nplurals, expected_units) {}

// The highest index plus one, not the number of texts: forms 0 and 3 make 4. The sum is in 64 bits
// because the index may be the largest 32-bit value. A plural entry without texts counts as 1, an
// entry that is not plural as 0.
std::uint64_t plural_form_count(const PoEntry& e) {
  if (e.msgid_plural.empty()) return 0;
  std::uint32_t last = 0;
  for (const auto& [index, text] : e.msgstr_plural) last = std::max(last, index);
  return std::uint64_t{last} + 1;
}

// The open entry is counted too, as it has not been through render_current yet.
std::uint64_t PoEntryStream::plural_forms() const {
  return entries_ > 0 ? std::max(plural_forms_, plural_form_count(current_)) : plural_forms_;
}

// Closes the open entry and appends it to scratch_. Its forms are counted before padding, so
// plural_forms_ tells what the units brought, while fewest_forms_ is taken after padding and tells
// what was written.
void PoEntryStream::render_current() {
  plural_forms_ = std::max(plural_forms_, plural_form_count(current_));
  normalize_plural_texts(current_.msgstr_plural);
  if (!current_.msgid_plural.empty()) {
    if (pad_plural_texts(current_.msgstr_plural, pad_forms_)) padded_to_ = std::max(padded_to_, pad_forms_);
    fewest_forms_ = std::min(fewest_forms_, plural_form_count(current_));
  }
  // Only the first fault is kept, and write reports it.
  if (auto r = write_checked_po_entry(scratch_, current_); !r && !fault_) fault_ = std::move(r).error();
  // Without a file the text is gathered in blocks; with one it stays in scratch_ until drain or
  // write passes it on.
  if (!file_ && scratch_.size() >= 32768) {
    text_.append(scratch_.view());
    scratch_.clear();
  }
}

// Starts the output early, so the rendered text need not stay in memory. Failure is silent here:
// without a file the text keeps gathering, and write tries to create the file again and reports
// the error.
void PoEntryStream::begin_file(const std::string& target_path, const PoHeader& header) {
  struct stat st;
  // Goes on only for a regular file or a path where nothing exists yet; any other kind of target
  // is left to write.
  if (::stat(target_path.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return;
  auto file = ReplacingFileWriter::create(target_path);
  if (!file) return;
  write_po_header(file_header_, header);
  file_.emplace(std::move(*file));
  if (!file_->write(file_header_) || !text_.write_to(*file_)) {
    file_.reset();  // the text is still held
    return;
  }
  // Dropped once it is in the file, since write passes on only scratch_ when a file is open.
  text_ = PoTextBlocks();
}

// Moves the rendered text into the open file, and does nothing without one. After false the text
// is gone from scratch_ and the file is closed, so the stream must not be written any more.
bool PoEntryStream::drain() {
  if (!file_) return true;
  auto r = file_->write(scratch_.view());
  scratch_.clear();
  if (!r) file_.reset();
  return r.ok();
}

// Once a file is begun its header cannot change, and write does not compare the two. This has to
// be asked first if the header may have changed, for instance in its plural forms.
bool PoEntryStream::begun_with(const PoHeader& header) const {
  if (!file_) return true;
  std::string text;
  write_po_header(text, header);
  return text == file_header_;
}

// Returns false when the unit belongs to an entry that is already rendered; the stream is then of
// no use and the units must be grouped anew. For keys a, b, a the third unit closes b, finds a at
// position 0 and fails. A unit that is left out returns true and keeps the current entry open.
bool PoEntryStream::add(std::string_view unit_id, Data& d, const PoUnitKeys& keys) {
  // The last entry is rendered while the key's slot is fetched: a key other than the last one
  // placed is either new or belongs to an earlier entry, which ends the stream anyway.
  bool rendered = false;
  const auto place = grouping_.place(unit_id, d, keys, [&] {
    if (entries_ > 0) render_current();
    rendered = true;
  });
  if (!place) return true;
  if (place->is_new) {
    ++entries_;
    // A fresh entry made in place of the last one, keeping the buffers of its texts and lists;
    // its references, whose strings are kept too, are set by `start`.
    current_.msgid.clear();
    current_.msgid_plural.clear();
    current_.msgstr.clear();
    current_.msgstr_plural.clear();
    current_.msgctxt.reset();
    current_.flags.clear();
    current_.extracted_comments.clear();
    current_.translator_comments.clear();
    current_.previous.clear();
    current_.msgid_line = 0;
    current_.obsolete = false;
    // Nothing is consumed, because the caller may have to build the entries again from the same
    // units.
    grouping_.start(current_, unit_id, d, *place, false);
  } else if (rendered || place->position + 1 != entries_) {
    return false;
  }
  grouping_.merge(current_, d, *place, false);
  return true;
}

// Reports a locale refusal first, then renders the last entry, which may bring a fault of its own,
// and then checks the header. Commit is the last step, so no error path before it reaches the
// commit. The count returned leaves out the header entry.
InterchangeResult<std::uint64_t> PoEntryStream::write(const std::string& target_path, const PoHeader& header) && {
  if (grouping_.refusal()) return err(*grouping_.refusal());
  if (entries_ > 0) render_current();
  if (fault_) return err(std::move(*fault_));
  QUVEX_TRY(check_po_header_fields(header));
  if (!file_) {
    std::string head;
    write_po_header(head, header);
    auto file = ReplacingFileWriter::create(target_path);
    if (!file) return err(InterchangeError(std::move(file).error()));
    file_.emplace(std::move(*file));
    auto r = file_->write(head);
    if (!r) return err(InterchangeError(std::move(r).error()));
    QUVEX_TRY(text_.write_to(*file_));
  }
  // scratch_ holds the latest entries and so follows the gathered blocks.
  auto r = file_->write(scratch_.view());
  if (!r) return err(InterchangeError(std::move(r).error()));
  auto done = file_->commit();
  if (!done) return err(InterchangeError(std::move(done).error()));
  return entries_;
}

// Groups the units whatever their order, with all entries in memory at once. A refusal is returned
// only after the last unit has been added, and the units are used up in either case.
InterchangeResult<std::vector<PoEntry>> build_po_entries(std::vector<UnitEntry>&& units,
                                                         const std::optional<std::string>& target_locale, PoMode mode,
                                                         std::optional<std::uint32_t> nplurals,
                                                         const std::optional<std::string>& own_target_locale) {
  PoEntryBuilder builder(target_locale, mode, nplurals, units.size());
  builder.set_own_target_locale(own_target_locale);
  StopPoll<64> poll;
  // Each unit is released once consumed, so the entries reuse its memory while it is hot.
  for (auto& u : units) {
    if (poll()) return err(InterchangeError(stopped_error()));
    builder.add(u.unit_id, u.data);
    u = UnitEntry();
  }
  units.clear();
  if (builder.refusal()) return err(*builder.refusal());
  return std::move(builder).finish();
}

bool is_domain_header_unit(const StringMap& unit_extensions) {
  for (const auto& [k, v] : unit_extensions)
    if (k == "xliff_restype" && v == "x-gettext-domain-header") return true;
  return false;
}

bool is_domain_header_unit(const StringMap& unit_extensions, const PoUnitKeys& keys) {
  const std::string* restype = keys.find(unit_extensions, PoUnitKeys::kRestype);
  return restype && *restype == "x-gettext-domain-header";
}

// Folds a header unit into the document's extensions, from which build_po_header makes the header.
// A text without fields leaves the stored metadata as it is.
InterchangeResult<void> merge_domain_header_unit(StringMap& doc, const Data& unit) {
  const std::string& text = unit.target ? *unit.target : unit.source;
  auto pairs = po_header_pairs(text);
  if (!pairs.empty()) {
    auto json = encode_po_metadata(pairs);
    if (!json) return err(std::move(json).error());
    string_map_set(doc, "po_metadata_json", *json);
  }
  for (const auto& c : unit.comments) {
    const std::string* kind = find_in(c.extensions, "po_comment_kind");
    const char* key = kind && *kind == "translator" ? "po_header_translator_comments" : "po_header_extracted_comments";
    bool found = false;
    for (auto& [k, v] : doc)
      if (k == key) {
        // Joined by a newline, which po_header_extension_lines splits again: "a" and then "b" come
        // out as two lines.
        v += '\n';
        v += c.context;
        found = true;
        break;
      }
    if (!found) doc.emplace_back(key, c.context);
  }
  return {};
}

// Returns false when no locale is chosen and the document's targets are not of one language; the
// request is then already partly filled. The own locale is set only when the document lists
// exactly one. With no locales at all the result is true and the language stays unset.
bool set_export_locales(PoExportRequest& req, std::optional<std::string> target_locale,
                        const std::vector<std::string>& target_locales) {
  req.target_locale = std::move(target_locale);
  if (target_locales.size() == 1) req.own_target_locale = target_locales[0];
  if (req.target_locale) {
    req.language = req.target_locale;
    return true;
  }
  TakenLocales one;
  for (const auto& l : target_locales)
    if (!one.offer(l)) return false;
  if (!target_locales.empty()) req.language = target_locales[0];
  return true;
}

InterchangeResult<std::uint64_t> export_po_catalog(PoExportRequest&& req) {
  auto header = build_po_header(req.extensions, req.language);
  if (!header) return err(std::move(header).error());
  // Read before any plural forms are added to the header, so that both passes below skip the same
  // forms.
  const auto nplurals = po_nplurals(header->fields);
  {
    PoEntryStream stream(req.target_locale, req.mode, nplurals, req.units.size());
    stream.set_own_target_locale(req.own_target_locale);
    stream.set_pad_forms(language_plural_count(header->fields));
    bool streamed = true;
    for (auto& u : req.units)
      if (!(streamed = stream.add(u.unit_id, u.data))) break;
    if (streamed) {
      // A copy, because the second pass needs the header without these forms and adds its own
      // count.
      PoHeader with_forms = *header;
      std::uint64_t pad = 0;
      if (const std::uint64_t forms = stream.plural_forms()) pad = add_plural_forms(with_forms.fields, forms);
      // Must be set before write, which renders the last entry and pads it to this count.
      stream.set_pad_forms(pad);
      // Entries rendered short of a count the language's own did not give are built again whole.
      if (stream.forms_agree(pad)) {
        // The stream has copied what it needs, so the units' memory is released before writing;
        // swapping with an empty vector gives up the capacity too.
        std::vector<UnitEntry>().swap(req.units);
        return std::move(stream).write(req.target_path, with_forms);
      }
    }
  }
  // The units are still whole here, as the stream only read them.
  auto entries = build_po_entries(std::move(req.units), req.target_locale, req.mode, nplurals, req.own_target_locale);
  if (!entries) return err(std::move(entries).error());
  std::uint64_t forms = 0;
  // The highest count over all entries is needed before the first one is padded.
  for (const PoEntry& e : *entries) forms = std::max(forms, plural_form_count(e));
  if (forms)
    if (const std::uint64_t pad = add_plural_forms(header->fields, forms))
      for (PoEntry& e : *entries)
        if (!e.msgid_plural.empty()) pad_plural_texts(e.msgstr_plural, pad);
  return write_po_catalog(req.target_path, *header, *entries);
}

// Writes entries that are already normalized and padded. The commit follows the writer's finish,
// so a failed header or entry returns without it.
InterchangeResult<std::uint64_t> write_po_catalog(const std::string& target_path, const PoHeader& header,
                                                  const std::vector<PoEntry>& entries) {
  auto file = ReplacingFileWriter::create(target_path);
  if (!file) return err(InterchangeError(std::move(file).error()));
  PoCatalogWriter writer(*file);
  QUVEX_TRY(writer.header(header));
  for (const auto& e : entries) QUVEX_TRY(writer.entry(e));
  QUVEX_TRY(writer.finish());
  auto done = file->commit();
  if (!done) return err(InterchangeError(std::move(done).error()));
  return static_cast<std::uint64_t>(entries.size());
}

}  // namespace quvex::po
