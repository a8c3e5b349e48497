// Short copies without a call: a text of a few bytes is copied many times a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quvex {

// n (at most 32) bytes from `from` to `to`, as two overlapping moves of a power of two.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t n) {
  auto move = [&](auto word) {
    constexpr std::size_t k = sizeof word;
    decltype(word) tail;
    std::memcpy(&word, from, k);
    std::memcpy(&tail, from + n - k, k);
    std::memcpy(to, &word, k);
    std::memcpy(to + n - k, &tail, k);
  };
  if (n > 16) {
#if defined(__SSE2__)
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
#else
    std::memcpy(to, from, n);
#endif
  } else if (n >= 8) {
    move(std::uint64_t{});
  } else if (n >= 4) {
    move(std::uint32_t{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace quvex
