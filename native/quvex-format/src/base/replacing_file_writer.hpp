// The file a module export writes, through a 64 KiB buffer. A regular (or absent) target is
// written as a new, unnamed file beside it that gets a name and is moved over it on commit, so
// neither a failure nor a killed process leaves a truncated target or a stray file; any other
// target (a device, a FIFO) is written in place. A symbolic link is written through: the file
// it names is replaced and the link stays. The new file belongs to the process the call began in:
// in a fork child nothing is written, linked or removed through it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/process.hpp"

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
  bool unnamed_ = false;  // an O_TMPFILE file, named only on commit
  std::string target_;    // the target with its links followed
  std::string folder_;
  std::string temp_;      // the new file's name while it has one
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  ProcessOwner owner_{0};
};

inline constexpr std::string_view kOutputInProgress = "output file in progress";

}  // namespace quvex
