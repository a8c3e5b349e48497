#include "interchange/unit_conversion.hpp"

#include <algorithm>
#include <utility>

#include "placeholder/projection.hpp"
#include "po/po_metadata.hpp"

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

}  // namespace

UnitEntry convert_interchange_unit(CapturedUnit&& unit, bool is_xliff, std::optional<std::string_view> domain) {
  StringMap& map = unit.extensions;
  if (!find_in(map, "unit_id")) map.emplace_back("unit_id", unit.id);
  if (domain && !domain->empty()) set_or_append(map, "domain", std::string(*domain));
  std::erase_if(map, [](const auto& kv) { return kv.first.starts_with(kNativeNotePrefix); });

  UnitEntry out;
  out.unit_id = std::move(unit.id);
  if (unit.record) {
    Data& d = out.data;
    d = std::move(*unit.record);
    for (auto& [k, v] : map) set_or_append(d.extensions, std::move(k), std::move(v));
    if (!d.plural) d.plural = plural_from_extensions(d.extensions);
    return out;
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
  return out;
}

ConvertedBatch convert_interchange_batch(std::vector<CapturedUnit>&& batch, bool is_xliff,
                                         std::optional<std::string_view> domain,
                                         const placeholder::PlaceholderOptions* projection) {
  ConvertedBatch out;
  out.units.reserve(batch.size());
  for (CapturedUnit& captured : batch) {
    UnitEntry entry = convert_interchange_unit(std::move(captured), is_xliff, domain);
    if (projection) {
      auto projected = placeholder::apply_placeholder_projection(std::move(entry.data), *projection);
      if (!projected) {
        out.failure = std::move(projected).error();
        break;
      }
      entry.data = std::move(*projected);
    }
    out.units.push_back(std::move(entry));
  }
  batch.clear();
  return out;
}

}  // namespace quvex::interchange
