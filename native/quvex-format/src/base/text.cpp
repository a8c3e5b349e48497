/*
 * Builds message text by appending to a caller's string, so pieces can be joined without
 * temporaries. limit_message picks between the two number forms by unit, and quoted_text wraps
 * append_quoted, which walks the text one decoded character at a time.
 */
#include "base/text.hpp"

#include <charconv>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex {

void append_decimal(std::string& out, std::uint64_t v) {
  // The longest value has 20 digits, so to_chars cannot run out of room and its error code is not
  // looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_decimal_signed(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_byte_size(std::string& out, std::uint64_t bytes) {
  static constexpr struct {
    std::uint64_t size;
    std::string_view name;
  } kUnits[] = {{std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}};
  for (const auto& u : kUnits) {
    // Units run from largest to smallest, and the first that divides evenly wins: 2048 gives "2
    // KiB", 1536 stays "1536 bytes". Zero divides by each of them, so it is kept out.
    if (bytes != 0 && bytes % u.size == 0) {
      append_decimal(out, bytes / u.size);
      out += u.name;
      return;
    }
  }
  append_decimal(out, bytes);
  out += bytes == 1 ? " byte" : " bytes";
}

std::string limit_message(std::string_view before, std::uint64_t limit, std::string_view after, LimitUnit unit) {
  std::string out(before);
  if (unit == LimitUnit::Bytes) append_byte_size(out, limit);
  else append_decimal(out, limit);
  out += after;
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = utf8::decode(text, i);
    char32_t c = d.scalar;
    // After an invalid sequence only one byte is skipped, so a valid character right behind it is
    // still decoded.
    std::size_t len = d.valid ? d.length : 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (d.valid && unicode::is_printable(c) && !unicode::is_grapheme_extend(c)) {
          out.append(text.data() + i, len);
        } else {
          out += "\\u{";
          char buf[8];
          int n = 0;
          // Digits come out lowest first and are appended in reverse: 0x1b stores b, then 1, and
          // prints 1b. Eight places hold any 32-bit value.
          do {
            buf[n++] = kHex[c & 0xF];
            c >>= 4;
          } while (c != 0);
          while (n > 0) out.push_back(buf[--n]);
          out.push_back('}');
        }
    }
    i += len;
  }
  out.push_back('"');
}

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quvex
