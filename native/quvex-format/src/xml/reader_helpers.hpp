// Helpers of the interchange readers over attribute lists.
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

bool is_status_property_name(std::string_view name);
const std::string* state_attribute_of(const DecodedAttributes& attributes);
// The value of "p:status" where p is bound to "urn:quvex:provenance:1" by `namespaces` (searched
// first) or by the element's own "xmlns:p".
const std::string* provenance_status_of(const DecodedAttributes& attributes, const DecodedAttributes& namespaces);

std::string_view status_from_xliff12_state(std::string_view state);
std::string_view status_from_xliff2_state(std::string_view state);
std::string_view status_from_status_property(std::string_view value);

}  // namespace quvex::xml
