// The texts of one target file by structural path. Small indexes are a keyed hash map; past
// 16,384 entries or 2 MiB of keys and values the values move to a private temporary file and the
// keys into a unit-id registry holding each value's file position, so memory stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/siphash.hpp"
#include "base/temp_file.hpp"
#include "ids/unit_id_registry.hpp"
#include "json/resource_file.hpp"

namespace quvex::json {

struct TargetIndexLimits {
  std::uint64_t max_entries = 16384;
  std::uint64_t max_bytes = 2097152;
  std::uint64_t max_value_bytes = k64MiB;
};

class JsonTargetIndex {
 public:
  JsonTargetIndex();
  explicit JsonTargetIndex(TargetIndexLimits limits);
  JsonTargetIndex(JsonTargetIndex&&) noexcept;
  JsonTargetIndex& operator=(JsonTargetIndex&&) noexcept;
  ~JsonTargetIndex();

  // Keys are distinct (a file's structural paths are), so an entry is never replaced.
  JsonResult<void> insert(std::string_view key, std::string_view value);
  JsonResult<std::optional<std::string>> lookup(std::string_view key);

  bool on_disk() const { return disk_ != nullptr; }

 private:
  struct Disk;
  JsonResult<void> move_to_disk();
  JsonResult<void> insert_on_disk(std::string_view key, std::string_view value);

  std::unordered_map<std::string, std::string, KeyedStringHash, std::equal_to<>> memory_;
  std::uint64_t bytes_ = 0;
  std::unique_ptr<Disk> disk_;
  TargetIndexLimits limits_;
};

}  // namespace quvex::json
