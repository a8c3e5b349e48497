#include "interchange/unit_conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "model/plural_extensions.hpp"
#include "placeholder/projection.hpp"

namespace quvex::interchange {
namespace {

void set_or_append(StringMap& map, std::string key, std::string value) {
  for (auto& [k, v] : map)
    if (k == key) {
      v = std::move(value);
      return;
    }
  map.emplace_back(std::move(key), std::move(value));
}

// Into `out`, a default entry: a batch builds its entries where they stay.
void convert_into(CapturedUnit&& unit, bool is_xliff, std::optional<std::string_view> domain, UnitEntry& out) {
  StringMap& map = unit.extensions;
  if (!find_in(map, "unit_id")) map.emplace_back("unit_id", unit.id);
  if (domain && !domain->empty()) set_or_append(map, "domain", std::string(*domain));
  std::erase_if(map, [](const auto& kv) { return kv.first.starts_with(kNativeNotePrefix); });

  out.unit_id = std::move(unit.id);
  if (unit.record) {
    Data& d = out.data;
    d = std::move(*unit.record);
    // Room for every captured key at once, rather than by doubling part way through.
    d.extensions.reserve(d.extensions.size() + map.size());
    // The captured keys are distinct, so each is looked for only among the record's own keys,
    // and only when one of those has its length.
    const std::size_t own = d.extensions.size();
    std::uint64_t lengths = 0;
    for (std::size_t i = 0; i < own; ++i) lengths |= std::uint64_t{1} << (d.extensions[i].first.size() & 63);
    // The plural is looked for only when both of its keys can be there: each among the captured
    // keys, or among the record's own when one of those has its length.
    constexpr std::string_view kIndex = "gettext_index", kVariant = "po_msgid_plural";
    bool index = (lengths >> kIndex.size()) & 1, variant = (lengths >> kVariant.size()) & 1;
    for (auto& [k, v] : map) {
      index = index || k == kIndex;
      variant = variant || k == kVariant;
      std::size_t i = ((lengths >> (k.size() & 63)) & 1) ? 0 : own;
      while (i < own && d.extensions[i].first != k) ++i;
      if (i < own)
        d.extensions[i].second = std::move(v);
      else
        d.extensions.emplace_back(std::move(k), std::move(v));
    }
    if (!d.plural && index && variant) d.plural = plural_from_extensions(d.extensions);
    return;
  }
  Data& d = out.data;
  d.source = std::move(unit.source);
  d.target = std::move(unit.target);
  const TranslationStatus status = parse_unit_status(unit.status).value_or(TranslationStatus::Unknown);
  d.status = status;
  d.plural = plural_from_extensions(map);
  d.extensions = std::move(map);
  d.targets.reserve(unit.targets.size());
  for (auto& [locale, text] : unit.targets) {
    TargetData& t = d.targets.emplace_back();
    t.locale = std::move(locale);
    if (is_xliff) {
      t.text = std::move(text);
      t.status = status;
    } else if (!text.empty()) {
      t.text = std::move(text);
    }
  }
}

}  // namespace

UnitEntry convert_interchange_unit(CapturedUnit&& unit, bool is_xliff, std::optional<std::string_view> domain) {
  UnitEntry out;
  convert_into(std::move(unit), is_xliff, domain, out);
  return out;
}

ConvertedBatch convert_interchange_batch(std::vector<CapturedUnit>&& batch, bool is_xliff,
                                         std::optional<std::string_view> domain,
                                         const placeholder::PlaceholderOptions* projection) {
  ConvertedBatch out;
  out.units.reserve(batch.size());
  for (CapturedUnit& captured : batch) {
    UnitEntry& entry = out.units.emplace_back();
    convert_into(std::move(captured), is_xliff, domain, entry);
    if (projection) {
      auto projected = placeholder::apply_placeholder_projection(std::move(entry.data), *projection);
      if (!projected) {
        out.units.pop_back();
        out.failure = std::move(projected).error();
        break;
      }
      entry.data = std::move(*projected);
    }
  }
  batch.clear();
  return out;
}

}  // namespace quvex::interchange
