// JSON strings: the body of one decoded into UTF-8 (escapes resolved, surrogate pairs joined, the
// first fault reported by kind and place so that each reader words it its own way), and text
// written as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quvex {

enum class JsonStringFault : std::uint8_t {
  None,
  Unterminated,         // the text ends before the closing quotation mark
  UnterminatedEscape,   // ... right after a backslash
  Control,              // a byte below 0x20
  InvalidUtf8,          // only when asked to check
  InvalidEscape,        // a backslash and a byte that begins no escape
  BadHex,               // \u and fewer than four hex digits
  LoneLowSurrogate,     // \uDC00 to \uDFFF first
  MissingLowSurrogate,  // a high surrogate not followed by "\u"
  BadLowHex,            // ... followed by "\u" and fewer than four hex digits
  BadLowSurrogate,      // ... followed by a \u escape that is no low surrogate
};

struct JsonStringDecode {
  JsonStringFault fault = JsonStringFault::None;
  // Unterminated: the text's size. Control, InvalidUtf8: the byte. InvalidEscape and
  // UnterminatedEscape: the byte after the backslash. BadHex, BadLowHex: the first byte that is no
  // hex digit. LoneLowSurrogate, BadLowSurrogate: the offending escape's last digit.
  // MissingLowSurrogate: the byte that is not "\" or not "u".
  std::size_t at = 0;
  std::size_t escape = 0;  // the backslash of the escape at fault
  std::size_t end = 0;     // without a fault: just past the closing quotation mark
};

// Decodes from `text[start]` (just past the opening quotation mark) up to the closing one,
// appending to `out`. `check_utf8`: bytes that are not UTF-8 are a fault where they begin;
// otherwise they are copied as they are, for the caller to check.
JsonStringDecode decode_json_string(std::string_view text, std::size_t start, std::string& out, bool check_utf8);

// `text` as a JSON string, quotation marks included: '"', '\\' and the bytes below 0x20 escaped
// (the short forms where JSON has one, else \u00XX), every other byte copied as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quvex
