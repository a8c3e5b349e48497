// Segment assembly: a captured unit's retained element tree (with its open ancestors) into one
// `Data` record: texts, per-locale targets, status, inline codes and the metadata around them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interchange/context.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

enum class CaptureMode : std::uint8_t { Full, Text, TextStatus };

// Unicode white space trimmed at both ends.
std::string trim_unicode(std::string_view text);
// Language tags compared with ASCII case ignored and "_" equal to "-".
bool same_language(std::string_view a, std::string_view b);

struct SegmentCapture {
  std::string text;
  TagMap tag_map;
  std::vector<SegmentPart> parts;  // empty when the tag map is
};

using OriginalData = std::unordered_map<std::string, std::string>;

// Charges the segment's expanded size to `budget` first; Message "XML expanded semantic data
// exceeds 64 MiB" when it does not fit. No element gives an empty capture.
InterchangeResult<SegmentCapture> capture_segment(const ContextElement* element, bool tmx, const StringMap& namespaces,
                                                  const OriginalData& original_data, std::uint64_t& budget);

// Notes, contexts and other child elements of an XLIFF unit or ancestor into `record`.
InterchangeResult<void> capture_xliff_metadata(const ContextElement& element, Data& record, std::uint64_t& budget);
// Attributes, notes and properties of a TMX `tu` or `tuv` into `record`.
void capture_tmx_metadata(const ContextElement& element, Data& record, CaptureMode mode);

std::optional<std::string_view> gettext_key_for_property(std::string_view name);
int status_rank(std::string_view word);

// `ancestors` outermost first, each holding only the children that closed before the unit began.
// `expanded_budget` bytes of expanded data (segments, serialised metadata) per unit.
// The record is built in place on the heap, where the captured unit keeps it.
InterchangeResult<std::unique_ptr<Data>> assemble_unit(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                                       const ContextElement& unit, bool is_xliff,
                                                       std::string_view source_language,
                                                       const std::optional<std::string>& target_language,
                                                       CaptureMode mode, std::uint64_t expanded_budget);

// At least what `assemble_unit` charges for a unit whose retained context (the unit and its
// ancestors, `ContextElement::size`) totals `retained` bytes.
std::uint64_t expansion_bound(std::uint64_t retained);

// The error `assemble_unit` would give, without building the record: nothing when the bound
// fits, else the same walk charging only the budget.
InterchangeResult<void> check_unit_expansion(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                             const ContextElement& unit, bool is_xliff, std::string_view source_language,
                                             const std::optional<std::string>& target_language, CaptureMode mode,
                                             std::uint64_t expanded_budget);

}  // namespace quvex::interchange
