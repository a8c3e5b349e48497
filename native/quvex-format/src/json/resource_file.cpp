/*
 * Streams one JSON object from a file and hands out its string members one per call, however
 * deeply nested in objects, each with the names of the objects around it. Opening the document
 * steps past the root's brace; from then on the member reader keeps a stack of open objects and a
 * matching path, and sends numbers, literals and arrays to the skipping code, which checks their
 * syntax and drops them. String tokens are decoded in the input buffer where they fit there and
 * gathered in a separate buffer where they don't. A running byte offset moves with the input,
 * because syntax errors end with it.
 */
#include "json/resource_file.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "base/json_string.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quvex::json {

namespace {

// Input that stops where a value should start, as in {"a": with nothing after it, is reported with
// kEndOfJson; a stop inside a string or where punctuation is due, as in {"a":1, gets kEndOfInput.
constexpr std::string_view kEndOfInput = "Unexpected end of input";
constexpr std::string_view kEndOfJson = "Unexpected end of JSON";
constexpr std::string_view kSeparator = "Expected a JSON separator";
constexpr std::string_view kTrailing = "Trailing JSON data";
// "JSON nesting exceeds the 256-level safety limit" at the default.
std::string nesting_message(std::size_t limit) {
  return limit_message("JSON nesting exceeds the ", limit, "-level safety limit", LimitUnit::Count);
}

// A colon, quotation mark or opening bracket does not end a scalar, so 1:2 is taken as one token
// and fails later as a number with trailing characters.
bool is_scalar_end(char c) { return JsonResourceFile::is_json_space(c) || c == ',' || c == ']' || c == '}'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parser's position of a fault found after `consumed` bytes of the token: the line counts the
// line feeds before the revealing byte, the column the bytes since the last one.
std::string with_position(std::string_view text, std::string_view token, std::size_t consumed) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t before = consumed == 0 ? 0 : consumed - 1;
  for (std::size_t i = 0; i < before && i < token.size(); ++i) {
    if (token[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(text);
  out += " at line ";
  append_decimal(out, line);
  out += " column ";
  append_decimal(out, consumed - line_start);
  return out;
}

// Whether a well-formed number of the scalar grammar overflows a double.
bool number_overflows(std::string_view s, bool has_exponent, std::size_t int_digits) {
  // A number of at most 308 integer digits is below 10^308, which a double still holds, so only
  // longer ones and those with an exponent need the conversion.
  if (!has_exponent && int_digits <= 308) return false;
  bool nonzero = false;
  for (char c : s) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') {
      nonzero = true;
      break;
    }
  }
  // With nothing but zeros before the exponent the value is zero whatever the exponent says, as in
  // 0e999.
  if (!nonzero) return false;
  // Plain strtod follows the process locale and would stop at the point under one with a decimal
  // comma. The locale is made once and kept.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(s);
  const double v = strtod_l(copy.c_str(), nullptr, c_locale);
  // Only infinity counts: a number too small for a double, such as 1e-999, is accepted.
  return std::isinf(v);
}

// check_scalar has matched the first byte, so comparing starts at the second: "tru" is an early
// end at column 3, "trux" a wrong byte at column 4, "truex" has trailing characters at column 5.
std::optional<std::string> check_literal(std::string_view s, std::string_view word) {
  for (std::size_t j = 1; j < word.size(); ++j) {
    if (j >= s.size()) return with_position("EOF while parsing a value", s, s.size());
    if (s[j] != word[j]) return with_position("expected ident", s, j + 1);
  }
  if (s.size() > word.size()) return with_position("trailing characters", s, word.size() + 1);
  return std::nullopt;
}

// Walks sign, integer, fraction and exponent in order; `s` must not be empty. A token that stops
// where a digit is due ("-", "1.", "1e+") is an early end, while another byte in that place is an
// invalid number.
std::optional<std::string> check_number(std::string_view s) {
  const std::size_t n = s.size();
  auto eof = [&] { return with_position("EOF while parsing a value", s, n); };
  auto invalid = [&](std::size_t j) { return with_position("invalid number", s, j + 1); };
  std::size_t j = s[0] == '-' ? 1 : 0;
  if (j >= n) return eof();
  const std::size_t int_start = j;
  if (s[j] == '0') {
    ++j;
    // A leading zero stands alone: 01 fails at column 2, while 0.1 and 0e1 go on.
    if (j < n && is_digit(s[j])) return invalid(j);
  } else if (is_digit(s[j])) {
    while (j < n && is_digit(s[j])) ++j;
  } else {
    return invalid(j);
  }
  const std::size_t int_digits = j - int_start;
  if (j < n && s[j] == '.') {
    ++j;
    if (j >= n) return eof();
    if (!is_digit(s[j])) return invalid(j);
    while (j < n && is_digit(s[j])) ++j;
  }
  bool has_exponent = false;
  if (j < n && (s[j] == 'e' || s[j] == 'E')) {
    has_exponent = true;
    ++j;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j >= n) return eof();
    if (!is_digit(s[j])) return invalid(j);
    while (j < n && is_digit(s[j])) ++j;
  }
  if (j < n) return with_position("trailing characters", s, j + 1);
  // The range comes last because number_overflows relies on the grammar having been checked.
  if (number_overflows(s, has_exponent, int_digits)) return with_position("number out of range", s, n);
  return std::nullopt;
}

// No backslash and no control character (U+0000 to U+001F) among the bytes.
bool plain_text_bytes(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // SSE2 has no unsigned "less than" for bytes; the larger of a byte and 0x1F equals 0x1F just
    // when the byte is a control character. Bytes from 0x80 up pass, so UTF-8 needs its own check.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    if (_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, backslash))) != 0) return false;
  }
#endif
  // Eight at a time, the last eight read again where they overlap. `special` is nonzero exactly
  // when some byte of the word is below 0x20 or a backslash (a borrow only runs on from one).
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto special = [](std::uint64_t w) {
    const std::uint64_t slash = w ^ (kOnes * '\\');
    // The left half marks bytes below 0x20, the right half backslashes, which the exclusive or has
    // turned into zero bytes. Masking with the inverted word drops bytes that had their top bit
    // set from the start, so non-ASCII text is not taken for a control character.
    return (((w - kOnes * 0x20) & ~w) | ((slash - kOnes) & ~slash)) & kHigh;
  };
  if (n - i >= 8) {
    std::uint64_t w;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (special(w)) return false;
    }
    if (i == n) return true;
    // At least eight bytes exist here, so the read stays inside the text: with 13 bytes the loop
    // has tested 0 to 7 and this word tests 5 to 12.
    std::memcpy(&w, p + n - 8, 8);
    return special(w) == 0;
  }
  for (; i < n; ++i)
    if (p[i] < 0x20 || p[i] == '\\') return false;
  return true;
}

}  // namespace

