// Character classes over UTF-8 bytes (white space, identifier and name characters), as the
// placeholder scanners and the PO reader take them. Malformed bytes count as one character each
// that belongs to no class, so hostile input never stalls a scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex::text {

struct Char {
  char32_t c;
  std::size_t len;  // >= 1
  bool valid;
};

inline Char char_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  utf8::Decoded d = utf8::decode(s, i);
  if (!d.valid || d.length == 0) return {0xFFFD, 1, false};
  return {d.scalar, d.length, true};
}

// Start of the character that ends just before `i` (i > 0).
inline std::size_t char_before(std::string_view s, std::size_t i) {
  std::size_t j = i - 1;
  std::size_t floor = i >= 4 ? i - 4 : 0;
  while (j > floor && utf8::is_continuation(static_cast<unsigned char>(s[j]))) --j;
  Char ch = char_at(s, j);
  return j + ch.len == i ? j : i - 1;
}

constexpr bool is_space(Char ch) {
  if (ch.c < 0x80) return ch.c == ' ' || (ch.c >= 0x09 && ch.c <= 0x0D);
  return ch.valid && unicode::is_white_space(ch.c);
}

constexpr bool is_ident(Char ch) {
  if (ch.c < 0x80)
    return ch.c == '_' || (ch.c >= '0' && ch.c <= '9') || (ch.c >= 'a' && ch.c <= 'z') ||
           (ch.c >= 'A' && ch.c <= 'Z');
  return ch.valid && (unicode::is_alphabetic(ch.c) || unicode::is_numeric(ch.c));
}

constexpr bool is_name(Char ch) {
  switch (ch.c) {
    case '"': case '\'': case '-': case '.': case '/': case ':': case '[': case ']':
      return true;
    default:
      return is_ident(ch);
  }
}

// The three classes over ASCII, by byte.
inline constexpr std::uint8_t kSpaceBit = 1, kIdentBit = 2, kNameBit = 4;
inline constexpr std::array<std::uint8_t, 128> kAsciiClasses = [] {
  std::array<std::uint8_t, 128> t{};
  for (char32_t c = 0; c < 128; ++c)
    t[c] = (is_space({c, 1, true}) ? kSpaceBit : 0) | (is_ident({c, 1, true}) ? kIdentBit : 0) |
           (is_name({c, 1, true}) ? kNameBit : 0);
  return t;
}();

// End of the run of characters of one class that starts at `i`, not passing `limit`; ASCII
// bytes are looked up, others decoded.
template <std::uint8_t kBit, bool (*kPred)(Char)>
std::size_t class_run_end(std::string_view s, std::size_t i, std::size_t limit) {
  while (i < limit) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!(kAsciiClasses[b] & kBit)) break;
      ++i;
      continue;
    }
    Char ch = char_at(s, i);
    if (i + ch.len > limit || !kPred(ch)) break;
    i += ch.len;
  }
  return i;
}
inline std::size_t space_end(std::string_view s, std::size_t i, std::size_t limit) {
  return class_run_end<kSpaceBit, is_space>(s, i, limit);
}
inline std::size_t ident_end(std::string_view s, std::size_t i, std::size_t limit) {
  return class_run_end<kIdentBit, is_ident>(s, i, limit);
}
inline std::size_t name_end(std::string_view s, std::size_t i, std::size_t limit) {
  return class_run_end<kNameBit, is_name>(s, i, limit);
}

// End of the run of characters satisfying `pred` that starts at `i`, not passing `limit`.
template <class Pred>
std::size_t run_end(std::string_view s, std::size_t i, std::size_t limit, Pred pred) {
  while (i < limit) {
    Char ch = char_at(s, i);
    if (i + ch.len > limit || !pred(ch)) break;
    i += ch.len;
  }
  return i;
}

// [begin, end) of `s[begin, end)` without White_Space at both ends.
inline std::pair<std::size_t, std::size_t> trim_range(std::string_view s, std::size_t begin,
                                                      std::size_t end) {
  begin = space_end(s, begin, end);
  while (end > begin) {
    std::size_t j = char_before(s, end);
    if (j < begin || !is_space(char_at(s, j))) break;
    end = j;
  }
  return {begin, end};
}

inline std::string_view trim(std::string_view s) {
  auto [b, e] = trim_range(s, 0, s.size());
  return s.substr(b, e - b);
}

inline bool is_name_text(std::string_view s, std::size_t begin, std::size_t end) {
  return begin < end && name_end(s, begin, end) == end;
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace quvex::text
