// The registry's disk table seen from outside: the bytes of its two files, and failures of the
// file system in the middle of a move, a growth or an append.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "dir_entries.hpp"
#include "base/random.hpp"
#include "ids/claim.hpp"
#include "ids/unit_id_disk_table.hpp"
#include "ids/unit_id_memory_table.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex::ids {
namespace {

using testing_support::dir_entries;

// Descriptors of this process that name deleted files of `dir`.
std::vector<int> deleted_files_in(const std::string& dir) {
  std::vector<int> fds;
  for (const std::string& name : dir_entries("/proc/self/fd")) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (t.rfind(dir + "/", 0) == 0 && t.size() > 10 && t.compare(t.size() - 10, 10, " (deleted)") == 0)
      fds.push_back(std::atoi(name.c_str()));
  }
  return fds;
}

std::string read_whole(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::uint64_t le64(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

template <class T>
T got(IoResult<T> r) {
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? std::move(r).value() : T{};
}

struct SlotWords {
  std::uint64_t hash, offset, len_plus_one;
  std::int64_t value;
  bool operator<(const SlotWords& o) const { return std::tie(hash, offset, len_plus_one, value) < std::tie(o.hash, o.offset, o.len_plus_one, o.value); }
  bool operator==(const SlotWords&) const = default;
};

class RegistryAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    had_ = old != nullptr;
    char tmpl[] = "/tmp/quvex-registry-audit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TMPDIR", dir_.c_str(), 1);
    getrlimit(RLIMIT_FSIZE, &fsize_);
    old_xfsz_ = signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &fsize_);
    signal(SIGXFSZ, old_xfsz_);
    EXPECT_TRUE(deleted_files_in(dir_).empty()) << "temporary file still open";
    EXPECT_TRUE(dir_entries(dir_).empty()) << "temporary file left behind";
    rmdir(dir_.c_str());
    if (had_) setenv("TMPDIR", saved_.c_str(), 1); else unsetenv("TMPDIR");
  }
  void limit_file_size(rlim_t bytes) {
    rlimit r = fsize_;
    r.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  void unlimit_file_size() { setrlimit(RLIMIT_FSIZE, &fsize_); }

  // The slot file is the one whose length is a multiple of 32 and equals slots × 32.
  void files(const UnitIdRegistry& r, std::string& slots, std::string& ids) {
    const auto fds = deleted_files_in(dir_);
    ASSERT_EQ(fds.size(), 2u);
    std::string a = read_whole(fds[0]);
    std::string b = read_whole(fds[1]);
    if (b.size() == r.disk_slot_count() * 32 && a.size() != r.disk_slot_count() * 32) std::swap(a, b);
    ASSERT_EQ(a.size(), r.disk_slot_count() * 32);
    slots = a;
    ids = b;
  }

  static std::vector<SlotWords> occupied(const std::string& slots) {
    std::vector<SlotWords> out;
    for (std::size_t at = 0; at < slots.size(); at += 32) {
      SlotWords w{le64(slots, at), le64(slots, at + 8), le64(slots, at + 16), static_cast<std::int64_t>(le64(slots, at + 24))};
      if (w.len_plus_one != 0) out.push_back(w);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  std::string saved_;
  bool had_ = false;
  rlimit fsize_{};
  sighandler_t old_xfsz_ = SIG_DFL;
};

UnitIdRegistryLimits on_disk_at_once() {
  UnitIdRegistryLimits l;
  l.max_ids = 0;
  l.max_bytes = 0;
  return l;
}

// The files hold exactly what the table promises: 32-byte little-endian slots (hash, offset,
// length + 1, value), each reachable by linear probing from its hash, naming the id's bytes in
// an id file that is the ids back to back in insertion order.
TEST_F(RegistryAudit, DiskFilesHoldTheDocumentedLayout) {
  UnitIdRegistry r(on_disk_at_once());
  std::vector<std::string> ids = {"", "a", std::string(70000, 'x'), "\xc3\xa9t\xc3\xa9"};
  for (int i = 0; i < 600; ++i) ids.push_back("unit-" + std::to_string(i * 7919));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto a = r.register_unit_id(ids[i], static_cast<std::int64_t>(i) - 300);
    ASSERT_TRUE(a.ok() && a->inserted()) << i;
  }
  // A comparison writes the buffered ids out.
  ASSERT_TRUE(r.lookup_unit_id(ids.back()).ok());
  std::string slots, idfile;
  files(r, slots, idfile);
  ASSERT_EQ(r.disk_slot_count(), 1024u);

  std::string joined;
  std::map<std::uint64_t, std::size_t> by_offset_len;
  for (const std::string& id : ids) joined += id;
  EXPECT_EQ(idfile, joined);

  const std::uint64_t mask = r.disk_slot_count() - 1;
  std::size_t seen = 0;
  std::uint64_t expected_offset_sum = 0;
  for (std::uint64_t i = 0; i <= mask; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * 32);
    const std::uint64_t len1 = le64(slots, at + 16);
    if (len1 == 0) {
      EXPECT_EQ(slots.substr(at, 32), std::string(32, '\0')) << "vacant slot " << i << " is not all zeros";
      continue;
    }
    ++seen;
    const std::uint64_t h = le64(slots, at), off = le64(slots, at + 8);
    const auto value = static_cast<std::int64_t>(le64(slots, at + 24));
    ASSERT_LE(off + len1 - 1, idfile.size());
    const std::string id = idfile.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len1 - 1));
    const std::size_t pos = static_cast<std::size_t>(value + 300);
    ASSERT_LT(pos, ids.size());
    EXPECT_EQ(id, ids[pos]);
    expected_offset_sum += off;
    // Every slot from the hash's home up to this one is taken.
    for (std::uint64_t j = h & mask; j != i; j = (j + 1) & mask)
      ASSERT_NE(le64(slots, static_cast<std::size_t>(j * 32 + 16)), 0u) << "slot " << i << " unreachable";
  }
  EXPECT_EQ(seen, ids.size());
  EXPECT_EQ(r.disk_id_count(), ids.size());
  std::uint64_t offset = 0, sum = 0;
  for (const std::string& id : ids) {
    sum += offset;
    offset += id.size();
  }
  EXPECT_EQ(expected_offset_sum, sum);
}

