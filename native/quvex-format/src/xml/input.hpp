// The readers' byte and event layer: the budgeted input and the decode and check table of each
// event kind. The retained element context and the unit budget over it are the interchange
// reader's (interchange/unit_input.hpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_reader.hpp"
#include "base/text.hpp"
#include "model/interchange_error.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::xml {

using ::quvex::k64MiB;

// "XML event or translation unit exceeds {limit}", the limit named as append_byte_size does.
std::string event_budget_message(std::uint64_t limit);

// A file opened read-only (behind a 64 KiB buffer), or an owned or borrowed span (read in
// place), with a budget: fill never answers more bytes than the budget, consume lowers it, and
// a fill with the budget spent while bytes remain fails with the I/O error of
// event_budget_message for the limit the budgets are taken from (that is not an OS error; the
// tokenizer reports it as Xml).
class BudgetedInput final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  static IoResult<BudgetedInput> open_file(const std::string& path);
  static BudgetedInput from_owned(std::string bytes);
  // The caller keeps `bytes` alive as long as the input.
  static BudgetedInput from_borrowed(std::string_view bytes);

  BudgetedInput(BudgetedInput&& o) noexcept;
  BudgetedInput& operator=(BudgetedInput&&) = delete;
  ~BudgetedInput() override;

  void set_budget(std::uint64_t b) { budget_ = b; }
  // The limit the budgets are taken from, named when one is spent.
  void set_limit(std::uint64_t limit) { limit_ = limit; }
  std::uint64_t budget() const { return budget_; }

  IoResult<std::string_view> fill(std::size_t want) override;
  // Inline: the tokenizer calls it for every event.
  void consume(std::size_t n) override {
    pos_ += n;
    budget_ -= budget_ < n ? budget_ : n;
    if (!is_span_ && pos_ == end_) pos_ = end_ = 0;
  }
  std::uint64_t remaining() const override { return budget_; }

 private:
  BudgetedInput() = default;

  int fd_ = -1;
  std::uint64_t offset_ = 0;  // in the file, of the next read
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::string owned_;
  std::string_view span_;
  bool is_span_ = false;
  std::uint64_t budget_ = k64MiB;
  std::uint64_t limit_ = k64MiB;
};

// Local name after the last ":".
inline std::string_view element_local_name(std::string_view qualified) {
  std::size_t i = qualified.size();
  while (i > 0 && qualified[i - 1] != ':') --i;
  return qualified.substr(i);
}
// `bytes` decoded into `scratch` (or viewed in place), else Message `prefix` and the decoder's
// error text.
InterchangeResult<std::string_view> decode_or(std::string_view bytes, const Decoder& decoder, std::string& scratch,
                                              const char* prefix);
// The decoded, unescaped and checked text of a Text, CData or Reference event, or the strict
// checks of a Comment, ProcessingInstruction or Doctype event (then the answer is empty).
// `strict` turns on the rows that only strict readers run. The answer views `scratch` or the event.
InterchangeResult<std::string_view> event_text(const Event& ev, const Decoder& decoder, bool strict, std::string& scratch);
// The strict row of start and empty-element tags: names and values checked.
InterchangeResult<void> check_tag_strict(const Event& tag, const Decoder& decoder);

}  // namespace quvex::xml
