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

// The best of several tags for a chosen locale, offered one at a time: an exact match wins over
// a looser one, and two tags that are not one locale matching alike at the best level tie.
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
  bool found() const { return best_ != LocaleMatch::None; }
  // The two tags that tie at the best level, when two do.
  bool tied() const { return found() && tie_level_ == best_; }
  const std::string& best_tag() const { return best_tag_; }
  const std::string& tie_tag() const { return tie_tag_; }

 private:
  std::string_view chosen_;
  LocaleMatch best_ = LocaleMatch::None, tie_level_ = LocaleMatch::None;
  std::string best_tag_, tie_tag_;
};

// The place of the best of `count` items for `chosen` (`tag_at(i)` gives an item's tag, or null
// for one that does not take part), the first of its locale; `count` when none matches. `tie` is
// then the place of another locale as good, else `count`.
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

}  // namespace quvex
