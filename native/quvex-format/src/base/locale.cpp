/*
 * Normalizes locale tags, compares them and picks among them by subtag, with case and the kind of
 * separator ignored in comparisons. match_locale() is the base: locale_closeness() turns its
 * answer into a number, LocaleChoice keeps the tag with the highest number and remembers a tie,
 * and TakenLocales checks that the tags taken so far agree. The message functions word the
 * conflicts these find.
 */
#include "base/locale.hpp"

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"

namespace quvex {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }
bool is_separator(char c) { return c == '-' || c == '_'; }

bool all_letters(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!is_ascii_letter(p[i])) return false;
  return true;
}

}  // namespace

// Works in place and by subtag length: the first is lowercased, later ones of two letters
// uppercased, of four letters capitalized, and others left alone. "DE_ch_1996" becomes
// "de-CH-1996".
std::string normalize_locale(std::string_view tag) {
  std::string out(tag);
  const std::size_t size = out.size();
  std::size_t start = 0;
  bool first = true;
  while (start <= size) {
    std::size_t end = start;
    while (end < size && !is_separator(out[end])) ++end;
    char* p = out.data() + start;
    const std::size_t n = end - start;
    if (first) {
      for (std::size_t i = 0; i < n; ++i) p[i] = ascii_lower(p[i]);
      first = false;
    } else if (n == 2 && all_letters(p, 2)) {
      p[0] = ascii_upper(p[0]);
      p[1] = ascii_upper(p[1]);
    } else if (n == 4 && all_letters(p, 4)) {
      p[0] = ascii_upper(p[0]);
      for (std::size_t i = 1; i < 4; ++i) p[i] = ascii_lower(p[i]);
    }
    // The last subtag ends here, before a separator is written past it. An empty tag, or the empty
    // piece after a trailing separator, leaves the same way with n at 0.
    if (end == size) break;
    out[end] = '-';
    start = end + 1;
  }
  return out;
}

std::string locale_language(std::string_view tag) {
  std::size_t end = 0;
  while (end < tag.size() && !is_separator(tag[end])) ++end;
  std::string out(tag.substr(0, end));
  for (char& c : out) c = ascii_lower(c);
  return out;
}

namespace {

char fold(char c) { return c == '_' ? '-' : ascii_lower(c); }

}  // namespace

LocaleMatch match_locale(std::string_view tag, std::string_view chosen) {
  const bool tag_shorter = tag.size() < chosen.size();
  const std::string_view shorter = tag_shorter ? tag : chosen, longer = tag_shorter ? chosen : tag;
  for (std::size_t i = 0; i < shorter.size(); ++i)
    if (fold(shorter[i]) != fold(longer[i])) return LocaleMatch::None;
  if (shorter.size() == longer.size()) return LocaleMatch::Exact;
  // The longer tag must go on with a separator, so that "de" matches "de-DE" but not "den".
  return !shorter.empty() && fold(longer[shorter.size()]) == '-' ? LocaleMatch::Looser : LocaleMatch::None;
}

bool locale_shortens(std::string_view tag, std::string_view locale) {
  // match_locale() treats both arguments alike, so the size test is what fixes which one is the
  // shorter.
  return tag.size() < locale.size() && match_locale(tag, locale) == LocaleMatch::Looser;
}

std::uint32_t locale_closeness(std::string_view tag, std::string_view chosen) {
  const LocaleMatch m = match_locale(tag, chosen);
  if (m == LocaleMatch::None) return 0;
  if (m == LocaleMatch::Exact) return UINT32_MAX;
  const bool tag_shorter = tag.size() < chosen.size();
  const std::string_view shorter = tag_shorter ? tag : chosen, longer = tag_shorter ? chosen : tag;
  auto subtags = [](std::string_view s) {
    std::uint32_t n = 0;
    for (char c : s) n += is_separator(c);
    return n;
  };
  const std::uint32_t shared = std::min<std::uint32_t>(1 + subtags(shorter), 0xFFFF);
  const std::uint32_t beside = std::min<std::uint32_t>(subtags(longer.substr(shorter.size())), 0xFFFF);
  // Shared subtags rank first, fewer extra ones second. For "de-DE-x-y", "de-DE" shares 2 with 2
  // beside, 0x2FFFD, and beats "de" with 1 and 3, 0x1FFFC. A looser match has at least one of
  // each, so the score is never 0 or UINT32_MAX.
  return shared << 16 | (0xFFFF - beside);
}

LocaleChoice::Offer LocaleChoice::offer(std::string_view tag) {
  // chosen_ is a view, so the text given to the constructor must outlive this object.
  const std::uint32_t m = locale_closeness(tag, chosen_);
  if (m == 0 || m < best_) return Offer::None;
  if (m > best_) {
    best_ = m;
    best_tag_.assign(tag);
    return Offer::Better;
  }
  // An equal score does not mean one locale: for "de", both "de-DE" and "de-CH" score 0x1FFFE and
  // tie, while "de_de" after "de-DE" is the same.
  if (match_locale(tag, best_tag_) == LocaleMatch::Exact) return Offer::Same;
  // A tie noted at a lower level is stale once best_ has risen, and is replaced here. At one level
  // the first tying tag is kept.
  if (tie_level_ != best_) {
    tie_level_ = best_;
    tie_tag_.assign(tag);
  }
  return Offer::Tie;
}

std::string locale_tie_message(std::string_view unit_id, std::string_view first, std::string_view second,
                               std::string_view chosen) {
  return "translation unit " + quoted_text(unit_id) + " has targets " + quoted_text(first) + " and " +
         quoted_text(second) + " that both match the target locale " + quoted_text(chosen) + "; select one of them";
}

bool TakenLocales::offer(std::string_view tag) {
  // The first tag may be empty, so an empty longest_ cannot tell that none was offered yet.
  if (!any_) {
    any_ = true;
    longest_.assign(tag);
    return true;
  }
  // The same tag again matches as it did.
  if (tag == longest_) return true;
  // Comparing with the longest is the stricter test: after "de" and "de-CH", "de-DE" is refused
  // although it matches "de". A refusal leaves longest_ as it was.
  if (match_locale(tag, longest_) == LocaleMatch::None) {
    refused_.assign(tag);
    return false;
  }
  if (tag.size() > longest_.size()) longest_.assign(tag);
  return true;
}

std::string multiple_targets_message(std::string_view unit_id) {
  return "translation unit " + quoted_text(unit_id) + " has multiple targets; select a target locale for PO export";
}

std::string document_locale_tie_message(std::string_view first, std::string_view second, std::string_view chosen) {
  return "document has targets " + quoted_text(first) + " and " + quoted_text(second) +
         " that both match the target locale " + quoted_text(chosen) + "; select one of them";
}

std::string gettext_language(std::string_view tag) {
  // After this every separator is '-', so the loop has one character to replace.
  std::string out = normalize_locale(tag);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

}  // namespace quvex
