// Captured units of arbitrary documents converted to unit records and projected to rows: a
// borrowed buffer reads as an owned copy does, no reader bookkeeping key survives conversion,
// every unit keeps a "unit_id", and without a filter every unit yields at least one row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/reader.hpp"
#include "interchange/row_projection.hpp"
#include "interchange/unit_conversion.hpp"

namespace {

using namespace quvex;
using namespace quvex::interchange;

// Drains the reader seven units at a time and returns the ids in reading order. A refusal at
// construction or an error in a batch goes to `error` as display text, and the ids gathered before
// it are still returned, so a caller can compare both.
std::vector<std::string> ids_of(InterchangeResult<std::unique_ptr<InterchangeReader>> r, std::string& error) {
  std::vector<std::string> ids;
  if (!r) {
    error = r.error().display();
    return ids;
  }
  for (int guard = 0; guard < 100000; ++guard) {
    BatchResult b = (*r)->read_batch(7);
    // Collected before the error check, so units that arrive in the same batch as an error still
    // count.
    for (const auto& u : b.units) ids.push_back(u.id);
    if (b.error) {
      error = b.error->display();
      return ids;
    }
    if (b.exhausted) return ids;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  ReaderOptions o;
  o.is_xliff = (data[0] & 1) == 0;
  o.limits.event_budget = 4096;
  o.limits.context_budget = 8192;
  o.limits.family_budget = 8192;
  o.limits.max_nesting = 16;
  o.limits.batch_budget = 2048;
  static constexpr std::string_view kFilters[] = {"", "de", "fr-CA", "DE_de", "x"};
  // The shift is not masked, so the higher bits also take part in the choice: 0x16 gives 11 % 5 =
  // 1, hence "de", while its clear bit 0 selects XLIFF and its set bit 4 the domain "web".
  const std::string_view filter = kFilters[(data[0] >> 1) % 5];
  const std::string_view domain = (data[0] & 16) ? "web" : "";
  const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Each reading has its own error string, so the unspecified evaluation order of the two calls
  // below does not matter; the strings are compared only after both have returned.
  std::string owned_error, borrowed_error;
  if (ids_of(InterchangeReader::from_bytes(doc, o), owned_error) !=
          ids_of(InterchangeReader::from_borrowed(doc, o), borrowed_error) ||
      owned_error != borrowed_error)
    std::abort();

  auto r = InterchangeReader::from_borrowed(doc, o);
  if (!r) return 0;
  std::vector<UnitRow> rows;
  std::string scratch;
  for (int guard = 0; guard < 100000; ++guard) {
    BatchResult b = (*r)->read_batch(16);
    // The units are moved out here; after this only the batch's error and exhausted flags are
    // read.
    ConvertedBatch converted = convert_interchange_batch(std::move(b.units), o.is_xliff, domain, nullptr);
    if (converted.failure) std::abort();  // nothing to project: conversion alone never fails
    RowBatchContext context = make_row_context((*r)->header(), "", filter, domain);
    for (const UnitEntry& e : converted.units) {
      for (const auto& [k, v] : e.data.extensions)
        if (k.starts_with(kNativeNotePrefix)) std::abort();
      if (!find_in(e.data.extensions, "unit_id")) std::abort();
      if (!domain.empty() && (!find_in(e.data.extensions, "domain") || *find_in(e.data.extensions, "domain") != domain))
        std::abort();
      // Cleared for each unit, so the emptiness check below speaks of this unit alone.
      rows.clear();
      unit_rows(context, e.data, rows);
      if (filter.empty() && rows.empty()) std::abort();
      for (const UnitRow& row : rows) {
        // A row without a locale passes on that ground only when no filter is set.
        if (!locale_matches(row.locale, filter) && !(row.locale.empty() && filter.empty())) std::abort();
        for (std::size_t f = 0; f < kRowFieldNames.size(); ++f)
          (void)row_field_value(context, static_cast<RowField>(f), e.unit_id, e.data, row, scratch);
      }
    }
    // An error is a normal end for an arbitrary document; the units delivered with it have already
    // been checked.
    if (b.error || b.exhausted) return 0;
  }
  std::abort();
}
