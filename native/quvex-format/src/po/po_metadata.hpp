// Catalog header fields as one JSON object of strings (a document extension), and the field-list
// operations of the PO exports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::po {

using PoFieldList = StringMap;

// Sorted by name (bytes, stable), one member per name (the first, as gettext reads a header
// field given twice), compact.
InterchangeResult<std::string> encode_po_metadata(const PoFieldList& fields);
// A JSON object whose values are all strings: its members in ascending byte order of the names,
// the last of a repeated name winning. The error text is the parser's own.
Result<PoFieldList, std::string> parse_po_metadata_object(std::string_view json);

void string_map_set(PoFieldList& list, std::string_view name, std::string_view value);
void push_unique_string(std::vector<std::string>& list, std::string_view text);
void set_po_header_defaults(PoFieldList& fields, const std::optional<std::string>& language);

}  // namespace quvex::po
