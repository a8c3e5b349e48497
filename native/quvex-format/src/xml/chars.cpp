/*
 * Tests text against the XML 1.0 character set, resolves the references found between "&" and ";",
 * and escapes text for output. The two check functions for text scan with find_non_xml_char and
 * turn its fault into a message through char_error. Reference resolution goes from decoding the
 * name to parse_char_reference or predefined_entity, and appends to the output only on success.
 * Escaping and its size count both walk the text with next_escaped, so they must agree on the form
 * of each replaced byte. No state is kept between calls.
 */
#include "xml/chars.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace quvex::xml {
namespace {

// In valid UTF-8 only bytes below 0x20 and the sequences EF BF BE / EF BF BF (U+FFFE, U+FFFF)
// can be outside the XML character set, so the scan looks for those two kinds of byte.
inline bool suspicious(unsigned char b) { return b < 0x20 || b == 0xEF; }

[[gnu::cold]] InterchangeError char_error(std::string_view label, const char* middle, char32_t c) {
  std::string s(label);
  s.append(middle);
  append_code_point(s, c);
  s.append(", which is not permitted in XML 1.0");
  return InterchangeError::message(std::move(s));
}

// Bytes of 0x80 and above stay as they are. Different names can meet in one key: "Foo-Bar" and
// "foo bar" both give "foo_bar".
void lower_and_underscore(std::string& s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    else if (ch == '-' || ch == ' ') ch = '_';
  }
}

}  // namespace

void append_code_point(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append("U+");
  // Starting at four digits pads short values, so 0xB gives "U+000B", while 0x1F600 needs a fifth
  // digit and gives "U+1F600". The limit of 8 also keeps the shift below 32 bits, where it would
  // be undefined.
  int digits = 4;
  while (digits < 8 && (c >> (4 * digits)) != 0) ++digits;
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(c >> (4 * i)) & 0xF]);
}

namespace {
// Bit 1: U+0020..U+007F; bit 2: tab, LF, CR.
constexpr auto kAsciiClass = [] {
  // Entries left at 0 fail under either mask, which is how the other control bytes and everything
  // from 0x80 up are refused.
  std::array<unsigned char, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[static_cast<std::size_t>(b)] = 1;
  t['\t'] = t['\n'] = t['\r'] = 2;
  return t;
}();
}  // namespace

bool is_plain_ascii(std::string_view bytes, bool with_line_controls, char excluded) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i space = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), ex = _mm_set1_epi8(excluded);
    auto block_ok = [&](std::size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      __m128i ok = _mm_cmpgt_epi8(v, space);  // signed: bytes of 0x80 and above fail too
      if (with_line_controls)
        ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
      if (excluded) ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, ex), ok);
      return _mm_movemask_epi8(ok) == 0xFFFF;
    };
    // With 20 bytes the loop checks 0 to 15 and the tail check covers 4 to 19. This load needs n
    // >= 16, hence the branch above; shorter texts take the table loop, where an empty one passes.
    for (; i + 16 <= n; i += 16)
      if (!block_ok(i)) return false;
    // The tail as the last 16 bytes, overlapping what was checked.
    return i == n || block_ok(n - 16);
  }
#endif
  // A NUL `excluded` (none) is refused by the table anyway.
  const unsigned char accept = with_line_controls ? 3 : 1, ex = static_cast<unsigned char>(excluded);
  for (; i < n; ++i)
    if (!(kAsciiClass[p[i]] & accept) || p[i] == ex) return false;
  return true;
}

// The offset returned counts bytes, not characters. Valid UTF-8 is a precondition, since only the
// two suspicious kinds of byte are examined.
std::optional<CharFault> find_non_xml_char(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (;;) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F), ef = _mm_set1_epi8(static_cast<char>(0xEF));
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // SSE2 has no unsigned less-than for bytes, so min(v, 0x1F) == v stands in for v <= 0x1F. A
      // signed compare would also hit every byte from 0x80 up.
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v), _mm_cmpeq_epi8(v, ef));
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (m != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(m));
        break;
      }
      i += 16;
    }
#endif
    while (i < n && !suspicious(p[i])) ++i;
    if (i >= n) return std::nullopt;
    unsigned char b = p[i];
    if (b < 0x20) {
      // A hit is only a candidate: tab, LF and CR pass here, and so does an EF that opens a
      // permitted character, such as EF BC A1 (U+FF21). The scan then resumes one byte further on.
      if (b != '\t' && b != '\n' && b != '\r') return CharFault{i, b};
    } else if (i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
      return CharFault{i, p[i + 2] == 0xBE ? char32_t{0xFFFE} : char32_t{0xFFFF}};
    }
    ++i;
  }
}

