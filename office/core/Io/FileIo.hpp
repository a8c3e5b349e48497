#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// POSIX read/write loops shared by the source file and the ZIP layer (EINTR retried, errors as IoException).
namespace Quvex::Office::Core::FileIo {

// Reads exactly `count` bytes at `offset` unless the file ends first; returns the bytes read.
std::size_t PreadFull(int fd, void* buffer, std::size_t count, std::uint64_t offset, const std::string& path);
void PwriteFull(int fd, const void* data, std::size_t count, std::uint64_t offset, const std::string& path);
void WriteFull(int fd, const void* data, std::size_t count, const std::string& path);

}  // namespace Quvex::Office::Core::FileIo
