// Turning wanted ids into ids unique within one registry. Claimed ids are held with the value 2,
// the first suffix a repeat of them gets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ids/unit_id_registry.hpp"

namespace quvex::ids {

// `preferred` itself when new, else the first free "{preferred}#{n}" with n from preferred's counter.
IoResult<std::string> claim_unit_id(UnitIdRegistry& registry, std::string_view preferred);
// The same with `id` as the preferred id and the answer (left as it is when new).
IoResult<void> claim_unit_id_in_place(UnitIdRegistry& registry, std::string& id);

// A TMX unit: a non-empty tuid as it is, an empty one as "auto_{counter}" (the counter then advances,
// wrapping, whatever the claim answers).
IoResult<std::string> claim_tmx_unit_id(UnitIdRegistry& registry, std::uint64_t& counter, std::string_view raw);

// The key of an XLIFF unit from its own id, its parent's id (XLIFF 2) and the resource number.
std::string xliff_unit_key(std::string_view raw, std::string_view parent, std::uint64_t resource, bool v2);

// The key when new, else "{resource}:{key}" claimed by the general rule.
IoResult<std::string> claim_xliff_unit_id(UnitIdRegistry& registry, std::string_view key, std::uint64_t resource);

// A row of a table: its id cell when not empty, else "{format_label}:{index}".
IoResult<std::string> claim_tabular_unit_id(UnitIdRegistry& registry, std::string_view cell,
                                            std::string_view format_label, std::uint64_t index);
// The same into `id`, whose buffer is reused (a reader claims row after row into one string).
IoResult<void> claim_tabular_unit_id_into(UnitIdRegistry& registry, std::string_view cell,
                                          std::string_view format_label, std::uint64_t index, std::string& id);

}  // namespace quvex::ids
