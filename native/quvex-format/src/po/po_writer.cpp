/*
 * Turns headers and entries into catalog text and refuses fields that the format cannot hold.
 * PoCatalogWriter checks first, then writes into its scratch string, which goes to the sink once
 * it is large enough; finish must follow the last entry to pass on the rest.
 * write_checked_po_entry works the other way round: it writes first and runs the full check if the
 * escaping pass or a scan of the remaining fields saw something suspicious. The inner writers are
 * templates, so a string and a PoTextBuffer receive the same text. PoTextBlocks holds finished
 * text until it is written out.
 */
#include "po/po_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/random.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"

namespace quvex::po {
namespace {

// Maps a byte to the letter that follows the backslash. Zero means the byte has no escape here and
// is copied as it is.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  t['\a'] = 'a';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\v'] = 'v';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// As append_escaped_po_string; `raw` is set when a byte below 0x07 (U+0000 and U+0004 among
// them) is written as it is.
// The writers below write to a std::string or a PoTextBuffer alike.
template <class Out>
void append_escaped(Out& out, std::string_view text, bool& raw);

// `open` is the keyword with the space and quote that follow it.
template <class Out>
void keyword_line(Out& out, std::string_view open, std::string_view text, bool& raw) {
  out += open;
  append_escaped(out, text, raw);
  out += "\"\n";
}

// One "#, " line; a line break inside a flag separates flags as a comma does.
template <class Out>
void flag_line(Out& out, const std::vector<std::string>& flags) {
  out += "#, ";
  bool first = true;
  for (const auto& f : flags) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= f.size(); ++i) {
      if (i < f.size() && f[i] != '\n' && f[i] != '\r') continue;
      // Empty pieces between line breaks are skipped, so "a\r\nb" becomes "a, b". A flag that is
      // empty as a whole still takes its place in the list.
      if (i > start || f.empty()) {
        if (!first) out += ", ";
        out.append(std::string_view(f).substr(start, i - start));
        first = false;
      }
      start = i + 1;
    }
  }
  out += '\n';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted PO string at `i` (its opening quote), escapes as gettext reads them; the position
// after the closing quote, or none.
std::optional<std::size_t> quoted_end(std::string_view line, std::size_t i) {
  constexpr std::string_view kSimple = "ntbrfva\\\"?'";
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  auto is_hex_digit = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); };
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return i + 1;
    if (c != '\\') continue;
    // A backslash as the last character has nothing to escape, and the string has no closing quote
    // either.
    if (++i == line.size()) return std::nullopt;
    const char e = line[i];
    if (kSimple.find(e) != std::string_view::npos) continue;
    if (is_octal(e)) {
      // At most two more digits are taken, three in all: in "\1234" the escape is "\123" and the 4
      // is an ordinary character. A hexadecimal escape below runs on for as long as digits follow.
      for (int k = 0; k < 2 && i + 1 < line.size() && is_octal(line[i + 1]); ++k) ++i;
    } else if (e == 'x' && i + 1 < line.size() && is_hex_digit(line[i + 1])) {
      while (i + 1 < line.size() && is_hex_digit(line[i + 1])) ++i;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The "#|" lines as gettext reads them: an optional msgctxt, a msgid, an optional msgid_plural,
// each with one or more strings, continued by lines of strings; blank lines are ignored.
bool well_formed_previous(const std::vector<std::string>& lines) {
  // `at` is the last keyword seen and moves forward only, so a repeated or misplaced keyword
  // fails. It lives across lines because a line that begins with a quote continues the field
  // before it.
  enum { kNone, kContext, kId, kPlural } at = kNone;
  for (std::string_view line : lines) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) continue;
    if (line[i] != '"') {
      // The whole word is read before comparing, so "msgid_plural" is not taken for "msgid". No
      // blank is required between the keyword and its first string.
      std::size_t k = i;
      while (k < line.size() && ((line[k] >= 'a' && line[k] <= 'z') || line[k] == '_')) ++k;
      const std::string_view word = line.substr(i, k - i);
      if (word == "msgctxt" && at == kNone) at = kContext;
      else if (word == "msgid" && (at == kNone || at == kContext)) at = kId;
      else if (word == "msgid_plural" && at == kId) at = kPlural;
      else return false;
      i = k;
    } else if (at == kNone) {
      return false;
    }
    bool strings = false;
    for (;;) {
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i == line.size()) break;
      if (line[i] != '"') return false;
      auto end = quoted_end(line, i);
      if (!end) return false;
      i = *end;
      strings = true;
    }
    // A keyword must have a string on its own line: "msgid" alone fails even when the next line
    // holds one.
    if (!strings) return false;
  }
  // Ending at kContext means a msgctxt with no msgid after it, which is refused. kNone is reached
  // when there were no lines or just blank ones.
  return at == kNone || at == kId || at == kPlural;
}

