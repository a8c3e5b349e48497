#include "json/unit_ids.hpp"

#include <utility>

#include "ids/claim.hpp"

namespace quvex::json {

JsonResult<void> JsonUnitIds::claim(std::string& id, bool plain) {
  if (deferred_) {
    if (plain) {
      auto logged = log_.append(id);
      if (!logged) return err(JsonError::from_io(std::move(logged).error()));
      return {};
    }
    auto filled = log_.fill(registry_);
    if (!filled) return err(JsonError::from_io(std::move(filled).error()));
    deferred_ = false;
  }
  auto claimed = claim_unit_id(registry_, id);
  if (!claimed) return err(JsonError::from_io(std::move(claimed).error()));
  id = std::move(*claimed);
  return {};
}

}  // namespace quvex::json
