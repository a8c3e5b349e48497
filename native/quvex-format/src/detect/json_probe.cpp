#include "detect/json_probe.hpp"

#include "base/utf8.hpp"

namespace quvex::detect {
namespace {

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

unsigned hex4(std::string_view s, std::size_t at) {
  return (hex_value(s[at]) << 12) | (hex_value(s[at + 1]) << 8) | (hex_value(s[at + 2]) << 4) |
         hex_value(s[at + 3]);
}

}  // namespace

bool decode_json_probe_string(std::string_view raw, std::string& out) {
  out.clear();
  std::string_view body = raw.substr(1, raw.size() - 2);
  for (std::size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c != '\\') {
      std::size_t run = i;
      while (run < body.size() && body[run] != '\\') ++run;
      out.append(body.data() + i, run - i);
      i = run;
      continue;
    }
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = hex4(body, i);
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return false;
          char32_t low = hex4(body, i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default: out.push_back(e); break;  // '"', '/', '\\'
    }
  }
  // Escapes give well-formed sequences that begin with a lead byte, so checking the whole text
  // also catches raw bytes that are not UTF-8.
  return utf8::is_valid(out);
}

}  // namespace quvex::detect
