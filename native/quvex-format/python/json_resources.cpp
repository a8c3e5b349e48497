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
#include "python/reader_session.hpp"
#include "json/json_reader.hpp"
#include "json/resource_file.hpp"
#include "placeholder/placeholder.hpp"

namespace quvex::py {
namespace {

// An Io error must carry its `io` detail, which is dereferenced here. The Value kind leaves the
// switch for the ValueError below.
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

struct StructuralPathArgs {
  std::vector<std::string> path;
};
constexpr Param kStructuralPathParams[] = {arg<&StructuralPathArgs::path>("path")};
constexpr Signature kStructuralPath{"structural_json_path", kStructuralPathParams};

Ref structural_json_path(const StructuralPathArgs& a) { return new_str(json::structural_path_text(a.path)); }

// ---------------------------------------------------------------------------------------------
// json_object_roots

struct ObjectRootsArgs {
  std::string_view path;
};
constexpr Param kObjectRootsParams[] = {arg<&ObjectRootsArgs::path>("path")};
constexpr Signature kObjectRoots{"json_object_roots", kObjectRootsParams};

// Reads the whole file for its roots; the string members met on the way are not used.
Ref json_object_roots(const ObjectRootsArgs& a) {
  std::string copy(a.path);
  auto roots = without_gil([&]() -> json::JsonResult<std::vector<std::string>> {
    auto doc = json::JsonResourceFile::open(copy);
    if (!doc) return err(std::move(doc).error());
    // Switched on before the first member is read, so that the walk covers the file from its
    // start.
    doc->set_discovery(true);
    json::JsonMember member;
    // Runs to the end of the document, as the roots are taken only after the last member. One
    // member object serves all rounds.
    for (;;) {
      auto more = doc->next_string_member(member);
      if (!more) return err(std::move(more).error());
      if (!*more) break;
    }
    return std::move(doc->object_roots());
  });
  // Errors leave the lambda as values and are raised here, because setting a host exception needs
  // the GIL.
  if (!roots) return raise_json_error(roots.error());
  return build_str_list(*roots);
}

// ---------------------------------------------------------------------------------------------
// JsonReader

// A closed reader answers empty batches.
struct JsonReaderState : ReaderSession<JsonReaderState, json::JsonError> {
  static constexpr ReaderWords kWords{"", "JSON reader is closed after a lost batch"};
  static Err<Raised> raise_failure(json::JsonError&& e) { return raise_json_error(e); }
  void release_source() {
    reader.close();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<UnitEntry>().swap(batch);
  }

  explicit JsonReaderState(json::JsonUnitReader r) : reader(std::move(r)) {}

