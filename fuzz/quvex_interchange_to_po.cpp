// XLIFF/TMX to PO over arbitrary documents: no crash; a success writes a catalog that parses
// back with one entry per counted entry (plus the header); a failure leaves the old target as it
// was. The unit-detail reader also runs on the input as a fragment of its own.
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
  (void)quvex::read_po_unit_detail(unit);

  MemFile src(data + 1, size - 1);
  const std::string target = work_dir() + "/out.po";
  { std::ofstream(target, std::ios::binary | std::ios::trunc) << "old"; }
  auto n = quvex::convert_interchange_to_po(src.path(), target, xliff, std::nullopt, std::nullopt, mode);
  if (!n) {
    if (slurp(target) != "old") std::abort();
    return 0;
  }
  auto parser = quvex::PoParser::open(target, {});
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
