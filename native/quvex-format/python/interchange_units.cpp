#include "python/interchange_units.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quvex::py {

PyResult<placeholder::PlaceholderOptions> interchange_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes, bool runtime, bool inline_) {
  auto options = placeholder::build_placeholder_options(syntaxes, std::nullopt, true, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt);
  if (!options.ok()) {
    const placeholder::PlaceholderOptionError& e = options.error();
    if (e.placeholder) return raise_placeholder_error(placeholder::placeholder_error_message(*e.placeholder));
    return raise_value_error(e.message());
  }
  options->runtime_placeholders = runtime;
  options->inline_placeholders = inline_;
  options->project_targets = true;
  return std::move(*options);
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

struct TextShape {
  std::size_t continuation = 0;  // bytes 10xxxxxx
  unsigned char widest_lead = 0;  // the largest byte 11xxxxxx, 0 when the text is ASCII
};

TextShape shape_of(const unsigned char* p, std::size_t n) {
  TextShape shape;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t high = w & kHighBits;
    if (!high) continue;
    // Bit 7 of each byte of (w << 1) is that byte's bit 6.
    shape.continuation += static_cast<std::size_t>(std::popcount(high & ~(w << 1)));
    for (std::uint64_t lead = high & (w << 1); lead; lead &= lead - 1)
      shape.widest_lead = std::max(shape.widest_lead, p[i + static_cast<std::size_t>(std::countr_zero(lead)) / 8]);
  }
  for (; i < n; ++i) {
    if ((p[i] & 0xC0) == 0x80) ++shape.continuation;
    else if (p[i] >= 0xC0) shape.widest_lead = std::max(shape.widest_lead, p[i]);
  }
  return shape;
}

// Decodes all of `p` into `out`, which holds exactly `chars` code points of at most `max`; false
// on any malformed, overlong or surrogate sequence, or a code point above `max`.
template <class Char>
bool decode_into(const unsigned char* p, std::size_t n, Char* out, std::size_t chars, std::uint32_t max) {
  std::size_t i = 0, k = 0;
  while (i < n) {
    // The ASCII bytes from here: whole words, then those before the word's first other byte.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t high = w & kHighBits;
      const std::size_t ascii = high ? static_cast<std::size_t>(std::countr_zero(high)) / 8 : 8;
      if (ascii > chars - k) return false;
      for (std::size_t j = 0; j < ascii; ++j) out[k + j] = static_cast<Char>(p[i + j]);
      i += ascii;
      k += ascii;
      if (ascii < 8) break;
    }
    if (i == n) break;
    const std::uint32_t b = p[i];
    std::uint32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if (b >= 0xC2 && b < 0xE0) {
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

Ref text_str(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  // The empty and one-character strs are the host's shared ones.
  if (n < 2) return Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(n)));
  const TextShape shape = shape_of(p, n);
  const auto chars = static_cast<Py_ssize_t>(n - shape.continuation);
  if (shape.widest_lead == 0 && shape.continuation == 0) {
    Ref s = Ref::steal(PyUnicode_New(chars, 127));
    if (s) std::memcpy(PyUnicode_DATA(s.get()), p, n);
    return s;
  }
  // A valid lead below C4 starts a code point below U+0100, one below F0 a code point below U+10000.
  const Py_UCS4 max = shape.widest_lead < 0xC4 ? 0xFF : shape.widest_lead < 0xF0 ? 0xFFFF : 0x10FFFF;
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
  return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(n), "strict"));
}

}  // namespace quvex::py
