// An XLIFF 1.2 or TMX 1.4 file back to a gettext catalog: streamed unit by unit, the gettext data
// taken from each unit's contexts, notes and properties, the forms of one plural entry grouped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interchange/reader.hpp"
#include "model/interchange_error.hpp"
#include "po/po_metadata.hpp"

namespace quvex::gettext_interchange {

// A JSON object of strings as header fields in ascending byte order of the names; Message
// "invalid PO metadata JSON: {}" otherwise (an empty text included).
InterchangeResult<po::PoFieldList> parse_po_metadata_json(std::string_view text);

// The unit's single target, else the best match of `locale` among its targets (match_locale;
// none of another language), else, without a locale, the only target.
// Messages "translation unit {} has multiple targets; select a target locale for PO export", and
// locale_tie_message's for two targets that match `locale` alike.
// `taken`, when given, is set to the locale of the target taken from the unit's targets (null for
// none, or the unit's own target).
InterchangeResult<std::optional<std::string>> select_po_target_text(const interchange::CapturedUnit& unit,
                                                                    const std::optional<std::string>& locale,
                                                                    const std::string** taken = nullptr);

enum class SameFile : std::uint8_t {
  Refuse,   // a source and target naming one file are refused before anything is created
  Checked,  // the caller has refused them already
};

// The number of entries written (the header does not count). The target is written as a new file
// moved over it on success, so a failure leaves an existing target as it was.
InterchangeResult<std::uint64_t> convert_interchange_to_po(const std::string& source_path,
                                                           const std::string& target_path, bool is_xliff,
                                                           const std::optional<std::string>& source_language,
                                                           const std::optional<std::string>& target_language,
                                                           interchange::CaptureMode mode,
                                                           SameFile same_file = SameFile::Refuse);

}  // namespace quvex::gettext_interchange
