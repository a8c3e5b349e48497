#include "csv/csv_layout.hpp"

#include <type_traits>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/record_fields.hpp"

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

// A cell's text into a string the record already holds, in its buffer: a record laid out row
// after row allocates only where a row needs more room. A huge cell's buffer is not kept for the
// rows after it.
constexpr std::size_t kKeptCapacity = 4096;
inline void set_text(std::string& s, std::string_view v) {
  if (s.capacity() > kKeptCapacity && v.size() <= kKeptCapacity) {
    s = std::string(v);
  } else {
    refill(s, v);  // the cell never lies in `s`
  }
}
// A locale or key of the layout: the same row after row.
inline void set_layout_text(std::string& s, const std::string& v) {
  if (s != v) s = v;
}
inline void set_text(std::optional<std::string>& s, std::string_view v) {
  if (v.empty()) s.reset();
  else if (s) set_text(*s, v);
  else s.emplace(v);
}

// Item `i` of a list being refilled: the one held there, or a new one at the end.
template <class V>
typename V::value_type& item_at(V& items, std::size_t i) {
  return i < items.size() ? items[i] : items.emplace_back();
}
template <class V>
void keep_first(V& items, std::size_t n) {
  if (items.size() > n) items.erase(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
}

template <class A, class B>
constexpr bool same_member(A a, B b) {
  if constexpr (std::is_same_v<A, B>) return a == b;
  else return false;
}

// Whether a value equals its default `standard` (that of a default-made record), judged without
// reading `standard` where its kind of value has one default: a record field held row after row
// is nearly always there, so the test is what costs.
template <class T>
bool is_default_value(const T& v, const T& standard) {
  if constexpr (requires { fields::Record<T>::fields; }) {
    return fields::all_fields<T>([&](const auto& f) { return is_default_value(f.of(v), f.of(standard)); });
  } else if constexpr (requires { v.has_value(); }) {
    return standard.has_value() ? v == standard : !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return standard.empty() ? v.empty() : v == standard;
  } else {
    return v == standard;
  }
}

// Every field of `r` but the `Set` ones, which the layout writes itself, back to its default; a
// field already there is left as it is. Driven by the record's field list, so a field added to
// the model is reset too.
template <auto... Set, class R>
void reset_others(R& r) {
  fields::all_field_indices<R>([&](auto i) {
    constexpr auto f = fields::kField<R, decltype(i)::value>;
    if constexpr (!(same_member(f.member, Set) || ...)) {
      auto& value = f.of(r);
      const auto& standard = f.of(fields::kDefault<R>);
      if (!is_default_value(value, standard)) value = standard;
    }
    return true;
  });
}

template <class Row>
void lay_out(const Row& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale,
             Data& unit) {
  reset_others<&Data::status, &Data::source, &Data::target, &Data::targets, &Data::comments, &Data::extensions>(
      unit);
  unit.status = status_of(csv_field(row, layout.status_column));
  set_text(unit.source, csv_field(row, layout.source_column));
  if (target_locale) {
    std::int64_t chosen = -1;  // the last entry for the locale; no text when none matches
    for (const auto& [locale, column] : layout.target_columns)
      if (locale == *target_locale) chosen = column;
    set_text(unit.target, csv_field(row, chosen));
    unit.targets.clear();
  } else {
    unit.target.reset();
    std::size_t n = 0;
    for (const auto& [locale, column] : layout.target_columns) {
      if (locale.empty()) continue;
      TargetData& target = item_at(unit.targets, n++);
      set_layout_text(target.locale, locale);
      set_text(target.text, csv_field(row, column));
      target.status = unit.status;
      reset_others<&TargetData::locale, &TargetData::text, &TargetData::status>(target);
    }
    keep_first(unit.targets, n);
  }
  const std::string_view comment = trim_white_space(csv_field(row, layout.comment_column));
  if (comment.empty()) {
    unit.comments.clear();
  } else {
    std::vector<Comment>& comments = unit.comments.edit();
    Comment& c = item_at(comments, 0);
    set_text(c.context, comment);
    reset_others<&Comment::context>(c);
    keep_first(comments, 1);
  }
  std::size_t n = 0;
  for (const auto& [key, column] : layout.extra_columns) {
    const std::string_view value = csv_field(row, column);
    if (value.empty()) continue;
    auto& [k, v] = item_at(unit.extensions, n++);
    set_layout_text(k, key);
    set_text(v.edit(), value);
  }
  keep_first(unit.extensions, n);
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
