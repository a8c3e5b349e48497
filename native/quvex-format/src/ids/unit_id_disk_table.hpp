// Where a registry keeps its ids once they outgrow memory: an open-addressing hash table with
// linear probing, its 32-byte slots in one private temporary file and the ids' bytes appended to
// another. Every probe reads the slot file and every slot write goes to it, so the table holds
// the same memory whatever its size: its header, the 64 KiB write buffer of the id file and,
// during a comparison, an 8 KiB buffer on the stack. The move from memory alone lays its slots
// out in memory first, in less than the ids held there. The table belongs to the process that
// made it: in a fork child every call fails and dropping it writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/siphash.hpp"
#include "base/temp_file.hpp"
#include "ids/unit_id_memory_table.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex::ids {

// The registry's own I/O failures: a fixed text under an I/O condition.
inline IoError custom_error(IoCondition c, std::string_view text) { return IoError::custom(c, std::string(text)); }

class UnitIdDiskTable {
 public:
  static constexpr std::size_t kWriteBufferBytes = 65536;

  // A table of `slots` slots (a power of two), its files created and sized.
  static IoResult<std::unique_ptr<UnitIdDiskTable>> create(std::uint64_t slots, const UnitIdRegistryLimits& limits);
  // As above, hashing with `key` (tests compare the files of two tables).
  static IoResult<std::unique_ptr<UnitIdDiskTable>> create(std::uint64_t slots, const UnitIdRegistryLimits& limits,
                                                           SipKey key);
  // The buffered id bytes are not written out on release: the files are already unlinked, so
  // closing them discards everything anyway.
  ~UnitIdDiskTable();
  UnitIdDiskTable(const UnitIdDiskTable&) = delete;
  UnitIdDiskTable& operator=(const UnitIdDiskTable&) = delete;

  IoResult<Registration> insert(std::string_view id, std::int64_t value);
  // For ids known to be absent (the move from memory): no comparison.
  IoResult<void> insert_distinct(std::string_view id, std::int64_t value);
  // The move from memory: every id of `ids` into this empty table, leaving the files and the
  // table as insert_distinct of one id after another, in their order, would; but the slot file is
  // written a page at a time, each page that holds a slot once.
  IoResult<void> insert_moved(const UnitIdMemoryTable& ids);
  IoResult<std::optional<std::int64_t>> lookup(std::string_view id);
  IoResult<std::int64_t> next_suffix(std::string_view id);

  // False in a fork child: the files belong to the process that made them.
  bool made_here() const noexcept { return slot_file_.made_here(); }
  std::uint64_t slot_count() const { return slots_; }
  std::uint64_t id_count() const { return count_; }
  IoResult<std::uint64_t> slot_file_size() const;
  // Including the bytes still in the write buffer.
  IoResult<std::uint64_t> id_file_size() const;

 private:
  struct Slot;
  struct Probe;
  UnitIdDiskTable(TempFile slot_file, TempFile id_file, std::uint64_t slots, std::uint64_t hash_mask, SipKey key);

  std::uint64_t hash(std::string_view id) const;
  IoResult<void> read_slots(unsigned char* out, std::uint64_t first, std::uint64_t n) const;
  IoResult<void> write_slot(std::uint64_t index, const Slot& s);
  IoResult<Probe> find_slot(std::string_view id, std::uint64_t h);
  IoResult<bool> same_id(const Slot& s, std::uint64_t h, std::string_view id);
  IoResult<std::uint64_t> find_vacant_slot(std::uint64_t h) const;
  IoResult<bool> stored_bytes_equal(std::uint64_t offset, std::string_view id);
  IoResult<void> flush_ids();
  IoResult<void> append_id(std::string_view id);
  IoResult<void> store_new(std::uint64_t index, std::uint64_t h, std::string_view id, std::int64_t value, bool search);
  IoResult<void> grow_slots();
  IoResult<void> write_moved_slots(const UnitIdMemoryTable& ids);

  TempFile id_file_;
  TempFile slot_file_;
  SipKey key_;
  std::uint64_t hash_mask_;
  std::uint64_t slots_;
  std::uint64_t count_ = 0;
  std::uint64_t next_offset_ = 0;  // bytes appended to the id file, buffered ones included
  bool failed_ = false;
  std::unique_ptr<unsigned char[]> buffer_;  // of the id file; during growth, pages of the new slot file
  std::size_t buffered_ = 0;
};

}  // namespace quvex::ids
