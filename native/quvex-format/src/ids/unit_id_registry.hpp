// The set of ids seen so far (unit ids, map keys, locales), each with a signed 64-bit value.
// Small sets live in a keyed hash map; past 16,384 ids or 2 MiB of id text every id moves into a
// hash table kept in two private temporary files, so memory stays bounded for any input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "ids/unit_id_memory_table.hpp"

namespace quvex::ids {

inline constexpr std::string_view kRegistryUnavailable = "unit ID registry is unavailable after an I/O failure";
inline constexpr std::string_view kRegistryDiskUnavailable =
    "unit ID registry disk table is unavailable after an I/O failure";
// A table moved to disk before a fork belongs to the parent; the child's calls fail.
inline constexpr std::string_view kRegistryDiskTable = "unit ID registry disk table";
inline constexpr std::string_view kUnitIdNotRegistered = "unit ID is not registered";
inline constexpr std::string_view kSuffixCounterOverflow = "unit ID suffix counter overflow";
inline constexpr std::string_view kRegistrySizeOverflow = "unit ID registry size overflow";

struct Registration {
  enum Kind { Inserted, AlreadyPresent };
  Kind kind;
  std::int64_t value;  // the value now held for the id (the stored one when already present)

  bool inserted() const { return kind == Inserted; }
};

struct UnitIdRegistryLimits {
  std::uint64_t max_ids = 16384;
  std::uint64_t max_bytes = 2097152;
  // Tests narrow the disk table's hashes to force equal hashes of different ids.
  std::uint64_t disk_hash_mask = ~std::uint64_t{0};
};

class UnitIdDiskTable;

class UnitIdRegistry {
 public:
  UnitIdRegistry();
  // Smaller limits let tests and fuzzing reach the disk table quickly; the system uses the default.
  explicit UnitIdRegistry(UnitIdRegistryLimits limits);
  ~UnitIdRegistry();
  UnitIdRegistry(UnitIdRegistry&&) noexcept;
  UnitIdRegistry& operator=(UnitIdRegistry&&) noexcept;
  UnitIdRegistry(const UnitIdRegistry&) = delete;
  UnitIdRegistry& operator=(const UnitIdRegistry&) = delete;

  // Inserted with `value`, or AlreadyPresent with the stored value (`value` is then ignored).
  IoResult<Registration> register_unit_id(std::string_view id, std::int64_t value);
  // The stored value, or nothing when the id is not held.
  IoResult<std::optional<std::int64_t>> lookup_unit_id(std::string_view id);
  // Answers the stored value v and stores v + 1.
  IoResult<std::int64_t> next_unit_id_suffix(std::string_view id);

  // False in a fork child once the ids are on disk: every call then fails with the fork error.
  bool belongs_here() const;
  // Introspection for tests and benchmarks.
  bool on_disk() const { return disk_ != nullptr; }
  bool failed() const { return failed_; }
  std::size_t ids_in_memory() const { return memory_.size(); }
  std::uint64_t bytes_in_memory() const { return bytes_held_; }
  std::uint64_t disk_slot_count() const;
  std::uint64_t disk_id_count() const;
  // Length in bytes of the slot file and of the id file (including bytes still buffered).
  IoResult<std::uint64_t> disk_slot_file_size() const;
  IoResult<std::uint64_t> disk_id_file_size() const;

 private:
  IoResult<void> move_to_disk();

  std::unique_ptr<UnitIdDiskTable> disk_;
  UnitIdMemoryTable memory_;
  std::uint64_t bytes_held_ = 0;
  UnitIdRegistryLimits limits_;
  bool failed_ = false;
};

// Slot count of the disk table made when `ids_held` ids move (room for the id being inserted and,
// from 4,096 ids on, for growth); an error when the sizes do not fit 64-bit arithmetic.
IoResult<std::uint64_t> disk_slot_count_for_move(std::uint64_t ids_held);

struct DuplicateKey {
  std::string path;
  std::string key;
  bool operator==(const DuplicateKey&) const = default;
};

// The first key of `items` (in order) that repeats an earlier one, checked with a fresh registry.
template <class Items, class KeyOf>
IoResult<std::optional<DuplicateKey>> find_duplicate_key(const Items& items, std::string_view path, KeyOf key_of) {
  UnitIdRegistry seen;
  for (const auto& item : items) {
    const std::string_view key = key_of(item);
    auto r = seen.register_unit_id(key, 2);
    if (!r) return err(std::move(r).error());
    if (!r->inserted()) return std::optional<DuplicateKey>(DuplicateKey{std::string(path), std::string(key)});
  }
  return std::optional<DuplicateKey>();
}

// Items that are key/value pairs (string maps, tag maps).
template <class Items>
IoResult<std::optional<DuplicateKey>> find_duplicate_key(const Items& items, std::string_view path) {
  return find_duplicate_key(items, path, [](const auto& item) -> std::string_view { return item.first; });
}

}  // namespace quvex::ids
