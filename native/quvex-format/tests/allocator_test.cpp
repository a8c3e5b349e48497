// The shipped allocation functions: on mimalloc, and failing as the standard says (a new-handler,
// then std::bad_alloc, or nullptr for nothrow), so that a refused allocation stays an error value
// up the stack instead of ending the host process.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef QUVEX_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

#ifdef QUVEX_MIMALLOC
constexpr bool kShipped = true;
#else
constexpr bool kShipped = false;
#endif

// Too large for any address space, small enough to reach the allocator (not a length error).
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 4;

TEST(Allocator, CppAllocationsComeFromTheShippedHeap) {
  if (!kShipped) GTEST_SKIP() << "this build keeps the runtime's allocator (sanitizers replace it)";
#ifdef QUVEX_MIMALLOC
  auto small = std::make_unique<int>(7);
  std::string text(1000, 'x');  // out of line, through the runtime's own string code
  std::vector<std::int64_t> values(100000);
  EXPECT_TRUE(mi_is_in_heap_region(small.get()));
  EXPECT_TRUE(mi_is_in_heap_region(text.data()));
  EXPECT_TRUE(mi_is_in_heap_region(values.data()));
  struct alignas(4096) Page {
    char bytes[4096];
  };
  auto page = std::make_unique<Page>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page.get()) % 4096, 0u);
  EXPECT_TRUE(mi_is_in_heap_region(page.get()));
#endif
}

TEST(Allocator, RefusedAllocationsFailAsTheStandardSays) {
  if (!kShipped) GTEST_SKIP() << "sanitizer allocators report a huge request as an error of their own";
  EXPECT_THROW((void)::operator new(kHuge), std::bad_alloc);
  EXPECT_THROW((void)::operator new[](kHuge), std::bad_alloc);
  EXPECT_THROW((void)::operator new(kHuge, std::align_val_t{64}), std::bad_alloc);
  EXPECT_EQ(::operator new(kHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](kHuge, std::align_val_t{64}, std::nothrow), nullptr);

  // The new-handler is tried before giving up; one that frees nothing and removes itself ends it.
  static int calls = 0;
  calls = 0;
  std::new_handler previous = std::set_new_handler([] {
    ++calls;
    std::set_new_handler(nullptr);
  });
  EXPECT_THROW((void)::operator new(kHuge), std::bad_alloc);
  std::set_new_handler(previous);
  EXPECT_EQ(calls, 1);

  // Zero bytes give a distinct pointer that can be freed.
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

}  // namespace
