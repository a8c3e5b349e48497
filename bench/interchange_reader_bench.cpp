// Reads a generated XLIFF 1.2 file and a TMX file of about 50 MB each through the native
// interchange reader (segment assembly included, no Python objects) and compares the time with
// expat parsing the same bytes with no handlers. Usage: bench_interchange_reader_bench [MB] [dir]
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interchange/reader.hpp"

namespace {

using namespace quvex::interchange;

FILE* open_out(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

void close_out(FILE* f, const std::string& path) {
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void generate_xliff(const std::string& path, long megabytes) {
  FILE* f = open_out(path);
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
             "<file original=\"messages.po\" source-language=\"en\" target-language=\"de\" datatype=\"po\">\n"
             "<body>\n",
             f);
  const long target = megabytes * 1000000L;
  for (long i = 0; std::ftell(f) < target; ++i) {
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

Count read_native(const std::string& path, bool is_xliff) {
  ReaderOptions o;
  o.is_xliff = is_xliff;
  auto r = InterchangeReader::open(path, o);
  if (!r) {
    std::fprintf(stderr, "reader: %s\n", r.error().display().c_str());
    std::exit(1);
  }
  (*r)->set_retain_unit_xml(false);
  Count c;
  for (;;) {
    auto b = (*r)->read_batch(1000);
    for (const auto& u : b.units) {
      ++c.units;
      c.records += u.record != nullptr;
    }
    if (b.error) {
      std::fprintf(stderr, "reader: %s\n", b.error->display().c_str());
      std::exit(1);
    }
    if (b.exhausted) return c;
  }
}

void expat_parse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::exit(1);
  XML_Parser p = XML_ParserCreate(nullptr);
  for (;;) {
    void* buf = XML_GetBuffer(p, 65536);
    ssize_t n = ::read(fd, buf, 65536);
    if (n < 0) std::exit(1);
    if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
      std::exit(1);
    }
    if (n == 0) break;
  }
  XML_ParserFree(p);
  ::close(fd);
}

template <class F>
double best_of(int rounds, F&& f) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) {
    const double t = now();
    f();
    best = std::min(best, now() - t);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 50;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  // A third argument "native" or "expat" runs one side once (for instruction counts); a fourth,
  // "xliff" or "tmx", keeps one of the two files.
  const std::string only = argc > 3 ? argv[3] : "";
  const std::string format = argc > 4 ? argv[4] : "";
  const std::string xliff = dir + "/interchange_bench.xlf", tmx = dir + "/interchange_bench.tmx";
  if (only.empty() || ::access(xliff.c_str(), R_OK) != 0) generate_xliff(xliff, mb);
  if (only.empty() || ::access(tmx.c_str(), R_OK) != 0) generate_tmx(tmx, mb);
  for (const auto& [path, is_xliff] : {std::pair{xliff, true}, std::pair{tmx, false}}) {
    if (!format.empty() && format != (is_xliff ? "xliff" : "tmx")) continue;
    if (only == "native") {
      read_native(path, is_xliff);
      continue;
    }
    if (only == "expat") {
      expat_parse(path);
      continue;
    }
    Count c;
    const double native = best_of(3, [&] { c = read_native(path, is_xliff); });
    const double expat = best_of(3, [&] { expat_parse(path); });
    std::printf("%s: %ld units (%ld with records), native reader %.3f s, expat %.3f s, ratio %.2f\n",
                is_xliff ? "XLIFF 1.2" : "TMX 1.4", c.units, c.records, native, expat, native / expat);
  }
  return 0;
}