InterchangeResult<void> refuse(std::string_view label, std::string_view what) {
  std::string m(label);
  m += ' ';
  m += what;
  return err(InterchangeError::message(std::move(m)));
}

// U+0000 anywhere, and in messages U+0004 (gettext's context separator).
InterchangeResult<void> check_text(std::string_view text, std::string_view label, bool message) {
  if (text.find('\0') != std::string_view::npos) return refuse(label, "contains U+0000, which a PO catalog cannot carry");
  if (message && text.find('\x04') != std::string_view::npos)
    return refuse(label, "contains U+0004, which a PO catalog cannot carry");
  return {};
}

InterchangeResult<void> check_lines(const std::vector<std::string>& lines, std::string_view label) {
  for (const auto& t : lines) QUVEX_TRY(check_text(t, label, false));
  return {};
}

InterchangeResult<void> check_previous(const std::vector<std::string>& lines) {
  // U+0000 is looked for before the syntax, so a field with both faults is reported for the
  // U+0000.
  QUVEX_TRY(check_lines(lines, "PO previous"));
  if (well_formed_previous(lines)) return {};
  std::string joined;
  for (const auto& l : lines) {
    if (!joined.empty()) joined += '\n';
    joined += l;
  }
  return refuse("PO previous", "is not a well-formed \"#|\" field: " + quoted_text(joined));
}

// Whether `text` holds byte `a` or byte `b`, sixteen bytes at a time: one pass instead of a
// search per byte value, and no call for the short texts most fields are.
bool holds_either(std::string_view text, char a, char b) {
  // `a` and `b` may be the same byte, which makes this a search for one value. The plain loop
  // handles the last bytes, or the whole text when the vector loop is not compiled in.
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))) != 0) return true;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == a || p[i] == b) return true;
  return false;
}

bool holds_nul(const std::vector<std::string>& lines) {
  for (const auto& t : lines)
    if (holds_either(t, '\0', '\0')) return true;
  return false;
}

// Whether a comment, flag or reference line holds a U+0000, which the checks refuse.
bool lists_hold_nul(const PoEntry& e) {
  if (holds_nul(e.translator_comments) || holds_nul(e.extracted_comments) || holds_nul(e.flags)) return true;
  for (const auto& r : e.references)
    if (holds_either(r.path, '\0', '\0') || holds_either(r.line, '\0', '\0')) return true;
  return false;
}

// False when every check of check_po_entry_fields passes: no field holds a byte a check looks
// for and there are no "#|" lines to parse.
bool may_fail_checks(const PoEntry& e) {
  auto message = [](std::string_view t) { return holds_either(t, '\0', '\x04'); };
  if (!e.previous.empty() || (e.msgctxt && message(*e.msgctxt)) || message(e.msgid) || message(e.msgid_plural) ||
      message(e.msgstr))
    return true;
  for (const auto& [index, text] : e.msgstr_plural)
    if (message(text)) return true;
  return lists_hold_nul(e);
}

}  // namespace

