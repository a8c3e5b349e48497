#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Io/Streams.hpp"

namespace Quvex::Office::Core {

// Inflater for the "enhanced deflate" method 9: a 64 KiB window, length code 285 with 16 extra
// bits, distance codes 30 and 31. It pulls compressed bytes from `input` as it needs them; a
// damaged or truncated stream fails with ZipFormatException.
class Deflate64Inflater {
public:
    explicit Deflate64Inflater(ReadStream& input);
    ~Deflate64Inflater();
    // Fills up to `count` bytes; 0 means the final block has ended.
    std::size_t Read(char* buffer, std::size_t count);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Quvex::Office::Core
