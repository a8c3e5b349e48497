// Writes 1,000,000 parsed units with the canonical writer and compares its throughput with the
// parser's on the same document, in the same run. The document is itself canonical, so the
// written copy must equal it byte for byte. Usage: bench_quvex_writer_bench [units] [dir]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quvex/document_parser.hpp"
#include "quvex/document_writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall-clock time in seconds. The clock is steady, so a change of the system time during a
// run cannot bend a measurement.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Builds the unit from its number alone, so the same i gives the same unit in every run. The
// number goes into the source, both target texts, the usage count and the references entry; the
// rest is fixed.
quvex::Data sample_unit(long i) {
  using namespace quvex;
  const std::string n = std::to_string(i);
  Data d;
  d.source = "Open the settings of \"" + n + "\" and choose a \xc3\xa9l\xc3\xa9ment to change\n";
  TargetData& de = d.targets.emplace_back();
  de.locale = "de";
  // The literal is split after \x96 because a hex escape takes in every hex digit that follows,
  // and the f of the next word is one.
  de.text = "\xc3\x96" "ffnen Sie die Einstellungen von \"" + n + "\" und w\xc3\xa4hlen Sie";
  de.status = TranslationStatus::Translated;
  de.meta.updated = "2026-12-15T03:00:00Z";
  TargetData& fr = d.targets.emplace_back();
  fr.locale = "fr";
  fr.text = "Ouvrez les param\xc3\xa8tres de \"" + n + "\" et choisissez un \xc3\xa9l\xc3\xa9ment";
  fr.status = TranslationStatus::Reviewed;
  fr.extensions = {{"reviewer", "anne"}};
  Tags& tags = d.tags.emplace();
  TieData t1;
  t1.id = "1";
  t1.type = TieType::BOpen;
  t1.attributes = {{"class", "em"}};
  // Positions count into the source text: "Open the " is 9 characters long, and "settings" adds 8,
  // which puts the closing tag at 17.
  t1.position = 9;
  // The pair is named by its key in source_tag_map, not by the id "2" that the tag itself carries.
  t1.pair_id = "t2";
  TieData t2;
  t2.id = "2";
  t2.type = TieType::BClose;
  t2.position = 17;
  tags.source_tag_map = {{"t1", t1}, {"t2", t2}};
  tags.source_parts = {TextPart{"Open the "}, CodePart{"t1"}, TextPart{"settings"}, CodePart{"t2"}};
  // Cycles through 0 to 999, so unit 1234 gets 234.
  d.meta.usage_count = i % 1000;
  d.meta.created = "2026-01-01";
  d.meta.max_length = 120;
  d.meta.extensions = {{"screen", "settings"}};
  d.status = TranslationStatus::Translated;
  Comment& c = d.comments.emplace_back();
  c.context = "Shown in the settings dialog";
  c.origin.emplace().system = "po";
  d.extensions = {{"flags", "c-format"}, {"references", "src/settings.c:" + n}};
  return d;
}

// Truncates an existing file, so each round writes its copy from empty. The caller owns the
// descriptor and hands it to finish() to be closed.
int create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path);
  return fd;
}

quvex::document::DocumentWriter start(int fd, const quvex::DocumentHeader& header) {
  auto w = quvex::document::DocumentWriter::start(quvex::document::OutputSink::to_fd(fd), header);
  if (!w) die(w.error().message());
  return std::move(*w);
}

// The descriptor must stay open until the writer has finished, so the close comes second. An error
// from finish() ends the program.
void finish(quvex::document::DocumentWriter& w, int fd) {
  if (auto r = w.finish(); !r) die(r.error().message());
  ::close(fd);
}

long file_size(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n;
}

