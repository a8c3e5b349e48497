// Conversions of host values into native ones, and new host values from native ones.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "python/binding/api.hpp"

namespace quvex::py {

namespace {

// Reserving by a size the host reported is capped: a sequence may lie about its length.
constexpr std::size_t kReserveCap = 4096;

Err<Raised> unbound() { return raise_broken_invariant("argument conversion without a value"); }

}  // namespace

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The last n < 8 bytes as a word padded with NULs (ASCII, so they change no count).
std::uint64_t load_tail(const unsigned char* p, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

struct TextShape {
  std::size_t continuation = 0;  // bytes 10xxxxxx
  std::uint64_t high = 0;        // nonzero when a byte is not ASCII
  std::uint64_t wide = 0;        // nonzero when a lead byte is C4 or above (a code point above U+00FF)
  std::uint64_t astral = 0;      // nonzero when a lead byte is F0 or above (a code point above U+FFFF)
};

// Bit 7 of each byte of (w << k) is bit 7 - k of that byte, so each byte is classified in place.
void add_word(TextShape& shape, std::uint64_t w) {
  const std::uint64_t high = w & kHighBits;
  if (!high) return;
  shape.high |= high;
  const std::uint64_t lead = high & (w << 1);
  // One bit per continuation byte, at bit 0 of its byte: the multiply sums them into the top byte.
  shape.continuation += static_cast<std::size_t>(((((high & ~(w << 1)) >> 7) * kOnes) >> 56));
  shape.wide |= lead & ((w << 2) | (w << 3) | (w << 4) | (w << 5));
  shape.astral |= lead & (w << 2) & (w << 3);
}

TextShape shape_of(const unsigned char* p, std::size_t n) {
  TextShape shape;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) add_word(shape, load_word(p + i));
  if (i < n) add_word(shape, load_tail(p + i, n - i));
  return shape;
}

// Writes the first `count` (at most 8) bytes of the word `w` as code points; `out` has room for 8.
inline void put_ascii(Py_UCS1* out, std::uint64_t w, std::size_t) { std::memcpy(out, &w, 8); }
inline void put_ascii(Py_UCS2* out, std::uint64_t w, std::size_t) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(w));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
  for (std::size_t j = 0; j < 8; ++j) out[j] = static_cast<Py_UCS2>((w >> (8 * j)) & 0xFF);
#endif
}
inline void put_ascii(Py_UCS4* out, std::uint64_t w, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) out[j] = static_cast<Py_UCS4>((w >> (8 * j)) & 0xFF);
}

// Decodes all of `p` into `out`, which holds exactly `chars` code points of at most `max`; false
// on any malformed, overlong or surrogate sequence, or a code point above `max`.
template <class Char>
bool decode_into(const unsigned char* p, std::size_t n, Char* out, std::size_t chars, std::uint32_t max) {
  std::size_t i = 0, k = 0;
  while (i < n) {
    // The ASCII bytes from here, a word at a time while a whole word's room is left: the word is
    // written whole and the count advanced by its ASCII bytes only.
    while (i + 8 <= n && k + 8 <= chars) {
      const std::uint64_t w = load_word(p + i);
      const std::uint64_t high = w & kHighBits;
      const std::size_t ascii = high ? static_cast<std::size_t>(std::countr_zero(high)) / 8 : 8;
      put_ascii(out + k, w, ascii);
      i += ascii;
      k += ascii;
      if (ascii < 8) break;
    }
    if (i == n) break;
    std::uint32_t b = p[i];
    if (b < 0x80) {
      // ASCII without a word's room left: byte by byte, up to the next other byte.
      do {
        if (k >= chars) return false;
        out[k++] = static_cast<Char>(b);
      } while (++i < n && (b = p[i]) < 0x80);
      continue;
    }
    std::uint32_t cp;
    if (b >= 0xC2 && b < 0xE0) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      cp = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      if ((b == 0xE0 && p[i + 1] < 0xA0) || (b == 0xED && p[i + 1] >= 0xA0)) return false;
      cp = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3F);
      i += 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      if (i + 3 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80)
        return false;
      if ((b == 0xF0 && p[i + 1] < 0x90) || (b == 0xF4 && p[i + 1] >= 0x90)) return false;
      cp = ((b & 0x07) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3F);
      i += 4;
    } else {
      return false;
    }
    if (cp > max || k == chars) return false;
    out[k++] = static_cast<Char>(cp);
  }
  return k == chars;
}

}  // namespace

Ref new_str(std::string_view utf8) {
  // One counting pass sizes and types the str, one decoding pass writes it: the host's decoder
  // would first build a narrower string and widen it.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  // The empty and one-character strs are the host's shared ones.
  if (n < 2) return Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(n)));
  const TextShape shape = shape_of(p, n);
  const auto chars = static_cast<Py_ssize_t>(n - shape.continuation);
  if (!shape.high) {
    Ref s = Ref::steal(PyUnicode_New(chars, 127));
    if (s) std::memcpy(PyUnicode_DATA(s.get()), p, n);
    return s;
  }
  // Without a continuation byte the text is malformed (a lone lead byte): the host's decoder
  // refuses it below.
  if (shape.continuation != 0) {
    const Py_UCS4 max = shape.astral ? 0x10FFFF : shape.wide ? 0xFFFF : 0xFF;
    Ref s = Ref::steal(PyUnicode_New(chars, max));
    if (!s) return s;
    void* data = PyUnicode_DATA(s.get());
    const auto count = static_cast<std::size_t>(chars);
    bool ok = false;
    switch (PyUnicode_KIND(s.get())) {
      case PyUnicode_1BYTE_KIND: ok = decode_into(p, n, static_cast<Py_UCS1*>(data), count, max); break;
      case PyUnicode_2BYTE_KIND: ok = decode_into(p, n, static_cast<Py_UCS2*>(data), count, max); break;
      default: ok = decode_into(p, n, static_cast<Py_UCS4*>(data), count, max); break;
    }
    if (ok) return s;
  }
  return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(n), "strict"));
}

Ref new_bool(bool value) { return Ref::steal(PyBool_FromLong(value)); }
Ref new_int(std::int64_t value) { return Ref::steal(PyLong_FromLongLong(value)); }
Ref new_uint(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }
Ref new_optional_str(const std::optional<std::string>& value) { return value ? new_str(*value) : none(); }

const Ref& kept_str(std::string_view text) {
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (s) PyUnicode_InternInPlace(&s);
  else PyErr_Clear();
  return *new Ref(Ref::steal(s));
}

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
