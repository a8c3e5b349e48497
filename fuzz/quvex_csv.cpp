// CSV rows: no crash; with small limits the rows read are a prefix of those read without; and for
// inputs that are valid UTF-8, the rows are those of a model of Python's csv reader in its excel
// dialect (over universal-newline lines, blank lines dropped).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "csv/csv_layout.hpp"
#include "csv/csv_row.hpp"

namespace {

using quvex::csv::CsvRow;

struct Outcome {
  std::vector<CsvRow> rows;
  std::optional<std::string> error;
};

Outcome read_all(std::string_view data, quvex::csv::CsvRowLimits limits) {
  Outcome out;
  int fd = memfd_create("quvex_csv", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (!data.empty() && write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  quvex::csv::CsvRowSource source{quvex::FileReader(fd), limits};
  for (;;) {
    auto row = source.read_row();
    if (!row) {
      out.error = row.error().text();
      return out;
    }
    if (!*row) return out;
    out.rows.push_back(std::move(**row));
  }
}

// Python's _csv reader state machine (excel: delimiter ',', quotechar '"', doublequote, not
// strict), fed line by line as a file opened with newline='' yields lines, with EOL after each.
std::vector<CsvRow> python_excel_model(std::string_view data) {
  enum State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, EatCrnl };
  constexpr int kEol = -2;
  std::vector<CsvRow> rows;
  CsvRow fields;
  std::string field;
  bool field_started = false;  // Python's field_len != 0
  State state = StartRecord;
  auto save = [&] {
    fields.push_back(field);
    field.clear();
    field_started = false;
  };
  auto add = [&](char c) {
    field.push_back(c);
    field_started = true;
  };
  auto process = [&](int c) {
    switch (state) {
      case StartRecord:
        if (c == kEol) break;
        if (c == '\n' || c == '\r') {
          state = EatCrnl;
          break;
        }
        state = StartField;
        [[fallthrough]];
      case StartField:
        if (c == '\n' || c == '\r' || c == kEol) {
          save();
          state = c == kEol ? StartRecord : EatCrnl;
        } else if (c == '"') {
          state = InQuoted;
        } else if (c == ',') {
          save();
        } else {
          add(static_cast<char>(c));
          state = InField;
        }
        break;
      case InField:
        if (c == '\n' || c == '\r' || c == kEol) {
          save();
          state = c == kEol ? StartRecord : EatCrnl;
        } else if (c == ',') {
          save();
          state = StartField;
        } else {
          add(static_cast<char>(c));
        }
        break;
      case InQuoted:
        if (c == kEol) break;
        if (c == '"')
          state = QuoteInQuoted;
        else
          add(static_cast<char>(c));
        break;
      case QuoteInQuoted:
        if (c == '"') {
          add('"');
          state = InQuoted;
        } else if (c == ',') {
          save();
          state = StartField;
        } else if (c == '\n' || c == '\r' || c == kEol) {
          save();
          state = c == kEol ? StartRecord : EatCrnl;
        } else {
          add(static_cast<char>(c));
          state = InField;
        }
        break;
      case EatCrnl:
        if (c == kEol) state = StartRecord;
        else if (c != '\n' && c != '\r') std::abort();  // cannot happen with universal-newline lines
        break;
    }
  };
  auto emit = [&] {
    if (!fields.empty()) rows.push_back(fields);  // Python's [] for a blank line is dropped
    fields.clear();
  };
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = pos;
    while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
    if (end < data.size()) end += (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
    for (std::size_t i = pos; i < end; ++i) process(static_cast<unsigned char>(data[i]));
    process(kEol);
    pos = end;
    if (state == StartRecord) emit();
  }
  if (field_started || state == InQuoted) {
    save();
    emit();
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const Outcome full = read_all(data, {});

  quvex::csv::CsvRowLimits small;
  small.max_raw_bytes = 48;
  small.max_retained = 160;
  const Outcome limited = read_all(data, small);
  if (limited.rows.size() > full.rows.size()) std::abort();
  for (std::size_t i = 0; i < limited.rows.size(); ++i)
    if (limited.rows[i] != full.rows[i]) std::abort();
  if (limited.error != full.error && limited.error != std::string(quvex::csv::kRowTooLarge)) std::abort();

  quvex::csv::CsvLayout layout;
  layout.source_column = 0;
  layout.status_column = 1;
  layout.comment_column = 2;
  layout.target_columns = {{"de", 3}, {"fr", 1}};
  layout.extra_columns = {{"k", 2}};
  for (const CsvRow& row : full.rows) {
    (void)quvex::csv::csv_row_to_unit(row, layout, std::nullopt);
    (void)quvex::csv::csv_row_to_unit(row, layout, std::string_view("de"));
  }

  if (quvex::utf8::is_valid(data)) {
    if (full.error) std::abort();  // valid text within the limits always reads
    if (python_excel_model(data) != full.rows) std::abort();
  }
  return 0;
}
