// XLIFF or TMX to PO with the native conversion: `xliff|tmx SOURCE OUT`. Prints one line:
// "<entries> <seconds> <peak RSS bytes>". bench/interchange_to_po_bench.py runs it beside
// Translate Toolkit's xliff2po.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "gettext_interchange/interchange_to_po.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s xliff|tmx SOURCE OUT\n", argv[0]);
    return 2;
  }
  const bool xliff = std::string(argv[1]) == "xliff";
  const auto t0 = std::chrono::steady_clock::now();
  auto n = quvex::gettext_interchange::convert_interchange_to_po(argv[2], argv[3], xliff, std::nullopt, std::nullopt,
                                            quvex::interchange::CaptureMode::Full);
  const auto t1 = std::chrono::steady_clock::now();
  if (!n) {
    std::fprintf(stderr, "%s\n", n.error().display().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%llu %.3f %lld\n", static_cast<unsigned long long>(*n), std::chrono::duration<double>(t1 - t0).count(),
              static_cast<long long>(ru.ru_maxrss) * 1024);
  return 0;
}
