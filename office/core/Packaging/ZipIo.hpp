/*
 * Reads and appends little-endian integers byte by byte, so that neither the host's byte order nor
 * the alignment of the data matters. The readers check no bounds: the caller must know that 2, 4
 * or 8 bytes are there.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Io/FileIo.hpp"

// Little-endian fields of the ZIP format, and the POSIX loops the ZIP reader and writer share.
namespace Quvex::Office::Core::ZipIo {

using FileIo::PreadFull;
using FileIo::PwriteFull;
using FileIo::WriteFull;

inline std::uint16_t Le16(const unsigned char* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const unsigned char* p) noexcept {
    // Each byte is widened before its shift, as a high byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Le64(const unsigned char* p) noexcept {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}
inline void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
// The low byte goes first: 0x04034b50 is appended as 50 4b 03 04.
inline void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void Put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace Quvex::Office::Core::ZipIo
