/*
 * Reads a Quvex document one unit at a time and stops at the first fault. DocumentSource cuts the
 * input into logical lines without comments and blanks, parse_item_of_line turns a line into a
 * LineItem, and Blocks stores the items in records by their field descriptions, recursing into
 * nested blocks. DocumentParser drives this: the prologue is read on opening, after which
 * read_unit_opening and read_unit_body must alternate, as next_unit does. Line text and item names
 * are views into the source's buffers and hold only until the next line is read.
 */
#include "quvex/document_parser.hpp"

#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/siphash.hpp"
#include "base/text.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "model/record_fields.hpp"

namespace quvex::document {
namespace {

using Diag = DocumentDiagnostic;
using Code = DiagnosticCode;

inline ParseStatus success() { return std::monostate{}; }

Err<Diag> fail(Code code, std::string message, DocumentSpan span) {
  return err(Diag::at(code, std::move(message), span));
}

// Here p counts bytes from the start of the line's content, not of the line; position_at adds the
// indentation. The resulting span is a single point.
Err<Diag> fail_at(const LogicalLine& line, std::size_t p, Code code, std::string message) {
  return fail(code, std::move(message), DocumentSpan::point(line.position_at(p)));
}

// ---- messages -------------------------------------------------------------------------------

std::string msg_must_be(std::string_view name, std::string_view shape) {
  std::string m(name);
  m += " must be a ";
  m += shape;
  return m;
}

std::string msg_requires(std::string_view name, std::string_view kind) {
  std::string m(name);
  m += " requires a ";
  m += kind;
  return m;
}

std::string msg_duplicate(std::string_view word, std::string_view key) {
  std::string m("duplicate ");
  m += word;
  m += ' ';
  append_quoted(m, key);
  return m;
}

std::string msg_unknown(std::string_view name, std::string_view label) {
  std::string m("unknown field or block ");
  append_quoted(m, name);
  m += " in ";
  m += label;
  return m;
}

std::string msg_missing(std::string_view label, std::string_view field) {
  std::string m(label);
  m += " block is missing required field ";
  append_quoted(m, field);
  return m;
}

std::string msg_invalid(std::string_view what, std::string_view word) {
  std::string m("invalid ");
  m += what;
  m += " value ";
  append_quoted(m, word);
  return m;
}

// These words complete the "requires a ..." messages, so each must read well after "a".
std::string_view kind_word(ValueKind k) {
  switch (k) {
    case ValueKind::QuotedString: return "quoted string";
    case ValueKind::DecimalInteger: return "decimal integer";
    case ValueKind::EnumIdentifier: return "enum identifier";
    case ValueKind::StringArray: return "JSON string array";
  }
  return "";
}

// ---- item checks ----------------------------------------------------------------------------

Err<Diag> item_fail(const LineItem& item, Code code, std::string message) {
  return fail(code, std::move(message), item.span());
}

// Kept out of line and marked cold so that the shape test, which runs for each item, inlines to a
// single comparison.
[[gnu::noinline, gnu::cold]] Err<Diag> shape_error(const LineItem& item, ItemShape shape) {
  std::string_view word;
  switch (shape) {
    case ItemShape::Property: word = "property"; break;
    case ItemShape::NamedProperty: word = "named property"; break;
    case ItemShape::Block: word = "block"; break;
    case ItemShape::NamedBlock: word = "named block"; break;
  }
  return item_fail(item, Code::Syntax, msg_must_be(item.name, word));
}

inline ParseStatus require_shape(const LineItem& item, ItemShape shape) {
  if (item.shape == shape) [[likely]] return success();
  return shape_error(item, shape);
}

[[gnu::noinline, gnu::cold]] Err<Diag> kind_error(const LineItem& item, std::string_view name, ValueKind kind) {
  return item_fail(item, Code::BadValue, msg_requires(name, kind_word(kind)));
}

inline ParseStatus require_kind(const LineItem& item, std::string_view name, ValueKind kind) {
  if (item.value.kind == kind) [[likely]] return success();
  return kind_error(item, name, kind);
}

// Seen-field sets: one bit per once-only field of a block.
[[gnu::noinline, gnu::cold]] Err<Diag> duplicate_field_error(const LineItem& item) {
  return item_fail(item, Code::Duplicate, msg_duplicate("field", item.name));
}

// The bit is the field's index and must stay below 32, the width of the set. Callers run this
// first, so a repeated field is reported as a duplicate even when its shape or value is wrong too.
inline ParseStatus check_duplicate_field(std::uint32_t& seen, unsigned bit, const LineItem& item) {
  std::uint32_t mask = std::uint32_t{1} << bit;
  if (seen & mask) [[unlikely]] return duplicate_field_error(item);
  seen |= mask;
  return success();
}

Err<Diag> unknown_field_error(const LineItem& item, std::string_view label) {
  return item_fail(item, Code::UnknownField, msg_unknown(item.name, label));
}

// Key sets of maps, target locales and tag maps. Small maps are searched directly; past a few
// entries the keys go into a keyed hash set so that hostile documents stay linear.
class KeySet {
 public:
  // Returns false for a key that is already present. The map itself is not touched: the caller
  // appends the entry after a true answer, and must do so before the next call, because small maps
  // are searched in place of a set.
  template <class V>
  bool insert(const OrderedMap<V>& map, std::string_view key) {
    return insert_impl(map, key, [](const auto& e) -> std::string_view { return e.first; });
  }
  bool insert(const std::vector<TargetData>& targets, std::string_view key) {
    return insert_impl(targets, key, [](const TargetData& t) -> std::string_view { return t.locale; });
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  using Set = std::unordered_set<std::string, KeyedStringHash, std::equal_to<>>;

  // With up to 15 entries stored, a new key is only compared with them. When the 17th key arrives,
  // 16 entries exist, so they and the new key are put into the set. From then on the set alone
  // answers, which is why each later key must pass through here.
  template <class C, class KeyOf>
  bool insert_impl(const C& existing, std::string_view key, KeyOf key_of) {
    if (!big_) {
      for (const auto& e : existing)
        if (key_of(e) == key) return false;
      if (existing.size() < kLinearLimit) return true;
      // The hash key is random for each set, so a document cannot be written in advance to make
      // its keys collide. Twice the current size in buckets leaves room before the first rehash.
      big_ = std::make_unique<Set>(existing.size() * 2, KeyedStringHash{random_sip_key()});
      for (const auto& e : existing) big_->emplace(key_of(e));
      big_->emplace(key);
      return true;
    }
    return big_->emplace(key).second;
  }

  std::unique_ptr<Set> big_;
};

// ---- cursor readers -------------------------------------------------------------------------

constexpr bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ident_start(unsigned char c) { return is_ascii_letter(c) || c == '_'; }
// After the first character an identifier may also hold digits, dots and hyphens, so "a.b-1" is
// one identifier while "1a" is none. Bytes above 0x7F do not qualify, which keeps identifiers
// ASCII.
constexpr bool ident_char_rule(unsigned char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}
// One lookup per byte in the identifier loop.
struct IdentTable {
  bool v[256];
  constexpr IdentTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = ident_char_rule(static_cast<unsigned char>(c));
  }
};
constexpr IdentTable kIdentChars;
inline bool is_ident_char(unsigned char c) { return kIdentChars.v[c]; }

// Walks over the content of one line, that is, without indentation and trailing spaces. Positions
// are relative to the content, as fail_at expects, and peek may be called only when at_end is
// false.
struct Cursor {
  const LogicalLine& line;
  std::string_view s;  // the content
  std::size_t pos = 0;

