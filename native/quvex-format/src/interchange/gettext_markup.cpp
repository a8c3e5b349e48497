/*
 * Trims Unicode white space from both ends of a name, one decoded character at a time, then hands
 * the rest to the XML name normaliser.
 */
#include "interchange/gettext_markup.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange::gettext_markup {

std::string normalize_property_key(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e) {
    auto d = utf8::decode(text, b);
    if (!d.valid || !unicode::is_white_space(d.scalar)) break;
    b += d.length;
  }
  while (e > b) {
    // Step back over continuation bytes to the lead byte: for a trailing U+00A0 (C2 A0), s moves
    // from A0 to C2.
    std::size_t s = e - 1;
    while (s > b && utf8::is_continuation(static_cast<unsigned char>(text[s]))) --s;
    auto d = utf8::decode(text, s);
    if (!(d.valid && s + d.length == e && unicode::is_white_space(d.scalar))) break;
    e = s;
  }
  return xml::normalize_name_key(text.substr(b, e - b));
}

}  // namespace quvex::interchange::gettext_markup
