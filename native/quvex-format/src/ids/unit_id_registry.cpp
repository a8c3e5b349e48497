#include "ids/unit_id_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "base/stop_check.hpp"
#include "base/temp_file.hpp"

namespace quvex {

namespace {

constexpr std::uint64_t kSlotBytes = 32;
constexpr std::uint64_t kMinSlots = 1024;
constexpr std::uint64_t kMaxSlotsExclusive = std::uint64_t{1} << 59;  // 2^59 slots need 2^64 bytes
constexpr std::size_t kIdBufferBytes = 65536;
constexpr std::size_t kCompareChunk = 8192;
// Up to 2^22 slots (8 MiB, some 2.9 million ids) the table keeps a 16-bit tag per slot in memory:
// 0 for a vacant slot, else 16 bits of the slot's hash, never 0. A probe then reads only the slots
// whose tag matches, so a new id costs no read at all: one slot in 65,535 of a probe matches by
// chance, where a byte matched one in 255 and so sent most runs of new ids to the pending writes'
// index. Larger tables go without, which keeps the memory of a table bounded whatever its size.
using SlotTag = std::uint16_t;
SlotTag slot_tag(std::uint64_t hash) {
  const auto t = static_cast<SlotTag>(hash >> 48);
  return t == 0 ? 1 : t;
}

// Slots read per positional read while probing: most probe sequences end inside one window.
constexpr std::uint64_t kProbeWindow = 8;
// Growth works through a few cached 64 KiB pages of the new slot file: moved slots land near two
// advancing fronts, so nearly every slot is placed without a system call of its own.
constexpr std::uint64_t kPageSlots = 2048;
constexpr std::size_t kGrowPages = 8;
// Slot writes are held back, up to a limit (65,536 by default), and then written out in file
// order, a whole 64 KiB stretch at a time where several fall into one: a system call costs more
// than the rest of an insertion, so this halves the calls per new id. Bounded memory: about 4 MiB.
// A stretch with fewer pending slots than this gets one write per slot instead.
constexpr std::size_t kStretchRewriteMin = 8;

constexpr std::string_view kSlotEof = "unit ID registry table ended inside a slot";
constexpr std::string_view kSlotWriteZero = "failed to write unit ID registry table slot";
constexpr std::string_view kNoVacantSlot = "unit ID registry table has no vacant slot";
constexpr std::string_view kFillWholeBuffer = "failed to fill whole buffer";
constexpr std::string_view kBufferWriteZero = "failed to write the buffered data";

IoError custom_error(IoCondition c, std::string_view text) { return IoError::custom(c, std::string(text)); }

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

struct Slot {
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

IoResult<void> pwrite_all(int fd, const void* buf, std::size_t len, std::uint64_t offset, std::string_view zero_text) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (len != 0) {
    ssize_t n = ::pwrite(fd, p, len, static_cast<off_t>(offset));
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
  return file;
}

IoResult<std::uint64_t> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Which 64 KiB pages of a slot file have ever been written. The file starts as a hole that
// reads as zeros, so a page never written is made in memory instead of read: growth and the
// first flushes then cost no reads of the kernel's zero-filled pages. Kept only up to
// kMaxTrackedPages pages (8 KiB of bits); larger files are read as before.
class WrittenPages {
 public:
  static constexpr std::uint64_t kMaxTrackedPages = std::uint64_t{1} << 16;

  explicit WrittenPages(std::uint64_t slots) {
    const std::uint64_t pages = (slots + kPageSlots - 1) / kPageSlots;
    if (pages <= kMaxTrackedPages) bits_.assign((pages + 63) / 64, 0);
  }

  // True when every page covering slots [first, first + n) is known never to have been written.
  bool all_vacant(std::uint64_t first, std::uint64_t n) const {
    if (bits_.empty() || n == 0) return false;
    for (std::uint64_t page = first / kPageSlots, last = (first + n - 1) / kPageSlots; page <= last; ++page)
      if (bits_[page / 64] >> (page % 64) & 1) return false;
    return true;
  }

