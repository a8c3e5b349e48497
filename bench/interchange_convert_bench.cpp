// The native halves of bench/interchange_convert_bench.py, so that the reader's share of a
// conversion can be told from the rest:
//   read xliff|tmx SOURCE [tmx]      the interchange reader alone, as the conversion opens and
//                                    reads it (batches given back; with "tmx": as a conversion
//                                    to TMX opens it, lean units)
//   convert IN OUT SOURCE TARGET     run_conversion (formats "xliff", "tmx", "po")
//   expat SOURCE                     expat with no handlers over 64 KiB reads
// Prints one line: "<units> <seconds> <peak RSS bytes>", and "PEAK <kB>" on stderr.
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gettext_interchange/convert.hpp"
#include "interchange/convert_between.hpp"
#include "interchange/reader.hpp"

namespace {

using namespace quvex::interchange;

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// VmHWM: getrusage's ru_maxrss would count the forked parent's pages from before exec.
std::uint64_t peak_rss() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

int read_only(bool xliff, const char* path, bool to_tmx, std::uint64_t& units) {
  ReaderOptions options;
  options.is_xliff = xliff;
  options.tmx_fields_only = to_tmx;
  auto reader = InterchangeReader::open(path, std::move(options));
  if (!reader) return fail(reader.error().display());
  (*reader)->set_build_records(false);  // as the conversion reads
  for (;;) {
    BatchResult batch = (*reader)->read_batch(kConvertBatchUnits);
    if (batch.error) return fail(batch.error->display());
    if (batch.units.empty()) return 0;
    units += batch.units.size();
    (*reader)->recycle_units(std::move(batch.units));
  }
}

int convert(char** argv, std::uint64_t& units) {
  quvex::gettext_interchange::ConvertRequest req;
  req.input_format = argv[0];
  req.output_format = argv[1];
  req.source_path = argv[2];
  req.target_path = argv[3];
  if (req.input_format == "po") req.mode = "gettext";
  auto plan = quvex::gettext_interchange::plan_conversion(req);
  if (!plan) return fail(plan.error().display());
  auto n = quvex::gettext_interchange::run_conversion(req, *plan);
  if (!n) return fail(n.error().display());
  if (!*n) return fail("the native conversion does not apply (None)");
  units = **n;
  return 0;
}

int expat_only(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot open ") + path);
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::vector<char> buf(65536);
  int rc = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      rc = fail("read error");
      break;
    }
    if (XML_Parse(parser, buf.data(), static_cast<int>(n), n == 0) == XML_STATUS_ERROR) {
      rc = fail(XML_ErrorString(XML_GetErrorCode(parser)));
      break;
    }
    if (n == 0) break;
  }
  XML_ParserFree(parser);
  ::close(fd);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  std::uint64_t units = 0;
  int rc = 2;
  const auto t0 = std::chrono::steady_clock::now();
  if (cmd == "read" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "tmx")))
    rc = read_only(std::string(argv[2]) == "xliff", argv[3], argc == 5, units);
  else if (cmd == "convert" && argc == 6)
    rc = convert(argv + 2, units);
  else if (cmd == "expat" && argc == 3)
    rc = expat_only(argv[2]);
  else
    std::fprintf(stderr, "usage: %s read xliff|tmx SOURCE [tmx] | convert IN OUT SOURCE TARGET | expat SOURCE\n", argv[0]);
  const auto t1 = std::chrono::steady_clock::now();
  if (rc) return rc;
  const unsigned long long peak = peak_rss();
  std::printf("%llu %.3f %llu\n", static_cast<unsigned long long>(units), std::chrono::duration<double>(t1 - t0).count(),
              peak);
  std::fprintf(stderr, "PEAK %llu\n", peak / 1024);
  return 0;
}
