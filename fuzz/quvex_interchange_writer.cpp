// The XLIFF and TMX writers over whatever units the reader captures from arbitrary documents:
// every written file reads back with the same sources and single targets, and a failure never
// leaves a file behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interchange/reader.hpp"
#include "interchange/writer.hpp"
#include "xml/chars.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace quvex;
using namespace quvex::interchange;

// Gathers units until an error, exhaustion or an empty batch, keeping those read before an error.
// The header is copied after the loop, and stays as the caller passed it when the reader cannot be
// created.
std::vector<CapturedUnit> capture(std::string doc, bool is_xliff, DocumentHeader& header) {
  std::vector<CapturedUnit> units;
  ReaderOptions o;
  o.is_xliff = is_xliff;
  o.limits.event_budget = o.limits.context_budget = o.limits.family_budget = 1 << 16;
  auto r = InterchangeReader::from_bytes(std::move(doc), o);
  if (!r) return units;
  for (int guard = 0; guard < 1000; ++guard) {
    auto b = (*r)->read_batch(64);
    for (auto& u : b.units) units.push_back(std::move(u));
    if (b.error || b.exhausted || b.units.empty()) break;
  }
  header = (*r)->header();
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool is_xliff = (data[0] & 1) == 0;
  DocumentHeader header;
  auto units = capture(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), is_xliff, header);
  if (header.source_locale.empty()) header.source_locale = "en";
  if (!header.target_locale) header.target_locale = "de";
  static const std::string dir = make_scratch_dir("writer");
  const std::string path = dir + "/out";
  ::unlink(path.c_str());
  auto file = new_file_writer(path);
  if (!file) std::abort();
  auto w = write_interchange_header(std::move(file).value(), is_xliff, header, "plaintext");
  if (!w) std::abort();
  std::vector<const CapturedUnit*> written;
  for (const auto& u : units) {
    // Callers check characters before writing; ids must be unique for a read-back comparison.
    if (!xml::is_xml_text(u.id) || !xml::is_xml_text(u.source) || (u.target && !xml::is_xml_text(*u.target))) continue;
    CapturedUnit plain;
    // Numbered by units written, not units captured, so skipped ones leave no gap: if the second
    // of three is skipped, the others become u0 and u1.
    plain.id = "u" + std::to_string(written.size());
    plain.source = u.source;
    plain.target = u.target;
    plain.status = u.status;
    if (!write_interchange_unit(*w, plain, true, header)) {
      // The writer object is still alive here, so the failing call itself must already have
      // removed the file.
      if (::access(path.c_str(), F_OK) == 0) std::abort();
      return 0;
    }
    // Points into `units`, which must not grow or be reordered from here on.
    written.push_back(&u);
  }
  if (!finish_interchange_document(std::move(w).value())) std::abort();

  ReaderOptions o;
  o.is_xliff = is_xliff;
  auto back = InterchangeReader::open(path, o);
  if (!back) std::abort();
  std::size_t i = 0;
  for (;;) {
    auto b = (*back)->read_batch(256);
    if (b.error) std::abort();
    for (const auto& u : b.units) {
      // The bound is tested first, so a surplus unit aborts before it can index past the end.
      if (i >= written.size() || u.source != written[i]->source) std::abort();
      const std::optional<std::string>& t = written[i]->target;
      std::optional<std::string> got = u.target;
      // A lone target may come back in the per-locale list instead: with no `target` and one entry
      // holding "Hallo", `got` becomes "Hallo". With several entries it stays empty.
      if (!got && u.targets.size() == 1) got = u.targets[0].second;
      if (t != got) std::abort();
      ++i;
    }
    if (b.units.empty()) break;
  }
  // The loop catches surplus units; this catches missing ones.
  if (i != written.size()) std::abort();
  return 0;
}
