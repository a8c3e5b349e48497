/*
 * Opens files and reads them through a buffer. fill() fetches a block with read_at() at offset_,
 * buffered() shows the unread part and consume() moves past it; the next block is read only once
 * pos_ has reached end_. Each descriptor has one owner, so a move sets the source's fd_ to -1.
 */
#include "base/file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/stop_check.hpp"

namespace quvex {

IoResult<int> open_retrying(const std::string& path, int flags) {
  if (auto bad = check_path(path)) return err(std::move(*bad));
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && retry_interrupted());
  if (fd < 0) return err(IoError::from_errno(errno));
  return fd;
}

IoResult<std::size_t> read_at(int fd, char* dst, std::size_t n, std::uint64_t offset) {
  if (stop_requested(false)) return err(stopped_error());
  for (;;) {
    ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
    // A pipe makes pread fail with ESPIPE, so read takes over; if that is interrupted, the loop
    // starts at pread again.
    if (got < 0 && errno == ESPIPE) got = ::read(fd, dst, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR || !retry_interrupted()) return err(IoError::from_errno(errno));
  }
}

IoResult<FileReader> FileReader::open(const std::string& path) {
  auto fd = open_retrying(path, O_RDONLY);
  if (!fd) return err(std::move(fd).error());
  return FileReader(*fd);
}

FileReader::FileReader(int fd) : fd_(fd), buf_(new char[kBufferSize]) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  // A failed lseek answers -1, as on a pipe, and leaves offset_ at 0.
  if (at > 0) offset_ = static_cast<std::uint64_t>(at);
}

FileReader::FileReader(FileReader&& o) noexcept
    : fd_(o.fd_), offset_(o.offset_), buf_(std::move(o.buf_)), pos_(o.pos_), end_(o.end_) {
  o.fd_ = -1;
  o.pos_ = o.end_ = 0;
}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    offset_ = o.offset_;
    buf_ = std::move(o.buf_);
    pos_ = o.pos_;
    end_ = o.end_;
    o.fd_ = -1;
    o.pos_ = o.end_ = 0;
  }
  return *this;
}

FileReader::~FileReader() { close(); }

void FileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.reset();
  pos_ = end_ = 0;
}

IoResult<bool> FileReader::fill() {
  if (pos_ < end_) return true;
  pos_ = end_ = 0;
  // A closed or moved-from reader has no buffer, so it answers as at end of file.
  if (fd_ < 0) return false;
  auto got = read_at(fd_, buf_.get(), kBufferSize, offset_);
  // offset_ has not moved yet, so a later fill() asks for the same place.
  if (!got) return err(std::move(got).error());
  end_ = *got;
  offset_ += end_;
  return end_ != 0;
}

}  // namespace quvex