  bool at_end() const { return pos >= s.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s[pos]); }
  void skip_spaces() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
};

[[gnu::noinline, gnu::cold]] Err<Diag> identifier_error(const Cursor& c) {
  return fail_at(c.line, c.pos, Code::Syntax, "expected identifier");
}

// Moves past an identifier; false (cursor unmoved) when none starts here.
inline bool scan_identifier(Cursor& c, std::string_view& out) {
  if (c.at_end() || !is_ident_start(c.peek())) [[unlikely]] return false;
  const std::size_t start = c.pos;
  const char* d = c.s.data();
  const std::size_t n = c.s.size();
  std::size_t p = start + 1;
  while (p < n && is_ident_char(static_cast<unsigned char>(d[p]))) ++p;
  c.pos = p;
  // The result is a view into the line, not a copy.
  out = std::string_view(d + start, p - start);
  return true;
}

// Four hex digits at `at`; the fault points at the escape's backslash `bs`.
SmallParseResult<std::uint32_t> parse_hex4(Cursor& c, std::size_t at, std::size_t bs) {
  // The callers have already seen the backslash and the 'u', so `at` is at most the size and the
  // subtraction cannot wrap.
  if (c.s.size() - at < 4)
    return fail_at(c.line, bs, Code::BadString, "Unicode escape requires four hexadecimal digits");
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = hex_value(c.s[at + i]);
    if (h < 0) return fail_at(c.line, bs, Code::BadString, "Unicode escape contains a non-hexadecimal digit");
    v = v << 4 | static_cast<std::uint32_t>(h);
  }
  return v;
}

// Cursor on the backslash of "\u"; leaves it after the escape (or the pair).
SmallParseResult<char32_t> parse_unicode_escape(Cursor& c) {
  std::size_t bs = c.pos;
  auto hi = parse_hex4(c, bs + 2, bs);
  if (!hi) return err(std::move(hi).error());
  std::uint32_t u = *hi;
  // The cursor moves past the six bytes of the first escape before the surrogate tests; their
  // faults still point at bs, the start of the whole escape.
  c.pos = bs + 6;
  if (u >= 0xDC00 && u <= 0xDFFF) return fail_at(c.line, bs, Code::BadString, "lone low surrogate is invalid");
  // A value outside the surrogate range is a complete character by itself. What goes on from here
  // is a high surrogate and needs its partner directly behind it.
  if (u < 0xD800 || u > 0xDBFF) return static_cast<char32_t>(u);
  if (c.s.size() - c.pos < 2 || c.s[c.pos] != '\\' || c.s[c.pos + 1] != 'u')
    return fail_at(c.line, bs, Code::BadString, "high surrogate must be followed by a low surrogate");
  auto lo = parse_hex4(c, c.pos + 2, bs);
  if (!lo) return err(std::move(lo).error());
  if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_at(c.line, bs, Code::BadString, "invalid low surrogate");
  c.pos += 6;
  return static_cast<char32_t>(0x10000 + (u - 0xD800) * 0x400 + (*lo - 0xDC00));
}

// Cursor on the opening double quote.
ParseStatus parse_quoted_string(Cursor& c, std::string& out) {
  // The opening quote's position is kept because an unterminated string is reported there and not
  // at the end of the line.
  std::size_t open = c.pos++;
  const char* data = c.s.data();
  const std::size_t n = c.s.size();
  for (;;) {
    // A run of plain characters is copied at once.
    std::size_t run = c.pos;
    // Sixteen (or eight) bytes at a time while none is a quote, a backslash or a control character.
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    while (run + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + run));
      // The unsigned minimum of a byte and 0x1F equals the byte exactly when it is a control
      // character. Bytes from 0x80 up are not matched and are copied as plain text.
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (m != 0) {
        // Each mask bit stands for one byte, so the number of trailing zeros is the distance to
        // the first special byte. The loops below then stop at that same byte.
        run += static_cast<unsigned>(__builtin_ctz(m));
        break;
      }
      run += 16;
    }
