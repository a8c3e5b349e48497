// A source and a target naming one file (hard and symbolic links included) are refused before the
// target is created or truncated.
#pragma once

#include <string>
#include <string_view>

#include "model/interchange_error.hpp"

namespace quvex::gettext_interchange {

inline constexpr std::string_view kSameFileMessage = "source and target are the same file";

// Message kSameFileMessage when both paths exist and are one file; nothing otherwise.
InterchangeResult<void> refuse_same_file(const std::string& source, const std::string& target);

}  // namespace quvex::gettext_interchange
