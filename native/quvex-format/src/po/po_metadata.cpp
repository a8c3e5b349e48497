/*
 * Turns catalog header fields into one JSON object of strings and back, and edits such field lists
 * in place. Writing sorts a copy of the list and escapes names and values; reading walks the text
 * once with a cursor, collects the members and sorts them with the same routine. The two
 * directions differ over a repeated name: the writer keeps the first, the reader the last. The
 * in-place setters do not sort, so order is settled when the list is encoded.
 */
#include "po/po_metadata.hpp"

#include <algorithm>

#include "base/json_string.hpp"
#include "base/locale.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quvex::po {
namespace {

// Plain char may be signed, so a byte such as 0xC3 would compare as negative and sort before 'A';
// the casts put it after all ASCII.
bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Sorted by name, one of each run of equal names kept: the first (a header field given twice is
// read as gettext reads it), or the last (a JSON member given twice).
PoFieldList sorted_unique(PoFieldList fields, bool keep_first) {
  // Stability keeps equal names in their given order, which is what lets the loop below tell the
  // first given from the last.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return byte_less(a.first, b.first); });
  PoFieldList out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Keeping the first looks back at out, since fields[i - 1] may already be moved from; keeping
    // the last looks ahead at an element not yet moved. For a=1, a=2 the first way drops a=2, the
    // second drops a=1.
    if (keep_first ? !out.empty() && out.back().first == fields[i].first
                   : i + 1 < fields.size() && fields[i + 1].first == fields[i].first)
      continue;
    out.push_back(std::move(fields[i]));
  }
  return out;
}

// Cursor parser for a flat object: i_ is the offset of the next unread byte, and fail reports it,
// so the cursor must stand at the fault by then.
class JsonObjectReader {
 public:
  explicit JsonObjectReader(std::string_view s) : s_(s) {}

  Result<PoFieldList, std::string> read() {
    PoFieldList out;
    skip_ws();
    if (!eat('{')) return fail("expected '{'");
    skip_ws();
    if (!eat('}')) {
      for (;;) {
        skip_ws();
        std::string key, value;
        if (peek() != '"') return fail("expected a string key");
        if (auto e = read_string(key)) return err(std::move(*e));
        skip_ws();
        if (!eat(':')) return fail("expected ':'");
        skip_ws();
        if (peek() != '"') return fail("expected a string value");
        if (auto e = read_string(value)) return err(std::move(*e));
        out.emplace_back(std::move(key), std::move(value));
        skip_ws();
        // After a comma the loop demands another key, so {"a":"b",} fails with "expected a string
        // key".
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail("expected ',' or '}'");
      }
    }
    skip_ws();
    if (i_ != s_.size()) return fail("trailing characters");
    return sorted_unique(std::move(out), false);
  }

 private:
  // -1 marks the end and equals no byte value, so a NUL or 0xFF in the text is not taken for it.
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++i_;
    return true;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  Err<std::string> fail(std::string_view what) const {
    std::string m(what);
    m += " at byte ";
    append_decimal(m, i_);
    return err(std::move(m));
  }
  std::optional<std::string> fail_text(std::string_view what) const { return std::move(fail(what).error); }
  std::optional<std::string> fail_at(std::size_t at, std::string_view what) {
    i_ = at;
    return fail_text(what);
  }

  // The string at the opening quotation mark into `out`; a fault is told at its byte.
  std::optional<std::string> read_string(std::string& out) {
    const JsonStringDecode d = decode_json_string(s_, i_ + 1, out, false);
    switch (d.fault) {
      case JsonStringFault::None:
        i_ = d.end;
        if (!utf8::is_valid(out)) return fail_text("string is not valid UTF-8");
        return std::nullopt;
      case JsonStringFault::Unterminated: return fail_at(d.at, "unterminated string");
      case JsonStringFault::UnterminatedEscape: return fail_at(d.at, "unterminated escape");
      case JsonStringFault::Control: return fail_at(d.at, "control character in string");
      case JsonStringFault::BadHex: return fail_at(d.escape + 2, "invalid \\u escape");
      case JsonStringFault::MissingLowSurrogate: return fail_at(d.at, "lone surrogate in \\u escape");
      case JsonStringFault::BadLowHex: return fail_at(d.escape + 8, "lone surrogate in \\u escape");
      case JsonStringFault::LoneLowSurrogate:
      case JsonStringFault::BadLowSurrogate: return fail_at(d.at + 1, "lone surrogate in \\u escape");
      case JsonStringFault::InvalidEscape:
      case JsonStringFault::InvalidUtf8: break;  // not checked here: the whole text is, above
    }
    return fail_at(d.at, "invalid escape");
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

InterchangeResult<std::string> encode_po_metadata(const PoFieldList& fields) {
  PoFieldList members = sorted_unique(fields, true);
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, members[i].first);
    out.push_back(':');
    append_json_string(out, members[i].second);
  }
  out.push_back('}');
  return out;
}

Result<PoFieldList, std::string> parse_po_metadata_object(std::string_view json) { return JsonObjectReader(json).read(); }

// Overwrites the first match where it stands, or appends. encode_po_metadata also keeps the first
// of equal names, so the value set here is the one written.
void string_map_set(PoFieldList& list, std::string_view name, std::string_view value) {
  for (auto& [k, v] : list)
    if (k == name) {
      v = value;
      return;
    }
  list.emplace_back(std::string(name), std::string(value));
}

void push_unique_string(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

void set_po_header_defaults(PoFieldList& fields, const std::optional<std::string>& language) {
  string_map_set(fields, "Content-Type", "text/plain; charset=UTF-8");
  string_map_set(fields, "Content-Transfer-Encoding", "8bit");
  // Without a language an existing Language field stays as it is.
  if (!language) return;
  // A field that names the same locale keeps its spelling; one written here is gettext's.
  const std::string* kept = find_in(fields, "Language");
  if (kept && normalize_locale(*kept) == normalize_locale(*language)) return;
  string_map_set(fields, "Language", gettext_language(*language));
}

}  // namespace quvex::po
