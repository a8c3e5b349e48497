/*
 * Turns the parser's output into entries with unique ids, singly or in batches, and can fold one
 * locale's translation into a unit. A batch read goes through the single read, which takes an
 * opening line, registers its id and only then reads the body. Projection follows and may drop the
 * unit before it counts towards the batch or its memory budget. The end of the document is
 * remembered, so later reads answer false at once.
 */
#include "quvex/document_reader.hpp"

#include <unordered_map>

#include "base/random.hpp"
#include "model/retained_size.hpp"
#include "base/siphash.hpp"

namespace quvex::document {

// When the two sizes multiply to 256 or less, say 16 by 16, a plain scan is used; above that a
// hash index. Both also find pairs appended earlier in the same call, so a key repeated in `pairs`
// ends with its last value.
void merge_string_map(StringMap& map, StringMap&& pairs) {
  if (map.size() * pairs.size() <= 256) {
    for (auto& [key, value] : pairs) {
      bool replaced = false;
      for (auto& existing : map) {
        if (existing.first == key) {
          existing.second = std::move(value);
          replaced = true;
          break;
        }
      }
      if (!replaced) map.emplace_back(std::move(key), std::move(value));
    }
    return;
  }
  // Large maps on both sides: index the keys so the merge stays linear. The map is reserved first,
  // so the indexed keys never move.
  map.reserve(map.size() + pairs.size());
  std::unordered_map<std::string_view, std::size_t, KeyedStringHash, std::equal_to<>> index(
      map.size() + pairs.size(), KeyedStringHash{random_sip_key()});
  // emplace ignores a key it already holds, so among equal keys in the map the first position
  // wins, as in the scan above.
  for (std::size_t i = 0; i < map.size(); ++i) index.emplace(map[i].first, i);
  for (auto& [key, value] : pairs) {
    auto it = index.find(std::string_view(key));
    if (it != index.end()) {
      map[it->second].second = std::move(value);
    } else {
      map.emplace_back(std::move(key), std::move(value));
      // The index must view the key stored in the map, since `key` has been moved from.
      index.emplace(map.back().first, map.size() - 1);
    }
  }
}

// The source side of existing tags is left alone. A unit without tags gains them only when the
// target brings some.
void set_target_tags(Data& unit, std::optional<TargetTags>&& target_tags) {
  if (!unit.tags) {
    if (!target_tags) return;
    unit.tags.emplace();
  }
  if (target_tags) {
    unit.tags->target_tag_map = std::move(target_tags->tag_map);
    unit.tags->target_parts = std::move(target_tags->parts);
  } else {
    unit.tags->target_tag_map.clear();
    unit.tags->target_parts.clear();
  }
}

bool project_unit_to_locale(Data& unit, const TargetProjection& p) {
  std::optional<TargetData> found;
  for (TargetData& t : unit.targets) {
    if (t.locale == p.locale) {
      found = std::move(t);
      break;
    }
  }
  unit.targets.clear();
  if (found) {
    TargetData& t = *found;
    unit.target = std::move(t.text);
    // An Unknown status or an absent value leaves the unit's own in place.
    if (t.status != TranslationStatus::Unknown) unit.status = t.status;
    if (t.plural) unit.plural = std::move(t.plural);
    Meta& m = unit.meta;
    if (t.meta.usage_count) m.usage_count = t.meta.usage_count;
    if (t.meta.max_length) m.max_length = t.meta.max_length;
    if (t.meta.min_length) m.min_length = t.meta.min_length;
    if (t.meta.last_used) m.last_used = std::move(t.meta.last_used);
    if (t.meta.first_used) m.first_used = std::move(t.meta.first_used);
    if (t.meta.created) m.created = std::move(t.meta.created);
    if (t.meta.updated) m.updated = std::move(t.meta.updated);
    merge_string_map(m.extensions, std::move(t.meta.extensions));
    if (!t.comments.empty()) unit.comments = std::move(t.comments);
    merge_string_map(unit.extensions, std::move(t.extensions));
    set_target_tags(unit, std::move(t.tags));
    return true;
  }
  // Without a matching entry, the unit's own target still counts when the legacy locale is the one
  // asked for.
  if (p.legacy_locale && *p.legacy_locale == p.locale && unit.target) return true;
  unit.target.reset();
  set_target_tags(unit, std::nullopt);
  return p.include_missing;
}

ParseResult<QuvexDocumentReader> QuvexDocumentReader::open(const std::string& path) {
  auto parser = DocumentParser::open(path);
  if (!parser) return err(std::move(parser).error());
  return QuvexDocumentReader(std::move(*parser));
}

ParseResult<QuvexDocumentReader> QuvexDocumentReader::from_reader(FileReader reader) {
  auto parser = DocumentParser::from_reader(std::move(reader));
  if (!parser) return err(std::move(parser).error());
  return QuvexDocumentReader(std::move(*parser));
}

SmallParseResult<bool> QuvexDocumentReader::read_next_unit(UnitEntry& out) {
  if (at_end_) return false;
  auto got = parser_.read_unit_opening(out.unit_id);
  if (!got) return got;
  if (!*got) {
    at_end_ = true;
    return false;
  }
  // Registering before the body is read lets a repeated id be reported at its opening line without
  // parsing the rest.
  auto reg = registry_.register_unit_id(out.unit_id, 2);
  if (!reg) {
    return err(DocumentDiagnostic::read_failure(std::move(reg).error(), parser_.unit_opening_span(),
                                                !registry_.belongs_here()));
  }
  if (!reg->inserted()) {
    std::string m("duplicate unit id ");
    append_quoted(m, out.unit_id);
    return err(DocumentDiagnostic::at(DiagnosticCode::Duplicate, std::move(m), parser_.unit_opening_span()));
  }
  QUVEX_TRY(parser_.read_unit_body(out.data));
  return true;
}

ParseResult<std::optional<UnitEntry>> QuvexDocumentReader::read_next_unit() {
  UnitEntry entry;
  auto got = read_next_unit(entry);
  if (!got) return err(std::move(got).error());
  if (!*got) return std::optional<UnitEntry>();
  return std::optional<UnitEntry>(std::move(entry));
}

// For a batch_size above 0, an empty batch without an error means the document has ended. Units
// read before a fault are returned along with it.
UnitBatch QuvexDocumentReader::read_batch(std::size_t batch_size, const TargetProjection* projection) {
  UnitBatch batch;
  batch.units.reserve(batch_size < kDefaultBatchSize ? batch_size : kDefaultBatchSize);
  BatchBudget budget;
  // Each unit is read in place at the end of the batch; a unit that is not kept is taken off again.
  while (batch.units.size() < batch_size) {
    UnitEntry& entry = batch.units.emplace_back();
    auto got = read_next_unit(entry);
    if (!got || !*got) {
      batch.units.pop_back();
      if (!got) batch.error = std::move(got).error();
      break;
    }
    if (projection && !project_unit_to_locale(entry.data, *projection)) {
      batch.units.pop_back();
      continue;
    }
    budget.charge(unit_entry_retained_size(entry.unit_id, entry.data));
    // Asked after the unit is kept, so one that exceeds the budget by itself is still returned.
    if (budget.full()) break;
  }
  return batch;
}

}  // namespace quvex::document
