// Conversions of host values into native ones, and new host values from native ones.
#include <cstring>

#include "python/binding/api.hpp"

namespace quvex::py {

namespace {

// Reserving by a size the host reported is capped: a sequence may lie about its length.
constexpr std::size_t kReserveCap = 4096;

Err<Raised> unbound() { return raise_broken_invariant("argument conversion without a value"); }

}  // namespace

namespace {

// The characters of `utf8` when all are below U+0100 (ASCII, or two-byte forms led by C2 or C3),
// else -1; `ascii` tells whether every byte is ASCII.
Py_ssize_t latin1_length(std::string_view utf8, bool& ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0, chars = 0;
  ascii = true;
  while (i < n) {
    if (p[i] < 0x80) {
      // ASCII runs eight bytes at a time.
      std::uint64_t w;
      if (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ull) == 0)) {
        i += 8;
        chars += 8;
        continue;
      }
      ++i;
    } else if ((p[i] == 0xC2 || p[i] == 0xC3) && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      ascii = false;
      i += 2;
    } else {
      return -1;
    }
    ++chars;
  }
  return static_cast<Py_ssize_t>(chars);
}

}  // namespace

Ref new_str(std::string_view utf8) {
  // Texts in the Latin-1 range are written straight into the new str: the host's decoder would
  // first build an ASCII string and then widen it. Anything else, and the one-character and empty
  // texts the host shares, go through the decoder.
  if (utf8.size() > 1) {
    bool ascii = false;
    Py_ssize_t chars = latin1_length(utf8, ascii);
    if (chars >= 0) {
      Ref s = Ref::steal(PyUnicode_New(chars, ascii ? 127 : 255));
      if (!s) return s;
      auto* out = static_cast<unsigned char*>(PyUnicode_DATA(s.get()));
      if (ascii) {
        std::memcpy(out, utf8.data(), utf8.size());
      } else {
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        for (std::size_t i = 0; i < utf8.size(); ++i) {
          unsigned char b = p[i];
          *out++ = b < 0x80 ? b : static_cast<unsigned char>(((b & 0x03) << 6) | (p[++i] & 0x3F));
        }
      }
      return s;
    }
  }
  return Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}
Ref new_bool(bool value) { return Ref::steal(PyBool_FromLong(value)); }
Ref new_int(std::int64_t value) { return Ref::steal(PyLong_FromLongLong(value)); }
Ref new_uint(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }
Ref new_optional_str(const std::optional<std::string>& value) { return value ? new_str(*value) : none(); }

std::string type_name(PyObject* value) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(value)));
  if (name) {
    Py_ssize_t len = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(name.get(), &len)) return std::string(s, static_cast<std::size_t>(len));
  }
  PyErr_Clear();
  return "<failed to extract type name>";
}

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
  if (value == Py_None) return std::optional<std::string_view>();
  PyResult<std::string_view> v = to_str(value);
  if (!v.ok()) return raised();
  return std::optional<std::string_view>(v.value());
}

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
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) return raised();
  long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) return raised();
  return static_cast<std::int64_t>(v);
}

PyResult<std::uint64_t> to_u64(PyObject* value) {
  if (!value) return unbound();
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) return raised();
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
  return static_cast<std::uint64_t>(v);
}

PyResult<std::vector<std::string>> to_str_sequence(PyObject* value) {
  if (!value) return unbound();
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
