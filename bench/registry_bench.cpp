// Claims one million distinct 30-byte ids (the registry moves to its disk table) and 16,000 that
// stay in memory; prints the rate of each and the peak resident memory. A second run is shaped
// like an interchange reader's: ids of about 20 bytes ("app/settings.N"), one in 500 a repeat of
// an earlier one (claimed with a "#" suffix), 100,000 to 500,000 of them; it prints the time per
// claim before and after the move, beside the same ids claimed in memory.
// Usage: bench_registry_bench [disk ids]
//        bench_registry_bench reader N   (one reader-shaped run of N claims, for instruction counts)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ids/claim.hpp"

namespace {

std::string id_of(std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bench-unit-%019llu", static_cast<unsigned long long>(i));
  return std::string(buf, 30);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(std::uint64_t i, const char* what) {
  std::fprintf(stderr, "claim %llu failed: %s\n", static_cast<unsigned long long>(i), what);
  std::exit(1);
}

double claim_all(std::uint64_t count) {
  quvex::ids::UnitIdRegistry registry;
  std::string id;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    id = id_of(i);
    auto claimed = quvex::ids::claim_unit_id(registry, id);
    if (!claimed.ok()) die(i, claimed.error().text().c_str());
    if (*claimed != id) die(i, "wrong id");
  }
  const double took = seconds_since(start);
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
};

// Claims `count` reader-shaped ids into one registry, timing the claims before and after the move
// (the move itself is counted with the claim that caused it).
ReaderRun claim_reader_shaped(const ReaderIds& ids) {
  const std::uint64_t count = ids.size();
  quvex::ids::UnitIdRegistry registry;
  ReaderRun run;
  auto start = std::chrono::steady_clock::now();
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
      run.first_s = seconds_since(start);
      run.first = i + 1;
      start = std::chrono::steady_clock::now();
    }
  }
  if (run.first == 0) {
    run.first_s = seconds_since(start);
    run.first = count;
  } else {
    run.rest_s = seconds_since(start);
  }
  return run;
}

// The same ids claimed in memory: one fresh registry per 16,000 claims, so none of them moves.
double claim_reader_shaped_in_memory(const ReaderIds& ids) {
  const std::uint64_t count = ids.size();
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t base = 0; base < count; base += 16000) {
    quvex::ids::UnitIdRegistry registry;
    for (std::uint64_t i = base; i < std::min(count, base + 16000); ++i) {
      auto claimed = quvex::ids::claim_unit_id(registry, ids[i]);
      if (!claimed.ok()) die(i, claimed.error().text().c_str());
    }
  }
  return seconds_since(start);
}

void reader_shaped_report() {
  for (std::uint64_t count : {100000ull, 200000ull, 500000ull}) {
    const ReaderIds ids(count);
    ReaderRun best;
    double best_rest = 1e100, best_memory = 1e100;
    for (int round = 0; round < 5; ++round) {
      const ReaderRun r = claim_reader_shaped(ids);
      if (r.rest_s < best_rest) {
        best_rest = r.rest_s;
        best = r;
      }
      best_memory = std::min(best_memory, claim_reader_shaped_in_memory(ids));
    }
    const std::uint64_t rest = count - best.first;
    const double disk_ns = best.rest_s * 1e9 / static_cast<double>(rest);
    const double memory_ns = best_memory * 1e9 / static_cast<double>(count);
    std::printf("reader-shaped, %llu claims (best of 5): %.1f ns/claim in memory; on disk %.1f ns/claim "
                "over the %llu after the move (%.2fx memory), the %llu up to the move %.2f ms\n",
                static_cast<unsigned long long>(count), memory_ns, disk_ns, static_cast<unsigned long long>(rest),
                disk_ns / memory_ns, static_cast<unsigned long long>(best.first), best.first_s * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "reader") == 0) {
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const ReaderRun r = claim_reader_shaped(ReaderIds(count));
    std::printf("%llu claims, %.3f s\n", static_cast<unsigned long long>(count), r.first_s + r.rest_s);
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
  std::printf("in memory: %llu ids, %.0f ids/s\n", static_cast<unsigned long long>(memory_ids), memory_rate);
  std::printf("disk table: %llu ids, %.0f ids/s (%.2f of the in-memory rate)\n",
              static_cast<unsigned long long>(disk_ids), disk_rate, disk_rate / memory_rate);
  std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  reader_shaped_report();
  return 0;
}