// Fields are checked in a fixed order and the first fault is the one returned, so moving a check
// changes which message an entry with several faults gives.
InterchangeResult<void> check_po_entry_fields(const PoEntry& e) {
  if (!may_fail_checks(e)) return {};
  if (e.msgctxt) QUVEX_TRY(check_text(*e.msgctxt, "PO msgctxt", true));
  QUVEX_TRY(check_text(e.msgid, "PO msgid", true));
  QUVEX_TRY(check_text(e.msgid_plural, "PO msgid_plural", true));
  QUVEX_TRY(check_text(e.msgstr, "PO msgstr", true));
  for (const auto& [index, text] : e.msgstr_plural) QUVEX_TRY(check_text(text, "PO msgstr", true));
  QUVEX_TRY(check_lines(e.translator_comments, "PO translator comment"));
  QUVEX_TRY(check_lines(e.extracted_comments, "PO extracted comment"));
  QUVEX_TRY(check_lines(e.flags, "PO flag"));
  for (const auto& r : e.references) {
    QUVEX_TRY(check_text(r.path, "PO reference path", false));
    QUVEX_TRY(check_text(r.line, "PO reference line", false));
  }
  if (!e.previous.empty()) QUVEX_TRY(check_previous(e.previous));
  return {};
}

InterchangeResult<void> check_po_header_fields(const PoHeader& h) {
  for (const auto& [name, value] : h.fields) {
    QUVEX_TRY(check_text(name, "PO metadata key", true));
    QUVEX_TRY(check_text(value, "PO metadata value", true));
    // The header is read back line by line and split at the first colon. A colon in the name would
    // move that split and a line break would begin another field; a colon in the value does no
    // harm.
    if (name.find_first_of(":\n") != std::string::npos)
      return refuse("PO metadata key", quoted_text(name) + " cannot be written as one header field");
    if (value.find('\n') != std::string::npos)
      return refuse("PO metadata value", "of " + quoted_text(name) + " cannot be written as one header field");
  }
  QUVEX_TRY(check_lines(h.translator_comments, "PO header comment"));
  QUVEX_TRY(check_lines(h.extracted_comments, "PO header comment"));
  QUVEX_TRY(check_lines(h.flags, "PO header flag"));
  if (!h.previous.empty()) QUVEX_TRY(check_previous(h.previous));
  return {};
}

// Whether any byte of the word may need an escape: below 0x0E, '"' or '\\' (a word with only
// false positives is rechecked byte by byte).
constexpr bool word_may_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // Subtracting 0x0E sets the top bit of a smaller byte: 0x0A becomes 0xFC, while 'A' becomes
  // 0x33. Masking with ~w drops bytes that had the top bit before. A borrow can mark a
  // neighbouring byte wrongly, but just in a word that already has a hit, so no byte in need of an
  // escape is missed.
  const std::uint64_t below = (w - ones * 0x0E) & ~w & highs;
  return (below | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0;
}