  void mark(std::uint64_t first, std::uint64_t n) {
    if (bits_.empty() || n == 0) return;
    for (std::uint64_t page = first / kPageSlots, last = (first + n - 1) / kPageSlots; page <= last; ++page)
      bits_[page / 64] |= std::uint64_t{1} << (page % 64);
  }

  bool tracked() const { return !bits_.empty(); }

 private:
  std::vector<std::uint64_t> bits_;
};

// Slot writes not yet in the slot file; reads of the slot file look here first. The writes are
// kept in arrival order in one log (a write to a slot already pending replaces its entry), found
// again through a compact table of log positions: a new write touches the end of the log and one
// 8-byte table entry instead of a 40-byte entry scattered over megabytes. Nothing is allocated
// before the first write, and the memory is kept from one flush to the next.
class PendingSlots {
 public:
  explicit PendingSlots(std::uint64_t limit) : limit_(std::clamp<std::uint64_t>(limit, 1, kMaxLimit)) {}

  bool empty() const { return log_.empty(); }
  bool full() const { return log_.size() >= limit_; }

  const Slot* find(std::uint64_t index) const {
    if (log_.empty()) return nullptr;
    const std::uint64_t bit = index & (kSummaryBits - 1);
    if ((summary_[bit / 64] >> (bit % 64) & 1) == 0) return nullptr;
    if (!indexed_ && scans_left_ != 0) {
      --scans_left_;
      const std::size_t k = scan(index);
      return k == log_.size() ? nullptr : &log_[k].slot;
    }
    index_log();
    for (std::size_t p = home(index);; p = (p + 1) & mask_) {
      const Position& e = positions_[p];
      if (e.log_plus_one == 0) return nullptr;
      if (e.low == static_cast<std::uint32_t>(index) && log_[e.log_plus_one - 1].index == index)
        return &log_[e.log_plus_one - 1].slot;
    }
  }

  void put(std::uint64_t index, const Slot& slot) {
    if (summary_.empty()) {
      summary_.assign(kSummaryBits / 64, 0);
      log_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit_, kLogReserve)));
    }
    const std::uint64_t bit = index & (kSummaryBits - 1);
    std::uint64_t& word = summary_[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    // A clear bit: the slot is surely not pending. Until a few writes or reads have met a set bit
    // the log goes without its table of positions (new ids then cost no scattered write of it):
    // those few look through the log instead.
    if (!indexed_ && ((word & mask) == 0 || scans_left_ != 0)) {
      std::size_t k = log_.size();
      if ((word & mask) != 0) {
        --scans_left_;
        k = scan(index);
      }
      word |= mask;
      if (k == log_.size()) {
        log_.push_back(Entry{index, slot});
      } else {
        log_[k].slot = slot;
      }
      return;
    }
    word |= mask;
    index_log();
    for (std::size_t p = home(index);; p = (p + 1) & mask_) {
      Position& e = positions_[p];
      if (e.log_plus_one == 0) {
        log_.push_back(Entry{index, slot});
        e = Position{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(log_.size())};
        return;
      }
      if (e.low == static_cast<std::uint32_t>(index) && log_[e.log_plus_one - 1].index == index) {
        log_[e.log_plus_one - 1].slot = slot;
        return;
      }
    }
  }

