/*
 * Pins character classification to chosen code points: membership of binary properties, the
 * general category, and whether a character counts as printable. Many samples sit at the edge
 * between related classes, such as decimal digits against other numbers, so that a table mixing
 * them up fails here.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

using namespace quvex::unicode;

TEST(Unicode, BinaryProperties) {
  EXPECT_TRUE(is_white_space(U' '));
  EXPECT_TRUE(is_white_space(U'\u00a0'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u2029'));
  EXPECT_FALSE(is_white_space(U'\u200b'));  // zero width space is not White_Space
  EXPECT_FALSE(is_white_space(U'a'));

  EXPECT_TRUE(is_alphabetic(U'Z'));
  EXPECT_TRUE(is_alphabetic(U'\u00e9'));
  EXPECT_TRUE(is_alphabetic(U'\u4e2d'));
  EXPECT_TRUE(is_alphabetic(U'\u2160'));  // Roman numeral one is Alphabetic (Nl)
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'_'));

  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(U'\u0663'));   // Arabic-Indic three, Nd
  EXPECT_TRUE(is_numeric(U'\u2160'));   // Nl
  EXPECT_TRUE(is_numeric(U'\u00bd'));   // No
  EXPECT_FALSE(is_numeric(U'\u4e00'));  // numeric value but Lo

  EXPECT_TRUE(is_decimal_digit(U'\u0663'));
  // Mathematical bold zero is a decimal digit above U+FFFF, so a lookup cut to 16 bits would miss
  // it.
  EXPECT_TRUE(is_decimal_digit(U'\U0001D7CE'));
  EXPECT_FALSE(is_decimal_digit(U'\u00bd'));

  EXPECT_TRUE(is_grapheme_extend(U'\u0301'));
  EXPECT_TRUE(is_grapheme_extend(U'\u200c'));  // ZWNJ
  EXPECT_TRUE(is_grapheme_extend(U'\U000E0100'));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
  EXPECT_FALSE(is_grapheme_extend(U'\u0903'));  // spacing mark Mc
}

TEST(Unicode, CategoriesAndPrintable) {
  EXPECT_EQ(general_category(U'A'), GeneralCategory::Lu);
  EXPECT_EQ(general_category(U'\u0000'), GeneralCategory::Cc);
  EXPECT_EQ(general_category(U'\u00ad'), GeneralCategory::Cf);
  // A character literal may not name a surrogate, so the value is built from an integer.
  EXPECT_EQ(general_category(char32_t{0xD800}), GeneralCategory::Cs);
  EXPECT_EQ(general_category(U'\ue000'), GeneralCategory::Co);
  EXPECT_EQ(general_category(U'\u0378'), GeneralCategory::Cn);
  // A noncharacter reports Cn, just as the unassigned U+0378 does.
  EXPECT_EQ(general_category(U'\U0010ffff'), GeneralCategory::Cn);
  EXPECT_EQ(general_category(U'\u2028'), GeneralCategory::Zl);
  EXPECT_EQ(general_category(U'\U0001F600'), GeneralCategory::So);

  for (char32_t c = 0x20; c < 0x7F; ++c) EXPECT_TRUE(is_printable(c)) << static_cast<unsigned>(c);
  // The spaces U+00A0 and U+3000 are unprintable although U+0020 is printable; the others are
  // controls, format characters, line and paragraph separators, private use and unassigned.
  for (char32_t c : {U'\u0001', U'\u007f', U'\u00a0', U'\u00ad', U'\u2028', U'\u2029', U'\ufeff',
                     U'\ue000', U'\u0378', U'\u3000'})
    EXPECT_FALSE(is_printable(c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(is_printable(U'\u00e9'));
  EXPECT_TRUE(is_printable(U'\U0001F600'));
}
