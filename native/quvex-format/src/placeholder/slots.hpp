// Internal: the (family, key) identity that slots and reform compare.
#pragma once

#include <string>

#include "placeholder/placeholder.hpp"

namespace quvex::placeholder {

std::string slot_key(const PlaceholderOccurrence& occ);

}  // namespace quvex::placeholder
