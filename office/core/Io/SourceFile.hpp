#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quvex::Office::Core {

// A source package opened once: the fingerprint, the checks and the reading all go through this
// descriptor, so replacing the file at its path in between changes nothing of what is read. The
// first whole read (Scan) keeps a digest of every block, and every later read is checked against
// it, so a file written in place after it was fingerprinted fails instead of being read as another.
class SourceFile {
public:
    static constexpr std::size_t BlockSize = 64 * 1024;

    // Refuses a path holding NUL, one that cannot be opened and anything but a regular file
    // (opened without blocking, so a FIFO or a device never stalls the worker). Throws IoException.
    static SourceFile Open(const std::string& path);

    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&&) = delete;
    SourceFile(const SourceFile&) = delete;
    ~SourceFile();

    int Descriptor() const noexcept { return fd_; }
    const std::string& Path() const noexcept { return path_; }
    // The size when the file was opened, or the bytes of the first Scan once there was one.
    std::uint64_t Size() const noexcept { return size_; }

    // Reads the whole file from its start in chunks of up to `chunk` bytes, handing each to `take`
    // (which may throw to stop). The first scan that reaches the end fixes the file's content;
    // a later scan is checked against it like any read.
    void Scan(std::size_t chunk, const std::function<void(const unsigned char*, std::size_t)>& take) const;
    // Reads up to `count` bytes at `offset`; fewer only at the end of the file. Once the content
    // is fixed, a byte that differs from it fails with IoException "... changed while it was read".
    std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const;

private:
    SourceFile(int fd, std::uint64_t size, std::string path);
    using Digest = std::array<unsigned char, 32>;
    struct Cached {
        std::uint64_t block = UINT64_MAX;
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };
    [[noreturn]] void Changed() const;
    const Cached& Block(std::uint64_t index) const;

    int fd_;
    mutable std::uint64_t size_;
    std::string path_;
    // Set by the first complete scan: the digest of each block, the last one possibly short.
    mutable bool sealed_ = false;
    mutable std::vector<Digest> digests_;
    // The two blocks read last: entry data is read in runs that straddle block edges.
    mutable std::array<Cached, 2> cache_;
    mutable std::size_t nextSlot_ = 0;
};

}  // namespace Quvex::Office::Core
