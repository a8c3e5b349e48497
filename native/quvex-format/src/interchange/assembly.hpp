// Unit assembly: a captured unit's retained element tree (with its open ancestors) into one `Data`
// record: texts, per-locale targets, status, inline codes (interchange/segment_capture.hpp) and the
// metadata around them (interchange/unit_metadata.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/context.hpp"
#include "interchange/segment_capture.hpp"
#include "interchange/unit_metadata.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

// `ancestors` outermost first, each holding only the children that closed before the unit began.
// `expanded_budget` bytes of expanded data (segments, serialised metadata) per unit.
// The record is built in place on the heap, where the captured unit keeps it. `unit_budget`, when
// given, is what the segments of one XLIFF 2 unit may take of its original data together (their
// inline codes copy it); it is charged as each segment's own budget is. Without
// `original_data_entries` the record's extensions leave out the original data in scope.
InterchangeResult<std::unique_ptr<Data>> assemble_unit(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                                       const ContextElement& unit, bool is_xliff,
                                                       std::string_view source_language,
                                                       const std::optional<std::string>& target_language,
                                                       CaptureMode mode, std::uint64_t expanded_budget,
                                                       ExpandedBudget* unit_budget = nullptr,
                                                       bool original_data_entries = true);

// At least what `assemble_unit` charges for a unit whose retained context (the unit and its
// ancestors, `ContextElement::size`) totals `retained` bytes.
std::uint64_t expansion_bound(std::uint64_t retained);

// The error `assemble_unit` would give, without building the record: nothing when the bound
// fits, else the same walk charging only the budget.
InterchangeResult<void> check_unit_expansion(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                             const ContextElement& unit, bool is_xliff, std::string_view source_language,
                                             const std::optional<std::string>& target_language, CaptureMode mode,
                                             std::uint64_t expanded_budget, ExpandedBudget* unit_budget = nullptr);

}  // namespace quvex::interchange
