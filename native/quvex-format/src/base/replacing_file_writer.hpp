// The file a module export writes, through a 64 KiB buffer. A regular (or absent) target is
// written as a new file beside it and moved over it on commit, so a failure never leaves a
// truncated target; any other target (a device, a FIFO) is written in place.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace quvex {

class ReplacingFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  static IoResult<ReplacingFileWriter> create(const std::string& target);
  ReplacingFileWriter(ReplacingFileWriter&& o) noexcept;
  ReplacingFileWriter& operator=(ReplacingFileWriter&&) = delete;
  ~ReplacingFileWriter();  // without commit: the new file is removed

  IoResult<void> write(std::string_view bytes) {
    if (bytes.size() <= kBufferSize - used_) {
      std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return {};
    }
    return write_slow(bytes);
  }
  IoResult<void> put(char c) {
    if (used_ == kBufferSize) {
      auto r = flush();
      if (!r) return r;
    }
    buf_[used_++] = c;
    return {};
  }
  // Flushes, closes and moves the new file over the target.
  IoResult<void> commit();

 private:
  ReplacingFileWriter() = default;
  IoResult<void> write_slow(std::string_view bytes);
  IoResult<void> flush();
  void discard() noexcept;

  int fd_ = -1;
  std::string target_;
  std::string temp_;  // empty when writing in place
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
};

}  // namespace quvex
