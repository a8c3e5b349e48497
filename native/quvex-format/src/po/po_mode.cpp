/*
 * Translates between mode words and PoMode values; an alias is accepted on input but comes back
 * out as the canonical word.
 */
#include "po/po_mode.hpp"

#include "base/text.hpp"

namespace quvex::po {

Result<PoMode, InterchangeError> parse_po_mode(std::string_view word) {
  if (word == "auto") return PoMode::Auto;
  if (word == "gettext" || word == "msgid_as_source") return PoMode::Gettext;
  if (word == "source") return PoMode::Source;
  if (word == "target_as_source" || word == "msgid_as_id") return PoMode::TargetAsSource;
  return err(InterchangeError::message(
      "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got " + quoted_text(word)));
}

Result<PoMode, InterchangeError> po_mode_or_default(std::optional<std::string_view> mode,
                                                    const Result<PoMode, InterchangeError>& fallback) {
  // A named mode that is not a known word is an error and does not fall back; the fallback's own
  // error surfaces when no mode is named.
  if (mode) return parse_po_mode(*mode);
  if (fallback.ok()) return fallback.value();
  return err(fallback.error());
}

std::string_view po_mode_word(PoMode mode) {
  switch (mode) {
    case PoMode::Auto: return "auto";
    case PoMode::Gettext: return "gettext";
    case PoMode::Source: return "source";
    case PoMode::TargetAsSource: return "target_as_source";
  }
  // Reached by a value outside the enumerators.
  return "auto";
}

}  // namespace quvex::po
