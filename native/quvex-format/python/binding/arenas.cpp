// The arena allocator of large builds (see PopulatedArenas).
//
// Every arena is made present with one call before it is given out. On some virtual machines the
// first access to each page from user space costs several microseconds more even then (the
// hypervisor maps it on that access), which a build of a few hundred MiB pays a large part of its
// time for. Once builds close together have taken a few arenas, a helper thread therefore keeps a
// few arenas ahead: it reads one byte of each page of arenas that the allocating thread made, and
// that thread then takes them with their pages mapped.
//
// The helper runs no Python code, owns an arena only between the two states that say so, and
// never touches one once it is given out. It outlives the last guard by a short linger, so that a
// loop of small calls whose results are kept (each taking less than an arena) keeps it; then it
// drops the pages of the arenas it still holds (their address ranges stay with the slots for the
// next build) and ends. A process that never builds much never has it.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "python/binding/api.hpp"

namespace quvex::py {
namespace {

constexpr std::size_t kAhead = 2;         // arenas kept mapped ahead of use
constexpr std::size_t kHelperAfter = 4;   // arenas that builds close together take before the helper starts
constexpr std::int64_t kLingerNs = 20'000'000;  // builds closer than this count as one run

// Who may move a slot: the allocating thread (the GIL held) moves it out of kEmpty, out of kPending
// and out of kMapped, each by compare-and-swap where the helper could move it too; the helper moves
// it from kPending or kMapped into kMapping, and out of kMapping.
enum SlotState : std::uint32_t { kEmpty, kPending, kMapping, kMapped };

struct Slot {
  std::atomic<std::uint32_t> state{kEmpty};
  void* arena = nullptr;  // written before the state leaves kEmpty, read after it
  std::size_t size = 0;
};

struct ArenaPopulation {
  // Changed only with the GIL held.
  // The allocator in place when the last installation began, which the slots' arenas come from.
  PyObjectArenaAllocator saved{};
  std::size_t users = 0;
  bool foreign = false;           // another allocator was put over ours: this is no longer done
  std::size_t given = 0;          // arenas given out by the current run of installations
  std::int64_t last_end = 0;      // when the last installation ended
  bool start_failed = false;      // in the current run