bool same_bytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  std::vector<char> ba(1 << 16), bb(1 << 16);
  bool same = true;
  for (;;) {
    std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    // Lengths are compared first, so memcmp only looks at bytes that both reads delivered. Files
    // of different length differ here at the latest when the shorter one runs out.
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
      same = false;
      break;
    }
    // Both reads returned nothing and no difference came up before, so the files are equal.
    if (na == 0) break;
  }
  std::fclose(fa);
  std::fclose(fb);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const long units = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const std::string source = dir + "/quvex_writer_bench_in.qvx";
  const std::string copy = dir + "/quvex_writer_bench_out.qvx";
  quvex::DocumentHeader header;
  header.source_locale = "en";
  header.target_locales = {"de", "fr"};
  header.extensions = {{"input_format", "po"}};
  {
    // The source document is written once, outside all timing, and its units are made on the fly
    // rather than held in memory.
    int fd = create(source);
    auto w = start(fd, header);
    for (long i = 0; i < units; ++i)
      if (auto r = w.write_unit("app/screens/settings." + std::to_string(i), sample_unit(i)); !r)
        die(r.error().message());
    finish(w, fd);
  }
  const double mb = static_cast<double>(file_size(source)) / 1e6;

  // Best of three each. The parser alone; then the same parse in batches, with only the writing
  // of each batch timed.
  constexpr std::size_t kBatch = 4096;
  // Starts above any real time, so the first round always replaces it.
  double parse = 1e300, write = 1e300;
  long written = 0;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    auto parser = quvex::document::DocumentParser::open(source);
    if (!parser) die(parser.error().text());
    quvex::UnitEntry entry;
    long read = 0;
    for (;;) {
      // A fresh entry per unit keeps fields of the previous one from showing through. Its
      // construction and release count towards the parser's time.
      entry = quvex::UnitEntry{};
      auto more = parser->next_unit(entry);
      // A failed result is an error; a good one holds false at the end of the document and true
      // when a unit was read.
      if (!more) die(std::move(more).error().text());
      if (!*more) break;
      ++read;
    }
    parse = std::min(parse, seconds_since(t0));
    if (read != units) die("the parser read a different number of units");

    auto again = quvex::document::DocumentParser::open(source);
    if (!again) die(again.error().text());
    std::vector<quvex::UnitEntry> batch(kBatch);
    int fd = create(copy);
    double w_time = 0;
    auto t1 = Clock::now();
    // The copy takes the header the parser read back, so the header is part of the byte comparison
    // too.
    auto w = start(fd, again->header());
    w_time += seconds_since(t1);
    for (bool done = false; !done;) {
      std::size_t n = 0;
      // Parsing into the batch is not timed. With 1,000,000 units the loop fills 244 full batches
      // and a last one of 576, which is still written after done is set.
      while (n < kBatch) {
        batch[n] = quvex::UnitEntry{};
        auto more = again->next_unit(batch[n]);
        if (!more) die(std::move(more).error().text());
        if (!*more) {
          done = true;
          break;
        }
        ++n;
      }
      t1 = Clock::now();
      for (std::size_t i = 0; i < n; ++i)
        if (auto r = w.write_unit(batch[i].unit_id, batch[i].data); !r) die(r.error().message());
      w_time += seconds_since(t1);
    }
    t1 = Clock::now();
    // Finishing and closing belong to the cost of writing, so they are timed as well.
    finish(w, fd);
    w_time += seconds_since(t1);
    written = static_cast<long>(w.units_written());
    write = std::min(write, w_time);
  }
  // Every round truncates the copy, so this compares the one left by the last round.
  const bool same = same_bytes(source, copy);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("document: %.1f MB, %ld units (written copy %s)\n", mb, written,
              same ? "identical" : "DIFFERS");
  std::printf("parser:   %.3f s, %.1f MB/s\n", parse, mb / parse);
  std::printf("writer:   %.3f s, %.1f MB/s\n", write, mb / write);
  // Both rates are for the same number of bytes, so their ratio is the inverse of the times: 2 s
  // of parsing against 4 s of writing gives 0.50.
  std::printf("ratio:    writer reaches %.2f of the parser's throughput (goal >= 0.5)\n", parse / write);
  std::printf("peak RSS: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  std::remove(copy.c_str());
  std::remove(source.c_str());
  // Only a differing copy makes the exit status 1; missing the throughput goal is printed but does
  // not fail the run.
  return same ? 0 : 1;
}
