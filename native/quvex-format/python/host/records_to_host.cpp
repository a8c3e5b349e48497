#include "python/host/records_to_host.hpp"

#include <initializer_list>
#include <type_traits>

#include "model/record_fields.hpp"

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

// A list of the objects made, which it takes over.
Ref list_of(std::vector<Ref>& made) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(made.size())));
  if (!list) return raised();
  for (std::size_t i = 0; i < made.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made[i].release());
  return list;
}

// ---- values by member type ------------------------------------------------------------------

// The host class of each described record.
template <class R>
Ref HostClassTable::* const kHostClass = nullptr;
template <> Ref HostClassTable::* const kHostClass<TextPart> = &HostClassTable::TextPart;
template <> Ref HostClassTable::* const kHostClass<CodePart> = &HostClassTable::CodePart;
template <> Ref HostClassTable::* const kHostClass<TieData> = &HostClassTable::TieData;
template <> Ref HostClassTable::* const kHostClass<Tags> = &HostClassTable::Tags;
template <> Ref HostClassTable::* const kHostClass<TargetTags> = &HostClassTable::TargetTags;
template <> Ref HostClassTable::* const kHostClass<Meta> = &HostClassTable::Meta;
template <> Ref HostClassTable::* const kHostClass<Plural> = &HostClassTable::Plural;
template <> Ref HostClassTable::* const kHostClass<Origin> = &HostClassTable::Origin;
template <> Ref HostClassTable::* const kHostClass<Comment> = &HostClassTable::Comment;
template <> Ref HostClassTable::* const kHostClass<AdjacentContext> = &HostClassTable::AdjacentContext;
template <> Ref HostClassTable::* const kHostClass<TargetData> = &HostClassTable::TargetData;
template <> Ref HostClassTable::* const kHostClass<Data> = &HostClassTable::Data;

// Plain values are made after the nested objects of their record: only nested objects run host
// code (classes, enumeration calls, the string cache), and the order in which they are made is
// the one the callers see when one of them fails.
template <class T>
inline constexpr bool kPlain = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
                               std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>> ||
                               std::is_same_v<T, TranslationStatus>;

template <fields::Described R>
Ref build_record(HostClassTable& t, R&& r);

Ref build_value(HostClassTable&, std::string&& v) { return new_str(v); }
Ref build_value(HostClassTable&, std::optional<std::string>&& v) { return new_optional_str(v); }
Ref build_value(HostClassTable&, std::int64_t v) { return new_int(v); }
Ref build_value(HostClassTable&, std::optional<std::int64_t>&& v) { return int_or_none(v); }
Ref build_value(HostClassTable& t, TranslationStatus v) { return Ref::borrow(t.status_member(v)); }
Ref build_value(HostClassTable& t, std::optional<PluralCategory>&& v) {
  if (!v) return none();
  return t.member(t.PluralCategory, *v, [&] {
    Ref word = new_str(plural_category_word(*v));
    return call(t.PluralCategory, {&word});
  });
}
Ref build_value(HostClassTable& t, TieType v) {
  return t.member(t.TieType, v, [&] {
    Ref kind = new_str(inline_kind_name(v));
    return call(t.TieType, {&kind});
  });
}
Ref build_value(HostClassTable& t, StringMap&& v) { return build_string_dict(t, std::move(v)); }
Ref build_value(HostClassTable& t, TagMap&& v) { return build_tag_map(t, std::move(v)); }
Ref build_value(HostClassTable& t, std::vector<SegmentPart>&& v) { return build_part_list(t, std::move(v)); }
Ref build_value(HostClassTable& t, std::vector<Comment>&& v) { return build_comment_list(t, std::move(v)); }
Ref build_value(HostClassTable&, std::vector<std::string>&& v) { return build_str_list(v); }
Ref build_value(HostClassTable& t, std::vector<TargetData>&& targets) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (TargetData& target : targets) {
    Ref key = t.cached_host_string(target.locale);
    if (!key) return raised();
    Ref obj = build_record(t, std::move(target));
    if (!set_item(dict.get(), key, obj).ok()) return raised();
  }
  return dict;
}
template <fields::Described R>
Ref build_value(HostClassTable& t, R&& v) {
  return build_record(t, std::move(v));
}
template <fields::Described R>
Ref build_value(HostClassTable& t, std::optional<R>&& v) {
  if (!v) return none();
  return build_record(t, std::move(*v));
}

// The values of a record's fields, by field index: nested objects first, then the late ones, then
// plain values. Key fields are left out (they are the keys of the dict that holds the object).
template <class R>
bool build_fields(HostClassTable& t, R& r, Ref* values) {
  auto pass = [&](int which) {
    return fields::all_field_indices<R>([&](auto i) {
      constexpr auto f = fields::kField<R, i>;
      using M = typename decltype(f)::value_type;
      constexpr int phase = f.has(fields::kKey) ? -1 : kPlain<M> ? 2 : f.has(fields::kBuildLate) ? 1 : 0;
      if (phase != which) return true;
      values[i] = build_value(t, std::move(f.of(r)));
      return static_cast<bool>(values[i]);
    });
  };
  return pass(0) && pass(1) && pass(2);
}