// A suffix rewrites one value word; a growth moves the 32-byte slots unchanged into a file twice
// as long and leaves the id file as it was.
TEST_F(RegistryAudit, SuffixAndGrowthTouchOnlyWhatTheyMust) {
  UnitIdRegistry r(on_disk_at_once());
  for (int i = 0; i < 716; ++i) ASSERT_TRUE(r.register_unit_id(std::string("k").append(std::to_string(i)), 2).ok());
  ASSERT_TRUE(r.lookup_unit_id("k715").ok());
  std::string slots0, ids0;
  files(r, slots0, ids0);

  auto v = r.next_unit_id_suffix("k42");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 2);
  std::string slots1, ids1;
  files(r, slots1, ids1);
  EXPECT_EQ(ids1, ids0);
  std::size_t changed = 0;
  for (std::size_t at = 0; at < slots0.size(); ++at)
    if (slots0[at] != slots1[at]) {
      ++changed;
      EXPECT_EQ(at % 32 / 8, 3u) << "a byte outside the value word changed";
    }
  EXPECT_EQ(changed, 1u);  // 2 becomes 3: one byte

  ASSERT_EQ(r.disk_slot_count(), 1024u);
  ASSERT_TRUE(r.register_unit_id("k716", 2).ok());
  ASSERT_EQ(r.disk_slot_count(), 2048u);
  std::string slots2, ids2;
  ASSERT_TRUE(r.lookup_unit_id("k716").ok());
  files(r, slots2, ids2);
  EXPECT_EQ(ids2, ids1 + "k716");
  auto before = occupied(slots1);
  auto after = occupied(slots2);
  ASSERT_EQ(after.size(), before.size() + 1);
  // Everything that was there is there again, word for word.
  std::vector<SlotWords> rest;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(rest));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].offset, ids1.size());
  EXPECT_EQ(rest[0].len_plus_one, 5u);
  EXPECT_EQ(rest[0].value, 2);
}

