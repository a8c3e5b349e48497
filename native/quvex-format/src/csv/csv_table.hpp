// The native state of one table reader: the stored first row, the layout, the unit ids, a
// deferred failure and the source, with the batch core that both batch methods share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "csv/csv_layout.hpp"
#include "csv/csv_row.hpp"
#include "base/text.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex::csv {

inline constexpr std::string_view kNeedsLayout = "CSV reader requires a layout";
inline constexpr std::string_view kAlreadyConfigured = "CSV reader is already configured";

struct CsvBatchLimits {
  // A batch ends after the row that brings its estimate (field bytes + 24 per field) to this.
  std::uint64_t budget = 16777216;
  static constexpr std::uint64_t kFieldCost = 24;
};

// A batch of rows with their unit ids, the rows' text end to end in one buffer.
class CsvRowBatch {
 public:
  struct Row {
    std::string_view unit_id;
    CsvFields row;
  };
  std::size_t size() const { return unit_ids_.size(); }
  bool empty() const { return unit_ids_.empty(); }
  Row operator[](std::size_t i) const;
  void add(std::string&& unit_id, CsvFields row);

 private:
  struct Start {
    std::size_t text;
    std::size_t ends;
  };
  std::vector<std::string> unit_ids_;
  std::string text_;
  std::vector<std::size_t> ends_;  // each row's field ends, within that row's text
  std::vector<Start> starts_;
};

// Why a batch handed out nothing; each kind has its one exception class.
struct CsvBatchFailure {
  enum class Kind {
    BadRow,      // ValueError with `text`: a row failure, now or deferred; also a batch_size out of range
    NoLayout,    // RuntimeError kNeedsLayout
    Registry,    // the unit-id registry failed: `io`
  };
  Kind kind;
  std::string text;
  IoError io;
};

class CsvTable {
 public:
  // Reads the first row at once; its failure is the table's failure (the source is dropped).
  static InterchangeResult<CsvTable> start(CsvRowSource source, CsvBatchLimits limits = {});

  // A copy of the stored first row, when there is one.
  std::optional<CsvRow> first_row() const;
  bool closed() const { return !source_.has_value(); }
  bool configured() const { return layout_.has_value(); }
  const CsvLayout* layout() const { return layout_ ? &*layout_ : nullptr; }

  // Takes the layout (the caller has checked there is none yet); a header row is dropped here.
  void configure(CsvLayout layout, bool drop_first_row);

  // One batch of (unit id, row); a row failure after other rows is kept for the next call.
  Result<CsvRowBatch, CsvBatchFailure> read_row_batch(std::uint64_t batch_size);

  // The same batch, each (unit id, row) handed to `take` as soon as it is read, so that a caller
  // can lay out the row while it is still in cache (its views last until the next row is read);
  // on a failure the rows handed over are not part of any batch. The id is a string `take` may
  // move from or swap with: the next id is claimed into whatever buffer it holds then.
  template <class Take>
  Result<void, CsvBatchFailure> for_each_batch_row(std::uint64_t batch_size, Take&& take) {
    if (auto f = batch_start()) return err(std::move(*f));
    std::uint64_t estimate = 0;
    std::uint64_t taken = 0;
    NextRow row;
    while (taken < batch_size && estimate < limits_.budget) {
      auto more = next_row(row);
      if (!more) return err(std::move(more).error());
      if (!*more) break;
      estimate = saturating_add(estimate, row.estimate);
      ++taken;
      take(row.unit_id, row.row);
    }
    if (taken == 0 && deferred_) return err(bad_row(std::exchange(deferred_, std::nullopt).value()));
    return {};
  }

  // Drops the source, the stored first row and the ids handed out so far.
  void close();

  // Keeps a failure met after a batch's rows were taken (its units' projection) for the next
  // batch call, in place of any kept before.
  void defer_failure(std::string text) { deferred_ = std::move(text); }

 private:
  CsvTable(CsvRowSource source, std::optional<CsvRowText> first, CsvBatchLimits limits);
  CsvBatchFailure bad_row(std::string text) { return {CsvBatchFailure::Kind::BadRow, std::move(text), {}}; }
  // The checks before a batch reads anything: the failure to raise, or none.
  std::optional<CsvBatchFailure> batch_start();
  struct NextRow {
    std::string unit_id;     // claimed into in place
    std::uint64_t estimate;  // the row's batch estimate
    CsvFields row;
  };
  // The batch's next row with its claimed id into `out` (true), false when the batch ends here
  // (the input's end, or a row failure now deferred), or a registry failure.
  Result<bool, CsvBatchFailure> next_row(NextRow& out);

  std::optional<CsvRowText> first_row_;
  CsvRowText spent_first_row_;  // the first row's text while it is handed out as data
  std::optional<CsvLayout> layout_;
  ids::UnitIdRegistry unit_ids_;
  std::optional<std::string> deferred_;
  std::optional<CsvRowSource> source_;
  std::uint64_t rows_handed_out_ = 0;
  CsvBatchLimits limits_;
};

}  // namespace quvex::csv
