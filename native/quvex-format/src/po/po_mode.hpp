// How the texts of a gettext catalog map to the source and the target of a unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/interchange_error.hpp"

namespace quvex::po {

enum class PoMode {
  Auto = 0,  // only as an argument: an open catalog always holds one of the others
  Gettext = 1,
  Source = 2,
  TargetAsSource = 3,
};

// Exact, case-sensitive: "auto", "gettext", "source", "target_as_source", and the aliases
// "msgid_as_source" (gettext) and "msgid_as_id" (target_as_source).
Result<PoMode, InterchangeError> parse_po_mode(std::string_view word);

// The canonical word of a mode.
std::string_view po_mode_word(PoMode mode);

// The mode a caller named, or `fallback` when it named none.
Result<PoMode, InterchangeError> po_mode_or_default(std::optional<std::string_view> mode,
                                                    const Result<PoMode, InterchangeError>& fallback);

}  // namespace quvex::po
