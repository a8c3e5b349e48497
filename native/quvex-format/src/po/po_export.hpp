// The PO model of a host document: the header from the document's extensions and one entry per
// group of units (the plural forms of one message fold into one entry), plus the gettext domain
// header unit and the XML character checks of the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "po/po_entry.hpp"
#include "po/po_mode.hpp"

namespace quvex {

InterchangeResult<PoHeader> build_po_header(const StringMap& extensions, const std::optional<std::string>& target_locale);

InterchangeResult<std::vector<PoEntry>> build_po_entries(std::vector<UnitEntry>&& units,
                                                         const std::optional<std::string>& target_locale, PoMode mode,
                                                         std::optional<std::uint32_t> nplurals);

std::optional<std::uint32_t> plural_index_from_unit_id(std::string_view unit_id);
std::vector<std::string> po_header_extension_lines(const StringMap& extensions, std::string_view key,
                                                   std::string_view alias);

bool is_domain_header_unit(const StringMap& unit_extensions);
// Folds the unit's header lines and comments into the document extensions.
InterchangeResult<void> merge_domain_header_unit(StringMap& document_extensions, const Data& unit);

InterchangeResult<void> check_po_entry_xml(const PoEntry& entry);

// The whole export core of a catalog: model, then the file (created only once the model is built).
struct PoExportRequest {
  std::string target_path;
  std::string source_locale;  // read by the XML exports only
  std::optional<std::string> target_locale;
  StringMap extensions;
  std::vector<UnitEntry> units;
  PoMode mode = PoMode::Auto;
};
InterchangeResult<std::uint64_t> export_po_catalog(PoExportRequest&& request);

}  // namespace quvex