std::optional<std::string> check_scalar(std::string_view s) {
  // An empty token means a missing value, as after the comma in [1,]: skip_scalar meets the
  // bracket before it has taken a byte.
  if (s.empty()) return with_position("EOF while parsing a value", s, 0);
  switch (s[0]) {
    case 't': return check_literal(s, "true");
    case 'f': return check_literal(s, "false");
    case 'n': return check_literal(s, "null");
    default: break;
  }
  if (s[0] == '-' || is_digit(s[0])) return check_number(s);
  return with_position("expected value", s, 1);
}

std::optional<std::string> decode_string_token(std::string_view raw, std::string& out) {
  // `raw` must not view `out`, which is emptied before the token is read.
  out.clear();
  // The token runs from its opening to its closing quotation mark, both included.
  const std::size_t end = raw.size() - 1;
  // Most tokens hold neither escapes nor control characters: they are their text once valid.
  const std::string_view body = raw.size() >= 2 ? raw.substr(1, end - 1) : std::string_view();
  if (raw.size() >= 2 && plain_text_bytes(body) && utf8::valid_prefix(body) == body.size()) {
    out.assign(body);
    return std::nullopt;
  }
  // `index` counts from 0 in the raw token, while with_position wants the number of bytes
  // consumed, the faulty one included.
  auto fail = [&](std::string_view text, std::size_t index) { return with_position(text, raw, index + 1); };
  const JsonStringDecode d = decode_json_string(raw, 1, out, true);
  switch (d.fault) {
    case JsonStringFault::None: return std::nullopt;
    case JsonStringFault::Control: return fail("control character (\\u0000-\\u001F) found while parsing a string", d.at);
    case JsonStringFault::InvalidUtf8: return fail("invalid unicode code point", d.at);
    case JsonStringFault::LoneLowSurrogate:
    case JsonStringFault::BadLowSurrogate: return fail("lone leading surrogate in hex escape", d.at);
    case JsonStringFault::MissingLowSurrogate: return fail("unexpected end of hex escape", d.at);
    // The token ends at its closing quotation mark, so it is never cut short.
    case JsonStringFault::Unterminated:
    case JsonStringFault::UnterminatedEscape:
    case JsonStringFault::InvalidEscape:
    case JsonStringFault::BadHex:
    case JsonStringFault::BadLowHex: break;
  }
  return fail("invalid escape", d.at);
}

