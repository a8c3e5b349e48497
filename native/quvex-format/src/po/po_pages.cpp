#include "po/po_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace quvex {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = kHuge / 2;

}  // namespace

PoPages::PoPages(std::size_t bytes) : size_(bytes) {
  if (bytes < kMappedFrom) {
    data_ = static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
    if (!data_) throw std::bad_alloc();
    return;
  }
  // Mapped with room to start on a huge page boundary; the slack before it is returned at once.
  const std::size_t want = (bytes + kHuge - 1) / kHuge * kHuge;
  void* m = ::mmap(nullptr, want + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(m);
  data_ = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1));
  if (data_ != start) ::munmap(start, static_cast<std::size_t>(data_ - start));
  mapped_ = want + kHuge - static_cast<std::size_t>(data_ - start);
  ::madvise(data_, want, MADV_HUGEPAGE);  // advice only: refused, the pages stay small
}

PoPages::~PoPages() {
  if (mapped_)
    ::munmap(data_, mapped_);
  else
    std::free(data_);
}

}  // namespace quvex