#endif
    while (run + 8 <= n) {
      std::uint64_t w;
      // Copying through memcpy permits a load from any address without breaking alignment or
      // aliasing rules.
      std::memcpy(&w, data + run, 8);
      constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
      std::uint64_t q = w ^ (k01 * '"'), b = w ^ (k01 * '\\');
      // Each term sets the top bit of a byte that is a quote, a backslash or below 0x20. A borrow
      // may also mark a byte above a real match, so the word only tells that a match exists; the
      // byte loop below finds where.
      std::uint64_t special = ((q - k01) & ~q) | ((b - k01) & ~b) | ((w - k01 * 0x20) & ~w);
      if (special & k80) break;
      run += 8;
    }
    while (run < n) {
      unsigned char b = static_cast<unsigned char>(data[run]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++run;
    }
    // The run may be empty, as when two escapes follow each other.
    out.append(data + c.pos, run - c.pos);
    c.pos = run;
    if (c.pos >= n) return fail_at(c.line, open, Code::BadString, "unterminated quoted string");
    unsigned char b = static_cast<unsigned char>(data[c.pos]);
    if (b == '"') {
      ++c.pos;
      return success();
    }
    // With the quote and control characters dealt with, the byte can only be a backslash from here
    // on.
    if (b < 0x20) return fail_at(c.line, c.pos, Code::BadString, "unescaped control character in string");
    // An escape.
    std::size_t bs = c.pos;
    if (bs + 1 >= n) return fail_at(c.line, bs, Code::BadString, "unterminated string escape");
    char e = data[bs + 1];
    switch (e) {
      case 'u': {
        auto cp = parse_unicode_escape(c);
        if (!cp) return err(std::move(cp).error());
        utf8::append(out, *cp);
        // The escape parser has already moved the cursor past six or twelve bytes, so the two-byte
        // step at the end of the loop must be skipped.
        continue;
      }
      default: {
        // A zero from the lookup means that the letter is no short escape.
        if (char v = json_short_escape(e)) {
          out.push_back(v);
          break;
        }
        // The whole character after the backslash is decoded, so that the message does not cut a
        // multi-byte character in half.
        auto d = utf8::decode(c.s, bs + 1);
        std::string m("invalid JSON escape `\\");
        m.append(data + bs + 1, d.valid ? d.length : 1);
        m += '`';
        return fail_at(c.line, bs, Code::BadString, std::move(m));
      }
    }
    c.pos = bs + 2;
  }
}

// The first byte picks the kind: a quote, a minus sign or digit, a bracket, or else a bare word.
// The value's text and items must be empty on entry, since strings and array items are appended.
// Whatever follows the value is left for expect_line_end to judge.
ParseStatus parse_value(Cursor& c, DocumentValue& v) {
  if (c.at_end()) return fail_at(c.line, c.pos, Code::BadValue, "missing property value");
  unsigned char b = c.peek();
  if (b == '"') {
    v.kind = ValueKind::QuotedString;
    return parse_quoted_string(c, v.text);
  }
  if (b == '-' || (b >= '0' && b <= '9')) {
    v.kind = ValueKind::DecimalInteger;
    std::size_t start = c.pos;
    // A minus sign is stepped over while counting digits, so a lone "-" is caught, but the
    // conversion still starts at the sign.
    std::size_t p = start + (b == '-');
    std::size_t digits = p;
    while (p < c.s.size() && c.s[p] >= '0' && c.s[p] <= '9') ++p;
    if (p == digits) return fail_at(c.line, start, Code::BadInteger, "integer requires decimal digits");
    // from_chars reports a value that does not fit: -9223372036854775808 is accepted and
    // 9223372036854775808 is not. Leading zeros are allowed, so 007 is 7.
    auto r = std::from_chars(c.s.data() + start, c.s.data() + p, v.integer);
    if (r.ec != std::errc() || r.ptr != c.s.data() + p)
      return fail_at(c.line, start, Code::BadInteger, "integer is outside the signed 64-bit range");
    c.pos = p;
    return success();
  }
  if (b == '[') {
    v.kind = ValueKind::StringArray;
    ++c.pos;
    c.skip_spaces();
    if (!c.at_end() && c.peek() == ']') {
      ++c.pos;
      return success();
    }
    for (;;) {
      // This also runs after a comma, so a trailing comma fails: in ["a",] the bracket stands
      // where a quote is required.
      if (c.at_end() || c.peek() != '"')
        return fail_at(c.line, c.pos, Code::BadValue, "string arrays may contain only quoted strings");
      std::string item;
      QUVEX_TRY(parse_quoted_string(c, item));
      v.items.push_back(std::move(item));
      c.skip_spaces();
      if (!c.at_end() && c.peek() == ',') {
        ++c.pos;
        c.skip_spaces();
        continue;
      }
      if (!c.at_end() && c.peek() == ']') {
        ++c.pos;
        return success();
      }
      return fail_at(c.line, c.pos, Code::Syntax, "expected `,` or `]` in string array");
    }
  }
  // A bare word is accepted here whatever it says; whether it names a known value is decided by
  // the field it goes to.
  v.kind = ValueKind::EnumIdentifier;
  std::string_view id;
  if (!scan_identifier(c, id)) return identifier_error(c);
  v.text.assign(id.data(), id.size());
  return success();
}

[[gnu::noinline, gnu::cold]] Err<Diag> trailing_error(const Cursor& c) {
  return fail_at(c.line, c.pos, Code::Syntax, "unexpected trailing content");
}

// Spaces may follow a complete item, but nothing else may, so "a = 12x" reads the integer 12 and
// then fails at the x.
inline ParseStatus expect_line_end(Cursor& c) {
  c.skip_spaces();
  if (!c.at_end()) [[unlikely]] return trailing_error(c);
  return success();
}

// The first line feed in `p[0, n)` (n when there is none), and whether a byte before it has its
// high bit set (the line then needs the full UTF-8 check).
inline std::size_t find_line_end(const char* p, std::size_t n, bool& high) {
  std::size_t i = 0;
  unsigned hi = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    unsigned h = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (m != 0) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(m));
      // Only bytes before the line feed count: with the line feed at index 5 the mask is 0x1F, so
      // a high byte belonging to the next line does not trigger the UTF-8 check of this one.
      high = (hi | (h & ((1u << k) - 1))) != 0;
      return i + k;
    }
    hi |= h;
  }
#endif
  // Handles the last bytes that do not fill a block of sixteen, or the whole range when SSE2 is
  // not available.
  for (; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '\n') break;
    hi |= b & 0x80u;
  }
  high = hi != 0;
  return i;
}

bool has_high_byte(std::string_view text) {
  bool high = false;
  for (unsigned char b : text) high |= (b & 0x80u) != 0;
  return high;
}

// The full UTF-8 check of a line that holds a non-ASCII byte.
[[gnu::noinline]] ParseStatus check_utf8(const LogicalLine& line) {
  const std::string_view text = line.text;
  // The fault is placed just behind the valid prefix. For bytes 'a', 'b', 0xFF on a line starting
  // at offset 100, that is offset 102 and column 3.
  std::size_t valid = utf8::valid_prefix(text);
  if (valid == text.size()) return success();
  return fail(Code::InvalidUtf8, "input is not valid UTF-8",
              DocumentSpan::point({saturating_add(line.start_offset, valid), line.line,
                                   saturating_add(1, utf8::count_scalars(text.substr(0, valid)))}));
}

}  // namespace

// ---- lines ----------------------------------------------------------------------------------

