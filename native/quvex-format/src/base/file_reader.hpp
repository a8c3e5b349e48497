// A read-only POSIX file behind a 64 KiB buffer. Interrupted reads are repeated; every other
// failure keeps the system's errno in the returned I/O error.
#pragma once

#include <cstddef>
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
  // Takes ownership of an open descriptor.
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
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// One read(2) into `dst`, repeated while interrupted. Answers the bytes read (0 at end of file).
IoResult<std::size_t> read_retrying(int fd, char* dst, std::size_t n);

}  // namespace quvex
