#include "core/Packaging/Crc32.hpp"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Quvex::Office::Core {

namespace {

std::uint32_t ZlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)
// The message's CRC register is the CRC of the message with the register xored into its first
// four bytes. Folding a 128-bit block forward by 512 or 128 bits (the constants are x^n mod P
// for the reflected CRC-32 polynomial) keeps that remainder, so the folded block ends in zlib
// for its remainder, then the bytes past the last whole block.
__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldedCrc32(std::uint32_t crc, const unsigned char* p,
                                                                   std::size_t n) {
    auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    while (n >= 64) {
        x0 = _mm_xor_si128(Fold(x0, by512), load(p));
        x1 = _mm_xor_si128(Fold(x1, by512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, by512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, by512), load(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = _mm_xor_si128(Fold(x0, by128), x1);
    x = _mm_xor_si128(Fold(x, by128), x2);
    x = _mm_xor_si128(Fold(x, by128), x3);
    while (n >= 16) {
        x = _mm_xor_si128(Fold(x, by128), load(p));
        p += 16;
        n -= 16;
    }
    unsigned char folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
    return ZlibCrc32(ZlibCrc32(0xFFFFFFFFu, folded, sizeof folded), p, n);
}
#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#if defined(__x86_64__)
    static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (size >= 64 && folding) return FoldedCrc32(crc, data, size);
#endif
    return ZlibCrc32(crc, data, size);
}

}  // namespace Quvex::Office::Core
