// Whole writes to and exact reads from the private temporary files of the JSON layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/temp_file.hpp"
#include "json/resource_file.hpp"

namespace quvex::json {

// Writes all `n` bytes at the file's position; an interrupted write is repeated; refused in a
// fork child of the file's process.
JsonResult<void> write_all(const TempFile& file, const char* p, std::size_t n);
// Reads exactly `n` bytes at `at`; fewer is the I/O error "failed to fill whole buffer".
JsonResult<void> read_exact(int fd, void* dst, std::size_t n, std::uint64_t at);

}  // namespace quvex::json
