// A reading with `tmx_fields_only` (what a conversion to TMX asks for) against a full one of
// the same document: up to the point where the lean reading says it ended, the units agree on
// every field the TMX writer reads, and the errors on message and place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interchange/reader.hpp"

namespace {

using namespace quvex;
using namespace quvex::interchange;

struct Seen {
  std::vector<CapturedUnit> units;
  std::string error;
  bool ended = false;  // the lean reading met a plural family
};

Seen read(const std::string& doc, const ReaderOptions& base, bool lean) {
  ReaderOptions o = base;
  o.tmx_fields_only = lean;
  Seen s;
  auto r = InterchangeReader::from_bytes(doc, o);
  if (!r) {
    s.error = r.error().display();
    return s;
  }
  (*r)->set_build_records(false);
  for (int guard = 0; guard < 1000; ++guard) {
    if ((*r)->lean_reading_ended()) {
      s.ended = true;
      return s;
    }
    auto b = (*r)->read_batch(3);
    if ((*r)->lean_reading_ended()) {
      s.ended = true;
      return s;
    }
    for (auto& u : b.units) s.units.push_back(std::move(u));
    if (b.error) {
      s.error = b.error->display();
      break;
    }
    if (b.exhausted || b.units.empty()) break;
  }
  return s;
}

const std::string* unit_id(const CapturedUnit& u) { return find_in(u.extensions, "unit_id"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ReaderOptions o;
  o.is_xliff = (data[0] & 1) == 0;
  o.mode = (data[0] & 6) == 0 ? CaptureMode::Full : (data[0] & 2) ? CaptureMode::Text : CaptureMode::TextStatus;
  // Small limits so that every one of them is reached by inputs of fuzzing size.
  const std::uint64_t budget = 64u << ((data[0] >> 3) & 7);
  o.limits.event_budget = o.limits.context_budget = o.limits.family_budget = o.limits.expanded_budget = budget;
  o.limits.batch_budget = budget * 4;
  const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Seen full = read(doc, o, false);
  const Seen lean = read(doc, o, true);
  if (lean.ended) {
    // Only up to the family: what came before it must agree.
    if (lean.units.size() > full.units.size()) std::abort();
  } else {
    if (lean.error != full.error || lean.units.size() != full.units.size()) std::abort();
  }
  for (std::size_t i = 0; i < lean.units.size(); ++i) {
    const CapturedUnit &a = lean.units[i], &b = full.units[i];
    const std::string *ia = unit_id(a), *ib = unit_id(b);
    if (a.source != b.source || a.target != b.target || a.targets != b.targets || a.status != b.status ||
        a.lossy != b.lossy || !ia || !ib || *ia != *ib || a.fragment || !a.id.empty() || a.extensions.size() != 1)
      std::abort();
  }
  return 0;
}
