/*
 * Creates files that lose their name right after they are opened, and reads or writes descriptors
 * in full despite short transfers and signals. The creating functions all end in
 * create_temp_file_named, which hands the descriptor to a TempFile; append and both write_all
 * overloads end in write_all_checked. Reads take an explicit offset and leave the file position
 * alone, while writes go to the position and advance it.
 */
#include "base/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/random.hpp"
#include "base/stop_check.hpp"

namespace quvex {

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep. The source ends
  // at -1, so one object alone closes it.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    owner_ = o.owner_;
    o.fd_ = -1;
  }
  return *this;
}

void TempFile::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);  // EINTR on close must not be retried on Linux: the descriptor is gone anyway
    fd_ = -1;
  }
}

IoResult<void> TempFile::append(const char* p, std::size_t n, std::string_view what) const {
  return write_all(fd_, p, n, owner_, what);
}

std::string system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

namespace {

std::string random_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = random_u64();
  std::string name = ".quvex-";
  // Takes four bits at a time, lowest first: bits ending in 0x2f start the digits with "f2".
  for (int i = 0; i < 16; ++i) {
    name += kHex[bits & 15];
    bits >>= 4;
  }
  name += ".tmp";
  return name;
}

}  // namespace

IoResult<TempFile> create_temp_file_named(const std::string& dir, const std::function<std::string()>& next_name) {
  if (auto bad = check_path(dir)) return err(std::move(*bad));
  std::string path;
  for (std::uint32_t attempt = 0; attempt < kTempFileMaxTries; ++attempt) {
    path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += next_name();
    int fd;
    do {
      // O_EXCL turns a name that exists, even as a symbolic link, into EEXIST, so no existing file
      // is opened.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR && retry_interrupted());
    if (fd < 0) {
      // Only a name clash is worth another name; other errors would likely repeat on each try.
      if (errno == EEXIST) continue;
      return err(IoError::from_errno(errno));
    }
    // The TempFile takes the descriptor before the unlink, so the error return below closes it.
    TempFile file(fd);
    if (::unlink(path.c_str()) != 0) return err(IoError::from_errno(errno));
    return file;
  }
  return err(IoError::custom(IoCondition::AlreadyExists, std::string(kTooManyTempFilesMessage)));
}

IoResult<TempFile> create_temp_file_in(const std::string& dir) { return create_temp_file_named(dir, random_name); }

IoResult<TempFile> create_temp_file() { return create_temp_file_in(system_temp_dir()); }

IoResult<std::size_t> pread_full(int fd, void* buf, std::size_t len, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR && retry_interrupted()) continue;
      return err(IoError::from_errno(errno));
    }
    // End of file is a success with a short count: with len 10 and 6 bytes left, done reaches 6,
    // the next read gives 0 and 6 is returned. pread_exact makes that an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

IoResult<void> pread_exact(int fd, void* buf, std::size_t len, std::uint64_t offset) {
  auto got = pread_full(fd, buf, len, offset);
  if (!got) return err(std::move(got).error());
  if (*got != len) return err(IoError::custom(IoCondition::UnexpectedEof, "failed to fill whole buffer"));
  return {};
}

namespace {

IoResult<void> write_all_checked(int fd, const char* p, std::size_t n, const ProcessOwner* owner,
                                 std::string_view what) {
  // Host code or a signal handler may have forked since the call last asked: one getpid a buffer.
  if (owner) (void)refresh_process();
  if (owner && !owner->here()) return err(fork_child_error(what));
  if (stop_requested(false)) return err(stopped_error());
  while (n > 0) {
    // Asked again on each round, because the stop checks before it can run code that forks.
    if (owner && !owner->here()) return err(fork_child_error(what));
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR && retry_interrupted()) continue;
      return err(IoError::from_errno(errno));
    }
    // n is above zero here, so repeating a write that takes nothing could loop forever.
    if (w == 0) return err(IoError::custom(IoCondition::WriteZero, "failed to write whole buffer"));
    p += w;
    n -= static_cast<std::size_t>(w);
    // A signal that arrives once part is written ends the write short instead of with EINTR.
    if (n > 0 && stop_requested(true)) return err(stopped_error());
  }
  return {};
}

}  // namespace

IoResult<void> write_all(int fd, const char* p, std::size_t n) { return write_all_checked(fd, p, n, nullptr, {}); }

IoResult<void> write_all(int fd, const char* p, std::size_t n, const ProcessOwner& owner, std::string_view what) {
  return write_all_checked(fd, p, n, &owner, what);
}

}  // namespace quvex
