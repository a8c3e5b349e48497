// XLIFF 1.2 and TMX 1.4 documents that carry a whole gettext catalog: every datum without a place
// in plain XLIFF or TMX travels as an "x-po-*" context or property, the header as document
// properties. The caller writes the declaration, the header once, the entries, then closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/writer.hpp"
#include "model/interchange_error.hpp"
#include "po/po_entry.hpp"
#include "po/po_export.hpp"
#include "po/po_mode.hpp"

namespace quvex::gettext_interchange {

// The languages a PO-flavoured document is written for; an absent source is written "und".
struct PoXmlHeader {
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
};

// 0, 1 and the msgstr_plural indices, ascending and unique; [0] for a singular entry.
std::vector<std::uint32_t> entry_plural_indices(const po::PoEntry& entry);
// The (source, target) texts of one plural index under `mode`; a target only when non-empty.
std::pair<std::string_view, std::optional<std::string_view>> entry_msgstr(const po::PoEntry& entry, std::uint32_t index,
                                                                          po::PoMode mode);

InterchangeResult<void> write_po_xliff_header(interchange::XmlWriter& xml, std::string_view file_name,
                                              const po::PoHeader& header, const PoXmlHeader& context);
// Answers the number of trans-units written.
InterchangeResult<std::uint64_t> write_po_entry_xliff(interchange::XmlWriter& xml, const po::PoEntry& entry,
                                                      std::uint64_t position, po::PoMode mode);
InterchangeResult<void> write_po_tmx_header(interchange::XmlWriter& xml, const po::PoHeader& header,
                                            const PoXmlHeader& context);
// Answers the number of tu elements written.
InterchangeResult<std::uint64_t> write_po_entry_tmx(interchange::XmlWriter& xml, const po::PoEntry& entry,
                                                    std::uint64_t position, const PoXmlHeader& context,
                                                    po::PoMode mode);
// The closing elements and the final line feed; the target is replaced.
InterchangeResult<void> finish_po_interchange_document(interchange::XmlWriter& xml, bool is_xliff);

// Every text of the entry is one XML 1.0 can hold.
InterchangeResult<void> check_po_entry_xml(const po::PoEntry& entry);

// A host document's PO model written as XLIFF 1.2 (`is_xliff`) or TMX 1.4. The model is built and
// every text written is checked against XML 1.0 before the target is touched. Answers the number
// of translation units written.
InterchangeResult<std::uint64_t> export_po_interchange(po::PoExportRequest&& request, bool is_xliff);

}  // namespace quvex::gettext_interchange