DocumentPosition LogicalLine::position_at(std::size_t p) const {
  // Offsets count bytes while columns count characters from 1, so the two drift apart after a
  // non-ASCII character. With an indentation of 2 and p = 1 in an ASCII line, the column is 4. A
  // position past the end is clamped to the end of the line.
  std::size_t byte = static_cast<std::size_t>(indent) + p;
  if (byte > text.size()) byte = text.size();
  return {saturating_add(start_offset, byte), line, saturating_add(1, utf8::count_scalars(text.substr(0, byte)))};
}

DocumentSpan LogicalLine::content_span() const {
  return {position_at(0), position_at(content_length)};
}

// Finds where the last whole character of a byte string ends. For the bytes 0x61 0xC3, which break
// off inside a character, the length is 1 and the column 2.
PrefixPosition prefix_position(std::string_view bytes) {
  std::size_t n = utf8::valid_prefix(bytes);
  return {n, saturating_add(1, utf8::count_scalars(bytes.substr(0, n)))};
}

DocumentSource::DocumentSource(FileReader reader) : reader_(std::move(reader)) {}

// The position just after all input taken so far, given as column 1 of the line after the last one
// counted.
DocumentPosition DocumentSource::end_position() const { return {offset_, saturating_add(line_counter_, 1), 1}; }

// Takes one physical line into `text`; false at end of input.
SmallParseResult<bool> DocumentSource::read_physical_line(std::string_view& text) {
  // The counter itself is advanced only when the line is complete, so faults on the way use this
  // number.
  const std::uint64_t line_no = saturating_add(line_counter_, 1);
  const std::uint64_t start = offset_;
  line_buf_.clear();
  std::uint64_t total = 0;  // bytes of this line taken so far, line feed excluded
  bool spanning = false;     // the line is being collected in line_buf_
  bool any = false;
  for (;;) {
    std::string_view buf = reader_.buffered();
    if (buf.empty()) {
      auto more = reader_.fill();
      if (!more) {
        return err(Diag::read_failure(std::move(more).error(),
                                      DocumentSpan::point({saturating_add(start, total), line_no, 1})));
      }
      if (!*more) {
        // End of input with no byte taken means there is no further line, so a final line feed
        // does not produce an extra empty one.
        if (!any) return false;
        break;  // last line without a line feed
      }
      buf = reader_.buffered();
    }
    any = true;
    // One byte beyond the limit is searched, so that a line of exactly kLineLimit bytes still
    // finds its line feed. The total does not exceed the limit at this point, so the subtraction
    // cannot wrap.
    const std::uint64_t allowance = kLineLimit + 1 - total;
    const std::size_t scan = buf.size() < allowance ? buf.size() : static_cast<std::size_t>(allowance);
    const void* lf = std::memchr(buf.data(), '\n', scan);
    if (lf) {
      std::size_t i = static_cast<const char*>(lf) - buf.data();
      total += i;
      if (spanning) {
        line_buf_.append(buf.data(), i);
      } else {
        // A line found whole in the buffer is not copied; the view refers to the reader's buffer
        // even though the bytes are consumed next.
        text = buf.substr(0, i);
      }
      reader_.consume(i + 1);
      offset_ = saturating_add(offset_, i + 1);
      line_counter_ = line_no;
      // Set after the last append, since appending may move the string's characters.
      if (spanning) text = line_buf_;
      return true;
    }
    if (total + scan > kLineLimit) {
      // Over the limit: report at the end of the valid prefix of the first kLineLimit bytes.
      line_buf_.append(buf.data(), static_cast<std::size_t>(kLineLimit - total));
      // The cut at the limit may fall inside a character, so the reported position steps back to
      // the last whole one.
      auto pp = prefix_position(line_buf_);
      std::string m("line exceeds ");
      append_decimal(m, kLineLimit);
      m += " bytes";
      return fail(Code::LineTooLong, std::move(m), DocumentSpan::point({saturating_add(start, pp.length), line_no, pp.column}));
    }
    // The partial line is saved before it is consumed, because the next fill may reuse the buffer.
    // Later pieces are appended to it.
    line_buf_.append(buf.data(), scan);
    spanning = true;
    total += scan;
    reader_.consume(scan);
    offset_ = saturating_add(offset_, scan);
  }
  line_counter_ = line_no;
  // A last line without a line feed has passed through the copying branch, so its text is complete
  // in line_buf_.
  text = line_buf_;
  return true;
}

SmallParseResult<bool> DocumentSource::read_logical_line(LogicalLine& line) {
  // A line that ends inside the buffer is taken in place; the buffer is shorter than the line
  // limit, so such a line never exceeds it. Everything else goes through read_physical_line.
  static_assert(FileReader::kBufferSize <= kLineLimit);
  for (;;) {
    const std::uint64_t start = offset_;
    // The text as two scalars: a string_view kept on the stack would be stored in halves and
    // read back whole, which the processor cannot forward.
    const char* p;
    std::size_t size;
    bool high = false;
    std::string_view buf = reader_.buffered();
    // A result equal to the buffer's size means that no line feed was found, which includes an
    // empty buffer.
    std::size_t i = find_line_end(buf.data(), buf.size(), high);
    if (i < buf.size()) [[likely]] {
      p = buf.data();
      size = i;
      reader_.consume(i + 1);
      offset_ = saturating_add(offset_, i + 1);
      line_counter_ = saturating_add(line_counter_, 1);
    } else {
      std::string_view spanning;
      auto got = read_physical_line(spanning);
      if (!got) return err(std::move(got).error());
      if (!*got) return false;
      p = spanning.data();
      size = spanning.size();
      high = has_high_byte(spanning);
    }
    // One carriage return before the line feed is dropped, so CRLF files read alike. The offset
    // has already counted it, which keeps later positions true to the input.
    if (size != 0 && p[size - 1] == '\r') --size;

    line.text = std::string_view(p, size);
    line.line = line_counter_;
    line.start_offset = start;

    // Runs before comments are skipped, so a comment must be valid UTF-8 as well. A line of pure
    // ASCII needs no check.
    if (high) [[unlikely]] QUVEX_TRY(check_utf8(line));

    std::size_t k = 0;
    while (k < size && p[k] == ' ') ++k;
    // Looks past tabs as well as spaces, so that a comment line may be indented in any manner; the
    // rules below do not apply to it.
    std::size_t first = k;
    while (first < size && (p[first] == ' ' || p[first] == '\t')) ++first;
    if (first < size && p[first] == '#') continue;  // comment line

    // The first k bytes are spaces, so here byte offset and column advance together.
    auto here = [&] { return DocumentSpan::point({saturating_add(start, k), line.line, saturating_add(1, k)}); };
    if (k < size && p[k] == '\t')
      return fail(Code::Indentation, "tab characters are not permitted in indentation", here());
    // These checks come before the blank-line test: a line of two spaces is skipped, but one of
    // three spaces is a fault.
    if (k % 2 != 0) return fail(Code::Indentation, "indentation must use multiples of two spaces", here());
    if (k / 2 > kNestingLimit) {
      std::string m("nesting depth ");
      append_decimal(m, k / 2);
      m += " exceeds configured limit ";
      append_decimal(m, kNestingLimit);
      return fail(Code::NestingTooDeep, std::move(m), here());
    }
    // Only spaces are trimmed at the end; a trailing tab stays in the content and is reported
    // later as part of the item.
    std::size_t end = size;
    while (end > k && p[end - 1] == ' ') --end;
    if (end == k) continue;  // blank line
    line.indent = static_cast<std::uint32_t>(k);
    line.depth = static_cast<std::uint32_t>(k / 2);
    // At least 1 here, because blank lines were skipped, so callers may look at the first content
    // byte.
    line.content_length = end - k;
    return true;
  }
}

