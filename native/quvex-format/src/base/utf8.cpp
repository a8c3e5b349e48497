/*
 * Judges UTF-8 strictly, finds where it first goes wrong, words that error and reads single
 * scalars. The scan and the decoder share one test of a sequence, so where the scan stops short of
 * the end, the decoder also refuses the bytes. The error text walks the lead-byte ranges itself,
 * because it needs to know how far a broken sequence got. No state is kept between calls.
 */
#include "base/utf8.hpp"

#include <cstring>

#include "base/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quvex::utf8 {
namespace {

// Length of the valid sequence at p (1 to 4), or 0 when the bytes there do not form one.
inline std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms of
  // ASCII.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) {
    if (left < 2 || !is_continuation(p[1])) return 0;
    return 2;
  }
  if (b0 < 0xF0) {
    if (left < 3) return 0;
    unsigned char b1 = p[1];
    // After 0xE0 a second byte below 0xA0 would be overlong (under U+0800); after 0xED one above
    // 0x9F would give a surrogate.
    if (b0 == 0xE0 ? (b1 < 0xA0 || b1 > 0xBF) : b0 == 0xED ? (b1 < 0x80 || b1 > 0x9F) : !is_continuation(b1))
      return 0;
    if (!is_continuation(p[2])) return 0;
    return 3;
  }
  if (b0 < 0xF5) {
    if (left < 4) return 0;
    unsigned char b1 = p[1];
    // The same idea: 0xF0 needs 0x90 or more to reach U+10000, and 0xF4 at most 0x8F to stay
    // within U+10FFFF.
    if (b0 == 0xF0 ? (b1 < 0x90 || b1 > 0xBF) : b0 == 0xF4 ? (b1 < 0x80 || b1 > 0x8F) : !is_continuation(b1))
      return 0;
    if (!is_continuation(p[2]) || !is_continuation(p[3])) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t valid_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (;;) {
    // Runs of ASCII bytes, sixteen or eight at a time, then straight to the first byte that is
    // not: text with scattered characters is not stepped through a byte at a time.
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (const int high = _mm_movemask_epi8(v)) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        goto sequence;
      }
    }
#endif
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (const std::uint64_t high = w & 0x8080808080808080ull) {
        // Byte k has its top bit at 8k + 7 in a little-endian load, so bit 23 gives 23 / 8 = 2.
        i += static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
        goto sequence;
      }
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i >= n) return n;
  sequence:
    const std::size_t len = sequence_length(p + i, n - i);
    if (len == 0) return i;
    i += len;
  }
}

std::string error_description(std::string_view s, std::size_t pos, std::size_t index_base) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  // Read unchecked, so `pos` must lie before the end.
  const unsigned char b0 = p[0];
  std::size_t need = 0;  // bytes of the sequence that b0 starts
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 < 0xE0) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  // E2 82 41 stops at 41 with 2 good bytes; E2 82 at the end of the text is incomplete instead.
  std::size_t good = 1;  // bytes of a valid prefix seen so far
  bool incomplete = false;
  if (need != 0) {
    for (; good < need; ++good) {
      // Tested before the read below, which would otherwise pass the end.
      if (good == left) {
        incomplete = true;
        break;
      }
      const unsigned char b = p[good];
      if (good == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
    }
  }
  std::string out;
  if (incomplete) {
    out = "incomplete utf-8 byte sequence from index ";
  } else {
    out = "invalid utf-8 sequence of ";
    append_decimal(out, good);
    out += " bytes from index ";
  }
  append_decimal(out, pos + index_base);
  return out;
}

Decoded decode(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t left = s.size() - pos;
  if (left == 0) return {0, 0, false};
  std::size_t len = sequence_length(p, left);
  switch (len) {
    case 1: return {p[0], 1, true};
    // C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    case 2: return {static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F)), 2, true};
    case 3:
      return {static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3, true};
    case 4:
      return {static_cast<char32_t>(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                    (p[3] & 0x3F)),
              4, true};
    // Length 1 lets a caller step past the bad byte and go on.
    default: return {0xFFFD, 1, false};
  }
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  // Nothing is validated here: a stray continuation byte adds nothing, a lone lead byte adds one.
  for (unsigned char b : s) n += !is_continuation(b);
  return n;
}

}  // namespace quvex::utf8
