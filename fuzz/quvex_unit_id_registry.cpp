// The registry against a plain map under hostile ids: every answer must agree, in memory and in
// every disk-table configuration the input chooses, and claimed ids must never repeat.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "ids/claim.hpp"

namespace {

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string bytes(std::size_t len) {
    len = len < n ? len : n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  quvex::ids::UnitIdRegistryLimits limits;
  limits.max_ids = in.byte() % 64;
  limits.max_bytes = in.byte() * 16u;
  const std::uint8_t mask_bits = in.byte() % 65;
  limits.disk_hash_mask = mask_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << mask_bits) - 1;

  quvex::ids::UnitIdRegistry registry(limits);
  std::map<std::string, std::int64_t> model;
  std::set<std::string> claimed;
  int ops = 0;
  // Keeps one input fast: with few hash bits every probe walks one long cluster.
  int numbered_left = mask_bits < 12 ? 500 : 6000;
  while (in.n != 0 && ops++ < 4096) {
    const std::uint8_t op = in.byte();
    std::string id = in.bytes(in.byte());
    const std::int64_t value = static_cast<std::int8_t>(in.byte());
    auto it = model.find(id);
    switch (op % 5) {
      case 0: {
        auto r = registry.register_unit_id(id, value);
        if (!r.ok()) std::abort();
        if (r->inserted() != (it == model.end())) std::abort();
        if (it == model.end()) it = model.emplace(id, value).first;
        if (r->value != it->second) std::abort();
        break;
      }
      case 1: {
        auto r = registry.lookup_unit_id(id);
        if (!r.ok()) std::abort();
        if (r->has_value() != (it != model.end())) std::abort();
        if (it != model.end() && **r != it->second) std::abort();
        break;
      }
      case 2: {
        auto r = registry.next_unit_id_suffix(id);
        const bool ok = it != model.end() && it->second >= 0;
        if (r.ok() != ok) std::abort();
        if (ok && *r != it->second++) std::abort();
        break;
      }
      case 3: {
        // A claim registers the id, and maybe candidates, with the value 2.
        auto r = quvex::ids::claim_unit_id(registry, id);
        if (!r.ok()) {
          // Only a counter that cannot advance stops a claim.
          if (it == model.end() || (it->second >= 0 && it->second != INT64_MAX)) std::abort();
          break;
        }
        if (model.count(*r) != 0) std::abort();
        model.emplace(*r, 2);
        if (*r != id) {
          // The suffixes taken came from the preferred id's own counter.
          it = model.find(id);
          auto stored = registry.lookup_unit_id(id);
          if (!stored.ok() || !stored->has_value()) std::abort();
          it->second = **stored;
        }
        if (!claimed.insert(*r).second) std::abort();
        break;
      }
      default: {
        // A run of numbered ids, enough to grow small disk tables.
        int count = in.byte() * 4;
        count = count < numbered_left ? count : numbered_left;
        numbered_left -= count;
        for (int i = 0; i < count; ++i) {
          std::string numbered = id + std::to_string(i);
          auto r = registry.register_unit_id(numbered, i);
          if (!r.ok()) std::abort();
          auto m = model.emplace(numbered, i);
          if (r->inserted() != m.second || r->value != m.first->second) std::abort();
        }
      }
    }
  }
  for (const auto& [id, value] : model) {
    auto r = registry.lookup_unit_id(id);
    if (!r.ok() || !r->has_value() || **r != value) std::abort();
  }
  return 0;
}
