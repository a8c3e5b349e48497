// The global allocation functions of the programs and the module that link this file, on
// mimalloc: records are built and dropped by the hundred thousand in batches, which keeps glibc's
// malloc on its slow paths (bins, consolidation) far more than mimalloc's per-thread free lists.
// Failure follows the standard: the new-handler is tried, then std::bad_alloc (or nullptr for the
// nothrow forms), never an abort. The module links it with its own copy of the C++ runtime, so
// every C++ allocation in it, the runtime's own included, comes from here and returns here.
#include <mimalloc.h>

#include <cstddef>
#include <new>

namespace {

// Tries `get` until it gives memory or no new-handler is left to free some.
template <class Get>
void* allocate_or_throw(Get get) {
  for (;;) {
    if (void* p = get()) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate(std::size_t size) {
  return allocate_or_throw([&] { return mi_malloc(size); });
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  return allocate_or_throw([&] { return mi_malloc_aligned(size, static_cast<std::size_t>(align)); });
}

template <class F>
void* or_null(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return or_null([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return or_null([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return or_null([&] { return allocate_aligned(size, align); });
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return or_null([&] { return allocate_aligned(size, align); });
}

void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
