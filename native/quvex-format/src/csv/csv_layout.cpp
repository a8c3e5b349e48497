#include "csv/csv_layout.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex::csv {
namespace {

// Rows are valid UTF-8 by the time they are laid out.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const utf8::Decoded d = utf8::decode(s, begin);
    if (!unicode::is_white_space(d.scalar)) break;
    begin += d.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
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
  if (word.empty() || word.size() > 16) return TranslationStatus::Unknown;
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return parse_unit_status(lower).value_or(TranslationStatus::Unknown);
}

}  // namespace

std::string_view csv_field(const CsvRow& row, std::int64_t column) {
  if (column < 0 || static_cast<std::uint64_t>(column) >= row.size()) return {};
  return row[static_cast<std::size_t>(column)];
}

Data csv_row_to_unit(const CsvRow& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale) {
  Data unit;
  unit.source = csv_field(row, layout.source_column);
  unit.status = status_of(csv_field(row, layout.status_column));
  if (target_locale) {
    std::string_view text;  // of the last entry for the locale; empty when none matches
    for (const auto& [locale, column] : layout.target_columns)
      if (locale == *target_locale) text = csv_field(row, column);
    if (!text.empty()) unit.target = std::string(text);
  } else {
    unit.targets.reserve(layout.target_columns.size());
    for (const auto& [locale, column] : layout.target_columns) {
      if (locale.empty()) continue;
      TargetData& target = unit.targets.emplace_back();
      target.locale = locale;
      const std::string_view text = csv_field(row, column);
      if (!text.empty()) target.text = std::string(text);
      target.status = unit.status;
    }
  }
  const std::string_view comment = trim_white_space(csv_field(row, layout.comment_column));
  if (!comment.empty()) unit.comments.emplace_back().context = comment;
  for (const auto& [key, column] : layout.extra_columns) {
    const std::string_view value = csv_field(row, column);
    if (!value.empty()) unit.extensions.emplace_back(key, std::string(value));
  }
  return unit;
}

}  // namespace quvex::csv