namespace {

// For depth 2 and a line indented by two spaces the text is "expected 4 spaces of indentation,
// found 2".
[[gnu::noinline, gnu::cold]] Err<Diag> check_indentation_error(const LogicalLine& line, std::uint32_t depth) {
  std::string m("expected ");
  append_decimal(m, std::uint64_t{depth} * 2);
  m += " spaces of indentation, found ";
  append_decimal(m, line.indent);
  return fail(Code::Indentation, std::move(m), line.content_span());
}

ParseStatus check_indentation(const LogicalLine& line, std::uint32_t depth) {
  if (line.depth == depth) return success();
  return check_indentation_error(line, depth);
}

}  // namespace

// ---- line grammar ---------------------------------------------------------------------------

namespace {

// Parses the content of `item.line` into the item.
ParseStatus parse_item_of_line(LineItem& item) {
  const LogicalLine& line = item.line;
  // The item is reused from line to line. Its buffers are cleared, not replaced, to keep their
  // capacity, and they must be empty because the string reader appends.
  item.key.clear();
  item.value.text.clear();
  item.value.items.clear();
  item.value.integer = 0;
  Cursor c{line, line.content()};
  if (!scan_identifier(c, item.name)) return identifier_error(c);
  c.skip_spaces();
  if (c.at_end()) return fail_at(line, c.pos, Code::Syntax, "expected `{`, `=`, or a quoted key");
  bool keyed = false;
  if (c.peek() == '"') {
    QUVEX_TRY(parse_quoted_string(c, item.key));
    // A flag is needed because a quoted key may be the empty string.
    keyed = true;
    c.skip_spaces();
    if (c.at_end() || (c.peek() != '=' && c.peek() != '{'))
      return fail_at(line, c.pos, Code::Syntax, "expected `{` or `=`");
  }
  if (c.peek() == '=') {
    ++c.pos;
    c.skip_spaces();
    QUVEX_TRY(parse_value(c, item.value));
    QUVEX_TRY(expect_line_end(c));
    item.shape = keyed ? ItemShape::NamedProperty : ItemShape::Property;
    return success();
  }
  if (c.peek() == '{') {
    ++c.pos;
    // The opening brace must end its line, so a block cannot be written on one line.
    QUVEX_TRY(expect_line_end(c));
    item.shape = keyed ? ItemShape::NamedBlock : ItemShape::Block;
    return success();
  }
  // Only items without a key get here, since the text after a quoted key was checked above.
  return fail_at(line, c.pos, Code::Syntax, "expected `{`, `=`, or a quoted key");
}

}  // namespace

// For callers that read the line themselves, namely the prologue and the unit opening; blocks read
// straight into the item.
ParseStatus parse_line_item(const LogicalLine& line, LineItem& item) {
  item.line = line;
  return parse_item_of_line(item);
}

// ---- block parsers --------------------------------------------------------------------------

namespace {

// Parses the bodies of blocks whose opening line has already been read. Each level expects its
// items at depth d and its closing brace at d - 1, so nesting is checked by indentation as well as
// by braces. It borrows the source, which must outlive it, and leaves the source just behind the
// block on success.
class Blocks {
 public:
  explicit Blocks(DocumentSource& src) : src_(src) {}

  // The next item of a block into `item`, or false at its closing brace (whose span is kept).
  SmallParseResult<bool> next_block_line(std::uint32_t d, std::string_view label, LineItem& item) {
    // The line is read into the item itself: copying a just-written line costs a stall.
    LogicalLine& line = item.line;
    auto got = src_.read_logical_line(line);
    if (!got) return err(std::move(got).error());
    if (!*got) {
      std::string m("unclosed ");
      m += label;
      m += " block";
      return fail(Code::UnclosedBlock, std::move(m), DocumentSpan::point(src_.end_position()));
    }
    if (line.content_length == 1 && line.text[line.indent] == '}') {
      // The indentation consists of spaces alone, so the brace's column follows from it without
      // counting characters.
      DocumentPosition at{line.start_offset + line.indent, line.line, std::uint64_t{line.indent} + 1};
      DocumentPosition after{at.offset + 1, at.line, at.column + 1};
      brace_ = {at, after};
      // The brace belongs one level above the items: for the items of a unit, d is 1 and the brace
      // stands at depth 0. Another depth gets a message naming the block instead of the general
      // indentation fault.
      if (line.depth + 1 == d) return false;
      std::string m("closing brace for ");
      m += label;
      m += " has the wrong indentation";
      return fail(Code::Indentation, std::move(m), brace_);
    }
    if (line.depth != d) [[unlikely]]
      return check_indentation_error(line, d);
    QUVEX_TRY(parse_item_of_line(item));
    return true;
  }

