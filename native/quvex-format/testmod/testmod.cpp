// A module built only for the tests: it drives the binder, the conversions, the claims, the type
// factory and the failure mappings through the same code the real module uses.
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "interchange/export_unit.hpp"
#include "po/po_mode.hpp"
#include "python/binding/api.hpp"
#include "python/host/export_input.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/host_to_records.hpp"
#include "python/host/records_to_host.hpp"
#include "python/interchange_units.hpp"
#include "quvex/document_parser.hpp"

namespace quvex::py {
namespace {

// --- binding --------------------------------------------------------------------------------

// Returns {name: value} for the parameters that were given.
Ref given_dict(const Args& a) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return raised();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.given(i) && PyDict_SetItemString(d.get(), a.name(i), a.get(i)) < 0) return raised();
  }
  return d;
}

constexpr Param kProbeParams[] = {{"alpha"}, {"beta", "None"}, {"gamma", "\"x\""}};
constexpr Signature kProbe{"bind_probe", kProbeParams};
Ref bind_probe(const Args& a) { return given_dict(a); }

constexpr Param kManyParams[] = {{"first"}, {"second"}, {"third"}, {"fourth", "1"}};
constexpr Signature kMany{"bind_many", kManyParams};
Ref bind_many(const Args& a) { return given_dict(a); }

constexpr Param kOneParams[] = {{"only"}};
constexpr Signature kOne{"bind_one", kOneParams};
Ref bind_one(const Args& a) { return given_dict(a); }

constexpr Param kDefaultsParams[] = {{"x", "..."}, {"y", "True"}};
constexpr Signature kDefaults{"bind_defaults", kDefaultsParams};
Ref bind_defaults(const Args& a) { return given_dict(a); }

constexpr Signature kNothing{"nothing", {}};
Ref nothing() { return none(); }

// --- conversions ----------------------------------------------------------------------------

Ref str_list(const std::vector<std::string>& v) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (const std::string& s : v) {
    Ref item = new_str(s);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return raised();
  }
  return list;
}

constexpr Param kConvertParams[] = {{"kind"}, {"value", "None"}};
constexpr Signature kConvert{"convert", kConvertParams};
Ref convert(const Args& a) {
  auto kind = a.str(0);
  if (!kind.ok()) return raised();
  const std::string_view k = kind.value();
  if (k == "str") {
    auto v = a.str(1);
    return v.ok() ? new_str(v.value()) : raised();
  }
  if (k == "str_or") {
    auto v = a.str_or(1, "fallback");
    return v.ok() ? new_str(v.value()) : raised();
  }
  if (k == "optional_str") {
    auto v = a.optional_str(1);
    if (!v.ok()) return raised();
    return v.value() ? new_str(*v.value()) : none();
  }
  if (k == "flag") {
    auto v = a.flag(1, false);
    return v.ok() ? new_bool(v.value()) : raised();
  }
  if (k == "i64") {
    auto v = a.i64(1, -7);
    return v.ok() ? new_int(v.value()) : raised();
  }
  if (k == "u64") {
    auto v = a.u64(1, 7);
    return v.ok() ? new_uint(v.value()) : raised();
  }
  if (k == "optional_i64") {
    auto v = a.optional_i64(1);
    if (!v.ok()) return raised();
    return v.value() ? new_int(*v.value()) : none();
  }
  if (k == "optional_u64") {
    auto v = a.optional_u64(1);
    if (!v.ok()) return raised();
    return v.value() ? new_uint(*v.value()) : none();
  }
  if (k == "str_sequence") {
    auto v = a.str_sequence(1);
    return v.ok() ? str_list(v.value()) : raised();
  }
  if (k == "optional_str_sequence") {
    auto v = a.optional_str_sequence(1);
    if (!v.ok()) return raised();
    return v.value() ? str_list(*v.value()) : none();
  }
  if (k == "bytes") {
    auto v = a.bytes(1);
    if (!v.ok()) return raised();
    return Ref::steal(PyBytes_FromStringAndSize(v.value().data(), static_cast<Py_ssize_t>(v.value().size())));
  }
  if (k == "bytes_or_bytearray") {
    auto v = a.bytes_or_bytearray(1);
    if (!v.ok()) return raised();
    BytesData data = std::move(v).value();
    return Ref::steal(PyBytes_FromStringAndSize(data.view.data(), static_cast<Py_ssize_t>(data.view.size())));
  }
  if (k == "tuple3") {
    if (!check_tuple(a.get(1), 3).ok()) return a.note(1);
    return Ref::borrow(a.get(1));
  }
  return raise_value_error("unknown conversion");
}

