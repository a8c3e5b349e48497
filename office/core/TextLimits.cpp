#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

bool TextLimits::ExceedsUnicodeScalarLimit(std::string_view text, std::int32_t limit) noexcept {
    if (limit < 0) return true;
    if (text.size() <= static_cast<std::size_t>(limit)) return false;  // never more scalars than bytes
    std::int64_t left = limit;
    for (unsigned char b : text) {
        if ((b & 0xC0) == 0x80) continue;
        if (left == 0) return true;
        --left;
    }
    return false;
}

}  // namespace Quvex::Office::Core
