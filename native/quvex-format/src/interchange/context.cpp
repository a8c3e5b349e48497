#include "interchange/context.hpp"

#include <algorithm>

#include "base/locale.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex::interchange {

const std::string* find_attribute(const ContextElement& e, std::string_view local) {
  for (const auto& [n, v] : e.attributes)
    if (xml::attribute_local_name(n) == local) return &v;
  return nullptr;
}

bool has_unlisted_attribute(const ContextElement& e, std::initializer_list<std::string_view> allowed) {
  for (const auto& [n, v] : e.attributes) {
    if (is_namespace_declaration(n)) continue;
    if (std::find(allowed.begin(), allowed.end(), xml::attribute_local_name(n)) == allowed.end()) return true;
  }
  return false;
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
    std::size_t s = e - 1;
    while (s > b && utf8::is_continuation(static_cast<unsigned char>(t[s]))) --s;
    if (!unicode::is_white_space(utf8::decode(t, s).scalar)) break;
    e = s;
  }
  return std::string(t.substr(b, e - b));
}

}  // namespace quvex::interchange
