// The arena allocator that makes each new arena's pages present (see PopulatedArenas).
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "python/binding/api.hpp"

namespace quvex::py {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct ArenaPopulation {
  PyObjectArenaAllocator saved{};
  std::size_t users = 0;  // changed only with the GIL held
  bool foreign = false;   // another allocator was put over ours: this is no longer done
  // The saved allocator is the runtime's own, which maps each arena and unmaps it alone: an
  // arena carved out of a larger mapping of ours goes back to it just as well.
  bool runtime_own = false;
  void* spare = nullptr;  // the second arena of the last huge page, not handed out yet
};
ArenaPopulation g_arenas;

bool same_object(const void* a, const void* b) {
  Dl_info x{}, y{};
  return dladdr(a, &x) != 0 && dladdr(b, &y) != 0 && x.dli_fbase == y.dli_fbase;
}

// Two arenas of the runtime's size from one huge page, aligned so that the kernel can back it
// with one: each arena then costs one TLB entry for half of it instead of 256, which is most of
// the time a large build spends in the object allocator. Null when no such mapping can be made.
void* arena_from_huge_page(std::size_t size) {
  if (g_arenas.spare) {
    void* p = g_arenas.spare;
    g_arenas.spare = nullptr;
    return p;
  }
  void* raw = mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) (void)munmap(raw, aligned - start);
  const std::uintptr_t end = start + 2 * kHugePage;
  if (end > aligned + kHugePage) (void)munmap(reinterpret_cast<void*>(aligned + kHugePage), end - aligned - kHugePage);
  void* page = reinterpret_cast<void*>(aligned);
  (void)madvise(page, kHugePage, MADV_HUGEPAGE);  // refused where the kernel has none: small pages
  (void)madvise(page, kHugePage, MADV_POPULATE_WRITE);
  g_arenas.spare = static_cast<char*>(page) + size;
  return page;
}

void* populated_arena(void*, std::size_t size) {
  if (g_arenas.runtime_own && size * 2 == kHugePage)
    if (void* p = arena_from_huge_page(size)) return p;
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
  g_arenas.runtime_own = same_object(reinterpret_cast<const void*>(g_arenas.saved.alloc),
                                     reinterpret_cast<const void*>(&PyObject_GetArenaAllocator));
  PyObjectArenaAllocator mine{nullptr, populated_arena, free_arena};
  PyObject_SetArenaAllocator(&mine);
}

PopulatedArenas::~PopulatedArenas() {
  if (g_arenas.foreign || --g_arenas.users > 0) return;
  PyObjectArenaAllocator current;
  PyObject_GetArenaAllocator(&current);
  // An allocator put in place meanwhile stays; it may call ours, which stays valid.
  if (current.alloc == populated_arena) {
    PyObject_SetArenaAllocator(&g_arenas.saved);
    if (g_arenas.spare) (void)munmap(g_arenas.spare, kHugePage / 2);
    g_arenas.spare = nullptr;
  } else {
    g_arenas.foreign = true;
  }
}

}  // namespace quvex::py