// The names a and b give ["a","b"], the same text that MemberPathTexts::build makes for that path
// when it skips nothing; no names give [].
std::string structural_path_text(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, names[i]);
  }
  out += ']';
  return out;
}

JsonResult<JsonResourceFile> JsonResourceFile::open(const std::string& path, const JsonLimits& limits) {
  auto input = FileReader::open(path);
  if (!input) return err(JsonError::from_io(std::move(input).error()));
  JsonResourceFile doc(std::move(*input), limits);
  auto filled = doc.input_.fill();
  if (!filled) return err(JsonError::from_io(std::move(filled).error()));
  const std::string_view first = doc.input_.buffered();
  // The byte order mark is consumed without moving offset_, so positions in errors are counted
  // from behind it.
  if (first.size() >= 3 && first.substr(0, 3) == "\xEF\xBB\xBF") doc.input_.consume(3);
  auto c = doc.peek_token();
  if (!c) return err(std::move(c).error());
  if (*c != '{') return err(JsonError{JsonError::Kind::Type, std::string(kRootNotObject), {}});
  doc.bump();
  // The root gets a frame but no name on path_, so objects_ stays one longer than path_ while
  // members are read.
  doc.objects_.emplace_back();
  return doc;
}

// The position is the number of bytes consumed so far, so a caller that wants the offending byte
// counted must consume it first.
Err<JsonError> JsonResourceFile::error_at(std::string_view message) const {
  std::string text(message);
  text += " at JSON byte ";
  append_decimal(text, offset_);
  return err(JsonError::value(std::move(text)));
}

// Answers the next byte without consuming it, or -1 at the end of the input; the unsigned cast
// keeps a 0xFF byte apart from that -1.
JsonResult<int> JsonResourceFile::peek_byte() {
  if (input_.buffered().empty()) {
    auto more = input_.fill();
    if (!more) return err(JsonError::from_io(std::move(more).error()));
    if (!*more) return -1;
  }
  return static_cast<unsigned char>(input_.buffered()[0]);
}

// White space is consumed and counted, over as many refills as it spans; the byte found after it
// stays in the buffer.
JsonResult<int> JsonResourceFile::peek_token_past_buffer() {
  for (;;) {
    std::string_view view = input_.buffered();
    if (view.empty()) {
      auto more = input_.fill();
      if (!more) return err(JsonError::from_io(std::move(more).error()));
      if (!*more) return -1;
      view = input_.buffered();
    }
    std::size_t i = 0;
    while (i < view.size() && JsonResourceFile::is_json_space(view[i])) ++i;
    input_.consume(i);
    offset_ += i;
    if (i < view.size()) return static_cast<unsigned char>(view[i]);
  }
}

