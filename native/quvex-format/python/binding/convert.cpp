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

std::uint64_t load8(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

std::uint32_t load4(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The flags are words, not bools, which the compiler packs into one register and unpacks again.
struct TextShape {
  std::size_t chars = 0;  // bytes other than 10xxxxxx
  unsigned high = 0;      // nonzero when a byte is not ASCII
  unsigned wide = 0;      // nonzero when a lead byte is C4 or above (a code point above U+00FF)
  unsigned astral = 0;    // nonzero when a lead byte is F0 or above (a code point above U+FFFF)
};

#if defined(__SSE2__)

// 16 zero bytes, then 16 set ones: loaded from offset r, a mask of the last r bytes of a block.
constexpr unsigned char kLastBytes[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

__m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 1 to 15 bytes of a text shorter than a block, padded with NULs (ASCII, so they change no
// count), read without touching a byte past its end. Overlapping reads put the same byte twice.
__m128i load_short(const unsigned char* p, std::size_t n) {
  if (n >= 8) {
    const std::uint64_t rest = (load8(p + n - 8) >> (8 * (15 - n))) >> 8;
    return _mm_set_epi64x(static_cast<long long>(rest), static_cast<long long>(load8(p)));
  }
  std::uint64_t w;
  if (n >= 4) w = load4(p) | static_cast<std::uint64_t>(load4(p + n - 4)) << (8 * (n - 4));
  else w = p[0] | static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2)) | static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1));
  return _mm_cvtsi64_si128(static_cast<long long>(w));
}

TextShape shape_of(const unsigned char* p, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  // Signed, the bytes other than continuation bytes (00..7F, C0..FF) are the ones above BF.
  const __m128i last_continuation = _mm_set1_epi8(static_cast<char>(0xBF));
  __m128i top = zero, counts = zero;
  std::size_t i = 0, chars = 0;
  const auto sum = [&] {
    const __m128i s = _mm_sad_epu8(counts, zero);
    chars += static_cast<std::size_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
  };
  // Per-byte counters, summed before they could wrap (the tail adds one more).
  unsigned blocks = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = load16(p + i);
    top = _mm_max_epu8(top, v);
    counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(v, last_continuation));
    if (++blocks == 255) {
      sum();
      counts = zero;
      blocks = 0;
    }
  }
  if (i < n) {
    // The NULs in place of bytes already counted, or past the end, are counted off again.
    __m128i v;
    if (n >= 16) {
      v = _mm_and_si128(load16(p + n - 16), load16(kLastBytes + (n - i)));
      chars -= 16 - (n - i);
    } else {
      v = load_short(p, n);
      chars -= 16 - n;
    }
    top = _mm_max_epu8(top, v);
    counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(v, last_continuation));
  }
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(top));
  if (!high) return {n};
  sum();
  // Signed, C4..FF (F0..FF) are the bytes above C3 (EF) among those that are not ASCII.
  const auto above = [&](unsigned char b) {
    return high & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(top, _mm_set1_epi8(static_cast<char>(b)))));
  };
  return {chars, high, above(0xC3), above(0xEF)};
}

// 8 or 4 ASCII bytes of a word as code points.
inline void put8(Py_UCS1* out, std::uint64_t w) { std::memcpy(out, &w, 8); }
inline void put8(Py_UCS2* out, std::uint64_t w) {
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(w));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
}
inline void put8(Py_UCS4* out, std::uint64_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(w)), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(v, zero));
}
inline void put4(Py_UCS1* out, std::uint32_t w) { std::memcpy(out, &w, 4); }
inline void put4(Py_UCS2* out, std::uint32_t w) {
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
}
inline void put4(Py_UCS4* out, std::uint32_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(w)), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(v, zero));
}

// Stores a block of 16 bytes as code points and returns how many of them lead it as ASCII.
constexpr std::size_t kBlock = 16;
inline unsigned put_block(Py_UCS1* out, const unsigned char* p) {
  const __m128i v = load16(p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  return high ? static_cast<unsigned>(std::countr_zero(high)) : 16;
}
inline unsigned put_block(Py_UCS2* out, const unsigned char* p) {
  const __m128i v = load16(p), zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  return high ? static_cast<unsigned>(std::countr_zero(high)) : 16;
}
inline unsigned put_block(Py_UCS4* out, const unsigned char* p) {
  put8(out, load8(p));
  put8(out + 8, load8(p + 8));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(load16(p)));
  return high ? static_cast<unsigned>(std::countr_zero(high)) : 16;
}

