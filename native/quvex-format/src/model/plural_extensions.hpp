// The plural record that a unit's gettext extensions describe.
#pragma once

#include <optional>

#include "model/records.hpp"

namespace quvex {

// A unit with both "gettext_index" and "po_msgid_plural" is one form of a plural entry; any other
// has no plural record.
std::optional<Plural> plural_from_extensions(const StringMap& extensions);

}  // namespace quvex