namespace {

// `start` is the first byte not yet copied. Plain runs are appended in one piece when an escape
// interrupts them, so escape_at must be called with rising positions. For a"b the quote at 1 first
// flushes "a", then adds the backslash and quote and sets `start` to 2; the final append brings
// "b".
template <class Out>
void append_escaped(Out& out, std::string_view text, bool& raw) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0, i = 0;
  auto escape_at = [&](std::size_t at) {
    const char e = kEscapes[static_cast<unsigned char>(p[at])];
    if (e == 0) {
      // The scans also stop at control bytes without an escape, which stay in the current run.
      // Those below 0x07 set `raw`, which tells write_checked that U+0000 or U+0004 may be
      // present.
      raw |= static_cast<unsigned char>(p[at]) < 0x07;
      return;
    }
    out.append(p + start, at - start);
    const char pair[2] = {'\\', e};
    out.append(pair, 2);
    start = at + 1;
  };
#if defined(__SSE2__)
  if (n >= 16) {
    // Sixteen bytes at a time, going straight to each byte that may need an escape; the bytes
    // past the last full sixteen are met in the last sixteen of the text, those before them
    // masked off, rather than one by one.
    const __m128i last_below = _mm_set1_epi8(0x0D), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      // The unsigned minimum equals the byte itself exactly when the byte is at most 0x0D, so
      // bytes above ASCII are no hits.
      const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, last_below), v),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; i + 16 <= n; i += 16)
      for (unsigned mask = hits(i); mask != 0; mask &= mask - 1)
        escape_at(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    if (i < n) {
      // With n = 20 and i = 16, last is 4 and the low 12 bits are masked off. Without the mask,
      // bytes 4 to 15 would be escaped a second time. Clearing the lowest set bit on each turn
      // keeps the positions rising.
      const std::size_t last = n - 16;
      for (unsigned mask = hits(last) & ~((1u << (i - last)) - 1); mask != 0; mask &= mask - 1)
        escape_at(last + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
    out.append(p + start, n - start);
    return;
  }
#endif
  // A short text whose first and last eight bytes need no escape is copied whole.
  if (n >= 8 && n < 16) {
    // The two words overlap and together cover every byte: with n = 10 they hold bytes 0 to 7 and
    // 2 to 9. Copying with memcpy allows any alignment.
    std::uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    if (!word_may_escape(head) && !word_may_escape(tail)) {
      out.append(p, n);
      return;
    }
  }
  for (;;) {
    // Skips words that need no escape. The word that stops it, or the tail of under eight bytes,
    // is then handled byte by byte before the word steps resume.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (word_may_escape(w)) break;
      i += 8;
    }
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) escape_at(i);
    if (i >= n) break;
  }
  out.append(p + start, n - start);
}

}  // namespace

void append_escaped_po_string(std::string& out, std::string_view text) {
  bool raw = false;
  append_escaped(out, text, raw);
}

std::string escape_po_string(std::string_view text) {
  std::string out;
  // Escaping never shortens a text, so its own size is the least the result needs.
  out.reserve(text.size());
  append_escaped_po_string(out, text);
  return out;
}

std::string format_po_references(const std::vector<PoReference>& references) {
  std::string out;
  append_po_references(out, references);
  return out;
}

namespace {

template <class Out>
void put_references(Out& out, const std::vector<PoReference>& references) {
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (i) out += ' ';
    out += references[i].path;
    if (!references[i].line.empty()) {
      out += ':';
      out += references[i].line;
    }
  }
}

// Each LF inside a text begins a new line with the prefix, so no part of it falls outside the
// comment. An empty text, or the rest after a final LF, still gives a line holding the prefix and
// a space.
template <class Out>
void put_comment_lines(Out& out, std::string_view prefix, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = text.find('\n', start);
      std::size_t end = nl == std::string::npos ? text.size() : nl;
      out += prefix;
      out += ' ';
      out.append(std::string_view(text).substr(start, end - start));
      out += '\n';
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
}

}  // namespace

void append_po_references(std::string& out, const std::vector<PoReference>& references) {
  put_references(out, references);
}

void write_po_comment_lines(std::string& out, std::string_view prefix, const std::vector<std::string>& texts) {
  put_comment_lines(out, prefix, texts);
}