// How many bytes from i are ASCII, up to a block's and the text's end.
inline std::size_t ascii_run(const unsigned char* p, std::size_t i, std::size_t n) {
  const std::size_t r = n - i;
  unsigned high;
  if (r >= 16) high = static_cast<unsigned>(_mm_movemask_epi8(load16(p + i)));
  else if (n >= 16) high = static_cast<unsigned>(_mm_movemask_epi8(load16(p + n - 16))) >> (16 - r) | 1u << r;
  else high = static_cast<unsigned>(_mm_movemask_epi8(load_short(p, n))) >> i | 1u << r;
  return high ? static_cast<std::size_t>(std::countr_zero(high)) : 16;
}

#else

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// Bit 7 of each byte of (w << k) is bit 7 - k of that byte, so each byte is classified in place.
void add_word(TextShape& shape, std::uint64_t w) {
  const std::uint64_t high = w & kHighBits;
  if (!high) return;
  shape.high = 1;
  const std::uint64_t lead = high & (w << 1);
  // One bit per continuation byte, at bit 0 of its byte: the multiply sums them into the top byte.
  shape.chars -= static_cast<std::size_t>(((((high & ~(w << 1)) >> 7) * kOnes) >> 56));
  shape.wide |= (lead & ((w << 2) | (w << 3) | (w << 4) | (w << 5))) != 0;
  shape.astral |= (lead & (w << 2) & (w << 3)) != 0;
}

TextShape shape_of(const unsigned char* p, std::size_t n) {
  TextShape shape{n};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) add_word(shape, load8(p + i));
  if (i < n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    add_word(shape, w);
  }
  return shape;
}

template <class Char>
void put8(Char* out, std::uint64_t w) {
  for (std::size_t j = 0; j < 8; ++j) out[j] = static_cast<Char>((w >> (8 * j)) & 0xFF);
}
template <class Char>
void put4(Char* out, std::uint32_t w) {
  for (std::size_t j = 0; j < 4; ++j) out[j] = static_cast<Char>((w >> (8 * j)) & 0xFF);
}

constexpr std::size_t kBlock = 8;
template <class Char>
unsigned put_block(Char* out, const unsigned char* p) {
  const std::uint64_t w = load8(p);
  put8(out, w);
  const std::uint64_t high = w & kHighBits;
  return high ? static_cast<unsigned>(std::countr_zero(high)) / 8 : 8;
}

inline std::size_t ascii_run(const unsigned char* p, std::size_t i, std::size_t n) {
  std::size_t a = 0;
  while (a < 8 && i + a < n && p[i + a] < 0x80) ++a;
  return a;
}

#endif

// Writes the a (at most 16) ASCII bytes at p as code points: two overlapping word stores of one
// width, no byte loop.
template <class Char>
void put_ascii_run(Char* out, const unsigned char* p, std::size_t a) {
  if (a >= 8) {
    put8(out, load8(p));
    put8(out + a - 8, load8(p + a - 8));
  } else if (a >= 4) {
    put4(out, load4(p));
    put4(out + a - 4, load4(p + a - 4));
  } else if (a) {
    out[0] = p[0];
    out[a / 2] = p[a / 2];
    out[a - 1] = p[a - 1];
  }
}

#if defined(__SSE2__)
void copy_ascii(Py_UCS1* out, const unsigned char* p, std::size_t n) {
  if (n < 16) {
    put_ascii_run(out, p, n);
  } else if (n <= 64) {
    // Whole blocks, then the last 16 bytes again: cheaper than a call for these lengths.
    for (std::size_t i = 0; i + 16 < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), load16(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), load16(p + n - 16));
  } else {
    std::memcpy(out, p, n);
  }
}
#else
void copy_ascii(Py_UCS1* out, const unsigned char* p, std::size_t n) {
  if (n < 8) put_ascii_run(out, p, n);
  else std::memcpy(out, p, n);
}
#endif

