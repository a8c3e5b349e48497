// Text helpers shared by every subsystem: the quoted form used in messages, decimals, and counts
// that saturate instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quvex {

// The quoted form of names, keys, ids and words in messages: double quotes with \" \\ \t \r \n
// \0, and \u{hex} for other controls, grapheme extenders and characters that are not printable.
std::string quoted_text(std::string_view text);
// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

void append_decimal(std::string& out, std::uint64_t v);
void append_decimal_signed(std::string& out, std::int64_t v);

// What a JSON short escape letter (" \\ / b f n r t) stands for; 0 for any other letter.
constexpr char json_short_escape(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace quvex
