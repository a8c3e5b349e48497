#include "csv/csv_layout.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

#include <type_traits>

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

namespace {

// How many of the layout's readings name `column` (the id column is read before the row is laid out).
std::size_t readings_of(const CsvLayout& layout, std::int64_t column) {
  std::size_t n = (layout.source_column == column) + (layout.status_column == column) + (layout.comment_column == column);
  for (const auto& entry : layout.target_columns) n += entry.second == column;
  for (const auto& entry : layout.extra_columns) n += entry.second == column;
  return n;
}

// A field's text for the unit: moved out of a row that is being spent when nothing else reads
// that field, else copied. `part` is the field or a part of it.
template <bool kSpend>
std::string take([[maybe_unused]] std::conditional_t<kSpend, CsvRow&, const CsvRow&> row,
                 [[maybe_unused]] const CsvLayout& layout, [[maybe_unused]] std::int64_t column,
                 std::string_view part) {
  if constexpr (kSpend) {
    const std::string_view whole = csv_field(row, column);
    if (part.size() == whole.size() && !whole.empty() && readings_of(layout, column) == 1)
      return std::move(row[static_cast<std::size_t>(column)]);
  }
  return std::string(part);
}

template <bool kSpend>
Data lay_out(std::conditional_t<kSpend, CsvRow&, const CsvRow&> row, const CsvLayout& layout,
             const std::optional<std::string_view>& target_locale) {
  Data unit;
  unit.status = status_of(csv_field(row, layout.status_column));
  unit.source = take<kSpend>(row, layout, layout.source_column, csv_field(row, layout.source_column));
  if (target_locale) {
    std::int64_t chosen = -1;  // the last entry for the locale; no text when none matches
    for (const auto& [locale, column] : layout.target_columns)
      if (locale == *target_locale) chosen = column;
    const std::string_view text = csv_field(row, chosen);
    if (!text.empty()) unit.target = take<kSpend>(row, layout, chosen, text);
  } else {
    unit.targets.reserve(layout.target_columns.size());
    for (const auto& [locale, column] : layout.target_columns) {
      if (locale.empty()) continue;
      TargetData& target = unit.targets.emplace_back();
      target.locale = locale;
      const std::string_view text = csv_field(row, column);
      if (!text.empty()) target.text = take<kSpend>(row, layout, column, text);
      target.status = unit.status;
    }
  }
  const std::string_view comment = trim_white_space(csv_field(row, layout.comment_column));
  if (!comment.empty()) unit.comments.emplace_back().context = take<kSpend>(row, layout, layout.comment_column, comment);
  for (const auto& [key, column] : layout.extra_columns) {
    const std::string_view value = csv_field(row, column);
    if (!value.empty()) unit.extensions.emplace_back(key, take<kSpend>(row, layout, column, value));
  }
  return unit;
}

}  // namespace

Data csv_row_to_unit(const CsvRow& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale) {
  return lay_out<false>(row, layout, target_locale);
}

Data csv_row_to_unit(CsvRow&& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale) {
  return lay_out<true>(row, layout, target_locale);
}

}  // namespace quvex::csv