  // Writes every pending slot to the file, page by page in file order, and forgets them.
  IoResult<void> flush(int fd, std::uint64_t slots, WrittenPages& written) {
    if (log_.empty()) return {};
    // The log's entries in file order by page, as positions in the log: the order inside a page
    // does not matter to what is written.
    order_.resize(log_.size());
    const std::uint64_t pages = (slots + kPageSlots - 1) / kPageSlots;
    if (pages <= WrittenPages::kMaxTrackedPages) {
      page_starts_.assign(static_cast<std::size_t>(pages) + 1, 0);
      for (const Entry& e : log_) ++page_starts_[e.index / kPageSlots + 1];
      for (std::size_t k = 1; k < page_starts_.size(); ++k) page_starts_[k] += page_starts_[k - 1];
      for (std::size_t k = 0; k < log_.size(); ++k)
        order_[page_starts_[log_[k].index / kPageSlots]++] = static_cast<std::uint32_t>(k);
    } else {
      for (std::size_t k = 0; k < log_.size(); ++k) order_[k] = static_cast<std::uint32_t>(k);
      std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) { return log_[a].index < log_[b].index; });
    }
    const auto at = [&](std::size_t k) -> const Entry& { return log_[order_[k]]; };
    std::unique_ptr<unsigned char[]> stretch;
    for (std::size_t i = 0; i < order_.size();) {
      const std::uint64_t first = at(i).index / kPageSlots * kPageSlots;
      std::size_t j = i;
      while (j < order_.size() && at(j).index < first + kPageSlots) ++j;
      if (j - i >= kStretchRewriteMin) {
        const std::uint64_t n = std::min(kPageSlots, slots - first);
        if (!stretch) stretch.reset(new unsigned char[kPageSlots * kSlotBytes]);
        if (written.all_vacant(first, n)) {
          std::memset(stretch.get(), 0, n * kSlotBytes);
        } else {
          auto got = pread_full(fd, stretch.get(), n * kSlotBytes, first * kSlotBytes);
          if (!got) return err(std::move(got).error());
          if (*got != n * kSlotBytes) return err(custom_error(IoCondition::UnexpectedEof, kSlotEof));
        }
        for (std::size_t k = i; k < j; ++k) at(k).slot.encode(stretch.get() + (at(k).index - first) * kSlotBytes);
        written.mark(first, n);
        QUVEX_TRY(pwrite_all(fd, stretch.get(), n * kSlotBytes, first * kSlotBytes, kSlotWriteZero));
      } else {
        written.mark(first, 1);
        for (std::size_t k = i; k < j; ++k) {
          unsigned char raw[kSlotBytes];
          at(k).slot.encode(raw);
          QUVEX_TRY(pwrite_all(fd, raw, kSlotBytes, at(k).index * kSlotBytes, kSlotWriteZero));
        }
      }
      i = j;
    }
    clear();
    return {};
  }

  void clear() {
    if (log_.empty()) return;
    for (const Entry& e : log_) {
      const std::uint64_t bit = e.index & (kSummaryBits - 1);
      summary_[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
    }
    // Flushes come when the log is full (or before growth, a few times in all), and the table has
    // at most four entries per slot of the limit: wiping it whole costs little beside the writes.
    if (indexed_) std::fill(positions_.begin(), positions_.end(), Position{});
    indexed_ = false;
    scans_left_ = kScans;
    log_.clear();
  }

 private:
  struct Entry {
    std::uint64_t index;
    Slot slot;
  };
  struct Position {
    std::uint32_t low = 0;           // the slot index's low 32 bits, checked before the log is read
    std::uint32_t log_plus_one = 0;  // 0: unused
  };
  // A power of two with room for twice the limit, so the load stays at most 1/2.
  static std::size_t table_size(std::uint64_t limit) {
    std::size_t n = 16;
    while (n < 2 * limit) n *= 2;
    return n;
  }
  std::size_t home(std::uint64_t index) const {
    return static_cast<std::size_t>((index * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
  }

  // The log position of the entry for slot `index`, else the log's size; the newest entries
  // first, since the slots most recently written are the likeliest to be met again.
  std::size_t scan(std::uint64_t index) const {
    for (std::size_t k = log_.size(); k-- != 0;)
      if (log_[k].index == index) return k;
    return log_.size();
  }

  // Builds the table of positions for the log written so far. Its entries are distinct slots:
  // each was put while its summary bit was clear.
  void index_log() const {
    if (indexed_) return;
    if (positions_.empty()) {
      positions_.assign(table_size(limit_), Position{});
      mask_ = positions_.size() - 1;
    }
    for (std::size_t k = 0; k < log_.size(); ++k) {
      std::size_t p = home(log_[k].index);
      while (positions_[p].log_plus_one != 0) p = (p + 1) & mask_;
      positions_[p] = Position{static_cast<std::uint32_t>(log_[k].index), static_cast<std::uint32_t>(k + 1)};
    }
    indexed_ = true;
  }

  // One bit per slot index modulo 2^20: a clear bit means nothing is pending there, which spares
  // most reads a probe of the table.
  static constexpr std::uint64_t kSummaryBits = std::uint64_t{1} << 20;
  // Log positions are 32-bit.
  static constexpr std::uint64_t kMaxLimit = std::uint64_t{1} << 30;
  // Looks through the log that a run of the log may take before its positions are indexed: a
  // scan costs about what indexing the log does, and most logs are never looked into at all.
  static constexpr unsigned kScans = 4;
  // Reserved at once up to this many entries, so the log is not copied while it first fills.
  static constexpr std::uint64_t kLogReserve = std::uint64_t{1} << 18;

  std::uint64_t limit_;
  std::vector<Entry> log_;
  // An index of the log, made when first needed (so also by reads).
  mutable std::vector<Position> positions_;  // empty until the log is first indexed
  mutable bool indexed_ = false;             // whether positions_ holds every entry of the log
  mutable unsigned scans_left_ = kScans;     // looks through the unindexed log still allowed
  mutable std::size_t mask_ = 0;
  std::vector<std::uint64_t> summary_;
  std::vector<std::uint32_t> order_;        // flush scratch
  std::vector<std::uint32_t> page_starts_;  // flush scratch
};

// The new slot file during growth, seen through a handful of write-back pages.
class SlotPageCache {
 public:
  SlotPageCache(int fd, std::uint64_t slots, WrittenPages& written) : fd_(fd), slots_(slots), written_(written) {}

  IoResult<unsigned char*> slot(std::uint64_t index) {
    const std::uint64_t page_no = index / kPageSlots;
    auto page = get(page_no);
    if (!page) return err(std::move(page).error());
    (*page)->dirty = true;
    return (*page)->data.get() + (index % kPageSlots) * kSlotBytes;
  }

  // Probe for a vacant slot, like the table's own probe but through the cache.
  IoResult<std::uint64_t> find_vacant(std::uint64_t hash) {
    const std::uint64_t mask = slots_ - 1;
    std::uint64_t i = hash & mask;
    for (std::uint64_t visited = 0; visited < slots_; ++visited) {
      const std::uint64_t page_no = i / kPageSlots;
      auto page = get(page_no);
      if (!page) return err(std::move(page).error());
      if (load_le((*page)->data.get() + (i % kPageSlots) * kSlotBytes + 16) == 0) return i;
      i = (i + 1) & mask;
    }
    return err(custom_error(IoCondition::InvalidData, kNoVacantSlot));
  }

  IoResult<void> flush() {
    for (auto& p : pages_) {
      if (p.data && p.dirty) {
        QUVEX_TRY(write_page(p));
      }
    }
    return {};
  }

 private:
  struct Page {
    std::uint64_t number = 0;
    std::uint64_t last_use = 0;
    bool dirty = false;
    std::unique_ptr<unsigned char[]> data;
  };

  std::uint64_t page_bytes(const Page& p) const {
    const std::uint64_t first = p.number * kPageSlots;
    return std::min(kPageSlots, slots_ - first) * kSlotBytes;
  }

  IoResult<void> write_page(Page& p) {
    written_.mark(p.number * kPageSlots, page_bytes(p) / kSlotBytes);
    QUVEX_TRY(pwrite_all(fd_, p.data.get(), page_bytes(p), p.number * kPageSlots * kSlotBytes, kSlotWriteZero));
    p.dirty = false;
    return {};
  }

  IoResult<Page*> get(std::uint64_t number) {
    ++clock_;
    Page* victim = nullptr;
    for (auto& p : pages_) {
      if (p.data && p.number == number) {
        p.last_use = clock_;
        return &p;
      }
      // An unused page first, else the least recently used one.
      if (!victim || (victim->data && (!p.data || p.last_use < victim->last_use))) victim = &p;
    }
    if (victim->data && victim->dirty) {
      QUVEX_TRY(write_page(*victim));
    }
    if (!victim->data) victim->data.reset(new unsigned char[kPageSlots * kSlotBytes]);
    victim->number = number;
    victim->last_use = clock_;
    victim->dirty = false;
    const std::uint64_t want = page_bytes(*victim);
    if (written_.all_vacant(number * kPageSlots, want / kSlotBytes)) {
      std::memset(victim->data.get(), 0, want);
      return victim;
    }
    auto got = pread_full(fd_, victim->data.get(), want, number * kPageSlots * kSlotBytes);
    if (!got) {
      victim->data.reset();
      return err(std::move(got).error());
    }
    if (*got != want) {
      victim->data.reset();
      return err(custom_error(IoCondition::UnexpectedEof, kSlotEof));
    }
    return victim;
  }

  int fd_;
  std::uint64_t slots_;
  std::uint64_t clock_ = 0;
  WrittenPages& written_;
  std::array<Page, kGrowPages> pages_;
};

}  // namespace

// Open-addressing table with linear probing: 32-byte slots in one file, id bytes appended to another.
class UnitIdDiskTable {
 public:
  static IoResult<std::unique_ptr<UnitIdDiskTable>> create(std::uint64_t slots, const UnitIdRegistryLimits& limits) {
    auto slot_file = create_slot_file(slots);
    if (!slot_file) return err(std::move(slot_file).error());
    auto id_file = create_temp_file();
    if (!id_file) return err(std::move(id_file).error());
    std::unique_ptr<UnitIdDiskTable> t(new UnitIdDiskTable(std::move(*slot_file), std::move(*id_file), slots, limits));
    return t;
  }

  // The buffered id bytes are not written out on release: the files are already unlinked, so
  // closing them discards everything anyway.
  ~UnitIdDiskTable() = default;

  IoResult<Registration> insert(std::string_view id, std::int64_t value) {
    if (failed_) return unavailable();
    const std::uint64_t h = hash(id);
    auto probe = find_slot(id, h);
    if (!probe) return fail(std::move(probe).error());
    if (probe->found) return Registration{Registration::AlreadyPresent, probe->slot.value};
    auto stored = store_new(probe->index, h, id, value, false);
    if (!stored) return fail(std::move(stored).error());
    return Registration{Registration::Inserted, value};
  }

  // For ids known to be absent (the move from memory): no comparison.
  IoResult<void> insert_distinct(std::string_view id, std::int64_t value) {
    if (failed_) return unavailable();
    const std::uint64_t h = hash(id);
    auto stored = store_new(0, h, id, value, true);
    if (!stored) return fail(std::move(stored).error());
    return {};
  }

  IoResult<std::optional<std::int64_t>> lookup(std::string_view id) {
    if (failed_) return unavailable();
    auto probe = find_slot(id, hash(id));
    if (!probe) return fail(std::move(probe).error());
    if (!probe->found) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(probe->slot.value);
  }

  IoResult<std::int64_t> next_suffix(std::string_view id) {
    if (failed_) return unavailable();
    auto probe = find_slot(id, hash(id));
    if (!probe) return fail(std::move(probe).error());
    if (!probe->found) return err(custom_error(IoCondition::NotFound, kUnitIdNotRegistered));
    Slot s = probe->slot;
    const std::int64_t v = s.value;
    if (v < 0 || v == std::numeric_limits<std::int64_t>::max())
      return err(custom_error(IoCondition::InvalidData, kSuffixCounterOverflow));
    s.value = v + 1;
    auto written = write_slot(probe->index, s);
    if (!written) return fail(std::move(written).error());
    return v;
  }

  std::uint64_t slot_count() const { return slots_; }
  std::uint64_t id_count() const { return count_; }
  IoResult<std::uint64_t> slot_file_size() const { return file_size(slot_file_.fd()); }
  IoResult<std::uint64_t> id_file_size() const {
    auto n = file_size(id_file_.fd());
    if (!n) return n;
    return std::max(*n, next_offset_);
  }

 private:
  UnitIdDiskTable(TempFile slot_file, TempFile id_file, std::uint64_t slots, const UnitIdRegistryLimits& limits)
      : id_file_(std::move(id_file)),
        slot_file_(std::move(slot_file)),
        key_(random_sip_key()),
        hash_mask_(limits.disk_hash_mask),
        slots_(slots),
        buffer_(new unsigned char[kIdBufferBytes]),
        written_(slots),
        pending_(limits.disk_pending_slots),
        tag_slots_max_(limits.disk_tag_slots_max) {
    if (slots_ <= tag_slots_max_) tags_.assign(slots_, 0);
  }

  struct Probe {
    bool found;
    std::uint64_t index;
    Slot slot;
  };

  template <class E>
  Err<IoError> fail(E&& e) {
    failed_ = true;
    return err(IoError(std::forward<E>(e)));
  }
  static Err<IoError> unavailable() { return err(custom_error(IoCondition::Other, kRegistryDiskUnavailable)); }

  std::uint64_t hash(std::string_view id) const {
    SipHasher13 h(key_);
    h.write(id);
    h.write_byte(0xFF);
    return h.finish() & hash_mask_;
  }

  IoResult<void> read_slots(unsigned char* out, std::uint64_t first, std::uint64_t n) const {
    if (written_.all_vacant(first, n)) {
      std::memset(out, 0, n * kSlotBytes);
    } else {
      auto got = pread_full(slot_file_.fd(), out, n * kSlotBytes, first * kSlotBytes);
      if (!got) return err(std::move(got).error());
      if (*got != n * kSlotBytes) return err(custom_error(IoCondition::UnexpectedEof, kSlotEof));
    }
    if (!pending_.empty()) {
      for (std::uint64_t k = 0; k < n; ++k)
        if (const Slot* s = pending_.find(first + k)) s->encode(out + k * kSlotBytes);
    }
    return {};
  }

  IoResult<void> write_slot(std::uint64_t index, const Slot& s) {
    pending_.put(index, s);
    if (pending_.full()) return pending_.flush(slot_file_.fd(), slots_, written_);
    return {};
  }

  IoResult<Probe> find_slot(std::string_view id, std::uint64_t h) {
    if (!tags_.empty()) return find_slot_tagged(id, h);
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

  IoResult<Probe> find_slot_tagged(std::string_view id, std::uint64_t h) {
    const std::uint64_t mask = slots_ - 1;
    const SlotTag tag = slot_tag(h);
    std::uint64_t i = h & mask;
    // Slots read for one match serve the next matches of the same run.
    unsigned char window[kProbeWindow * kSlotBytes];
    std::uint64_t window_first = 0;
    std::uint64_t window_n = 0;
    for (std::uint64_t visited = 0; visited < slots_; ++visited, i = (i + 1) & mask) {
      const SlotTag t = tags_[i];
      if (t == 0) return Probe{false, i, Slot{}};
      if (t != tag) continue;
      // A slot written since the last flush is known without a read.
      const Slot* pending = pending_.find(i);
      if (!pending && (i < window_first || i >= window_first + window_n)) {
        window_first = i;
        window_n = std::min(kProbeWindow, slots_ - i);
        QUVEX_TRY(read_slots(window, window_first, window_n));
      }
      const Slot s = pending ? *pending : Slot::decode(window + (i - window_first) * kSlotBytes);
      auto same = same_id(s, h, id);
      if (!same) return err(std::move(same).error());
      if (*same) return Probe{true, i, s};
    }
    return err(custom_error(IoCondition::InvalidData, kNoVacantSlot));
  }

  // Stored bytes are read back only when the full hash and the length agree.
  IoResult<bool> same_id(const Slot& s, std::uint64_t h, std::string_view id) {
    if (s.hash != h || s.len_plus_one != static_cast<std::uint64_t>(id.size()) + 1) return false;
    return stored_bytes_equal(s.offset, id);
  }

  IoResult<std::uint64_t> find_vacant_slot(std::uint64_t h) const {
    const std::uint64_t mask = slots_ - 1;
    std::uint64_t i = h & mask;
    if (!tags_.empty()) {
      for (std::uint64_t visited = 0; visited < slots_; ++visited, i = (i + 1) & mask)
        if (tags_[i] == 0) return i;
      return err(custom_error(IoCondition::InvalidData, kNoVacantSlot));
    }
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

  IoResult<bool> stored_bytes_equal(std::uint64_t offset, std::string_view id) {
    // A slot may name bytes that are still in the write buffer: they are written out first, and
    // when they all were in it they are compared where they still lie.
    const std::uint64_t buffer_start = next_offset_ - buffered_;
    if (buffered_ != 0 && offset + id.size() > buffer_start) {
      QUVEX_TRY(flush_ids());
      if (offset >= buffer_start)
        return std::memcmp(buffer_.get() + (offset - buffer_start), id.data(), id.size()) == 0;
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

  IoResult<void> flush_ids() {
    if (buffered_ == 0) return {};
    QUVEX_TRY(pwrite_all(id_file_.fd(), buffer_.get(), buffered_, next_offset_ - buffered_, kBufferWriteZero));
    buffered_ = 0;
    return {};
  }

  IoResult<void> append_id(std::string_view id) {
    if (id.size() > kIdBufferBytes - buffered_) {
      QUVEX_TRY(flush_ids());
      if (id.size() >= kIdBufferBytes)
        return pwrite_all(id_file_.fd(), id.data(), id.size(), next_offset_, kBufferWriteZero);
    }
    std::memcpy(buffer_.get() + buffered_, id.data(), id.size());
    buffered_ += id.size();
    return {};
  }

  // Grows first when this id would pass the load limit of 7/10, then stores it in slot `index`
  // (or, after growth or when `search` is set, in the first vacant slot of its probe sequence).
  IoResult<void> store_new(std::uint64_t index, std::uint64_t h, std::string_view id, std::int64_t value, bool search) {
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
    if (!tags_.empty()) tags_[index] = slot_tag(h);
    ++count_;
    return {};
  }

  // Doubles the slot file; slots move unchanged, without reading or hashing ids again.
  IoResult<void> grow_slots() {
    const std::uint64_t grown = slots_ * 2;
    if (grown >= kMaxSlotsExclusive) return err(custom_error(IoCondition::InvalidData, kRegistrySizeOverflow));
    QUVEX_TRY(pending_.flush(slot_file_.fd(), slots_, written_));
    auto file = create_slot_file(grown);
    if (!file) return err(std::move(file).error());
    WrittenPages written(grown);
    SlotPageCache cache(file->fd(), grown, written);
    std::vector<SlotTag> tags;
    if (grown <= tag_slots_max_) tags.assign(grown, 0);
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kPageSlots * kSlotBytes]);
    for (std::uint64_t first = 0; first < slots_; first += kPageSlots) {
      const std::uint64_t n = std::min(kPageSlots, slots_ - first);
      QUVEX_TRY(read_slots(chunk.get(), first, n));
      for (std::uint64_t k = 0; k < n; ++k) {
        const unsigned char* raw = chunk.get() + k * kSlotBytes;
        if (load_le(raw + 16) == 0) continue;
        const std::uint64_t hash = load_le(raw);
        std::uint64_t target;
        if (!tags.empty()) {
          target = hash & (grown - 1);
          while (tags[target] != 0) target = (target + 1) & (grown - 1);
          tags[target] = slot_tag(hash);
        } else {
          auto vacant = cache.find_vacant(hash);
          if (!vacant) return err(std::move(vacant).error());
          target = *vacant;
        }
        auto dst = cache.slot(target);
        if (!dst) return err(std::move(dst).error());
        std::memcpy(*dst, raw, kSlotBytes);
      }
    }
    QUVEX_TRY(cache.flush());
    slot_file_ = std::move(*file);
    slots_ = grown;
    written_ = std::move(written);
    tags_ = std::move(tags);
    return {};
  }

  TempFile id_file_;
  TempFile slot_file_;
  SipKey key_;
  std::uint64_t hash_mask_;
  std::uint64_t slots_;
  std::uint64_t count_ = 0;
  std::uint64_t next_offset_ = 0;  // bytes appended to the id file, buffered ones included
  bool failed_ = false;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t buffered_ = 0;
  WrittenPages written_;  // of slot_file_
  PendingSlots pending_;
  std::uint64_t tag_slots_max_;
  std::vector<SlotTag> tags_;  // empty when the table is too large to keep them
};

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

UnitIdRegistry::UnitIdRegistry() : UnitIdRegistry(UnitIdRegistryLimits{}) {}

UnitIdRegistry::UnitIdRegistry(UnitIdRegistryLimits limits) : memory_(random_sip_key()), limits_(limits) {}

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
    std::size_t i = static_cast<std::size_t>(entries_[n].hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(n + 1);
  }
}

std::int64_t& UnitIdMemoryTable::emplace(std::string_view id, std::int64_t value, bool& inserted) {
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
  if (entries_.empty()) return nullptr;
  const std::uint32_t slot = slot_of(id, siphash13(key_, id));
  return slot == 0 ? nullptr : &entries_[slot - 1].value;
}

void UnitIdMemoryTable::release() {
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<Entry>().swap(entries_);
  std::string().swap(text_);
}

UnitIdRegistry::~UnitIdRegistry() = default;
UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;

namespace {
Err<IoError> registry_unavailable() { return err(custom_error(IoCondition::Other, kRegistryUnavailable)); }
}  // namespace

IoResult<Registration> UnitIdRegistry::register_unit_id(std::string_view id, std::int64_t value) {
  if (failed_) return registry_unavailable();
  if (disk_) return disk_->insert(id, value);
  const std::uint64_t room = bytes_held_ > limits_.max_bytes ? 0 : limits_.max_bytes - bytes_held_;
  if (memory_.size() < limits_.max_ids && memory_.size() < UnitIdMemoryTable::kMaxIds && id.size() <= room) {
    bool inserted = false;
    const std::int64_t held = memory_.emplace(id, value, inserted);
    if (!inserted) return Registration{Registration::AlreadyPresent, held};
    bytes_held_ += id.size();
    return Registration{Registration::Inserted, value};
  }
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
    IoResult<void> stored;
    memory_.for_each([&](std::string_view id, std::int64_t value) {
      if (stored) stored = (*table)->insert_distinct(id, value);
    });
    if (!stored) return err(std::move(stored).error());
    return std::move(*table);
  }();
  memory_.release();
  bytes_held_ = 0;
  if (!moved) {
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
  if (v < 0 || v == std::numeric_limits<std::int64_t>::max())
    return err(custom_error(IoCondition::InvalidData, kSuffixCounterOverflow));
  *held = v + 1;
  return v;
}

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

}  // namespace quvex