// The str the interchange batches make of a reader's text, from any bytes.
constexpr Param kTextStrParams[] = {{"data"}};
constexpr Signature kTextStr{"text_str", kTextStrParams};
Ref text_str_of(const Args& a) {
  auto v = a.bytes(0);
  return v.ok() ? text_str(v.value()) : raised();
}

// --- failure mappings -----------------------------------------------------------------------

struct ConditionName {
  const char* name;
  IoCondition condition;
};
constexpr ConditionName kConditions[] = {
    {"not_found", IoCondition::NotFound},
    {"permission_denied", IoCondition::PermissionDenied},
    {"connection_refused", IoCondition::ConnectionRefused},
    {"connection_reset", IoCondition::ConnectionReset},
    {"connection_aborted", IoCondition::ConnectionAborted},
    {"broken_pipe", IoCondition::BrokenPipe},
    {"already_exists", IoCondition::AlreadyExists},
    {"would_block", IoCondition::WouldBlock},
    {"not_a_directory", IoCondition::NotADirectory},
    {"is_a_directory", IoCondition::IsADirectory},
    {"timed_out", IoCondition::TimedOut},
    {"interrupted", IoCondition::Interrupted},
    {"out_of_memory", IoCondition::OutOfMemory},
    {"host_unreachable", IoCondition::HostUnreachable},
    {"network_unreachable", IoCondition::NetworkUnreachable},
    {"not_connected", IoCondition::NotConnected},
    {"addr_in_use", IoCondition::AddrInUse},
    {"addr_not_available", IoCondition::AddrNotAvailable},
    {"network_down", IoCondition::NetworkDown},
    {"directory_not_empty", IoCondition::DirectoryNotEmpty},
    {"read_only_filesystem", IoCondition::ReadOnlyFilesystem},
    {"filesystem_loop", IoCondition::FilesystemLoop},
    {"stale_network_file_handle", IoCondition::StaleNetworkFileHandle},
    {"invalid_input", IoCondition::InvalidInput},
    {"invalid_data", IoCondition::InvalidData},
    {"write_zero", IoCondition::WriteZero},
    {"storage_full", IoCondition::StorageFull},
    {"not_seekable", IoCondition::NotSeekable},
    {"quota_exceeded", IoCondition::QuotaExceeded},
    {"file_too_large", IoCondition::FileTooLarge},
    {"resource_busy", IoCondition::ResourceBusy},
    {"executable_file_busy", IoCondition::ExecutableFileBusy},
    {"deadlock", IoCondition::Deadlock},
    {"crosses_devices", IoCondition::CrossesDevices},
    {"too_many_links", IoCondition::TooManyLinks},
    {"invalid_filename", IoCondition::InvalidFilename},
    {"argument_list_too_long", IoCondition::ArgumentListTooLong},
    {"unsupported", IoCondition::Unsupported},
    {"unexpected_eof", IoCondition::UnexpectedEof},
    {"in_progress", IoCondition::InProgress},
    {"other", IoCondition::Other},
    {"uncategorized", IoCondition::Uncategorized},
};

constexpr Signature kConditionsSig{"io_conditions", {}};
Ref io_conditions() {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (const ConditionName& c : kConditions) {
    Ref s = new_str(c.name);
    if (!s || PyList_Append(list.get(), s.get()) < 0) return raised();
  }
  return list;
}

// An error number gives a system error; a condition name a module-made one with `message`.
PyResult<IoError> io_error_from(const Args& a, std::size_t code_index, std::size_t message_index) {
  PyObject* code = a.get(code_index);
  if (PyLong_Check(code)) {
    auto e = a.i64(code_index, 0);
    if (!e.ok()) return raised();
    return IoError::from_errno(static_cast<int>(e.value()));
  }
  auto name = a.str(code_index);
  if (!name.ok()) return raised();
  auto message = a.str_or(message_index, "module-made failure");
  if (!message.ok()) return raised();
  for (const ConditionName& c : kConditions)
    if (name.value() == c.name) return IoError::custom(c.condition, std::string(message.value()));
  return raise_value_error("unknown condition");
}

