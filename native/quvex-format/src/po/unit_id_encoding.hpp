// A unit id carried through a catalog as an extracted comment: a versioned prefix and the hex
// digits of the id's UTF-8 bytes, so that any id survives any tool that keeps comment text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quvex::po {

inline constexpr std::string_view kUnitIdPrefix = "quvex-unit-id-v1:";

std::string encode_unit_id(std::string_view id);
// The id, or nothing for any text that is not such an encoding of a non-empty XML 1.0 text.
std::optional<std::string> decode_unit_id(std::string_view text);

}  // namespace quvex::po
