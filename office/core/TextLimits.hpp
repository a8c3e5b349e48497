#pragma once

#include <cstdint>
#include <string_view>

namespace Quvex::Office::Core {

struct TextLimits {
    // True when the UTF-8 text holds more than `limit` scalar values; always true for a negative limit.
    static bool ExceedsUnicodeScalarLimit(std::string_view text, std::int32_t limit) noexcept;
};

}  // namespace Quvex::Office::Core
