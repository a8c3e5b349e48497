// Claims one million distinct 30-byte ids (the registry moves to its disk table) and 16,000 that
// stay in memory; prints the rate of each and the peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ids/claim.hpp"

namespace {

std::string id_of(std::uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bench-unit-%019llu", static_cast<unsigned long long>(i));
  return std::string(buf, 30);
}

double claim_all(std::uint64_t count) {
  quvex::UnitIdRegistry registry;
  std::string id;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    id = id_of(i);
    auto claimed = quvex::claim_unit_id(registry, id);
    if (!claimed.ok() || *claimed != id) {
      std::fprintf(stderr, "claim %llu failed: %s\n", static_cast<unsigned long long>(i),
                   claimed.ok() ? "wrong id" : claimed.error().text().c_str());
      std::exit(1);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (count > 16384 && !registry.on_disk()) {
    std::fprintf(stderr, "registry did not move to disk\n");
    std::exit(1);
  }
  return static_cast<double>(count) / took.count();
}

}  // namespace

int main(int argc, char** argv) {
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
  return 0;
}