JsonResult<void> JsonResourceFile::expect_token(char c) {
  auto b = peek_token();
  if (!b) return err(std::move(b).error());
  if (*b < 0) return error_at(kEndOfInput);
  // Consumed before the comparison so that the error's position includes the wrong byte.
  bump();
  if (*b != static_cast<unsigned char>(c)) {
    std::string text = "Expected '";
    text += c;
    text += '\'';
    return error_at(text);
  }
  return {};
}

namespace {

// Where a string token's bytes in `view` end, scanning from `i` (past the opening quotation mark
// and any escaped byte): after the closing quotation mark when `closed`, else at the end of the
// view, `escaped` telling that the view's last byte is a backslash that takes the next byte.
struct TokenScan {
  std::size_t end;
  bool closed;
  bool escaped;
};
// For the view a\"b" scanned from 0, the first quotation mark is at 2, but the backslash at 1
// takes it; the scan goes on from 3, finds the mark at 4 and answers end 5, closed.
TokenScan scan_string(std::string_view view, std::size_t i) {
  // The closing quotation mark is the first one not taken by a backslash: found by searching for
  // the next quotation mark, then for a backslash before it. The quotation mark found stays the
  // next one until a backslash takes it, so the view is searched once however many escapes come
  // before it.
  auto next_quote = [&view](std::size_t from) {
    const void* q = std::memchr(view.data() + from, '"', view.size() - from);
    return q ? static_cast<std::size_t>(static_cast<const char*>(q) - view.data()) : view.size();
  };
  std::size_t quote = next_quote(std::min(i, view.size()));
  while (i < view.size()) {
    // Keeps `quote` at or past `i`, without which the length given to the next search would wrap
    // around.
    if (quote < i) quote = next_quote(i);
    const void* backslash = std::memchr(view.data() + i, '\\', quote - i);
    if (backslash) {
      i = static_cast<std::size_t>(static_cast<const char*>(backslash) - view.data()) + 1;
      // The escaped byte only arrives with the next view, so read_string starts that scan at 1 to
      // step over it.
      if (i == view.size()) return {i, false, true};
      ++i;
      continue;
    }
    if (quote < view.size()) return {quote + 1, true, false};
    return {quote, false, false};
  }
  return {i, false, false};
}

// The length, quotation marks included, of the string token that `view` starts with when it holds
// neither escapes nor control characters and is valid UTF-8, found in one pass over whole blocks
// of the view; 0 for any other token (or one that ends past the blocks), which is left to the
// general path.
std::size_t plain_token_end(std::string_view view) {
#if defined(__SSE2__)
  const auto* p = reinterpret_cast<const unsigned char*>(view.data());
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  // 0 can stand for "none" because index 0 is the opening quotation mark.
  std::size_t first_high = 0;
  for (std::size_t i = 1; i + 16 <= view.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const auto stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control)));
    auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stop != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(stop));
      if (p[i + at] != '"') return 0;
      // Bytes from the quotation mark on are not part of the text: with `at` 5 only the low five
      // bits are kept.
      high &= (1u << at) - 1;
      if (high != 0 && first_high == 0) first_high = i + static_cast<std::size_t>(__builtin_ctz(high));
      const std::size_t end = i + at + 1;
      if (first_high != 0) {
        // Everything before the first high byte is ASCII, so validation can start there on a
        // character boundary.
        const std::string_view rest = view.substr(first_high, end - 1 - first_high);
        if (utf8::valid_prefix(rest) != rest.size()) return 0;
      }
      return end;
    }
    if (high != 0 && first_high == 0) first_high = i + static_cast<std::size_t>(__builtin_ctz(high));
  }
#else
  (void)view;
#endif
  return 0;
}

}  // namespace

