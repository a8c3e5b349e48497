// CSV rows: no crash; with small limits the rows read are a prefix of those read without; the
// rows and error are those of the tokenizer alone with every row given the full check; and for
// inputs that are valid UTF-8, the rows are those of a model of Python's csv reader in its excel
// dialect (over universal-newline lines, blank lines dropped).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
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

// The tokenizer fed the whole input at once, each row through finish_row (the full check, which
// the source skips for rows it has seen to be whole UTF-8).
Outcome read_checked(std::string_view data) {
  Outcome out;
  quvex::csv::CsvTokenizer tokenizer;
  std::string text(data.size() + 1, '\0');
  std::vector<std::size_t> ends(data.size() + 1);
  std::size_t written = 0;  // the row's text and field ends so far
  std::size_t fields = 0;
  std::size_t split = quvex::csv::CsvTokenizer::npos;
  for (;;) {
    const auto step = tokenizer.feed(data, text.data() + written, text.size() - written, ends.data() + fields,
                                     ends.size() - fields);
    data.remove_prefix(step.consumed);
    if (split == quvex::csv::CsvTokenizer::npos && step.quote_split != quvex::csv::CsvTokenizer::npos)
      split = written + step.quote_split;
    for (std::size_t i = 0; i < step.ends; ++i) ends[fields + i] += written;
    written += step.written;
    fields += step.ends;
    using O = quvex::csv::CsvTokenizer::Outcome;
    if (step.outcome == O::End) return out;
    if (step.outcome == O::InputEmpty) continue;  // data is empty now: the next feed ends the input
    if (step.outcome != O::Row) std::abort();     // the areas hold any row
    auto row = quvex::csv::finish_row(std::string_view(text.data(), written),
                                      std::span<const std::size_t>(ends.data(), fields), split);
    if (!row) {
      out.error = row.error().text();
      return out;
    }
    out.rows.push_back(std::move(*row));
    written = fields = 0;
    split = quvex::csv::CsvTokenizer::npos;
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

  const Outcome checked = read_checked(data);
  if (checked.rows != full.rows || checked.error != full.error) std::abort();

  quvex::csv::CsvRowLimits small;
  small.max_raw_bytes = 48;
  small.max_retained = 160;
  const Outcome limited = read_all(data, small);
  if (limited.rows.size() > full.rows.size()) std::abort();
  for (std::size_t i = 0; i < limited.rows.size(); ++i)
    if (limited.rows[i] != full.rows[i]) std::abort();
  if (limited.error != full.error && limited.error != quvex::csv::row_too_large_message(small.max_raw_bytes) &&
      limited.error != quvex::csv::row_too_large_message(small.max_retained))
    std::abort();

  quvex::csv::CsvLayout layout;
  layout.source_column = 0;
  layout.status_column = 1;
  layout.comment_column = 2;
  layout.target_columns = {{"de", 3}, {"fr", 1}};
  layout.extra_columns = {{"k", 2}};
  // One record laid out row after row, as the reader reuses its records, must give each row the
  // unit a fresh record gets (the locale switches now and then, changing the record's shape).
  quvex::Data reused;
  for (std::size_t i = 0; i < full.rows.size(); ++i) {
    const CsvRow& row = full.rows[i];
    const quvex::Data fresh = quvex::csv::csv_row_to_unit(row, layout, std::nullopt);
    const quvex::Data de = quvex::csv::csv_row_to_unit(row, layout, std::string_view("de"));
    quvex::csv::CsvRowText text;
    for (const std::string& field : row) text.ends.push_back((text.text += field).size());
    const bool with_locale = (row.size() + i) % 3 == 0;
    quvex::csv::csv_row_to_unit(text.fields(), layout, with_locale ? std::optional<std::string_view>("de") : std::nullopt,
                                reused);
    if (reused != (with_locale ? de : fresh)) std::abort();
  }

  if (quvex::utf8::is_valid(data)) {
    if (full.error) std::abort();  // valid text within the limits always reads
    if (python_excel_model(data) != full.rows) std::abort();
  }
  return 0;
}
