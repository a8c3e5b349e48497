// The unit ids of one JsonReader, claimed by the general rule: a repeated id gets "#2", "#3" and
// so on. Distinct member paths whose names hold no "." join to distinct ids, so while only such
// paths come every claim answers its id unchanged: their ids are logged instead of looked up (in
// memory up to the registry's own memory limits, then in a private temporary file), and the first
// other path fills the registry from the log; claims go through the registry from then on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ids/unit_id_log.hpp"
#include "json/resource_file.hpp"

namespace quvex::json {

using JsonUnitIdLimits = ids::UnitIdLogLimits;

class JsonUnitIds {
 public:
  JsonUnitIds() = default;
  explicit JsonUnitIds(JsonUnitIdLimits limits) : ids_(limits) {}

  // `id` holds the names of the unit's path joined with "."; `plain` tells that the path is not
  // empty, none of its names holds "." and no earlier unit had it. On success `id` is the id
  // claimed; after a failure the ids must not be used again.
  JsonResult<void> claim(std::string& id, bool plain);

  // For tests: whether claims still go to the log, and whether the log is in its file.
  bool deferred() const { return ids_.deferred(); }
  bool log_on_disk() const { return ids_.log_on_disk(); }

 private:
  ids::DeferredUnitIds ids_;
};

}  // namespace quvex::json