JsonResult<void> JsonResourceFile::read_string(std::string& out) {
  auto b = peek_token();
  if (!b) return err(std::move(b).error());
  // The byte is known not to be a quotation mark, so this call serves for its error.
  if (*b != '"') return expect('"');
  // A token that ends inside the buffer is decoded where it lies.
  const std::string_view whole = input_.buffered();
  if (const std::size_t end = plain_token_end(whole); end != 0 && end <= limits_.max_token_bytes) {
    // `end` counts both quotation marks: for "abc" it is 5 and the text is 3 bytes.
    out.assign(whole.data() + 1, end - 2);
    input_.consume(end);
    offset_ += end;
    return {};
  }
  const TokenScan first = scan_string(whole, 1);
  if (first.closed && first.end <= limits_.max_token_bytes) {
    // Consumed before decoding so that a fault's position lies after the token. `whole` is still
    // read afterwards, which relies on consume leaving the bytes in place until the next fill.
    input_.consume(first.end);
    offset_ += first.end;
    if (auto fault = decode_string_token(whole.substr(0, first.end), out)) return error_at(*fault);
    return {};
  }
  // Reached when the token runs past the buffer or is over the limit. raw_ keeps the opening
  // quotation mark because decode_string_token expects it and the limit counts it.
  bump();
  raw_.assign(1, '"');
  bool escaped = false;
  for (;;) {
    std::string_view view = input_.buffered();
    if (view.empty()) {
      auto more = input_.fill();
      if (!more) return err(JsonError::from_io(std::move(more).error()));
      if (!*more) return error_at(kEndOfInput);
      view = input_.buffered();
    }
    const TokenScan scan = scan_string(view, escaped ? 1 : 0);
    escaped = scan.escaped;
    const std::uint64_t room = limits_.max_token_bytes - raw_.size();
    if (scan.end > room) {
      // Stops one byte past the limit, so the position names the first byte too many: with a limit
      // of 10 and 8 bytes gathered, `room` is 2 and 3 bytes are consumed.
      input_.consume(room + 1);
      offset_ += room + 1;
      return error_at(limit_message("JSON string exceeds ", limits_.max_token_bytes));
    }
    raw_.append(view.data(), scan.end);
    input_.consume(scan.end);
    offset_ += scan.end;
    if (scan.closed) break;
  }
  if (auto fault = decode_string_token(raw_, out)) return error_at(*fault);
  return {};
}

JsonResult<void> JsonResourceFile::register_name(ids::UnitIdRegistry& names, std::string_view name) {
  auto r = names.register_unit_id(name, 2);
  if (!r) return err(JsonError::from_io(std::move(r).error()));
  if (!r->inserted()) {
    std::string text = "Duplicate JSON member ";
    append_quoted(text, name);
    return error_at(text);
  }
  return {};
}

JsonResult<void> JsonResourceFile::skip_scalar() {
  raw_.clear();
  for (;;) {
    std::string_view view = input_.buffered();
    if (view.empty()) {
      auto more = input_.fill();
      if (!more) return err(JsonError::from_io(std::move(more).error()));
      if (!*more) break;
      view = input_.buffered();
    }
    std::size_t i = 0;
    while (i < view.size() && !is_scalar_end(view[i])) ++i;
    const std::uint64_t room = limits_.max_token_bytes - raw_.size();
    if (i > room) {
      input_.consume(room + 1);
      offset_ += room + 1;
      return error_at(limit_message("JSON scalar exceeds ", limits_.max_token_bytes));
    }
    raw_.append(view.data(), i);
    input_.consume(i);
    offset_ += i;
    // A byte left in the view is the delimiter, which stays for the caller. Without one the scalar
    // may go on in the next buffer; the end of the input also ends it, and the caller then meets
    // the missing closer.
    if (i < view.size()) break;
  }
  if (auto fault = check_scalar(raw_)) return error_at(*fault);
  return {};
}

