#include "python/host/records_to_host.hpp"

#include <initializer_list>

namespace quvex::py {
namespace {

// Calls `cls` with the given values; a null value means a failure already raised.
Ref call(const Ref& cls, std::initializer_list<const Ref*> values) {
  PyObject* args[12];
  std::size_t n = 0;
  for (const Ref* v : values) {
    if (!*v) return raised();
    args[n++] = v->get();
  }
  return Ref::steal(PyObject_Vectorcall(cls.get(), args, n, nullptr));
}

Ref int_or_none(const std::optional<std::int64_t>& v) { return v ? new_int(*v) : none(); }

PyStatus set_item(PyObject* dict, const Ref& key, const Ref& value) {
  if (!key || !value) return raised();
  if (PyDict_SetItem(dict, key.get(), value.get()) < 0) return raised();
  return {};
}

PyStatus append(PyObject* list, const Ref& item) {
  if (!item) return raised();
  if (PyList_Append(list, item.get()) < 0) return raised();
  return {};
}

Ref build_origin(HostClassTable& t, Origin&& o) {
  Ref ext = build_string_dict(t, std::move(o.extensions));
  if (!ext) return raised();
  Ref system = new_optional_str(o.system);
  Ref project = new_optional_str(o.project);
  Ref creator = new_optional_str(o.creator_id);
  return call(t.Origin, {&system, &project, &creator, &ext});
}

Ref build_target_tags(HostClassTable& t, TargetTags&& tags) {
  Ref map = build_tag_map(t, std::move(tags.tag_map));
  if (!map) return raised();
  Ref parts = build_part_list(t, std::move(tags.parts));
  if (!parts) return raised();
  return call(t.TargetTags, {&map, &parts});
}

Ref build_target(HostClassTable& t, TargetData&& target) {
  Ref tags = none();
  if (target.tags) {
    tags = build_target_tags(t, std::move(*target.tags));
    if (!tags) return raised();
  }
  Ref plural = none();
  if (target.plural) {
    plural = build_plural_object(t, std::move(*target.plural));
    if (!plural) return raised();
  }
  Ref status = Ref::borrow(t.status_member(target.status));
  Ref meta = build_meta_object(t, std::move(target.meta));
  if (!meta) return raised();
  Ref comments = build_comment_list(t, std::move(target.comments));
  if (!comments) return raised();
  Ref ext = build_string_dict(t, std::move(target.extensions));
  if (!ext) return raised();
  Ref text = new_optional_str(target.text);
  return call(t.TargetData, {&text, &status, &tags, &plural, &meta, &comments, &ext});
}

}  // namespace

Ref build_string_dict(HostClassTable& t, StringMap&& map) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (auto& [key, value] : map) {
    Ref k = t.cached_host_string(key);
    if (!k) return raised();
    Ref v = t.cached_host_string(value);
    if (!set_item(dict.get(), k, v).ok()) return raised();
  }
  return dict;
}

Ref build_part_list(HostClassTable& t, std::vector<SegmentPart>&& parts) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (SegmentPart& part : parts) {
    Ref obj;
    if (auto* text = std::get_if<TextPart>(&part)) {
      Ref s = new_str(text->value);
      obj = call(t.TextPart, {&s});
    } else {
      Ref s = new_str(std::get<CodePart>(part).ref);
      obj = call(t.CodePart, {&s});
    }
    if (!append(list.get(), obj).ok()) return raised();
  }
  return list;
}

Ref build_tag_map(HostClassTable& t, TagMap&& map) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (auto& [key, tie] : map) {
    Ref kind = new_str(inline_kind_name(tie.type));
    Ref type = call(t.TieType, {&kind});
    if (!type) return raised();
    Ref attrs = build_string_dict(t, std::move(tie.attributes));
    if (!attrs) return raised();
    Ref id = new_str(tie.id);
    Ref attribute_data = new_str(tie.attribute_data);
    Ref position = new_int(tie.position);
    Ref order = new_int(tie.order);
    Ref pair_id = new_optional_str(tie.pair_id);
    Ref original_name = new_optional_str(tie.original_name);
    Ref original_text = new_optional_str(tie.original_text);
    Ref obj = call(t.TieData,
                   {&id, &type, &attrs, &attribute_data, &position, &order, &pair_id, &original_name, &original_text});
    if (!obj) return raised();
    if (!set_item(dict.get(), new_str(key), obj).ok()) return raised();
  }
  return dict;
}

Ref build_plural_object(HostClassTable& t, Plural&& plural) {
  Ref category = none();
  if (plural.category) {
    Ref word = new_str(plural_category_word(*plural.category));
    category = call(t.PluralCategory, {&word});
    if (!category) return raised();
  }
  Ref ext = build_string_dict(t, std::move(plural.extensions));
  if (!ext) return raised();
  Ref variant = new_str(plural.variant);
  Ref count = int_or_none(plural.count);
  return call(t.Plural, {&variant, &count, &category, &ext});
}

Ref build_meta_object(HostClassTable& t, Meta&& meta) {
  Ref ext = build_string_dict(t, std::move(meta.extensions));
  if (!ext) return raised();
  Ref usage = int_or_none(meta.usage_count);
  Ref last_used = new_optional_str(meta.last_used);
  Ref first_used = new_optional_str(meta.first_used);
  Ref created = new_optional_str(meta.created);
  Ref updated = new_optional_str(meta.updated);
  Ref max_length = int_or_none(meta.max_length);
  Ref min_length = int_or_none(meta.min_length);
  return call(t.Meta, {&usage, &last_used, &first_used, &created, &updated, &max_length, &min_length, &ext});
}

