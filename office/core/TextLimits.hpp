#pragma once

#include <cstdint>
#include <string_view>

namespace Quvex::Office::Core {

struct TextLimits {
    // True when the UTF-8 text holds more than `limit` scalar values other than U+FFFC; always
    // true for a negative limit. U+FFFC is the mark of an element (a field, a reference), no
    // character of the text: a translation that leaves one out gets it back after its text, and
    // the copy must read back under the limit its translation passed.
    static bool ExceedsUnicodeScalarLimit(std::string_view text, std::int32_t limit) noexcept;
};

}  // namespace Quvex::Office::Core
