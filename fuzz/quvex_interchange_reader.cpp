// The XLIFF/TMX reader over arbitrary documents: no crash, small limits hold, unit ids are
// unique, a unit has one target per locale, assembled records hold consistent inline codes,
// reading one unit per batch gives the same units and error as large batches, and so does
// reading with unit records switched off for the first batches (the expanded budget refusing the
// same unit), records coming back whole, and so does giving every batch back to be filled again;
// every unit's XML fragment is one well-formed element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "interchange/reader.hpp"
#include "xml/tokenizer.hpp"

namespace {

using namespace quvex::interchange;

// Codes keyed "c{order}" in order, parts only where codes are, every code part naming a code,
// positions never past the text's characters.
void check_segment(const quvex::TagMap& map, const std::vector<quvex::SegmentPart>& parts, const std::string& text) {
  if (map.empty() != parts.empty()) std::abort();
  std::int64_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  for (std::size_t i = 0; i < map.size(); ++i) {
    const auto& [key, tie] = map[i];
    if (key != tie.id || key != "c" + std::to_string(i) || tie.order != static_cast<std::int64_t>(i)) std::abort();
    if (tie.position < 0 || tie.position > chars) std::abort();
    if (i > 0 && tie.position < map[i - 1].second.position) std::abort();
  }
  std::size_t codes = 0;
  for (const auto& p : parts)
    if (const auto* c = std::get_if<quvex::CodePart>(&p)) {
      if (c->ref != map[codes].first) std::abort();
      ++codes;
    }
  if (codes != map.size()) std::abort();
}

void check_record(const quvex::Data& d) {
  if (d.tags) {
    check_segment(d.tags->source_tag_map, d.tags->source_parts, d.source);
    if (d.tags->source_tag_map.empty() && d.tags->target_tag_map.empty()) std::abort();
  }
  std::set<std::string> locales;
  for (const auto& t : d.targets) {
    if (t.tags && t.tags->tag_map.empty()) std::abort();
    if (!locales.insert(t.locale).second) std::abort();
  }
}

// A unit's XML fragment is one balanced element, well-formed to the tokenizer.
void check_fragment(const std::string& frag) {
  if (frag.rfind("<quvex-fragment", 0) != 0 || !frag.ends_with("</quvex-fragment>")) std::abort();
  quvex::xml::SpanSource src(frag);
  quvex::xml::TokenizerOptions opts;
  opts.error_on_unmatched_end = true;
  quvex::xml::Tokenizer tok(src, opts);
  for (int events = 0;; ++events) {
    auto ev = tok.next();
    if (!ev) std::abort();
    if (ev->kind == quvex::xml::EventKind::Eof) break;
    if (events > 0 && tok.depth() == 0 && tok.offset() != frag.size()) std::abort();
  }
  if (tok.depth() != 0) std::abort();
}

struct Outcome {
  std::vector<std::string> units;    // id, texts, status, extensions and fragment of each
  std::vector<std::string> records;  // what the unit's record holds, "" without one
  std::string error;
};

// Unit records off for the first `off_batches` batches; with `recycle`, every batch given back.
Outcome read_all(const std::string& doc, const ReaderOptions& o, std::size_t batch, int off_batches = 0,
                 bool recycle = false) {
  Outcome out;
  auto r = InterchangeReader::from_bytes(doc, o);
  if (!r) {
    out.error = r.error().display();
    return out;
  }
  for (int guard = 0; guard < 100000; ++guard) {
    (*r)->set_build_records(guard >= off_batches);
    auto b = (*r)->read_batch(batch);
    for (const auto& u : b.units) {
      std::string line = u.id + '\x1f' + u.source + '\x1f' + u.target.value_or("\x1e");
      std::set<std::string> locales;
      for (const auto& [l, t] : u.targets) {
        line += '\x1f' + l + '=' + t;
        if (!locales.insert(l).second) std::abort();
      }
      line += '\x1d' + u.status + (u.lossy ? "\x1dlossy" : "");
      for (const auto& [k, v] : u.extensions) line += '\x1f' + k + '=' + v;
      line += '\x1d' + u.fragment.value_or("\x1e");
      if (u.fragment) check_fragment(*u.fragment);
      if (guard >= off_batches && u.lossy != (u.record != nullptr)) std::abort();
      if (u.record && !u.lossy) std::abort();
      std::string record;
      if (u.record) {
        check_record(*u.record);
        record = std::to_string(u.record->comments.size()) + '\x1f' + std::to_string(u.record->extensions.size()) +
                 '\x1f' + u.record->source;
      }
      out.units.push_back(std::move(line));
      out.records.push_back(std::move(record));
    }
    if (b.error) {
      out.error = b.error->display();
      return out;
    }
    if (b.exhausted) return out;
    if (recycle) (*r)->recycle_units(std::move(b.units));
  }
  std::abort();  // a reader that never finishes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ReaderOptions o;
  o.is_xliff = (data[0] & 1) == 0;
  o.mode = static_cast<CaptureMode>((data[0] >> 1) % 3);
  if (data[0] & 8) o.target_language = "de";
  if (data[0] & 16) o.source_language = "en";
  o.limits.event_budget = 4096;
  o.limits.context_budget = 8192;
  o.limits.family_budget = 8192;
  o.limits.max_nesting = 16;
  o.limits.batch_budget = 2048;
  if (data[0] & 32) o.limits.expanded_budget = 4096;
  const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome big = read_all(doc, o, 1000);
  Outcome one = read_all(doc, o, 1);
  if (big.units != one.units || big.records != one.records || big.error != one.error) std::abort();
  Outcome given_back = read_all(doc, o, 3, 0, true);
  if (big.units != given_back.units || big.records != given_back.records || big.error != given_back.error) std::abort();
  // Off for the first batch (whose last unit may wait for the next), or for every one.
  for (int off : {1, 100000}) {
    Outcome part = read_all(doc, o, 1000, off);
    if (part.units != big.units || part.error != big.error) std::abort();
    if (off == 1)
      for (std::size_t i = 0; i < part.records.size(); ++i)
        if (!part.records[i].empty() && part.records[i] != big.records[i]) std::abort();
  }
  std::set<std::string> ids;
  for (const auto& u : big.units)
    if (!ids.insert(u.substr(0, u.find('\x1f'))).second) std::abort();
  return 0;
}
