// The element context the reader retains: open elements with their decoded attributes and the
// children that closed inside them, and what the reader derives from them (text content, XML
// serialisation, status words).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvex::interchange {

struct ContextElement;

// A text (element null) or a closed element.
struct ContextChild {
  std::string text;
  std::unique_ptr<ContextElement> element;
};

struct ContextElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<ContextChild> children;
  std::uint64_t size = 0;
};

// After the last ":". Inline: every event of the reader and of segment assembly asks.
inline std::string_view local_name(std::string_view qualified) {
  std::size_t i = qualified.size();
  while (i > 0 && qualified[i - 1] != ':') --i;
  return qualified.substr(i);
}
inline bool is_namespace_declaration(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:");
}
bool is_structural_container(std::string_view local);

// The first attribute whose local name (after the first ":") is `local`, declarations included.
const std::string* find_attribute(const ContextElement& e, std::string_view local);
// The first attribute named exactly `name`.
const std::string* exact_attribute(const ContextElement& e, std::string_view name);
// An attribute that is not a declaration and whose local name is not listed.
bool has_unlisted_attribute(const ContextElement& e, std::initializer_list<std::string_view> allowed);

void append_element_text(const ContextElement& e, std::string& out);
std::string element_text_content(const ContextElement& e);
void write_element_xml(const ContextElement& e, std::string& out);
std::uint64_t element_xml_size(const ContextElement& e);

// The seven status words from the formats' state values (ASCII case ignored, nothing trimmed).
std::string_view status_from_xliff12_state(std::string_view state);
std::string_view status_from_xliff2_state(std::string_view state);
std::string_view status_from_status_property(std::string_view value);
bool is_status_property_name(std::string_view name);

}  // namespace quvex::interchange
