// The unit ids of one JsonReader, claimed by the general rule: a repeated id gets "#2", "#3" and
// so on. Distinct member paths whose names hold no "." join to distinct ids, so while only such
// paths come every claim answers its id unchanged: their ids are logged instead of looked up (in
// memory up to the registry's own memory limits, then in a private temporary file), and the first
// other path fills the registry from the log; claims go through the registry from then on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/temp_file.hpp"
#include "ids/unit_id_registry.hpp"
#include "json/resource_file.hpp"

namespace quvex::json {

struct JsonUnitIdLimits {
  std::uint64_t max_memory_ids = 16384;      // logged ids held in memory, as the registry holds them
  std::uint64_t max_memory_bytes = 2097152;  // bytes of logged id text held in memory
};

class JsonUnitIds {
 public:
  JsonUnitIds() = default;
  explicit JsonUnitIds(JsonUnitIdLimits limits) : limits_(limits) {}

  // `id` holds the names of the unit's path joined with "."; `plain` tells that the path is not
  // empty, none of its names holds "." and no earlier unit had it. On success `id` is the id
  // claimed; after a failure the ids must not be used again.
  JsonResult<void> claim(std::string& id, bool plain);

  // For tests: whether claims still go to the log, and whether the log is in its file.
  bool deferred() const { return deferred_; }
  bool log_on_disk() const { return file_.is_open(); }

 private:
  JsonResult<void> log(std::string_view id);
  JsonResult<void> flush();
  JsonResult<void> fill_registry();

  JsonUnitIdLimits limits_;
  UnitIdRegistry registry_;
  bool deferred_ = true;
  std::uint64_t logged_ids_ = 0;
  std::uint64_t logged_bytes_ = 0;
  std::string pending_;  // records not yet in the file: the id's length (LEB128), then the id
  TempFile file_;
  std::uint64_t file_end_ = 0;
};

}  // namespace quvex::json
