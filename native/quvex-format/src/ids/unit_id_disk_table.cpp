#include "ids/unit_id_disk_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "base/stop_check.hpp"

namespace quvex::ids {

namespace {

constexpr std::uint64_t kSlotBytes = 32;
constexpr std::uint64_t kMinSlots = 1024;
constexpr std::uint64_t kMaxSlotsExclusive = std::uint64_t{1} << 59;  // 2^59 slots need 2^64 bytes
constexpr std::size_t kIdBufferBytes = UnitIdDiskTable::kWriteBufferBytes;
constexpr std::size_t kCompareChunk = 8192;
// Slots read per positional read while probing: most probe sequences end inside one window.
constexpr std::uint64_t kProbeWindow = 8;
// Growth reads the old slots a comparison chunk at a time and places them through pages of the
// new slot file held in the write buffer: moved slots land near two advancing fronts, so nearly
// every slot is placed without a system call of its own.
constexpr std::uint64_t kGrowReadSlots = kCompareChunk / kSlotBytes;
constexpr std::uint64_t kGrowPageSlots = 512;
constexpr std::size_t kGrowPages = kIdBufferBytes / (kGrowPageSlots * kSlotBytes);
static_assert(kGrowPages >= 2, "growth needs a page for each front");

constexpr std::string_view kSlotEof = "unit ID registry table ended inside a slot";
constexpr std::string_view kSlotWriteZero = "failed to write unit ID registry table slot";
constexpr std::string_view kNoVacantSlot = "unit ID registry table has no vacant slot";
constexpr std::string_view kFillWholeBuffer = "failed to fill whole buffer";
constexpr std::string_view kBufferWriteZero = "failed to write the buffered data";

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t load_le(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

// Asks whose the file is before every write: a retry's stop check may run a handler that forks.
IoResult<void> pwrite_all(const TempFile& file, const void* buf, std::size_t len, std::uint64_t offset,
                          std::string_view zero_text) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (len != 0) {
    if (!file.made_here()) return err(fork_child_error(kRegistryDiskTable));
    ssize_t n = ::pwrite(file.fd(), p, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR && retry_interrupted()) continue;
      return err(IoError::from_errno(errno));
    }
    if (n == 0) return err(custom_error(IoCondition::WriteZero, zero_text));
    p += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

IoResult<void> pread_slots(int fd, unsigned char* out, std::uint64_t first, std::uint64_t n) {
  auto got = pread_full(fd, out, n * kSlotBytes, first * kSlotBytes);
  if (!got) return err(std::move(got).error());
  if (*got != n * kSlotBytes) return err(custom_error(IoCondition::UnexpectedEof, kSlotEof));
  return {};
}

IoResult<void> set_length(int fd, std::uint64_t len) {
  while (::ftruncate(fd, static_cast<off_t>(len)) != 0) {
    if (errno != EINTR || !retry_interrupted()) return err(IoError::from_errno(errno));
  }
  return {};
}

IoResult<TempFile> create_slot_file(std::uint64_t slots) {
  auto file = create_temp_file();
  if (!file) return file;
  // Every slot of the extended file reads as zeros, that is vacant.
  auto sized = set_length(file->fd(), slots * kSlotBytes);
  if (!sized) return err(std::move(sized).error());
  // Probes land anywhere. Without this hint the kernel reads ahead on the sequential passes of a
  // growth and caches the file in ever larger blocks (up to megabytes each, as the file grows),
  // and a filesystem may walk the whole block on every 32-byte slot write: the cost of a claim
  // would grow with the table. It is a hint only; where it is refused the table works as before.
  (void)::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_RANDOM);
  return file;
}

IoResult<std::uint64_t> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// The new slot file during growth, seen through a few write-back pages in memory lent to it.
class GrowPages {
 public:
  GrowPages(const TempFile& file, std::uint64_t slots, unsigned char* memory) : file_(file), slots_(slots) {
    for (std::size_t k = 0; k < kGrowPages; ++k) pages_[k].data = memory + k * kGrowPageSlots * kSlotBytes;
  }

