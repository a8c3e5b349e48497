/*
 * Converts three enums to and from their words through one table each. Parsing searches the table
 * and casts the index found to the enum; naming uses the enum value as the index. Both directions
 * therefore agree only while each table follows the order of its enum, counted from 0.
 */
#include "model/records.hpp"

#include <array>

namespace quvex {
namespace {

// An extra word fails to compile, but a missing one leaves an empty entry at the end, which an
// empty input would then match. The same holds for the two tables below.
constexpr std::array<std::string_view, kTranslationStatusCount> kStatusWords = {
    "new", "draft", "translated", "reviewed", "approved", "rejected", "unknown"};

constexpr std::array<std::string_view, kPluralCategoryCount> kPluralWords = {
    "generic", "zero", "one", "two", "few", "many", "other"};

constexpr std::array<std::string_view, kTieTypeCount> kTieNames = {
    "a.open",        "a.close",       "abbr.open",   "abbr.close",    "b.open",
    "b.close",       "bdi.open",      "bdi.close",   "bdo.open",      "bdo.close",
    "br.standalone", "cite.open",     "cite.close",  "code.open",     "code.close",
    "data.open",     "data.close",    "dfn.open",    "dfn.close",     "em.open",
    "em.close",      "i.open",        "i.close",     "img.standalone", "kbd.open",
    "kbd.close",     "mark.open",     "mark.close",  "q.open",        "q.close",
    "rp.open",       "rp.close",      "rt.open",     "rt.close",      "ruby.open",
    "ruby.close",    "s.open",        "s.close",     "samp.open",     "samp.close",
    "small.open",    "small.close",   "span.open",   "span.close",    "strong.open",
    "strong.close",  "sub.open",      "sub.close",   "sup.open",      "sup.close",
    "time.open",     "time.close",    "u.open",      "u.close",       "var.open",
    "var.close",     "wbr.standalone", "custom.open", "custom.close", "custom.standalone",
    "placeholder.standalone"};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& words, std::string_view word) {
  // The match is exact, case included: "draft" is found at index 1 and becomes enum value 1, while
  // "Draft" gives nullopt.
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::optional<TranslationStatus> parse_unit_status(std::string_view word) {
  return lookup<TranslationStatus>(kStatusWords, word);
}
// The index is not checked, so the value must be below kTranslationStatusCount; the other two
// naming functions need the same of their enums.
std::string_view status_word(TranslationStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }

std::optional<PluralCategory> parse_plural_category(std::string_view word) {
  return lookup<PluralCategory>(kPluralWords, word);
}
std::string_view plural_category_word(PluralCategory category) {
  return kPluralWords[static_cast<std::size_t>(category)];
}

std::optional<TieType> parse_inline_kind(std::string_view word) { return lookup<TieType>(kTieNames, word); }
std::string_view inline_kind_name(TieType type) { return kTieNames[static_cast<std::size_t>(type)]; }

}  // namespace quvex
