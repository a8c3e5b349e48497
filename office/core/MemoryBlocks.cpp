/*
 * Allocates raw arena blocks with malloc, turning a null result into std::bad_alloc.
 */
#include "core/MemoryBlocks.hpp"

#include <new>

namespace Quvex::Office::Core {

void* AllocateBlock(std::size_t bytes) {
    void* mem = std::malloc(bytes);
    if (!mem) throw std::bad_alloc();
    return mem;
}

}  // namespace Quvex::Office::Core
