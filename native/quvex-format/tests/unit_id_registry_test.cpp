/*
 * Drives the unit ID registry through its two states, ids held in memory and ids held in a disk
 * table, and checks what a caller sees in each. The fixture points TMPDIR at a fresh directory,
 * where the registry creates its files when it moves to disk or grows. Zero limits force the move
 * at the first new id, and a narrowed hash mask forces collisions. The failure tests break TMPDIR
 * only after the registry has been filled, since the path matters at the moment a file is created.
 */
#include "dir_entries.hpp"
#include "ids/unit_id_registry.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quvex::ids {
namespace {

using testing_support::count_dir_entries;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

int open_fds() { return count_dir_entries("/proc/self/fd"); }

// Every test runs with its own temporary directory and checks that no file and no descriptor
// outlives the registries it made.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    // Copied into a string, because the setenv in use_tmpdir may invalidate the pointer that
    // getenv returned.
    if (old) saved_tmpdir_ = old;
    char tmpl[] = "/tmp/quvex-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    use_tmpdir(dir_);
    fds_ = open_fds();
  }
  void TearDown() override {
    // The registries are locals of the test body and are destroyed before this runs, so a
    // descriptor still open here has leaked.
    EXPECT_EQ(open_fds(), fds_) << "descriptor left open";
    EXPECT_EQ(count_dir_entries(dir_), 0) << "temporary file left behind";
    rmdir(dir_.c_str());
    if (had_tmpdir_) setenv("TMPDIR", saved_tmpdir_.c_str(), 1); else unsetenv("TMPDIR");
  }
  void use_tmpdir(const std::string& d) { setenv("TMPDIR", d.c_str(), 1); }

  std::string dir_;
  // Tells an unset TMPDIR from one set to an empty string.
  bool had_tmpdir_ = false;
  std::string saved_tmpdir_;
  int fds_ = 0;
};

// Unwraps a result that should be good. On an error it records a failure and returns a
// default-made T, so the test goes on.
template <class T>
T val(IoResult<T>&& r) {
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? std::move(r).value() : T{};
}

// The names are short: unit-0 to unit-16383 take 152,730 bytes together, far below the byte limit
// of 2,097,152, so tests that count up with them reach the id limit first.
std::string numbered(std::uint64_t i) { return "unit-" + std::to_string(i); }

Registration reg(UnitIdRegistry& r, std::string_view id, std::int64_t v) {
  auto a = r.register_unit_id(id, v);
  EXPECT_TRUE(a.ok()) << a.error().text();
  return a.ok() ? *a : Registration{Registration::AlreadyPresent, -999};
}

// A failed lookup yields -999 and not an empty optional, which would look the same as an id that
// is not registered.
std::optional<std::int64_t> look(UnitIdRegistry& r, std::string_view id) {
  auto a = r.lookup_unit_id(id);
  EXPECT_TRUE(a.ok()) << a.error().text();
  return a.ok() ? *a : std::optional<std::int64_t>(-999);
}

// With both limits at 0 the first new id moves the registry to disk; until then it is still in
// memory. The mask cuts down the hash bits in use, and the default keeps all 64.
UnitIdRegistry disk_registry(std::uint64_t hash_mask = ~std::uint64_t{0}) {
  return UnitIdRegistry(UnitIdRegistryLimits{0, 0, hash_mask});
}

