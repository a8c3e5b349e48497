#include "xml/reader_helpers.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "xml/chars.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::xml {
namespace {

bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }


struct Word {
  std::string_view from;
  std::string_view to;
};

// `word` is lower case already; no lowered copy of the value is made.
bool equals_ascii_lower(std::string_view value, std::string_view word) {
  if (value.size() != word.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

template <std::size_t N>
std::string_view map_word(std::string_view value, const Word (&table)[N]) {
  for (const Word& w : table)
    if (equals_ascii_lower(value, w.from)) return w.to;
  return "unknown";
}

}  // namespace

InterchangeResult<std::optional<std::string>> find_xml_attribute(std::string_view region, std::string_view local,
                                                                 const Decoder& decoder) {
  AttributeCursor cur(region);
  RawAttribute a;
  while (cur.next(a)) {
    if (attribute_local_name(a.name) != local) continue;
    std::string scratch;
    auto v = attribute_value(a.value, decoder, scratch);
    if (!v) return err(std::move(v).error());
    QUVEX_TRY(check_event_chars(*v, "XML attribute value"));
    return std::optional<std::string>(std::string(*v));
  }
  if (cur.failed()) return err(cur.error());
  return std::optional<std::string>();
}

bool has_unlisted_attribute(std::string_view region, std::span<const std::string_view> allowed) {
  AttributeCursor cur(region);
  RawAttribute a;
  while (cur.next(a)) {
    if (is_namespace_declaration(a.name)) continue;
    if (std::find(allowed.begin(), allowed.end(), attribute_local_name(a.name)) == allowed.end()) return true;
  }
  return cur.failed();
}

bool is_status_property_name(std::string_view n) {
  return n == "status" || n == "x-status" || (n.size() >= 9 && n.starts_with("x-") && n.ends_with("-status"));
}

const std::string* state_attribute_of(const DecodedAttributes& attributes) {
  for (const auto& [name, value] : attributes)
    if (name == "state") return &value;
  return nullptr;
}

const std::string* provenance_status_of(const DecodedAttributes& attributes, const DecodedAttributes& namespaces) {
  static constexpr std::string_view kUri = "urn:quvex:provenance:1";
  auto prefix_of_status = [](std::string_view name) {
    std::size_t c = name.find(':');
    return c == std::string_view::npos || name.substr(c + 1) != "status" ? std::string_view() : name.substr(0, c);
  };
  bool candidate = false;
  for (const auto& a : attributes) candidate = candidate || !prefix_of_status(a.first).empty();
  if (!candidate) return nullptr;
  // The prefixes bound to the provenance namespace, sorted once: an element may carry many
  // declarations and many prefixed "status" attributes.
  std::vector<std::string_view> bound;
  for (const DecodedAttributes* list : {&namespaces, &attributes})
    for (const auto& [name, value] : *list)
      if (name.size() > 6 && name.starts_with("xmlns:") && value == kUri) bound.push_back(std::string_view(name).substr(6));
  std::sort(bound.begin(), bound.end());
  for (const auto& [name, value] : attributes) {
    std::string_view prefix = prefix_of_status(name);
    if (!prefix.empty() && std::binary_search(bound.begin(), bound.end(), prefix)) return &value;
  }
  return nullptr;
}

std::string_view status_from_xliff12_state(std::string_view s) {
  static constexpr Word kTable[] = {{"new", "new"},
                                    {"needs-translation", "new"},
                                    {"translated", "translated"},
                                    {"needs-review-translation", "translated"},
                                    {"needs-review-l10n", "reviewed"},
                                    {"needs-review-adaptation", "reviewed"},
                                    {"final", "approved"},
                                    {"signed-off", "approved"}};
  return map_word(s, kTable);
}

std::string_view status_from_xliff2_state(std::string_view s) {
  static constexpr Word kTable[] = {
      {"initial", "new"}, {"translated", "translated"}, {"reviewed", "reviewed"}, {"final", "approved"}};
  return map_word(s, kTable);
}

std::string_view status_from_status_property(std::string_view s) {
  static constexpr Word kTable[] = {{"new", "new"},           {"draft", "draft"},         {"unapproved", "draft"},
                                    {"notapproved", "draft"}, {"not-approved", "draft"},  {"translated", "translated"},
                                    {"complete", "translated"}, {"review", "reviewed"},   {"reviewed", "reviewed"},
                                    {"approved", "approved"}, {"final", "approved"},      {"signed-off", "approved"},
                                    {"rejected", "rejected"}};
  return map_word(s, kTable);
}

void append_element_text(const ContextElement& element, std::string& out) {
  for (const ContextNode& child : element.children) {
    if (child.element) append_element_text(*child.element, out);
    else out.append(child.text);
  }
}

std::string element_text_content(const ContextElement& element) {
  std::string out;
  append_element_text(element, out);
  return out;
}

void write_element_xml(const ContextElement& element, std::string& out) {
  out.push_back('<');
  out.append(element.name);
  for (const auto& [name, value] : element.attributes) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    append_xml_escaped(out, value);
    out.push_back('"');
  }
  if (element.children.empty()) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  for (const ContextNode& child : element.children) {
    if (child.element) write_element_xml(*child.element, out);
    else append_xml_escaped(out, child.text);
  }
  out.append("</");
  out.append(element.name);
  out.push_back('>');
}

