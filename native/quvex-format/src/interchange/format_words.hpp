// The words that name an interchange format or a capture mode, checked where a caller hands one in.
#pragma once

#include <string_view>

#include "interchange/reader.hpp"
#include "model/interchange_error.hpp"

namespace quvex::interchange {

// An output or input format word: true for "xliff", false for "tmx", else the format_name message.
InterchangeResult<bool> interchange_format(std::string_view word);
// A conversion mode word ("full", "text", "text_status"), else the mode message.
InterchangeResult<CaptureMode> interchange_capture_mode(std::string_view word);

}  // namespace quvex::interchange
