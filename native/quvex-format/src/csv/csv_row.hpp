// CSV tables as read by the module: one dialect (comma, quotation mark, doubled quotes, CR / LF /
// CRLF row ends, blank lines skipped), rows read one at a time through a 64 KiB buffer with both
// row limits checked while the row grows.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_reader.hpp"
#include "base/text.hpp"
#include "model/interchange_error.hpp"

namespace quvex::csv {

using CsvRow = std::vector<std::string>;

// A row's fields as views into text its owner keeps: field i is text[ends[i - 1], ends[i]).
class CsvFields {
 public:
  CsvFields() = default;
  CsvFields(std::string_view text, std::span<const std::size_t> ends) : text_(text), ends_(ends) {}
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return text_.substr(start, ends_[i] - start);
  }
  // All the fields' text, end to end.
  std::string_view text() const { return text_; }
  std::span<const std::size_t> ends() const { return ends_; }
  CsvRow to_row() const;

 private:
  std::string_view text_;
  std::span<const std::size_t> ends_;
};

// A row that owns its text, in the form the views read.
struct CsvRowText {
  std::string text;
  std::vector<std::size_t> ends;
  CsvFields fields() const { return {text, ends}; }
  static CsvRowText of(CsvFields fields);
};

inline constexpr std::string_view kRowInvalidUtf8 = "CSV row contains invalid UTF-8: ";

struct CsvRowLimits {
  // Every byte consumed for the row: its text, quotes, commas, line ends and blank lines before it.
  std::uint64_t max_raw_bytes = k64MiB;
  // 3 x the row's field text after quote removal + 56 x its number of fields.
  std::uint64_t max_retained = k64MiB;
  static constexpr std::uint64_t kTextFactor = 3;
  static constexpr std::uint64_t kFieldCost = 56;
};

// "CSV row exceeds the {limit} safety limit".
std::string row_too_large_message(std::uint64_t limit);

// The dialect's state machine. It consumes input in steps, writing field text and field ends
// into caller-given areas, and stops when the input is used up, an area is full or a row ends.
class CsvTokenizer {
 public:
  enum class Outcome {
    InputEmpty,  // all input consumed, the row goes on
    OutputFull,  // the text area is full, or text_cap input bytes are consumed (as many as could fill it)
    EndsFull,    // the field-end slots are full
    Row,         // a row is complete
    End,         // the input has ended and no row is pending
  };
  struct Step {
    Outcome outcome;
    std::size_t consumed;  // input bytes
    std::size_t written;   // text bytes
    std::size_t ends;      // field ends, each a text offset within this step's area
    // Offset of a UTF-8 continuation byte that follows a closing quote in this step (where it goes
    // in the area, possibly its end), or npos: there a quote splits a character.
    std::size_t quote_split = npos;
    // Some run of text written in this step is not whole UTF-8 sequences on its own (or a quote
    // split a character): the row needs check_row. Rows without it pass that check.
    bool needs_check = false;
  };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Empty input means the input has ended: the pending row, if any, is finished. Both areas must
  // have room for at least one item.
  Step feed(std::string_view in, char* text, std::size_t text_cap, std::size_t* ends, std::size_t ends_cap);

  // Whether a row has begun (bytes of it consumed) and is not yet complete.
  bool in_row() const { return state_ != State::RowStart; }

 private:
  enum class State : std::uint8_t { RowStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };
  State state_ = State::RowStart;
};

// A buffer that the tokenizer writes into in place: it grows by doubling, is never zero-filled,
// and lets the row's text and ends go without a copy through a step area.
template <class T>
class GrowingArea {
 public:
  // Room for `n` more items after the ones held.
  T* room(std::size_t n) {
    if (capacity_ - size_ < n) {
      const std::size_t wanted = std::max(size_ + n, 2 * capacity_);
      std::unique_ptr<T[]> bigger(new T[wanted]);
      if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
      data_ = std::move(bigger);
      capacity_ = wanted;
    }
    return data_.get() + size_;
  }
  void grow(std::size_t n) { size_ += n; }
  void clear() { size_ = 0; }
  // Forgets the memory when it is larger than `keep` items: a huge row's buffers are not kept.
  void shrink_to(std::size_t keep) {
    if (capacity_ > keep) {
      data_.reset();
      capacity_ = 0;
    }
    size_ = 0;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The open input of one reader: the file, its read buffer and the tokenizer, carried from row to row.
class CsvRowSource {
 public:
  static constexpr std::size_t kTextStep = 8192;
  static constexpr std::size_t kEndsStep = 256;

  static IoResult<CsvRowSource> open(const std::string& path, CsvRowLimits limits = {});
  explicit CsvRowSource(FileReader file, CsvRowLimits limits = {});

  // The next row, nothing at the end of the input, or the row's failure (Message for the two row
  // failures, Io for a failed read). After a failure the source is not to be read again.
  InterchangeResult<std::optional<CsvRow>> read_row();
  // The same row as views into the source's buffers, valid until the next read.
  InterchangeResult<std::optional<CsvFields>> next_fields();

 private:
  FileReader file_;
  CsvTokenizer tokenizer_;
  CsvRowLimits limits_;
  bool at_eof_ = false;
  GrowingArea<char> text_;         // the growing row's field text
  GrowingArea<std::size_t> ends_;  // field ends within text_
};

// Checks a completed row's text (as one byte string, and no field boundary or closing quote inside
// a character: `quote_split` is the first text offset where a closing quote split one, or npos).
InterchangeResult<void> check_row(std::string_view text, std::span<const std::size_t> ends,
                                  std::size_t quote_split = CsvTokenizer::npos);
// The same check, then the row cut into fields.
InterchangeResult<CsvRow> finish_row(std::string_view text, std::span<const std::size_t> ends,
                                     std::size_t quote_split = CsvTokenizer::npos);

}  // namespace quvex::csv
