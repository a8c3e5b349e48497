// What the converted interchange batches (Reader.read_data_batch / read_row_batch) and
// materialization share: the placeholder options of a call, raised on failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "placeholder/placeholder.hpp"
#include "python/binding/api.hpp"

namespace quvex::py {

// Syntaxes as given, no gettext flags, detection on, default limits, targets projected too.
PyResult<placeholder::PlaceholderOptions> interchange_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes, bool runtime, bool inline_);

}  // namespace quvex::py
