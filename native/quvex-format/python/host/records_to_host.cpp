#include "python/host/records_to_host.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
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

// The positional arguments of one host call.
template <std::size_t N>
class CallArgs {
 public:
  Ref& operator[](std::size_t i) { return args_[i]; }

  // `cls(*args)`, through the call protocol, the arguments given up to it. A class without a
  // vectorcall of its own (a class of Python code) is called through its `tp_call` with a tuple:
  // one made here takes the arguments over, where the interpreter would copy them into its own.
  Ref call(const Ref& cls) {
    if (PyVectorcall_Function(cls.get()) == nullptr) {
      Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(N)));
      if (!tuple) return raised();
      for (std::size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), args_[i].release());
      return Ref::steal(PyObject_Call(cls.get(), tuple.get(), nullptr));
    }
    // The slot ahead of the arguments is the callee's to use (it puts `self` there without
    // copying them).
    PyObject* stack[N + 1];
    stack[0] = nullptr;
    for (std::size_t i = 0; i < N; ++i) stack[i + 1] = args_[i].get();
    return Ref::steal(PyObject_Vectorcall(cls.get(), stack + 1, N | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }

 private:
  Ref args_[N];
};

// ---- values by member type ------------------------------------------------------------------
//
// Each gives a new reference, or null with the exception set.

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

// The pass a field is built in: -1 never (a key), 0 nested objects, 1 late ones, 2 plain values.
template <class R, std::size_t I>
inline constexpr int kPhase = [] {
  constexpr auto f = fields::kField<R, I>;
  using M = typename decltype(f)::value_type;
  return f.has(fields::kKey) ? -1 : kPlain<M> ? 2 : f.has(fields::kBuildLate) ? 1 : 0;
}();

// The position among the record's arguments of the field at index `field` (key fields take none).
template <class R>
constexpr std::size_t args_before(std::size_t field) {
  std::size_t n = 0;
  fields::all_field_indices<R>([&](auto j) {
    if (j < field && !fields::kField<R, j>.has(fields::kKey)) ++n;
    return true;
  });
  return n;
}

template <class R, std::size_t I>
inline constexpr std::size_t kArgIndex = args_before<R>(I);

template <class R>
inline constexpr std::size_t kArgCount = args_before<R>(fields::kFieldCount<R>);

template <fields::Described R>
Ref build_record(HostClassTable& t, R& r);
Ref build_targets(HostClassTable& t, std::vector<TargetData>& targets);

inline Ref build_value(HostClassTable&, std::string& v) { return new_str(v); }
inline Ref build_value(HostClassTable&, std::optional<std::string>& v) { return v ? new_str(*v) : none(); }
inline Ref build_value(HostClassTable&, std::int64_t v) { return new_int(v); }
inline Ref build_value(HostClassTable&, std::optional<std::int64_t>& v) { return v ? new_int(*v) : none(); }
inline Ref build_value(HostClassTable& t, TranslationStatus v) { return t.status_member(v); }
Ref build_value(HostClassTable& t, std::optional<PluralCategory>& v) {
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
// Empty dicts and lists are made by the plainest call: each host object gets its own.
inline Ref build_value(HostClassTable& t, StringMap& v) {
  return v.empty() ? Ref::steal(PyDict_New()) : t.string_dict(v);
}
inline Ref build_value(HostClassTable& t, TagMap& v) {
  return v.empty() ? Ref::steal(PyDict_New()) : build_tag_map(t, std::move(v));
}
inline Ref build_value(HostClassTable& t, std::vector<SegmentPart>& v) {
  return v.empty() ? Ref::steal(PyList_New(0)) : build_part_list(t, std::move(v));
}
inline Ref build_value(HostClassTable& t, CommentList& v) {
  return v.empty() ? Ref::steal(PyList_New(0)) : build_comment_list(t, std::move(v));
}
inline Ref build_value(HostClassTable&, std::vector<std::string>& v) { return build_str_list(v); }
inline Ref build_value(HostClassTable& t, std::vector<TargetData>& v) {
  return v.empty() ? Ref::steal(PyDict_New()) : build_targets(t, v);
}
template <fields::Described R>
Ref build_value(HostClassTable& t, R& v) {
  return build_record(t, v);
}
template <fields::Described R>
Ref build_value(HostClassTable& t, std::optional<R>& v) {
  return v ? build_record(t, *v) : none();
}

// The record's fields of one pass into their argument slots, in field order; the fields whose
// indices are set in `Skip` are left to the caller.
template <int Phase, std::uint64_t Skip = 0, class R, std::size_t N>
bool build_pass(HostClassTable& t, R& r, CallArgs<N>& args) {
  return fields::all_field_indices<R>([&](auto i) {
    if constexpr (kPhase<R, i> != Phase || ((Skip >> i) & 1) != 0) {
      return true;
    } else {
      Ref& v = args[kArgIndex<R, i>];
      v = build_value(t, fields::kField<R, i>.of(r));
      return bool(v);
    }
  });
}

// The values of a record's fields as its arguments: nested objects first, then the late ones,
// then plain values. Key fields are left out (they are the keys of the dict that holds the object).
template <std::uint64_t Skip = 0, class R, std::size_t N>
bool build_fields(HostClassTable& t, R& r, CallArgs<N>& args) {
  return build_pass<0, Skip>(t, r, args) && build_pass<1, Skip>(t, r, args) && build_pass<2, Skip>(t, r, args);
}

// Calls the host class with the record's non-key fields, positionally, in the record's order.
template <fields::Described R>
Ref build_record(HostClassTable& t, R& r) {
  CallArgs<kArgCount<R>> args;
  if (!build_fields(t, r, args)) return raised();
  return args.call(t.*kHostClass<R>);
}

Ref build_targets(HostClassTable& t, std::vector<TargetData>& targets) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Ref key = t.cached_key_at(targets[i].locale, i);
    if (!key) return raised();
    Ref obj = build_record(t, targets[i]);
    if (!obj || PyDict_SetItem(dict.get(), key.get(), obj.get()) < 0) return raised();
  }
  return dict;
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

