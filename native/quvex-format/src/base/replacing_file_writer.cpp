#include "base/replacing_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/random.hpp"
#include "base/stop_check.hpp"
#include "base/temp_file.hpp"

namespace quvex {
namespace {

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temp_name_in(const std::string& folder) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += ".quvex-";
  std::uint64_t bits = random_u64();
  for (int i = 0; i < 16; ++i, bits >>= 4) path += kHex[bits & 15];
  path += ".tmp";
  return path;
}

// The path a chain of symbolic links ends at (also when the last one dangles), so that the new
// file replaces the file the target names and the link stays.
IoResult<std::string> follow_links(const std::string& target) {
  std::string path = target;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == 40) return err(IoError::from_errno(ELOOP));
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return err(IoError::from_errno(errno));
    if (static_cast<std::size_t>(n) == sizeof buf) return err(IoError::from_errno(ENAMETOOLONG));
    std::string next(buf, static_cast<std::size_t>(n));
    if (next.empty()) return err(IoError::from_errno(ENOENT));
    if (next.front() != '/' && path.find('/') != std::string::npos) next = folder_of(path) + "/" + next;
    path = std::move(next);
  }
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR && retry_interrupted());
  return fd;
}

// Gives the unnamed file a fresh name in its folder.
IoResult<std::string> link_unnamed(int fd, const std::string& folder) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int tries = 0;; ++tries) {
    std::string name = temp_name_in(folder);
    // AT_EMPTY_PATH needs a capability most processes lack; the /proc link serves the rest.
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
        ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno != EEXIST || tries >= 64) return err(IoError::from_errno(errno));
  }
}

}  // namespace

IoResult<ReplacingFileWriter> ReplacingFileWriter::create(const std::string& target) {
  if (auto bad = check_path(target)) return err(std::move(*bad));
  ReplacingFileWriter w;
  // A call begun before a fork writes its target in the parent only.
  w.owner_ = ProcessOwner(call_generation());
  if (!w.owner_.here()) return err(fork_child_error(kOutputInProgress));
  auto resolved = follow_links(target);
  if (!resolved) return err(std::move(resolved.error()));
  w.target_ = std::move(*resolved);
  struct stat st;
  bool exists = ::stat(w.target_.c_str(), &st) == 0;
  int fd = -1;
  if (exists && !S_ISREG(st.st_mode)) {
    fd = open_retrying(w.target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    if (fd < 0) return err(IoError::from_errno(errno));
  } else {
    w.folder_ = folder_of(w.target_);
    fd = open_retrying(w.folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      w.unnamed_ = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      // A filesystem without unnamed files: a named one, removed again on failure.
      for (int tries = 0;; ++tries) {
        std::string temp = temp_name_in(w.folder_);
        fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
          w.temp_ = std::move(temp);
          break;
        }
        if (errno != EEXIST || tries >= 64) return err(IoError::from_errno(errno));
      }
    } else {
      return err(IoError::from_errno(errno));
    }
    // The replacement keeps the permissions of the file it replaces.
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  }
  w.fd_ = fd;
  w.buf_.reset(new char[kBufferSize]);
  return w;
}

ReplacingFileWriter::ReplacingFileWriter(ReplacingFileWriter&& o) noexcept
    : fd_(o.fd_),
      unnamed_(o.unnamed_),
      target_(std::move(o.target_)),
      folder_(std::move(o.folder_)),
      temp_(std::move(o.temp_)),
      buf_(std::move(o.buf_)),
      used_(o.used_),
      owner_(o.owner_) {
  o.fd_ = -1;
  o.unnamed_ = false;
  o.temp_.clear();
  o.used_ = 0;
}

ReplacingFileWriter::~ReplacingFileWriter() { discard(); }

void ReplacingFileWriter::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unnamed_ = false;
  if (!temp_.empty() && owner_.here()) ::unlink(temp_.c_str());
  temp_.clear();
}

IoResult<void> ReplacingFileWriter::flush() {
  if (!owner_.here()) return err(fork_child_error(kOutputInProgress));
  if (used_ == 0) return {};
  auto r = write_all(fd_, buf_.get(), used_, owner_, kOutputInProgress);
  used_ = 0;
  return r;
}

IoResult<void> ReplacingFileWriter::write_slow(std::string_view bytes) {
  QUVEX_TRY(flush());
  if (bytes.size() >= kBufferSize) return write_all(fd_, bytes.data(), bytes.size(), owner_, kOutputInProgress);
  std::memcpy(buf_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

IoResult<void> ReplacingFileWriter::commit() {
  if (!owner_.here()) {
    discard();
    return err(fork_child_error(kOutputInProgress));
  }
  // A call stopped meanwhile keeps the target as it was, even when nothing was left to write.
  if (stop_requested(false)) {
    discard();
    return err(stopped_error());
  }
  QUVEX_TRY(flush());
  // The stop checks above may have run a signal handler that forked.
  if (!owner_.here()) {
    discard();
    return err(fork_child_error(kOutputInProgress));
  }
  if (unnamed_) {
    auto name = link_unnamed(fd_, folder_);
    if (!name) {
      discard();
      return err(std::move(name.error()));
    }
    unnamed_ = false;
    temp_ = std::move(*name);
  }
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