constexpr Param kIoParams[] = {{"code"}, {"message", "None"}, {"path", "None"}, {"with_path", "False"}};
constexpr Signature kIo{"io_error", kIoParams};
Ref io_error(const Args& a) {
  auto e = io_error_from(a, 0, 1);
  if (!e.ok()) return raised();
  auto path = a.optional_str(2);
  if (!path.ok()) return raised();
  auto with_path = a.flag(3, false);
  if (!with_path.ok()) return raised();
  if (with_path.value()) return raise_io_error_with_path(e.value(), path.value());
  return raise_io_error(e.value());
}

constexpr Param kInterchangeParams[] = {{"kind"}, {"text", "\"\""}, {"code", "None"}};
constexpr Signature kInterchange{"interchange_error", kInterchangeParams};
Ref interchange_error(const Args& a) {
  auto kind = a.str(0);
  if (!kind.ok()) return raised();
  auto text = a.str_or(1, "");
  if (!text.ok()) return raised();
  if (kind.value() == "message") return raise_interchange_error(InterchangeError::message(std::string(text.value())));
  if (kind.value() == "xml") return raise_interchange_error(InterchangeError::xml(std::string(text.value())));
  if (kind.value() == "io") {
    if (!a.given(2)) return raise_value_error("io needs a code");
    auto e = io_error_from(a, 2, 1);
    if (!e.ok()) return raised();
    return raise_interchange_error(std::move(e).value());
  }
  return raise_value_error("unknown kind");
}

constexpr Param kPlaceholderParams[] = {{"message"}};
constexpr Signature kPlaceholder{"placeholder_error", kPlaceholderParams};
Ref placeholder_error(const Args& a) {
  auto m = a.str(0);
  if (!m.ok()) return raised();
  return raise_placeholder_error(m.value());
}

constexpr Param kFailParams[] = {{"kind"}, {"text", "\"\""}};
constexpr Signature kFail{"fail", kFailParams};
Ref fail(const Args& a) {
  auto kind = a.str(0);
  if (!kind.ok()) return raised();
  auto text = a.str_or(1, "");
  if (!text.ok()) return raised();
  if (kind.value() == "logic") throw std::logic_error(std::string(text.value()));
  if (kind.value() == "bad_alloc") throw std::bad_alloc();
  if (kind.value() == "other") throw 42;
  if (kind.value() == "invariant") return raise_broken_invariant(text.value());
  if (kind.value() == "without_gil") {
    // Thrown while the GIL is released: the guard must take it back before the barrier raises.
    without_gil([&]() -> int { throw std::runtime_error(std::string(text.value())); });
  }
  return none();
}

constexpr Signature kInvariantClass{"invariant_class", {}};
Ref invariant_class() { return Ref::borrow(broken_invariant_class()); }

constexpr Param kWalkParams[] = {{"mapping"}, {"callback"}};
constexpr Signature kWalk{"walk_dict", kWalkParams};
Ref walk_dict(const Args& a) {
  PyObject* d = a.get(0);
  if (!PyDict_Check(d)) {
    raise_not_instance(d, "dict");
    return a.note(0);
  }
  Ref keys = Ref::steal(PyList_New(0));
  if (!keys) return raised();
  PyStatus st = for_each_dict_item(d, [&](PyObject* key, PyObject* value) -> PyStatus {
    if (PyList_Append(keys.get(), key) < 0) return raised();
    Ref r = Ref::steal(PyObject_CallFunctionObjArgs(a.get(1), key, value, nullptr));
    if (!r) return raised();
    return {};
  });
  if (!st.ok()) return raised();
  return keys;
}

constexpr Param kPoModeParams[] = {{"mode", "None"}};
constexpr Signature kPoMode{"po_mode", kPoModeParams};
Ref po_mode(const Args& a) {
  auto mode = a.optional_str(0);
  if (!mode.ok()) return raised();
  auto r = po_mode_or_default(mode.value(), PoMode::Gettext);
  if (!r.ok()) return raise_interchange_error(std::move(r).error());
  return new_str(po_mode_word(r.value()));
}

