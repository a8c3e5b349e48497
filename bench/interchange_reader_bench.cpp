// Reads a generated XLIFF 1.2 file and a TMX file of about 50 MB each through the native
// interchange reader (no Python objects; records assembled, or not as `Reader.read_batch` and the
// conversions read) and compares the time with expat parsing the same bytes with no handlers.
// Both read the same file through 64 KiB read() calls, in turns, and the best CPU and wall times
// of each are kept, with the page faults of that round.
// Usage: bench_interchange_reader_bench [MB] [dir] [native|expat|native-norecords] [xliff|tmx]
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interchange/reader.hpp"

namespace {

using namespace quvex::interchange;

// Exits the process when the file can't be opened, so the generators use the returned handle
// without a check. The handle must go back through close_out.
FILE* open_out(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

// Buffered output is flushed by fclose, so a full disk may show up only here. Stopping keeps a
// cut-off file from being measured.
void close_out(FILE* f, const std::string& path) {
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// The text of each unit differs only in its number, so two runs with the same size write the same
// bytes.
void generate_xliff(const std::string& path, long megabytes) {
  FILE* f = open_out(path);
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
             "<file original=\"messages.po\" source-language=\"en\" target-language=\"de\" datatype=\"po\">\n"
             "<body>\n",
             f);
  // Decimal megabytes: 50 gives 50,000,000 bytes.
  const long target = megabytes * 1000000L;
  // ftell also counts what is still in the stdio buffer. The size is checked before each unit, so
  // the body runs past the target by less than one unit. With a target of 0 the header alone is
  // enough and the body stays empty.
  for (long i = 0; std::ftell(f) < target; ++i) {
    // The five numbers go to id, resname, source, target and note, in that order. The two f's
    // after \x96 are written as \x66 because f is a hex digit and would otherwise be taken into
    // the escape before it.
    std::fprintf(f,
                 "<trans-unit id=\"app/settings.%ld\" resname=\"settings_%ld\" xml:space=\"preserve\">\n"
                 "  <source>Open the <g id=\"1\" ctype=\"x-html-b\">settings</g> of &quot;%ld&quot; and choose "
                 "an \xC3\xA9l\xC3\xA9ment to change &amp; save.</source>\n"
                 "  <target state=\"translated\">\xC3\x96\x66\x66nen Sie die <g id=\"1\" ctype=\"x-html-b\">"
                 "Einstellungen</g> von &#x201E;%ld&#x201C; und w\xC3\xA4hlen Sie ein Element.</target>\n"
                 "  <note from=\"developer\">Shown in the settings dialog; see src/settings.c:%ld</note>\n"
                 "  <context-group name=\"po-reference\" purpose=\"location\"><context "
                 "context-type=\"sourcefile\">src/settings.c</context></context-group>\n"
                 "</trans-unit>\n",
                 i, i, i, i, i);
  }
  std::fputs("</body>\n</file>\n</xliff>\n", f);
  close_out(f, path);
}

void generate_tmx(const std::string& path, long megabytes) {
  FILE* f = open_out(path);
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\">\n"
             "<header creationtool=\"bench\" creationtoolversion=\"1\" srclang=\"en\" adminlang=\"en\" "
             "datatype=\"plaintext\" segtype=\"sentence\" o-tmf=\"x\"/>\n<body>\n",
             f);
  const long target = megabytes * 1000000L;
  for (long i = 0; std::ftell(f) < target; ++i) {
    // Four numbers here: tuid, prop, English seg, German seg. The markup inside bpt and ept is
    // escaped, so a parser sees it as character data, not as nested elements.
    std::fprintf(f,
                 "<tu tuid=\"settings.%ld\" creationdate=\"20240101T000000Z\" usagecount=\"3\">\n"
                 "  <prop type=\"x-context\">dialog %ld</prop><note>Shown in the settings dialog</note>\n"
                 "  <tuv xml:lang=\"en\"><seg>Open the <bpt i=\"1\">&lt;b&gt;</bpt>settings<ept i=\"1\">"
                 "&lt;/b&gt;</ept> of &quot;%ld&quot; and choose an \xC3\xA9l\xC3\xA9ment.</seg></tuv>\n"
                 "  <tuv xml:lang=\"de\"><seg>\xC3\x96\x66\x66nen Sie die Einstellungen von &#x201E;%ld&#x201C; "
                 "und w\xC3\xA4hlen Sie ein Element.</seg></tuv>\n"
                 "</tu>\n",
                 i, i, i, i);
  }
  std::fputs("</body>\n</tmx>\n", f);
  close_out(f, path);
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Count {
  long units = 0, records = 0;
};

// The batch size the conversions and materialization read with.
constexpr std::size_t kBatch = 256;

// Ends the process on an error, so a count that comes back covers a whole file.
Count read_native(const std::string& path, bool is_xliff, bool records) {
  ReaderOptions o;
  o.is_xliff = is_xliff;
  auto r = InterchangeReader::open(path, o);
  if (!r) {
    std::fprintf(stderr, "reader: %s\n", r.error().display().c_str());
    std::exit(1);
  }
  (*r)->set_retain_unit_xml(false);
  (*r)->set_build_records(records);
  Count c;
  for (;;) {
    auto b = (*r)->read_batch(kBatch);
    for (const auto& u : b.units) {
      ++c.units;
      // Adds 1 for a unit that carries a record and 0 for one that doesn't.
      c.records += u.record != nullptr;
    }
    // Checked before exhausted, so a batch that reports both counts as a failure, not as the end
    // of the file.
    if (b.error) {
      std::fprintf(stderr, "reader: %s\n", b.error->display().c_str());
      std::exit(1);
    }
    if (b.exhausted) return c;
  }
}

// Reads straight into expat's own buffer, which saves the copy that XML_Parse would make. The
// buffer has to be asked for again before each XML_ParseBuffer call.
void expat_parse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::exit(1);
  XML_Parser p = XML_ParserCreate(nullptr);
  for (;;) {
    void* buf = XML_GetBuffer(p, 65536);
    ssize_t n = ::read(fd, buf, 65536);
    if (n < 0) std::exit(1);
    // A read of 0 bytes is passed on as the final, empty piece. Only then does expat report a
    // document that stops before its root element is closed.
    if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
      std::exit(1);
    }
    if (n == 0) break;
  }
  XML_ParserFree(p);
  ::close(fd);
}

