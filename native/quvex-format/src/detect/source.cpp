/*
 * Moves and refills the cursors of the two byte sources. In the file source, the bytes from pos_
 * to end_ are buffered and unread, and buf_start_ + pos_ is the logical position. Reads name their
 * file offset explicitly, so a seek only changes these fields and the next fill() does the
 * reading. Errors met by get() and run() are stored for error(), while the other calls return
 * theirs.
 */
#include "detect/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "base/file_reader.hpp"

namespace quvex::detect {
namespace {

IoError short_read() { return IoError::custom(IoCondition::UnexpectedEof, "failed to fill whole buffer"); }
IoError bad_seek() { return IoError::custom(IoCondition::InvalidInput, "invalid seek to a negative or overflowing position"); }

}  // namespace

const IoError& SpanSource::error() const {
  static const IoError none = IoError::custom(IoCondition::Other, "no error");
  return none;
}

// A position equal to the size is allowed and means the end.
IoResult<void> SpanSource::seek(std::uint64_t pos) {
  if (pos > data_.size()) return err(bad_seek());
  pos_ = static_cast<std::size_t>(pos);
  return {};
}

IoResult<void> SpanSource::skip(std::uint64_t n) {
  // Compares with the bytes left, so a huge n cannot wrap the sum.
  if (n > data_.size() - pos_) return err(bad_seek());
  pos_ += static_cast<std::size_t>(n);
  return {};
}

IoResult<void> SpanSource::read(char* dst, std::size_t n) {
  // A short span fails before anything is copied or moved.
  if (n > data_.size() - pos_) return err(short_read());
  std::memcpy(dst, data_.data() + pos_, n);
  pos_ += n;
  return {};
}

IoResult<DetectFile> DetectFile::open(std::string_view path) {
  auto fd = open_retrying(std::string(path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return err(std::move(fd).error());
  // Takes ownership of the descriptor first, so each early return below closes it through the
  // destructor.
  DetectFile f(*fd);
  struct stat st;
  if (::fstat(*fd, &st) != 0) return err(IoError::from_errno(errno));
  // Only regular files: reading a FIFO or a device could wait forever.
  if (!S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return err(IoError::from_errno(e));
  }
  // O_NONBLOCK stays: it does not change reads of a regular file.
  return f;
}

DetectFile::DetectFile(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}

DetectFile::DetectFile(DetectFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      buf_(std::move(o.buf_)),
      buf_start_(o.buf_start_),
      pos_(o.pos_),
      end_(o.end_),
      error_(std::move(o.error_)) {}

DetectFile& DetectFile::operator=(DetectFile&& o) noexcept {
  // Without this test, self-assignment would close the descriptor it is meant to keep.
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    buf_ = std::move(o.buf_);
    buf_start_ = o.buf_start_;
    pos_ = o.pos_;
    end_ = o.end_;
    error_ = std::move(o.error_);
  }
  return *this;
}

DetectFile::~DetectFile() { close(); }

void DetectFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Call only with the buffer used up: the offset advances by end_, not pos_, so unread bytes would
// be lost. At the end of the file end_ is 0, and a repeated call asks for the same offset again.
IoResult<bool> DetectFile::fill() {
  buf_start_ += end_;
  pos_ = end_ = 0;
  auto got = read_at(fd_, buf_.get(), kBufferSize, buf_start_);
  if (!got) return err(std::move(got).error());
  end_ = *got;
  return end_ != 0;
}

int DetectFile::refill_get() {
  auto more = fill();
  if (!more) {
    error_ = std::move(more).error();
    return kFailed;
  }
  if (!*more) return kEnd;
  // The cast keeps byte 0xFF at 255 instead of a negative value that would look like kEnd.
  return static_cast<unsigned char>(buf_[pos_++]);
}

IoResult<void> DetectFile::restart_at(std::uint64_t pos) {
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return err(bad_seek());
  buf_start_ = pos;
  pos_ = end_ = 0;
  return {};
}

IoResult<void> DetectFile::rewind() {
  error_.reset();
  if (buf_start_ == 0) {
    pos_ = 0;
    return {};
  }
  return restart_at(0);
}

IoResult<std::uint64_t> DetectFile::seek_end() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return err(IoError::from_errno(errno));
  buf_start_ = static_cast<std::uint64_t>(st.st_size);
  pos_ = end_ = 0;
  return buf_start_;
}

IoResult<void> DetectFile::seek(std::uint64_t pos) {
  // The end of the buffer is included. With buf_start_ 8192 and end_ 8192, seeking to 10000 sets
  // pos_ to 1808, and 16384 sets it to 8192, so the next read refills from there.
  if (pos >= buf_start_ && pos - buf_start_ <= end_) {
    pos_ = static_cast<std::size_t>(pos - buf_start_);
    return {};
  }
  return restart_at(pos);
}

IoResult<void> DetectFile::skip(std::uint64_t n) {
  std::uint64_t at = position();
  if (n > std::numeric_limits<std::uint64_t>::max() - at) return err(bad_seek());
  return seek(at + n);
}

// Unlike the span's read, a failure here can leave part of dst written and the position moved.
IoResult<void> DetectFile::read(char* dst, std::size_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      if (n >= kBufferSize) {
        // Large reads go straight to the caller's memory.
        auto got = read_at(fd_, dst, n, buf_start_ + end_);
        if (!got) return err(std::move(got).error());
        if (*got == 0) return err(short_read());
        // Adds the old end_ before clearing it, so position() lands just after the bytes
        // delivered.
        buf_start_ += end_ + *got;
        pos_ = end_ = 0;
        dst += *got;
        n -= *got;
        continue;
      }
      auto more = fill();
      if (!more) return err(std::move(more).error());
      if (!*more) return err(short_read());
    }
    std::size_t take = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_.get() + pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
  return {};
}

}  // namespace quvex::detect
