#include "json/temp_records.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/temp_file.hpp"

namespace quvex::json {

namespace {

constexpr std::string_view kWriteZero = "failed to write whole buffer";
constexpr std::string_view kFillWhole = "failed to fill whole buffer";

}  // namespace

JsonResult<void> write_all(int fd, const char* p, std::size_t n) {
  while (n != 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(JsonError::from_io(IoError::from_errno(errno)));
    }
    if (w == 0) return err(JsonError::from_io(IoError::custom(IoCondition::WriteZero, std::string(kWriteZero))));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

JsonResult<void> read_exact(int fd, void* dst, std::size_t n, std::uint64_t at) {
  auto got = pread_full(fd, dst, n, at);
  if (!got) return err(JsonError::from_io(std::move(got).error()));
  if (*got != n) return err(JsonError::from_io(IoError::custom(IoCondition::UnexpectedEof, std::string(kFillWhole))));
  return {};
}

}  // namespace quvex::json
