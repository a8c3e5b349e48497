// Private temporary files: created exclusively with mode 0600 under a random name and unlinked at
// once, so the file is gone when its descriptor closes, also after a crash. A file belongs to the
// process that created it: a fork child shares it, and its writes there would land in the parent's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/io_error.hpp"
#include "base/process.hpp"

namespace quvex {

inline constexpr std::uint32_t kTempFileMaxTries = 65536;
inline constexpr std::string_view kTooManyTempFilesMessage = "too many temporary files exist";

class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(int fd) : fd_(fd) {}
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), owner_(o.owner_) { o.fd_ = -1; }
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { close(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close() noexcept;
  // Whether this process created the file (not a fork child of that process).
  bool made_here() const noexcept { return owner_.here(); }
  // write_all below at the file's position; in a fork child the error of fork_child_error(`what`).
  IoResult<void> append(const char* p, std::size_t n, std::string_view what = kTempFileName) const;

  static constexpr std::string_view kTempFileName = "temporary file";

 private:
  int fd_ = -1;
  ProcessOwner owner_;
};

// $TMPDIR when set and not empty, else /tmp; read at every call.
std::string system_temp_dir();

// A new empty file, open for reading and writing, in the system's temporary directory.
IoResult<TempFile> create_temp_file();
IoResult<TempFile> create_temp_file_in(const std::string& dir);

// As above with the name of each try supplied by the caller (tests drive name clashes with it).
IoResult<TempFile> create_temp_file_named(const std::string& dir, const std::function<std::string()>& next_name);

// Reads until len bytes are in or the end of the file; an interrupted read is repeated unless the
// stop check (base/stop_check.hpp) says stop.
// Answers the number of bytes read.
IoResult<std::size_t> pread_full(int fd, void* buf, std::size_t len, std::uint64_t offset);
// As pread_full, with an end of file before len bytes an error.
IoResult<void> pread_exact(int fd, void* buf, std::size_t len, std::uint64_t offset);
// Writes all n bytes at the file's position (a FIFO may take them slowly); asks the stop check
// first, and an interrupted write is repeated unless it says stop.
IoResult<void> write_all(int fd, const char* p, std::size_t n);
// As write_all, for a file that belongs to `owner`: asked before every write, since the stop check
// may run signal handlers and one may fork; in a fork child the error of fork_child_error(`what`).
IoResult<void> write_all(int fd, const char* p, std::size_t n, const ProcessOwner& owner, std::string_view what);

}  // namespace quvex