constexpr Param kDataTypeParams[] = {{"value", "None"}};
constexpr Signature kDataType{"data_type", kDataTypeParams};
Ref data_type(const Args& a) {
  auto v = a.optional_str(0);
  if (!v.ok()) return raised();
  return new_str(interchange::data_type_or_default(v.value()));
}

// --- host objects to records ---------------------------------------------------------------

// Reads a host Data into a record and builds a fresh host object from it.
constexpr Param kHostUnitParams[] = {{"data"}};
constexpr Signature kHostUnit{"host_unit_round_trip", kHostUnitParams};
Ref host_unit_round_trip(const Args& a) {
  auto record = extract_unit(a.get(0));
  if (!record.ok()) return raised();
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  return build_data_object(*table.value(), std::move(record).value());
}

// A StringMap read under `name`, as a list of pairs.
constexpr Param kHostExtParams[] = {{"value"}, {"name", "\"extensions\""}};
constexpr Signature kHostExt{"host_extensions", kHostExtParams};
Ref host_extensions(const Args& a) {
  auto name = a.str_or(1, "extensions");
  if (!name.ok()) return raised();
  auto map = extract_extensions(a.get(0), name.value());
  if (!map.ok()) return raised();
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (const auto& [k, v] : map.value()) {
    Ref pair = Ref::steal(Py_BuildValue("(s#s#)", k.data(), static_cast<Py_ssize_t>(k.size()), v.data(),
                                        static_cast<Py_ssize_t>(v.size())));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return raised();
  }
  return list;
}

// The document-extensions table, looked up for `key` (None when absent).
constexpr Param kHostDocExtParams[] = {{"value"}, {"key"}};
constexpr Signature kHostDocExt{"host_document_extension", kHostDocExtParams};
Ref host_document_extension(const Args& a) {
  auto key = a.str(1);
  if (!key.ok()) return raised();
  auto table = extract_document_extensions(a.get(0));
  if (!table.ok()) return raised();
  auto found = table.value().find(key.value());
  return found == table.value().end() ? none() : new_str(found->second);
}

// Parses the document natively and reads each (unit_id, data) of `items` back into a record:
// None when every record equals the parsed one, else the index of the first that differs.
constexpr Param kHostMatchParams[] = {{"path"}, {"items"}};
constexpr Signature kHostMatch{"host_records_match", kHostMatchParams};
Ref host_records_match(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return raised();
  auto parser = DocumentParser::open(std::string(path.value()));
  if (!parser.ok()) return raise_value_error(parser.error().message);
  Ref it = Ref::steal(PyObject_GetIter(a.get(1)));
  if (!it) return raised();
  for (std::int64_t i = 0;; ++i) {
    auto parsed = parser.value().next_unit();
    if (!parsed.ok()) return raise_value_error(parsed.error().message);
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) return raised();
      return parsed.value() ? new_int(i) : none();
    }
    if (!parsed.value() || !check_tuple(item.get(), 2).ok()) return new_int(i);
    auto id = to_str(PyTuple_GET_ITEM(item.get(), 0));
    if (!id.ok()) return raised();
    auto record = extract_unit(PyTuple_GET_ITEM(item.get(), 1));
    if (!record.ok()) return raised();
    if (parsed.value()->unit_id != id.value() || !(parsed.value()->data == record.value())) return new_int(i);
  }
}

// --- what the interchange exports read --------------------------------------------------------

template <class V>
Ref pair_list(const std::vector<std::pair<std::string, V>>& pairs) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (const auto& [k, v] : pairs) {
    Ref pair = Ref::steal(Py_BuildValue("(s#s#)", k.data(), static_cast<Py_ssize_t>(k.size()), v.data(),
                                        static_cast<Py_ssize_t>(v.size())));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return raised();
  }
  return list;
}

