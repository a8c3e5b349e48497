// A module built only for the tests: it drives the binder, the conversions, the claims, the type
// factory and the failure mappings through the same code the real module uses.
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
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
Ref given_dict(std::initializer_list<const Arg*> args) {
  // Ref::steal takes over the new reference, so the dict is freed on the early return below.
  // raised() is what this code answers when a failed call has already set the Python exception.
  Ref d = Ref::steal(PyDict_New());
  if (!d) return raised();
  for (const Arg* a : args) {
    // Omitted parameters are left out of the dict even when their Param has a default: bind_probe
    // called with only alpha=1 gives {"alpha": 1}, without beta or gamma. PyDict_SetItemString
    // takes its own reference, so the caller's value is left as it was.
    if (a->given() && PyDict_SetItemString(d.get(), a->param->name, a->value) < 0) return raised();
  }
  return d;
}

// One required parameter followed by two optional ones, whose defaults are None and a str. The
// fields stay Arg so that given_dict can ask each one whether it was passed.
struct ProbeArgs {
  Arg alpha, beta, gamma;
};
// The member pointer decides which field a parameter fills, while the string is the keyword Python
// sees, so the two can be renamed separately.
constexpr Param kProbeParams[] = {arg<&ProbeArgs::alpha>("alpha"), arg<&ProbeArgs::beta>("beta", std::nullopt),
                                  arg<&ProbeArgs::gamma>("gamma", "x")};
constexpr Signature kProbe{"bind_probe", kProbeParams};
Ref bind_probe(const ProbeArgs& a) { return given_dict({&a.alpha, &a.beta, &a.gamma}); }

// Three required parameters and one optional: a single call can lack one, two or all three
// required names, and first to third can be passed with or without fourth.
struct ManyArgs {
  Arg first, second, third, fourth;
};
constexpr Param kManyParams[] = {arg<&ManyArgs::first>("first"), arg<&ManyArgs::second>("second"),
                                 arg<&ManyArgs::third>("third"), arg<&ManyArgs::fourth>("fourth", 1)};
constexpr Signature kMany{"bind_many", kManyParams};
Ref bind_many(const ManyArgs& a) { return given_dict({&a.first, &a.second, &a.third, &a.fourth}); }

struct OneArgs {
  Arg only;
};
constexpr Param kOneParams[] = {arg<&OneArgs::only>("only")};
constexpr Signature kOne{"bind_one", kOneParams};
Ref bind_one(const OneArgs& a) { return given_dict({&a.only}); }

struct DefaultsArgs {
  Arg x, y;
};
constexpr Param kDefaultsParams[] = {arg<&DefaultsArgs::x>("x", hidden()), arg<&DefaultsArgs::y>("y", true)};
constexpr Signature kDefaults{"bind_defaults", kDefaultsParams};
Ref bind_defaults(const DefaultsArgs& a) { return given_dict({&a.x, &a.y}); }

// An empty parameter list pairs with noargs_function, whose target takes no argument struct at
// all.
constexpr Signature kNothing{"nothing", {}};
Ref nothing() { return none(); }

// --- conversions ----------------------------------------------------------------------------

Ref str_list(const std::vector<std::string>& v) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  for (const std::string& s : v) {
    // new_str comes back empty on failure, and the test for that has to come before the append,
    // which needs a real object. The list takes its own reference, so item can let go of its one
    // after each pass.
    Ref item = new_str(s);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return raised();
  }
  return list;
}