TEST(RegistrySizing, SlotCountOfAMove) {
  // The new id is added to those held. At most seven tenths of the slots are used: 715 + 1 = 716
  // fits 1,024 slots (716.8), while 716 + 1 needs 2,048. From 4,096 ids on, room is made for eight
  // times as many: 16,385 times 8 is 131,080 ids, which need 187,258 slots, and the next power of
  // two is 262,144.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 1024},      {715, 1024},   {716, 2048},     {1000, 2048},  {4094, 8192},
      {4095, 65536},  {16384, 262144}, {100000, 2097152},
  };
  for (auto [held, slots] : cases) {
    auto s = disk_slot_count_for_move(held);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, slots) << held;
  }
  // Each count breaks the arithmetic at a different place: the largest has no successor, 2^61
  // times eight is 2^64, and 2^56 leads to 2^60 slots, which at 32 bytes each take 2^65 bytes.
  for (std::uint64_t held : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 61, std::uint64_t{1} << 56}) {
    auto s = disk_slot_count_for_move(held);
    ASSERT_FALSE(s.ok()) << held;
    EXPECT_EQ(s.error().text(), "unit ID registry size overflow");
    EXPECT_EQ(s.error().condition, IoCondition::InvalidData);
  }
}

TEST_F(RegistryTest, MovesAtTheFirstNewIdBeyondTheIdLimitAndNeverForAHeldOne) {
  UnitIdRegistry r;
  for (std::uint64_t i = 0; i < 16384; ++i) ASSERT_TRUE(reg(r, numbered(i), static_cast<std::int64_t>(i)).inserted());
  EXPECT_FALSE(r.on_disk());
  EXPECT_EQ(r.ids_in_memory(), 16384u);

  const int fds_in_memory = open_fds();
  auto again = reg(r, numbered(77), 5);
  EXPECT_FALSE(again.inserted());
  EXPECT_EQ(again.value, 77);
  EXPECT_FALSE(r.on_disk());
  EXPECT_EQ(open_fds(), fds_in_memory) << "a held id must not create a file";

  EXPECT_TRUE(reg(r, "new", 9).inserted());
  ASSERT_TRUE(r.on_disk());
  EXPECT_EQ(r.ids_in_memory(), 0u);
  EXPECT_EQ(r.bytes_in_memory(), 0u);
  EXPECT_EQ(r.disk_slot_count(), 262144u);
  EXPECT_EQ(val(r.disk_slot_file_size()), 8388608u);
  EXPECT_EQ(r.disk_id_count(), 16385u);
  // Two files stay open, one for the slots and one for the id bytes.
  EXPECT_EQ(open_fds(), fds_in_memory + 2);
  EXPECT_EQ(count_dir_entries(dir_), 0);  // the files have no name from the start
  EXPECT_EQ(look(r, "new"), 9);
  EXPECT_EQ(look(r, numbered(16383)), 16383);
}

TEST_F(RegistryTest, ByteLimitIsInclusive) {
  UnitIdRegistry r;
  const std::string half(1048576, 'a');
  std::string other = half;
  other.back() = 'b';
  EXPECT_TRUE(reg(r, half, 2).inserted());
  EXPECT_TRUE(reg(r, other, 3).inserted());
  EXPECT_FALSE(r.on_disk());
  // Twice 1,048,576 is exactly the limit; the move needs one byte more, which "x" brings below.
  EXPECT_EQ(r.bytes_in_memory(), 2097152u);
  EXPECT_TRUE(reg(r, "", 4).inserted());  // the empty id costs no bytes
  EXPECT_FALSE(r.on_disk());
  EXPECT_FALSE(reg(r, half, 7).inserted());
  EXPECT_FALSE(r.on_disk());
  EXPECT_TRUE(reg(r, "x", 5).inserted());
  ASSERT_TRUE(r.on_disk());
  EXPECT_EQ(r.disk_slot_count(), 1024u);
  EXPECT_EQ(look(r, half), 2);
  EXPECT_EQ(look(r, other), 3);
  EXPECT_EQ(look(r, ""), 4);
  EXPECT_EQ(look(r, "x"), 5);
  // 1,048,576 times 2, plus 0, plus 1: the id file holds the bare id bytes with nothing between
  // them.
  EXPECT_EQ(val(r.disk_id_file_size()), 2097153u);
}