// The argument position of the field whose member is `member`.
template <class R, class M>
constexpr std::size_t arg_index(M R::*member) {
  return args_before<R>(field_index(member));
}

}  // namespace

Ref build_string_dict(HostClassTable& t, StringMap&& map) { return build_value(t, map); }

Ref build_part_list(HostClassTable& t, std::vector<SegmentPart>&& parts) {
  // The list is made at its size once every part exists: host code runs while the parts are
  // made, and must never meet a list with empty slots.
  std::vector<Ref> made;
  made.reserve(parts.size());
  for (SegmentPart& part : parts) {
    made.push_back(std::visit([&](auto& p) { return build_record(t, p); }, part));
    if (!made.back()) return raised();
  }
  return list_of(made);
}

Ref build_tag_map(HostClassTable& t, TagMap&& map) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (auto& [key, tie] : map) {
    Ref obj = build_record(t, tie);
    if (!obj) return raised();
    if (!set_item(dict.get(), new_str(key), obj).ok()) return raised();
  }
  return dict;
}

Ref build_plural_object(HostClassTable& t, Plural&& plural) { return build_record(t, plural); }
Ref build_meta_object(HostClassTable& t, Meta&& meta) { return build_record(t, meta); }

namespace {

// A comment of a block that other records share: a host object of its own, whose text is the one
// str of the call for every record that shares it, and whose extensions a dict of its own copied
// from the first. The block is read, never consumed.
Ref build_shared_comment(HostClassTable& t, const CommentList::Block& block, const Comment& c) {
  constexpr std::uint64_t kSkip = (std::uint64_t{1} << field_index(&Comment::context)) |
                                  (std::uint64_t{1} << field_index(&Comment::extensions));
  CallArgs<kArgCount<Comment>> args;
  // The builders of a comment's other fields only read them (strs, an origin).
  if (!build_fields<kSkip>(t, const_cast<Comment&>(c), args)) return raised();
  Ref& extensions = args[arg_index(&Comment::extensions)];
  extensions = t.shared_dict(std::shared_ptr<const StringMap>(block, &c.extensions));
  if (!extensions) return raised();
  Ref& context = args[arg_index(&Comment::context)];
  context = t.shared_str(c.context, block);
  if (!context) return raised();
  return args.call(t.Comment);
}

}  // namespace

Ref build_comment_list(HostClassTable& t, CommentList&& comments) {
  // Made at its size once every comment exists, as the part lists are.
  if (comments.empty()) return Ref::steal(PyList_New(0));
  std::vector<Comment>& own = comments.own();
  if (comments.blocks().empty() && own.size() == 1) {
    Ref only = build_record(t, own.front());
    if (!only) return raised();
    Ref list = Ref::steal(PyList_New(1));
    if (!list) return raised();
    PyList_SET_ITEM(list.get(), 0, only.release());
    return list;
  }
  std::vector<Ref> made;
  made.reserve(comments.size());
  for (const CommentList::Block& block : comments.blocks())
    for (const Comment& c : *block) {
      made.push_back(build_shared_comment(t, block, c));
      if (!made.back()) return raised();
    }
  for (Comment& c : own) {
    made.push_back(build_record(t, c));
    if (!made.back()) return raised();
  }
  return list_of(made);
}

