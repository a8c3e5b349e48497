// The arena allocator of a large build (see PopulatedArenas).
//
// Every arena is made present with one call before it is given out. On some virtual machines the
// first access to each page from user space costs several microseconds more even then (the
// hypervisor maps it on that access), which a build of a few hundred MiB pays a large part of its
// time for. Once a build has taken a few arenas, a helper thread therefore keeps a few arenas
// ahead: it reads one byte of each page of arenas the allocating thread made, and that thread
// then takes them with their pages mapped. The helper never runs Python code or touches an arena
// once it is given out, and only lives while a build does, so that a process that never builds
// much never has it (a second thread changes what os.fork warns of).
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "python/binding/api.hpp"

namespace quvex::py {
namespace {

constexpr std::size_t kAhead = 2;       // arenas kept ahead of use by the helper
constexpr std::size_t kHelperAfter = 4;  // arenas an installation gives out before the helper starts

// What a slot holds. Only the allocating thread (the GIL held) moves a slot out of kEmpty and out
// of kMapped, and only the helper out of kPending into kMapping and on into kMapped.
enum SlotState : std::uint32_t { kEmpty, kPending, kMapping, kMapped };

struct Slot {
  std::atomic<std::uint32_t> state{kEmpty};
  void* arena = nullptr;  // written before the state leaves kEmpty, read after it
  std::size_t size = 0;
};

struct ArenaPopulation {
  PyObjectArenaAllocator saved{};
  std::size_t users = 0;  // changed only with the GIL held
  bool foreign = false;   // another allocator was put over ours: this is no longer done
  std::size_t given = 0;  // arenas given out by this installation

  std::array<Slot, kAhead> slots;
  std::atomic<std::uint32_t> wakes{0};  // bumped for every change the helper must see
  std::atomic<bool> stopping{false};
  bool helper_tried = false;  // by this installation: a helper that could not start is not retried
  bool helper_running = false;
  pthread_t helper{};
  pid_t helper_process = 0;  // a child forked meanwhile has no helper to wait for
};
ArenaPopulation g_arenas;

void* make_present(void* p, std::size_t size) {
  // Where the kernel cannot do it, the pages come one fault at a time, as before.
  if (p) (void)madvise(p, size, MADV_POPULATE_WRITE);
  return p;
}

void wake_helper() {
  g_arenas.wakes.fetch_add(1, std::memory_order_release);
  g_arenas.wakes.notify_one();
}

void* helper_main(void*) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (;;) {
    const std::uint32_t seen = g_arenas.wakes.load(std::memory_order_acquire);
    if (g_arenas.stopping.load(std::memory_order_acquire)) return nullptr;
    bool worked = false;
    for (Slot& s : g_arenas.slots) {
      std::uint32_t expected = kPending;
      if (!s.state.compare_exchange_strong(expected, kMapping, std::memory_order_acq_rel)) continue;
      auto* bytes = static_cast<volatile unsigned char*>(make_present(s.arena, s.size));
      for (std::size_t i = 0; i < s.size; i += page) (void)bytes[i];
      s.state.store(kMapped, std::memory_order_release);
      worked = true;
    }
    if (!worked) g_arenas.wakes.wait(seen, std::memory_order_acquire);
  }
}

void start_helper() {
  g_arenas.helper_tried = true;
  // The helper takes no signal: they stay with the threads that handle them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  g_arenas.stopping.store(false, std::memory_order_relaxed);
  g_arenas.helper_running = pthread_create(&g_arenas.helper, nullptr, helper_main, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  g_arenas.helper_process = getpid();
}

// Makes pending every empty slot, with arenas of `size`.
void refill(std::size_t size) {
  bool added = false;
  for (Slot& s : g_arenas.slots) {
    if (s.state.load(std::memory_order_acquire) != kEmpty) continue;
    void* p = g_arenas.saved.alloc(g_arenas.saved.ctx, size);
    if (!p) break;
    s.arena = p;
    s.size = size;
    s.state.store(kPending, std::memory_order_release);
    added = true;
  }
  if (added) wake_helper();
}

// A slot's arena of `size`, mapped when one is; null when none is free to take.
void* take_slot(std::size_t size) {
  Slot* cold = nullptr;
  for (Slot& s : g_arenas.slots) {
    const std::uint32_t state = s.state.load(std::memory_order_acquire);
    if (s.size != size) continue;
    if (state == kMapped) {
      s.state.store(kEmpty, std::memory_order_relaxed);
      return s.arena;
    }
    if (state == kPending && !cold) cold = &s;
  }
  std::uint32_t expected = kPending;
  if (cold && cold->state.compare_exchange_strong(expected, kEmpty, std::memory_order_acq_rel))
    return make_present(cold->arena, size);
  return nullptr;
}

void* populated_arena(void*, std::size_t size) {
  // A foreign allocator put over ours may still call it once the last guard has ended.
  const bool installed = g_arenas.users > 0;
  if (installed && ++g_arenas.given > kHelperAfter && !g_arenas.helper_tried) start_helper();
  if (!g_arenas.helper_running) return make_present(g_arenas.saved.alloc(g_arenas.saved.ctx, size), size);
  void* p = take_slot(size);
  if (!p) p = make_present(g_arenas.saved.alloc(g_arenas.saved.ctx, size), size);
  if (installed) refill(size);
  return p;
}

void free_arena(void*, void* p, std::size_t size) { g_arenas.saved.free(g_arenas.saved.ctx, p, size); }

// Ends the helper and gives back the arenas it kept.
void stop_helper() {
  if (g_arenas.helper_running) {
    g_arenas.stopping.store(true, std::memory_order_release);
    wake_helper();
    if (g_arenas.helper_process == getpid()) pthread_join(g_arenas.helper, nullptr);
    g_arenas.helper_running = false;
  }
  for (Slot& s : g_arenas.slots) {
    if (s.state.load(std::memory_order_acquire) == kEmpty) continue;
    g_arenas.saved.free(g_arenas.saved.ctx, s.arena, s.size);
    s.state.store(kEmpty, std::memory_order_relaxed);
  }
}

}  // namespace

PopulatedArenas::PopulatedArenas() {
  if (g_arenas.foreign || g_arenas.users++ > 0) return;
  g_arenas.given = 0;
  g_arenas.helper_tried = false;
  PyObject_GetArenaAllocator(&g_arenas.saved);
  PyObjectArenaAllocator mine{nullptr, populated_arena, free_arena};
  PyObject_SetArenaAllocator(&mine);
}

PopulatedArenas::~PopulatedArenas() {
  if (g_arenas.foreign || --g_arenas.users > 0) return;
  stop_helper();
  PyObjectArenaAllocator current;
  PyObject_GetArenaAllocator(&current);
  // An allocator put in place meanwhile stays; it may call ours, which stays valid.
  if (current.alloc == populated_arena) PyObject_SetArenaAllocator(&g_arenas.saved);
  else g_arenas.foreign = true;
}

}  // namespace quvex::py
