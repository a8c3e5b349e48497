// The gettext data an XLIFF or TMX unit carries beside its source and target (contexts, notes and
// properties, captured by the reader or read from the unit's XML fragment), and the catalog header
// properties of an XLIFF header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/gettext_markup.hpp"
#include "interchange/reader.hpp"
#include "interchange/unit_markup.hpp"
#include "model/interchange_error.hpp"
#include "po/po_entry.hpp"

namespace quvex::gettext_interchange {

struct PoUnitDetail {
  std::vector<std::string> flags;
  std::vector<po::PoReference> references;
  std::vector<std::string> previous;
  std::vector<std::string> translator_comments;
  std::vector<std::string> extracted_comments;
  std::optional<std::string> msgid;
  std::optional<std::string> msgctxt;
  std::optional<std::string> msgid_plural;
  std::optional<std::string> entry_index;
  std::optional<std::string> metadata_json;
  std::optional<std::string> unit_id;
  std::optional<std::uint32_t> plural_index;
  bool is_domain_header = false;

  bool operator==(const PoUnitDetail&) const = default;
};

bool is_domain_header_restype(std::string_view restype);

PoUnitDetail po_unit_detail_of(interchange::UnitMarkup markup);
// From the unit's markup, else from its fragment; the empty detail when it has neither. Does not
// change the unit.
InterchangeResult<PoUnitDetail> read_po_unit_detail(const interchange::CapturedUnit& unit);

// The header lists of a catalog and where they are carried.
struct PoHeaderList {
  interchange::gettext_markup::HeaderField field;
  std::vector<std::string> po::PoHeader::*list;
};
inline constexpr PoHeaderList kPoHeaderLists[] = {
    {interchange::gettext_markup::kHeaderTranslatorComments, &po::PoHeader::translator_comments},
    {interchange::gettext_markup::kHeaderExtractedComments, &po::PoHeader::extracted_comments},
    {interchange::gettext_markup::kHeaderFlags, &po::PoHeader::flags},
    {interchange::gettext_markup::kHeaderPrevious, &po::PoHeader::previous},
};

// Normalised property name to text. Only the names the PO conversion reads are kept (the metadata
// JSON and the four header lists, each with and without "x_"); the map's order is by name.
using XliffHeaderProps = interchange::HeaderProps;

}  // namespace quvex::gettext_interchange
