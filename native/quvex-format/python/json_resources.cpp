// JsonReader, json_object_roots and structural_json_path: JSON resource files for the host.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/entries.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/records_to_host.hpp"
#include "python/interchange_units.hpp"
#include "json/json_reader.hpp"
#include "json/resource_file.hpp"
#include "placeholder/placeholder.hpp"

namespace quvex::py {
namespace {

Err<Raised> raise_json_error(const json::JsonError& e) {
  switch (e.kind) {
    case json::JsonError::Kind::Type: return raise_type_error(e.message);
    case json::JsonError::Kind::Io: return raise_io_error(*e.io);
    case json::JsonError::Kind::Value: break;
  }
  return raise_value_error(e.message);
}

// ---------------------------------------------------------------------------------------------
// structural_json_path

constexpr Param kPathParams[] = {{"path"}};
constexpr Signature kStructuralPath{"structural_json_path", kPathParams};

Ref structural_json_path(const Args& a) {
  auto names = a.str_sequence(0);
  if (!names.ok()) return raised();
  return new_str(json::structural_path_text(*names));
}

// ---------------------------------------------------------------------------------------------
// json_object_roots

constexpr Signature kObjectRoots{"json_object_roots", kPathParams};

Ref json_object_roots(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return raised();
  std::string copy(*path);
  auto roots = without_gil([&]() -> json::JsonResult<std::vector<std::string>> {
    auto doc = json::JsonResourceFile::open(copy);
    if (!doc) return err(std::move(doc).error());
    doc->set_discovery(true);
    json::JsonMember member;
    for (;;) {
      auto more = doc->next_string_member(member);
      if (!more) return err(std::move(more).error());
      if (!*more) break;
    }
    return std::move(doc->object_roots());
  });
  if (!roots) return raise_json_error(roots.error());
  return build_str_list(*roots);
}

// ---------------------------------------------------------------------------------------------
// JsonReader

struct JsonReaderState {
  json::JsonUnitReader reader;
};

constexpr Param kNewParams[] = {{"path"}, {"source_root", "None"}, {"targets", "..."}, {"selected_target", "None"}};
constexpr Signature kNew{"JsonReader", kNewParams};

// A sequence (not a str) of (locale, path, root or None) tuples.
PyResult<std::vector<json::JsonTargetSpec>> to_target_specs(PyObject* value) {
  if (PyUnicode_Check(value)) return raise_type_error("'str' object cannot be taken as a sequence of tuples");
  if (!PySequence_Check(value)) return raise_not_instance(value, "Sequence");
  std::vector<json::JsonTargetSpec> out;
  // The length is read again each round: item lookups run host code that may change it.
  for (Py_ssize_t i = 0;; ++i) {
    const Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return raised();
    if (i >= size) break;
    Ref item = Ref::steal(PySequence_GetItem(value, i));
    if (!item) return raised();
    if (!check_tuple(item.get(), 3).ok()) return raised();
    auto locale = to_str(PyTuple_GET_ITEM(item.get(), 0));
    if (!locale.ok()) return raised();
    auto path = to_str(PyTuple_GET_ITEM(item.get(), 1));
    if (!path.ok()) return raised();
    auto root = to_optional_str(PyTuple_GET_ITEM(item.get(), 2));
    if (!root.ok()) return raised();
    json::JsonTargetSpec& spec = out.emplace_back();
    spec.locale = std::string(*locale);
    spec.path = std::string(*path);
    if (*root) spec.root = std::string(**root);
  }
  return out;
}

std::unique_ptr<JsonReaderState> make(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return nullptr;
  json::JsonReaderOptions options;
  auto source_root = a.optional_str(1);
  if (!source_root.ok()) return nullptr;
  if (*source_root) options.source_root = std::string(**source_root);
  if (a.given(2)) {
    auto targets = to_target_specs(a.get(2));
    if (!targets.ok()) {
      a.note(2);
      return nullptr;
    }
    options.targets = std::move(*targets);
  }
  auto selected = a.optional_str(3);
  if (!selected.ok()) return nullptr;
  if (*selected) options.selected_target = std::string(**selected);
  std::string source(*path);
  auto opened = without_gil([&] { return json::JsonUnitReader::open(source, std::move(options)); });
  if (!opened) {
    raise_json_error(opened.error());
    return nullptr;
  }
  return std::unique_ptr<JsonReaderState>(new JsonReaderState{std::move(*opened)});
}

constexpr Param kReadParams[] = {{"runtime_placeholders", "False"},
                                 {"inline_placeholders", "False"},
                                 {"syntaxes", "None"},
                                 {"batch_size", "256"}};
constexpr Signature kRead{"read_batch", kReadParams, "JsonReader"};

Ref read_batch(JsonReaderState& s, const Args& a) {
  auto runtime = a.flag(0, false);
  if (!runtime.ok()) return raised();
  auto inline_ = a.flag(1, false);
  if (!inline_.ok()) return raised();
  auto syntaxes = a.optional_str_sequence(2);
  if (!syntaxes.ok()) return raised();
  auto n = a.u64(3, 256);
  if (!n.ok()) return raised();
  if (*n < json::kJsonMinBatchSize || *n > json::kJsonMaxBatchSize)
    return raise_value_error("batch_size must be between 1 and 16384");
  if (auto stored = s.reader.take_stored_error()) return raise_json_error(*stored);
  auto options = batch_placeholder_options(*syntaxes, *runtime, *inline_);
  if (!options.ok()) return raised();
  const placeholder::PlaceholderOptions* placeholders = (*runtime || *inline_) ? &options.value() : nullptr;
  std::vector<UnitEntry> batch =
      without_gil([&] { return s.reader.read_batch(static_cast<std::size_t>(*n), placeholders); });
  if (batch.empty()) {
    if (auto stored = s.reader.take_stored_error()) return raise_json_error(*stored);
    return Ref::steal(PyList_New(0));
  }
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  // The batch's objects all stay alive: collections while it is built would find nothing to free.
  HostObjectBuild build;
  return build_unit_list(**table, std::move(batch));
}

constexpr Signature kClose{"close", {}, "JsonReader"};

Ref close(JsonReaderState& s) {
  s.reader.close();
  return none();
}

Ref get_closed(JsonReaderState& s) { return new_bool(s.reader.closed()); }

constexpr MethodDef kMethods[] = {
    method<JsonReaderState, kRead, read_batch>(),
    noargs_method<JsonReaderState, kClose, close>(),
};

constexpr GetterDef kGetters[] = {
    getter_def<JsonReaderState, get_closed>("closed"),
};

}  // namespace

const FunctionEntry entry_structural_json_path = function<kStructuralPath, structural_json_path>();
const FunctionEntry entry_json_object_roots = function<kObjectRoots, json_object_roots>();
const ClassEntry entry_JsonReader = class_entry<JsonReaderState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