// Decodes all of `p` into `out`, which holds exactly `chars` code points of the width of Char;
// false on any malformed, overlong or surrogate sequence, or a code point too wide for Char.
//
// `chars` is n less the continuation bytes, and a decoded prefix holds as many continuation bytes
// as it has bytes more than code points, so chars - k counts the bytes from i that are not
// continuation bytes: a block's room in `out` is a block to read in `p`, and a run of ASCII bytes
// or a lead byte from i always has its room.
template <class Char>
bool decode_into(const unsigned char* p, std::size_t n, Char* out, std::size_t chars) {
  constexpr std::uint32_t kMax = sizeof(Char) == 1 ? 0xFF : sizeof(Char) == 2 ? 0xFFFF : 0x10FFFF;
  std::size_t i = 0, k = 0;
  for (;;) {
    // Blocks are stored whole and the count advanced by their leading ASCII bytes only: what
    // follows is written over next.
    while (k + kBlock <= chars) {
      const unsigned ascii = put_block(out + k, p + i);
      i += ascii;
      k += ascii;
      if (ascii < kBlock) goto sequence;
    }
    {
      // Less than a block's room left: the ASCII run from here, written without a store past it.
      const std::size_t ascii = ascii_run(p, i, n);
      put_ascii_run(out + k, p + i, ascii);
      i += ascii;
      k += ascii;
      if (i == n) return k == chars;
    }
  sequence:
    const std::uint32_t b = p[i];
    std::uint32_t cp;
    // Two-byte sequences first: the only ones of Latin-1 texts, and the commonest elsewhere.
    if (b - 0xC2 < (kMax == 0xFF ? 2u : 0x1Eu)) {
      if (n - i < 2) return false;
      const std::uint32_t c1 = p[i + 1] ^ 0x80u;
      if (c1 > 0x3F) return false;
      cp = (b & 0x1F) << 6 | c1;
      i += 2;
    } else if (kMax >= 0xFFFF && b - 0xE0 < 0x10) {
      if (n - i < 3) return false;
      const std::uint32_t c1 = p[i + 1] ^ 0x80u, c2 = p[i + 2] ^ 0x80u;
      if ((c1 | c2) > 0x3F) return false;
      cp = (b & 0x0F) << 12 | c1 << 6 | c2;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += 3;
    } else if (kMax > 0xFFFF && b - 0xF0 < 0x05) {
      if (n - i < 4) return false;
      const std::uint32_t c1 = p[i + 1] ^ 0x80u, c2 = p[i + 2] ^ 0x80u, c3 = p[i + 3] ^ 0x80u;
      if ((c1 | c2 | c3) > 0x3F) return false;
      cp = (b & 0x07) << 18 | c1 << 12 | c2 << 6 | c3;
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      i += 4;
    } else {
      return false;
    }
    out[k++] = static_cast<Char>(cp);
  }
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
  if (!shape.high) {
    Ref s = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(n), 127));
    if (s) copy_ascii(static_cast<Py_UCS1*>(PyUnicode_DATA(s.get())), p, n);
    return s;
  }
  // Without a continuation byte the text is malformed (a lone lead byte): the host's decoder
  // refuses it below.
  if (shape.chars != n) {
    const std::size_t chars = shape.chars;
    // The str's kind follows from the highest code point asked for.
    const Py_UCS4 max = shape.astral ? 0x10FFFF : shape.wide ? 0xFFFF : 0xFF;
    Ref s = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(chars), max));
    if (!s) return s;
    void* data = PyUnicode_DATA(s.get());
    const bool ok = shape.astral ? decode_into(p, n, static_cast<Py_UCS4*>(data), chars)
                    : shape.wide ? decode_into(p, n, static_cast<Py_UCS2*>(data), chars)
                                 : decode_into(p, n, static_cast<Py_UCS1*>(data), chars);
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
  // An ASCII str's characters are its UTF-8, whatever its storage.
  if (PyUnicode_IS_ASCII(value))
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(value)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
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

BytesData::BytesData(BytesData&& o) noexcept { *this = std::move(o); }

BytesData& BytesData::operator=(BytesData&& o) noexcept {
  if (this != &o) {
    if (o.view.data() == o.copy.data() && !o.copy.empty()) {
      copy = std::move(o.copy);
      view = copy;
    } else {
      view = o.view;
    }
    o.view = {};
  }
  return *this;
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
