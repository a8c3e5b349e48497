/*
 * A linear-probing index leads from an id's hash to its entry, and the entry to its bytes in one
 * shared text buffer. Insertion grows the index before searching it, because growth would
 * invalidate the slot reference the search returns, and because a probe for an absent id ends only
 * at a free slot.
 */
#include "ids/unit_id_memory_table.hpp"

#include <algorithm>
#include <cstring>

namespace quvex::ids {

std::uint32_t& UnitIdMemoryTable::slot_of(std::string_view id, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = slots_[i];
    if (slot == 0) return slot;
    const Entry& e = entries_[slot - 1];
    if (e.hash == hash && e.length == id.size() && std::memcmp(text_.data() + e.offset, id.data(), id.size()) == 0)
      return slot;
  }
}

void UnitIdMemoryTable::grow() {
  const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    // The stored hash saves reading the text again, and entries are distinct, so the first free
    // slot will do without comparing ids.
    std::size_t i = static_cast<std::size_t>(entries_[n].hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(n + 1);
  }
}

std::int64_t& UnitIdMemoryTable::emplace(std::string_view id, std::int64_t value, bool& inserted) {
  // With 64 slots, the 33rd id makes 66 > 64 and doubles the index to 128.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  const std::uint64_t hash = siphash13(key_, id);
  std::uint32_t& slot = slot_of(id, hash);
  inserted = slot == 0;
  if (inserted) {
    entries_.push_back(Entry{hash, text_.size(), id.size(), value});
    text_.append(id);
    slot = static_cast<std::uint32_t>(entries_.size());
  }
  return entries_[slot - 1].value;
}

std::int64_t* UnitIdMemoryTable::find(std::string_view id) {
  // Before the first insertion there are no slots, and the probe's mask would wrap.
  if (entries_.empty()) return nullptr;
  const std::uint32_t slot = slot_of(id, siphash13(key_, id));
  return slot == 0 ? nullptr : &entries_[slot - 1].value;
}

void UnitIdMemoryTable::release() {
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<Entry>().swap(entries_);
  std::string().swap(text_);
}

}  // namespace quvex::ids
