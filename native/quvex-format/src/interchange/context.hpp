// The element context the reader retains (interchange/element.hpp): open elements with their
// decoded attributes and the children that closed inside them, with their text and XML, and the
// status words of interchange/unit_status.hpp. Here: the lookups the reader and segment assembly
// make by attribute and element name, and the text and language comparisons both need.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "interchange/element.hpp"
#include "interchange/unit_status.hpp"
#include "xml/reader_helpers.hpp"

namespace quvex::interchange {

// What the reader captures of a unit: everything, the texts only, or the texts and the status.
enum class CaptureMode : std::uint8_t { Full, Text, TextStatus };

using ContextChild = ContextNode;  // a text (element null) or a closed element


// After the last ":". Inline: every event of the reader and of segment assembly asks.
inline std::string_view local_name(std::string_view qualified) {
  std::size_t i = qualified.size();
  while (i > 0 && qualified[i - 1] != ':') --i;
  return qualified.substr(i);
}
// The prefix a declaration ("xmlns" or "xmlns:p") binds, empty for the default namespace.
inline std::string_view declared_prefix(std::string_view declaration) {
  return declaration.size() > 6 ? declaration.substr(6) : std::string_view();
}
inline bool is_namespace_declaration(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:");
}

// The attribute `name` of an XLIFF or TMX element, by the rule of xml::is_attribute: written as
// asked, so never one of another namespace ("t:id" is not "id"). Inline: segment assembly asks
// several names of every inline code.
inline const std::string* find_attribute(const ContextElement& e, std::string_view name) {
  for (const auto& [n, v] : e.attributes)
    if (xml::is_attribute(n, name)) return &v;
  return nullptr;
}
// An attribute that is not a declaration and is none of `allowed` (the same rule).
bool has_unlisted_attribute(const ContextElement& e, std::initializer_list<std::string_view> allowed);
// A TMX variant's locale as written: its "xml:lang", else the "lang" of TMX 1.1, wherever the two
// stand; null without either.
inline const std::string* variant_locale(const ContextElement& tuv) {
  const std::string* lang = find_attribute(tuv, "xml:lang");
  return lang ? lang : find_attribute(tuv, "lang");
}

// The character an XLIFF 2 `cp` element writes: its "hex" attribute names a Unicode scalar value
// (1 to 6 hexadecimal digits) and it holds nothing. None otherwise; it is then read as a code.
std::optional<char32_t> code_point_of(const ContextElement& e);

// Unicode white space trimmed at both ends.
std::string trim_unicode(std::string_view text);
// Language tags compared with ASCII case ignored and "_" equal to "-".
bool same_language(std::string_view a, std::string_view b);

}  // namespace quvex::interchange
