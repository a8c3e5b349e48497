#pragma once

#include <cstdint>
#include <string>

namespace Quvex::Office::Core {

// A source package opened once: the fingerprint, the checks and the reading all go through this
// descriptor, so replacing the file at its path in between changes nothing of what is read.
class SourceFile {
public:
    // Refuses a path holding NUL, one that cannot be opened and anything but a regular file
    // (opened without blocking, so a FIFO or a device never stalls the worker). Throws IoException.
    static SourceFile Open(const std::string& path);

    SourceFile(SourceFile&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
        other.fd_ = -1;
    }
    SourceFile& operator=(SourceFile&&) = delete;
    SourceFile(const SourceFile&) = delete;
    ~SourceFile();

    int Descriptor() const noexcept { return fd_; }
    const std::string& Path() const noexcept { return path_; }
    // The size when the file was opened.
    std::uint64_t Size() const noexcept { return size_; }

private:
    SourceFile(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    int fd_;
    std::uint64_t size_;
    std::string path_;
};

}  // namespace Quvex::Office::Core
