// What the readers' batches (interchange, CSV, JSON) and materialization share: the placeholder
// options of a call, raised on failure, and the str of a reader's text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "placeholder/placeholder.hpp"
#include "python/binding/api.hpp"

namespace quvex::py {

// Syntaxes as given, no gettext flags, detection on, default limits, targets projected too.
PyResult<placeholder::PlaceholderOptions> batch_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes, bool runtime, bool inline_);

// The str of UTF-8 text: `new_str`, whose counting and decoding passes these batches relied on
// first. Malformed input is left to the host's decoder, which raises.
Ref text_str(std::string_view utf8);

}  // namespace quvex::py
