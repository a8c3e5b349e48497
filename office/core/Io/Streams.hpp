#pragma once

#include <cstddef>

namespace Quvex::Office::Core {

// Pull side of a byte stream. Read returns 0 only at the end of the data.
class ReadStream {
public:
    virtual ~ReadStream() = default;
    virtual std::size_t Read(char* buffer, std::size_t count) = 0;
};

// Push side of a byte stream.
class WriteStream {
public:
    virtual ~WriteStream() = default;
    virtual void Write(const char* data, std::size_t count) = 0;
    virtual void Flush() {}
};

}  // namespace Quvex::Office::Core
