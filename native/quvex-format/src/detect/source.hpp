// The byte sources that detection reads: a cursor over a caller's span, and a file behind an
// 8 KiB buffer. Both hand out bytes one at a time through get(); the forward probes are templates
// over the source type. The archive probe also uses their positioned reads and seeks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace quvex::detect {

// get() answers a byte (0-255), or one of these.
inline constexpr int kEnd = -1;
inline constexpr int kFailed = -2;  // the source keeps the error; see error()

class SpanSource {
 public:
  explicit SpanSource(std::string_view data) : data_(data) {}

  int get() { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : kEnd; }
  // The bytes at hand, for scanning runs; empty at the end. False when the source failed.
  bool run(std::string_view& out) {
    out = data_.substr(pos_);
    return true;
  }
  void consume(std::size_t n) { pos_ += n; }
  const IoError& error() const;  // never failed; here for the shared interface

  // Positioned access for the archive probe.
  std::uint64_t size() const { return data_.size(); }
  std::uint64_t position() const { return pos_; }
  IoResult<void> seek(std::uint64_t pos);
  IoResult<void> skip(std::uint64_t n);
  IoResult<void> read(char* dst, std::size_t n);

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// A regular file opened read-only behind an 8 KiB buffer. FIFOs, devices, sockets and directories
// are refused at open (opened non-blocking, so the open itself never waits).
class DetectFile {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  static IoResult<DetectFile> open(std::string_view path);

  DetectFile(DetectFile&& other) noexcept;
  DetectFile& operator=(DetectFile&& other) noexcept;
  DetectFile(const DetectFile&) = delete;
  DetectFile& operator=(const DetectFile&) = delete;
  ~DetectFile();

  int get() {
    if (pos_ < end_) return static_cast<unsigned char>(buf_[pos_++]);
    return refill_get();
  }
  bool run(std::string_view& out) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) {
        error_ = std::move(more).error();
        return false;
      }
    }
    out = std::string_view(buf_.get() + pos_, end_ - pos_);
    return true;
  }
  void consume(std::size_t n) { pos_ += n; }
  const IoError& error() const { return *error_; }

  // Back to position 0 with nothing buffered (a buffer that starts at 0 is kept: same bytes).
  IoResult<void> rewind();

  // Positioned access for the archive probe; moves inside the buffer cost no system call.
  IoResult<std::uint64_t> seek_end();
  std::uint64_t position() const { return buf_start_ + pos_; }
  IoResult<void> seek(std::uint64_t pos);
  IoResult<void> skip(std::uint64_t n);
  IoResult<void> read(char* dst, std::size_t n);

  void close();

 private:
  explicit DetectFile(int fd);
  int refill_get();
  IoResult<bool> fill();  // false at end of file
  IoResult<void> restart_at(std::uint64_t pos);

  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::uint64_t buf_start_ = 0;  // file offset of buf_[0]
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::optional<IoError> error_;
};

}  // namespace quvex::detect