  IoResult<unsigned char*> slot(std::uint64_t index) {
    auto page = get(index / kGrowPageSlots);
    if (!page) return err(std::move(page).error());
    (*page)->dirty = true;
    return (*page)->data + (index % kGrowPageSlots) * kSlotBytes;
  }

  // The first vacant slot of the probe sequence of `hash`, through the pages.
  IoResult<std::uint64_t> find_vacant(std::uint64_t hash) {
    const std::uint64_t mask = slots_ - 1;
    std::uint64_t i = hash & mask;
    for (std::uint64_t visited = 0; visited < slots_; ++visited) {
      auto page = get(i / kGrowPageSlots);
      if (!page) return err(std::move(page).error());
      if (load_le((*page)->data + (i % kGrowPageSlots) * kSlotBytes + 16) == 0) return i;
      i = (i + 1) & mask;
    }
    return err(custom_error(IoCondition::InvalidData, kNoVacantSlot));
  }

  IoResult<void> flush() {
    for (Page& p : pages_)
      if (p.loaded && p.dirty) QUVEX_TRY(write_page(p));
    return {};
  }

 private:
  struct Page {
    std::uint64_t number = 0;
    std::uint64_t last_use = 0;
    bool loaded = false;
    bool dirty = false;
    unsigned char* data = nullptr;
  };

  std::uint64_t page_slots(const Page& p) const { return std::min(kGrowPageSlots, slots_ - p.number * kGrowPageSlots); }

  IoResult<void> write_page(Page& p) {
    QUVEX_TRY(pwrite_all(file_, p.data, page_slots(p) * kSlotBytes, p.number * kGrowPageSlots * kSlotBytes, kSlotWriteZero));
    p.dirty = false;
    return {};
  }

  IoResult<Page*> get(std::uint64_t number) {
    ++clock_;
    Page* victim = nullptr;
    for (Page& p : pages_) {
      if (p.loaded && p.number == number) {
        p.last_use = clock_;
        return &p;
      }
      // An unused page first, else the least recently used one.
      if (!victim || (victim->loaded && (!p.loaded || p.last_use < victim->last_use))) victim = &p;
    }
    if (victim->loaded && victim->dirty) QUVEX_TRY(write_page(*victim));
    victim->loaded = false;
    victim->number = number;
    QUVEX_TRY(pread_slots(file_.fd(), victim->data, number * kGrowPageSlots, page_slots(*victim)));
    victim->loaded = true;
    victim->dirty = false;
    victim->last_use = clock_;
    return victim;
  }

  const TempFile& file_;
  std::uint64_t slots_;
  std::uint64_t clock_ = 0;
  std::array<Page, kGrowPages> pages_;
};

Err<IoError> unavailable() { return err(custom_error(IoCondition::Other, kRegistryDiskUnavailable)); }

// Every failure but the two that leave the table as it was makes it unavailable.
Err<IoError> fail(bool& failed, IoError e) {
  failed = true;
  return err(std::move(e));
}

}  // namespace

struct UnitIdDiskTable::Slot {
  std::uint64_t hash = 0;
  std::uint64_t offset = 0;
  std::uint64_t len_plus_one = 0;  // 0: vacant
  std::int64_t value = 0;

