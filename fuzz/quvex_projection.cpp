// Projection and the two ways back over arbitrary texts: the first byte picks syntaxes and
// switches, the rest is the text. Projection must succeed or fail cleanly, and a projected text
// must resolve to the text it came from and literalize to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "placeholder/projection.hpp"

using namespace quvex;
using namespace quvex::placeholder;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  PlaceholderOptions o;
  o.auto_detect = mode & 1;
  if (mode & 2) o.enabled.push_back(PlaceholderSyntax::CPrintf);
  if (mode & 4) o.enabled.push_back(PlaceholderSyntax::PythonBrace);
  if (mode & 8) o.enabled.push_back(PlaceholderSyntax::Mustache);
  if (mode & 16) o.enabled.push_back(PlaceholderSyntax::Lisp);
  o.max_occurrences = 64;
  auto p = project_text_placeholders(text, o);
  auto found = detect_text_placeholders(text, o);
  check(p.ok() == found.ok());
  if (!p) {
    check(p.error() == found.error());
    return 0;
  }
  // One entry per occurrence detected, in order, keeping its text, offset and key.
  check(p->tag_map.size() == found->size());
  for (std::size_t i = 0; i < found->size(); ++i) {
    const TieData& tie = p->tag_map[i].second;
    const PlaceholderOccurrence& occ = (*found)[i];
    check(tie.original_text == occ.text && tie.position == static_cast<std::int64_t>(occ.start));
    check(tie.attributes.size() == 7 && tie.attributes[2].first == kMetaKey && tie.attributes[2].second == occ.key);
  }
  auto back = resolve_associated_text(p->text, p->parts, p->tag_map);
  check(back.ok());
  check(back->text == text);
  check(back->tag_map.empty());
  auto lit = literalize_associated_text(p->text, p->parts, p->tag_map);
  check(lit.ok());
  check(lit->text == p->text && lit->tag_map.empty());
  // Projecting again gives the same projection.
  o.runtime_placeholders = true;
  auto again = project_associated_placeholders(p->text, p->parts, p->tag_map, o);
  check(again.ok() && again.value() == p.value());
  return 0;
}
