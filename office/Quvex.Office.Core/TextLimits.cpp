/*
 * Counts and classifies Unicode scalars in UTF-8 text without allocating. The counting functions
 * tally bytes that are not continuation bytes, while the blank test decodes through Next, which
 * steps over malformed input one byte at a time.
 */
#include "TextLimits.hpp"

namespace Quvex::Office::Core {

bool TextLimits::ExceedsUnicodeScalarLimit(std::string_view text, std::int32_t limit) noexcept {
    // A negative limit is exceeded even by empty text.
    if (limit < 0) return true;
    if (text.size() <= static_cast<std::size_t>(limit)) return false;  // never more scalars than bytes
    std::int64_t left = limit;
    for (unsigned char b : text) {
        if ((b & 0xC0) == 0x80) continue;
        // Stops at the first scalar beyond the limit: with limit 2, "abc" returns true at 'c'.
        if (left == 0) return true;
        --left;
    }
    return false;
}

namespace Unicode {

// Requires pos < s.size(). A truncated or broken sequence yields its first byte as the value and
// advances by one, so loops always progress.
char32_t Next(std::string_view s, std::size_t& pos) noexcept {
    auto b0 = static_cast<unsigned char>(s[pos]);
    int len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    if (pos + len > s.size()) len = 1;
    char32_t c;
    switch (len) {
        case 2: c = b0 & 0x1F; break;
        case 3: c = b0 & 0x0F; break;
        case 4: c = b0 & 0x07; break;
        default: ++pos; return b0;
    }
    for (int i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return b0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    pos += len;
    return c;
}

bool IsWhiteSpace(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Empty text counts as blank.
bool IsBlank(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (!IsWhiteSpace(b)) return false;
            ++pos;
            continue;
        }
        if (!IsWhiteSpace(Next(text, pos))) return false;
    }
    return true;
}

std::size_t ScalarCount(std::string_view text) noexcept {
    std::size_t n = 0;
    for (unsigned char b : text) n += (b & 0xC0) != 0x80;
    return n;
}

}  // namespace Unicode
}  // namespace Quvex::Office::Core
