// The encodings of the WHATWG Encoding Standard: labels, canonical names and decoders to UTF-8.
// Decoding is per piece (a name, a value, a text) and fatal: a malformed sequence is an error,
// never a replacement character. UTF-16 is detected but never decoded: the tokenizer needs an
// ASCII-compatible encoding, so such documents fail at their first name or text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvex::xml {

enum class Encoding : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};
inline constexpr int kEncodingCount = static_cast<int>(Encoding::XUserDefined) + 1;

// The canonical name ("UTF-8", "windows-1252", "Shift_JIS").
std::string_view encoding_name(Encoding e);

// The WHATWG label lookup: ASCII white space trimmed at both ends, ASCII case ignored.
std::optional<Encoding> encoding_for_label(std::string_view label);

// Every label of the standard with its encoding, sorted by label.
struct EncodingLabel {
  std::string_view label;
  Encoding encoding;
};
std::size_t encoding_label_count();
const EncodingLabel& encoding_label_at(std::size_t i);

// The document decoder.
class Decoder {
 public:
  explicit Decoder(Encoding e = Encoding::Utf8) : encoding_(e) {}

  Encoding encoding() const { return encoding_; }
  std::string_view name() const { return encoding_name(encoding_); }

  // Appends the UTF-8 form of `bytes` to `out`; false when they are malformed in this encoding
  // (then `out` keeps its old length). Single-byte text can grow to three times its size.
  bool decode(std::string_view bytes, std::string& out) const;

  // The decoded text: `bytes` themselves when they already are their UTF-8 form (valid UTF-8, or
  // ASCII in an ASCII-compatible encoding), else `scratch` holding the decoded form.
  std::optional<std::string_view> decode_view(std::string_view bytes, std::string& scratch) const;

  // "cannot decode input using {name}".
  std::string error_text() const;

 private:
  Encoding encoding_;
};

}  // namespace quvex::xml
