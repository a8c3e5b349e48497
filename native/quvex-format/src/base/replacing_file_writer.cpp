#include "base/replacing_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/random.hpp"
#include "base/temp_file.hpp"

namespace quvex {
namespace {

std::string temp_name_beside(const std::string& target) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t slash = target.rfind('/');
  std::string path = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  path += ".quvex-";
  std::uint64_t bits = random_u64();
  for (int i = 0; i < 16; ++i, bits >>= 4) path += kHex[bits & 15];
  path += ".tmp";
  return path;
}

}  // namespace

IoResult<ReplacingFileWriter> ReplacingFileWriter::create(const std::string& target) {
  if (auto bad = check_path(target)) return err(std::move(*bad));
  ReplacingFileWriter w;
  w.target_ = target;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  int fd = -1;
  if (exists && !S_ISREG(st.st_mode)) {
    do fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(IoError::from_errno(errno));
  } else {
    for (int tries = 0;; ++tries) {
      std::string temp = temp_name_beside(target);
      do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        w.temp_ = std::move(temp);
        break;
      }
      if (errno != EEXIST || tries >= 64) return err(IoError::from_errno(errno));
    }
    // The replacement keeps the permissions of the file it replaces.
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  }
  w.fd_ = fd;
  w.buf_.reset(new char[kBufferSize]);
  return w;
}

ReplacingFileWriter::ReplacingFileWriter(ReplacingFileWriter&& o) noexcept
    : fd_(o.fd_), target_(std::move(o.target_)), temp_(std::move(o.temp_)), buf_(std::move(o.buf_)), used_(o.used_) {
  o.fd_ = -1;
  o.temp_.clear();
  o.used_ = 0;
}

ReplacingFileWriter::~ReplacingFileWriter() { discard(); }

void ReplacingFileWriter::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

IoResult<void> ReplacingFileWriter::flush() {
  if (used_ == 0) return {};
  auto r = write_all(fd_, buf_.get(), used_);
  used_ = 0;
  return r;
}

IoResult<void> ReplacingFileWriter::write_slow(std::string_view bytes) {
  QUVEX_TRY(flush());
  if (bytes.size() >= kBufferSize) return write_all(fd_, bytes.data(), bytes.size());
  std::memcpy(buf_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

IoResult<void> ReplacingFileWriter::commit() {
  QUVEX_TRY(flush());
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    int e = errno;
    discard();
    return err(IoError::from_errno(e));
  }
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      int e = errno;
      discard();
      return err(IoError::from_errno(e));
    }
    temp_.clear();
  }
  return {};
}

}  // namespace quvex