// The header as a dict of its fields.
constexpr Param kExportHeaderParams[] = {{"document"}};
constexpr Signature kExportHeader{"export_header", kExportHeaderParams};
Ref export_header(const Args& a) {
  auto h = extract_document_header(a.get(0));
  if (!h.ok()) return raised();
  const DocumentHeader& v = h.value();
  Ref locales = Ref::steal(PyList_New(0));
  Ref languages = Ref::steal(PyList_New(0));
  if (!locales || !languages) return raised();
  for (const auto& l : v.target_locales)
    if (Ref s = new_str(l); !s || PyList_Append(locales.get(), s.get()) < 0) return raised();
  for (const auto& l : v.target_languages)
    if (Ref s = new_str(l); !s || PyList_Append(languages.get(), s.get()) < 0) return raised();
  Ref ext = pair_list(v.extensions);
  if (!ext) return raised();
  Ref fields[] = {new_str(v.source_locale),     new_str(v.format_version),        new_optional_str(v.target_locale),
                  new_optional_str(v.source_language), new_optional_str(v.target_language), locales,
                  languages,                    new_str(v.export_origin),         new_str(v.export_timestamp),
                  ext};
  const char* names[] = {"source_locale",   "format_version",  "target_locale", "source_language",
                         "target_language", "target_locales",  "target_languages", "export_origin",
                         "export_timestamp", "extensions"};
  Ref d = Ref::steal(PyDict_New());
  if (!d) return raised();
  for (std::size_t i = 0; i < std::size(fields); ++i)
    if (!fields[i] || PyDict_SetItemString(d.get(), names[i], fields[i].get()) < 0) return raised();
  return d;
}

constexpr Param kExportDataTypeParams[] = {{"data"}};
constexpr Signature kExportDataType{"export_data_type", kExportDataTypeParams};
Ref export_data_type(const Args& a) {
  auto t = document_data_type(a.get(0));
  if (!t.ok()) return raised();
  return new_str(t.value());
}

// One Office stream item prepared under the document's header:
// (id, source, target, status, targets, extensions, data_type).
constexpr Param kExportItemParams[] = {{"item"}, {"document"}};
constexpr Signature kExportItem{"export_stream_item", kExportItemParams};
Ref export_stream_item(const Args& a) {
  auto h = extract_document_header(a.get(1));
  if (!h.ok()) return raised();
  auto p = take_stream_item(Ref::borrow(a.get(0)), h.value());
  if (!p.ok()) return raised();
  const auto& u = p.value().unit;
  Ref targets = pair_list(u.targets);
  Ref ext = pair_list(u.extensions);
  Ref fields[] = {new_str(u.id), new_str(u.source), new_optional_str(u.target), new_str(u.status), targets, ext,
                  new_str(p.value().data_type)};
  Ref t = Ref::steal(PyTuple_New(std::size(fields)));
  if (!t) return raised();
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (!fields[i]) return raised();
    PyTuple_SET_ITEM(t.get(), i, fields[i].release());
  }
  return t;
}

// --- a class --------------------------------------------------------------------------------

std::int64_t g_dropped = 0;

struct DummyState {
  int fd;
  std::string label;
  bool closed = false;
  std::int64_t calls = 0;
  ~DummyState() { ++g_dropped; }
};

constexpr Signature kDropped{"dropped", {}};
Ref dropped() { return new_int(g_dropped); }

constexpr Param kDummyParams[] = {{"fd"}, {"label", "\"dummy\""}};
constexpr Signature kDummyNew{"Dummy", kDummyParams};
std::unique_ptr<DummyState> make_dummy(const Args& a) {
  auto fd = a.i64(0, -1);
  if (!fd.ok()) return nullptr;
  auto label = a.str_or(1, "dummy");
  if (!label.ok()) return nullptr;
  auto s = std::make_unique<DummyState>();
  s->fd = static_cast<int>(fd.value());
  s->label = std::string(label.value());
  return s;
}

// Reads `count` bytes from the descriptor with the GIL released; the test decides when.
constexpr Param kWaitParams[] = {{"count", "1"}};
constexpr Signature kWait{"wait", kWaitParams, "Dummy"};
Ref dummy_wait(DummyState& s, const Args& a) {
  auto count = a.u64(0, 1);
  if (!count.ok()) return raised();
  ++s.calls;
  std::uint64_t got = 0;
  int error = 0;
  without_gil([&] {
    char buf[64];
    while (got < count.value()) {
      std::size_t want = std::min<std::uint64_t>(sizeof buf, count.value() - got);
      ssize_t n = ::read(s.fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        return;
      }
      if (n == 0) return;
      got += static_cast<std::uint64_t>(n);
    }
  });
  if (error) return raise_io_error_with_path(IoError::from_errno(error), std::nullopt);
  return new_uint(got);
}

