/*
 * Tells whether a text has more characters than a limit without decoding it, by counting lead
 * bytes down from the limit and stopping at the first one too many.
 */
#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

bool TextLimits::ExceedsUnicodeScalarLimit(std::string_view text, std::int32_t limit) noexcept {
    if (limit < 0) return true;
    if (text.size() <= static_cast<std::size_t>(limit)) return false;  // never more scalars than bytes
    std::int64_t left = limit;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) == 0x80) continue;
        if (b == 0xEF && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            static_cast<unsigned char>(text[i + 2]) == 0xBC) {
            i += 2;  // U+FFFC
            continue;
        }
        // Tested before the count goes down, so a text with exactly `limit` scalars passes.
        if (left == 0) return true;
        --left;
    }
    return false;
}

}  // namespace Quvex::Office::Core