// Slot counts at the edge of what 64-bit file offsets allow: 2^58 slots is the largest table.
TEST(RegistryAuditSizing, LargestMoveThatFits) {
  const std::uint64_t largest = std::uint64_t{1} << 58;
  const std::uint64_t capacity = largest / 10 * 7 + largest % 10 * 7 / 10;  // largest × 7 / 10
  // n = (held + 1) × 8 must stay within the capacity of 2^58 slots.
  const std::uint64_t held_ok = capacity / 8 - 1;
  auto ok = disk_slot_count_for_move(held_ok);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, largest);
  auto over = disk_slot_count_for_move(held_ok + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "unit ID registry size overflow");
  // Below 4,096 the count is not multiplied: 4,095 ids held need n = 4,096 × 8.
  EXPECT_EQ(got(disk_slot_count_for_move(4094)), 8192u);
  EXPECT_EQ(got(disk_slot_count_for_move(4095)), 65536u);
}

struct FsizeCase {
  const char* what;
  rlim_t limit;        // the largest file the process may write
  int ids_before;      // ids inserted while the files may grow freely
  std::size_t id_len;  // bytes of each id
  bool move_fails;     // the failure hits the move (registry failed) rather than the table
};

// The system's own error reaches the caller unchanged, then the state that the failure leaves
// answers every later call; the files are closed and deleted in every case.
TEST_F(RegistryAudit, FileSystemFailuresAtEveryStep) {
  const FsizeCase cases[] = {
      {"sizing the slot file of a move", 16384, 0, 4, true},
      {"doubling the slot file", 40000, 716, 4, false},
      {"writing out the id buffer", 40000, 0, 1000, false},
  };
  for (const FsizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitIdRegistryLimits l;
    l.max_ids = 16;
    UnitIdRegistry r(l);
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(std::string(c.id_len, 'm') + std::to_string(i));
    for (const std::string& id : ids) ASSERT_TRUE(r.register_unit_id(id, 2).ok());
    ASSERT_FALSE(r.on_disk());
    if (!c.move_fails) {
      ASSERT_TRUE(r.register_unit_id("mover", 2).ok());
      ASSERT_TRUE(r.on_disk());
      for (int i = 0; i < c.ids_before - 17; ++i) ASSERT_TRUE(r.register_unit_id("pre" + std::to_string(i), 2).ok());
    }
    limit_file_size(c.limit);
    IoError failure;
    bool failed = false;
    for (int i = 0; i < 400 && !failed; ++i) {
      auto a = r.register_unit_id(std::string(c.id_len, 'z') + std::to_string(i), 2);
      if (!a.ok()) {
        failure = a.error();
        failed = true;
      }
    }
    unlimit_file_size();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failure.is_os_error()) << failure.text();
    EXPECT_EQ(failure.os_errno, EFBIG) << failure.text();
    EXPECT_EQ(failure.text(), std::string(std::strerror(EFBIG)) + " (os error 27)");
    EXPECT_EQ(failure.condition, IoCondition::FileTooLarge);

    const std::string sticky = c.move_fails ? "unit ID registry is unavailable after an I/O failure"
                                            : "unit ID registry disk table is unavailable after an I/O failure";
    EXPECT_EQ(r.failed(), c.move_fails);
    if (c.move_fails) {
      EXPECT_TRUE(deleted_files_in(dir_).empty()) << "a failed move keeps files open";
    }
    auto a = r.register_unit_id("again", 2);
    auto b = r.lookup_unit_id(ids[0]);
    auto n = r.next_unit_id_suffix(ids[0]);
    std::uint64_t counter = 0;
    auto t = claim_tmx_unit_id(r, counter, "");
    ASSERT_FALSE(a.ok());
    ASSERT_FALSE(b.ok());
    ASSERT_FALSE(n.ok());
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(counter, 1u);  // the counter advances although the claim fails
    for (const IoError& e : {a.error(), b.error(), n.error(), t.error()}) {
      EXPECT_EQ(e.text(), sticky);
      EXPECT_EQ(e.condition, IoCondition::Other);
      EXPECT_FALSE(e.is_os_error());
    }
  }
}

