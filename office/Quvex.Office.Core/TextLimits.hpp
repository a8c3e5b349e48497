#pragma once

#include <cstdint>
#include <string_view>

namespace Quvex::Office::Core {

struct TextLimits {
    // True when the UTF-8 text holds more than `limit` scalar values; always true for a negative limit.
    static bool ExceedsUnicodeScalarLimit(std::string_view text, std::int32_t limit) noexcept;
};

// UTF-8 helpers shared by extraction and rewriting. Input is assumed valid UTF-8 (it comes from the
// JSON parser or expat, both of which validate); a stray byte decodes as itself.
namespace Unicode {

// Decodes the scalar at `pos` and advances `pos` past it.
char32_t Next(std::string_view text, std::size_t& pos) noexcept;

// The White_Space property (25 code points).
bool IsWhiteSpace(char32_t c) noexcept;

// True for the empty text and text made only of White_Space.
bool IsBlank(std::string_view text) noexcept;

// Number of scalar values (non-continuation bytes).
std::size_t ScalarCount(std::string_view text) noexcept;

}  // namespace Unicode

}  // namespace Quvex::Office::Core
