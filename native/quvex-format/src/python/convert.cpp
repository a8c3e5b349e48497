// Conversions of host values into native ones, and new host values from native ones.
#include <cstring>

#include "api.hpp"

namespace quvex::py {

namespace {

// Reserving by a size the host reported is capped: a sequence may lie about its length.
constexpr std::size_t kReserveCap = 4096;

// A null pointer here means that the calling code had no value to convert, which is reported apart
// from the type errors a host caller can cause.
Err<Raised> unbound() { return raise_broken_invariant("argument conversion without a value"); }

}  // namespace

Ref new_str(std::string_view utf8) {
  return Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}
Ref new_bool(bool value) { return Ref::steal(PyBool_FromLong(value)); }
Ref new_int(std::int64_t value) { return Ref::steal(PyLong_FromLongLong(value)); }
Ref new_uint(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }
Ref new_optional_str(const std::optional<std::string>& value) { return value ? new_str(*value) : none(); }

// Falls back to a fixed text when the name cannot be read, and clears that error because the name
// is wanted for the message of another exception.
std::string type_name(PyObject* value) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(value)));
  if (name) {
    Py_ssize_t len = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(name.get(), &len)) return std::string(s, static_cast<std::size_t>(len));
  }
  PyErr_Clear();
  return "<failed to extract type name>";
}

// None is named as a value and other objects by their type: an int given for a str reads "'int'
// object is not an instance of 'str'".
Err<Raised> raise_not_instance(PyObject* value, std::string_view required_type) {
  std::string text;
  if (value == Py_None) {
    text = "'None' is not an instance of '";
  } else {
    text = '\'';
    text += type_name(value);
    text += "' object is not an instance of '";
  }
  text += required_type;
  text += '\'';
  return raise_type_error(text);
}

// The view points at UTF-8 cached inside the str object, so it lasts only as long as that object
// does. A str with a lone surrogate has no UTF-8 form and fails with the host's encoding error.
PyResult<std::string_view> to_str(PyObject* value) {
  if (!value) return unbound();
  if (!PyUnicode_Check(value)) return raise_not_instance(value, "str");
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &len);
  if (!s) return raised();
  return std::string_view(s, static_cast<std::size_t>(len));
}

PyResult<std::string> to_string(PyObject* value) {
  PyResult<std::string_view> v = to_str(value);
  if (!v.ok()) return raised();
  return std::string(v.value());
}

PyResult<std::optional<std::string_view>> to_optional_str(PyObject* value) {
  // Only None means absent; a null pointer goes on to to_str and is reported there.
  if (value == Py_None) return std::optional<std::string_view>();
  PyResult<std::string_view> v = to_str(value);
  if (!v.ok()) return raised();
  return std::optional<std::string_view>(v.value());
}

// Recognises the type by its module and name, so that NumPy need not be imported or linked. A type
// whose names cannot be read counts as no match, and the lookup error is cleared.
bool is_numpy_bool(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  Ref module = Ref::steal(PyType_GetModuleName(type));
  Ref name = module ? Ref::steal(PyType_GetName(type)) : Ref();
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get())) return false;
  return PyUnicode_EqualToUTF8(module.get(), "numpy") &&
         (PyUnicode_EqualToUTF8(name.get(), "bool_") || PyUnicode_EqualToUTF8(name.get(), "bool"));
}

// Plain truthiness is not enough: the int 1 or a non-empty str is a type error here.
PyResult<bool> to_bool(PyObject* value) {
  if (!value) return unbound();
  if (PyBool_Check(value)) return value == Py_True;
  if (is_numpy_bool(value)) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return raised();
    return truth != 0;
  }
  return raise_not_instance(value, "bool");
}

PyResult<std::int64_t> to_i64(PyObject* value) {
  if (!value) return unbound();
  // PyNumber_Index takes an int or an object with __index__, and refuses a float such as 1.0
  // instead of truncating it.
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) return raised();
  long long v = PyLong_AsLongLong(index.get());
  // -1 is both a legal value and the error mark, so the pending exception decides between them.
  if (v == -1 && PyErr_Occurred()) return raised();
  return static_cast<std::int64_t>(v);
}

PyResult<std::uint64_t> to_u64(PyObject* value) {
  if (!value) return unbound();
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) return raised();
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The largest 64-bit value doubles as the error mark. A negative int also ends here, with
  // OverflowError set.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
  return static_cast<std::uint64_t>(v);
}

PyResult<std::vector<std::string>> to_str_sequence(PyObject* value) {
  if (!value) return unbound();
  // A str is itself a sequence of one-character strings, so "ab" would otherwise pass as the list
  // "a", "b".
  if (PyUnicode_Check(value)) return raise_type_error("'str' object cannot be taken as a sequence of str");
  if (!PySequence_Check(value)) return raise_not_instance(value, "Sequence");
  Py_ssize_t size = PySequence_Size(value);
  if (size < 0) return raised();
  std::vector<std::string> out;
  out.reserve(std::min(static_cast<std::size_t>(size), kReserveCap));
  // The length is read again each round: item lookups run host code that may change it.
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(value, i));
    if (!item) return raised();
    PyResult<std::string_view> s = to_str(item.get());
    if (!s.ok()) return raised();
    // The text is copied while item still holds the object that the view borrows from.
    out.emplace_back(s.value());
    size = PySequence_Size(value);
    if (size < 0) return raised();
  }
  return out;
}

PyResult<std::string_view> to_bytes(PyObject* value) {
  if (!value) return unbound();
  if (!PyBytes_Check(value)) return raise_not_instance(value, "bytes");
  return std::string_view(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
}

BytesData::BytesData(BytesData&& o) noexcept {
  // A view into the object's own copy has to be aimed at the new copy: a short string keeps its
  // characters inside the string object, so they change address when it is moved. A view of host
  // bytes is carried over as it is.
  if (o.view.data() == o.copy.data() && !o.copy.empty()) {
    copy = std::move(o.copy);
    view = copy;
  } else {
    view = o.view;
  }
  o.view = {};
}

PyResult<BytesData> to_bytes_or_bytearray(PyObject* value) {
  if (!value) return unbound();
  BytesData out;
  if (PyByteArray_Check(value)) {
    // Host code can change or resize a bytearray, so its contents are copied. Immutable bytes are
    // only borrowed below, and the caller must keep that object alive while the view is used.
    out.copy.assign(PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value)));
    out.view = out.copy;
    return out;
  }
  if (PyBytes_Check(value)) {
    out.view = std::string_view(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
    return out;
  }
  return raise_not_instance(value, "bytes");
}

PyStatus check_tuple(PyObject* value, Py_ssize_t length) {
  if (!value) return unbound();
  if (!PyTuple_Check(value)) return raise_not_instance(value, "tuple");
  if (PyTuple_GET_SIZE(value) != length) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length %zd, but got tuple of length %zd", length,
                 PyTuple_GET_SIZE(value));
    return raised();
  }
  return {};
}

}  // namespace quvex::py
