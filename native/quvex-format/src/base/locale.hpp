// One spelling for locale tags ("EN_us" -> "en-US", "zh_hant_tw" -> "zh-Hant-TW") and their
// language. No validation: every string has a result of the same length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quvex {

std::string normalize_locale(std::string_view tag);
std::string locale_language(std::string_view tag);

// How a tag answers a chosen locale, tags compared with ASCII case ignored and "_" as "-": the
// chosen one itself, or one of the two is the other with subtags taken off its end ("de" and
// "de-DE", "de-CH" and "de-CH-1996"; not "pt-PT" and "pt-BR"). An empty tag matches only another.
enum class LocaleMatch : std::uint8_t { None, Looser, Exact };
LocaleMatch match_locale(std::string_view tag, std::string_view chosen);

// Whether `tag` is `locale` with subtags taken off its end ("en" and "en-US"): the language it
// is of, not a variant of it.
bool locale_shortens(std::string_view tag, std::string_view locale);

// How close a tag is to a chosen locale, 0 for no match: an exact match is the closest; else
// the more subtags the two share the closer, and of those the one with fewer subtags beside
// them ("de-DE" is closer to "de-DE-x-y" than "de" is, "de-DE" to "de" than "de-DE-1996"). Two
// tags equally close are one locale or do not match each other.
std::uint32_t locale_closeness(std::string_view tag, std::string_view chosen);

// The best of several tags for a chosen locale, offered one at a time: the closest wins, and two
// tags that are not one locale equally close at the best tie.
class LocaleChoice {
 public:
  enum class Offer : std::uint8_t {
    None,    // no match, or one below the best so far
    Better,  // the first match, or one above the best so far: the new best
    Same,    // as good as the best, and its locale
    Tie,     // as good as the best, another locale
  };
  LocaleChoice() = default;  // chooses the empty tag
  explicit LocaleChoice(std::string_view chosen) : chosen_(chosen) {}
  Offer offer(std::string_view tag);
  bool found() const { return best_ != 0; }
  // The two tags that tie at the best level, when two do.
  bool tied() const { return found() && tie_level_ == best_; }
  const std::string& best_tag() const { return best_tag_; }
  const std::string& tie_tag() const { return tie_tag_; }

 private:
  std::string_view chosen_;
  std::uint32_t best_ = 0, tie_level_ = 0;
  std::string best_tag_, tie_tag_;
};

// The place of the best of `count` items for `chosen` (`tag_at(i)` gives an item's tag, or null
// for one that does not take part), the first of its locale; `count` when none matches. `tie` is
// then the place of another item as good (another locale, or the same one again: two texts for
// one locale are no choice either), else `count`.
template <class TagAt>
std::size_t choose_locale(std::string_view chosen, std::size_t count, TagAt tag_at, std::size_t& tie) {
  LocaleChoice choice(chosen);
  std::size_t best = count;
  tie = count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string* tag = tag_at(i);
    if (!tag) continue;
    switch (choice.offer(*tag)) {
      case LocaleChoice::Offer::Better:
        best = i;
        tie = count;
        break;
      case LocaleChoice::Offer::Tie:
      case LocaleChoice::Offer::Same:
        if (tie == count) tie = i;
        break;
      default:
        break;
    }
  }
  return best;
}

// "translation unit {} has targets {} and {} that both match the target locale {}; select one of them"
std::string locale_tie_message(std::string_view unit_id, std::string_view first, std::string_view second,
                               std::string_view chosen);

// The locales a document's units take for one catalog, offered as each unit takes one: one
// language, so each matches every other (they all extend or shorten the longest so far). A locale
// that does not match the longest is refused; the two are then `longest()` and `refused()`. What
// each unit takes is its own closest match: the document's decision is that they agree.
class TakenLocales {
 public:
  bool offer(std::string_view tag);
  const std::string& longest() const { return longest_; }
  const std::string& refused() const { return refused_; }

 private:
  std::string longest_, refused_;
  bool any_ = false;
};

// "translation unit {} has multiple targets; select a target locale for PO export"
std::string multiple_targets_message(std::string_view unit_id);

// "document has targets {} and {} that both match the target locale {}; select one of them"
std::string document_locale_tie_message(std::string_view first, std::string_view second, std::string_view chosen);

// A locale as gettext spells it in a catalog's Language ("de-ch" -> "de_CH", "zh-hant-tw" ->
// "zh_Hant_TW"); what has no "-" or "_" only lowercased ("sr@latin").
std::string gettext_language(std::string_view tag);

}  // namespace quvex
