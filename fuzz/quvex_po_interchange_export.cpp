// A catalog's units exported as PO-flavoured XLIFF or TMX: no crash; a refusal leaves the old
// target as it was; a success is a document the interchange reader converts back to a catalog,
// so no text outside XML 1.0 ever reaches the file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "detect_memfd.hpp"
#include "scratch_dir.hpp"
#include "gettext_interchange/interchange_to_po.hpp"
#include "gettext_interchange/po_interchange_writer.hpp"
#include "po/po_document.hpp"

namespace {

const std::string& work_dir() {
  static const std::string dir = make_scratch_dir("poix");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool xliff = (data[0] & 1) == 0;
  const quvex::po::PoMode modes[] = {quvex::po::PoMode::Gettext, quvex::po::PoMode::Auto, quvex::po::PoMode::Source,
                                     quvex::po::PoMode::TargetAsSource};
  const quvex::po::PoMode mode = modes[(data[0] >> 1) % 4];
  MemFile src(data + 1, size - 1);
  auto doc = quvex::po::PoDocument::open(src.path(), std::string("en"), std::string("de"), mode);
  if (!doc) return 0;
  quvex::po::PoExportRequest req;
  req.source_locale = "en";
  req.target_locale = "de";
  req.mode = mode;
  req.extensions = (*doc)->header().extensions;
  for (;;) {
    quvex::po::PoUnitBatch batch = (*doc)->read_po_units(256);
    if (batch.error) return 0;
    if (batch.units.empty()) break;
    for (auto& u : batch.units) req.units.push_back(std::move(u));
  }
  const std::string target = work_dir() + "/out.xml";
  req.target_path = target;
  { std::ofstream(target, std::ios::binary | std::ios::trunc) << "old"; }
  auto n = quvex::gettext_interchange::export_po_interchange(std::move(req), xliff);
  if (!n) {
    if (slurp(target) != "old") std::abort();
    return 0;
  }
  auto back = quvex::gettext_interchange::convert_interchange_to_po(target, work_dir() + "/back.po", xliff, std::nullopt,
                                                                    std::nullopt, quvex::interchange::CaptureMode::Full);
  // Our reader keeps "#|" lines that gettext cannot parse; the PO writer refuses to write them
  // back, and that refusal alone may end the round trip.
  if (!back && !(back.error().is_message() && back.error().text().starts_with("PO previous is not a well-formed")))
    std::abort();
  return 0;
}
