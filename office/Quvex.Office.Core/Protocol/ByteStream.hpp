#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Quvex::Office::Core {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads up to n bytes; 0 means the end of the stream. Throws IoException.
    virtual std::size_t Read(void* buffer, std::size_t n) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual void Write(const void* data, std::size_t n) = 0;
    virtual void Flush() = 0;
};

// Reads a file descriptor directly (no read-ahead, so nothing past a frame is consumed).
class FdReader : public ByteReader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    std::size_t Read(void* buffer, std::size_t n) override;

private:
    int fd_;
};

// Gathers the writes of one frame and hands them to the descriptor on Flush, so that a frame costs
// one system call in the usual case. EINTR is retried and short writes are continued.
class FdWriter : public ByteWriter {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    ~FdWriter() override;
    void Write(const void* data, std::size_t n) override;
    void Flush() override;

private:
    void WriteAll(const char* data, std::size_t n);
    int fd_;
    std::string pending_;
};

class MemoryReader : public ByteReader {
public:
    // chunk limits the bytes handed out per call, to exercise the fill loops.
    explicit MemoryReader(std::string data, std::size_t chunk = static_cast<std::size_t>(-1))
        : data_(std::move(data)), chunk_(chunk) {}
    std::size_t Read(void* buffer, std::size_t n) override;
    std::size_t Position() const { return pos_; }

private:
    std::string data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

class MemoryWriter : public ByteWriter {
public:
    void Write(const void* data, std::size_t n) override { data_.append(static_cast<const char*>(data), n); }
    void Flush() override { ++flushes_; }
    const std::string& Data() const { return data_; }
    int Flushes() const { return flushes_; }

private:
    std::string data_;
    int flushes_ = 0;
};

}  // namespace Quvex::Office::Core