// Resident anonymous memory of this process, in bytes (0 when it cannot be read).
std::uint64_t resident_anonymous_bytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "RssAnon: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

// The disk table holds the same memory whatever it holds: 60,000 ids after the move, and then a
// growth to 524,288 slots, leave the resident memory about where the move left it. Measured in a
// child process, whose memory nothing else touches meanwhile.
TEST_F(RegistryAudit, DiskTableMemoryStaysWhereTheMoveLeftIt) {
  constexpr std::int64_t kBound = 256 * 1024;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    constexpr long long kMissing = std::numeric_limits<long long>::min();
    long long growth[2] = {kMissing, kMissing};
    {
      UnitIdRegistry r;
      char id[40];
      std::uint64_t i = 0;
      const auto put = [&] {
        const int n = std::snprintf(id, sizeof id, "memory-unit-%llu", static_cast<unsigned long long>(i++));
        return r.register_unit_id(std::string_view(id, static_cast<std::size_t>(n)), 2).ok();
      };
      bool ok = true;
      while (ok && !r.on_disk()) ok = put();
      const std::uint64_t moved = resident_anonymous_bytes();
      for (int step = 0; ok && step < 2; ++step) {
        const std::uint64_t end = step == 0 ? i + 60000 : 200000;
        while (ok && i < end) ok = put();
        if (ok && moved != 0) growth[step] = static_cast<long long>(resident_anonymous_bytes() - moved);
      }
      if (r.disk_slot_count() != 524288) growth[1] = kMissing;
    }
    const ssize_t w = write(out[1], growth, sizeof growth);
    _exit(w == static_cast<ssize_t>(sizeof growth) ? 0 : 1);
  }
  close(out[1]);
  constexpr long long kMissing = std::numeric_limits<long long>::min();
  long long growth[2] = {kMissing, kMissing};
  const ssize_t n = read(out[0], growth, sizeof growth);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof growth));
  ASSERT_NE(growth[0], kMissing) << "the child's figures are missing";
  ASSERT_NE(growth[1], kMissing) << "the child's figures are missing";
  EXPECT_LT(growth[0], kBound) << "60,000 ids after the move";
  EXPECT_LT(growth[1], kBound) << "up to 200,000 ids, one growth";
}

// A claim on disk walks the same suffix sequence as in memory, also across a growth.
TEST_F(RegistryAudit, ClaimSequencesOnDiskMatchMemory) {
  auto run = [](UnitIdRegistry& r) {
    std::vector<std::string> out;
    std::uint64_t counter = 0;
    for (int round = 0; round < 3; ++round) {
      for (const char* raw : {"", "", "x", "x", "auto_2", "", ""}) out.push_back(got(claim_tmx_unit_id(r, counter, raw)));
      out.push_back(got(claim_unit_id(r, "k#2")));
      out.push_back(got(claim_unit_id(r, "k")));
      out.push_back(got(claim_unit_id(r, "k")));
      out.push_back(got(claim_xliff_unit_id(r, xliff_unit_key("a", "", 3, false), 3)));
      out.push_back(got(claim_tabular_unit_id(r, "", "csv", 5)));
    }
    for (int i = 0; i < 800; ++i) out.push_back(got(claim_unit_id(r, "bulk")));
    return out;
  };
  UnitIdRegistry memory;
  UnitIdRegistry disk(on_disk_at_once());
  const auto a = run(memory);
  const auto b = run(disk);
  EXPECT_FALSE(memory.on_disk());
  EXPECT_TRUE(disk.on_disk());
  EXPECT_GT(disk.disk_slot_count(), 1024u);
  EXPECT_EQ(a, b);
  ASSERT_GT(a.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 12),
            (std::vector<std::string>{"auto_0", "auto_1", "x", "x#2", "auto_2", "auto_2#2", "auto_3", "k#2", "k",
                                      "k#3", "a", "csv:5"}));
  EXPECT_EQ(a.back(), "bulk#800");
}

