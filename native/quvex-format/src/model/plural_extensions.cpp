/*
 * Builds a plural record only when both gettext keys are present, copying the plural msgid as
 * variant and keeping the index as text.
 */
#include "model/plural_extensions.hpp"

namespace quvex {

std::optional<Plural> plural_from_extensions(const StringMap& extensions) {
  const std::string* index = find_in(extensions, "gettext_index");
  const std::string* variant = find_in(extensions, "po_msgid_plural");
  if (!index || !variant) return std::nullopt;
  Plural p;
  p.variant = *variant;
  p.extensions.emplace_back("gettext_index", *index);
  return p;
}

}  // namespace quvex
