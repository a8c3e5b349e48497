/*
 * Loops over the system calls until the full count is moved, since one call may move less.
 * Interrupted calls are retried, and other errors throw with the path.
 */
#include "core/Io/FileIo.hpp"

#include <cerrno>
#include <unistd.h>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core::FileIo {

// A result below `count` means the end of the file was reached, not an error, so callers must
// compare the two. The descriptor's own position is not moved.
std::size_t PreadFull(int fd, void* buffer, std::size_t count, std::uint64_t offset, const std::string& path) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot read", path, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Writes at the given offset and leaves the descriptor's position alone, on a failure possibly
// after part of the data.
void PwriteFull(int fd, const void* data, std::size_t count, std::uint64_t offset, const std::string& path) {
    auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Writes at the descriptor's current position and advances it, unlike PwriteFull.
void WriteFull(int fd, const void* data, std::size_t count, const std::string& path) {
    auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace Quvex::Office::Core::FileIo
