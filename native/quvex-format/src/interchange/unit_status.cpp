/*
 * Finds status attributes and status property names, and translates their values into the
 * program's own status words through small fixed tables. The finders return a pointer to the value
 * inside the caller's attribute list, or null, so a result must not outlive that list. The
 * translators share one lookup, which ignores ASCII case in the value and answers "unknown" for a
 * word its table lacks. Nothing is kept between calls.
 */
#include "interchange/unit_status.hpp"

#include <algorithm>
#include <vector>

namespace quvex::interchange {
namespace {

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

// N is deduced from the table, so the loop covers exactly its rows, and the first match wins. The
// result is a view of a string literal and so outlives `value`.
template <std::size_t N>
std::string_view map_word(std::string_view value, const Word (&table)[N]) {
  for (const Word& w : table)
    if (equals_ascii_lower(value, w.from)) return w.to;
  return "unknown";
}

}  // namespace

bool is_status_property_name(std::string_view n) {
  // Nine is the length of "x-" plus "-status", so "x-review-status" passes without the two sharing
  // a hyphen. They do share one in the eight-character "x-status", which has its own comparison.
  // Case matters here.
  return n == "status" || n == "x-status" || (n.size() >= 9 && n.starts_with("x-") && n.ends_with("-status"));
}

const std::string* state_attribute_of(const xml::DecodedAttributes& attributes) {
  for (const auto& [name, value] : attributes)
    if (xml::is_attribute(name, "state")) return &value;
  return nullptr;
}

const std::string* provenance_status_of(const xml::DecodedAttributes& attributes, const xml::DecodedAttributes& namespaces) {
  static constexpr std::string_view kUri = "urn:quvex:provenance:1";
  // Gives "p" for "p:status", and an empty view for "status", ":status" and "a:b:status", since
  // the name is split at its first colon.
  auto prefix_of_status = [](std::string_view name) {
    std::size_t c = name.find(':');
    return c == std::string_view::npos || name.substr(c + 1) != "status" ? std::string_view() : name.substr(0, c);
  };
  // An element without a prefixed status leaves here, before the vector is filled and sorted.
  bool candidate = false;
  for (const auto& a : attributes) candidate = candidate || !prefix_of_status(a.first).empty();
  if (!candidate) return nullptr;
  // The prefixes bound to the provenance namespace, sorted once: an element may carry many
  // declarations and many prefixed "status" attributes.
  std::vector<std::string_view> bound;
  // The views point into the names of the two lists. The size test drops a bare "xmlns:", whose
  // prefix would be empty.
  for (const xml::DecodedAttributes* list : {&namespaces, &attributes})
    for (const auto& [name, value] : *list)
      if (name.size() > 6 && name.starts_with("xmlns:") && value == kUri) bound.push_back(std::string_view(name).substr(6));
  std::sort(bound.begin(), bound.end());
  // With several bound prefixes, the first matching attribute in list order wins.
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

// The words new, draft, translated, reviewed, approved and rejected map to themselves, so the
// x-status property that write_tmx_unit writes keeps its meaning here.
std::string_view status_from_status_property(std::string_view s) {
  static constexpr Word kTable[] = {{"new", "new"},           {"draft", "draft"},         {"unapproved", "draft"},
                                    {"notapproved", "draft"}, {"not-approved", "draft"},  {"translated", "translated"},
                                    {"complete", "translated"}, {"review", "reviewed"},   {"reviewed", "reviewed"},
                                    {"approved", "approved"}, {"final", "approved"},      {"signed-off", "approved"},
                                    {"rejected", "rejected"}};
  return map_word(s, kTable);
}

}  // namespace quvex::interchange