TEST_F(RegistryTest, OneHugeIdMovesAnEmptyRegistry) {
  UnitIdRegistry r;
  std::string huge(2097153, 'z');
  for (std::size_t i = 0; i < huge.size(); i += 4099) huge[i] = static_cast<char>('a' + i % 23);
  EXPECT_TRUE(reg(r, huge, 11).inserted());
  ASSERT_TRUE(r.on_disk());
  EXPECT_EQ(r.disk_slot_count(), 1024u);
  EXPECT_EQ(look(r, huge), 11);
  std::string near = huge;
  near[2097000] ^= 1;  // differs only deep inside, past many comparison chunks
  EXPECT_EQ(look(r, near), std::nullopt);
  EXPECT_TRUE(reg(r, near, 12).inserted());
  EXPECT_FALSE(reg(r, huge, 0).inserted());
}

// The same scenario in memory and on disk.
class RegistryModes : public RegistryTest, public ::testing::WithParamInterface<bool> {
 protected:
  UnitIdRegistry make() { return GetParam() ? disk_registry() : UnitIdRegistry(); }
};

TEST_P(RegistryModes, ValuesSuffixesAndTheEmptyId) {
  UnitIdRegistry r = make();
  EXPECT_EQ(look(r, ""), std::nullopt);
  EXPECT_TRUE(reg(r, "", 2).inserted());
  EXPECT_EQ(r.on_disk(), GetParam());
  EXPECT_EQ(look(r, ""), 2);
  EXPECT_EQ(look(r, "a"), std::nullopt);
  // Each call returns the stored value and leaves it one higher: from 2, four calls return 2, 3, 4
  // and 5 and leave 6.
  for (std::int64_t want = 2; want < 6; ++want) EXPECT_EQ(val(r.next_unit_id_suffix("")), want);
  EXPECT_EQ(look(r, ""), 6);

  auto first = reg(r, "k", 10);
  EXPECT_TRUE(first.inserted());
  EXPECT_EQ(first.value, 10);
  auto second = reg(r, "k", 99);
  EXPECT_FALSE(second.inserted());
  EXPECT_EQ(second.value, 10);
  EXPECT_EQ(look(r, "k"), 10);
  EXPECT_EQ(look(r, "K"), std::nullopt);  // byte comparison, no case folding
}