// The length is passed explicitly, so zero bytes inside the view are kept. If the allocation
// fails, the answer is an empty Ref with the exception already set.
Ref bytes_of(std::string_view v) {
  return Ref::steal(PyBytes_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
}
// The result_of overloads turn each converted C++ type back into a Python object, and converted
// picks one by T alone. An empty optional becomes None; a new type for convert needs an overload
// here.
Ref result_of(std::string_view v) { return new_str(v); }
Ref result_of(const std::optional<std::string_view>& v) { return v ? new_str(*v) : none(); }
Ref result_of(bool v) { return new_bool(v); }
Ref result_of(std::int64_t v) { return new_int(v); }
Ref result_of(std::uint64_t v) { return new_uint(v); }
Ref result_of(const std::optional<std::int64_t>& v) { return v ? new_int(*v) : none(); }
Ref result_of(const std::optional<std::uint64_t>& v) { return v ? new_uint(*v) : none(); }
Ref result_of(const std::vector<std::string>& v) { return str_list(v); }
Ref result_of(const std::optional<std::vector<std::string>>& v) { return v ? str_list(*v) : none(); }
Ref result_of(const BytesData& v) { return bytes_of(v.view); }

// `value` read as a parameter of type T; omitted, the fallback when there is one.
template <class T>
Ref converted(const Arg& value) {
  auto v = value.as<T>();
  return v.ok() ? result_of(v.value()) : raised();
}
template <class T>
Ref converted_or(const Arg& value, T fallback) {
  // The omitted case is settled before as<T>() is reached. The fallback already has type T, so it
  // goes through the same result_of overload as a converted value.
  if (!value.given()) return result_of(fallback);
  return converted<T>(value);
}

// The kind names the member type whose conversion `value` takes.
struct ConvertArgs {
  std::string_view kind;
  Arg value;
};
constexpr Param kConvertParams[] = {arg<&ConvertArgs::kind>("kind"), arg<&ConvertArgs::value>("value", std::nullopt)};
constexpr Signature kConvert{"convert", kConvertParams};
// Kinds handled by converted_or may be called without a value: convert("i64") answers -7 and
// convert("u64") answers 7, while convert("i64", 0) answers 0. The other kinds hand the value
// straight to the conversion.
Ref convert(const ConvertArgs& a) {
  const std::string_view k = a.kind;
  const Arg& v = a.value;
  if (k == "str") return converted<std::string_view>(v);
  // T is spelled out so that the literal becomes a string_view first. Passed to result_of as a
  // plain const char*, it would choose the bool overload, since that conversion outranks a
  // user-defined one.
  if (k == "str_or") return converted_or<std::string_view>(v, "fallback");
  if (k == "optional_str") return converted_or<std::optional<std::string_view>>(v, std::nullopt);
  if (k == "flag") return converted_or<bool>(v, false);
  if (k == "i64") return converted_or<std::int64_t>(v, -7);
  if (k == "u64") return converted_or<std::uint64_t>(v, 7);
  if (k == "optional_i64") return converted_or<std::optional<std::int64_t>>(v, std::nullopt);
  if (k == "optional_u64") return converted_or<std::optional<std::uint64_t>>(v, std::nullopt);
  if (k == "str_sequence") return converted<std::vector<std::string>>(v);
  if (k == "optional_str_sequence") return converted_or<std::optional<std::vector<std::string>>>(v, std::nullopt);
  if (k == "bytes") {
    // to_bytes is called on the object itself because as<std::string_view>() already stands for
    // the str conversion. A failure is then answered through v.note() instead of raised().
    auto b = to_bytes(v.value);
    return b.ok() ? bytes_of(b.value()) : v.note();
  }
  if (k == "bytes_or_bytearray") return converted<BytesData>(v);
  if (k == "tuple3") {
    if (!check_tuple(v.value, 3).ok()) return v.note();
    // The very tuple that was passed in is returned. It belongs to the caller, hence borrow; steal
    // would give away a reference this function does not own.
    return Ref::borrow(v.value);
  }
  return raise_value_error("unknown conversion");
}

// The str the interchange batches make of a reader's text, from any bytes.
struct TextStrArgs {
  std::string_view data;
};
// arg_with names the conversion, because a string_view field declared with plain arg is read as a
// str.
constexpr Param kTextStrParams[] = {arg_with<to_bytes, &TextStrArgs::data>("data")};
constexpr Signature kTextStr{"text_str", kTextStrParams};
Ref text_str_of(const TextStrArgs& a) { return text_str(a.data); }

// --- failure mappings -----------------------------------------------------------------------

struct ConditionName {
  const char* name;
  IoCondition condition;
};
// One table serves both directions: io_conditions lists the names in this order, and io_error_from
// looks them up. A new row is therefore visible to both at once; if a name occurred twice, the
// first row would win.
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
PyResult<IoError> io_error_from(const Arg& code, const Arg& message) {
  // PyLong_Check also accepts subclasses of int, bool among them, so such a value takes the
  // error-number path and is not looked up as a name. The message plays no part on this path.
  if (PyLong_Check(code.value)) {
    auto e = code.as<std::int64_t>();
    if (!e.ok()) return raised();
    return IoError::from_errno(static_cast<int>(e.value()));
  }
  auto name = code.as<std::string_view>();
  if (!name.ok()) return raised();
  // This text stands in when no message was passed. A message given as an empty str is kept as
  // empty, because the test is given() and not the length.
  std::string_view text = "module-made failure";
  if (message.given()) {
    auto m = message.as<std::string_view>();
    if (!m.ok()) return raised();
    text = m.value();
  }
  // Names are compared exactly, including case. The text is copied into a std::string, so the
  // error does not depend on the Python argument that the view came from.
  for (const ConditionName& c : kConditions)
    if (name.value() == c.name) return IoError::custom(c.condition, std::string(text));
  return raise_value_error("unknown condition");
}

// code stays an Arg because it may be an int or a str, and message because omitted and empty
// differ. with_path is separate from path so that raising with a path that is None can be told
// from raising without one.
struct IoArgs {
  Arg code, message;
  std::optional<std::string_view> path;
  bool with_path;
};
constexpr Param kIoParams[] = {arg<&IoArgs::code>("code"), arg<&IoArgs::message>("message", std::nullopt),
                               arg<&IoArgs::path>("path", std::nullopt), arg<&IoArgs::with_path>("with_path", false)};
constexpr Signature kIo{"io_error", kIoParams};
// io_error("not_found") raises a NotFound error with the text "module-made failure". Adding
// with_path=True and no path goes through raise_io_error_with_path with an empty optional instead.
Ref io_error(const IoArgs& a) {
  auto e = io_error_from(a.code, a.message);
  if (!e.ok()) return raised();
  if (a.with_path) return raise_io_error_with_path(e.value(), a.path);
  return raise_io_error(e.value());
}

struct InterchangeArgs {
  std::string_view kind;
  Arg text, code;
};
constexpr Param kInterchangeParams[] = {arg<&InterchangeArgs::kind>("kind"), arg<&InterchangeArgs::text>("text", ""),
                                        arg<&InterchangeArgs::code>("code", std::nullopt)};
constexpr Signature kInterchange{"interchange_error", kInterchangeParams};
// The text is converted before the kind is looked at, so a text that fails to convert is reported
// for every kind, even an unknown one.
Ref interchange_error(const InterchangeArgs& a) {
  std::string_view text;
  if (a.text.given()) {
    auto t = a.text.as<std::string_view>();
    if (!t.ok()) return raised();
    text = t.value();
  }
  if (a.kind == "message") return raise_interchange_error(InterchangeError::message(std::string(text)));
  if (a.kind == "xml") return raise_interchange_error(InterchangeError::xml(std::string(text)));
  if (a.kind == "io") {
    // The signature declares code as optional because the other kinds do not use it, so the one
    // kind that needs it has to check here.
    if (!a.code.given()) return raise_value_error("io needs a code");
    // The Arg is handed on rather than the converted text, so that omission survives: without a
    // text, a condition name gives "module-made failure" here, whereas "message" and "xml" use an
    // empty string.
    auto e = io_error_from(a.code, a.text);
    if (!e.ok()) return raised();
    return raise_interchange_error(std::move(e).value());
  }
  return raise_value_error("unknown kind");
}

struct PlaceholderArgs {
  std::string_view message;
};
constexpr Param kPlaceholderParams[] = {arg<&PlaceholderArgs::message>("message")};
constexpr Signature kPlaceholder{"placeholder_error", kPlaceholderParams};
Ref placeholder_error(const PlaceholderArgs& a) { return raise_placeholder_error(a.message); }

struct FailArgs {
  std::string_view kind, text;
};
constexpr Param kFailParams[] = {arg<&FailArgs::kind>("kind"), arg<&FailArgs::text>("text", "")};
constexpr Signature kFail{"fail", kFailParams};
// The first three kinds leave by a C++ exception, to be caught by whoever calls this. The int
// thrown for "other" is not a std::exception, so a handler for that type would miss it.
// "invariant" raises a Python error without throwing, and a kind that matches nothing answers
// None.
Ref fail(const FailArgs& a) {
  const std::string_view text = a.text;
  if (a.kind == "logic") throw std::logic_error(std::string(text));
  if (a.kind == "bad_alloc") throw std::bad_alloc();
  if (a.kind == "other") throw 42;
  if (a.kind == "invariant") return raise_broken_invariant(text);
  if (a.kind == "without_gil") {
    // Thrown while the GIL is released: the guard must take it back before the barrier raises.
    without_gil([&]() -> int { throw std::runtime_error(std::string(text)); });
  }
  return none();
}

constexpr Signature kInvariantClass{"invariant_class", {}};
// The class object is owned elsewhere, so the answer is made with borrow.
Ref invariant_class() { return Ref::borrow(broken_invariant_class()); }

struct WalkArgs {
  Arg mapping;
  PyObject* callback;
};
constexpr Param kWalkParams[] = {arg<&WalkArgs::mapping>("mapping"), arg<&WalkArgs::callback>("callback")};
constexpr Signature kWalk{"walk_dict", kWalkParams};
// Calls callback(key, value) for each item the walk visits and answers the visited keys in that
// order. If a callback raises, the walk's failure is passed on and the keys gathered so far are
// dropped with the list.
Ref walk_dict(const WalkArgs& a) {
  PyObject* d = a.mapping.value;
  if (!PyDict_Check(d)) {
    // Two steps: the type error is raised first, then the return goes through note() of the
    // argument concerned.
    raise_not_instance(d, "dict");
    return a.mapping.note();
  }
  Ref keys = Ref::steal(PyList_New(0));
  if (!keys) return raised();
  PyStatus st = for_each_dict_item(d, [&](PyObject* key, PyObject* value) -> PyStatus {
    // The key is recorded before the callback runs. The list then holds its own reference, so the
    // recorded key stays alive whatever the callback does to the dict.
    if (PyList_Append(keys.get(), key) < 0) return raised();
    // The trailing nullptr ends the variable argument list. The callback's result is released at
    // the end of the pass; only its being null, meaning an exception, matters.
    Ref r = Ref::steal(PyObject_CallFunctionObjArgs(a.callback, key, value, nullptr));
    if (!r) return raised();
    // An empty status means success and lets the walk go on to the next item.
    return {};
  });
  if (!st.ok()) return raised();
  return keys;
}

struct PoModeArgs {
  std::optional<std::string_view> mode;
};
constexpr Param kPoModeParams[] = {arg<&PoModeArgs::mode>("mode", std::nullopt)};
constexpr Signature kPoMode{"po_mode", kPoModeParams};
Ref po_mode(const PoModeArgs& a) {
  auto r = po::po_mode_or_default(a.mode, po::PoMode::Gettext);
  // The failure here is an InterchangeError value and not a Python exception already set, so it
  // has to be raised explicitly; a bare raised() would have nothing to report.
  if (!r.ok()) return raise_interchange_error(std::move(r).error());
  return new_str(po::po_mode_word(r.value()));
}

struct DataTypeArgs {
  std::optional<std::string_view> value;
};
constexpr Param kDataTypeParams[] = {arg<&DataTypeArgs::value>("value", std::nullopt)};
constexpr Signature kDataType{"data_type", kDataTypeParams};
Ref data_type(const DataTypeArgs& a) { return new_str(interchange::data_type_or_default(a.value)); }

// --- host objects to records ---------------------------------------------------------------

// Reads a host Data into a record and builds a fresh host object from it.
struct DataArgs {
  PyObject* data;
};
constexpr Param kHostUnitParams[] = {arg<&DataArgs::data>("data")};
constexpr Signature kHostUnit{"host_unit_round_trip", kHostUnitParams};
// Both directions run in one call: extract_unit copies the host object into a record, and
// build_data_object makes a new one from it. A field lost in either step shows as a difference
// between argument and answer.
Ref host_unit_round_trip(const DataArgs& a) {
  auto record = extract_unit(a.data);
  if (!record.ok()) return raised();
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  // The record is moved into the builder and must not be used after this.
  return build_data_object(*table.value(), std::move(record).value());
}

// A StringMap read under `name`, as a list of pairs.
struct HostExtArgs {
  PyObject* value;
  std::string_view name;
};
constexpr Param kHostExtParams[] = {arg<&HostExtArgs::value>("value"), arg<&HostExtArgs::name>("name", "extensions")};
constexpr Signature kHostExt{"host_extensions", kHostExtParams};
Ref host_extensions(const HostExtArgs& a) {
  auto map = extract_extensions(a.value, a.name);
  if (!map.ok()) return raised();
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return raised();
  // The answer is a list and not a dict, so the order in which the map yields its entries stays
  // visible.
  for (const auto& [k, v] : map.value()) {
    // "s#" reads a pointer and a length, so text with zero characters inside is kept whole. The
    // lengths go through varargs, where nothing converts them, hence the casts to exactly
    // Py_ssize_t.
    Ref pair = Ref::steal(Py_BuildValue("(s#s#)", k.data(), static_cast<Py_ssize_t>(k.size()), v.data(),
                                        static_cast<Py_ssize_t>(v.size())));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return raised();
  }
  return list;
}

// The document-extensions table, looked up for `key` (None when absent).
struct HostDocExtArgs {
  PyObject* value;
  std::string_view key;
};
constexpr Param kHostDocExtParams[] = {arg<&HostDocExtArgs::value>("value"), arg<&HostDocExtArgs::key>("key")};
constexpr Signature kHostDocExt{"host_document_extension", kHostDocExtParams};
Ref host_document_extension(const HostDocExtArgs& a) {
  auto table = extract_document_extensions(a.value);
  if (!table.ok()) return raised();
  auto found = table.value().find(a.key);
  // An absent key answers None, while a key stored with an empty value answers an empty str.
  return found == table.value().end() ? none() : new_str(found->second);
}

// Parses the document natively and reads each (unit_id, data) of `items` back into a record:
// None when every record equals the parsed one, else the index of the first that differs.
struct HostMatchArgs {
  std::string_view path;
  PyObject* items;
};
constexpr Param kHostMatchParams[] = {arg<&HostMatchArgs::path>("path"), arg<&HostMatchArgs::items>("items")};
constexpr Signature kHostMatch{"host_records_match", kHostMatchParams};
Ref host_records_match(const HostMatchArgs& a) {
  auto parser = document::DocumentParser::open(std::string(a.path));
  if (!parser.ok()) return raise_value_error(parser.error().message);
  Ref it = Ref::steal(PyObject_GetIter(a.items));
  if (!it) return raised();
  // i counts units and items together, as each pass takes one of each. With three units and two
  // items, the pass at i = 2 finds no item and answers 2; with two units and three items, the pass
  // at i = 2 finds no unit and also answers 2.
  for (std::int64_t i = 0;; ++i) {
    // The unit is fetched before the item, so one pass sees whether both sides end together. An ok
    // result holding no unit marks the end of the document, which is different from a parse error.
    auto parsed = parser.value().next_unit();
    if (!parsed.ok()) return raise_value_error(parsed.error().message);
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) {
      // PyIter_Next answers null both at the end and when the iterator raised; the pending
      // exception is what tells them apart.
      if (PyErr_Occurred()) return raised();
      return parsed.value() ? new_int(i) : none();
    }
    if (!parsed.value() || !check_tuple(item.get(), 2).ok()) return new_int(i);
    auto id = to_str(PyTuple_GET_ITEM(item.get(), 0));
    if (!id.ok()) return raised();
    auto record = extract_unit(PyTuple_GET_ITEM(item.get(), 1));
    if (!record.ok()) return raised();
    // Both the id and the whole record must be equal. The comparison is between native records, so
    // nothing here depends on how the host objects define equality.
    if (parsed.value()->unit_id != id.value() || !(parsed.value()->data == record.value())) return new_int(i);
  }
}

