/*
 * Maps the words of the PO mode option to PoMode values and back, and quotes a rejected word for
 * the error message. Two modes accept an alias, so po_mode_word may give another spelling than the
 * one that was parsed.
 */
#include "po_mode.hpp"

#include "unicode.hpp"
#include "utf8.hpp"

namespace quvex {

Result<PoMode, InterchangeError> parse_po_mode(std::string_view word) {
  if (word == "auto") return PoMode::Auto;
  if (word == "gettext" || word == "msgid_as_source") return PoMode::Gettext;
  if (word == "source") return PoMode::Source;
  if (word == "target_as_source" || word == "msgid_as_id") return PoMode::TargetAsSource;
  return err(InterchangeError::message(
      "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got " + quote_rejected_word(word)));
}

std::string_view po_mode_word(PoMode mode) {
  switch (mode) {
    case PoMode::Auto: return "auto";
    case PoMode::Gettext: return "gettext";
    case PoMode::Source: return "source";
    case PoMode::TargetAsSource: return "target_as_source";
  }
  return "auto";
}

std::string quote_rejected_word(std::string_view word) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(word.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < word.size();) {
    utf8::Decoded d = utf8::decode(word, i);
    // A decode that reports length zero still consumes one byte, otherwise the loop would not
    // advance.
    std::size_t len = d.length ? d.length : 1;
    char32_t c = d.scalar;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        // Grapheme extenders are escaped although they print, because a combining mark would fuse
        // with the character or quote before it.
        if (d.valid && unicode::is_printable(c) && !unicode::is_grapheme_extend(c)) {
          out.append(word.substr(i, len));
        } else {
          out += "\\u{";
          char digits[8];
          int n = 0;
          std::uint32_t v = static_cast<std::uint32_t>(c);
          do {
            digits[n++] = kHex[v & 0xF];
            v >>= 4;
          } while (v);
          while (n) out.push_back(digits[--n]);
          out.push_back('}');
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace quvex
