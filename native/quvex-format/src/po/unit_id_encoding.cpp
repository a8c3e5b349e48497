/*
 * Turns a unit id into prefixed lowercase hex text and back. Encoding takes whatever bytes it is
 * given, while decoding is strict and yields nothing for a text it cannot accept whole.
 */
#include "po/unit_id_encoding.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "po/po_text.hpp"
#include "xml/chars.hpp"

namespace quvex::po {
namespace {

}  // namespace

std::string encode_unit_id(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kUnitIdPrefix.size() + 2 * id.size());
  out += kUnitIdPrefix;
  for (unsigned char b : id) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<std::string> decode_unit_id(std::string_view text) {
  // The prefix has 17 characters and the digits come in pairs, so a well-formed text has an odd
  // length: id "A" is byte 0x41 and encodes to 19 characters. The parity test also keeps digits[i
  // + 1] below in range.
  if (text.size() <= kUnitIdPrefix.size() || text.size() % 2 == 0) return std::nullopt;
  if (text.substr(0, kUnitIdPrefix.size()) != kUnitIdPrefix) return std::nullopt;
  std::string_view digits = text.substr(kUnitIdPrefix.size());
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (!utf8::is_valid(out) || !xml::is_xml_text(out)) return std::nullopt;
  return out;
}

}  // namespace quvex::po
