/*
 * Registers the wanted id first and turns to numbered suffixes only when the registry already
 * holds it. The TMX, XLIFF and tabular claims differ in how they form the wanted id, then fall
 * back on that same rule. Each successful claim stays in the registry, so the ids given out depend
 * on the order of the calls. Registry errors go up to the caller unchanged.
 */
#include "ids/claim.hpp"

#include "base/text.hpp"

namespace quvex::ids {

namespace {

// The first free "{preferred}#{n}", once `preferred` itself is known to be taken.
IoResult<std::string> claim_suffixed(UnitIdRegistry& registry, std::string_view preferred) {
  std::string candidate;
  candidate.reserve(preferred.size() + 4);
  // A suffixed id may itself be held already: with "a" and "a#2" both claimed, the next "a" is
  // refused "a#2" and goes round again for "a#3".
  for (;;) {
    auto n = registry.next_unit_id_suffix(preferred);
    if (!n) return err(std::move(n).error());
    candidate.assign(preferred);
    candidate += '#';
    // next_unit_id_suffix never answers a negative value.
    append_decimal(candidate, static_cast<std::uint64_t>(*n));
    // Held with 2 like a plain id, so a repeat of "a#2" itself becomes "a#2#2".
    auto r = registry.register_unit_id(candidate, 2);
    if (!r) return err(std::move(r).error());
    if (r->inserted()) return candidate;
  }
}

}  // namespace

IoResult<std::string> claim_unit_id(UnitIdRegistry& registry, std::string_view preferred) {
  auto first = registry.register_unit_id(preferred, 2);
  if (!first) return err(std::move(first).error());
  if (first->inserted()) return std::string(preferred);
  return claim_suffixed(registry, preferred);
}

IoResult<void> claim_unit_id_in_place(UnitIdRegistry& registry, std::string& id) {
  auto first = registry.register_unit_id(id, 2);
  if (!first) return err(std::move(first).error());
  if (first->inserted()) return {};
  // The callee reads `id` through a view, so `id` is replaced only after it returns; on an error
  // it keeps the wanted text.
  auto claimed = claim_suffixed(registry, id);
  if (!claimed) return err(std::move(claimed).error());
  id = std::move(*claimed);
  return {};
}

IoResult<std::string> claim_tmx_unit_id(UnitIdRegistry& registry, std::uint64_t& counter, std::string_view raw) {
  if (!raw.empty()) return claim_unit_id(registry, raw);
  std::string id = "auto_";
  append_decimal(id, counter);
  ++counter;
  return claim_unit_id(registry, id);
}

std::string xliff_unit_key(std::string_view raw, std::string_view parent, std::uint64_t resource, bool v2) {
  std::string key;
  // With v2, parent "p" and raw "u" give "p:u"; without v2 the parent is ignored, and an empty raw
  // gives the resource number.
  if (v2 && !raw.empty() && !parent.empty()) {
    key.reserve(parent.size() + 1 + raw.size());
    key.append(parent);
    key += ':';
    key.append(raw);
  } else if (!raw.empty()) {
    key.assign(raw);
  } else if (v2 && !parent.empty()) {
    key.assign(parent);
  } else {
    append_decimal(key, resource);
  }
  return key;
}

IoResult<std::string> claim_xliff_unit_id(UnitIdRegistry& registry, std::string_view key, std::uint64_t resource) {
  auto first = registry.register_unit_id(key, 2);
  if (!first) return err(std::move(first).error());
  if (first->inserted()) return std::string(key);
  // If "u" is taken, resource 3 tries "3:u", then "3:u#2".
  std::string prefixed;
  append_decimal(prefixed, resource);
  prefixed += ':';
  prefixed.append(key);
  return claim_unit_id(registry, prefixed);
}

IoResult<std::string> claim_tabular_unit_id(UnitIdRegistry& registry, std::string_view cell,
                                            std::string_view format_label, std::uint64_t index) {
  std::string id;
  auto claimed = claim_tabular_unit_id_into(registry, cell, format_label, index, id);
  if (!claimed) return err(std::move(claimed).error());
  return id;
}

IoResult<void> claim_tabular_unit_id_into(UnitIdRegistry& registry, std::string_view cell,
                                          std::string_view format_label, std::uint64_t index, std::string& id) {
  if (!cell.empty()) {
    id.assign(cell.data(), cell.size());
  } else {
    id.assign(format_label.data(), format_label.size());
    id += ':';
    append_decimal(id, index);
  }
  return claim_unit_id_in_place(registry, id);
}

}  // namespace quvex::ids
