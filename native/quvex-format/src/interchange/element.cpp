/*
 * Turns a retained element tree back into plain text or XML by walking it depth first. The XML
 * exists in two writers, one appending to a string and one filling a fixed span, and
 * element_xml_size predicts their length without writing. These three must change together: they
 * have to agree on escaping, on the markup around names and on when an element closes itself. The
 * budgeted serialisation measures first, charges the budget, then writes.
 */
#include "interchange/element.hpp"

#include <cstring>

#include "base/text.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {

ContextElement::~ContextElement() = default;

void ContextElement::ChildrenMemo::DropShares::operator()(Shares* s) const { delete s; }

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
    xml::append_xml_escaped(out, value);
    out.push_back('"');
  }
  // The test is on the child list, not on its content: one empty text child still gives a start
  // and an end tag. The span writer and element_xml_size branch on the same test.
  if (element.children.empty()) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  for (const ContextNode& child : element.children) {
    if (child.element) write_element_xml(*child.element, out);
    else xml::append_xml_escaped(out, child.text);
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
    // Most pieces are names and short runs: copied here in two overlapping moves of a fixed
    // size rather than through a library call or byte by byte.
    const char* d = s.data();
    // The two moves cover the piece between them: for n = 11, bytes 0 to 7 and then 3 to 10, the
    // shared bytes being written twice with the same values. Neither reaches past n, so the room
    // check above suffices.
    if (n >= 8 && n <= 16) {
      std::memcpy(p, d, 8);
      std::memcpy(p + n - 8, d + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(p, d, 4);
      std::memcpy(p + n - 4, d + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) p[i] = d[i];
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
    // Copies the run before each character that needs escaping, then its escaped form: "a<b" gives
    // "a", the form of "<", and "b" from the final put.
    for (std::size_t i = xml::next_escaped(t, 0); i < t.size(); i = xml::next_escaped(t, start)) {
      if (!put(t.substr(start, i - start)) || !put(xml::escaped_form(t[i]))) return false;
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
  // Both tests are needed: a size too small makes element() fail, while one too large succeeds but
  // leaves unwritten bytes at the end of `out`.
  if (w.element(element) && w.p == w.end) return;
  // Not the element's size: written the long way.
  out.resize(at);
  write_element_xml(element, out);
}

std::optional<std::size_t> write_element_xml_within(const ContextElement& element, char* out, std::size_t room) {
  SpanWriter w{out, out + room};
  if (!w.element(element)) return std::nullopt;
  return static_cast<std::size_t>(w.p - out);
}

std::uint64_t element_xml_size(const ContextElement& element) {
  std::uint64_t n = element.name.size();
  std::uint64_t attrs = 0;
  // The 4 is the space, the equals sign and two quotes. With the 3 of "<" and "/>", <p id="7"/>
  // comes to 3 + 1 + (2 + 4 + 1) = 11.
  for (const auto& [name, value] : element.attributes)
    attrs = saturating_add(attrs, saturating_add(name.size() + 4, xml::xml_escaped_size(value)));
  if (element.children.empty()) return saturating_add(3 + n, attrs);
  std::uint64_t size = saturating_add(saturating_add(5, saturating_mul(2, n)), attrs);
  for (const ContextNode& child : element.children)
    size = saturating_add(size, child.element ? element_xml_size(*child.element) : xml::xml_escaped_size(child.text));
  return size;
}

InterchangeError ExpandedBudget::overrun() const { return InterchangeError::message(expanded_budget_message(limit)); }

InterchangeResult<std::string> serialize_element(const ContextElement& element, ExpandedBudget& budget) {
  std::uint64_t size = element_xml_size(element);
  // Charged before anything is allocated, so an element over the budget costs only the measuring
  // walk. The sums saturate, so a huge size cannot wrap round to a small one that fits.
  if (!budget.take(size)) return err(budget.overrun());
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  write_element_xml(element, out);
  return out;
}

}  // namespace quvex::interchange
