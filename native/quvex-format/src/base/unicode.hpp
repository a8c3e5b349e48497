// Unicode character properties from generated range tables (see tools/gen_unicode_tables.sh).
#pragma once

#include <cstdint>

namespace quvex::unicode {

enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};

bool is_white_space(char32_t c);      // White_Space
bool is_alphabetic(char32_t c);       // derived Alphabetic
bool is_numeric(char32_t c);          // General_Category Nd, Nl or No
bool is_decimal_digit(char32_t c);    // General_Category Nd
bool is_grapheme_extend(char32_t c);  // Grapheme_Extend
GeneralCategory general_category(char32_t c);

// Printable: not a control, format, surrogate, private-use or unassigned code point, not a line or
// paragraph separator, and not a space other than U+0020.
inline bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  switch (general_category(c)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Zs:
      return false;
    default:
      return true;
  }
}

}  // namespace quvex::unicode
