/*
 * Builds the error values that the I/O code returns instead of throwing. A failed system call goes
 * through from_errno(), which classifies the number with condition_from_errno() and keeps both the
 * number and a text. A problem found before any system call, such as the NUL that check_path()
 * looks for, goes through custom() and carries no number.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quvex {

// Several numbers may share a condition (EPERM and EACCES both give PermissionDenied), so the
// number cannot be recovered from the result; from_errno() stores it beside the condition.
IoCondition condition_from_errno(int e) {
  switch (e) {
    case EPERM:
    case EACCES: return IoCondition::PermissionDenied;
    case ENOENT: return IoCondition::NotFound;
    case EINTR: return IoCondition::Interrupted;
    case E2BIG: return IoCondition::ArgumentListTooLong;
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so this case covers both and a second
    // label would not compile.
    case EAGAIN: return IoCondition::WouldBlock;
    case ENOMEM: return IoCondition::OutOfMemory;
    case EBUSY: return IoCondition::ResourceBusy;
    case EEXIST: return IoCondition::AlreadyExists;
    case EXDEV: return IoCondition::CrossesDevices;
    case ENOTDIR: return IoCondition::NotADirectory;
    case EISDIR: return IoCondition::IsADirectory;
    case EINVAL: return IoCondition::InvalidInput;
    case ETXTBSY: return IoCondition::ExecutableFileBusy;
    case EFBIG: return IoCondition::FileTooLarge;
    case ENOSPC: return IoCondition::StorageFull;
    case ESPIPE: return IoCondition::NotSeekable;
    case EROFS: return IoCondition::ReadOnlyFilesystem;
    case EMLINK: return IoCondition::TooManyLinks;
    case EPIPE: return IoCondition::BrokenPipe;
    case EDEADLK: return IoCondition::Deadlock;
    case ENAMETOOLONG: return IoCondition::InvalidFilename;
    case ENOSYS: return IoCondition::Unsupported;
    case ENOTEMPTY: return IoCondition::DirectoryNotEmpty;
    case ELOOP: return IoCondition::FilesystemLoop;
    case EADDRINUSE: return IoCondition::AddrInUse;
    case EADDRNOTAVAIL: return IoCondition::AddrNotAvailable;
    case ENETDOWN: return IoCondition::NetworkDown;
    case ENETUNREACH: return IoCondition::NetworkUnreachable;
    case ECONNABORTED: return IoCondition::ConnectionAborted;
    case ECONNRESET: return IoCondition::ConnectionReset;
    case ENOTCONN: return IoCondition::NotConnected;
    case ETIMEDOUT: return IoCondition::TimedOut;
    case ECONNREFUSED: return IoCondition::ConnectionRefused;
    case EHOSTUNREACH: return IoCondition::HostUnreachable;
    case EINPROGRESS: return IoCondition::InProgress;
    case ESTALE: return IoCondition::StaleNetworkFileHandle;
    case EDQUOT: return IoCondition::QuotaExceeded;
    case EOPNOTSUPP: return IoCondition::Unsupported;
    default: return IoCondition::Uncategorized;
  }
}

// The number must be read from errno before another call can change it, which is why it comes in
// as an argument. For ENOENT (2) the text "No such file or directory" has 25 characters, the
// suffix 11 and the number 1; with the closing parenthesis the message is 38 long.
IoError IoError::from_errno(int e) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  const char* text = strerror_r(e, buf, sizeof buf);
  const std::string_view suffix = " (os error ";
  char num[16];
  // to_chars writes no terminating NUL, so the length comes from the end pointer. 16 bytes hold
  // any 32-bit int, sign included.
  char* num_end = std::to_chars(num, num + sizeof num, e).ptr;
  const std::size_t text_len = std::strlen(text);
  const std::size_t num_len = static_cast<std::size_t>(num_end - num);
  // Sized once and filled in place: gcc 12 misreads chained appends here (-Wrestrict).
  std::string message(text_len + suffix.size() + num_len + 1, ')');
  // The string starts out as all ')', and the three copies leave just the last one standing.
  char* out = message.data();
  std::memcpy(out, text, text_len);
  std::memcpy(out + text_len, suffix.data(), suffix.size());
  std::memcpy(out + text_len + suffix.size(), num, num_len);
  return IoError{condition_from_errno(e), e, std::move(message)};
}

IoError IoError::custom(IoCondition condition, std::string message) {
  return IoError{condition, std::nullopt, std::move(message)};
}

// An empty result means the path may go on to the system. An empty path passes here too and is
// left for the system to judge.
std::optional<IoError> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return IoError::custom(IoCondition::InvalidInput, std::string(kNulInPathMessage));
  return std::nullopt;
}

}  // namespace quvex
