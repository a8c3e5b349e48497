/*
 * Ids are served from the memory table until a new one does not fit the limits; then all of them
 * move to a disk table, which answers every later call. The move happens at most once and is never
 * undone. If it fails, the registry refuses further registrations, lookups and suffixes, since the
 * ids it held are gone.
 */
#include "ids/unit_id_registry.hpp"

#include <limits>
#include <string>
#include <utility>

#include "base/random.hpp"
#include "ids/unit_id_disk_table.hpp"

namespace quvex::ids {

UnitIdRegistry::UnitIdRegistry() : UnitIdRegistry(UnitIdRegistryLimits{}) {}

UnitIdRegistry::UnitIdRegistry(UnitIdRegistryLimits limits) : memory_(random_sip_key()), limits_(limits) {}
// The destructor and moves are defined here because `unique_ptr` needs the complete disk table
// type, which the header only declares.
UnitIdRegistry::~UnitIdRegistry() = default;
UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;

namespace {
Err<IoError> registry_unavailable() { return err(custom_error(IoCondition::Other, kRegistryUnavailable)); }
}  // namespace

IoResult<Registration> UnitIdRegistry::register_unit_id(std::string_view id, std::int64_t value) {
  if (failed_) return registry_unavailable();
  if (disk_) return disk_->insert(id, value);
  // Clamped to 0 so that the subtraction cannot wrap; an id of exactly `room` bytes still fits.
  const std::uint64_t room = bytes_held_ > limits_.max_bytes ? 0 : limits_.max_bytes - bytes_held_;
  if (memory_.size() < limits_.max_ids && memory_.size() < UnitIdMemoryTable::kMaxIds && id.size() <= room) {
    bool inserted = false;
    const std::int64_t held = memory_.emplace(id, value, inserted);
    if (!inserted) return Registration{Registration::AlreadyPresent, held};
    bytes_held_ += id.size();
    return Registration{Registration::Inserted, value};
  }
  // An id already held needs no room, so a full table still answers it from memory. With the
  // default limits, the 16,385th distinct id causes the move at the latest.
  if (const std::int64_t* held = memory_.find(id)) return Registration{Registration::AlreadyPresent, *held};
  QUVEX_TRY(move_to_disk());
  return disk_->insert(id, value);
}

IoResult<void> UnitIdRegistry::move_to_disk() {
  // Whatever happens, the ids leave memory: after a failure the registry is unavailable.
  auto moved = [&]() -> IoResult<std::unique_ptr<UnitIdDiskTable>> {
    auto slots = disk_slot_count_for_move(memory_.size());
    if (!slots) return err(std::move(slots).error());
    auto table = UnitIdDiskTable::create(*slots, limits_);
    if (!table) return err(std::move(table).error());
    QUVEX_TRY((*table)->insert_moved(memory_));
    return std::move(*table);
  }();
  memory_.release();
  bytes_held_ = 0;
  if (!moved) {
    // Without this flag the emptied memory table would accept ids seen before as new.
    failed_ = true;
    return err(std::move(moved).error());
  }
  disk_ = std::move(*moved);
  return {};
}

IoResult<std::optional<std::int64_t>> UnitIdRegistry::lookup_unit_id(std::string_view id) {
  if (failed_) return registry_unavailable();
  if (disk_) return disk_->lookup(id);
  if (const std::int64_t* held = memory_.find(id)) return std::optional<std::int64_t>(*held);
  return std::optional<std::int64_t>();
}

IoResult<std::int64_t> UnitIdRegistry::next_unit_id_suffix(std::string_view id) {
  if (failed_) return registry_unavailable();
  if (disk_) return disk_->next_suffix(id);
  std::int64_t* held = memory_.find(id);
  if (!held) return err(custom_error(IoCondition::NotFound, kUnitIdNotRegistered));
  const std::int64_t v = *held;
  // Refused before anything is stored, so the counter keeps its value; at the maximum, `v + 1`
  // would overflow. A stored 2 answers 2 and leaves 3.
  if (v < 0 || v == std::numeric_limits<std::int64_t>::max())
    return err(custom_error(IoCondition::InvalidData, kSuffixCounterOverflow));
  *held = v + 1;
  return v;
}

// Ids in memory are copied by a fork, so a child can go on using them; only the disk table is tied
// to its process.
bool UnitIdRegistry::belongs_here() const { return !disk_ || disk_->made_here(); }

std::uint64_t UnitIdRegistry::disk_slot_count() const { return disk_ ? disk_->slot_count() : 0; }
std::uint64_t UnitIdRegistry::disk_id_count() const { return disk_ ? disk_->id_count() : 0; }

IoResult<std::uint64_t> UnitIdRegistry::disk_slot_file_size() const {
  if (!disk_) return std::uint64_t{0};
  return disk_->slot_file_size();
}

IoResult<std::uint64_t> UnitIdRegistry::disk_id_file_size() const {
  if (!disk_) return std::uint64_t{0};
  return disk_->id_file_size();
}

}  // namespace quvex::ids