Ref build_comment_list(HostClassTable& t, std::vector<Comment>&& comments) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (Comment& c : comments) {
    Ref origin = none();
    if (c.origin) {
      origin = build_origin(t, std::move(*c.origin));
      if (!origin) return raised();
    }
    Ref ext = build_string_dict(t, std::move(c.extensions));
    if (!ext) return raised();
    Ref context = new_str(c.context);
    Ref timestamp = new_optional_str(c.timestamp);
    Ref context_key = new_optional_str(c.context_key);
    if (!append(list.get(), call(t.Comment, {&context, &timestamp, &origin, &context_key, &ext})).ok())
      return raised();
  }
  return list;
}

Ref build_adjacent_context(HostClassTable& t, AdjacentContext&& context) {
  Ref ext = build_string_dict(t, std::move(context.extensions));
  if (!ext) return raised();
  Ref unit_id = new_optional_str(context.unit_id);
  Ref source = new_optional_str(context.source);
  Ref target = new_optional_str(context.target);
  return call(t.AdjacentContext, {&unit_id, &source, &target, &ext});
}

Ref build_data_object(HostClassTable& t, Data&& data) {
  Ref targets = Ref::steal(PyDict_New());
  if (!targets) return raised();
  for (TargetData& target : data.targets) {
    Ref key = t.cached_host_string(target.locale);
    if (!key) return raised();
    Ref obj = build_target(t, std::move(target));
    if (!set_item(targets.get(), key, obj).ok()) return raised();
  }
  Ref plural = none();
  if (data.plural) {
    plural = build_plural_object(t, std::move(*data.plural));
    if (!plural) return raised();
  }
  Ref tags = none();
  if (data.tags) {
    Tags& tg = *data.tags;
    Ref source_map = build_tag_map(t, std::move(tg.source_tag_map));
    if (!source_map) return raised();
    Ref target_map = build_tag_map(t, std::move(tg.target_tag_map));
    if (!target_map) return raised();
    Ref source_parts = build_part_list(t, std::move(tg.source_parts));
    if (!source_parts) return raised();
    Ref target_parts = build_part_list(t, std::move(tg.target_parts));
    if (!target_parts) return raised();
    tags = call(t.Tags, {&source_map, &target_map, &source_parts, &target_parts});
    if (!tags) return raised();
  }
  Ref comments = build_comment_list(t, std::move(data.comments));
  if (!comments) return raised();
  Ref previous = none();
  if (data.previous_context) {
    previous = build_adjacent_context(t, std::move(*data.previous_context));
    if (!previous) return raised();
  }
  Ref next = none();
  if (data.next_context) {
    next = build_adjacent_context(t, std::move(*data.next_context));
    if (!next) return raised();
  }
  Ref meta = build_meta_object(t, std::move(data.meta));
  if (!meta) return raised();
  Ref status = Ref::borrow(t.status_member(data.status));
  Ref ext = build_string_dict(t, std::move(data.extensions));
  if (!ext) return raised();
  Ref source = new_str(data.source);
  Ref target = new_optional_str(data.target);
  return call(t.Data, {&source, &target, &targets, &plural, &tags, &meta, &status, &comments, &previous, &next, &ext});
}

Ref build_str_list(const std::vector<std::string>& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return raised();
  for (std::size_t i = 0; i < items.size(); ++i) {
    Ref s = new_str(items[i]);
    if (!s) return raised();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

Ref build_base_structure(HostClassTable& t, DocumentHeader&& h, PyObject* data_dict) {
  Ref target_locales = build_str_list(h.target_locales);
  if (!target_locales) return raised();
  Ref target_languages = build_str_list(h.target_languages);
  if (!target_languages) return raised();
  Ref ext = build_string_dict(t, std::move(h.extensions));
  if (!ext) return raised();
  Ref source_locale = new_str(h.source_locale);
  Ref format_version = new_str(h.format_version);
  Ref export_origin = new_str(h.export_origin);
  Ref export_timestamp = new_str(h.export_timestamp);
  Ref target_locale = new_optional_str(h.target_locale);
  Ref source_language = new_optional_str(h.source_language);
  Ref target_language = new_optional_str(h.target_language);
  Ref data = Ref::borrow(data_dict);
  return call(t.BaseStructure, {&source_locale, &target_locale, &data, &target_locales, &format_version,
                                &export_origin, &export_timestamp, &source_language, &target_language,
                                &target_languages, &ext});
}

Ref build_unit_list(HostClassTable& t, std::vector<UnitEntry>&& units) {
  // The list is made once every pair exists: host code runs while the pairs are built, and must
  // never meet a list with empty slots.
  std::vector<Ref> pairs;
  pairs.reserve(units.size());
  for (UnitEntry& unit : units) {
    Ref id = new_str(unit.unit_id);
    if (!id) return raised();
    Ref data = build_data_object(t, std::move(unit.data));
    if (!data) return raised();
    // The record is spent: free it while its memory is still in cache.
    unit = UnitEntry{};
    Ref pair = Ref::steal(PyTuple_New(2));
    if (!pair) return raised();
    PyTuple_SET_ITEM(pair.get(), 0, id.release());
    PyTuple_SET_ITEM(pair.get(), 1, data.release());
    pairs.push_back(std::move(pair));
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  if (!list) return raised();
  for (std::size_t i = 0; i < pairs.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pairs[i].release());
  return list;
}

}  // namespace quvex::py
