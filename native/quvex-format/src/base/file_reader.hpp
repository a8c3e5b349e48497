// A read-only POSIX file behind a 64 KiB buffer, read at its own offset: a forked child or
// another holder of the descriptor cannot move it. Interrupted calls are repeated unless the
// thread's stop check says stop (base/stop_check.hpp); every other failure keeps the system's
// errno in the returned I/O error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace quvex {

class FileReader {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  // Opens `path` for reading (a path holding NUL is refused before the system sees it).
  static IoResult<FileReader> open(const std::string& path);
  // Takes ownership of an open descriptor, read on from where it stands.
  explicit FileReader(int fd);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The bytes read but not yet consumed.
  std::string_view buffered() const { return {buf_.get() + pos_, end_ - pos_}; }
  void consume(std::size_t n) { pos_ += n; }
  // Reads more when the buffer is used up. Answers false at end of file.
  IoResult<bool> fill();

  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;  // of the next read
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Opens `path` with `flags` and O_CLOEXEC, repeated while interrupted (a FIFO's open waits for a
// writer) unless the stop check says stop; a path holding NUL is
// refused before the system sees it. Answers the descriptor.
IoResult<int> open_retrying(const std::string& path, int flags);

// Reads up to `n` bytes at `offset` into `dst`, repeated while interrupted, leaving the
// descriptor's own offset alone; a descriptor that has none (a pipe, a terminal) is read where it
// stands. Answers the bytes read (0 at end of file). Asks the stop check first, and again when
// interrupted.
IoResult<std::size_t> read_at(int fd, char* dst, std::size_t n, std::uint64_t offset);

}  // namespace quvex