namespace {

// Writes into a span; every piece checks its room, so a wrong size fails instead of overrunning.
struct SpanWriter {
  char* p;
  char* end;
  bool put(std::string_view s) {
    const std::size_t n = s.size();
    if (n > static_cast<std::size_t>(end - p)) return false;
    // Most pieces are names and short runs: copied here rather than through a library call.
    if (n <= 16) {
      for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    } else {
      std::memcpy(p, s.data(), n);
    }
    p += n;
    return true;
  }
  bool put(char c) {
    if (p == end) return false;
    *p++ = c;
    return true;
  }
  bool escaped(std::string_view t) {
    std::size_t start = 0;
    for (std::size_t i = next_escaped(t, 0); i < t.size(); i = next_escaped(t, start)) {
      if (!put(t.substr(start, i - start)) || !put(escaped_form(t[i]))) return false;
      start = i + 1;
    }
    return put(t.substr(start));
  }
  bool element(const ContextElement& e) {
    if (!put('<') || !put(e.name)) return false;
    for (const auto& [name, value] : e.attributes)
      if (!put(' ') || !put(name) || !put(std::string_view("=\"")) || !escaped(value) || !put('"')) return false;
    if (e.children.empty()) return put(std::string_view("/>"));
    if (!put('>')) return false;
    for (const ContextNode& child : e.children)
      if (!(child.element ? element(*child.element) : escaped(child.text))) return false;
    return put(std::string_view("</")) && put(e.name) && put('>');
  }
};

}  // namespace

void write_element_xml_sized(const ContextElement& element, std::uint64_t size, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size));
  SpanWriter w{out.data() + at, out.data() + out.size()};
  if (w.element(element) && w.p == w.end) return;
  // Not the element's size: written the long way.
  out.resize(at);
  write_element_xml(element, out);
}

std::uint64_t element_xml_size(const ContextElement& element) {
  std::uint64_t n = element.name.size();
  std::uint64_t attrs = 0;
  for (const auto& [name, value] : element.attributes)
    attrs = saturating_add(attrs, saturating_add(name.size() + 4, xml_escaped_size(value)));
  if (element.children.empty()) return saturating_add(3 + n, attrs);
  std::uint64_t size = saturating_add(saturating_add(5, saturating_mul(2, n)), attrs);
  for (const ContextNode& child : element.children)
    size = saturating_add(size, child.element ? element_xml_size(*child.element) : xml_escaped_size(child.text));
  return size;
}

InterchangeResult<std::string> serialize_element(const ContextElement& element, std::uint64_t& budget) {
  std::uint64_t size = element_xml_size(element);
  if (size > budget) return err(InterchangeError::message(std::string(kExpandedBudgetMessage)));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  write_element_xml(element, out);
  budget -= size;
  return out;
}

}  // namespace quvex::xml
