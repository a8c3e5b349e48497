#include "interchange/context.hpp"

#include <algorithm>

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

}  // namespace quvex::interchange
