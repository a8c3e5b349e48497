#pragma once

#include <cstddef>
#include <cstdlib>

namespace Quvex::Office::Core {

inline constexpr std::size_t HugePageBytes = 2u << 20;

// A block for an arena, freed with std::free (FreeBlock). Blocks of a huge page or more are
// rounded up to whole huge pages and aligned to them. `bytes` becomes the size obtained.
// Throws std::bad_alloc.
void* AllocateBlock(std::size_t& bytes);

struct FreeBlock {
    void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace Quvex::Office::Core
