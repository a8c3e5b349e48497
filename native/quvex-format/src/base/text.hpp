// Text helpers shared by every subsystem: the quoted form used in messages, decimals, and counts
// that saturate instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace quvex {

// The value of one hexadecimal digit, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` made to hold `v` in the room it has. `v` must not lie in `s`, which spares the overlap
// handling of assign.
inline void refill(std::string& s, std::string_view v) {
  s.clear();
  s.append(v.data(), v.size());
}

// The quoted form of names, keys, ids and words in messages: double quotes with \" \\ \t \r \n
// \0, and \u{hex} for other controls, grapheme extenders and characters that are not printable.
std::string quoted_text(std::string_view text);
// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

void append_decimal(std::string& out, std::uint64_t v);
void append_decimal_signed(std::string& out, std::int64_t v);
// A size as a limit is named: "64 MiB", "4 KiB", "1 GiB" when whole, "1000 bytes" otherwise.
void append_byte_size(std::string& out, std::uint64_t bytes);
// What a limit counts: bytes, named as append_byte_size names them, or items (levels, roots,
// elements), in decimal.
enum class LimitUnit : unsigned char { Bytes, Count };
// `before` + the limit + `after`: an overrun message that names the limit in force.
std::string limit_message(std::string_view before, std::uint64_t limit, std::string_view after = {},
                          LimitUnit unit = LimitUnit::Bytes);

// The default of the readers' size limits (a token, a row, an event, a unit, retained data).
inline constexpr std::uint64_t k64MiB = 67108864;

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

// Whether the n bytes at a and b are equal. Inline: the names and texts compared on hot paths are
// short, and a memcmp of unknown size is a library call. Overlapping words cover every length
// from 4 up; long ones go to memcmp.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  const auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const auto half = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 64) return std::memcmp(a, b, n) == 0;
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i) != word(b + i)) return false;
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

inline bool equal_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Equality with a literal, for name dispatch: inlined, where the library's string_view compare is
// called out of line.
template <std::size_t N>
inline bool is(std::string_view s, const char (&word)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), word, N - 1) == 0;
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
