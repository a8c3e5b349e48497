// The Plural-Forms of a catalog that has plural entries but declares none: gettext's own formula
// for its language (the one msginit writes) when it has room for every form the entries have,
// else one with as many forms as the entries have most. gettext refuses plural entries under a
// header without the field. Only a Plural-Forms the header declares drops forms past its count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "po/po_entry.hpp"
#include "po/po_metadata.hpp"

namespace quvex::po {

// gettext's formula for the language of `locale` ("ru", "pt_BR", "de-CH", "ca@valencia"); none for
// a language it has none for.
std::optional<std::string_view> gettext_plural_forms(std::string_view locale);
// A formula of `forms` forms (1 when 0): the first for one, a form each for two up to forms - 1, the
// last for the rest (zero included).
std::string generic_plural_forms(std::uint64_t forms);

// Appends Plural-Forms unless the header has one, for entries of at most `forms` forms: gettext's
// for its Language when it has that many, else CLDR's for the language at exactly that count,
// else the generic formula of `forms`. The count it declares; 0 when the header had one.
std::uint64_t add_plural_forms(PoFieldList& fields, std::uint64_t forms);
bool has_plural_forms(const PoFieldList& fields);
// The count of gettext's formula for the Language of a header without Plural-Forms (what
// add_plural_forms declares for entries of no more forms); 0 for a header with one, or none known.
std::uint64_t language_plural_count(const PoFieldList& fields);

// An entry of fewer forms than its catalog declares gets the missing ones empty, as msgfmt takes
// them (ascending `texts`, one per index); whether any was added. Forms past `forms` stay.
bool pad_plural_texts(PoPluralTexts& texts, std::uint64_t forms);

}  // namespace quvex::po
