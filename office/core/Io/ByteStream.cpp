/*
 * Moves bytes between descriptors or memory and the frame code, through one block per descriptor
 * object. A tied reader drains its writer before it goes to the descriptor, and both retry
 * interrupted calls and throw on other errors.
 */
#include "core/Io/ByteStream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

FdReader::~FdReader() = default;

std::size_t FdReader::ReadFd(void* buffer, std::size_t n) {
    if (tie_) tie_->Drain();
    for (;;) {
        ssize_t got = ::read(fd_, buffer, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw MakeIoException("Failed to read the input stream", {}, errno);
    }
}

// May return fewer than n bytes before the end of the stream, since it hands out only what the
// block still holds. Callers that need n must loop.
std::size_t FdReader::Read(void* buffer, std::size_t n) {
    if (n == 0) return 0;
    if (begin_ == end_) {
        // A request as large as a block gains nothing from the copy.
        if (n >= BlockSize) return ReadFd(buffer, n);
        if (!block_) block_ = std::make_unique_for_overwrite<char[]>(BlockSize);
        begin_ = 0;
        end_ = ReadFd(block_.get(), BlockSize);
        if (end_ == 0) return 0;
    }
    std::size_t take = std::min(n, end_ - begin_);
    std::memcpy(buffer, block_.get() + begin_, take);
    begin_ += take;
    return take;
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

// Keeps pending_ within BlockSize. With 200 KB held and 100 KB arriving, the 200 are written first
// and the 100 are kept. Older bytes go out before a large write, so order holds.
void FdWriter::Write(const void* data, std::size_t n) {
    if (pending_ + n > BlockSize) {
        Drain();
        if (n >= BlockSize) {
            WriteAll(static_cast<const char*>(data), n);
            return;
        }
    }
    if (!block_) {
        block_.reset(static_cast<char*>(AllocateBlock(BlockSize)));
    }
    std::memcpy(block_.get() + pending_, data, n);
    pending_ += n;
}

void FdWriter::Flush() {
    if (!holdFrames_) Drain();
}

void FdWriter::Drain() {
    if (pending_ == 0) return;
    // After a failed write nothing of it is offered again.
    struct Clear {
        // A reference, so the destructor resets pending_ itself, also when WriteAll throws.
        std::size_t& n;
        ~Clear() { n = 0; }
    } clear{pending_};
    WriteAll(block_.get(), pending_);
}

std::size_t MemoryReader::Read(void* buffer, std::size_t n) {
    std::size_t take = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    return take;
}

}  // namespace Quvex::Office::Core