// Calls the host class with the record's non-key fields, positionally, in the record's order.
template <fields::Described R>
Ref construct_record(HostClassTable& t, Ref (&values)[fields::kFieldCount<R>]) {
  PyObject* args[fields::kFieldCount<R>];
  std::size_t count = 0;
  fields::all_field_indices<R>([&](auto i) {
    if constexpr (!fields::kField<R, i>.has(fields::kKey)) args[count++] = values[i].get();
    return true;
  });
  return t.construct((t.*kHostClass<R>).get(), args, count);
}

template <fields::Described R>
Ref build_record(HostClassTable& t, R&& r) {
  Ref values[fields::kFieldCount<R>];
  if (!build_fields(t, r, values)) return raised();
  return construct_record<R>(t, values);
}

// The index of the field whose member is `member`.
template <class R, class M>
constexpr std::size_t field_index(M R::*member) {
  std::size_t found = fields::kFieldCount<R>;
  fields::all_field_indices<R>([&](auto i) {
    if constexpr (std::is_same_v<typename decltype(fields::kField<R, i>)::value_type, M>)
      if (fields::kField<R, i>.member == member) found = i;
    return true;
  });
  return found;
}

}  // namespace

Ref build_string_dict(HostClassTable& t, StringMap&& map) { return t.string_dict(map); }

Ref build_part_list(HostClassTable& t, std::vector<SegmentPart>&& parts) {
  // The list is made at its size once every part exists: host code runs while the parts are
  // made, and must never meet a list with empty slots.
  std::vector<Ref> made;
  made.reserve(parts.size());
  for (SegmentPart& part : parts) {
    made.push_back(std::visit([&](auto& p) { return build_record(t, std::move(p)); }, part));
    if (!made.back()) return raised();
  }
  return list_of(made);
}

Ref build_tag_map(HostClassTable& t, TagMap&& map) {
  Ref dict = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(map.size())));
  if (!dict) return raised();
  for (auto& [key, tie] : map) {
    Ref obj = build_record(t, std::move(tie));
    if (!obj) return raised();
    if (!set_item(dict.get(), new_str(key), obj).ok()) return raised();
  }
  return dict;
}

Ref build_plural_object(HostClassTable& t, Plural&& plural) { return build_record(t, std::move(plural)); }
Ref build_meta_object(HostClassTable& t, Meta&& meta) { return build_record(t, std::move(meta)); }

Ref build_comment_list(HostClassTable& t, std::vector<Comment>&& comments) {
  // Made at its size once every comment exists, as the part lists are.
  if (comments.empty()) return Ref::steal(PyList_New(0));
  if (comments.size() == 1) {
    Ref only = build_record(t, std::move(comments.front()));
    if (!only) return raised();
    Ref list = Ref::steal(PyList_New(1));
    if (!list) return raised();
    PyList_SET_ITEM(list.get(), 0, only.release());
    return list;
  }
  std::vector<Ref> made;
  made.reserve(comments.size());
  for (Comment& c : comments) {
    made.push_back(build_record(t, std::move(c)));
    if (!made.back()) return raised();
  }
  return list_of(made);
}

Ref build_adjacent_context(HostClassTable& t, AdjacentContext&& context) {
  return build_record(t, std::move(context));
}

Ref build_data_object(HostClassTable& t, Data&& data) { return build_record(t, std::move(data)); }

Ref build_target_object(HostClassTable& t, TargetData&& rest, PyObject* text, PyObject* status, PyObject* tags) {
  Ref values[fields::kFieldCount<TargetData>];
  if (!build_fields(t, rest, values)) return raised();
  values[field_index(&TargetData::text)] = Ref::borrow(text);
  values[field_index(&TargetData::status)] = Ref::borrow(status);
  if (tags) values[field_index(&TargetData::tags)] = Ref::borrow(tags);
  return construct_record<TargetData>(t, values);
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

Ref build_str_dict(const StringMap& map) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (const auto& [key, value] : map) {
    Ref k = new_str(key);
    Ref v = new_str(value);
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return raised();
  }
  return dict;
}

Ref build_base_structure(HostClassTable& t, DocumentHeader&& h, PyObject* data_dict) {
  constexpr std::size_t n = fields::kFieldCount<DocumentHeader>;
  Ref values[n];
  if (!build_fields(t, h, values)) return raised();
  // The data dict goes in third place, the very object given.
  PyObject* args[n + 1];
  args[0] = values[0].get();
  args[1] = values[1].get();
  args[2] = data_dict;
  for (std::size_t i = 2; i < n; ++i) args[i + 1] = values[i].get();
  return t.construct(t.BaseStructure.get(), args, n + 1);
}

Ref build_unit_list(HostClassTable& t, std::vector<UnitEntry>&& units) {
  // The list is made once every pair exists: host code runs while the pairs are built, and must
  // never meet a list with empty slots.
  std::vector<Ref> pairs;
  pairs.reserve(units.size());
  for (UnitEntry& unit : units) {
    Ref id = new_str(unit.unit_id);
    if (!id) return raised();
    Ref data;
    {
      HostClassTable::UnitText unit_text(t, id.get(), unit.unit_id);
      data = build_data_object(t, std::move(unit.data));
    }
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
