// The generated index data of the Encoding Standard (tools/gen_encoding_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/encoding.hpp"

namespace quvex::xml::tables {

struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};

extern const EncodingLabel kLabels[];  // sorted by label
extern const std::size_t kLabelCount;
// The 28 rows equal the count of encodings from Ibm866 to XMacCyrillic in Encoding; 128 columns
// are enough because bytes below 0x80 need no table.
extern const char16_t kSingleByte[28][128];
extern const char16_t kJis0208[];
extern const std::size_t kJis0208Size;
extern const char16_t kJis0212[];
extern const std::size_t kJis0212Size;
extern const char16_t kEucKr[];
extern const std::size_t kEucKrSize;
extern const char16_t kGb18030[];
extern const std::size_t kGb18030Size;
// Wider than the other tables because Big5 also maps to code points above U+FFFF, which one
// char16_t cannot hold.
extern const char32_t kBig5[];
extern const std::size_t kBig5Size;
extern const Gb18030Range kGb18030Ranges[];
extern const std::size_t kGb18030RangesSize;

}  // namespace quvex::xml::tables
