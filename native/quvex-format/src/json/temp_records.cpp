/*
 * Forwards to the base file calls and rewraps their I/O errors as JsonError, so callers in the
 * JSON layer can pass failures on with QUVEX_TRY.
 */
#include "json/temp_records.hpp"

#include <utility>

#include "base/temp_file.hpp"

namespace quvex::json {

JsonResult<void> write_all(const TempFile& file, const char* p, std::size_t n) {
  auto r = file.append(p, n);
  if (!r) return err(JsonError::from_io(std::move(r).error()));
  return {};
}

JsonResult<void> read_exact(int fd, void* dst, std::size_t n, std::uint64_t at) {
  auto r = pread_exact(fd, dst, n, at);
  if (!r) return err(JsonError::from_io(std::move(r).error()));
  return {};
}

}  // namespace quvex::json
