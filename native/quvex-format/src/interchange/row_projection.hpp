// Units of an interchange document as flat rows: one row per (unit, target) pair that a target
// language filter lets through, each requested field a string.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace quvex::interchange {

enum class RowField : std::uint8_t {
  Source, Target, Domain, Status, UnitId, Project, Resource,
  SourceLocale, TargetLocale, SourceLanguage, TargetLanguage,
};

// Indexed by RowField.
inline constexpr std::array<std::string_view, 11> kRowFieldNames = {
    "source",        "target",          "domain",         "status",
    "unit_id",       "project",         "resource",       "source_locale",
    "target_locale", "source_language", "target_language"};

// Exact, case-sensitive names only.
std::optional<RowField> parse_row_field(std::string_view name);

// An empty filter matches every locale; a filter with "-" (after "_" -> "-" and lower-casing)
// asks for the whole tag, otherwise the primary language.
bool locale_matches(std::string_view locale, std::string_view filter);

// The values every row of one batch shares, taken from the call's arguments and the header.
struct RowBatchContext {
  std::string domain;
  std::string filter;  // the target_language argument
  std::string target_language_arg_language;
  std::string source_locale;
  std::string source_language;  // effective
  std::string target_locale;    // effective
  std::optional<std::string> header_target_locale;
};

RowBatchContext make_row_context(const DocumentHeader& header, std::string_view source_language,
                                 std::string_view target_language, std::string_view domain);

struct UnitRow {
  std::string_view locale;
  std::string_view text;
  const TargetData* target = nullptr;  // the row of a per-locale target
};

// The rows of one unit, in order; views into the unit and the context.
void unit_rows(const RowBatchContext& c, const Data& unit, std::vector<UnitRow>& out);

// One field of a row; `scratch` holds a value that is computed rather than viewed.
std::string_view row_field_value(const RowBatchContext& c, RowField field, std::string_view unit_id,
                                 const Data& unit, const UnitRow& row, std::string& scratch);

}  // namespace quvex::interchange
