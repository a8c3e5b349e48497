/*
 * Reads a gettext catalog line by line and assembles entries. read_physical_line hands out one raw
 * line, in place where it can; next_po_entry_into strips and checks it, picks the field by its
 * first characters and decodes the quoted text into the entry. A blank line or the end of input
 * completes an entry, and a block without a msgid is dropped. The two share line_, which numbers
 * the messages, and line_clean_, which spares a second UTF-8 check. A returned line is a view that
 * must be used up before the next read.
 */
#include "po/po_parser.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "base/char_classes.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "po/po_text.hpp"

namespace quvex::po {
namespace {

namespace pt = text;

std::string located(std::string_view path, std::uint64_t line) {
  std::string out(path);
  out += ':';
  append_decimal(out, line);
  out += ": ";
  return out;
}

InterchangeError located_error(std::string_view path, std::uint64_t line, std::string_view text) {
  std::string out = located(path, line);
  out += text;
  return InterchangeError::message(std::move(out));
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The rest of the line after `keyword`, left-trimmed, when white space follows the keyword.
std::optional<std::string_view> match_po_keyword(std::string_view t, std::string_view keyword) {
  // A bare keyword with nothing after it does not match. The white space test below keeps "msgid"
  // from matching "msgid_plural", where '_' follows.
  if (t.size() <= keyword.size() || !starts_with(t, keyword)) return std::nullopt;
  if (!pt::is_space(pt::char_at(t, keyword.size()))) return std::nullopt;
  return po_left_trim(t.substr(keyword.size()));
}

// The field last opened, to which a following line holding just a literal is appended.
enum class Field { None, Msgctxt, Msgid, MsgidPlural, Msgstr, MsgstrPlural };

}  // namespace

// Appends to `out`, which lets continuation lines build up one text. `error` is written on failure
// alone, and `out` may then hold the part decoded so far.
void decode_po_string_into(std::string_view text, std::string_view path, std::uint64_t line, std::string& out,
                           std::optional<InterchangeError>& error) {
  // The size test catches a lone quotation mark, which would otherwise pass as both the opening
  // and the closing one.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    std::string m = located(path, line);
    m += "invalid PO string literal: ";
    append_quoted(m, text);
    error = InterchangeError::message(std::move(m));
    return;
  }
  std::string_view s = text.substr(1, text.size() - 2);
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const void* bs = std::memchr(s.data() + i, '\\', n - i);
    if (bs == nullptr) {
      out.append(s.data() + i, n - i);
      return;
    }
    std::size_t j = static_cast<const char*>(bs) - s.data();
    out.append(s.data() + i, j - i);
    // For "abc\" the last quotation mark counts as the closing one, which leaves the backslash
    // with nothing to escape.
    if (j + 1 >= n) {
      error = located_error(path, line, "PO string ends with an escape prefix");
      return;
    }
    char c = s[j + 1];
    i = j + 2;
    switch (c) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'x': {
        std::size_t k = i;
        std::uint64_t v = 0;
        bool overflow = false;
        // Takes as many hex digits as follow, not just two: \x41b runs through 4, 0x41 and 0x41B
        // and yields the single character U+041B.
        while (k < n && hex_value(s[k]) >= 0) {
          v = v * 16 + static_cast<unsigned>(hex_value(s[k]));
          // Pinning v just past 32 bits keeps v * 16 within 64 bits however many digits follow,
          // while the flag remembers the overflow.
          if (v > 0xFFFFFFFFu) overflow = true, v = 0x100000000u;
          ++k;
        }
        if (k == i) {
          error = located_error(path, line, "PO hexadecimal escape has no digits");
          return;
        }
        if (overflow) {
          error = located_error(path, line, "invalid PO escape: number too large to fit in target type");
          return;
        }
        // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are refused before
        // utf8::append.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
          std::string m = located(path, line);
          m += "PO escape does not encode a Unicode scalar value: U+";
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
          std::string hex(buf, r.ptr);
          for (char& h : hex) h = static_cast<char>(std::toupper(static_cast<unsigned char>(h)));
          if (hex.size() < 4) m.append(4 - hex.size(), '0');
          m += hex;
          error = InterchangeError::message(std::move(m));
          return;
        }
        utf8::append(out, static_cast<char32_t>(v));
        i = k;
        break;
      }
      default:
        // One to three octal digits name a code point, not a raw byte: \101 goes 1, 8, 65 and
        // gives 'A'. The largest, \777, is 511, so the result is at most U+01FF and needs no range
        // check.
        if (c >= '0' && c <= '7') {
          std::uint32_t v = static_cast<unsigned>(c - '0');
          std::size_t k = i;
          while (k < n && k < i + 2 && s[k] >= '0' && s[k] <= '7') v = v * 8 + static_cast<unsigned>(s[k++] - '0');
          utf8::append(out, static_cast<char32_t>(v));
          i = k;
        } else {
          // Any other escaped character stands for itself (a multi-byte one is copied on the next pass).
          i = j + 1;
          // A backslash must be consumed here: left for the next pass, the second one of \\n would
          // start a new escape and turn the n into a newline.
          if (c == '"' || c == '\\') {
            out.push_back(c);
            i = j + 2;
          }
        }
    }
  }
}