namespace {

// Each distinct line once, in first-seen order (a comment may arrive both as a context and as a
// note); past a few lines the seen ones are found through a set.
template <class Out>
void write_distinct_comment_lines(Out& out, std::string_view prefix, const std::vector<std::string>& texts) {
  // A single text without a line break has nothing to repeat, so no list of seen lines is built.
  if (texts.size() < 2 && (texts.empty() || texts[0].find('\n') == std::string::npos))
    return put_comment_lines(out, prefix, texts);
  constexpr std::size_t kLinear = 16;
  std::vector<std::string_view> seen;
  std::unordered_set<std::string_view, KeyedStringHash, std::equal_to<>> many;
  // Tells whether a line is new and remembers it. Up to 16 lines are compared one by one; the 17th
  // distinct line moves them all into the set, and from then on a non-empty `many` takes over.
  // Both hold views into `texts`, which must stay unchanged meanwhile.
  auto first_time = [&](std::string_view line) {
    if (!many.empty()) return many.insert(line).second;
    if (std::find(seen.begin(), seen.end(), line) != seen.end()) return false;
    seen.push_back(line);
    if (seen.size() > kLinear) many = decltype(many)(seen.begin(), seen.end(), 4 * kLinear, KeyedStringHash{random_sip_key()});
    return true;
  };
  for (std::string_view text : texts) {
    for (;;) {
      const std::size_t nl = text.find('\n');
      // With no LF left, `nl` is npos and the view takes the rest of the text. Trimming `text`
      // below shortens the local view, not the caller's string.
      const std::string_view line = text.substr(0, nl);
      if (first_time(line)) {
        out += prefix;
        out += ' ';
        out += line;
        out += '\n';
      }
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }
}

}  // namespace

// Writes without checking; check_po_header_fields has to run first if the fields may hold a line
// break or a colon in a name.
void write_po_header(std::string& out, const PoHeader& h) {
  write_po_comment_lines(out, "#", h.translator_comments);
  write_po_comment_lines(out, "#.", h.extracted_comments);
  if (!h.flags.empty()) flag_line(out, h.flags);
  write_po_comment_lines(out, "#|", h.previous);
  // The entry with an empty msgid is the catalog header in gettext, and its msgstr holds the
  // fields as continued strings.
  out += "msgid \"\"\nmsgstr \"\"\n";
  for (const auto& [name, value] : h.fields) {
    out += '"';
    append_escaped_po_string(out, name);
    out += ": ";
    append_escaped_po_string(out, value);
    // Writes a backslash and n inside the quotes, then the closing quote and a real line end.
    // "Language" with "de" thus gives one quoted line reading Language: de\n.
    out += "\\n\"\n";
  }
  out += '\n';
}

namespace {

// `raw`: see append_escaped, for the message texts written.
template <class Out>
void write_entry(Out& out, const PoEntry& e, bool& raw) {
  put_comment_lines(out, "#", e.translator_comments);
  write_distinct_comment_lines(out, "#.", e.extracted_comments);
  if (!e.references.empty()) {
    out += "#: ";
    put_references(out, e.references);
    out += '\n';
  }
  if (!e.flags.empty()) flag_line(out, e.flags);
  put_comment_lines(out, "#|", e.previous);
  if (e.msgctxt) keyword_line(out, "msgctxt \"", *e.msgctxt, raw);
  keyword_line(out, "msgid \"", e.msgid, raw);
  // An empty msgid_plural selects the singular form, and then msgstr_plural is not written;
  // otherwise msgstr is left out. may_fail_unwritten follows the same choice and must change with
  // it.
  if (!e.msgid_plural.empty()) {
    keyword_line(out, "msgid_plural \"", e.msgid_plural, raw);
    for (const auto& [index, text] : e.msgstr_plural) {
      out += "msgstr[";
      char digits[16];
      // to_chars adds no terminating zero, so the length comes from the end pointer it returns.
      out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, index).ptr - digits));
      out += "] \"";
      append_escaped(out, text, raw);
      out += "\"\n";
    }
  } else {
    keyword_line(out, "msgstr \"", e.msgstr, raw);
  }
  out += '\n';
}

// Whether a check of check_po_entry_fields may fail on what write_entry does not escape: the
// message texts it leaves out, the lists, the references.
bool may_fail_unwritten(const PoEntry& e) {
  auto message = [](std::string_view t) { return holds_either(t, '\0', '\x04'); };
  // Texts that went through append_escaped are already covered by `raw`. What remains is the
  // translation form that was left out and the fields copied without escaping.
  if (!e.previous.empty()) return true;
  if (e.msgid_plural.empty()) {
    for (const auto& [index, text] : e.msgstr_plural)
      if (message(text)) return true;
  } else if (message(e.msgstr)) {
    return true;
  }
  return lists_hold_nul(e);
}

}  // namespace