InterchangeResult<void> check_xml_chars(std::string_view text, std::string_view label) {
  if (auto f = find_non_xml_char(text)) return err(char_error(label, " contains ", f->code_point));
  return {};
}

InterchangeResult<void> check_event_chars(std::string_view text, std::string_view label) {
  if (auto f = find_non_xml_char(text)) return err(char_error(label, " contains character ", f->code_point));
  return {};
}

InterchangeResult<void> check_char_reference(char32_t code_point) {
  if (!is_xml_char(code_point)) return err(char_error("XML character reference", " contains character ", code_point));
  return {};
}

CharReference parse_char_reference(std::string_view digits) {
  unsigned base = 10;
  // Only a lower-case "x" selects base 16; "X41" is read as decimal and fails on its first
  // character.
  if (!digits.empty() && digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {0, "no digits"};
  std::uint64_t v = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
    else return {0, base == 16 ? "invalid hexadecimal digit" : "invalid decimal digit"};
    v = v * base + d;
    // Testing after each digit keeps v within 32 bits, so the next 64-bit multiplication cannot
    // wrap however long the digits are. "x41" runs 4, then 4 * 16 + 1 = 65.
    if (v > 0xFFFFFFFFu) return {0, "value does not fit 32 bits"};
  }
  if (v == 0) return {0, "value is zero"};
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return {0, "not a Unicode scalar value"};
  return {static_cast<char32_t>(v), nullptr};
}

// On failure `out` is left unchanged. A numeric reference is not tested against the XML 1.0 set
// here, so "#1" appends U+0001; check_char_reference is the separate test for that.
InterchangeResult<void> unescape_xml_text(std::string_view raw_name, const Decoder& decoder, std::string& out) {
  // The usual references first: ASCII names, so in UTF-8 the raw name is its own decoding.
  if (decoder.encoding() == Encoding::Utf8)
    if (const char c = predefined_entity(raw_name)) {
      out.push_back(c);
      return {};
    }
  // `name` may end up viewing this buffer, so it has to live as long as `name` does.
  std::string scratch;
  std::string_view name = raw_name;
  // Names of plain ASCII are their own UTF-8 decoding.
  if (decoder.encoding() != Encoding::Utf8 || !is_plain_ascii(raw_name, false, 0)) {
    auto decoded = decoder.decode_view(raw_name, scratch);
    if (!decoded) return err(InterchangeError::message("cannot decode XML entity: " + decoder.error_text()));
    name = *decoded;
  }
  if (!name.empty() && name[0] == '#') {
    CharReference r = parse_char_reference(name.substr(1));
    if (r.fault) {
      std::string s = "invalid XML character reference: ";
      s.append(r.fault).append(" in &").append(name).append(";");
      return err(InterchangeError::message(std::move(s)));
    }
    utf8::append(out, r.code_point);
    return {};
  }
  if (const char c = predefined_entity(name)) {
    out.push_back(c);
    return {};
  }
  std::string s = "unresolved XML entity reference: &";
  s.append(name).append(";");
  return err(InterchangeError::message(std::move(s)));
}

namespace {
// The extra bytes of an escaped character (0 for one written as it is).
inline unsigned escape_extra(char ch) {
  switch (ch) {
    case '<':
    case '>': return 3;
    case '&': return 4;
    case '\'':
    case '"': return 5;
    default: return 0;
  }
}

// Any byte outside the first four cases yields "&quot;", so callers must pass only bytes that the
// escaping replaces.
inline const char* escape_of(char ch) {
  switch (ch) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    default: return "&quot;";
  }
}

}  // namespace

std::string_view escaped_form(char ch) { return escape_of(ch); }

// `start` is the first byte not yet copied. For "a<b" the loop copies "a", adds "&lt;" and sets
// start to 2; the last append copies "b". `text` must not view `out`, whose storage can move while
// it grows.
void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = next_escaped(text, 0); i < text.size(); i = next_escaped(text, start)) {
    out.append(text.data() + start, i - start);
    out.append(escape_of(text[i]));
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

std::uint64_t xml_escaped_size(std::string_view text) {
  std::uint64_t n = text.size();
  // "a<b" counts 3 + 3 = 6, the length of "a&lt;b".
  for (std::size_t i = next_escaped(text, 0); i < text.size(); i = next_escaped(text, i + 1)) n += escape_extra(text[i]);
  return n;
}

std::string normalize_name_key(std::string_view text) {
  std::string s(text);
  lower_and_underscore(s);
  return s;
}

}  // namespace quvex::xml
