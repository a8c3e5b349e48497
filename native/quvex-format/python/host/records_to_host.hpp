// New host data objects from native unit records. Each builder consumes its record, calls the
// host classes with positional arguments in the model's field order (absent values as None) and
// keeps no host reference; the first exception a host class or a value raises ends the build.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "python/binding/api.hpp"
#include "python/host/host_classes.hpp"
#include "model/records.hpp"

namespace quvex::py {

Ref build_data_object(HostClassTable& t, Data&& data);

// Texts a Data shares with other units (the forms of one plural entry), made once as strs and
// given to each unit's build: the record then leaves them out. A null source is the record's own.
struct SharedDataTexts {
  Ref source;
  Ref plural_variant;  // the plural's variant; the record has a plural
  std::shared_ptr<const std::vector<std::pair<Ref, Ref>>> extensions;  // ahead of the record's own
};
Ref build_data_object(HostClassTable& t, Data&& data, const SharedDataTexts& shared);
// A unit at `unit` of a list whose record leaves out the texts it shares.
struct SharedUnit {
  std::size_t unit;
  SharedDataTexts texts;
};
// The Data of unit `unit` of a list, with its shared texts when the front of `shared` (by ascending
// unit) names it, which is then dropped from `shared`.
Ref build_data_object(HostClassTable& t, Data&& data, std::size_t unit, std::span<const SharedUnit>& shared);
// A TargetData from `rest` with the given host objects as its text, status and (unless null) tags.
Ref build_target_object(HostClassTable& t, TargetData&& rest, PyObject* text, PyObject* status, PyObject* tags);
Ref build_base_structure(HostClassTable& t, DocumentHeader&& header, PyObject* data_dict);
Ref build_string_dict(HostClassTable& t, StringMap&& map);
Ref build_part_list(HostClassTable& t, std::vector<SegmentPart>&& parts);
Ref build_tag_map(HostClassTable& t, TagMap&& map);
Ref build_plural_object(HostClassTable& t, Plural&& plural);
Ref build_meta_object(HostClassTable& t, Meta&& meta);
Ref build_comment_list(HostClassTable& t, CommentList&& comments);
Ref build_adjacent_context(HostClassTable& t, AdjacentContext&& context);

// A list of fresh str objects.
Ref build_str_list(const std::vector<std::string>& items);
// A dict of str to str in the map's order, for attributes read while the record stays put.
Ref build_str_dict(const StringMap& map);
// (unit_id, Data) for each entry, in order; `shared` names, by ascending unit, those that share
// texts.
Ref build_unit_list(HostClassTable& t, std::vector<UnitEntry>&& units, std::span<const SharedUnit> shared = {});
// A reader's batch as that list: the data classes imported for this call, and the collector paused
// while it is built (every object of a batch stays alive, so collections would free nothing).
Ref build_batch_unit_list(std::vector<UnitEntry>&& units, std::span<const SharedUnit> shared = {});

}  // namespace quvex::py