  // extension / attribute lines.
  static ParseStatus parse_map_entry(LineItem& item, StringMap& map, KeySet& keys) {
    QUVEX_TRY(require_shape(item, ItemShape::NamedProperty));
    // The key must be checked before it is moved into the map below; afterwards item.key no longer
    // holds it.
    if (!keys.insert(map, item.key)) return item_fail(item, Code::Duplicate, msg_duplicate("map key", item.key));
    if (item.value.kind != ValueKind::QuotedString)
      return item_fail(item, Code::BadValue, msg_requires("map value", "quoted string"));
    map.emplace_back(std::move(item.key), std::move(item.value.text));
    return success();
  }

  // The tests run in a fixed order: repetition, shape, then kind of value. The order settles which
  // fault is reported when a line has several, and the slot is written only after all have passed.
  static ParseStatus parse_string_field(LineItem& item, std::uint32_t& seen, unsigned bit,
                                              std::optional<std::string>& slot) {
    QUVEX_TRY(check_duplicate_field(seen, bit, item));
    QUVEX_TRY(require_shape(item, ItemShape::Property));
    QUVEX_TRY(require_kind(item, item.name, ValueKind::QuotedString));
    slot = std::move(item.value.text);
    return success();
  }

  static ParseStatus parse_string_field(LineItem& item, std::uint32_t& seen, unsigned bit, std::string& slot) {
    QUVEX_TRY(check_duplicate_field(seen, bit, item));
    QUVEX_TRY(require_shape(item, ItemShape::Property));
    QUVEX_TRY(require_kind(item, item.name, ValueKind::QuotedString));
    slot = std::move(item.value.text);
    return success();
  }

  static ParseStatus parse_integer_field(LineItem& item, std::uint32_t& seen, unsigned bit,
                                               std::optional<std::int64_t>& slot) {
    QUVEX_TRY(check_duplicate_field(seen, bit, item));
    QUVEX_TRY(require_shape(item, ItemShape::Property));
    QUVEX_TRY(require_kind(item, item.name, ValueKind::DecimalInteger));
    slot = item.value.integer;
    return success();
  }

  static ParseResult<TranslationStatus> parse_status_value(const LineItem& item) {
    if (item.value.kind != ValueKind::EnumIdentifier)
      return item_fail(item, Code::BadValue, msg_requires("status", "enum identifier"));
    auto s = parse_unit_status(item.value.text);
    if (!s) return item_fail(item, Code::BadEnumWord, msg_invalid("status", item.value.text));
    return *s;
  }

  // Once-only blocks: repetition, then the block shape.
  static ParseStatus once_block(std::uint32_t& seen, unsigned bit, const LineItem& it) {
    QUVEX_TRY(check_duplicate_field(seen, bit, it));
    return require_shape(it, ItemShape::Block);
  }

  ParseResult<DocumentHeader> parse_header_block() {
    DocumentHeader h;
    QUVEX_TRY(parse_record(1, h));
    return h;
  }

  ParseStatus parse_unit_block(Data& d) { return parse_record(1, d); }

  ParseStatus parse_parts_block(std::uint32_t d, std::vector<SegmentPart>& parts) {
    // The two keywords come from the record descriptions, so a renamed keyword needs no change
    // here.
    static constexpr std::string_view kText = fields::kField<TextPart, 0>.doc;
    static constexpr std::string_view kCode = fields::kField<CodePart, 0>.doc;
    LineItem it;
    for (;;) {
      auto more = next_block_line(d, "parts", it);
      if (!more) return err(std::move(more).error());
      if (!*more) return success();
      QUVEX_TRY(require_shape(it, ItemShape::Property));
      QUVEX_TRY(require_kind(it, it.name, ValueKind::QuotedString));
      // Text and code lines may repeat and mix freely; their order in the block is the order of
      // the parts.
      if (is_word(it.name, kText)) parts.emplace_back(TextPart{std::move(it.value.text)});
      else if (is_word(it.name, kCode)) parts.emplace_back(CodePart{std::move(it.value.text)});
      else return unknown_field_error(it, "parts");
    }
  }

  // The block of a described record: each item goes to the field whose keyword it names; once-only
  // fields are marked in `seen` by field index; required fields are checked at the closing brace.
  template <fields::Described R>
  ParseStatus parse_record(std::uint32_t d, R& r) {
    using Desc = fields::Record<R>;
    // Field i owns bit i, so a record parsed here can have at most 32 once-only fields.
    std::uint32_t seen = 0;
    // Each field has its own key set, so the same key may occur in two different maps of one
    // record, while entries of one map stay unique even when other fields stand between them.
    KeySet keys[fields::kFieldCount<R>];
    LineItem it;
    for (;;) {
      auto more = next_block_line(d, Desc::label, it);
      if (!more) return err(std::move(more).error());
      if (!*more) return check_required(r, seen);
      std::optional<ParseStatus> st;
      // The visitor returns true to try the next field and false to stop. A field that is the
      // block's own key is passed over: its value comes from the quoted key of the opening line,
      // as with a target's locale.
      fields::all_field_indices<R>([&](auto i) {
        constexpr auto f = fields::kField<R, i>;
        if constexpr (f.has(fields::kKey)) {
          return true;
        } else {
          if (!is_word(it.name, f.doc)) return true;
          // A keyword shared by a property and a block family: the property takes the property.
          if constexpr (kSharedKeyword<R, i>) {
            if (it.shape != ItemShape::Property) return true;
          }
          // st is filled for a matching field whether its parsing worked or not, so an empty st
          // means that no field took the item.
          st.emplace(parse_field(it, seen, i, f.doc, f.of(r), keys[i]));
          return false;
        }
      });
      if (!st) [[unlikely]] return unknown_item(it, r);
      QUVEX_TRY(std::move(*st));
    }
  }

 private:
  // A property field whose keyword a later field of the record also uses.
  template <class R, std::size_t I>
  static constexpr bool kSharedKeyword = [] {
    // Only fields with a later index are compared, so the earlier of two fields sharing a keyword
    // counts as the shared one. It takes the property form and lets other shapes pass on to the
    // later field.
    bool shared = false;
    fields::all_field_indices<R>([&](auto j) {
      if constexpr (j > I) shared = shared || fields::kField<R, j>.doc == fields::kField<R, I>.doc;
      return true;
    });
    return shared;
  }();

  static bool is_word(std::string_view name, std::string_view word) {
    return name.size() == word.size() && std::memcmp(name.data(), word.data(), word.size()) == 0;
  }

