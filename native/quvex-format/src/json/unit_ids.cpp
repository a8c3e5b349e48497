/*
 * Passes claims to the deferred id log, turning its I/O errors into JsonError.
 */
#include "json/unit_ids.hpp"

#include <utility>

namespace quvex::json {

JsonResult<void> JsonUnitIds::claim(std::string& id, bool plain) {
  auto claimed = ids_.claim(id, plain);
  if (!claimed) return err(JsonError::from_io(std::move(claimed).error()));
  return {};
}

}  // namespace quvex::json
