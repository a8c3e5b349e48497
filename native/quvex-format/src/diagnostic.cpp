/*
 * Builds document diagnostics and renders them as text. A diagnostic holds either a failed open,
 * with its path and I/O error, or a coded message with a position; text() looks at the open error
 * first and renders the coded form only without one. The decimal and quoting helpers append to the
 * caller's string, so a message can grow in one buffer.
 */
#include "diagnostic.hpp"

#include <charconv>

#include "unicode.hpp"
#include "utf8.hpp"

namespace quvex {

std::string_view diagnostic_code_text(DiagnosticCode code) {
  // Indexed by the enumerator's value: 0 gives QVX001, 16 gives QVX017. A new code needs its entry
  // at the matching place.
  static constexpr std::string_view kCodes[] = {
      "QVX001", "QVX002", "QVX003", "QVX004", "QVX005", "QVX006", "QVX007", "QVX008", "QVX009",
      "QVX010", "QVX011", "QVX012", "QVX013", "QVX014", "QVX015", "QVX016", "QVX017"};
  return kCodes[static_cast<std::size_t>(code)];
}

DocumentDiagnostic DocumentDiagnostic::open_failure(std::string path, IoError error) {
  DocumentDiagnostic d;
  d.open_error = std::move(error);
  d.path = std::move(path);
  return d;
}

DocumentDiagnostic DocumentDiagnostic::at(DiagnosticCode code, std::string message, DocumentSpan span) {
  DocumentDiagnostic d;
  d.code = code;
  d.message = std::move(message);
  d.span = span;
  return d;
}

void append_decimal(std::string& out, std::uint64_t v) {
  // The largest value has 20 digits, so to_chars cannot run out of room and its error code needs
  // no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_decimal_signed(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string DocumentDiagnostic::text() const {
  if (open_error) return open_error->text();
  std::string out(diagnostic_code_text(code));
  out += " at line ";
  append_decimal(out, span.start.line);
  out += ", column ";
  append_decimal(out, span.start.column);
  out += ": ";
  out += message;
  return out;
}

void append_diagnostic_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = utf8::decode(text, i);
    char32_t c = d.scalar;
    // An invalid sequence advances by one byte, so decoding resumes at the very next one.
    std::size_t len = d.valid ? d.length : 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        // A grapheme extender is escaped even when printable, since it would join the character
        // before it in the output.
        if (d.valid && unicode::is_printable(c) && !unicode::is_grapheme_extend(c)) {
          out.append(text.data() + i, len);
        } else {
          out += "\\u{";
          char buf[8];
          int n = 0;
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

std::string diagnostic_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_diagnostic_quoted(out, text);
  return out;
}

}  // namespace quvex
