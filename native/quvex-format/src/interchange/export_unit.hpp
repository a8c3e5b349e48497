// Host units and headers made ready for the XLIFF/TMX writers: the units those writers can carry
// without loss, and the XML 1.0 character checks run before anything is written. Pure: also runs
// with the GIL released.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "interchange/reader.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

// The header's extension "input_format" is exactly "docx" or "pptx".
bool is_office_input(const DocumentHeader& header);

// The data type of an Office stream export: the given text (even empty), else "plaintext".
inline std::string data_type_or_default(std::optional<std::string_view> data_type) {
  return data_type ? std::string(*data_type) : std::string("plaintext");
}

// The first extension "data_type", else "plaintext".
std::string unit_data_type(const StringMap& extensions);

// The writers' unit, or none when the record holds something they cannot carry. `office` selects
// the single-target rules (one target chosen by the header's target locale). Consumes the id and
// the record.
std::optional<CapturedUnit> build_export_unit(std::string unit_id, Data&& unit, const DocumentHeader& header,
                                              bool office);

bool export_unit_is_xml_clean(const CapturedUnit& unit);
// The languages are not written by the writers' headers, so they are not checked.
bool header_is_xml_clean(const DocumentHeader& header);

}  // namespace quvex::interchange
