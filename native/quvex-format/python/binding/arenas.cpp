// The arena allocator that makes each new arena's pages present (see PopulatedArenas).
#include <sys/mman.h>

#include <cstddef>

#include "python/binding/api.hpp"

namespace quvex::py {
namespace {

struct ArenaPopulation {
  PyObjectArenaAllocator saved{};
  std::size_t users = 0;  // changed only with the GIL held
  bool foreign = false;   // another allocator was put over ours: this is no longer done
};
ArenaPopulation g_arenas;

void* populated_arena(void*, std::size_t size) {
  void* p = g_arenas.saved.alloc(g_arenas.saved.ctx, size);
  // Where the kernel cannot do it, the pages come one fault at a time, as before.
  if (p) (void)madvise(p, size, MADV_POPULATE_WRITE);
  return p;
}

void free_arena(void*, void* p, std::size_t size) { g_arenas.saved.free(g_arenas.saved.ctx, p, size); }

}  // namespace

PopulatedArenas::PopulatedArenas() {
  if (g_arenas.foreign || g_arenas.users++ > 0) return;
  PyObject_GetArenaAllocator(&g_arenas.saved);
  PyObjectArenaAllocator mine{nullptr, populated_arena, free_arena};
  PyObject_SetArenaAllocator(&mine);
}

PopulatedArenas::~PopulatedArenas() {
  if (g_arenas.foreign || --g_arenas.users > 0) return;
  PyObjectArenaAllocator current;
  PyObject_GetArenaAllocator(&current);
  // An allocator put in place meanwhile stays; it may call ours, which stays valid.
  if (current.alloc == populated_arena) PyObject_SetArenaAllocator(&g_arenas.saved);
  else g_arenas.foreign = true;
}

}  // namespace quvex::py
