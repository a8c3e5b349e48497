// A captured unit turned into the unit record that placeholder projection and the host builders
// take: the reader's bookkeeping keys removed, "unit_id" and the call's domain filled in, and a
// prebuilt record (segment assembly) merged with the captured extensions.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "interchange/reader.hpp"
#include "model/records.hpp"
#include "placeholder/placeholder.hpp"

namespace quvex::interchange {

// The prefix under which the reader keeps a unit's notes among its extensions.
inline constexpr std::string_view kNativeNotePrefix = "__quvex_native_xliff_unit_note.";

// Consumes the unit; never fails. An empty domain counts as none.
UnitEntry convert_interchange_unit(CapturedUnit&& unit, bool is_xliff, std::optional<std::string_view> domain);

struct ConvertedBatch {
  std::vector<UnitEntry> units;                     // those before a failed projection
  std::optional<placeholder::PlaceholderError> failure;  // the units after it are dropped
};

// Converts a batch in order and, with `projection`, projects every unit; stops at the first unit
// whose projection fails.
ConvertedBatch convert_interchange_batch(std::vector<CapturedUnit>&& batch, bool is_xliff,
                                         std::optional<std::string_view> domain,
                                         const placeholder::PlaceholderOptions* projection);

}  // namespace quvex::interchange
