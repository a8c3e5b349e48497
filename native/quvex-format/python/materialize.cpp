// materialize_interchange / materialize_interchange_bytes: a whole XLIFF or TMX document as one
// host BaseStructure. The copies of one unit that a multilingual XLIFF carries once per target
// locale are merged into one Data; a single-locale XLIFF has its only targets folded in.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interchange/convert.hpp"
#include "interchange/reader.hpp"
#include "interchange/unit_conversion.hpp"
#include "python/binding/entries.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/records_to_host.hpp"
#include "python/interchange_units.hpp"

namespace quvex::py {
namespace {

using interchange::InterchangeReader;

constexpr std::size_t kMaterializeBatch = 256;

struct FamilyKey {
  std::string resource;
  std::string ids;  // "{unit_id}:{segment_id}"
  std::string source;
  bool operator==(const FamilyKey&) const = default;
};

struct FamilyKeyHash {
  std::size_t operator()(const FamilyKey& k) const noexcept {
    std::hash<std::string> h;
    std::size_t v = h(k.resource);
    v = v * 1000003u ^ h(k.ids);
    return v * 1000003u ^ h(k.source);
  }
};

// Family key -> the ids (host str keys of the data dict) of the Data objects that carry it.
using FamilyMap = std::unordered_map<FamilyKey, std::vector<Ref>, FamilyKeyHash>;

std::string ids_text(std::string_view unit_id, std::string_view segment_id) {
  std::string s;
  s.reserve(unit_id.size() + segment_id.size() + 1);
  s += unit_id;
  s += ':';
  s += segment_id;
  return s;
}

PyResult<Ref> get_attr(PyObject* o, const char* name) {
  Ref r = Ref::steal(PyObject_GetAttrString(o, name));
  if (!r) return raised();
  return r;
}

PyResult<Ref> get_dict_attr(PyObject* o, const char* name) {
  auto r = get_attr(o, name);
  if (!r.ok()) return raised();
  if (!PyDict_Check(r->get())) return raise_not_instance(r->get(), "dict");
  return r;
}

// A str value of an extensions dict; absent -> nullopt.
PyResult<std::optional<std::string_view>> dict_str(PyObject* dict, const char* key, Ref& hold) {
  PyObject* v = nullptr;
  if (PyDict_GetItemStringRef(dict, key, &v) < 0) return raised();
  hold = Ref::steal(v);
  if (!v) return std::optional<std::string_view>{};
  auto s = to_str(v);
  if (!s.ok()) return raised();
  return std::optional<std::string_view>{*s};
}

// The family key of a Data already in the dict, or nullopt when it takes no part in families.
PyResult<std::optional<FamilyKey>> host_family_key(PyObject* data) {
  auto target = get_attr(data, "target");
  if (!target.ok()) return raised();
  if (target->get() != Py_None) return std::optional<FamilyKey>{};
  auto ext = get_dict_attr(data, "extensions");
  if (!ext.ok()) return raised();
  Ref h1, h2, h3;
  auto unit_id = dict_str(ext->get(), "unit_id", h1);
  if (!unit_id.ok()) return raised();
  if (!*unit_id || (*unit_id)->empty()) return std::optional<FamilyKey>{};
  auto resource = dict_str(ext->get(), "resource", h2);
  if (!resource.ok()) return raised();
  auto segment = dict_str(ext->get(), "segment_id", h3);
  if (!segment.ok()) return raised();
  auto source_obj = get_attr(data, "source");
  if (!source_obj.ok()) return raised();
  auto source = to_str(source_obj->get());
  if (!source.ok()) return raised();
  return std::optional<FamilyKey>{FamilyKey{std::string(resource->value_or("")),
                                            ids_text(**unit_id, segment->value_or("")), std::string(*source)}};
}

std::optional<FamilyKey> record_family_key(const Data& d) {
  if (d.target) return std::nullopt;
  const std::string* unit_id = find_in(d.extensions, "unit_id");
  if (!unit_id || unit_id->empty()) return std::nullopt;
  const std::string* resource = find_in(d.extensions, "resource");
  const std::string* segment = find_in(d.extensions, "segment_id");
  return FamilyKey{resource ? *resource : std::string(), ids_text(*unit_id, segment ? *segment : std::string_view()),
                   d.source};
}

PyStatus activate_families(PyObject* data_dict, FamilyMap& families) {
  return for_each_dict_item(data_dict, [&](PyObject* id, PyObject* data) -> PyStatus {
    auto key = host_family_key(data);
    if (!key.ok()) return raised();
    if (*key) families[std::move(**key)].push_back(Ref::borrow(id));
    return {};
  });
}

// Merges U into C: C's targets and extensions updated with U's.
PyStatus merge_into(HostClassTable& t, PyObject* c, Data&& u) {
  Ref u_obj = build_data_object(t, std::move(u));
  if (!u_obj) return raised();
  auto c_targets = get_dict_attr(c, "targets");
  if (!c_targets.ok()) return raised();
  auto u_targets = get_attr(u_obj.get(), "targets");
  if (!u_targets.ok()) return raised();
  if (PyDict_Update(c_targets->get(), u_targets->get()) < 0) return raised();
  auto c_ext = get_dict_attr(c, "extensions");
  if (!c_ext.ok()) return raised();
  auto u_ext = get_dict_attr(u_obj.get(), "extensions");
  if (!u_ext.ok()) return raised();
  if (PyDict_Update(c_ext->get(), u_ext->get()) < 0) return raised();
  return {};
}

// True when U went into a partner of its family.
PyResult<bool> merge_into_family(HostClassTable& t, PyObject* data_dict, const std::vector<Ref>& ids, Data& u) {
  for (const Ref& id : ids) {
    PyObject* c_raw = nullptr;
    if (PyDict_GetItemRef(data_dict, id.get(), &c_raw) < 0) return raised();
    Ref c = Ref::steal(c_raw);
    if (!c) continue;
    auto c_targets = get_dict_attr(c.get(), "targets");
    if (!c_targets.ok()) return raised();
    bool partner;
    if (u.targets.empty()) {
      partner = PyDict_GET_SIZE(c_targets->get()) > 0;
    } else {
      partner = true;
      for (const TargetData& td : u.targets) {
        Ref locale = new_str(td.locale);
        if (!locale) return raised();
        int has = PyDict_Contains(c_targets->get(), locale.get());
        if (has < 0) return raised();
        if (has) {
          partner = false;
          break;
        }
      }
    }
    if (!partner) continue;
    if (!merge_into(t, c.get(), std::move(u)).ok()) return raised();
    return true;
  }
  return false;
}

PyStatus fold_single_targets(PyObject* data_dict) {
  return for_each_dict_item(data_dict, [&](PyObject*, PyObject* data) -> PyStatus {
    auto targets = get_dict_attr(data, "targets");
    if (!targets.ok()) return raised();
    if (PyDict_GET_SIZE(targets->get()) != 1) return {};
    PyObject* key = nullptr;
    PyObject* borrowed = nullptr;
    Py_ssize_t pos = 0;
    PyDict_Next(targets->get(), &pos, &key, &borrowed);
    Ref target = Ref::borrow(borrowed);
    auto text = get_attr(target.get(), "text");
    if (!text.ok() || PyObject_SetAttrString(data, "target", text->get()) < 0) return raised();
    auto status = get_attr(target.get(), "status");
    if (!status.ok() || PyObject_SetAttrString(data, "status", status->get()) < 0) return raised();
    auto tags = get_attr(data, "tags");
    if (!tags.ok()) return raised();
    auto target_tags = get_attr(target.get(), "tags");
    if (!target_tags.ok()) return raised();
    if (tags->get() != Py_None && target_tags->get() != Py_None) {
      auto map = get_attr(target_tags->get(), "tag_map");
      if (!map.ok() || PyObject_SetAttrString(tags->get(), "target_tag_map", map->get()) < 0) return raised();
      auto parts = get_attr(target_tags->get(), "parts");
      if (!parts.ok() || PyObject_SetAttrString(tags->get(), "target_parts", parts->get()) < 0) return raised();
    }
    Ref empty = Ref::steal(PyDict_New());
    if (!empty || PyObject_SetAttrString(data, "targets", empty.get()) < 0) return raised();
    return {};
  });
}

DocumentHeader document_header_from_reader(const DocumentHeader& h) {
  DocumentHeader out = h;
  out.format_version = "0.1";
  return out;
}

struct MaterializeOptions {
  bool is_xliff;
  std::optional<std::string> domain;
  bool runtime, inline_;
  std::optional<std::vector<std::string>> syntaxes;
};

// Consumes the reader: it is dropped (its file closed) when the call ends, whatever the outcome.
Ref materialize_document(std::unique_ptr<InterchangeReader> reader, const MaterializeOptions& o) {
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  HostClassTable& t = **table;
  auto options = interchange_placeholder_options(o.syntaxes, o.runtime, o.inline_);
  if (!options.ok()) return raised();
  const placeholder::PlaceholderOptions* projection = (o.runtime || o.inline_) ? &*options : nullptr;
  std::optional<std::string_view> domain;
  if (o.domain) domain = *o.domain;

  Ref data_dict = Ref::steal(PyDict_New());
  if (!data_dict) return raised();
  FamilyMap families;
  bool families_active = false;
  CollectorPause pause;
  for (;;) {
    interchange::BatchResult batch = without_gil([&] { return reader->read_batch(kMaterializeBatch); });
    if (batch.error) return raise_interchange_error(std::move(*batch.error));
    if (batch.units.empty()) break;
    if (o.is_xliff && !families_active && reader->header().target_locales.size() > 1) {
      families_active = true;
      if (!activate_families(data_dict.get(), families).ok()) return raised();
    }
    interchange::ConvertedBatch converted =
        interchange::convert_interchange_batch(std::move(batch.units), o.is_xliff, domain, projection);
    if (converted.failure) return raise_placeholder_error(placeholder::placeholder_error_message(*converted.failure));
    for (UnitEntry& entry : converted.units) {
      Ref id = new_str(entry.unit_id);
      if (!id) return raised();
      std::vector<Ref>* members = nullptr;
      if (families_active) {
        if (auto key = record_family_key(entry.data)) {
          members = &families[std::move(*key)];
          auto merged = merge_into_family(t, data_dict.get(), *members, entry.data);
          if (!merged.ok()) return raised();
          if (*merged) continue;
        }
      }
      Ref data = build_data_object(t, std::move(entry.data));
      if (!data) return raised();
      entry = UnitEntry{};
      if (PyDict_SetItem(data_dict.get(), id.get(), data.get()) < 0) return raised();
      if (members) members->push_back(std::move(id));
    }
  }
  const DocumentHeader& live = reader->header();
  if (o.is_xliff && live.target_locales.size() == 1 && !fold_single_targets(data_dict.get()).ok()) return raised();
  DocumentHeader header = document_header_from_reader(live);
  reader.reset();
  return build_base_structure(t, std::move(header), data_dict.get());
}

// Arguments 1..8 of both functions, converted in parameter order and checked.
struct OpenArgs {
  interchange::ReaderOptions reader;
  MaterializeOptions materialize;
};

PyResult<OpenArgs> open_args(const Args& a, bool default_flags) {
  auto format = a.str(1);
  if (!format.ok()) return raised();
  auto source = a.optional_str(2);
  if (!source.ok()) return raised();
  auto target = a.optional_str(3);
  if (!target.ok()) return raised();
  auto domain = a.optional_str(4);
  if (!domain.ok()) return raised();
  auto mode_word = a.str_or(5, "full");
  if (!mode_word.ok()) return raised();
  auto runtime = a.flag(6, default_flags);
  if (!runtime.ok()) return raised();
  auto inline_ = a.flag(7, default_flags);
  if (!inline_.ok()) return raised();
  auto syntaxes = a.optional_str_sequence(8);
  if (!syntaxes.ok()) return raised();
  auto is_xliff = interchange::interchange_format(*format);
  if (!is_xliff) return raise_interchange_error(std::move(is_xliff).error());
  auto mode = interchange::interchange_capture_mode(*mode_word);
  if (!mode) return raise_interchange_error(std::move(mode).error());
  OpenArgs out;
  out.reader.is_xliff = *is_xliff;
  if (*source) out.reader.source_language = std::string(**source);
  if (*target) out.reader.target_language = std::string(**target);
  out.reader.mode = *mode;
  out.materialize.is_xliff = out.reader.is_xliff;
  if (*domain) out.materialize.domain = std::string(**domain);
  out.materialize.runtime = *runtime;
  out.materialize.inline_ = *inline_;
  out.materialize.syntaxes = std::move(*syntaxes);
  return out;
}

#define QUVEX_MATERIALIZE_PARAMS(flag_default)                                                                     \
  {"source_language", "None"}, {"target_language", "None"}, {"domain", "None"}, {"mode", "\"full\""},             \
      {"runtime_placeholders", flag_default}, {"inline_placeholders", flag_default}, { "syntaxes", "None" }

constexpr Param kPathParams[] = {{"path"}, {"format_name"}, QUVEX_MATERIALIZE_PARAMS("False")};
constexpr Signature kPath{"materialize_interchange", kPathParams};
constexpr Param kBytesParams[] = {{"data"}, {"format_name"}, QUVEX_MATERIALIZE_PARAMS("True")};
constexpr Signature kBytes{"materialize_interchange_bytes", kBytesParams};
#undef QUVEX_MATERIALIZE_PARAMS

Ref materialize_interchange(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return raised();
  auto args = open_args(a, false);
  if (!args.ok()) return raised();
  std::string file(*path);
  auto opened = without_gil([&] { return InterchangeReader::open(file, std::move(args->reader)); });
  if (!opened) return raise_interchange_error(std::move(opened).error());
  return materialize_document(std::move(*opened), args->materialize);
}

Ref materialize_interchange_bytes(const Args& a) {
  // A bytes object is read in place (it cannot change, and the call holds it); a bytearray is
  // copied here, with the GIL held.
  auto bytes = a.bytes_or_bytearray(0);
  if (!bytes.ok()) return raised();
  auto args = open_args(a, true);
  if (!args.ok()) return raised();
  const std::string_view view = bytes->view;
  auto opened = without_gil([&] { return InterchangeReader::from_borrowed(view, std::move(args->reader)); });
  if (!opened) return raise_interchange_error(std::move(opened).error());
  Ref document = materialize_document(std::move(*opened), args->materialize);
  if (!document && !PyErr_Occurred())
    return raise_runtime_error("native materialization did not produce a document");
  return document;
}

}  // namespace

const FunctionEntry entry_materialize_interchange = function<kPath, materialize_interchange>();
const FunctionEntry entry_materialize_interchange_bytes = function<kBytes, materialize_interchange_bytes>();

}  // namespace quvex::py