  json::JsonUnitReader reader;
  // The records of the last batch, written over by the next one.
  std::vector<UnitEntry> batch;
};

// A sequence (not a str) of (locale, path, root or None) tuples.
PyResult<std::vector<json::JsonTargetSpec>> to_target_specs(PyObject* value) {
  // A str passes the sequence check too and would be walked character by character, so it is
  // refused first with a clearer message.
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
    // Each item must be a tuple of exactly three, which is what makes the unchecked
    // PyTuple_GET_ITEM calls below valid.
    if (!check_tuple(item.get(), 3).ok()) return raised();
    auto locale = to_str(PyTuple_GET_ITEM(item.get(), 0));
    if (!locale.ok()) return raised();
    auto path = to_str(PyTuple_GET_ITEM(item.get(), 1));
    if (!path.ok()) return raised();
    auto root = to_optional_str(PyTuple_GET_ITEM(item.get(), 2));
    if (!root.ok()) return raised();
    // Added only after all three parts have converted. The texts are copied because the views
    // depend on `item`, which is dropped at the end of the round.
    json::JsonTargetSpec& spec = out.emplace_back();
    spec.locale = std::string(*locale);
    spec.path = std::string(*path);
    // None leaves the root unset, which stays distinct from an empty string.
    if (*root) spec.root = std::string(**root);
  }
  return out;
}

struct NewArgs {
  std::string_view path;
  std::optional<std::string_view> source_root;
  std::optional<std::vector<json::JsonTargetSpec>> targets;
  std::optional<std::string_view> selected_target;
};
constexpr Param kNewParams[] = {arg<&NewArgs::path>("path"), arg<&NewArgs::source_root>("source_root", std::nullopt),
                                arg_with<to_target_specs, &NewArgs::targets>("targets", hidden()),
                                arg<&NewArgs::selected_target>("selected_target", std::nullopt)};
constexpr Signature kNew{"JsonReader", kNewParams};

// The views and targets are turned into owned options before the GIL is released for opening. Null
// means that a host exception is set.
std::unique_ptr<JsonReaderState> make(NewArgs& a) {
  json::JsonReaderOptions options;
  if (a.source_root) options.source_root = std::string(*a.source_root);
  if (a.targets) options.targets = std::move(*a.targets);
  if (a.selected_target) options.selected_target = std::string(*a.selected_target);
  std::string source(a.path);
  auto opened = without_gil([&] { return json::JsonUnitReader::open(source, std::move(options)); });
  if (!opened) {
    raise_json_error(opened.error());
    return nullptr;
  }
  return std::make_unique<JsonReaderState>(std::move(*opened));
}

struct ReadArgs {
  bool runtime_placeholders, inline_placeholders;
  std::optional<std::vector<std::string>> syntaxes;
  std::uint64_t batch_size;
};
// The batch size is parsed plainly here and checked at the top of read_batch, whereas Reader
// checks it during parsing.
constexpr Param kReadParams[] = {arg<&ReadArgs::runtime_placeholders>("runtime_placeholders", false),
                                 arg<&ReadArgs::inline_placeholders>("inline_placeholders", false),
                                 arg<&ReadArgs::syntaxes>("syntaxes", std::nullopt),
                                 arg<&ReadArgs::batch_size>("batch_size", 256)};
constexpr Signature kRead{"read_batch", kReadParams, "JsonReader"};

// The order of checks shows from outside: a bad batch size raises even on a closed reader, while
// bad syntaxes on a closed reader go unnoticed, since the refusal is answered first.
Ref read_batch(JsonReaderState& s, const ReadArgs& a) {
  const std::uint64_t n = a.batch_size;
  if (!JsonReaderState::check_batch_size(n).ok()) return raised();
  // The refusal is already the finished answer: an empty list, or null with an exception set.
  if (auto refusal = s.refusal()) return std::move(*refusal);
  const bool runtime = a.runtime_placeholders, inline_ = a.inline_placeholders;
  auto options = batch_placeholder_options(a.syntaxes, runtime, inline_);
  if (!options.ok()) return raised();
  const placeholder::PlaceholderOptions* placeholders = (runtime || inline_) ? &options.value() : nullptr;
  // The records are the reader's own only between calls: releasing the source drops them.
  std::vector<UnitEntry> batch = std::move(s.batch);
  without_gil([&] { s.reader.read_batch_into(batch, static_cast<std::size_t>(n), placeholders); });
  // On a loss the local records are dropped with the call and do not go back into the state.
  if (s.lost_in_native_work()) return raised();
  // read_batch_into returns no error; it is picked up here afterwards. If fail() accepts it, the
  // records read before it still go out: an error after 40 good units still returns those 40.
  if (auto stored = s.reader.take_stored_error(); stored && !s.fail(std::move(*stored), !batch.empty()).ok())
    return raised();
  if (batch.empty()) return Ref::steal(PyList_New(0));
  // The builder reads the records where they lie (it takes none of the vector away); whatever it
  // moves out of them, the next batch writes over.
  Ref built = build_batch_unit_list(std::move(batch));
  // The vector goes back for reuse only while the reader is open. After a release nothing would
  // clear it again, so it is left to die with this call.
  if (!s.reader.closed()) {
    json::JsonUnitReader::trim_kept_batch(batch);
    s.batch = std::move(batch);
  }
  // A failed build is passed on as null too, so the session learns of it before the exception
  // reaches the host.
  return s.end_batch(std::move(built));
}

constexpr Signature kClose{"close", {}, "JsonReader"};

Ref close(JsonReaderState& s) {
  s.close();
  return none();
}

// The reader is held by value, so the state is asked of the reader itself, not read from a null
// pointer as in Reader.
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