// On an error the partly decoded text is discarded.
InterchangeResult<std::string> decode_po_string(std::string_view text, std::string_view path, std::uint64_t line) {
  std::string out;
  std::optional<InterchangeError> error;
  decode_po_string_into(text, path, line, out, error);
  if (error) return err(std::move(*error));
  return out;
}

IoResult<PoParser> PoParser::open(const std::string& path, PoLimits limits) {
  auto r = FileReader::open(path);
  if (!r) return err(std::move(r).error());
  return PoParser(path, std::move(*r), limits);
}

PoParser::PoParser(std::string path, FileReader reader, PoLimits limits)
    : path_(std::move(path)), reader_(std::move(reader)), limits_(limits) {
  line_buf_.reserve(256);
}

// Returns the line with its '\n', or nothing at the end of input. The view lies in the reader's
// buffer or in line_buf_, and the next call may overwrite either.
IoResult<std::optional<std::string_view>> PoParser::read_physical_line() {
  // Leaves room beyond the content limit for "\r\n", and on the first line for a 3-byte byte order
  // mark too. A line cut at limit + 2 has no '\n' and can lose at most one '\r', so limit + 1
  // bytes remain and the caller's length check refuses it.
  const std::uint64_t bound64 = saturating_add(limits_.line_content_bytes, line_ == 0 ? 5 : 2);
  const std::size_t bound = static_cast<std::size_t>(std::min<std::uint64_t>(bound64, SIZE_MAX));
  std::string_view buf = reader_.buffered();
  if (buf.empty()) {
    auto f = reader_.fill();
    if (!f) return err(std::move(f).error());
    if (!*f) return std::optional<std::string_view>();
    buf = reader_.buffered();
  }
  // Usual case: the whole line is in the buffer and is handed out in place.
  std::size_t want = std::min(buf.size(), bound);
  if (const void* nl = std::memchr(buf.data(), '\n', want)) {
    std::size_t take = static_cast<const char*>(nl) - buf.data() + 1;
    // One scan covers the whole buffer and serves the lines after this one; it is repeated when
    // the known valid run ends before this line does.
    if (utf8_clean_ < take) utf8_clean_ = utf8::valid_prefix(buf);
    // A valid run that reaches past the line's '\n' holds the line as whole sequences.
    line_clean_ = utf8_clean_ >= take;
    // The count is relative to the read position, so it shrinks by the bytes consumed.
    utf8_clean_ = line_clean_ ? utf8_clean_ - take : 0;
    reader_.consume(take);
    return std::optional<std::string_view>(buf.substr(0, take));
  }
  // A line that crosses buffers may split a multi-byte sequence, so the buffer scan cannot vouch
  // for it and the caller checks the joined line.
  line_clean_ = false;
  utf8_clean_ = 0;
  if (want == bound) {
    reader_.consume(want);
    return std::optional<std::string_view>(buf.substr(0, want));
  }
  // The first part is copied out before fill replaces the buffer contents.
  line_buf_.clear();
  line_buf_.append(buf.data(), want);
  reader_.consume(want);
  while (line_buf_.size() < bound) {
    auto f = reader_.fill();
    if (!f) return err(std::move(f).error());
    // The last line of a file may lack its '\n'; it is still returned, and the next call reports
    // the end.
    if (!*f) break;
    buf = reader_.buffered();
    want = std::min(buf.size(), bound - line_buf_.size());
    const void* nl = std::memchr(buf.data(), '\n', want);
    std::size_t take = nl ? static_cast<const char*>(nl) - buf.data() + 1 : want;
    line_buf_.append(buf.data(), take);
    reader_.consume(take);
    if (nl) break;
  }
  return std::optional<std::string_view>(std::string_view(line_buf_));
}

