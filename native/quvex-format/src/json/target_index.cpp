/*
 * Keeps the entries in a hash map until an insert would pass a limit, then moves them all to disk
 * and stays there. On disk the registry maps each key to the file position of its record, an
 * 8-byte little-endian length followed by the value. New records gather in a write buffer, which a
 * lookup flushes before it reads the file.
 */
#include "json/target_index.hpp"

#include "base/random.hpp"
#include "base/text.hpp"
#include "json/temp_records.hpp"

namespace quvex::json {

namespace {

constexpr std::size_t kWriteBuffer = 65536;

}  // namespace

struct JsonTargetIndex::Disk {
  TempFile file;
  ids::UnitIdRegistry keys;
  std::string pending;    // record bytes not yet written
  std::uint64_t end = 0;  // position after the last record, pending bytes included

  JsonResult<void> flush() {
    if (pending.empty()) return {};
    QUVEX_TRY(write_all(file, pending.data(), pending.size()));
    pending.clear();
    return {};
  }
};

JsonTargetIndex::JsonTargetIndex() : JsonTargetIndex(TargetIndexLimits{}) {}
JsonTargetIndex::JsonTargetIndex(TargetIndexLimits limits) : memory_(0, KeyedStringHash{random_sip_key()}), limits_(limits) {}
JsonTargetIndex::JsonTargetIndex(JsonTargetIndex&&) noexcept = default;
JsonTargetIndex& JsonTargetIndex::operator=(JsonTargetIndex&&) noexcept = default;
JsonTargetIndex::~JsonTargetIndex() = default;

JsonResult<void> JsonTargetIndex::insert(std::string_view key, std::string_view value) {
  if (!disk_) {
    // Saturating sums keep a huge size from wrapping to a small total that would fit the limit. At
    // the defaults the 16,385th entry forces the move, however few the bytes.
    const std::uint64_t grown = saturating_add(saturating_add(bytes_, key.size()), value.size());
    if (grown <= limits_.max_bytes && memory_.size() < limits_.max_entries) {
      memory_.emplace(std::string(key), std::string(value));
      bytes_ = grown;
      return {};
    }
    QUVEX_TRY(move_to_disk());
  }
  return insert_on_disk(key, value);
}

JsonResult<void> JsonTargetIndex::move_to_disk() {
  auto file = create_temp_file();
  if (!file) return err(JsonError::from_io(std::move(file).error()));
  auto disk = std::make_unique<Disk>();
  disk->file = std::move(*file);
  // Set before the loop because insert_on_disk works through disk_. Erasing each entry once it is
  // inserted keeps the map shrinking as the disk index grows.
  disk_ = std::move(disk);
  for (auto it = memory_.begin(); it != memory_.end(); it = memory_.erase(it))
    QUVEX_TRY(insert_on_disk(it->first, it->second));
  memory_ = {};
  bytes_ = 0;
  return {};
}

JsonResult<void> JsonTargetIndex::insert_on_disk(std::string_view key, std::string_view value) {
  Disk& d = *disk_;
  auto r = d.keys.register_unit_id(key, static_cast<std::int64_t>(d.end));
  if (!r) return err(JsonError::from_io(std::move(r).error()));
  char length[8];
  std::uint64_t n = value.size();
  for (char& b : length) {
    b = static_cast<char>(n & 0xFF);
    n >>= 8;
  }
  // Flushing first keeps records in file order, so a large value written directly lands at its
  // registered position. A 65,529-byte value needs 65,537 bytes with its length and bypasses the
  // buffer.
  if (d.pending.size() + 8 + value.size() > kWriteBuffer) QUVEX_TRY(d.flush());
  if (value.size() + 8 > kWriteBuffer) {
    QUVEX_TRY(write_all(d.file, length, 8));
    QUVEX_TRY(write_all(d.file, value.data(), value.size()));
  } else {
    d.pending.append(length, 8);
    d.pending.append(value);
  }
  d.end += 8 + value.size();
  return {};
}

JsonResult<std::optional<std::string>> JsonTargetIndex::lookup(std::string_view key) {
  if (!disk_) {
    auto it = memory_.find(key);
    if (it == memory_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Disk& d = *disk_;
  auto found = d.keys.lookup_unit_id(key);
  if (!found) return err(JsonError::from_io(std::move(found).error()));
  if (!*found) return std::optional<std::string>();
  // The record may still be in pending, where a file read would not find it.
  QUVEX_TRY(d.flush());
  const auto at = static_cast<std::uint64_t>(**found);
  unsigned char length[8];
  QUVEX_TRY(read_exact(d.file.fd(), length, 8, at));
  std::uint64_t n = 0;
  // Goes from the highest byte down: stored bytes 2, 1, 0, ... give 1, then 1 * 256 + 2 = 258.
  for (int i = 7; i >= 0; --i) n = (n << 8) | length[i];
  if (n > limits_.max_value_bytes) return err(JsonError::value(limit_message("JSON index value exceeds ", limits_.max_value_bytes)));
  std::string value(n, '\0');
  QUVEX_TRY(read_exact(d.file.fd(), value.data(), n, at + 8));
  return std::optional<std::string>(std::move(value));
}

}  // namespace quvex::json
