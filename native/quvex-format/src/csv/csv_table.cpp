/*
 * Hands out the rows of a CSV source in batches, each row with a unit id claimed from the layout's
 * id column. The first row is read ahead by start, so that a caller can look at it before it sets
 * a layout with configure; without a layout a batch fails. next_row serves that stored row first
 * and then reads the source, which it drops at the end of input or at a bad row. A bad row's
 * message waits in deferred_ until a batch call reports it.
 */
#include "csv/csv_table.hpp"

#include <utility>

#include "base/text.hpp"
#include "ids/claim.hpp"

namespace quvex::csv {
namespace {

constexpr std::string_view kIdLabel = "csv";

// The sum over the fields of (field bytes + kFieldCost).
std::uint64_t batch_estimate(CsvFields row) {
  // Ten bytes of text in three fields count as 10 + 3 * 24 = 82. The saturating steps keep a huge
  // row from wrapping to a small estimate.
  return saturating_add(row.text().size(), saturating_mul(row.size(), CsvBatchLimits::kFieldCost));
}

}  // namespace

InterchangeResult<CsvTable> CsvTable::start(CsvRowSource source, CsvBatchLimits limits) {
  auto first = source.next_fields();
  if (!first) return err(std::move(first).error());
  std::optional<CsvRowText> kept;
  if (*first) kept = CsvRowText::of(**first);
  return CsvTable(std::move(source), std::move(kept), limits);
}

CsvTable::CsvTable(CsvRowSource source, std::optional<CsvRowText> first, CsvBatchLimits limits)
    : first_row_(std::move(first)), source_(std::move(source)), limits_(limits) {}

std::optional<CsvRow> CsvTable::first_row() const {
  if (!first_row_) return std::nullopt;
  return first_row_->fields().to_row();
}

void CsvTable::configure(CsvLayout layout, bool drop_first_row) {
  layout_ = std::move(layout);
  if (drop_first_row) first_row_.reset();
}

void CsvTable::close() {
  source_.reset();
  first_row_.reset();
  spent_first_row_ = CsvRowText();
  unit_ids_ = ids::UnitIdRegistry();
}

std::optional<CsvBatchFailure> CsvTable::batch_start() {
  // The exchange empties deferred_, so a kept failure is reported once.
  if (deferred_) return bad_row(std::exchange(deferred_, std::nullopt).value());
  if (!layout_) return CsvBatchFailure{CsvBatchFailure::Kind::NoLayout, std::string(kNeedsLayout), {}};
  return std::nullopt;
}

Result<bool, CsvBatchFailure> CsvTable::next_row(NextRow& out) {
  CsvFields row;
  if (first_row_) {
    // The views in out.row point into this text, so it has to outlive first_row_ until the next
    // row is read.
    spent_first_row_ = std::move(*first_row_);
    first_row_.reset();
    row = spent_first_row_.fields();
  } else {
    if (!spent_first_row_.ends.empty()) spent_first_row_ = CsvRowText();
    if (!source_) return false;
    auto next = source_->next_fields();
    if (!next) {
      InterchangeError& e = next.error();
      deferred_ = e.text();  // an I/O error's text is already "{} (os error N)"
      source_.reset();
      return false;
    }
    if (!*next) {
      source_.reset();
      return false;
    }
    row = **next;
  }
  // rows_handed_out_ is still this row's zero-based position; it goes up after the claim succeeds.
  auto id = ids::claim_tabular_unit_id_into(unit_ids_, csv_field(row, layout_->id_column), kIdLabel, rows_handed_out_,
                                      out.unit_id);
  if (!id) return err(CsvBatchFailure{CsvBatchFailure::Kind::Registry, {}, std::move(id).error()});
  ++rows_handed_out_;
  out.estimate = batch_estimate(row);
  out.row = row;
  return true;
}

Result<CsvRowBatch, CsvBatchFailure> CsvTable::read_row_batch(std::uint64_t batch_size) {
  CsvRowBatch batch;
  auto read = for_each_batch_row(batch_size, [&](std::string& id, CsvFields row) { batch.add(std::move(id), row); });
  if (!read) return err(std::move(read).error());
  return batch;
}

CsvRowBatch::Row CsvRowBatch::operator[](std::size_t i) const {
  const Start start = starts_[i];
  const Start end = i + 1 < starts_.size() ? starts_[i + 1] : Start{text_.size(), ends_.size()};
  return Row{unit_ids_[i], CsvFields(std::string_view(text_).substr(start.text, end.text - start.text),
                                     std::span<const std::size_t>(ends_).subspan(start.ends, end.ends - start.ends))};
}

void CsvRowBatch::add(std::string&& unit_id, CsvFields row) {
  unit_ids_.push_back(std::move(unit_id));
  starts_.push_back(Start{text_.size(), ends_.size()});
  text_.append(row.text());
  // The ends stay relative to their own row's text, since operator[] cuts the text at the row's
  // start before it pairs the two.
  ends_.insert(ends_.end(), row.ends().begin(), row.ends().end());
}

}  // namespace quvex::csv
