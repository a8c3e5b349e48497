#pragma once

#include <cstddef>
#include <cstdlib>

namespace Quvex::Office::Core {

// Arena blocks double up to this size, so a small document stays small and a large one takes few
// allocations.
inline constexpr std::size_t MaxBlockBytes = 2u << 20;

// A block for an arena, freed with std::free (FreeBlock). Throws std::bad_alloc.
void* AllocateBlock(std::size_t bytes);

struct FreeBlock {
    void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace Quvex::Office::Core
