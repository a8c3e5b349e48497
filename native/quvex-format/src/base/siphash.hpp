// Keyed SipHash for hash tables that see attacker-chosen keys. The tables use SipHash-1-3.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quvex {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Incremental SipHash-c-d; bytes may arrive in pieces of any size.
template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(SipKey key)
      : v0_(key.k0 ^ 0x736f6d6570736575ULL),
        v1_(key.k1 ^ 0x646f72616e646f6dULL),
        v2_(key.k0 ^ 0x6c7967656e657261ULL),
        v3_(key.k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, std::size_t len);
  void write(std::string_view s) { write(s.data(), s.size()); }
  void write_byte(unsigned char b) { write(&b, 1); }
  std::uint64_t finish() const;

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  // The first n (at most 8) bytes at p as a little-endian number; a few loads, not a loop.
  static std::uint64_t load(const unsigned char* p, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);  // overlapping lo where n < 8, with the same bytes
        return lo | (std::uint64_t{hi} << (8 * (n - 4)));
      }
      if (n == 0) return 0;
      return std::uint64_t{p[0]} | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) | (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
    } else {
      std::uint64_t m = 0;
      for (std::size_t i = n; i-- > 0;) m = (m << 8) | p[i];
      return m;
    }
  }
  static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  unsigned ntail_ = 0;       // how many bytes of tail_ are pending (0..7)
  std::uint64_t length_ = 0; // total bytes written, mod 2^64
};

template <int C, int D>
void SipHasher<C, D>::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  if (ntail_ != 0) {
    const std::size_t take = std::min<std::size_t>(8 - ntail_, len);
    tail_ |= load(p, take) << (8 * ntail_);
    ntail_ += static_cast<unsigned>(take);
    p += take;
    len -= take;
    if (ntail_ < 8) return;
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
  while (len >= 8) {
    compress(load(p, 8));
    p += 8;
    len -= 8;
  }
  tail_ |= load(p, len);
  ntail_ = static_cast<unsigned>(len);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

using SipHasher13 = SipHasher<1, 3>;

template <int C, int D>
std::uint64_t siphash(SipKey key, std::string_view data) {
  SipHasher<C, D> h(key);
  h.write(data);
  return h.finish();
}

inline std::uint64_t siphash13(SipKey key, std::string_view data) { return siphash<1, 3>(key, data); }

// Hash functor for unordered containers of strings, with heterogeneous lookup by string_view.
struct KeyedStringHash {
  using is_transparent = void;
  SipKey key;
  std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(siphash13(key, s)); }
};

}  // namespace quvex
