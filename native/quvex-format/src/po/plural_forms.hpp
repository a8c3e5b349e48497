// The Plural-Forms of a catalog that has plural entries but declares none: gettext's own formula
// for its language (the one msginit writes), else one of the entries' form count. gettext refuses
// plural entries under a header without the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "po/po_metadata.hpp"

namespace quvex::po {

// gettext's formula for the language of `locale` ("ru", "pt_BR", "de-CH", "ca@valencia"); none for
// a language it has none for.
std::optional<std::string_view> gettext_plural_forms(std::string_view locale);
// A formula of `forms` forms (1 when 0): the first for one, a form each for two up to forms - 1, the
// last for the rest (zero included).
std::string generic_plural_forms(std::uint64_t forms);

// The plural count the header declares; without a Plural-Forms field, the count of gettext's
// formula for its Language, which the header gets once a plural entry is written.
std::optional<std::uint32_t> catalog_nplurals(const PoFieldList& fields);
// Appends Plural-Forms unless the header has one: gettext's for its Language, else the generic
// formula of `forms`.
void add_plural_forms(PoFieldList& fields, std::uint64_t forms);
bool has_plural_forms(const PoFieldList& fields);

}  // namespace quvex::po
