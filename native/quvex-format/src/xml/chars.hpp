// XML 1.0 character rules, reference resolution, output escaping and key normalisation. Pure
// functions over UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"
#include "model/interchange_error.hpp"
#include "xml/encoding.hpp"

namespace quvex::xml {

// Tab, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
constexpr bool is_xml_char(char32_t c) {
  return c >= 0x20 ? (c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF))
                   : (c == 0x09 || c == 0x0A || c == 0x0D);
}

// The first character of valid UTF-8 `text` that is not an XML 1.0 character.
struct CharFault {
  std::size_t offset;
  char32_t code_point;
};
std::optional<CharFault> find_non_xml_char(std::string_view text);

inline bool is_xml_text(std::string_view text) { return !find_non_xml_char(text).has_value(); }

// The common case of the reader's events in one pass: every byte is ASCII U+0020..U+007F, or
// also tab, LF and CR with `with_line_controls`, and none is `excluded` (0: none). Such bytes are
// valid UTF-8 and XML 1.0 characters as they stand.
bool is_plain_ascii(std::string_view bytes, bool with_line_controls, char excluded);

// Message "{label} contains U+XXXX, which is not permitted in XML 1.0" (the writers' wording).
InterchangeResult<void> check_xml_chars(std::string_view text, std::string_view label);
// Message "{label} contains character U+XXXX, which is not permitted in XML 1.0" (the reader's).
InterchangeResult<void> check_event_chars(std::string_view text, std::string_view label);
// The reader's check of one referenced code point, label "XML character reference".
InterchangeResult<void> check_char_reference(char32_t code_point);

// The value of a character reference's name after "#" ("x41", "65"), or a description of why it
// is refused. No XML 1.0 check here: "1" gives U+0001.
struct CharReference {
  char32_t code_point = 0;
  const char* fault = nullptr;  // set when refused
};
CharReference parse_char_reference(std::string_view digits);

// The character of a predefined entity's name ("lt", "gt", "amp", "quot", "apos"), else 0.
// Inline: the reader asks it for every reference before anything else.
inline char predefined_entity(std::string_view n) {
  switch (n.size()) {
    case 2:
      if (n[1] != 't') return 0;
      return n[0] == 'l' ? '<' : n[0] == 'g' ? '>' : 0;
    case 3: return n == "amp" ? '&' : 0;
    case 4: return n == "quot" ? '"' : n == "apos" ? '\'' : 0;
    default: return 0;
  }
}

// Resolves one reference (the raw name between "&" and ";") and appends its text to `out`.
// Messages: "cannot decode XML entity: {}", "invalid XML character reference: {}",
// "unresolved XML entity reference: &{};".
InterchangeResult<void> unescape_xml_text(std::string_view raw_name, const Decoder& decoder, std::string& out);

// The writers' escaping of text and attribute values: < > & ' " become entity references.
void append_xml_escaped(std::string& out, std::string_view text);
// The length of the escaped form.
std::uint64_t xml_escaped_size(std::string_view text);
// Whether the escaping replaces the byte.
inline constexpr auto kEscapedByte = [] {
  struct Table {
    bool hit[256] = {};
  } t;
  for (const char c : {'<', '>', '&', '\'', '"'}) t.hit[static_cast<unsigned char>(c)] = true;
  return t;
}();

#if defined(__SSE2__)
// The bits of the bytes of `v` that the escaping replaces.
inline unsigned escaped_bits(__m128i v) {
  const __m128i hit =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first index >= from of a byte that the escaping replaces, else text.size(); 16 bytes at a
// time, the last few in one load ending at the text's end. A text of 4 to 15 bytes is read in
// two loads of its first and last 4 or 8 bytes. Inline: the writers ask once per run of text,
// and most runs (names, values, the text between tags) are short.
inline std::size_t next_escaped(std::string_view text, std::size_t i) {
  const char* p = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    auto hits = [p](std::size_t at) { return escaped_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at))); };
    for (; i + 16 <= n; i += 16)
      if (const unsigned m = hits(i)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    if (i >= n) return n;
    const std::size_t at = n - 16;
    const unsigned m = hits(at) >> (i - at);
    return m ? i + static_cast<std::size_t>(__builtin_ctz(m)) : n;
  }
  if (n >= 4) {
    if (i >= n) return n;
    // Bits [0, half) stand for bytes [0, half), bits [half, 2 half) for bytes [n - half, n).
    const std::size_t half = n >= 8 ? 8 : 4;
    __m128i v;
    if (half == 8) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      v = _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
    } else {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      v = _mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a));
    }
    const unsigned m = escaped_bits(v);
    const unsigned low = i < half ? (m & ((1u << half) - 1)) >> i << i : 0;
    if (low) return static_cast<std::size_t>(__builtin_ctz(low));
    const std::size_t tail = n - half;  // the byte of bit `half`
    unsigned high = (m >> half) & ((1u << half) - 1);
    if (i > tail) high = high >> (i - tail) << (i - tail);
    return high ? tail + static_cast<std::size_t>(__builtin_ctz(high)) : n;
  }
#endif
  for (; i < n; ++i)
    if (kEscapedByte.hit[static_cast<unsigned char>(p[i])]) return i;
  return n;
}

std::string_view escaped_form(char ch);

// ASCII lower-cased, "-" and " " to "_", nothing trimmed.
std::string normalize_name_key(std::string_view text);

// "U+XXXX": at least four upper-case hexadecimal digits.
void append_code_point(std::string& out, char32_t c);

}  // namespace quvex::xml