TEST_P(RegistryModes, SoftErrorsLeaveTheRegistryUsable) {
  UnitIdRegistry r = make();
  auto missing = r.next_unit_id_suffix("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "unit ID is not registered");
  EXPECT_EQ(missing.error().condition, IoCondition::NotFound);

  reg(r, "max", kMax);
  reg(r, "neg", -1);
  reg(r, "below", kMax - 1);
  // At the highest value there is no next one to store, and a negative value is refused as a
  // counter. Both get the same error and keep their value, as the lookups below show.
  for (const char* id : {"max", "neg"}) {
    auto o = r.next_unit_id_suffix(id);
    ASSERT_FALSE(o.ok()) << id;
    EXPECT_EQ(o.error().text(), "unit ID suffix counter overflow");
    EXPECT_EQ(o.error().condition, IoCondition::InvalidData);
  }
  EXPECT_EQ(look(r, "max"), kMax);
  EXPECT_EQ(look(r, "neg"), -1);
  // kMax - 1 can still be handed out, because the value stored afterwards, kMax, fits. The next
  // call finds kMax and is refused.
  EXPECT_EQ(val(r.next_unit_id_suffix("below")), kMax - 1);
  EXPECT_FALSE(r.next_unit_id_suffix("below").ok());
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(reg(r, "after", 1).inserted());
  EXPECT_EQ(look(r, "after"), 1);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, RegistryModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_F(RegistryTest, DiskTableGrowsBeforePassingSevenTenths) {
  UnitIdRegistry r = disk_registry();
  // 716 ids are within seven tenths of 1,024 slots (716.8); the 717th, numbered(716), would pass
  // that and doubles the table.
  for (std::uint64_t i = 0; i < 716; ++i) reg(r, numbered(i), static_cast<std::int64_t>(i));
  EXPECT_EQ(r.disk_slot_count(), 1024u);
  const std::uint64_t id_bytes = val(r.disk_id_file_size());
  reg(r, numbered(716), 716);
  EXPECT_EQ(r.disk_slot_count(), 2048u);
  EXPECT_EQ(val(r.disk_slot_file_size()), 2048u * 32);
  // Growth makes a new slot table but does not write the ids again, so the id file gains just the
  // 8 bytes of unit-716.
  EXPECT_EQ(val(r.disk_id_file_size()), id_bytes + numbered(716).size());
  for (std::uint64_t i = 0; i <= 716; ++i) ASSERT_EQ(look(r, numbered(i)), static_cast<std::int64_t>(i)) << i;
}

TEST_F(RegistryTest, EqualHashesOfDifferentIdsAreToldApartByTheirBytes) {
  // Four hash bits: nearly every probe meets slots of the same hash and length.
  UnitIdRegistry r = disk_registry(0xF);
  std::vector<std::string> ids;
  for (int i = 0; i < 800; ++i) {
    // The two numbers keep the ids distinct and the dots bring them to 8 bytes, so ids with equal
    // hash bits differ in their bytes alone. For i = 123 the id is "id3-12..".
    std::string id = "id" + std::to_string(i % 10) + "-" + std::to_string(i / 10);
    id.resize(8, '.');
    if (i % 50 == 0) id = std::string(9000 + i, static_cast<char>('a' + i % 7));  // spans comparison chunks
    ids.push_back(id);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(reg(r, ids[i], static_cast<std::int64_t>(i)).inserted()) << i;
    // Looking the id up at once reads bytes that were still buffered; the next append must still
    // land at its own offset.
    ASSERT_EQ(look(r, ids[i]), static_cast<std::int64_t>(i));
  }
  EXPECT_GT(r.disk_slot_count(), 1024u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto again = reg(r, ids[i], -5);
    ASSERT_FALSE(again.inserted()) << i;
    ASSERT_EQ(again.value, static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(val(r.next_unit_id_suffix(ids[3])), 3);
  EXPECT_EQ(look(r, ids[3]), 4);
  // Has the form and length of a stored id, but i / 10 stops at 79, so it was not registered.
  EXPECT_EQ(look(r, "id9-99.."), std::nullopt);
}

TEST_F(RegistryTest, IdsValuesAndCountersSurviveTheMoveAndRepeatedGrowth) {
  UnitIdRegistry r;
  std::mt19937_64 rng(42);
  // The model: the value each id should hold.
  std::vector<std::int64_t> value(400000);
  for (std::uint64_t i = 0; i < value.size(); ++i) {
    // The shift leaves at most 62 bits, so the cast gives no negative value and the counter steps
    // below cannot overflow.
    value[i] = static_cast<std::int64_t>(rng() >> 2);
    ASSERT_TRUE(reg(r, numbered(i), value[i]).inserted()) << i;
    if (i % 997 == 0) {  // suffix counters taken before, during and after the move
      // i / 2 is never greater than i, so this id is already registered.
      auto v = r.next_unit_id_suffix(numbered(i / 2));
      ASSERT_TRUE(v.ok());
      ASSERT_EQ(*v, value[i / 2]);
      ++value[i / 2];
    }
    if (i == 16383) {
      ASSERT_FALSE(r.on_disk());
    }
    if (i == 16384) {
      ASSERT_EQ(r.disk_slot_count(), 262144u);
    }
  }
  // 16,385 ids moved with room for 131,080; then two doublings.
  EXPECT_EQ(r.disk_slot_count(), 1048576u);
  EXPECT_EQ(r.disk_id_count(), value.size());
  for (std::uint64_t i = 0; i < value.size(); ++i) {
    auto got = r.lookup_unit_id(numbered(i));
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, value[i]) << i;
  }
  EXPECT_EQ(look(r, numbered(value.size())), std::nullopt);
  auto dup = reg(r, numbered(123456), 0);
  EXPECT_FALSE(dup.inserted());
  EXPECT_EQ(dup.value, value[123456]);
}

// Random operations against a plain map, over configurations that reach every path of the disk
// table: immediate move, a move after some ids, narrowed hashes, growth.
TEST_F(RegistryTest, AgreesWithAPlainMapUnderEveryConfiguration) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  // (ids, bytes, hash mask)
  const UnitIdRegistryLimits configs[] = {
      {},
      {0, 0, kAll},
      {50, 1 << 20, 0xFF},
      {50, 1 << 20, 0xFF00000000000FFFULL},
      {0, 0, 0x7},
      // Every home below slot 1,024: the growths move one cluster across the pages of the new file.
      {0, 0, 0x3FF},
      {300, 4000, kAll},
  };
  for (const auto& limits : configs) {
    UnitIdRegistry r(limits);
    std::map<std::string, std::int64_t> model;
    std::mt19937_64 rng(limits.max_ids * 31 + limits.disk_hash_mask % 1009);
    for (int op = 0; op < 6000; ++op) {
      std::string id = std::to_string(rng() % 2500);
      id.insert(id.begin(), 'k');
      if (rng() % 200 == 0) id = std::string(70000 + rng() % 3, 'L');  // longer than the id buffer
      if (rng() % 100 == 0) id.clear();
      const std::int64_t value = static_cast<std::int64_t>(rng() % 1000) - 10;
      // Looked up before the call, so it tells whether the registry should already hold the id.
      auto it = model.find(id);
      switch (rng() % 4) {
        case 0:
        case 1: {
          auto got = r.register_unit_id(id, value);
          ASSERT_TRUE(got.ok()) << got.error().text();
          ASSERT_EQ(got->inserted(), it == model.end());
          if (it == model.end()) model.emplace(id, value);
          ASSERT_EQ(got->value, model[id]);
          break;
        }
        case 2: {
          auto got = r.lookup_unit_id(id);
          ASSERT_TRUE(got.ok());
          ASSERT_EQ(*got, it == model.end() ? std::nullopt : std::optional<std::int64_t>(it->second));
          break;
        }
        default: {
          auto got = r.next_unit_id_suffix(id);
          if (it == model.end() || it->second < 0) {
            ASSERT_FALSE(got.ok());
          } else {
            ASSERT_TRUE(got.ok());
            ASSERT_EQ(*got, it->second++);
          }
        }
      }
    }
    for (const auto& [id, value] : model) ASSERT_EQ(look(r, id), value);
    // The default configuration stays in memory, as at most 2,504 ids can occur: 2,500 that start
    // with k, three long ones and the empty one. The others have limits low enough to be passed.
    EXPECT_EQ(r.on_disk(), limits.max_ids < 1000) << limits.max_ids;
  }
}

TEST_F(RegistryTest, FailedMoveLosesTheIdsAndFailsEveryLaterCall) {
  UnitIdRegistry r;
  for (std::uint64_t i = 0; i < 16384; ++i) reg(r, numbered(i), 2);
  // This directory does not exist, so the move fails when it creates its files. Changing the path
  // this late works because TMPDIR is read at the move, not when the registry is made.
  use_tmpdir(dir_ + "/gone");
  auto moved = r.register_unit_id("trigger", 2);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(moved.error().os_errno, ENOENT);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.ids_in_memory(), 0u);
  use_tmpdir(dir_);  // a usable directory again does not revive it

  const std::string unavailable = "unit ID registry is unavailable after an I/O failure";
  auto a = r.register_unit_id("other", 2);
  auto b = r.lookup_unit_id(numbered(1));
  auto c = r.next_unit_id_suffix(numbered(1));
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  ASSERT_FALSE(c.ok());
  for (const IoError& e : {a.error(), b.error(), c.error()}) {
    EXPECT_EQ(e.text(), unavailable);
    EXPECT_EQ(e.condition, IoCondition::Other);
    EXPECT_FALSE(e.is_os_error());
  }
}

TEST_F(RegistryTest, FailedGrowthFailsTheDiskTableForGood) {
  UnitIdRegistry r = disk_registry();
  for (std::uint64_t i = 0; i < 716; ++i) reg(r, numbered(i), 2);
  use_tmpdir(dir_ + "/gone");
  // The first files were opened while the directory was good; growing to 2,048 slots needs a new
  // file and meets the broken path.
  auto grown = r.register_unit_id(numbered(716), 2);
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().os_errno, ENOENT);
  use_tmpdir(dir_);

  const std::string unavailable = "unit ID registry disk table is unavailable after an I/O failure";
  auto a = r.register_unit_id("other", 2);
  auto b = r.lookup_unit_id(numbered(1));
  auto c = r.next_unit_id_suffix(numbered(1));
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  ASSERT_FALSE(c.ok());
  for (const IoError& e : {a.error(), b.error(), c.error()}) {
    EXPECT_EQ(e.text(), unavailable);
    EXPECT_EQ(e.condition, IoCondition::Other);
  }
}