struct MoveCase {
  const char* what;
  std::uint64_t slots;
  int ids;
  std::uint64_t hash_mask;
};

// The move from memory writes its table at once; a table with the same key filled one id after
// another holds the same bytes in both files, and the two go on alike (new ids, suffixes, growth).
TEST_F(RegistryAudit, MovedTableIsTheIdByIdFillByteForByte) {
  const MoveCase cases[] = {
      {"the registry's move at 16,384 ids", got(disk_slot_count_for_move(16384)), 16384, ~std::uint64_t{0}},
      {"dense, clusters wrapping round the end", 1024, 716, ~std::uint64_t{0}},
      {"equal hashes, one cluster from the first slots", 1024, 700, 0x3F},
      {"homes in the first page only, later pages empty", 16384, 1500, 0x7FF},
      {"one id", 1024, 1, ~std::uint64_t{0}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ids = {"", std::string(70000, 'x'), "\xc3\xa9t\xc3\xa9"};
    for (int i = 0; static_cast<int>(ids.size()) < c.ids; ++i) ids.push_back("unit-" + std::to_string(i * 7919));
    ids.resize(static_cast<std::size_t>(c.ids));
    UnitIdMemoryTable memory(random_sip_key());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      bool inserted = false;
      memory.emplace(ids[i], static_cast<std::int64_t>(i) * 2 + 1, inserted);
      ASSERT_TRUE(inserted);
    }
    UnitIdRegistryLimits limits;
    limits.disk_hash_mask = c.hash_mask;
    const SipKey key = random_sip_key();

    // The files after the fill, and after more use; each table alone in the folder.
    auto snapshots = [&](bool moved) {
      std::vector<std::string> out;
      auto table = got(UnitIdDiskTable::create(c.slots, limits, key));
      if (!table) return out;
      if (moved) {
        EXPECT_TRUE(table->insert_moved(memory).ok());
      } else {
        memory.for_each([&](std::string_view id, std::int64_t v) { EXPECT_TRUE(table->insert_distinct(id, v).ok()); });
      }
      auto snapshot = [&] {
        // A lookup of the last id writes the buffered ids out.
        EXPECT_TRUE(table->lookup(ids.back()).ok());
        out.push_back(std::to_string(table->id_count()) + " ids, " + std::to_string(table->slot_count()) + " slots");
        const auto fds = deleted_files_in(dir_);
        ASSERT_EQ(fds.size(), 2u);
        std::string a = read_whole(fds[0]), b = read_whole(fds[1]);
        ASSERT_NE(a.size(), b.size());
        if (b.size() == table->slot_count() * 32) std::swap(a, b);
        ASSERT_EQ(a.size(), table->slot_count() * 32);
        out.push_back(a);
        out.push_back(b);
      };
      snapshot();
      for (int i = 0; i < 400; ++i) {
        EXPECT_TRUE(table->insert("more-" + std::to_string(i), i).ok());
        EXPECT_TRUE(table->next_suffix(ids[static_cast<std::size_t>(i) % ids.size()]).ok());
      }
      snapshot();
      return out;
    };
    const std::vector<std::string> filled = snapshots(false);
    const std::vector<std::string> moved = snapshots(true);
    ASSERT_EQ(filled.size(), 6u);
    ASSERT_EQ(moved.size(), 6u);
    for (std::size_t k = 0; k < filled.size(); ++k) EXPECT_TRUE(moved[k] == filled[k]) << "snapshot part " << k;
    EXPECT_EQ(filled[0], std::to_string(c.ids) + " ids, " + std::to_string(c.slots) + " slots");
    // Each id is in the slot file, and its bytes in the id file.
    EXPECT_EQ(occupied(filled[1]).size(), ids.size());
    std::string joined;
    for (const std::string& id : ids) joined += id;
    EXPECT_EQ(filled[2], joined);
  }
}

}  // namespace
}  // namespace quvex::ids
