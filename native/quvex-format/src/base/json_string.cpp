/*
 * Converts between JSON string bodies and plain text. Both directions scan byte by byte and keep
 * `run`, the start of the stretch not yet copied, so that plain text is appended in whole pieces
 * and only escapes are handled one at a time. The decoder stops at the first fault and returns it
 * with its place; the writer cannot fail.
 */
#include "base/json_string.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quvex {
namespace {

// Four hex digits at text[at..at+4): the value, or `bad` the index of the first that is not one.
struct Hex {
  char32_t value;
  std::size_t bad;  // npos when all four are digits
};
Hex read_hex4(std::string_view text, std::size_t at) {
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    // The end of the text counts as a non-digit, so a truncated escape reports text.size() and
    // nothing past the end is read.
    const int d = at + k < text.size() ? hex_value(text[at + k]) : -1;
    if (d < 0) return {0, at + k};
    v = v * 16 + static_cast<char32_t>(d);
  }
  return {v, std::string_view::npos};
}

JsonStringDecode fault(JsonStringFault kind, std::size_t at, std::size_t escape = 0) { return {kind, at, escape, 0}; }

}  // namespace

// On a fault `out` keeps what was appended before it, which may lack the last plain stretch, so a
// caller should not take it as the decoded prefix.
JsonStringDecode decode_json_string(std::string_view text, std::size_t start, std::string& out, bool check_utf8) {
  std::size_t i = start;
  std::size_t run = i;
  for (;;) {
    if (i >= text.size()) return fault(JsonStringFault::Unterminated, text.size());
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Bytes of 0x80 and up are never a quotation mark or a backslash, so they can be stepped
      // over singly without decoding.
      if (!check_utf8) {
        ++i;
        continue;
      }
      const utf8::Decoded d = utf8::decode(text, i);
      if (!d.valid) return fault(JsonStringFault::InvalidUtf8, i);
      i += d.length;
      continue;
    }
    if (c >= 0x20 && c != '\\' && c != '"') {
      ++i;
      continue;
    }
    if (c == '"') break;
    if (c < 0x20) return fault(JsonStringFault::Control, i);
    out.append(text.data() + run, i - run);
    const std::size_t escape = i;
    if (i + 1 >= text.size()) return fault(JsonStringFault::UnterminatedEscape, i + 1, escape);
    const char e = text[i + 1];
    if (e != 'u') {
      const char v = e == '"' || e == '\\' || e == '/' ? e
                     : e == 'b'                        ? '\b'
                     : e == 'f'                        ? '\f'
                     : e == 'n'                        ? '\n'
                     : e == 'r'                        ? '\r'
                     : e == 't'                        ? '\t'
                                                       : '\0';
      if (v == '\0') return fault(JsonStringFault::InvalidEscape, i + 1, escape);
      out.push_back(v);
      i += 2;
      run = i;
      continue;
    }
    const Hex h = read_hex4(text, i + 2);
    if (h.bad != std::string_view::npos) return fault(JsonStringFault::BadHex, h.bad, escape);
    std::size_t next = i + 6;
    char32_t cp = h.value;
    // A low half is legal only as the second of a pair, and that one is consumed together with its
    // high half below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fault(JsonStringFault::LoneLowSurrogate, next - 1, escape);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (next >= text.size() || text[next] != '\\') return fault(JsonStringFault::MissingLowSurrogate, next, escape);
      if (next + 1 >= text.size() || text[next + 1] != 'u')
        return fault(JsonStringFault::MissingLowSurrogate, next + 1, escape);
      const Hex low = read_hex4(text, next + 2);
      if (low.bad != std::string_view::npos) return fault(JsonStringFault::BadLowHex, low.bad, escape);
      if (low.value < 0xDC00 || low.value > 0xDFFF) return fault(JsonStringFault::BadLowSurrogate, next + 5, escape);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low.value - 0xDC00);
      next += 6;
    }
    utf8::append(out, cp);
    i = next;
    run = i;
  }
  out.append(text.data() + run, i - run);
  JsonStringDecode done;
  done.end = i + 1;
  return done;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    // The next stretch starts after this byte, since the switch writes its escape instead.
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace quvex
