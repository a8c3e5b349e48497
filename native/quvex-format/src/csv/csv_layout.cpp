#include "csv/csv_layout.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex::csv {
namespace {

// White_Space among ASCII bytes: TAB to CR and SPACE (not the separators 0x1C to 0x1F).
inline bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Rows are valid UTF-8 by the time they are laid out. ASCII bytes are judged without decoding.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    const unsigned char c = static_cast<unsigned char>(s[begin]);
    if (c < 0x80) {
      if (!ascii_white_space(c)) break;
      ++begin;
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, begin);
    if (!unicode::is_white_space(d.scalar)) break;
    begin += d.length;
  }
  while (end > begin) {
    const unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!ascii_white_space(c)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > begin && utf8::is_continuation(static_cast<unsigned char>(s[start]))) --start;
    if (!unicode::is_white_space(utf8::decode(s, start).scalar)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

TranslationStatus status_of(std::string_view field) {
  const std::string_view word = trim_white_space(field);
  // Longer than any status word: no need to look further.
  constexpr std::size_t kLongest = 16;
  if (word.empty() || word.size() > kLongest) return TranslationStatus::Unknown;
  char lower[kLongest];
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return parse_unit_status(std::string_view(lower, word.size())).value_or(TranslationStatus::Unknown);
}

template <class Row>
void lay_out(const Row& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale,
             Data& unit) {
  unit.status = status_of(csv_field(row, layout.status_column));
  unit.source = csv_field(row, layout.source_column);
  if (target_locale) {
    std::int64_t chosen = -1;  // the last entry for the locale; no text when none matches
    for (const auto& [locale, column] : layout.target_columns)
      if (locale == *target_locale) chosen = column;
    const std::string_view text = csv_field(row, chosen);
    if (!text.empty()) unit.target.emplace(text);
  } else {
    unit.targets.reserve(layout.target_columns.size());
    for (const auto& [locale, column] : layout.target_columns) {
      if (locale.empty()) continue;
      TargetData& target = unit.targets.emplace_back();
      target.locale = locale;
      const std::string_view text = csv_field(row, column);
      if (!text.empty()) target.text.emplace(text);
      target.status = unit.status;
    }
  }
  const std::string_view comment = trim_white_space(csv_field(row, layout.comment_column));
  if (!comment.empty()) unit.comments.emplace_back().context = comment;
  for (const auto& [key, column] : layout.extra_columns) {
    const std::string_view value = csv_field(row, column);
    if (!value.empty()) unit.extensions.emplace_back(key, value);
  }
}

}  // namespace

void csv_row_to_unit(CsvFields row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale,
                     Data& unit) {
  lay_out(row, layout, target_locale, unit);
}

Data csv_row_to_unit(const CsvRow& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale) {
  Data unit;
  lay_out(row, layout, target_locale, unit);
  return unit;
}

}  // namespace quvex::csv
