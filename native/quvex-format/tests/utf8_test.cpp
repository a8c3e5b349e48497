/*
 * Checks the UTF-8 helpers at the edges of the encoding: how many leading bytes of a text are well
 * formed, and whether a scalar survives being appended and decoded again. The first test is a
 * table of texts with expected byte counts; the second builds its input with append, so an encoder
 * fault shows there too.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using quvex::utf8::count_scalars;
using quvex::utf8::decode;
using quvex::utf8::valid_prefix;

TEST(Utf8, ValidPrefixStopsAtFirstBadSequence) {
  struct Case {
    std::string text;
    std::size_t prefix;
  };
  // Prefixes count bytes, not characters. Some literals are split because a hex escape takes in
  // each hex digit that follows it: "\xA9" and "abc" written as one would be a single escape.
  const Case cases[] = {
      {"", 0},
      {"plain ascii text over eight bytes", 33},
      {"a\xC3\xA9z", 4},                  // é
      {"a\xC0\x80", 1},                   // overlong NUL
      {"ab\xC1\xBF", 2},                  // overlong
      {"\xE0\x80\xAF", 0},                // overlong three-byte
      {"x\xED\xA0\x80", 1},               // surrogate D800
      {"x\xED\x9F\xBF", 4},               // U+D7FF
      {"\xF4\x8F\xBF\xBF", 4},            // U+10FFFF
      {"\xF4\x90\x80\x80", 0},            // above U+10FFFF
      {"\xF0\x8F\xBF\xBF", 0},            // overlong four-byte
      {"abc\xE2\x82", 3},                 // truncated tail
      {"abcdefgh\xFF", 8},                // after the ASCII fast path
      {"abcdefghijklmnopqrstu\xFF", 21},  // after a sixteen-byte step
      {"abcdefghijklmnop\xC3\xA9" "abcdefghijklmnop\xED\xA0\x80", 34},
      {"\x80", 0},                        // lone continuation
      {"\xF5\x80\x80\x80", 0},
      {"\xF0\x9F\x98\x80!", 5},           // U+1F600
      {"abcde\xC3(" "fghijklmnopqrstuvwxyz", 5},                           // inside a sixteen-byte window
      {"ab\xC3\xA9" "cdefghijklmn\xE2\x82\xAC" "opqrstuvwxyz\xFF" "0123456789abcdef", 31},  // scattered
  };
  for (const Case& c : cases) EXPECT_EQ(valid_prefix(c.text), c.prefix) << c.text;
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
  for (char32_t c : {U'\0', U'A', U'\u00e9', U'\u07ff', U'\u0800', U'\ud7ff', U'\ue000', U'\uffff',
                     U'\U00010000', U'\U0010ffff'}) {
    std::string s;
    quvex::utf8::append(s, c);
    auto d = decode(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.scalar, c);
    EXPECT_EQ(d.length, s.size());
    EXPECT_EQ(count_scalars(s), 1u);
  }
  // The bad sequence has length 1, so a caller that steps over it meets the "(" next.
  auto bad = decode("\xC3(", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.length, 1u);
}
