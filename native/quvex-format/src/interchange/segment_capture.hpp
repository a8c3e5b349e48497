// Segment capture: the text of a source or target element and its inline codes, as a tag map
// and the parts between them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "interchange/context.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

struct SegmentCapture {
  std::string text;
  TagMap tag_map;
  std::vector<SegmentPart> parts;  // empty when the tag map is
};

using OriginalData = std::unordered_map<std::string, std::string>;

// Charges the segment's expanded size to `budget` first; the budget's overrun when it does not
// fit. No element gives an empty capture.
InterchangeResult<SegmentCapture> capture_segment(const ContextElement* element, bool tmx, const StringMap& namespaces,
                                                  const OriginalData& original_data, ExpandedBudget& budget);

}  // namespace quvex::interchange