// `level` is the number of objects and arrays open around the value. It is tested before anything
// is read, which bounds the recursion.
JsonResult<void> JsonResourceFile::skip_value(std::size_t level) {
  if (level >= limits_.max_depth) return error_at(nesting_message(limits_.max_depth));
  auto c = peek_token();
  if (!c) return err(std::move(c).error());
  if (*c < 0) return error_at(kEndOfJson);
  if (*c == '"') return read_string(scratch_);
  if (*c != '[' && *c != '{') return skip_scalar();
  const bool object = *c == '{';
  const int closer = object ? '}' : ']';
  bump();
  auto first = peek_token();
  if (!first) return err(std::move(first).error());
  // An empty container is settled here, since the loop expects a value or member at each turn;
  // that is why a comma followed by the closer fails.
  if (*first == closer) {
    bump();
    return {};
  }
  std::optional<ids::UnitIdRegistry> names;
  // Each object has its own registry, because a name may recur in different objects.
  if (object) names.emplace();
  for (;;) {
    if (object) {
      QUVEX_TRY(read_string(scratch_));
      // The name must be registered before the value is skipped: strings inside the value are read
      // into the same scratch_.
      QUVEX_TRY(register_name(*names, scratch_));
      QUVEX_TRY(expect(':'));
    }
    QUVEX_TRY(skip_value(level + 1));
    auto sep = peek_token();
    if (!sep) return err(std::move(sep).error());
    if (*sep < 0) return error_at(kEndOfInput);
    bump();
    if (*sep == closer) return {};
    if (*sep != ',') return error_at(kSeparator);
  }
}

JsonResult<bool> JsonResourceFile::next_string_member(JsonMember& out) {
  if (finished_) return false;
  for (;;) {
    auto c = peek_token();
    if (!c) return err(std::move(c).error());
    if (*c == '}') {
      bump();
      objects_.pop_back();
      if (!path_.empty()) {
        path_.pop_back();
        // The version rises on both leaving and entering an object, so text cached for one parent
        // path, as in MemberPathTexts, is not reused for a sibling of equal depth.
        ++path_version_;
      }
      if (!objects_.empty()) continue;
      // Only white space may follow the root's closing brace; finished_ is set once that is known,
      // and later calls then answer false at once.
      auto rest = peek_token();
      if (!rest) return err(std::move(rest).error());
      if (*rest >= 0) return error_at(kTrailing);
      finished_ = true;
      return false;
    }
    Frame& frame = objects_.back();
    // The first member has no comma before it. After a trailing comma, read_string meets the
    // closing brace and fails.
    if (!frame.first) QUVEX_TRY(expect(','));
    QUVEX_TRY(read_string(out.name));
    frame.first = false;
    QUVEX_TRY(register_name(frame.names, out.name));
    QUVEX_TRY(expect(':'));
    auto v = peek_token();
    if (!v) return err(std::move(v).error());
    if (*v == '{') {
      if (objects_.size() >= limits_.max_depth) return error_at(nesting_message(limits_.max_depth));
      // Discovery collects only top-level members whose value is an object. An overlong name is
      // passed over silently, while too many roots is an error. The name is copied here because it
      // is moved into path_ below.
      if (discovery_ && path_.empty() && out.name.size() <= limits_.max_root_name_bytes) {
        if (object_roots_.size() >= limits_.max_object_roots) return error_at(discovery_exceeded_message(limits_.max_object_roots));
        object_roots_.push_back(out.name);
      }
      bump();
      path_.push_back(std::move(out.name));
      ++path_version_;
      objects_.emplace_back();
      continue;
    }
    if (*v == '"') {
      QUVEX_TRY(read_string(out.text));
      out.parents = path_;
      out.parents_version = path_version_;
      return true;
    }
    // Strings inside an array are checked as part of it but not handed out as members.
    QUVEX_TRY(skip_value(objects_.size()));
  }
}

}  // namespace quvex::json