Ref build_adjacent_context(HostClassTable& t, AdjacentContext&& context) {
  return build_record(t, context);
}

Ref build_data_object(HostClassTable& t, Data&& data) { return build_record(t, data); }

Ref build_data_object(HostClassTable& t, Data&& data, const SharedDataTexts& shared) {
  // The plural is the first nested object a unit with no targets makes, as the generic build
  // would make it.
  Ref plural;
  if (data.plural) {
    CallArgs<kArgCount<Plural>> p;
    if (!build_fields(t, *data.plural, p)) return raised();
    p[arg_index(&Plural::variant)] = shared.plural_variant;
    plural = p.call(t.Plural);
    if (!plural) return raised();
    data.plural.reset();
  }
  StringMap own = std::move(data.extensions);
  data.extensions.clear();
  CallArgs<kArgCount<Data>> args;
  if (!build_fields(t, data, args)) return raised();
  if (plural) args[arg_index(&Data::plural)] = std::move(plural);
  if (shared.source) args[arg_index(&Data::source)] = shared.source;
  Ref& extensions = args[arg_index(&Data::extensions)];
  for (const auto& [key, value] : *shared.extensions)
    if (PyDict_SetItem(extensions.get(), key.get(), value.get()) < 0) return raised();
  HostClassTable::DictTexts texts(own.size());
  for (const auto& [key, value] : own) {
    Ref k = t.cached_dict_key(key, texts);
    if (!k) return raised();
    Ref v = t.dict_value(value, texts);
    if (!v || PyDict_SetItem(extensions.get(), k.get(), v.get()) < 0) return raised();
  }
  return args.call(t.Data);
}

Ref build_target_object(HostClassTable& t, TargetData&& rest, PyObject* text, PyObject* status, PyObject* tags) {
  CallArgs<kArgCount<TargetData>> args;
  if (!build_fields(t, rest, args)) return raised();
  args[arg_index(&TargetData::text)] = Ref::borrow(text);
  args[arg_index(&TargetData::status)] = Ref::borrow(status);
  if (tags) args[arg_index(&TargetData::tags)] = Ref::borrow(tags);
  return args.call(t.TargetData);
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
  constexpr std::size_t n = kArgCount<DocumentHeader>;
  CallArgs<n> values;
  if (!build_fields(t, h, values)) return raised();
  // The data dict goes in third place, the very object given.
  CallArgs<n + 1> args;
  args[0] = std::move(values[0]);
  args[1] = std::move(values[1]);
  args[2] = Ref::borrow(data_dict);
  for (std::size_t i = 2; i < n; ++i) args[i + 1] = std::move(values[i]);
  return args.call(t.BaseStructure);
}

Ref build_data_object(HostClassTable& t, Data&& data, std::size_t unit, std::span<const SharedUnit>& shared) {
  if (shared.empty() || shared.front().unit != unit) return build_record(t, data);
  const SharedDataTexts& texts = shared.front().texts;
  shared = shared.subspan(1);
  return build_data_object(t, std::move(data), texts);
}

Ref build_unit_list(HostClassTable& t, std::vector<UnitEntry>&& units, std::span<const SharedUnit> shared) {
  // The list is made once every pair exists: host code runs while the pairs are built, and must
  // never meet a list with empty slots.
  std::vector<Ref> pairs;
  pairs.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    UnitEntry& unit = units[i];
    Ref id = new_str(unit.unit_id);
    if (!id) return raised();
    Ref data = build_data_object(t, std::move(unit.data), i, shared);
    if (!data) return raised();
    Ref pair = Ref::steal(PyTuple_New(2));
    if (!pair) return raised();
    PyTuple_SET_ITEM(pair.get(), 0, id.release());
    PyTuple_SET_ITEM(pair.get(), 1, data.release());
    pairs.push_back(std::move(pair));
  }
  return list_of(pairs);
}

Ref build_batch_unit_list(std::vector<UnitEntry>&& units, std::span<const SharedUnit> shared) {
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  CollectorPause pause;
  return build_unit_list(**table, std::move(units), shared);
}

}  // namespace quvex::py
