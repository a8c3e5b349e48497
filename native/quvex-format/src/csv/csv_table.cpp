#include "csv/csv_table.hpp"

#include <utility>

#include "base/text.hpp"
#include "ids/claim.hpp"

namespace quvex::csv {
namespace {

constexpr std::string_view kIdLabel = "csv";

std::uint64_t batch_estimate(const CsvRow& row) {
  std::uint64_t sum = 0;
  for (const std::string& field : row) sum = saturating_add(sum, saturating_add(field.size(), CsvBatchLimits::kFieldCost));
  return sum;
}

}  // namespace

InterchangeResult<CsvTable> CsvTable::start(CsvRowSource source, CsvBatchLimits limits) {
  auto first = source.read_row();
  if (!first) return err(std::move(first).error());
  return CsvTable(std::move(source), std::move(*first), limits);
}

CsvTable::CsvTable(CsvRowSource source, std::optional<CsvRow> first, CsvBatchLimits limits)
    : first_row_(std::move(first)), source_(std::move(source)), limits_(limits) {}

void CsvTable::configure(CsvLayout layout, bool drop_first_row) {
  layout_ = std::move(layout);
  if (drop_first_row) first_row_.reset();
}

void CsvTable::close() {
  source_.reset();
  first_row_.reset();
  unit_ids_ = UnitIdRegistry();
}

std::optional<CsvBatchFailure> CsvTable::batch_start(std::uint64_t batch_size) {
  if (batch_size < limits_.min_rows || batch_size > limits_.max_rows) return bad_row(std::string(kBatchSizeRange));
  if (deferred_) return bad_row(std::exchange(deferred_, std::nullopt).value());
  if (!layout_) return CsvBatchFailure{CsvBatchFailure::Kind::NoLayout, std::string(kNeedsLayout), {}};
  return std::nullopt;
}

Result<std::optional<CsvTable::NextRow>, CsvBatchFailure> CsvTable::next_row() {
  CsvRow row;
  if (first_row_) {
    row = std::move(*first_row_);
    first_row_.reset();
  } else {
    if (!source_) return std::optional<NextRow>();
    auto next = source_->read_row();
    if (!next) {
      InterchangeError& e = next.error();
      deferred_ = e.text();  // an I/O error's text is already "{} (os error N)"
      source_.reset();
      return std::optional<NextRow>();
    }
    if (!*next) {
      source_.reset();
      return std::optional<NextRow>();
    }
    row = std::move(**next);
  }
  auto id = claim_tabular_unit_id(unit_ids_, csv_field(row, layout_->id_column), kIdLabel, rows_handed_out_);
  if (!id) return err(CsvBatchFailure{CsvBatchFailure::Kind::Registry, {}, std::move(id).error()});
  ++rows_handed_out_;
  const std::uint64_t estimate = batch_estimate(row);
  return std::optional<NextRow>(NextRow{std::move(*id), estimate, std::move(row)});
}

Result<std::vector<CsvBatchRow>, CsvBatchFailure> CsvTable::read_row_batch(std::uint64_t batch_size) {
  std::vector<CsvBatchRow> batch;
  auto read = for_each_batch_row(batch_size, [&](std::string&& id, CsvRow&& row) {
    batch.push_back(CsvBatchRow{std::move(id), std::move(row)});
  });
  if (!read) return err(std::move(read).error());
  return batch;
}

}  // namespace quvex::csv
