// Look-ups over raw attribute regions.
#pragma once

#include <cstdint>
#include <cstring>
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

// Whether the attribute written `qualified` is the vocabulary's attribute `name`. XLIFF's and
// TMX's own attributes are in no namespace, so written without a prefix, but for those of the
// XML namespace, whose prefix is always "xml" ("xml:lang", "xml:space"); so a name is matched as
// written. An attribute of another namespace is never one of them, whatever its local name (a
// tool's "t:id" beside "id", ITS's "its:version" on the root), and a declaration is none. Every
// attribute lookup of the readers asks this. Sizes first: a name of another length costs no
// comparison call.
inline bool is_attribute(std::string_view qualified, std::string_view name) {
  return qualified.size() == name.size() && std::memcmp(qualified.data(), name.data(), name.size()) == 0;
}

// The attribute `name` (is_attribute) of a raw attribute region, normalised, unescaped and
// checked ("XML attribute value"). A malformed region fails once the lookup reaches the fault.
InterchangeResult<std::optional<std::string>> find_xml_attribute(std::string_view region, std::string_view name,
                                                                 const Decoder& decoder);
// True when an attribute other than a namespace declaration is none of `allowed` (is_attribute),
// or when the list is malformed.
bool has_unlisted_attribute(std::string_view region, std::span<const std::string_view> allowed);

}  // namespace quvex::xml
