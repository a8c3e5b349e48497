// Internal: the (family, key) identity that slots and reform compare.
#pragma once

#include <string>
#include <vector>

#include "placeholder/placeholder.hpp"

namespace quvex::placeholder {

std::string slot_key(const PlaceholderOccurrence& occ);

// The argument each placeholder of one text stands for, as reform maps them: slot_key, except in
// syntaxes that number their arguments, where a written position and an unnumbered placeholder
// that counts to the same place name one argument ("%2$s" and the "%s" of "%u in %s").
std::vector<std::string> argument_keys(const std::vector<PlaceholderOccurrence>& occ);

}  // namespace quvex::placeholder
