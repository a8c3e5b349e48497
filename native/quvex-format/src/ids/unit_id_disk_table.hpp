// Where a registry keeps its ids once they outgrow memory: an open-addressing hash table with
// linear probing, its 32-byte slots in one private temporary file and the ids' bytes appended to
// another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/io_error.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex {

class UnitIdDiskTable {
 public:
  // A table of `slots` slots (a power of two), its files created and sized.
  static IoResult<std::unique_ptr<UnitIdDiskTable>> create(std::uint64_t slots, const UnitIdRegistryLimits& limits);
  ~UnitIdDiskTable();
  UnitIdDiskTable(const UnitIdDiskTable&) = delete;
  UnitIdDiskTable& operator=(const UnitIdDiskTable&) = delete;

  IoResult<Registration> insert(std::string_view id, std::int64_t value);
  // For ids known to be absent (the move from memory): no comparison.
  IoResult<void> insert_distinct(std::string_view id, std::int64_t value);
  IoResult<std::optional<std::int64_t>> lookup(std::string_view id);
  IoResult<std::int64_t> next_suffix(std::string_view id);

  std::uint64_t slot_count() const;
  std::uint64_t id_count() const;
  IoResult<std::uint64_t> slot_file_size() const;
  IoResult<std::uint64_t> id_file_size() const;

 private:
  class Files;
  explicit UnitIdDiskTable(std::unique_ptr<Files> files);

  std::unique_ptr<Files> files_;
};

}  // namespace quvex
