#pragma once

#include <cstddef>
#include <cstdint>

namespace Quvex::Office::Core {

// zlib's crc32_z, continued from `crc` over `data`. Long runs are folded sixteen bytes at a time
// with carry-less multiplication where the processor has it: zlib's table loop is a visible part
// of reading a large part otherwise.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace Quvex::Office::Core
