#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/MemoryBlocks.hpp"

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
    // The end of a frame: the bytes so far may be handed on now, or held to gather more frames
    // until Drain.
    virtual void Flush() = 0;
    // Hands every byte still held to the device.
    virtual void Drain() { Flush(); }
};

// Reads a descriptor in large blocks. The worker is the only reader of its input, so reading past
// a frame costs nothing; before a read that may wait for the client, the tied writer is drained,
// so the client has every frame it is owed.
class FdReader : public ByteReader {
public:
    static constexpr std::size_t BlockSize = 256 * 1024;

    explicit FdReader(int fd, ByteWriter* tie = nullptr) : fd_(fd), tie_(tie) {}
    ~FdReader() override;
    std::size_t Read(void* buffer, std::size_t n) override;

private:
    std::size_t ReadFd(void* buffer, std::size_t n);
    int fd_;
    ByteWriter* tie_;
    std::unique_ptr<char[]> block_;
    std::size_t begin_ = 0, end_ = 0;
};

// Writes a descriptor. Writes are gathered into blocks; unless frames are held, Flush hands the
// gathered bytes on, so a frame costs one system call in the usual case. Holding frames, only a
// full block or Drain writes. EINTR is retried and short writes are continued.
class FdWriter : public ByteWriter {
public:
    static constexpr std::size_t BlockSize = 256 * 1024;

    explicit FdWriter(int fd, bool holdFrames = false) : fd_(fd), holdFrames_(holdFrames) {}
    ~FdWriter() override;
    void Write(const void* data, std::size_t n) override;
    void Flush() override;
    void Drain() override;

private:
    void WriteAll(const char* data, std::size_t n);
    int fd_;
    bool holdFrames_;
    // Allocated at the first write: a worker that only reads frames never takes it.
    std::unique_ptr<char[], FreeBlock> block_;
    std::size_t pending_ = 0;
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
    void Drain() override { ++drains_; }
    const std::string& Data() const { return data_; }
    int Flushes() const { return flushes_; }
    int Drains() const { return drains_; }

private:
    std::string data_;
    int flushes_ = 0;
    int drains_ = 0;
};

}  // namespace Quvex::Office::Core
