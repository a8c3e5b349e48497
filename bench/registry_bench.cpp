// Claims one million distinct 30-byte ids (the registry moves to its disk table) and 16,000 that
// stay in memory; prints the rate of each and the peak resident memory. A second run is shaped
// like an interchange reader's: ids of about 20 bytes ("app/settings.N"), one in 500 a repeat of
// an earlier one (claimed with a "#" suffix), 100,000 to 1,000,000 of them; it prints the time per
// claim after the move beside two yardsticks measured in the same run: the same ids claimed in
// memory, and the system-call floor of a claim on disk, one positional read of a probe window and
// one 32-byte positional write per claim, over a file sized and replaced as the slot file is.
// Method: CPU time of this process (user + system), best of 5 rounds taken in turns; pin it
// (taskset -c N) on a loaded machine.
// Usage: bench_registry_bench [disk ids]
//        bench_registry_bench reader N   (one reader-shaped run of N claims, for instruction counts)
//        bench_registry_bench floor N    (the floor alone for N claims after the move)
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_file.hpp"
#include "ids/claim.hpp"

namespace {

std::string id_of(std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bench-unit-%019llu", static_cast<unsigned long long>(i));
  return std::string(buf, 30);
}

// CPU time of the process, user and system: the disk table's cost is mostly in the kernel.
double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void die(std::uint64_t i, const char* what) {
  std::fprintf(stderr, "claim %llu failed: %s\n", static_cast<unsigned long long>(i), what);
  std::exit(1);
}

double claim_all(std::uint64_t count) {
  quvex::ids::UnitIdRegistry registry;
  std::string id;
  const double start = cpu_now();
  for (std::uint64_t i = 0; i < count; ++i) {
    id = id_of(i);
    auto claimed = quvex::ids::claim_unit_id(registry, id);
    if (!claimed.ok()) die(i, claimed.error().text().c_str());
    if (*claimed != id) die(i, "wrong id");
  }
  const double took = cpu_now() - start;
  if (count > 16384 && !registry.on_disk()) {
    std::fprintf(stderr, "registry did not move to disk\n");
    std::exit(1);
  }
  return static_cast<double>(count) / took;
}

// The ids of the reader-shaped run, made before the clock starts: claim i is a fresh
// "app/settings.N", or every 500th one a repeat of the id 250 claims back, which is then claimed as
// "...#2" (the repeated one was fresh).
class ReaderIds {
 public:
  explicit ReaderIds(std::uint64_t count) {
    ends_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t n = i % 500 == 499 ? i - 250 : i;
      char buf[32];
      const int len = std::snprintf(buf, sizeof buf, "app/settings.%llu", static_cast<unsigned long long>(n));
      text_.append(buf, static_cast<std::size_t>(len));
      ends_.push_back(text_.size());
    }
  }
  std::uint64_t size() const { return ends_.size(); }
  std::string_view operator[](std::uint64_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  static bool repeat(std::uint64_t i) { return i % 500 == 499; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

struct ReaderRun {
  double first_s = 0;  // the claims made before the move, the move's claim included
  double rest_s = 0;   // the claims after it
  std::uint64_t first = 0;
  std::uint64_t slots_at_move = 0;
};

// Claims `count` reader-shaped ids into one registry, timing the claims before and after the move
// (the move itself is counted with the claim that caused it).
ReaderRun claim_reader_shaped(const ReaderIds& ids) {
  const std::uint64_t count = ids.size();
  quvex::ids::UnitIdRegistry registry;
  ReaderRun run;
  double start = cpu_now();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view id = ids[i];
    const bool was_on_disk = registry.on_disk();
    auto claimed = quvex::ids::claim_unit_id(registry, id);
    if (!claimed.ok()) die(i, claimed.error().text().c_str());
    const std::string_view got = *claimed;
    if (ReaderIds::repeat(i) ? got.size() != id.size() + 2 || got.substr(0, id.size()) != id || got.substr(id.size()) != "#2"
                             : got != id)
      die(i, "wrong id");
    if (!was_on_disk && registry.on_disk()) {
      run.first_s = cpu_now() - start;
      run.first = i + 1;
      run.slots_at_move = registry.disk_slot_count();
      start = cpu_now();
    }
  }
  if (run.first == 0) {
    run.first_s = cpu_now() - start;
    run.first = count;
  } else {
    run.rest_s = cpu_now() - start;
  }
  return run;
}

// The floor of the claims after the move: per claim one read of a probe window at a slot drawn
// like a hash and one 32-byte write to that slot, in a sparse file that starts at the size of the
// slot file at the move and is replaced by one of twice the size where the table grows (the
// copying of growth is the table's own work, above the floor). `hot` reads and writes slot 0 only:
// the system calls without the working set of the file.
double syscall_floor(std::uint64_t first, std::uint64_t count, std::uint64_t slots_at_move, bool hot) {
  constexpr std::uint64_t kSlot = 32, kWindow = 8;
  unsigned char window[kWindow * kSlot] = {};
  std::uint64_t slots = slots_at_move;
  auto open_file = [&]() {
    auto f = quvex::create_temp_file();
    if (!f || ::ftruncate(f->fd(), static_cast<off_t>(slots * kSlot)) != 0) die(0, "floor file");
    return std::move(*f);
  };
  quvex::TempFile file = open_file();
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const double start = cpu_now();
  for (std::uint64_t n = first; n < count; ++n) {
    if (slots * 7 / 10 < n + 1) {
      slots *= 2;
      file = open_file();
    }
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const std::uint64_t slot = hot ? 0 : std::min(z & (slots - 1), slots - kWindow);
    if (::pread(file.fd(), window, sizeof window, static_cast<off_t>(slot * kSlot)) != sizeof window) die(n, "pread");
    window[0] ^= 1;
    if (::pwrite(file.fd(), window, kSlot, static_cast<off_t>(slot * kSlot)) != kSlot) die(n, "pwrite");
  }
  return cpu_now() - start;
}

// The same ids claimed in memory: one fresh registry per 16,000 claims, so none of them moves.
double claim_reader_shaped_in_memory(const ReaderIds& ids) {
  const std::uint64_t count = ids.size();
  const double start = cpu_now();
  for (std::uint64_t base = 0; base < count; base += 16000) {
    quvex::ids::UnitIdRegistry registry;
    for (std::uint64_t i = base; i < std::min(count, base + 16000); ++i) {
      auto claimed = quvex::ids::claim_unit_id(registry, ids[i]);
      if (!claimed.ok()) die(i, claimed.error().text().c_str());
    }
  }
  return cpu_now() - start;
}

void reader_shaped_report(const std::vector<std::uint64_t>& counts) {
  std::printf("reader-shaped claims; method: CPU time (user + system) of the claims after the move, best of 5 "
              "rounds taken in turns with the yardsticks; floor = one %u-byte pread + one 32-byte pwrite per "
              "claim at slots drawn like hashes, over a file sized and replaced as the slot file is; hot floor = "
              "the same calls at slot 0\n",
              8u * 32u);
  for (std::uint64_t count : counts) {
    const ReaderIds ids(count);
    ReaderRun best;
    double best_rest = 1e100, best_memory = 1e100, best_floor = 1e100, best_hot = 1e100;
    for (int round = 0; round < 5; ++round) {
      const ReaderRun r = claim_reader_shaped(ids);
      if (r.rest_s < best_rest) {
        best_rest = r.rest_s;
        best = r;
      }
      best_memory = std::min(best_memory, claim_reader_shaped_in_memory(ids));
      best_floor = std::min(best_floor, syscall_floor(r.first, count, r.slots_at_move, false));
      best_hot = std::min(best_hot, syscall_floor(r.first, count, r.slots_at_move, true));
    }
    const std::uint64_t rest = count - best.first;
    const double per = rest ? 1e9 / static_cast<double>(rest) : 0;
    const double disk_ns = best.rest_s * per, floor_ns = best_floor * per, hot_ns = best_hot * per;
    const double memory_ns = best_memory * 1e9 / static_cast<double>(count);
    std::printf("  %llu claims: in memory %.1f ns/claim; on disk %.1f ns/claim over the %llu after the move "
                "(%.2fx memory); floor %.1f ns/claim (disk %.2fx floor), hot floor %.1f ns/claim (disk %.2fx); "
                "the %llu up to the move %.2f ms\n",
                static_cast<unsigned long long>(count), memory_ns, disk_ns, static_cast<unsigned long long>(rest),
                disk_ns / memory_ns, floor_ns, disk_ns / floor_ns, hot_ns, disk_ns / hot_ns,
                static_cast<unsigned long long>(best.first), best.first_s * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "reader") == 0) {
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const ReaderRun r = claim_reader_shaped(ReaderIds(count));
    std::printf("%llu claims, %.3f s CPU\n", static_cast<unsigned long long>(count), r.first_s + r.rest_s);
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "floor") == 0) {
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    auto slots = quvex::ids::disk_slot_count_for_move(16384);
    if (!slots) die(0, "slot count");
    const double took = syscall_floor(16385, count, *slots, false);
    std::printf("floor of %llu claims, %.3f s CPU\n", static_cast<unsigned long long>(count), took);
    return 0;
  }
  const std::uint64_t disk_ids = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::uint64_t memory_ids = 16000;
  // The short in-memory run is noisy: its best of five rounds is the rate compared against.
  double memory_rate = 0;
  for (int round = 0; round < 5; ++round) memory_rate = std::max(memory_rate, claim_all(memory_ids));
  const double disk_rate = claim_all(disk_ids);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("method: CPU time (user + system); in memory best of 5 rounds, disk table one round\n");
  std::printf("in memory: %llu ids, %.0f ids/s\n", static_cast<unsigned long long>(memory_ids), memory_rate);
  std::printf("disk table: %llu ids, %.0f ids/s (%.2f of the in-memory rate)\n",
              static_cast<unsigned long long>(disk_ids), disk_rate, disk_rate / memory_rate);
  std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::vector<std::uint64_t> counts = {100000, 200000, 500000, 1000000};
  if (argc > 2) {
    counts.clear();
    for (int i = 2; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  reader_shaped_report(counts);
  return 0;
}
