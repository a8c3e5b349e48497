#include "base/file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quvex {

IoResult<std::size_t> read_retrying(int fd, char* dst, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, dst, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return err(IoError::from_errno(errno));
  }
}

IoResult<FileReader> FileReader::open(const std::string& path) {
  if (auto bad = check_path(path)) return err(std::move(*bad));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(IoError::from_errno(errno));
  return FileReader(fd);
}

FileReader::FileReader(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}

FileReader::FileReader(FileReader&& o) noexcept
    : fd_(o.fd_), buf_(std::move(o.buf_)), pos_(o.pos_), end_(o.end_) {
  o.fd_ = -1;
  o.pos_ = o.end_ = 0;
}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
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
  if (fd_ < 0) return false;
  auto got = read_retrying(fd_, buf_.get(), kBufferSize);
  if (!got) return err(std::move(got).error());
  end_ = *got;
  return end_ != 0;
}

}  // namespace quvex
