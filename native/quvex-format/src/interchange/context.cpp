/*
 * Lookups and text comparisons over retained elements that the header only declares. The functions
 * share no state, and each answers from its arguments alone. Attribute names go through
 * xml::is_attribute, as in find_attribute, so both agree on what counts as a match.
 */
#include "interchange/context.hpp"

#include <algorithm>

#include "base/locale.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex::interchange {

bool has_unlisted_attribute(const ContextElement& e, std::initializer_list<std::string_view> allowed) {
  for (const auto& attribute : e.attributes) {
    const std::string& n = attribute.first;
    if (is_namespace_declaration(n)) continue;
    if (std::none_of(allowed.begin(), allowed.end(), [&](std::string_view a) { return xml::is_attribute(n, a); }))
      return true;
  }
  return false;
}

std::optional<char32_t> code_point_of(const ContextElement& e) {
  if (!e.children.empty()) return std::nullopt;
  const std::string* hex = find_attribute(e, "hex");
  if (!hex || hex->empty() || hex->size() > 6) return std::nullopt;
  char32_t c = 0;
  for (const char h : *hex) {
    const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    c = c * 16 + static_cast<char32_t>(d);
  }
  // Six digits can reach 0xFFFFFF, so the range is tested on the finished value: "110000" passes
  // each digit test and is refused here, as is the surrogate "D800".
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

bool same_language(std::string_view a, std::string_view b) { return match_locale(a, b) == LocaleMatch::Exact; }

std::string trim_unicode(std::string_view t) {
  std::size_t b = 0, e = t.size();
  while (b < e) {
    auto d = utf8::decode(t, b);
    if (!unicode::is_white_space(d.scalar)) break;
    b += d.length;
  }
  while (e > b) {
    // Steps back over continuation bytes to the lead byte, so a trailing U+3000 (E3 80 80) goes as
    // one character. The bound at b keeps the walk out of the front already trimmed.
    std::size_t s = e - 1;
    while (s > b && utf8::is_continuation(static_cast<unsigned char>(t[s]))) --s;
    if (!unicode::is_white_space(utf8::decode(t, s).scalar)) break;
    e = s;
  }
  return std::string(t.substr(b, e - b));
}

}  // namespace quvex::interchange
