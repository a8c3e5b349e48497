/*
 * Serves bytes to the tokenizer through one fixed buffer, filled from a descriptor or from memory.
 * A caller asks fill for a view, then reports with consume how much of it was used; the next fill
 * may move the buffered bytes, so an earlier view must not be kept across it. The limit starts at
 * zero, so set_limit has to come before the first fill that is to yield bytes.
 */
#include "interchange/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_reader.hpp"

namespace quvex::interchange {

IoResult<std::unique_ptr<BudgetedInput>> BudgetedInput::open_file(const std::string& path) {
  if (auto bad = check_path(path)) return err(std::move(*bad));
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(IoError::from_errno(errno));
  std::unique_ptr<BudgetedInput> in(new BudgetedInput());
  in->fd_ = fd;
  in->buf_ = std::make_unique<char[]>(kBufferSize);
  return in;
}

std::unique_ptr<BudgetedInput> BudgetedInput::from_bytes(std::string bytes) {
  std::unique_ptr<BudgetedInput> in(new BudgetedInput());
  in->memory_ = std::move(bytes);
  // Taken from the member after the move, since a short string's bytes may lie inside the string
  // object itself.
  in->span_ = in->memory_;
  in->buf_ = std::make_unique<char[]>(kBufferSize);
  return in;
}

std::unique_ptr<BudgetedInput> BudgetedInput::from_borrowed(std::string_view bytes) {
  std::unique_ptr<BudgetedInput> in(new BudgetedInput());
  in->span_ = bytes;
  in->buf_ = std::make_unique<char[]>(kBufferSize);
  return in;
}

BudgetedInput::~BudgetedInput() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<std::string_view> BudgetedInput::fill(std::size_t want) {
  want = std::min(want, kBufferSize);
  if (end_ - begin_ < want && !eof_) {
    // Unread bytes go to the front, which leaves room for `want`, capped above at the buffer size.
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < want && !eof_) {
      std::size_t got;
      if (fd_ >= 0) {
        auto r = read_retrying(fd_, buf_.get() + end_, kBufferSize - end_);
        if (!r) return err(std::move(r).error());
        got = *r;
      } else {
        got = std::min(kBufferSize - end_, span_.size() - memory_pos_);
        std::memcpy(buf_.get() + end_, span_.data() + memory_pos_, got);
        memory_pos_ += got;
      }
      // There is still room in the buffer here, so a count of zero can only mean the end of the
      // input.
      if (got == 0) eof_ = true;
      end_ += got;
    }
  }
  std::size_t have = end_ - begin_;
  const std::uint64_t budget = remaining();
  // The budget cuts the view, not the reading: with 100 bytes buffered and 30 left, 30 are
  // returned. With none left, buffered bytes are an error, but an exhausted input still gives an
  // empty view.
  if (have > budget) {
    if (budget == 0) return err(IoError::custom(IoCondition::InvalidData, std::string(kEventBudgetMessage)));
    have = static_cast<std::size_t>(budget);
  }
  return std::string_view(buf_.get() + begin_, have);
}

void BudgetedInput::consume(std::size_t n) {
  begin_ += n;
  consumed_ += n;
}

}  // namespace quvex::interchange