// Drops `raw`, so the caller gets no word of a text the format cannot hold; PoCatalogWriter::entry
// checks beforehand for that reason.
void write_po_entry(std::string& out, const PoEntry& e) {
  bool raw = false;
  write_entry(out, e, raw);
}

namespace {

// The entry is appended before the outcome is known, so after an error `out` still holds its text
// and the caller must discard it.
template <class Out>
InterchangeResult<void> write_checked(Out& out, const PoEntry& e) {
  bool raw = false;
  write_entry(out, e, raw);
  // `raw` alone is no fault: a byte 0x01 sets it too, and the full check then passes. That check
  // also finds the message naming the field.
  if (raw || may_fail_unwritten(e)) return check_po_entry_fields(e);
  return {};
}

}  // namespace

InterchangeResult<void> write_checked_po_entry(std::string& out, const PoEntry& e) { return write_checked(out, e); }
InterchangeResult<void> write_checked_po_entry(PoTextBuffer& out, const PoEntry& e) { return write_checked(out, e); }

PoTextBuffer::PoTextBuffer(std::size_t capacity) : data_(new char[capacity]), capacity_(capacity) {}

// Taking the larger of the two sizes covers a piece longer than the doubled buffer, and a capacity
// of zero after a move. The old block is freed here, so the piece being appended must not lie
// inside this buffer.
void PoTextBuffer::grow(std::size_t more) {
  const std::size_t capacity = std::max(capacity_ * 2, size_ + more);
  // Allocated before any member changes, so the buffer keeps its content if this throws.
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

InterchangeResult<void> PoCatalogWriter::finish() {
  auto r = sink_.write(scratch_);
  // Cleared whether or not the write succeeded, so text that failed to write is dropped and a
  // later call does not send it again.
  scratch_.clear();
  if (!r) return err(InterchangeError(std::move(r).error()));
  return {};
}

InterchangeResult<void> PoCatalogWriter::drain() {
  // Small entries gather until 32768 bytes are held, which keeps the number of sink writes low.
  // Below that, success means no more than that the text is held.
  if (scratch_.size() < 32768) return {};
  auto r = sink_.write(scratch_);
  scratch_.clear();
  if (!r) return err(InterchangeError(std::move(r).error()));
  return {};
}

InterchangeResult<void> PoCatalogWriter::header(const PoHeader& header) {
  QUVEX_TRY(check_po_header_fields(header));
  write_po_header(scratch_, header);
  return drain();
}

InterchangeResult<void> PoCatalogWriter::entry(const PoEntry& entry) {
  // Checked before anything is written, so a refused entry leaves `scratch_` as it was, unlike
  // write_checked_po_entry.
  QUVEX_TRY(check_po_entry_fields(entry));
  write_po_entry(scratch_, entry);
  return drain();
}

// A piece may be split between blocks: with 4 bytes free, 10 bytes put 4 in the old block and 6 in
// the next.
void PoTextBlocks::append(std::string_view text) {
  size_ += text.size();
  while (!text.empty()) {
    if (blocks_.empty() || used_ == blocks_.back().size()) {
      // Block sizes start at 1 MiB and double up to 64 MiB. Full blocks are never moved or copied
      // as the text grows, as they would be in one growing buffer.
      blocks_.emplace_back(blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size() * 2, kLastBlock));
      used_ = 0;
    }
    const std::size_t n = std::min(text.size(), blocks_.back().size() - used_);
    std::memcpy(blocks_.back().data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

InterchangeResult<void> PoTextBlocks::write_to(ReplacingFileWriter& sink) const {
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    // A new block is added when the last one is full, so all but the last are written whole and
    // the last up to `used_`. Nothing is released, and after an error the sink has already been
    // given the earlier blocks.
    const std::size_t n = i + 1 == blocks_.size() ? used_ : blocks_[i].size();
    auto r = sink.write(std::string_view(blocks_[i].data(), n));
    if (!r) return err(InterchangeError(std::move(r).error()));
  }
  return {};
}

}  // namespace quvex::po