// CPU time of the whole process, user and system, over all its threads; time spent waiting for the
// disk is not in it.
double cpu_now() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A running total since the process started, so only the difference between two calls says
// anything about a round.
long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The huge starting values make the first round replace them.
struct Timing {
  double cpu = 1e100, wall = 1e100;
  long faults = 0;
  // Best CPU and best wall time may come from different rounds; the faults follow the CPU time.
  // Rounds of (0.30, 0.50, 100) and (0.28, 0.60, 90) leave cpu 0.28, wall 0.50 and faults 90.
  void take(double c, double w, long f) {
    if (c < cpu) {
      cpu = c;
      faults = f;
    }
    wall = std::min(wall, w);
  }
};

template <class F>
void time_into(Timing& t, F&& f) {
  const double w = now(), c = cpu_now();
  const long faults = minor_faults();
  f();
  t.take(cpu_now() - c, now() - w, minor_faults() - faults);
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 50;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  // A third argument "native", "native-norecords" or "expat" runs one side once (for instruction
  // counts); a fourth,
  // "xliff" or "tmx", keeps one of the two files.
  const std::string only = argc > 3 ? argv[3] : "";
  const std::string format = argc > 4 ? argv[4] : "";
  const std::string xliff = dir + "/interchange_bench.xlf", tmx = dir + "/interchange_bench.tmx";
  // With a third argument an existing file is used again whatever its size, so the MB argument
  // then matters only when the file has to be made. Without one, both files are written afresh.
  if (only.empty() || ::access(xliff.c_str(), R_OK) != 0) generate_xliff(xliff, mb);
  if (only.empty() || ::access(tmx.c_str(), R_OK) != 0) generate_tmx(tmx, mb);
  for (const auto& [path, is_xliff] : {std::pair{xliff, true}, std::pair{tmx, false}}) {
    if (!format.empty() && format != (is_xliff ? "xliff" : "tmx")) continue;
    // One-sided runs print no timing, since the measuring is left to the tool that started the
    // program.
    if (only == "native" || only == "native-norecords") {
      read_native(path, is_xliff, only == "native");
      continue;
    }
    // Any other third argument falls through to the full comparison below, still with the files
    // already there.
    if (only == "expat") {
      expat_parse(path);
      continue;
    }
    Count c;
    Timing with, without, expat;
    expat_parse(path);  // the page cache warmed for both sides
    for (int round = 0; round < 5; ++round) {
      // Only this side keeps its Count, so the units and records printed below are those of the
      // last round with records built.
      time_into(with, [&] { c = read_native(path, is_xliff, true); });
      time_into(without, [&] { read_native(path, is_xliff, false); });
      time_into(expat, [&] { expat_parse(path); });
    }
    std::printf("%s: %ld units (%ld with records); best CPU / wall s (minor faults):\n", is_xliff ? "XLIFF 1.2" : "TMX 1.4",
                c.units, c.records);
    // The ratios are native time over expat time, so lower is better: 0.30 s against 0.20 s prints
    // 1.50x.
    std::printf("  native, records   %.3f / %.3f (%ld), %.2fx / %.2fx expat\n", with.cpu, with.wall, with.faults,
                with.cpu / expat.cpu, with.wall / expat.wall);
    std::printf("  native, no records %.3f / %.3f (%ld), %.2fx / %.2fx expat\n", without.cpu, without.wall,
                without.faults, without.cpu / expat.cpu, without.wall / expat.wall);
    std::printf("  expat             %.3f / %.3f (%ld)\n", expat.cpu, expat.wall, expat.faults);
  }
  return 0;
}