  std::array<Slot, kAhead> slots;
  std::atomic<std::uint32_t> wakes{0};     // futex word, bumped when a slot becomes pending
  std::atomic<std::uint32_t> activity{0};  // bumped by every installation; keeps the helper on
  std::atomic<bool> installed{false};
  std::atomic<bool> helper_alive{false};
};
ArenaPopulation g_arenas;

std::int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same_allocator(const PyObjectArenaAllocator& a, const PyObjectArenaAllocator& b) {
  return a.ctx == b.ctx && a.alloc == b.alloc && a.free == b.free;
}

void* make_present(void* p, std::size_t size) {
  // Where the kernel cannot do it, the pages come one fault at a time, as before.
  if (p) (void)madvise(p, size, MADV_POPULATE_WRITE);
  return p;
}

void* fresh_arena(std::size_t size) { return make_present(g_arenas.saved.alloc(g_arenas.saved.ctx, size), size); }

// ---- the helper ----------------------------------------------------------------------------

void wake_helper() {
  g_arenas.wakes.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, &g_arenas.wakes, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// False when the wait timed out.
bool wait_for_wake(std::uint32_t seen) {
  timespec linger{0, kLingerNs};
  return syscall(SYS_futex, &g_arenas.wakes, FUTEX_WAIT_PRIVATE, seen, &linger, nullptr, 0) == 0 ||
         errno != ETIMEDOUT;
}

void map_pending(std::size_t page) {
  for (Slot& s : g_arenas.slots) {
    std::uint32_t expected = kPending;
    if (!s.state.compare_exchange_strong(expected, kMapping, std::memory_order_acq_rel)) continue;
    auto* bytes = static_cast<volatile unsigned char*>(make_present(s.arena, s.size));
    for (std::size_t i = 0; i < s.size; i += page) (void)bytes[i];
    s.state.store(kMapped, std::memory_order_release);
  }
}

// The pages of the mapped slots go back to the system; the slots keep their address ranges.
void drop_mapped() {
  for (Slot& s : g_arenas.slots) {
    std::uint32_t expected = kMapped;
    if (!s.state.compare_exchange_strong(expected, kMapping, std::memory_order_acq_rel)) continue;
    (void)madvise(s.arena, s.size, MADV_DONTNEED);
    s.state.store(kPending, std::memory_order_release);
  }
}

void* helper_main(void*) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::uint32_t activity = g_arenas.activity.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t seen = g_arenas.wakes.load(std::memory_order_acquire);
    map_pending(page);
    if (wait_for_wake(seen) || g_arenas.installed.load(std::memory_order_acquire)) continue;
    const std::uint32_t now = g_arenas.activity.load(std::memory_order_relaxed);
    if (now == activity) break;  // no build for a whole linger
    activity = now;
  }
  drop_mapped();
  g_arenas.helper_alive.store(false, std::memory_order_release);
  return nullptr;
}

// A child forked meanwhile has no helper: what it was mapping is pending again there.
void after_fork_in_child() {
  if (!g_arenas.helper_alive.load(std::memory_order_relaxed)) return;
  g_arenas.helper_alive.store(false, std::memory_order_relaxed);
  for (Slot& s : g_arenas.slots)
    if (s.state.load(std::memory_order_relaxed) == kMapping) s.state.store(kPending, std::memory_order_relaxed);
}

void start_helper() {
  static const bool fork_handler = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  pthread_attr_t attr;
  if (!fork_handler || pthread_attr_init(&attr) != 0) {
    g_arenas.start_failed = true;
    return;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The helper takes no signal: they stay with the threads that handle them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  g_arenas.helper_alive.store(true, std::memory_order_release);  // before it can end
  pthread_t thread;
  if (pthread_create(&thread, &attr, helper_main, nullptr) != 0) {
    g_arenas.helper_alive.store(false, std::memory_order_relaxed);
    g_arenas.start_failed = true;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
}

// ---- the allocating thread -----------------------------------------------------------------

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
  for (std::uint32_t wanted : {kMapped, kPending})
    for (Slot& s : g_arenas.slots) {
      std::uint32_t expected = wanted;
      if (s.size != size || !s.state.compare_exchange_strong(expected, kEmpty, std::memory_order_acq_rel)) continue;
      return wanted == kMapped ? s.arena : make_present(s.arena, size);
    }
  return nullptr;
}

// Gives every slot's arena back to the allocator it came from, waiting out the helper's work.
void drain_slots() {
  for (Slot& s : g_arenas.slots)
    for (;;) {
      std::uint32_t state = s.state.load(std::memory_order_acquire);
      if (state == kEmpty) break;
      if (state == kMapping) {
        sched_yield();
        continue;
      }
      if (!s.state.compare_exchange_strong(state, kEmpty, std::memory_order_acq_rel)) continue;
      g_arenas.saved.free(g_arenas.saved.ctx, s.arena, s.size);
      break;
    }
}

void* populated_arena(void*, std::size_t size) {
  // A foreign allocator put over ours may still call it once the last guard has ended.
  if (!g_arenas.installed.load(std::memory_order_relaxed)) return fresh_arena(size);
  if (++g_arenas.given > kHelperAfter && !g_arenas.start_failed &&
      !g_arenas.helper_alive.load(std::memory_order_acquire))
    start_helper();
  void* p = take_slot(size);
  if (!p) p = fresh_arena(size);
  if (g_arenas.helper_alive.load(std::memory_order_acquire)) refill(size);
  return p;
}

void free_arena(void*, void* p, std::size_t size) { g_arenas.saved.free(g_arenas.saved.ctx, p, size); }

}  // namespace

PopulatedArenas::PopulatedArenas() {
  if (g_arenas.foreign || g_arenas.users++ > 0) return;
  PyObjectArenaAllocator current;
  PyObject_GetArenaAllocator(&current);
  // Arenas held from another allocator go back to it first.
  if (!same_allocator(current, g_arenas.saved)) {
    drain_slots();
    g_arenas.saved = current;
  }
  if (now_ns() - g_arenas.last_end > kLingerNs) {
    g_arenas.given = 0;
    g_arenas.start_failed = false;
  }
  g_arenas.activity.fetch_add(1, std::memory_order_relaxed);
  g_arenas.installed.store(true, std::memory_order_release);
  PyObjectArenaAllocator mine{nullptr, populated_arena, free_arena};
  PyObject_SetArenaAllocator(&mine);
}

PopulatedArenas::~PopulatedArenas() {
  if (g_arenas.foreign || --g_arenas.users > 0) return;
  g_arenas.installed.store(false, std::memory_order_release);
  g_arenas.last_end = now_ns();
  PyObjectArenaAllocator current;
  PyObject_GetArenaAllocator(&current);
  // An allocator put in place meanwhile stays; it may call ours, which stays valid.
  if (current.alloc == populated_arena) PyObject_SetArenaAllocator(&g_arenas.saved);
  else g_arenas.foreign = true;
}

}  // namespace quvex::py
