// The native PO side on one catalog: `parse PATH` reads it into unit records, `export PATH OUT`
// reads it (untimed) and times the export core writing it back as a catalog. Prints one line:
// "<units or entries> <wall seconds> <CPU seconds>". bench/po_bench.py runs it beside its yardsticks.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "po/po_document.hpp"
#include "po/po_export.hpp"

using namespace quvex;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s parse|export PATH [OUT]\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  auto doc = po::PoDocument::open(argv[2], std::nullopt, std::nullopt, po::PoMode::Gettext);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().text().c_str());
    return 1;
  }
  std::vector<UnitEntry> kept;
  std::uint64_t units = 0;
  for (;;) {
    po::PoUnitBatch b = (*doc)->read_po_units(256);
    if (b.error) {
      std::fprintf(stderr, "%s\n", b.error->text().c_str());
      return 1;
    }
    units += b.units.size();
    if (what == "export")
      for (auto& u : b.units) kept.push_back(std::move(u));
    if (b.finished || b.units.empty()) break;
  }
  auto t1 = std::chrono::steady_clock::now();
  if (what == "parse") {
    std::printf("%llu %.3f %.3f\n", static_cast<unsigned long long>(units), std::chrono::duration<double>(t1 - t0).count(),
                static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    return 0;
  }
  po::PoExportRequest req;
  req.target_path = argc > 3 ? argv[3] : "/dev/null";
  req.target_locale = (*doc)->header().target_locale;
  req.extensions = (*doc)->header().extensions;
  req.units = std::move(kept);
  t1 = std::chrono::steady_clock::now();
  const std::clock_t c1 = std::clock();
  auto n = po::export_po_catalog(std::move(req));
  const std::clock_t c2 = std::clock();
  auto t2 = std::chrono::steady_clock::now();
  if (!n) {
    std::fprintf(stderr, "%s\n", n.error().text().c_str());
    return 1;
  }
  std::printf("%llu %.3f %.3f\n", static_cast<unsigned long long>(*n), std::chrono::duration<double>(t2 - t1).count(),
              static_cast<double>(c2 - c1) / CLOCKS_PER_SEC);
  return 0;
}
