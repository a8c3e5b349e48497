// Strict UTF-8: validation reporting the valid prefix, decoding and encoding of scalar values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quvex::utf8 {

// Length in bytes of the longest prefix of `s` that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). A truncated final sequence is not part of the prefix.
std::size_t valid_prefix(std::string_view s);

inline bool is_valid(std::string_view s) { return valid_prefix(s) == s.size(); }

// The decoder's description of the first error, which starts at `pos` (= valid_prefix(s)):
// "invalid utf-8 sequence of {n} bytes from index {i}", n the length of the longest prefix of a
// valid sequence found there (1 to 3), or "incomplete utf-8 byte sequence from index {i}" when the
// text ends inside such a prefix. `index_base` is added to the reported index.
std::string error_description(std::string_view s, std::size_t pos, std::size_t index_base = 0);

struct Decoded {
  char32_t scalar;    // U+FFFD when the bytes are not a valid sequence
  std::size_t length; // bytes consumed; at least 1 unless at the end
  bool valid;
};

// Decodes the scalar starting at byte `pos` (pos < s.size()), checking the sequence.
Decoded decode(std::string_view s, std::size_t pos);

// Number of scalar values in valid UTF-8 text: the count of non-continuation bytes.
std::size_t count_scalars(std::string_view s);

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Appends the UTF-8 form of a scalar value (the caller ensures it is not a surrogate).
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace quvex::utf8
