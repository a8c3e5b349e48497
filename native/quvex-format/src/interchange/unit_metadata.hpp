// Unit metadata: the notes, contexts and properties of an XLIFF unit or ancestor, and the
// attributes, notes and properties of a TMX `tu` or `tuv`, into a `Data` record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "interchange/context.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

// Notes, contexts and other child elements of an XLIFF unit or ancestor into `record`.
InterchangeResult<void> capture_xliff_metadata(const ContextElement& element, Data& record, ExpandedBudget& budget);
// Attributes, notes and properties of a TMX `tu` or `tuv` into `record`.
void capture_tmx_metadata(const ContextElement& element, Data& record, CaptureMode mode);

std::optional<std::string_view> gettext_key_for_property(std::string_view name);
int status_rank(std::string_view word);

}  // namespace quvex::interchange