namespace {

// Empties every field but the references, which the caller counts and cuts to size; the vectors
// keep their capacity for the next entry, and the references their strings.
void clear_entry(PoEntry& e) {
  e.msgid.clear();
  e.msgid_plural.clear();
  e.msgstr.clear();
  e.msgstr_plural.clear();
  e.msgctxt.reset();
  e.flags.clear();
  e.extracted_comments.clear();
  e.translator_comments.clear();
  e.previous.clear();
  e.msgid_line = 0;
  e.obsolete = false;
}

}  // namespace

// Builds a fresh entry per call; next_po_entry_into with one reused entry avoids those
// allocations.
InterchangeResult<std::optional<PoEntry>> PoParser::next_po_entry() {
  using Out = std::optional<PoEntry>;
  Out e(std::in_place);
  auto got = next_po_entry_into(*e);
  if (!got) return err(std::move(got).error());
  if (!*got) return Out();
  return e;
}

// After an error `e` is left partly filled. msgid_line doubles as the sign that a msgid was seen,
// since line numbers start at 1.
InterchangeResult<bool> PoParser::next_po_entry_into(PoEntry& e) {
  clear_entry(e);
  std::size_t refs = 0;  // references of this entry, at the front of e.references
  if (eof_) {
    e.references.clear();
    return false;
  }
  Field field = Field::None;
  std::size_t plural_pos = 0;  // position of the current msgstr[n] text in e.msgstr_plural
  std::uint64_t raw = 0;
  std::uint64_t start_line = 0;
  bool started = false;
  std::optional<InterchangeError> error;

  // Clears first, so a field given twice in an entry keeps the later text. A decoding error lands
  // in `error`, tested once at the foot of the loop.
  auto decoded_into = [&](std::string_view text, std::string& target) {
    target.clear();
    decode_po_string_into(text, path_, line_, target, error);
  };

  for (;;) {
    auto got = read_physical_line();
    if (!got) return err(InterchangeError(std::move(got).error()));
    if (!*got) {
      // Set before the last entry is returned, so the call after it reports the end without
      // reading again.
      eof_ = true;
      if (e.msgid_line != 0) {
        normalize_plural_texts(e.msgstr_plural);
        // Elements past refs are left over from an earlier entry that used the same buffers.
        e.references.resize(refs);
        return true;
      }
      e.references.clear();
      return false;
    }
    std::string_view line = **got;
    // Taken before trimming, so line endings count toward the entry limit although they do not
    // count toward the line limit.
    const std::uint64_t raw_size = line.size();
    ++line_;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_ == 1 && line.size() >= 3 && starts_with(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.size() > limits_.line_content_bytes) {
      std::string m = "PO physical line exceeds the ";
      append_decimal(m, limits_.line_content_bytes);
      m += "-byte content limit";
      return err(located_error(path_, line_, m));
    }
    if (auto fault = line_clean_ ? std::nullopt : utf8_fault_text(line)) return err(located_error(path_, line_, "PO input is not valid UTF-8: " + *fault));
    std::string_view t = po_trim(line);
    if (t.empty()) {
      if (e.msgid_line != 0) {
        normalize_plural_texts(e.msgstr_plural);
        e.references.resize(refs);
        return true;
      }
      // Comments standing alone, such as a block at the top of the file, must not attach to the
      // entry after the blank line.
      clear_entry(e);
      refs = 0;
      field = Field::None;
      raw = 0;
      started = false;
      continue;
    }
    if (!started) {
      started = true;
      start_line = line_;
    }
    raw = saturating_add(raw, raw_size);
    if (raw > limits_.entry_raw_bytes) {
      std::string m = "PO entry starting on line ";
      append_decimal(m, start_line);
      m += " exceeds the ";
      append_decimal(m, limits_.entry_raw_bytes);
      m += "-byte cumulative raw-input limit";
      return err(located_error(path_, line_, m));
    }

    bool obsolete_line = false;
    if (starts_with(t, "#~")) {
      // One such line marks the whole entry. The rest of the line is parsed like a live one,
      // except that a remainder fitting no syntax is skipped instead of refused.
      e.obsolete = true;
      obsolete_line = true;
      t = po_left_trim(t.substr(2));
      if (t.empty()) continue;
    }
    // The letter after "msg" tells which keyword a line can hold.
    const char kw = t.size() > 3 && t[0] == 'm' && t[1] == 's' && t[2] == 'g' ? t[3] : '\0';
    if (starts_with(t, "#|")) {
      e.previous.emplace_back(po_left_trim(t.substr(2)));
    } else if (starts_with(t, "#.")) {
      e.extracted_comments.emplace_back(po_left_trim(t.substr(2)));
    } else if (starts_with(t, "#:")) {
      parse_po_references(po_trim(t.substr(2)), e.references, refs);
    } else if (starts_with(t, "#,")) {
      split_po_flags(t.substr(2), e.flags);
    } else if (t[0] == '#') {
      // The general '#' case has to follow the two-character ones, or it would take their lines as
      // translator comments.
      e.translator_comments.emplace_back(po_left_trim(t.substr(1)));
    } else if (t[0] != 'm' && t[0] != '"') {
      // No keyword and no literal can start here.
      if (!obsolete_line) {
        std::string m = "unsupported PO syntax: ";
        append_quoted(m, t);
        return err(located_error(path_, line_, m));
      }
    } else if (auto rest = kw == 'c' ? match_po_keyword(t, "msgctxt") : std::nullopt) {
      e.msgctxt.emplace();
      decoded_into(*rest, *e.msgctxt);
      field = Field::Msgctxt;
    } else if (auto rest2 = kw == 'i' ? match_po_keyword(t, "msgid_plural") : std::nullopt) {
      decoded_into(*rest2, e.msgid_plural);
      field = Field::MsgidPlural;
    } else if (auto rest3 = kw == 'i' ? match_po_keyword(t, "msgid") : std::nullopt) {
      decoded_into(*rest3, e.msgid);
      e.msgid_line = line_;
      field = Field::Msgid;
    } else {
      bool handled = false;
      if (kw == 's' && t.size() >= 7 && t[6] == '[' && starts_with(t, "msgstr[")) {
        std::size_t close = t.find(']', 7);
        if (close != std::string_view::npos) {
          // In msgstr[12] the bracket closes at 9, so 9 - 7 = 2 characters, "12", are parsed.
          // Unlike the other keywords, this one needs no white space before its literal.
          auto index = parse_po_u32(t.substr(7, close - 7));
          std::string_view rest = po_left_trim(t.substr(close + 1));
          if (index && !rest.empty() && rest[0] == '"') {
            e.msgstr_plural.emplace_back(*index, std::string());
            // A position, not the form's index: msgstr[2] may be the first element. A pointer
            // would dangle when the vector grows.
            plural_pos = e.msgstr_plural.size() - 1;
            decoded_into(rest, e.msgstr_plural[plural_pos].second);
            field = Field::MsgstrPlural;
            handled = true;
          }
        }
      }
      // A malformed msgstr[ line gets here too, matches neither case below and is refused unless
      // it is obsolete.
      if (!handled) {
        if (auto rest4 = kw == 's' ? match_po_keyword(t, "msgstr") : std::nullopt) {
          decoded_into(*rest4, e.msgstr);
          field = Field::Msgstr;
        } else if (t[0] == '"') {
          // Comment lines leave `field` alone, so a literal after one still continues the field
          // before it.
          std::string* target = nullptr;
          switch (field) {
            case Field::None: break;
            case Field::Msgctxt: target = &*e.msgctxt; break;
            case Field::Msgid: target = &e.msgid; break;
            case Field::MsgidPlural: target = &e.msgid_plural; break;
            case Field::Msgstr: target = &e.msgstr; break;
            case Field::MsgstrPlural: target = &e.msgstr_plural[plural_pos].second; break;
          }
          if (target == nullptr) {
            // The literal is checked before its place.
            std::string scratch;
            decode_po_string_into(t, path_, line_, scratch, error);
            if (!error) return err(InterchangeError::message(std::string(kPoContinuationBeforeField)));
          } else {
            decode_po_string_into(t, path_, line_, *target, error);
          }
        } else if (!obsolete_line) {
          std::string m = "unsupported PO syntax: ";
          append_quoted(m, t);
          return err(located_error(path_, line_, m));
        }
      }
    }
    // Decoding errors from all the branches above end the call here, before another line is read.
    if (error) return err(std::move(*error));
  }
}

}  // namespace quvex::po
