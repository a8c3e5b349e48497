// New host data objects from native unit records. Each builder consumes its record, calls the
// host classes with positional arguments in the model's field order (absent values as None) and
// keeps no host reference; the first exception a host class or a value raises ends the build.
#pragma once

#include <vector>

#include "python/binding/api.hpp"
#include "python/host/host_classes.hpp"
#include "model/records.hpp"

namespace quvex::py {

Ref build_data_object(HostClassTable& t, Data&& data);
// A TargetData from `rest` with the given host objects as its text, status and (unless null) tags.
Ref build_target_object(HostClassTable& t, TargetData&& rest, PyObject* text, PyObject* status, PyObject* tags);
Ref build_base_structure(HostClassTable& t, DocumentHeader&& header, PyObject* data_dict);
Ref build_string_dict(HostClassTable& t, StringMap&& map);
Ref build_part_list(HostClassTable& t, std::vector<SegmentPart>&& parts);
Ref build_tag_map(HostClassTable& t, TagMap&& map);
Ref build_plural_object(HostClassTable& t, Plural&& plural);
Ref build_meta_object(HostClassTable& t, Meta&& meta);
Ref build_comment_list(HostClassTable& t, std::vector<Comment>&& comments);
Ref build_adjacent_context(HostClassTable& t, AdjacentContext&& context);

// A list of fresh str objects.
Ref build_str_list(const std::vector<std::string>& items);
// A dict of str to str in the map's order, for attributes read while the record stays put.
Ref build_str_dict(const StringMap& map);
// (unit_id, Data) for each entry, in order.
Ref build_unit_list(HostClassTable& t, std::vector<UnitEntry>&& units);

}  // namespace quvex::py
