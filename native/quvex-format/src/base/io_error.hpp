// I/O errors as values: a condition, the system's error number when it reported one, and a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quvex {

enum class IoCondition {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  TimedOut,
  Interrupted,
  OutOfMemory,
  HostUnreachable,
  NetworkUnreachable,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Unsupported,
  UnexpectedEof,
  InProgress,
  Other,
  Uncategorized,
};

// The platform's classification of an error number.
IoCondition condition_from_errno(int os_errno);

struct IoError {
  IoCondition condition = IoCondition::Other;
  std::optional<int> os_errno;  // set only for errors the operating system reported
  std::string message;          // the whole text, "{} (os error N)" for system errors

  // An error the operating system reported: condition from the number, text from strerror.
  static IoError from_errno(int os_errno);
  // An error the module itself detected.
  static IoError custom(IoCondition condition, std::string message);

  bool is_os_error() const { return os_errno.has_value(); }
  const std::string& text() const { return message; }
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = Result<T, IoError>;

// Paths holding a NUL byte would silently name a different, shorter path in the C APIs.
inline constexpr std::string_view kNulInPathMessage = "file name contained an unexpected NUL byte";
std::optional<IoError> check_path(std::string_view path);

}  // namespace quvex
