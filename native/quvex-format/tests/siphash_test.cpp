#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvex {
namespace {

std::string bytes_upto(int n, int mul, int add) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((i * mul + add) & 0xff));
  return s;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
  // The example of the SipHash paper: key 00..0f, message 00..0e; and the empty message.
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  EXPECT_EQ((siphash<2, 4>(key, bytes_upto(15, 1, 0))), 0xa129ca6149be45e5ULL);
  EXPECT_EQ((siphash<2, 4>(key, "")), 0x726fdb47dd0e0e31ULL);
}

TEST(SipHash, SipHash13MatchesCPythonBytesHashWithZeroKey) {
  // CPython hashes bytes with SipHash-1-3; under PYTHONHASHSEED=0 its key is all zero, so these
  // are hash(bytes((i * 7 + 1) & 255 for i in range(n))) taken modulo 2**64.
  struct Case {
    int n;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {1, 4952851536318644461ULL},  {7, 12974891068981364692ULL},  {8, 15144923029692024616ULL},
      {9, 5675706999282627899ULL},  {15, 6228321179899629906ULL},  {16, 9109651249763150532ULL},
      {17, 16218894777991158915ULL}, {63, 6644153837113340159ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(SipKey{0, 0}, bytes_upto(c.n, 7, 1)), c.expected) << c.n;
}

TEST(SipHash, PiecewiseWritesGiveTheOneShotHash) {
  const SipKey key{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const std::string msg = bytes_upto(40, 13, 5);
  for (std::size_t len = 0; len <= msg.size(); ++len) {
    const std::string_view m(msg.data(), len);
    const std::uint64_t whole = siphash13(key, m);
    for (std::size_t cut = 0; cut <= len; ++cut) {
      for (std::size_t cut2 = cut; cut2 <= len; cut2 += 3) {
        SipHasher13 h(key);
        h.write(m.substr(0, cut));
        h.write(m.substr(cut, cut2 - cut));
        h.write(m.substr(cut2));
        ASSERT_EQ(h.finish(), whole) << len << " " << cut << " " << cut2;
      }
    }
  }
}

TEST(SipHash, KeyChangesTheHash) {
  EXPECT_NE(siphash13(SipKey{1, 2}, "unit"), siphash13(SipKey{1, 3}, "unit"));
  EXPECT_NE(siphash13(SipKey{1, 2}, "unit"), siphash13(SipKey{2, 2}, "unit"));
}

}  // namespace
}  // namespace quvex
