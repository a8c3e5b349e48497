#include "po/po_metadata.hpp"

#include <algorithm>

#include "base/locale.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quvex {
namespace {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Sorted by name, the last of each run of equal names kept.
PoFieldList sorted_unique(PoFieldList fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return byte_less(a.first, b.first); });
  PoFieldList out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) continue;
    out.push_back(std::move(fields[i]));
  }
  return out;
}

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
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail("expected ',' or '}'");
      }
    }
    skip_ws();
    if (i_ != s_.size()) return fail("trailing characters");
    return sorted_unique(std::move(out));
  }

 private:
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

  std::optional<std::uint32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    i_ += 4;
    return v;
  }

  std::optional<std::string> read_string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      if (i_ >= s_.size()) return fail_text("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        if (!utf8::is_valid(out)) return fail_text("string is not valid UTF-8");
        return std::nullopt;
      }
      if (c < 0x20) return fail_text("control character in string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return fail_text("unterminated escape");
      char e = s_[i_++];
      switch (e) {
        case 'u': {
          auto v = hex4();
          if (!v) return fail_text("invalid \\u escape");
          char32_t cp = *v;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!(eat('\\') && eat('u'))) return fail_text("lone surrogate in \\u escape");
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return fail_text("lone surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail_text("lone surrogate in \\u escape");
          }
          utf8::append(out, cp);
          break;
        }
        default:
          if (char v = json_short_escape(e)) {
            out.push_back(v);
            break;
          }
          --i_;
          return fail_text("invalid escape");
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

InterchangeResult<std::string> encode_po_metadata(const PoFieldList& fields) {
  PoFieldList members = sorted_unique(fields);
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

std::optional<Plural> plural_from_extensions(const StringMap& extensions) {
  const std::string* index = find_in(extensions, "gettext_index");
  const std::string* variant = find_in(extensions, "po_msgid_plural");
  if (!index || !variant) return std::nullopt;
  Plural p;
  p.variant = *variant;
  p.extensions.emplace_back("gettext_index", *index);
  return p;
}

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
  if (!language) return;
  // A field that names the same locale keeps its spelling ("pt_BR" is not rewritten "pt-BR").
  const std::string* kept = find_in(fields, "Language");
  if (kept && normalize_locale(*kept) == normalize_locale(*language)) return;
  string_map_set(fields, "Language", *language);
}

}  // namespace quvex
