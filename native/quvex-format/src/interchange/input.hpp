// The reader's byte source: a file opened read-only, or an owned copy of a buffer, behind one
// 64 KiB buffer, with a limit on the offset up to which bytes may be handed out (the event's or unit's budget).
// A spent budget fails the fill with a non-OS error, which the tokenizer reports as Xml; read
// errors of the system stay OS errors (Io).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::interchange {

inline constexpr std::string_view kEventBudgetMessage = "XML event or translation unit exceeds 64 MiB";

class BudgetedInput final : public xml::ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  static IoResult<std::unique_ptr<BudgetedInput>> open_file(const std::string& path);
  static std::unique_ptr<BudgetedInput> from_bytes(std::string bytes);
  // The caller keeps `bytes` alive and unchanged as long as the input.
  static std::unique_ptr<BudgetedInput> from_borrowed(std::string_view bytes);
  ~BudgetedInput() override;

  IoResult<std::string_view> fill(std::size_t want) override;
  void consume(std::size_t n) override;
  std::uint64_t remaining() const override { return limit_ > consumed_ ? limit_ - consumed_ : 0; }

  // Bytes up to this offset from the start of the input may be handed out. Counting from
  // absolute offsets keeps the budget exact however far ahead the parser holds bytes unconsumed.
  void set_limit(std::uint64_t offset) { limit_ = offset; }

 private:
  BudgetedInput() = default;

  int fd_ = -1;
  std::string memory_;     // the owned copy (fd_ < 0)
  std::string_view span_;  // the bytes read from memory: the copy or a borrowed buffer
  std::size_t memory_pos_ = 0;
  std::unique_ptr<char[]> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  std::uint64_t consumed_ = 0;
  std::uint64_t limit_ = 0;
};

}  // namespace quvex::interchange