constexpr Param kEchoParams[] = {{"value"}, {"flag", "False"}};
constexpr Signature kEcho{"echo", kEchoParams, "Dummy"};
Ref dummy_echo(DummyState& s, const Args& a) {
  auto v = a.str(0);
  if (!v.ok()) return raised();
  auto f = a.flag(1, false);
  if (!f.ok()) return raised();
  ++s.calls;
  return Ref::steal(Py_BuildValue("(s#O)", v.value().data(), static_cast<Py_ssize_t>(v.value().size()),
                                  f.value() ? Py_True : Py_False));
}

constexpr Signature kClose{"close", {}, "Dummy"};
Ref dummy_close(DummyState& s) {
  s.closed = true;
  return none();
}

Ref dummy_label(DummyState& s) { return new_str(s.label); }
Ref dummy_closed(DummyState& s) { return new_bool(s.closed); }
Ref dummy_calls(DummyState& s) { return new_int(s.calls); }

constexpr MethodDef kDummyMethods[] = {
    method<DummyState, kWait, dummy_wait>(),
    method<DummyState, kEcho, dummy_echo>(),
    noargs_method<DummyState, kClose, dummy_close>(),
};
constexpr GetterDef kDummyGetters[] = {
    getter_def<DummyState, dummy_label>("label"),
    getter_def<DummyState, dummy_closed>("closed"),
    getter_def<DummyState, dummy_calls>("calls"),
};
const ClassEntry kDummy = class_entry<DummyState, kDummyNew, make_dummy>(kDummyMethods, kDummyGetters);

// A class whose creation fails (a slot number the host does not know).
struct BrokenState {};
constexpr Signature kBrokenNew{"Broken", {}};
std::unique_ptr<BrokenState> make_broken(const Args&) { return std::make_unique<BrokenState>(); }
constexpr PyType_Slot kBadSlots[] = {{9999, nullptr}};
const ClassEntry kBroken = class_entry<BrokenState, kBrokenNew, make_broken>({}, {}, kBadSlots);

constexpr Signature kBrokenClass{"broken_class", {}};
Ref broken_class() { return class_type(kBroken); }

// The exec step's assembly on any object (a module of the test's making, or not a module).
constexpr Param kAssembleParams[] = {{"target"}};
constexpr Signature kAssemble{"assemble", kAssembleParams};
const FunctionEntry kNothingEntry = noargs_function<kNothing, nothing>();
Ref assemble(const Args& a) {
  PyObject* target = a.get(0);
  if (!check_module(target).ok()) return raised();
  if (!add_function(target, kNothingEntry).ok()) return raised();
  if (!add_class(target, kDummy).ok()) return raised();
  return none();
}

const FunctionEntry kFunctions[] = {
    function<kProbe, bind_probe>(),
    function<kMany, bind_many>(),
    function<kOne, bind_one>(),
    function<kDefaults, bind_defaults>(),
    kNothingEntry,
    function<kConvert, convert>(),
    function<kTextStr, text_str_of>(),
    noargs_function<kConditionsSig, io_conditions>(),
    function<kIo, io_error>(),
    function<kInterchange, interchange_error>(),
    function<kPlaceholder, placeholder_error>(),
    function<kFail, fail>(),
    noargs_function<kInvariantClass, invariant_class>(),
    function<kWalk, walk_dict>(),
    function<kPoMode, po_mode>(),
    function<kDataType, data_type>(),
    noargs_function<kBrokenClass, broken_class>(),
    function<kAssemble, assemble>(),
    noargs_function<kDropped, dropped>(),
    function<kHostUnit, host_unit_round_trip>(),
    function<kHostExt, host_extensions>(),
    function<kHostDocExt, host_document_extension>(),
    function<kHostMatch, host_records_match>(),
    function<kExportHeader, export_header>(),
    function<kExportDataType, export_data_type>(),
    function<kExportItem, export_stream_item>(),
};

int exec_testmod(PyObject* module) noexcept {
  try {
    if (!check_module(module).ok()) return -1;
    for (const FunctionEntry& f : kFunctions)
      if (!add_function(module, f).ok()) return -1;
    if (!add_class(module, kDummy).ok()) return -1;
    return 0;
  } catch (...) {
    raise_from_current_exception();
    return -1;
  }
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_testmod)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_movaro_testmod", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quvex::py

PyMODINIT_FUNC PyInit__movaro_testmod() { return PyModuleDef_Init(&quvex::py::kModule); }
