// The status words of XLIFF and TMX: the state attributes, the status properties and the
// provenance status, each mapped to the unit status it names ("unknown" when none).
#pragma once

#include <string>
#include <string_view>

#include "xml/reader_helpers.hpp"

namespace quvex::interchange {

bool is_status_property_name(std::string_view name);
const std::string* state_attribute_of(const xml::DecodedAttributes& attributes);
// The value of "p:status" where p is bound to "urn:quvex:provenance:1" by `namespaces` (searched
// first) or by the element's own "xmlns:p".
const std::string* provenance_status_of(const xml::DecodedAttributes& attributes, const xml::DecodedAttributes& namespaces);

std::string_view status_from_xliff12_state(std::string_view state);
std::string_view status_from_xliff2_state(std::string_view state);
std::string_view status_from_status_property(std::string_view value);

}  // namespace quvex::interchange