// --- what the interchange exports read --------------------------------------------------------

template <class V>
Ref pair_list(const std::vector<std::pair<std::string, V>>& pairs) {
  // V needs only data() and size() that "s#" can read. An empty Ref means failure with the
  // exception set, and callers must check for it before using the list.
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
struct DocumentArgs {
  PyObject* document;
};
constexpr Param kExportHeaderParams[] = {arg<&DocumentArgs::document>("document")};
constexpr Signature kExportHeader{"export_header", kExportHeaderParams};
Ref export_header(const DocumentArgs& a) {
  auto h = extract_document_header(a.document);
  if (!h.ok()) return raised();
  const DocumentHeader& v = h.value();
  Ref locales = Ref::steal(PyList_New(0));
  Ref languages = Ref::steal(PyList_New(0));
  if (!locales || !languages) return raised();
  // Each string is created, checked and appended within the if, so its Ref ends with the statement
  // and the list holds the remaining reference.
  for (const auto& l : v.target_locales)
    if (Ref s = new_str(l); !s || PyList_Append(locales.get(), s.get()) < 0) return raised();
  for (const auto& l : v.target_languages)
    if (Ref s = new_str(l); !s || PyList_Append(languages.get(), s.get()) < 0) return raised();
  Ref ext = pair_list(v.extensions);
  if (!ext) return raised();
  // fields and names are parallel arrays matched by position, so a header field added to one has
  // to be added at the same place in the other. Every value is created here before any is checked.
  Ref fields[] = {new_str(v.source_locale),     new_str(v.format_version),        new_optional_str(v.target_locale),
                  new_optional_str(v.source_language), new_optional_str(v.target_language), locales,
                  languages,                    new_str(v.export_origin),         new_str(v.export_timestamp),
                  ext};
  const char* names[] = {"source_locale",   "format_version",  "target_locale", "source_language",
                         "target_language", "target_locales",  "target_languages", "export_origin",
                         "export_timestamp", "extensions"};
  Ref d = Ref::steal(PyDict_New());
  if (!d) return raised();
  // The null test catches whichever of the values above failed to be created. The dict takes its
  // own reference to each value, and the array releases its references on return.
  for (std::size_t i = 0; i < std::size(fields); ++i)
    if (!fields[i] || PyDict_SetItemString(d.get(), names[i], fields[i].get()) < 0) return raised();
  return d;
}

constexpr Param kExportDataTypeParams[] = {arg<&DataArgs::data>("data")};
constexpr Signature kExportDataType{"export_data_type", kExportDataTypeParams};
Ref export_data_type(const DataArgs& a) {
  auto t = document_data_type(a.data);
  if (!t.ok()) return raised();
  return new_str(t.value());
}

// One Office stream item prepared under the document's header:
// (id, source, target, status, targets, extensions, data_type).
struct ExportItemArgs {
  PyObject* item;
  PyObject* document;
};
constexpr Param kExportItemParams[] = {arg<&ExportItemArgs::item>("item"), arg<&ExportItemArgs::document>("document")};
constexpr Signature kExportItem{"export_stream_item", kExportItemParams};
Ref export_stream_item(const ExportItemArgs& a) {
  auto h = extract_document_header(a.document);
  if (!h.ok()) return raised();
  // take_stream_item takes ownership of a Ref, while the item belongs to the caller, so a
  // reference of its own is made for it. The header is extracted first because the item is
  // prepared against it.
  auto p = take_stream_item(Ref::borrow(a.item), h.value());
  if (!p.ok()) return raised();
  const auto& u = p.value().unit;
  Ref targets = pair_list(u.targets);
  Ref ext = pair_list(u.extensions);
  // The positions are the contract with the tests, which receive a plain tuple. targets and ext
  // may still be empty Refs at this point; the loop below checks them along with the rest.
  Ref fields[] = {new_str(u.id), new_str(u.source), new_optional_str(u.target), new_str(u.status), targets, ext,
                  new_str(p.value().data_type)};
  Ref t = Ref::steal(PyTuple_New(std::size(fields)));
  if (!t) return raised();
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (!fields[i]) return raised();
    // PyTuple_SET_ITEM steals the reference, hence release(); with get() the object would be
    // released twice. Leaving the loop early is harmless to the tuple, since its slots start as
    // null and null slots are skipped when it is freed.
    PyTuple_SET_ITEM(t.get(), i, fields[i].release());
  }
  return t;
}

