// Tokenizes a generated XLIFF file of about 50 MB through the reader's budgeted input and
// compares the throughput with expat parsing the same bytes with no handlers; then prints the
// peak memory of tokenizing files of two sizes. Usage: bench_xml_tokenizer_bench [MB] [path]
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interchange/unit_input.hpp"
#include "xml/input.hpp"

namespace {

using namespace quvex::interchange;
using namespace quvex::xml;

// Writes units that differ only in their number, so the same size always gives the same file. The
// text mixes tags, multi-byte characters, and named and numeric character references.
void generate(const std::string& path, long megabytes) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
             "<file original=\"messages.po\" source-language=\"en\" target-language=\"de\" datatype=\"po\">\n"
             "<body>\n",
             f);
  long target = megabytes * 1000000L;
  // The size is checked before each unit, so the file passes the target by up to one unit plus the
  // closing tags. A target of 0 gives a body without units.
  for (long i = 0; std::ftell(f) < target; ++i) {
    // The two f's after \x96 are written as \x66 because plain ones would be read as more digits
    // of that escape. The five numbers fill the id, the resname, the source, the target and the
    // note.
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
  // Buffered data may reach the disk only here, so a full disk can show up as a failed close.
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Opens the file anew on each call and runs it to the end, so every timed round does the whole
// job. The end event is not counted.
long tokenize(const std::string& path) {
  auto in = BudgetedInput::open_file(path);
  if (!in) {
    std::fprintf(stderr, "%s\n", in.error().text().c_str());
    std::exit(1);
  }
  XmlInput xml(std::move(*in));
  long events = 0;
  for (;;) {
    auto ev = xml.next();
    if (!ev) {
      std::fprintf(stderr, "tokenizer: %s\n", ev.error().display().c_str());
      std::exit(1);
    }
    if (ev->kind == EventKind::Eof) break;
    ++events;
  }
  return events;
}

void expat_parse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  XML_Parser p = XML_ParserCreate(nullptr);
  for (;;) {
    // Reading straight into expat's own buffer saves a copy. A new buffer has to be asked for
    // before each XML_ParseBuffer call.
    void* buf = XML_GetBuffer(p, 65536);
    ssize_t n = ::read(fd, buf, 65536);
    if (n < 0) std::exit(1);
    // The empty read at the end of the file is passed on as the final piece, which lets expat
    // report a document that stops too early.
    if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
      std::exit(1);
    }
    if (n == 0) break;
  }
  XML_ParserFree(p);
  ::close(fd);
}

// Takes the fastest round, since other load on the machine can only make a round slower.
template <class F>
double best_of(int rounds, F&& f) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) {
    double t = now();
    f();
    best = std::min(best, now() - t);
  }
  return best;
}

// Peak resident memory of tokenizing `path` in a child process, in KiB.
long child_peak_kib(const std::string& path) {
  // Each measurement gets its own process because peak memory never goes down: in one process, a
  // larger earlier run would hide a smaller later one.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit, so output still buffered by the parent is not printed a
    // second time.
    tokenize(path);
    ::_exit(0);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  long mb = argc > 1 ? std::atol(argv[1]) : 50;
  std::string path = argc > 2 ? argv[2] : "/tmp/quvex_xml_bench.xlf";
  std::string small = path + ".small";
  generate(path, mb);
  // A tenth of the main size, but at least 1 MB: 50 gives 5, and 5 gives 1. Comparing the two
  // peaks shows whether memory grows with the input.
  generate(small, std::max(1L, mb / 10));
  FILE* f = std::fopen(path.c_str(), "r");
  std::fseek(f, 0, SEEK_END);
  double bytes = static_cast<double>(std::ftell(f));
  std::fclose(f);
  long events = tokenize(path);  // also warms the page cache
  expat_parse(path);
  double ours = best_of(5, [&] { tokenize(path); });
  double theirs = best_of(5, [&] { expat_parse(path); });
  std::printf("file: %.1f MB, %ld events\n", bytes / 1e6, events);
  std::printf("tokenizer (budgeted input): %7.1f MB/s\n", bytes / ours / 1e6);
  std::printf("expat, no handlers:         %7.1f MB/s\n", bytes / theirs / 1e6);
  // A ratio of rates taken from times: 0.2 s for expat and 0.4 s for the tokenizer give 0.50x.
  std::printf("ratio: %.2fx expat\n", theirs / ours);
  // C++ does not fix which of the two children runs first; neither result depends on the other.
  std::printf("peak memory: %ld KiB for %ld MB, %ld KiB for %ld MB\n", child_peak_kib(small), std::max(1L, mb / 10),
              child_peak_kib(path), mb);
  ::unlink(path.c_str());
  ::unlink(small.c_str());
  return 0;
}