  static Slot decode(const unsigned char* p) {
    return Slot{load_le(p), load_le(p + 8), load_le(p + 16), static_cast<std::int64_t>(load_le(p + 24))};
  }
  void encode(unsigned char* p) const {
    store_le(p, hash);
    store_le(p + 8, offset);
    store_le(p + 16, len_plus_one);
    store_le(p + 24, static_cast<std::uint64_t>(value));
  }
};

struct UnitIdDiskTable::Probe {
  bool found;
  std::uint64_t index;
  Slot slot;
};

IoResult<std::unique_ptr<UnitIdDiskTable>> UnitIdDiskTable::create(std::uint64_t slots,
                                                                   const UnitIdRegistryLimits& limits) {
  return create(slots, limits, random_sip_key());
}

IoResult<std::unique_ptr<UnitIdDiskTable>> UnitIdDiskTable::create(std::uint64_t slots,
                                                                   const UnitIdRegistryLimits& limits, SipKey key) {
  auto slot_file = create_slot_file(slots);
  if (!slot_file) return err(std::move(slot_file).error());
  auto id_file = create_temp_file();
  if (!id_file) return err(std::move(id_file).error());
  return std::unique_ptr<UnitIdDiskTable>(
      new UnitIdDiskTable(std::move(*slot_file), std::move(*id_file), slots, limits.disk_hash_mask, key));
}

UnitIdDiskTable::UnitIdDiskTable(TempFile slot_file, TempFile id_file, std::uint64_t slots, std::uint64_t hash_mask,
                                 SipKey key)
    : id_file_(std::move(id_file)),
      slot_file_(std::move(slot_file)),
      key_(key),
      hash_mask_(hash_mask),
      slots_(slots),
      buffer_(new unsigned char[kIdBufferBytes]) {}

UnitIdDiskTable::~UnitIdDiskTable() = default;

IoResult<Registration> UnitIdDiskTable::insert(std::string_view id, std::int64_t value) {
  if (!slot_file_.made_here()) return err(fork_child_error(kRegistryDiskTable));
  if (failed_) return unavailable();
  const std::uint64_t h = hash(id);
  auto probe = find_slot(id, h);
  if (!probe) return fail(failed_, std::move(probe).error());
  if (probe->found) return Registration{Registration::AlreadyPresent, probe->slot.value};
  auto stored = store_new(probe->index, h, id, value, false);
  if (!stored) return fail(failed_, std::move(stored).error());
  return Registration{Registration::Inserted, value};
}

IoResult<void> UnitIdDiskTable::insert_distinct(std::string_view id, std::int64_t value) {
  if (!slot_file_.made_here()) return err(fork_child_error(kRegistryDiskTable));
  if (failed_) return unavailable();
  auto stored = store_new(0, hash(id), id, value, true);
  if (!stored) return fail(failed_, std::move(stored).error());
  return {};
}

IoResult<void> UnitIdDiskTable::insert_moved(const UnitIdMemoryTable& ids) {
  if (!slot_file_.made_here()) return err(fork_child_error(kRegistryDiskTable));
  if (failed_) return unavailable();
  // Only an empty table that takes every id without growing is laid out at once (and one of whole
  // words of slot bits, as every table made for a move is).
  if (count_ != 0 || buffered_ != 0 || sat_mul(slots_, 7) / 10 < ids.size() || slots_ % 64 != 0) {
    IoResult<void> stored;
    ids.for_each([&](std::string_view id, std::int64_t value) {
      if (stored) stored = insert_distinct(id, value);
    });
    return stored;
  }
  auto written = write_moved_slots(ids);
  if (!written) return fail(failed_, std::move(written).error());
  return {};
}

IoResult<std::optional<std::int64_t>> UnitIdDiskTable::lookup(std::string_view id) {
  if (!slot_file_.made_here()) return err(fork_child_error(kRegistryDiskTable));
  if (failed_) return unavailable();
  auto probe = find_slot(id, hash(id));
  if (!probe) return fail(failed_, std::move(probe).error());
  if (!probe->found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(probe->slot.value);
}

IoResult<std::int64_t> UnitIdDiskTable::next_suffix(std::string_view id) {
  if (!slot_file_.made_here()) return err(fork_child_error(kRegistryDiskTable));
  if (failed_) return unavailable();
  auto probe = find_slot(id, hash(id));
  if (!probe) return fail(failed_, std::move(probe).error());
  if (!probe->found) return err(custom_error(IoCondition::NotFound, kUnitIdNotRegistered));
  Slot s = probe->slot;
  const std::int64_t v = s.value;
  if (v < 0 || v == std::numeric_limits<std::int64_t>::max())
    return err(custom_error(IoCondition::InvalidData, kSuffixCounterOverflow));
  s.value = v + 1;
  auto written = write_slot(probe->index, s);
  if (!written) return fail(failed_, std::move(written).error());
  return v;
}

IoResult<std::uint64_t> UnitIdDiskTable::slot_file_size() const { return file_size(slot_file_.fd()); }

IoResult<std::uint64_t> UnitIdDiskTable::id_file_size() const {
  auto n = file_size(id_file_.fd());
  if (!n) return n;
  return std::max(*n, next_offset_);
}

std::uint64_t UnitIdDiskTable::hash(std::string_view id) const {
  SipHasher13 h(key_);
  h.write(id);
  h.write_byte(0xFF);
  return h.finish() & hash_mask_;
}

IoResult<void> UnitIdDiskTable::read_slots(unsigned char* out, std::uint64_t first, std::uint64_t n) const {
  return pread_slots(slot_file_.fd(), out, first, n);
}

IoResult<void> UnitIdDiskTable::write_slot(std::uint64_t index, const Slot& s) {
  unsigned char raw[kSlotBytes];
  s.encode(raw);
  return pwrite_all(slot_file_, raw, kSlotBytes, index * kSlotBytes, kSlotWriteZero);
}

IoResult<UnitIdDiskTable::Probe> UnitIdDiskTable::find_slot(std::string_view id, std::uint64_t h) {
  unsigned char window[kProbeWindow * kSlotBytes];
  const std::uint64_t mask = slots_ - 1;
  std::uint64_t i = h & mask;
  std::uint64_t visited = 0;
  while (visited < slots_) {
    const std::uint64_t n = std::min({kProbeWindow, slots_ - i, slots_ - visited});
    QUVEX_TRY(read_slots(window, i, n));
    for (std::uint64_t k = 0; k < n; ++k) {
      const Slot s = Slot::decode(window + k * kSlotBytes);
      if (s.len_plus_one == 0) return Probe{false, i + k, s};
      auto same = same_id(s, h, id);
      if (!same) return err(std::move(same).error());
      if (*same) return Probe{true, i + k, s};
    }
    visited += n;
    i = (i + n) & mask;
  }
  return err(custom_error(IoCondition::InvalidData, kNoVacantSlot));
}

// Stored bytes are read back only when the full hash and the length agree.
IoResult<bool> UnitIdDiskTable::same_id(const Slot& s, std::uint64_t h, std::string_view id) {
  if (s.hash != h || s.len_plus_one != static_cast<std::uint64_t>(id.size()) + 1) return false;
  return stored_bytes_equal(s.offset, id);
}

IoResult<std::uint64_t> UnitIdDiskTable::find_vacant_slot(std::uint64_t h) const {
  const std::uint64_t mask = slots_ - 1;
  std::uint64_t i = h & mask;
  unsigned char window[kProbeWindow * kSlotBytes];
  std::uint64_t visited = 0;
  while (visited < slots_) {
    const std::uint64_t n = std::min({kProbeWindow, slots_ - i, slots_ - visited});
    QUVEX_TRY(read_slots(window, i, n));
    for (std::uint64_t k = 0; k < n; ++k)
      if (load_le(window + k * kSlotBytes + 16) == 0) return i + k;
    visited += n;
    i = (i + n) & mask;
  }
  return err(custom_error(IoCondition::InvalidData, kNoVacantSlot));
}

IoResult<bool> UnitIdDiskTable::stored_bytes_equal(std::uint64_t offset, std::string_view id) {
  // A slot may name bytes that are still in the write buffer: they are written out first, and
  // when they all were in it they are compared where they still lie.
  const std::uint64_t buffer_start = next_offset_ - buffered_;
  if (buffered_ != 0 && offset + id.size() > buffer_start) {
    QUVEX_TRY(flush_ids());
    if (offset >= buffer_start) return std::memcmp(buffer_.get() + (offset - buffer_start), id.data(), id.size()) == 0;
  }
  unsigned char chunk[kCompareChunk];
  std::size_t done = 0;
  while (done < id.size()) {
    const std::size_t n = std::min(kCompareChunk, id.size() - done);
    auto got = pread_full(id_file_.fd(), chunk, n, offset + done);
    if (!got) return err(std::move(got).error());
    if (*got != n) return err(custom_error(IoCondition::UnexpectedEof, kFillWholeBuffer));
    if (std::memcmp(chunk, id.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
}

IoResult<void> UnitIdDiskTable::flush_ids() {
  if (buffered_ == 0) return {};
  QUVEX_TRY(pwrite_all(id_file_, buffer_.get(), buffered_, next_offset_ - buffered_, kBufferWriteZero));
  buffered_ = 0;
  return {};
}

IoResult<void> UnitIdDiskTable::append_id(std::string_view id) {
  if (id.size() > kIdBufferBytes - buffered_) {
    QUVEX_TRY(flush_ids());
    if (id.size() >= kIdBufferBytes) return pwrite_all(id_file_, id.data(), id.size(), next_offset_, kBufferWriteZero);
  }
  std::memcpy(buffer_.get() + buffered_, id.data(), id.size());
  buffered_ += id.size();
  return {};
}

// Grows first when this id would pass the load limit of 7/10, then stores it in slot `index`
// (or, after growth or when `search` is set, in the first vacant slot of its probe sequence).
IoResult<void> UnitIdDiskTable::store_new(std::uint64_t index, std::uint64_t h, std::string_view id,
                                          std::int64_t value, bool search) {
  if (sat_mul(slots_, 7) / 10 < count_ + 1) {
    QUVEX_TRY(grow_slots());
    search = true;
  }
  if (search) {
    auto vacant = find_vacant_slot(h);
    if (!vacant) return err(std::move(vacant).error());
    index = *vacant;
  }
  const std::uint64_t offset = next_offset_;
  if (id.size() > std::numeric_limits<std::uint64_t>::max() - offset)
    return err(custom_error(IoCondition::InvalidData, kRegistrySizeOverflow));
  QUVEX_TRY(append_id(id));
  next_offset_ += id.size();
  QUVEX_TRY(write_slot(index, Slot{h, offset, static_cast<std::uint64_t>(id.size()) + 1, value}));
  ++count_;
  return {};
}

// Doubles the slot file; slots move unchanged, without reading or hashing ids again. The write
// buffer, emptied first, holds the pages of the new file meanwhile.
IoResult<void> UnitIdDiskTable::grow_slots() {
  const std::uint64_t grown = slots_ * 2;
  if (grown >= kMaxSlotsExclusive) return err(custom_error(IoCondition::InvalidData, kRegistrySizeOverflow));
  QUVEX_TRY(flush_ids());
  auto file = create_slot_file(grown);
  if (!file) return err(std::move(file).error());
  GrowPages pages(*file, grown, buffer_.get());
  unsigned char chunk[kGrowReadSlots * kSlotBytes];
  for (std::uint64_t first = 0; first < slots_; first += kGrowReadSlots) {
    const std::uint64_t n = std::min(kGrowReadSlots, slots_ - first);
    QUVEX_TRY(read_slots(chunk, first, n));
    for (std::uint64_t k = 0; k < n; ++k) {
      const unsigned char* raw = chunk + k * kSlotBytes;
      if (load_le(raw + 16) == 0) continue;
      auto target = pages.find_vacant(load_le(raw));
      if (!target) return err(std::move(target).error());
      auto dst = pages.slot(*target);
      if (!dst) return err(std::move(dst).error());
      std::memcpy(*dst, raw, kSlotBytes);
    }
  }
  QUVEX_TRY(pages.flush());
  slot_file_ = std::move(*file);
  slots_ = grown;
  return {};
}

namespace {

// Which slots are taken, one bit a slot, while the fill is replayed in memory.
class SlotBits {
 public:
  explicit SlotBits(std::uint64_t slots) : words_((slots + 63) / 64), mask_(slots - 1) {}

  // Takes the first vacant slot of the probe sequence from `home`, as the fill into the file does
  // (the caller leaves a vacant slot).
  std::uint64_t take(std::uint64_t home) {
    std::uint64_t i = home & mask_;
    for (;;) {
      std::uint64_t& word = words_[i / 64];
      // The vacant slots of this word from i on; none: on at the next word's first slot.
      const std::uint64_t free = ~word & (~std::uint64_t{0} << (i % 64));
      if (free != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(free));
        word |= std::uint64_t{1} << bit;
        return (i / 64) * 64 + bit;
      }
      i = ((i / 64 + 1) * 64) & mask_;
    }
  }
  const std::vector<std::uint64_t>& words() const { return words_; }

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t mask_;
};

}  // namespace

// Replays the fill twice over bits of the slots: the first time for the slots taken in the end,
// the second to put each id's slot at its rank among them. The slots then lie in file order, 32
// bytes an id, and each page of the file that holds any is written once, from its first taken
// slot to its last (the rest of the file stays the zeros it was made of). With two and a half
// bits a slot, and at most 23 slots an id from 4,096 ids on, that is less than the memory table
// held for the same ids: a 32-byte entry and at least two 4-byte index slots an id, and the ids'
// bytes (a smaller move is one of long ids).
IoResult<void> UnitIdDiskTable::write_moved_slots(const UnitIdMemoryTable& ids) {
  const std::size_t n = ids.size();
  SlotBits taken(slots_);
  ids.for_each([&](std::string_view id, std::int64_t) { taken.take(hash(id)); });
  const std::vector<std::uint64_t>& words = taken.words();
  std::vector<std::uint32_t> rank_before(words.size());  // slots taken in the words before
  std::uint64_t rank = 0;
  for (std::size_t w = 0; w < words.size(); ++w) {
    rank_before[w] = static_cast<std::uint32_t>(rank);
    rank += static_cast<std::uint64_t>(__builtin_popcountll(words[w]));
  }
  std::vector<unsigned char> laid(n * kSlotBytes);
  {
    SlotBits replay(slots_);
    std::uint64_t offset = 0;
    ids.for_each([&](std::string_view id, std::int64_t value) {
      const std::uint64_t h = hash(id);
      const std::uint64_t i = replay.take(h);
      const std::uint64_t below = words[i / 64] & ((std::uint64_t{1} << (i % 64)) - 1);
      const std::uint64_t at = rank_before[i / 64] + static_cast<std::uint64_t>(__builtin_popcountll(below));
      Slot{h, offset, static_cast<std::uint64_t>(id.size()) + 1, value}.encode(laid.data() + at * kSlotBytes);
      offset += id.size();
    });
  }
  std::vector<std::uint32_t>().swap(rank_before);

  constexpr std::uint64_t kPageSlots = kIdBufferBytes / kSlotBytes;
  unsigned char* page = buffer_.get();
  const unsigned char* next = laid.data();
  for (std::uint64_t first = 0; first < slots_; first += kPageSlots) {
    const std::uint64_t end = std::min(slots_, first + kPageSlots);
    std::uint64_t low = end, high = first;
    for (std::uint64_t w = first / 64; w < end / 64; ++w) {
      if (words[w] == 0) continue;
      if (low == end) low = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(words[w]));
      high = w * 64 + 64 - static_cast<std::uint64_t>(__builtin_clzll(words[w]));
    }
    if (low == end) continue;
    std::memset(page, 0, (high - low) * kSlotBytes);
    for (std::uint64_t w = low / 64; w < (high + 63) / 64; ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        const std::uint64_t i = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
        std::memcpy(page + (i - low) * kSlotBytes, next, kSlotBytes);
        next += kSlotBytes;
      }
    }
    QUVEX_TRY(pwrite_all(slot_file_, page, (high - low) * kSlotBytes, low * kSlotBytes, kSlotWriteZero));
  }
  // The ids' bytes, as the fill appends them.
  IoResult<void> appended;
  ids.for_each([&](std::string_view id, std::int64_t) {
    if (!appended) return;
    appended = append_id(id);
    next_offset_ += id.size();
  });
  QUVEX_TRY(appended);
  count_ = n;
  return {};
}

IoResult<std::uint64_t> disk_slot_count_for_move(std::uint64_t ids_held) {
  const auto overflow = [] { return err(custom_error(IoCondition::InvalidData, kRegistrySizeOverflow)); };
  if (ids_held == std::numeric_limits<std::uint64_t>::max()) return overflow();
  std::uint64_t n = ids_held + 1;
  if (n >= 4096) {
    if (__builtin_mul_overflow(n, 8, &n)) return overflow();
  }
  std::uint64_t slots = kMinSlots;
  while (sat_mul(slots, 7) / 10 < n) {
    slots *= 2;
    if (slots >= kMaxSlotsExclusive) return overflow();
  }
  return slots;
}

}  // namespace quvex::ids