  template <class R>
  [[gnu::noinline, gnu::cold]] static Err<Diag> unknown_item(const LineItem& it, const R&) {
    // A record marked properties_only has no nested blocks, so its message says "field" and not
    // "field or block".
    if constexpr (requires { fields::Record<R>::properties_only; }) {
      std::string msg("unknown field ");
      append_quoted(msg, it.name);
      msg += " in ";
      msg += fields::Record<R>::label;
      return item_fail(it, Code::UnknownField, std::move(msg));
    } else {
      return unknown_field_error(it, fields::Record<R>::label);
    }
  }

  template <class R>
  ParseStatus check_required(const R&, std::uint32_t seen) {
    // Reports the first required field, in field order, whose bit is not set, at the closing brace
    // that next_block_line has just stored. Maps, targets and comments do not set a bit, so
    // marking such a field as required would make it count as missing in every block.
    std::optional<ParseStatus> st;
    fields::all_field_indices<R>([&](auto i) {
      constexpr auto f = fields::kField<R, i>;
      if (!f.has(fields::kRequired) || (seen & (1u << i))) return true;
      st.emplace(fail(Code::MissingField, msg_missing(fields::Record<R>::label, f.doc), brace_));
      return false;
    });
    if (st) [[unlikely]] return std::move(*st);
    return success();
  }

  // ---- one item into one field, by the field's type ----

  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 std::string& slot, KeySet&) {
    return parse_string_field(it, seen, bit, slot);
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 std::optional<std::string>& slot, KeySet&) {
    return parse_string_field(it, seen, bit, slot);
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 std::optional<std::int64_t>& slot, KeySet&) {
    return parse_integer_field(it, seen, bit, slot);
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 std::int64_t& slot, KeySet&) {
    QUVEX_TRY(check_duplicate_field(seen, bit, it));
    QUVEX_TRY(require_shape(it, ItemShape::Property));
    QUVEX_TRY(require_kind(it, it.name, ValueKind::DecimalInteger));
    slot = it.value.integer;
    return success();
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 std::vector<std::string>& slot, KeySet&) {
    QUVEX_TRY(check_duplicate_field(seen, bit, it));
    QUVEX_TRY(require_shape(it, ItemShape::Property));
    QUVEX_TRY(require_kind(it, it.name, ValueKind::StringArray));
    slot = std::move(it.value.items);
    return success();
  }
  // Shared by the enum fields: the word is looked up by the given function, and an unknown word is
  // reported under the field's own name.
  template <class E>
  static ParseStatus parse_word_field(LineItem& it, std::uint32_t& seen, unsigned bit, E& slot,
                                      std::optional<E> (*parse)(std::string_view)) {
    QUVEX_TRY(check_duplicate_field(seen, bit, it));
    QUVEX_TRY(require_shape(it, ItemShape::Property));
    QUVEX_TRY(require_kind(it, it.name, ValueKind::EnumIdentifier));
    auto w = parse(it.value.text);
    if (!w) return item_fail(it, Code::BadEnumWord, msg_invalid(it.name, it.value.text));
    slot = *w;
    return success();
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 TranslationStatus& slot, KeySet&) {
    return parse_word_field(it, seen, bit, slot, parse_unit_status);
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 TieType& slot, KeySet&) {
    return parse_word_field(it, seen, bit, slot, parse_inline_kind);
  }
  static ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                                 std::optional<PluralCategory>& slot, KeySet&) {
    // Parsed into a local first, so the optional stays empty if the word is rejected.
    PluralCategory c{};
    QUVEX_TRY(parse_word_field(it, seen, bit, c, parse_plural_category));
    slot = c;
    return success();
  }
  // One line adds one entry, so the keyword may repeat and `seen` is not used; only the keys must
  // differ.
  static ParseStatus parse_field(LineItem& it, std::uint32_t&, unsigned, std::string_view, StringMap& slot,
                                 KeySet& keys) {
    return parse_map_entry(it, slot, keys);
  }
  ParseStatus parse_field(LineItem& it, std::uint32_t&, unsigned, std::string_view doc, TagMap& slot,
                          KeySet& keys) {
    QUVEX_TRY(require_shape(it, ItemShape::NamedBlock));
    if (!keys.insert(slot, it.key)) [[unlikely]] return duplicate_tag_key(it, doc);
    // The reference stays good during the nested parse, because that call writes into this entry
    // and does not add to the list that holds it.
    auto& entry = slot.emplace_back(std::move(it.key), TieData{});
    return parse_record(it.line.depth + 1, entry.second);
  }
  ParseStatus parse_field(LineItem& it, std::uint32_t&, unsigned, std::string_view, std::vector<TargetData>& slot,
                          KeySet& keys) {
    QUVEX_TRY(require_shape(it, ItemShape::NamedBlock));
    if (!keys.insert(slot, it.key))
      return item_fail(it, Code::Duplicate, msg_duplicate("target locale", it.key));
    TargetData& t = slot.emplace_back();
    // The locale must be set before the next target is read, as the key set compares new keys with
    // the locales already in the list.
    t.locale = std::move(it.key);
    return parse_record(it.line.depth + 1, t);
  }
  ParseStatus parse_field(LineItem& it, std::uint32_t&, unsigned, std::string_view, CommentList& slot,
                          KeySet&) {
    // Comment blocks have no key and may repeat; each one adds an element in document order.
    QUVEX_TRY(require_shape(it, ItemShape::Block));
    return parse_record(it.line.depth + 1, slot.emplace_back());
  }
  ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view,
                          std::vector<SegmentPart>& slot, KeySet&) {
    QUVEX_TRY(once_block(seen, bit, it));
    return parse_parts_block(it.line.depth + 1, slot);
  }
  template <fields::Described R>
  ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view, R& slot, KeySet&) {
    QUVEX_TRY(once_block(seen, bit, it));
    return parse_record(it.line.depth + 1, slot);
  }
  template <fields::Described R>
  ParseStatus parse_field(LineItem& it, std::uint32_t& seen, unsigned bit, std::string_view, std::optional<R>& slot,
                          KeySet&) {
    QUVEX_TRY(once_block(seen, bit, it));
    // The record is created before its block is read, so a block without items still counts as
    // present, provided none of its fields is required.
    return parse_record(it.line.depth + 1, slot.emplace());
  }

  // "source tag key" for the keyword source_tag.
  [[gnu::noinline, gnu::cold]] static Err<Diag> duplicate_tag_key(const LineItem& it, std::string_view doc) {
    // Underscores become spaces in the message: the keyword source_tag gives "duplicate source tag
    // key" followed by the quoted key.
    std::string word(doc);
    for (char& c : word)
      if (c == '_') c = ' ';
    word += " key";
    return item_fail(it, Code::Duplicate, msg_duplicate(word, it.key));
  }

  DocumentSource& src_;
  // The span of the last closing brace read, kept for reporting missing fields. Nested blocks
  // overwrite it, but a block's own brace is read last, right before the check.
  DocumentSpan brace_;
};

}  // namespace

