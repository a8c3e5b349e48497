// Look-ups over raw attribute regions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/interchange_error.hpp"
#include "xml/encoding.hpp"

namespace quvex::xml {

using DecodedAttributes = std::vector<std::pair<std::string, std::string>>;

// Local name of an attribute: after the first ":" ("a:b:c" gives "b:c").
inline std::string_view attribute_local_name(std::string_view qualified) {
  const std::size_t c = qualified.find(':');
  return c == std::string_view::npos ? qualified : qualified.substr(c + 1);
}

// The first attribute of a raw attribute region whose local name is `local` (namespace
// declarations included), normalised, unescaped and checked ("XML attribute value").
InterchangeResult<std::optional<std::string>> find_xml_attribute(std::string_view region, std::string_view local,
                                                                 const Decoder& decoder);
// True when an attribute other than a namespace declaration has a local name outside `allowed`,
// or when the list is malformed.
bool has_unlisted_attribute(std::string_view region, std::span<const std::string_view> allowed);

}  // namespace quvex::xml