// --- a class --------------------------------------------------------------------------------

std::int64_t g_dropped = 0;

// The native state behind a Dummy object. Its destructor adds to a process-wide counter, which
// lets a test see from Python when a state has really been destroyed.
struct DummyState {
  int fd;
  std::string label;
  bool closed = false;
  std::int64_t calls = 0;
  ~DummyState() { ++g_dropped; }
};

constexpr Signature kDropped{"dropped", {}};
// The counter is not reset anywhere here, so a test has to compare readings taken before and
// after.
Ref dropped() { return new_int(g_dropped); }

struct DummyArgs {
  std::int64_t fd;
  std::string_view label;
};
constexpr Param kDummyParams[] = {arg<&DummyArgs::fd>("fd"), arg<&DummyArgs::label>("label", "dummy")};
constexpr Signature kDummyNew{"Dummy", kDummyParams};
std::unique_ptr<DummyState> make_dummy(const DummyArgs& a) {
  auto s = std::make_unique<DummyState>();
  s->fd = static_cast<int>(a.fd);
  // The label is copied because the view points into the call's argument, while the state lives on
  // after the call.
  s->label = std::string(a.label);
  return s;
}

// Reads `count` bytes from the descriptor with the GIL released; the test decides when.
struct WaitArgs {
  std::uint64_t count;
};
constexpr Param kWaitParams[] = {arg<&WaitArgs::count>("count", 1)};
constexpr Signature kWait{"wait", kWaitParams, "Dummy"};
// Answers the number of bytes read, which is less than count if the input ends first; a count of 0
// reads nothing and answers 0. The bytes themselves are discarded.
Ref dummy_wait(DummyState& s, const WaitArgs& a) {
  const std::uint64_t count = a.count;
  // Counted before the GIL is released and before any read, so a call that fails or is still
  // blocked has already been counted.
  ++s.calls;
  std::uint64_t got = 0;
  int error = 0;
  // Python objects may not be touched inside the lambda, so it works on plain values and leaves
  // its outcome in got and error, which are turned into a result or an exception afterwards.
  without_gil([&] {
    char buf[64];
    while (got < count) {
      // Limits each read to the buffer and to what is still missing, so no byte past count is
      // taken from the descriptor. For count = 100 with full reads, the requests are 64 and then
      // 36.
      std::size_t want = std::min<std::uint64_t>(sizeof buf, count - got);
      ssize_t n = ::read(s.fd, buf, want);
      // A read interrupted by a signal is simply repeated; got is unchanged at this point.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // errno is saved at once, because taking the GIL back may make system calls that overwrite
        // it.
        error = errno;
        return;
      }
      if (n == 0) return;
      got += static_cast<std::uint64_t>(n);
    }
  });
  // An error takes precedence over a partial count: bytes read before it are not reported.
  if (error) return raise_io_error_with_path(IoError::from_errno(error), std::nullopt);
  return new_uint(got);
}

