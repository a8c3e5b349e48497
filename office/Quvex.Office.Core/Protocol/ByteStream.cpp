/*
 * Reads and writes byte streams over descriptors, plus a reader over memory. The writer gathers
 * small pieces and sends them on Flush or when the next piece would not fit. Its destructor sends
 * nothing, so Flush must come last.
 */
#include "ByteStream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "../OfficeExceptions.hpp"

namespace Quvex::Office::Core {

std::size_t FdReader::Read(void* buffer, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_, buffer, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw MakeIoException("Failed to read the input stream", {}, errno);
    }
}

FdWriter::~FdWriter() = default;

void FdWriter::WriteAll(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd_, data, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Failed to write the output stream", {}, errno);
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
}

void FdWriter::Write(const void* data, std::size_t n) {
    constexpr std::size_t kGather = 1 << 16;
    if (pending_.size() + n <= kGather) {
        pending_.append(static_cast<const char*>(data), n);
        return;
    }
    // Gathered bytes go first to keep the order: with 65,000 pending, a 1,000-byte write passes
    // 65,536, so both go out now.
    Flush();
    WriteAll(static_cast<const char*>(data), n);
}

void FdWriter::Flush() {
    if (pending_.empty()) return;
    // pending_ is emptied before writing, so a Flush after a throw does not repeat bytes already
    // sent.
    std::string out;
    out.swap(pending_);
    WriteAll(out.data(), out.size());
}

std::size_t MemoryReader::Read(void* buffer, std::size_t n) {
    std::size_t take = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    return take;
}

}  // namespace Quvex::Office::Core