TEST_F(RegistryTest, FindDuplicateKeyReportsTheFirstRepeatOnce) {
  using Map = std::vector<std::pair<std::string, std::string>>;
  auto none = find_duplicate_key(Map{}, "doc.extensions");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto dup = find_duplicate_key(Map{{"a", "1"}, {"b", "2"}, {"a", "3"}, {"b", "4"}}, "doc.extensions");
  ASSERT_TRUE(dup.ok());
  // An optional inside an IoResult, hence the two stars. The second "a" is the first key seen
  // again; the repeated "b" comes later.
  EXPECT_EQ(**dup, (DuplicateKey{"doc.extensions", "a"}));

  auto distinct = find_duplicate_key(Map{{"a", ""}, {"A", ""}, {"", ""}}, "p");
  ASSERT_TRUE(distinct.ok());
  EXPECT_FALSE(distinct->has_value());

  // A long list moves the check's registry to disk; its files go when the check returns.
  std::vector<std::string> locales;
  for (int i = 0; i < 20000; ++i) locales.push_back("loc-" + std::to_string(i));
  locales.push_back("loc-19999");
  locales.push_back("loc-5");
  // The key is a view into the list's own string; a lambda that took its argument by value would
  // return a dangling view.
  auto late = find_duplicate_key(locales, "units.u1.targets", [](const std::string& s) -> std::string_view { return s; });
  ASSERT_TRUE(late.ok());
  // The order of the repeats counts, not that of the first occurrences: loc-5 is listed earlier
  // but is repeated last.
  EXPECT_EQ(**late, (DuplicateKey{"units.u1.targets", "loc-19999"}));
}

TEST_F(RegistryTest, FindDuplicateKeyPassesRegistryErrorsOn) {
  std::vector<std::string> keys;
  // Distinct keys, one more than the memory limit: the last one forces the move, and no repeat can
  // end the check before it.
  for (int i = 0; i < 16385; ++i) keys.push_back(std::to_string(i));
  use_tmpdir(dir_ + "/gone");
  auto r = find_duplicate_key(keys, "p", [](const std::string& s) -> std::string_view { return s; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().os_errno, ENOENT);
}

TEST_F(RegistryTest, MovedRegistryKeepsWorkingAfterBeingMovedAsAnObject) {
  // Registering "x" puts the registry on disk, so both kinds of move have to hand over open files
  // and not just ids in memory. The count in TearDown shows a descriptor that was left open.
  UnitIdRegistry a = disk_registry();
  reg(a, "x", 3);
  UnitIdRegistry b = std::move(a);
  EXPECT_EQ(look(b, "x"), 3);
  UnitIdRegistry c;
  c = std::move(b);
  EXPECT_EQ(look(c, "x"), 3);
}

}  // namespace
}  // namespace quvex::ids