struct EchoArgs {
  std::string_view value;
  bool flag;
};
constexpr Param kEchoParams[] = {arg<&EchoArgs::value>("value"), arg<&EchoArgs::flag>("flag", false)};
constexpr Signature kEcho{"echo", kEchoParams, "Dummy"};
Ref dummy_echo(DummyState& s, const EchoArgs& a) {
  ++s.calls;
  // "O" adds a reference of its own, so the shared True and False objects can be passed as they
  // are.
  return Ref::steal(Py_BuildValue("(s#O)", a.value.data(), static_cast<Py_ssize_t>(a.value.size()),
                                  a.flag ? Py_True : Py_False));
}

constexpr Signature kClose{"close", {}, "Dummy"};
// Sets the flag that the closed getter reports. The descriptor itself is left open, and this call
// is not added to calls.
Ref dummy_close(DummyState& s) {
  s.closed = true;
  return none();
}

// The getters read the state without changing it, so looking at calls does not alter the count.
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
// Ties the constructor's signature to make_dummy and to the two tables above. The same entry is
// added by both exec_testmod and assemble.
const ClassEntry kDummy = class_entry<DummyState, kDummyNew, make_dummy>(kDummyMethods, kDummyGetters);

// A class whose creation fails (a slot number the host does not know).
struct BrokenState {};
constexpr Signature kBrokenNew{"Broken", {}};
std::unique_ptr<BrokenState> make_broken(const NoArgs&) { return std::make_unique<BrokenState>(); }
constexpr PyType_Slot kBadSlots[] = {{9999, nullptr}};
const ClassEntry kBroken = class_entry<BrokenState, kBrokenNew, make_broken>({}, {}, kBadSlots);

