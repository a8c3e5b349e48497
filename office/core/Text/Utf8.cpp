/*
 * Checks, decodes and builds UTF-8 text byte by byte. ValidSequenceLength holds the rules of
 * well-formedness, and IsValid and DecodeLossy step through a text by the lengths it gives. Next
 * reads the length off the lead byte instead and takes its input as valid; IsBlank and
 * IsOnlyFields use it for bytes from 0x80 up. Append and Encode write the same bit layout, one to
 * a string and one to a fixed buffer, so a change to one belongs in both.
 */
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core::Unicode {

std::size_t ValidSequenceLength(std::string_view s, std::size_t i) noexcept {
    // An index past the end reads as 0, which is no continuation byte, so a sequence cut off by
    // the end of the text fails in cont.
    auto b = [&](std::size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    unsigned c = b(i);
    if (i >= s.size()) return 0;
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;
        // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 0x90 would go beyond it.
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

bool IsValid(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = ValidSequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string DecodeLossy(std::string_view raw) {
    if (IsValid(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t n = ValidSequenceLength(raw, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte is skipped, not the whole attempt: E2 82 41 gives U+FFFD twice and then the
            // letter A.
            ++i;
        } else {
            out.append(raw, i, n);
            i += n;
        }
    }
    return out;
}

void Append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2 82 AC.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// `pos` must lie below the size at the call. At least one byte is passed each time, so a loop over
// malformed text still ends.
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
            // Drops the bits gathered so far and passes the lead byte alone, so the byte that
            // broke the sequence is decoded by itself next.
            ++pos;
            return b0;
        }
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

bool IsOnlyFields(std::string_view text) noexcept {
    bool field = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto b = static_cast<unsigned char>(text[pos]);
        char32_t c = b < 0x80 ? text[pos++] : Next(text, pos);
        if (c == 0xFFFC)
            field = true;
        else if (!IsWhiteSpace(c))
            return false;
    }
    // Unlike IsBlank, the empty text and plain white space give false here.
    return field;
}

EncodedChar Encode(char32_t c) noexcept {
    EncodedChar e{};
    if (c < 0x80) {
        e.Bytes[0] = char(c);
        e.Size = 1;
    } else if (c < 0x800) {
        e.Bytes[0] = char(0xC0 | (c >> 6));
        e.Bytes[1] = char(0x80 | (c & 0x3F));
        e.Size = 2;
    } else if (c < 0x10000) {
        e.Bytes[0] = char(0xE0 | (c >> 12));
        e.Bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
        e.Bytes[2] = char(0x80 | (c & 0x3F));
        e.Size = 3;
    } else {
        e.Bytes[0] = char(0xF0 | (c >> 18));
        e.Bytes[1] = char(0x80 | ((c >> 12) & 0x3F));
        e.Bytes[2] = char(0x80 | ((c >> 6) & 0x3F));
        e.Bytes[3] = char(0x80 | (c & 0x3F));
        e.Size = 4;
    }
    return e;
}

std::size_t ScalarCount(std::string_view text) noexcept {
    std::size_t n = 0;
    // Adds 1 for a byte that is not of the form 10xxxxxx: E2 82 AC 61 counts as 2.
    for (unsigned char b : text) n += (b & 0xC0) != 0x80;
    return n;
}

}  // namespace Quvex::Office::Core::Unicode
