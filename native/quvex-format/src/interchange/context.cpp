#include "interchange/context.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {

bool is_structural_container(std::string_view l) {
  return l == "xliff" || l == "file" || l == "body" || l == "group" || l == "unit" || l == "tmx";
}

namespace {
std::string_view first_colon_local(std::string_view q) {
  auto p = q.find(':');
  return p == std::string_view::npos ? q : q.substr(p + 1);
}

// `word` is lower case already.
bool equals_ascii_lower(std::string_view value, std::string_view word) {
  if (value.size() != word.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

struct WordMap {
  std::string_view from, to;
};

template <std::size_t N>
std::string_view map_word(const WordMap (&table)[N], std::string_view value) {
  for (const auto& w : table)
    if (equals_ascii_lower(value, w.from)) return w.to;
  return "unknown";
}

constexpr WordMap kXliff12[] = {{"new", "new"},
                                {"needs-translation", "new"},
                                {"translated", "translated"},
                                {"needs-review-translation", "translated"},
                                {"needs-review-l10n", "reviewed"},
                                {"needs-review-adaptation", "reviewed"},
                                {"final", "approved"},
                                {"signed-off", "approved"}};
constexpr WordMap kXliff2[] = {
    {"initial", "new"}, {"translated", "translated"}, {"reviewed", "reviewed"}, {"final", "approved"}};
constexpr WordMap kStatusProperty[] = {
    {"new", "new"},         {"draft", "draft"},           {"unapproved", "draft"},     {"notapproved", "draft"},
    {"not-approved", "draft"}, {"translated", "translated"}, {"complete", "translated"}, {"review", "reviewed"},
    {"reviewed", "reviewed"}, {"approved", "approved"},   {"final", "approved"},       {"signed-off", "approved"},
    {"rejected", "rejected"}};
}  // namespace

const std::string* find_attribute(const ContextElement& e, std::string_view local) {
  for (const auto& [n, v] : e.attributes)
    if (first_colon_local(n) == local) return &v;
  return nullptr;
}

const std::string* exact_attribute(const ContextElement& e, std::string_view name) {
  for (const auto& [n, v] : e.attributes)
    if (n == name) return &v;
  return nullptr;
}

bool has_unlisted_attribute(const ContextElement& e, std::initializer_list<std::string_view> allowed) {
  for (const auto& [n, v] : e.attributes) {
    if (is_namespace_declaration(n)) continue;
    if (std::find(allowed.begin(), allowed.end(), first_colon_local(n)) == allowed.end()) return true;
  }
  return false;
}

void append_element_text(const ContextElement& e, std::string& out) {
  for (const auto& c : e.children) {
    if (c.element)
      append_element_text(*c.element, out);
    else
      out += c.text;
  }
}

std::string element_text_content(const ContextElement& e) {
  std::string out;
  append_element_text(e, out);
  return out;
}

void write_element_xml(const ContextElement& e, std::string& out) {
  out += '<';
  out += e.name;
  for (const auto& [n, v] : e.attributes) {
    out += ' ';
    out += n;
    out += "=\"";
    xml::append_xml_escaped(out, v);
    out += '"';
  }
  if (e.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& c : e.children) {
    if (c.element)
      write_element_xml(*c.element, out);
    else
      xml::append_xml_escaped(out, c.text);
  }
  out += "</";
  out += e.name;
  out += '>';
}

std::uint64_t element_xml_size(const ContextElement& e) {
  std::uint64_t size = e.children.empty() ? 3 + e.name.size() : 5 + saturating_mul(2, e.name.size());
  for (const auto& [n, v] : e.attributes)
    size = saturating_add(size, saturating_add(n.size() + 4, xml::xml_escaped_size(v)));
  for (const auto& c : e.children)
    size = saturating_add(size, c.element ? element_xml_size(*c.element) : xml::xml_escaped_size(c.text));
  return size;
}

std::string_view status_from_xliff12_state(std::string_view s) { return map_word(kXliff12, s); }
std::string_view status_from_xliff2_state(std::string_view s) { return map_word(kXliff2, s); }
std::string_view status_from_status_property(std::string_view s) { return map_word(kStatusProperty, s); }

bool is_status_property_name(std::string_view n) {
  return n == "status" || n == "x-status" || (n.size() >= 9 && n.starts_with("x-") && n.ends_with("-status"));
}

}  // namespace quvex::interchange