constexpr Signature kBrokenClass{"broken_class", {}};
// The class is asked for when this function is called, not while the module is being set up, so
// importing the module succeeds and the failure appears in the test that wants it.
Ref broken_class() { return class_type(kBroken); }

// The exec step's assembly on any object (a module of the test's making, or not a module).
struct AssembleArgs {
  PyObject* target;
};
constexpr Param kAssembleParams[] = {arg<&AssembleArgs::target>("target")};
constexpr Signature kAssemble{"assemble", kAssembleParams};
// kFunctions below copies this entry. Objects in one source file are initialised from top to
// bottom, so it has to stay above that table.
const FunctionEntry kNothingEntry = noargs_function<kNothing, nothing>();
// Follows the order of exec_testmod with one function and one class. The target is checked before
// anything is added; if the class fails after that, the function already added is not taken back.
Ref assemble(const AssembleArgs& a) {
  PyObject* target = a.target;
  if (!check_module(target).ok()) return raised();
  if (!add_function(target, kNothingEntry).ok()) return raised();
  if (!add_class(target, kDummy).ok()) return raised();
  return none();
}

// exec_testmod walks this table, so a function missing from it cannot be reached from Python. Each
// row joins a signature to its function; those with an empty signature use noargs_function.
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

// The interpreter calls this through a C function pointer, so no C++ exception may leave it: with
// noexcept, one that did would end the process. The answer is 0 for success, or -1 with a Python
// exception set, which makes the import fail.
int exec_testmod(PyObject* module) noexcept {
  try {
    if (!check_module(module).ok()) return -1;
    // Stops at the first entry that cannot be added, leaving that entry's exception as the one the
    // import reports.
    for (const FunctionEntry& f : kFunctions)
      if (!add_function(module, f).ok()) return -1;
    if (!add_class(module, kDummy).ok()) return -1;
    return 0;
  } catch (...) {
    raise_from_current_exception();
    return -1;
  }
}

// The slots for multi-phase initialisation, closed by the zero entry. Importing in a
// subinterpreter is refused, and on a free-threaded build loading the module does not switch the
// GIL back on.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_testmod)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The size 0 means no per-module state, and multi-phase initialisation does not allow a negative
// one. The method table is null because exec_testmod adds the functions itself.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_movaro_testmod", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quvex::py

// The part after PyInit_ has to match the name the module is imported by. This returns the
// definition, not a finished module; the interpreter creates the module from it and then runs the
// exec slot.
PyMODINIT_FUNC PyInit__movaro_testmod() { return PyModuleDef_Init(&quvex::py::kModule); }