// ---- the document ---------------------------------------------------------------------------

ParseResult<DocumentParser> DocumentParser::open(const std::string& path) {
  // Only a failure to open takes the diagnostic's I/O form with the path; faults in the first
  // lines come from read_prologue.
  auto reader = FileReader::open(path);
  if (!reader) return err(Diag::open_failure(path, std::move(reader).error()));
  return from_reader(std::move(*reader));
}

ParseResult<DocumentParser> DocumentParser::from_reader(FileReader reader) {
  DocumentParser p(std::move(reader));
  // The prologue is read before the parser is handed out, so a caller gets one that already stands
  // at the first unit.
  QUVEX_TRY(p.read_prologue());
  return p;
}

ParseStatus DocumentParser::read_prologue() {
  static constexpr std::string_view kMagic = "@quvex 1";
  LogicalLine line;
  // Comments and blank lines are skipped here too, so they may come before the magic line.
  auto first = source_.read_logical_line(line);
  if (!first) return err(std::move(first).error());
  if (!*first) return fail(Code::MagicLine, "missing Quvex magic line", DocumentSpan::point(source_.end_position()));
  {
    QUVEX_TRY(check_indentation(line, 0));
    std::string_view content = line.content();
    if (content != kMagic) {
      std::string expected("expected magic line ");
      append_quoted(expected, kMagic);
      // Seven characters are "@quvex" and the space. Without them the line is no magic line at
      // all, and the fault is not about the version.
      if (content.size() < 7 || content.substr(0, 7) != "@quvex ")
        return fail(Code::MagicLine, std::move(expected), line.content_span());
      std::string_view rest = content.substr(7);
      // An unsigned 32-bit number with an optional plus sign whose value is 1 is the right version
      // spelled the wrong way.
      std::string_view digits = rest;
      // "+1" and "01" have the value 1 and get the "expected magic line" fault, while "2" or "abc"
      // is reported as an unsupported version.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      bool number = !digits.empty();
      std::uint64_t value = 0;
      for (char ch : digits) {
        if (ch < '0' || ch > '9') {
          number = false;
          break;
        }
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
        // Stopping beyond 32 bits keeps the value small enough that the next multiplication by ten
        // cannot overflow.
        if (value > 0xFFFFFFFFull) {
          number = false;
          break;
        }
      }
      if (number && value == 1) return fail(Code::MagicLine, std::move(expected), line.content_span());
      std::string m("unsupported Quvex schema version ");
      append_quoted(m, rest);
      return fail(Code::SchemaVersion, std::move(m), line.content_span());
    }
  }
  auto second = source_.read_logical_line(line);
  if (!second) return err(std::move(second).error());
  if (!*second)
    return fail(Code::DocumentBlock, "missing document block", DocumentSpan::point(source_.end_position()));
  QUVEX_TRY(check_indentation(line, 0));
  LineItem item;
  QUVEX_TRY(parse_line_item(line, item));
  if (item.name != "document" || item.shape != ItemShape::Block)
    return fail(Code::DocumentBlock, "expected `document {` after the magic line", item.span());
  // The opening line is consumed, so the header's fields are read from the next line on, up to the
  // closing brace.
  Blocks blocks(source_);
  auto header = blocks.parse_header_block();
  if (!header) return err(std::move(header).error());
  header_ = std::move(*header);
  return success();
}

// Leaves the source at the first line of the unit's body, so read_unit_body must follow before the
// next opening is read. A false answer means the input has ended between units.
SmallParseResult<bool> DocumentParser::read_unit_opening(std::string& id) {
  if (at_end_) return false;
  LogicalLine line;
  auto got = source_.read_logical_line(line);
  if (!got) return err(std::move(got).error());
  if (!*got) {
    // Remembered, so that further calls answer false without touching the source again.
    at_end_ = true;
    return false;
  }
  QUVEX_TRY(check_indentation(line, 0));
  LineItem item;
  QUVEX_TRY(parse_line_item(line, item));
  // Stored before the checks, so the span of the line is known even when it turns out not to be a
  // proper unit opening.
  opening_span_ = item.span();
  if (item.name != "unit")
    return fail(Code::Syntax, "expected a top-level `unit \"id\" {` block", opening_span_);
  QUVEX_TRY(require_shape(item, ItemShape::NamedBlock));
  // The key is an owned string, unlike the item's name, so the id outlives the line it came from.
  id = std::move(item.key);
  return true;
}

ParseResult<std::optional<std::string>> DocumentParser::read_unit_opening() {
  std::string id;
  auto got = read_unit_opening(id);
  if (!got) return err(std::move(got).error());
  if (!*got) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

// Valid only after a successful read_unit_opening. Fields that the block does not name keep their
// old contents, and list entries are appended, so out should be a fresh Data.
ParseStatus DocumentParser::read_unit_body(Data& out) {
  Blocks blocks(source_);
  return blocks.parse_unit_block(out);
}

ParseResult<Data> DocumentParser::read_unit_body() {
  Data d;
  QUVEX_TRY(read_unit_body(d));
  return d;
}

SmallParseResult<bool> DocumentParser::next_unit(UnitEntry& out) {
  auto got = read_unit_opening(out.unit_id);
  // A fault and the end of input are both handed on unchanged; in neither case is there a body to
  // read.
  if (!got || !*got) return got;
  QUVEX_TRY(read_unit_body(out.data));
  return true;
}

// Wraps the variant above: an empty optional means the end of the document, while a fault comes
// back as the error.
ParseResult<std::optional<UnitEntry>> DocumentParser::next_unit() {
  UnitEntry entry;
  auto got = next_unit(entry);
  if (!got) return err(std::move(got).error());
  if (!*got) return std::optional<UnitEntry>();
  return std::optional<UnitEntry>(std::move(entry));
}

}  // namespace quvex::document
