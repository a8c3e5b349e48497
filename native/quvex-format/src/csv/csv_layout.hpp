// The column layout of a table and the unit record each row gives under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/csv_row.hpp"
#include "model/records.hpp"

namespace quvex::csv {

using ColumnMapping = std::vector<std::pair<std::string, std::int64_t>>;

// Columns are 0-based field positions; a negative one, or one past the row's end, selects no field.
struct CsvLayout {
  ColumnMapping target_columns;  // (locale, column), in the host's order
  ColumnMapping extra_columns;   // (extension key, column)
  std::int64_t source_column = -1;
  std::int64_t id_column = -1;
  std::int64_t status_column = -1;
  std::int64_t comment_column = -1;
};

// The field at `column`, or the empty text when no field is selected.
template <class Row>
std::string_view csv_field(const Row& row, std::int64_t column) {
  if (column < 0 || static_cast<std::uint64_t>(column) >= row.size()) return {};
  return row[static_cast<std::size_t>(column)];
}

// The row laid out as a unit into `unit`: per-locale targets without a target locale, the one
// matching target with it. `unit` may hold any earlier unit (a row laid out before, a projection's
// result): every field comes out as for a default-made record, with the strings and lists it
// already holds refilled in place, so that a record reused row after row seldom allocates.
void csv_row_to_unit(CsvFields row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale,
                     Data& unit);
// The same as a new unit, from a row held as strings.
Data csv_row_to_unit(const CsvRow& row, const CsvLayout& layout, const std::optional<std::string_view>& target_locale);

}  // namespace quvex::csv
