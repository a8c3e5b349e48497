#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Quvex::Office::Core::Unicode {

// Length of the well-formed UTF-8 sequence at `pos` (1 for ASCII), or 0 for a byte that starts
// none: overlong forms, surrogates and values past U+10FFFF are not well formed.
std::size_t ValidSequenceLength(std::string_view text, std::size_t pos) noexcept;

bool IsValid(std::string_view text) noexcept;

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string DecodeLossy(std::string_view raw);

// Appends the UTF-8 form of a scalar value.
void Append(std::string& out, char32_t c);

// Decodes the scalar at `pos` and advances `pos` past it. Input is assumed valid (it comes from the
// JSON parser or expat, both of which validate); a stray byte decodes as itself.
char32_t Next(std::string_view text, std::size_t& pos) noexcept;

// The White_Space property (25 code points).
bool IsWhiteSpace(char32_t c) noexcept;

// True for the empty text and text made only of White_Space.
bool IsBlank(std::string_view text) noexcept;

// True for text made only of White_Space and at least one U+FFFC (the mark a field stands as).
bool IsOnlyFields(std::string_view text) noexcept;

// The UTF-8 form of a scalar value, without allocation.
struct EncodedChar {
    char Bytes[4];
    std::size_t Size;
    std::string_view View() const noexcept { return {Bytes, Size}; }
};
EncodedChar Encode(char32_t c) noexcept;

// Number of scalar values (non-continuation bytes).
std::size_t ScalarCount(std::string_view text) noexcept;

// The text with its ASCII letters in upper case, the rest as it is.
inline std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace Quvex::Office::Core::Unicode
