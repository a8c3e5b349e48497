// XLIFF/TMX to PO over arbitrary documents: no crash; a success writes a catalog that parses
// back with one entry per counted entry (plus the header); a failure leaves the old target as it
// was. The unit-detail reader also runs on the input as a fragment of its own. The reader's own
// captures stand for two readings: each unit's markup gives the detail its fragment gives, at the
// fragment's size; the header properties are captured wherever creation stops, and reading on
// for them changes no unit or error the batches give.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "detect_memfd.hpp"
#include "scratch_dir.hpp"
#include "gettext_interchange/interchange_to_po.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "po/po_parser.hpp"

namespace {

const std::string& work_dir() {
  static const std::string dir = make_scratch_dir("ixpo");
  return dir;
}

void check_captures(const std::string& doc, bool xliff, quvex::interchange::CaptureMode mode) {
  using namespace quvex::interchange;
  ReaderOptions o;
  o.is_xliff = xliff;
  o.mode = mode;
  ReaderOptions m = o;
  m.gettext_markup = true;
  m.xliff_header_props = xliff;
  auto plain = InterchangeReader::from_bytes(doc, o);
  auto captured = InterchangeReader::from_bytes(doc, m);
  if (plain.ok() != captured.ok()) std::abort();
  if (!plain.ok()) return;
  if (xliff) {
    // Captured wherever creation stops; the capture's own refusal is the property budget alone.
    HeaderPropCapture* c = (*captured)->xliff_header_props();
    if (!c) std::abort();
    auto got = c->take();
    if (!got.ok() && got.error().text() != header_property_budget_message(m.limits.header_prop_budget)) std::abort();
  }
  for (;;) {
    auto a = (*plain)->read_batch(16);
    auto b = (*captured)->read_batch(16);
    if (a.units.size() != b.units.size() || a.error.has_value() != b.error.has_value()) std::abort();
    for (std::size_t i = 0; i < a.units.size(); ++i) {
      const CapturedUnit &f = a.units[i], &u = b.units[i];
      if (u.fragment || f.markup || f.fragment.has_value() != u.markup.has_value()) std::abort();
      if (captured_unit_size(f) != captured_unit_size(u)) std::abort();
      auto want = quvex::gettext_interchange::read_po_unit_detail(f);
      if (!want.ok() || *want != quvex::gettext_interchange::read_po_unit_detail(u).value()) std::abort();
    }
    if (a.error) {
      if (a.error->display() != b.error->display()) std::abort();
      return;
    }
    if (a.units.empty()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool xliff = (data[0] & 1) == 0;
  const auto mode = (data[0] >> 1) % 3 == 0 ? quvex::interchange::CaptureMode::Full
                    : (data[0] >> 1) % 3 == 1 ? quvex::interchange::CaptureMode::Text
                                              : quvex::interchange::CaptureMode::TextStatus;
  std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);

  quvex::interchange::CapturedUnit unit;
  unit.fragment = doc;
  (void)quvex::gettext_interchange::read_po_unit_detail(unit);

  MemFile src(data + 1, size - 1);
  check_captures(doc, xliff, mode);
  const std::string target = work_dir() + "/out.po";
  { std::ofstream(target, std::ios::binary | std::ios::trunc) << "old"; }
  auto n = quvex::gettext_interchange::convert_interchange_to_po(src.path(), target, xliff, std::nullopt, std::nullopt,
                                                                 mode);
  if (!n) {
    if (slurp(target) != "old") std::abort();
    return 0;
  }
  auto parser = quvex::po::PoParser::open(target, {});
  if (!parser) std::abort();
  std::uint64_t entries = 0;
  for (;;) {
    auto e = parser->next_po_entry();
    if (!e) std::abort();
    if (!*e) break;
    ++entries;
  }
  if (entries != *n + 1) std::abort();
  return 0;
}
