// Ids held back from a registry because they cannot collide: each is distinct from every id
// logged or claimed before it, so claiming it would answer it unchanged. They are kept in memory
// up to the registry's own memory limits, then in a private temporary file, made at the same point
// where the registry would have moved to its disk table. `fill` enters them all into a registry,
// once an id comes that could collide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/temp_file.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex::ids {

struct UnitIdLogLimits {
  std::uint64_t max_memory_ids = 16384;      // logged ids held in memory, as the registry holds them
  std::uint64_t max_memory_bytes = 2097152;  // bytes of logged id text held in memory
};

class UnitIdLog {
 public:
  UnitIdLog() = default;
  explicit UnitIdLog(UnitIdLogLimits limits) : limits_(limits) {}

  IoResult<void> append(std::string_view id);
  // Registers every logged id in `registry` with the value 2, as claiming it would have; the log
  // is then empty. After a failure neither the log nor the registry may be used again.
  IoResult<void> fill(UnitIdRegistry& registry);

  std::uint64_t size() const { return logged_ids_; }
  bool on_disk() const { return file_.is_open(); }

 private:
  IoResult<void> flush();

  UnitIdLogLimits limits_;
  std::uint64_t logged_ids_ = 0;
  std::uint64_t logged_bytes_ = 0;
  std::string pending_;  // records not yet in the file: the id's length (LEB128), then the id
  TempFile file_;
  std::uint64_t file_end_ = 0;
};

// Unit ids claimed by the general rule, with the ids that cannot collide logged instead of
// claimed while only such ids come: the first other id fills the registry from the log, and every
// claim goes through the registry from then on. The ids are those plain claiming would give.
class DeferredUnitIds {
 public:
  DeferredUnitIds() = default;
  explicit DeferredUnitIds(UnitIdLogLimits limits) : log_(limits) {}

  // `distinct`: the caller knows `id` differs from every id claimed before it. On success `id`
  // is the id claimed; after a failure no more ids may be claimed.
  IoResult<void> claim(std::string& id, bool distinct);

  bool deferred() const { return deferred_; }
  bool log_on_disk() const { return log_.on_disk(); }

 private:
  UnitIdLog log_;
  UnitIdRegistry registry_;
  bool deferred_ = true;
};

}  // namespace quvex::ids
