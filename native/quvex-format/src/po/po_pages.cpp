/*
 * Allocates zeroed blocks, from the heap below 1 MiB and by anonymous mapping from there up;
 * mapped_ tells the destructor which way to release.
 */
#include "po/po_pages.hpp"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace quvex::po {
namespace {

constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

}  // namespace

PoPages::PoPages(std::size_t bytes) : size_(bytes) {
  if (bytes < kMappedFrom) {
    // calloc may return null for zero bytes, which would look like failure.
    data_ = static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
    if (!data_) throw std::bad_alloc();
    return;
  }
  void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(m);
  mapped_ = bytes;
}

PoPages::~PoPages() {
  if (mapped_)
    ::munmap(data_, mapped_);
  else
    std::free(data_);
}

}  // namespace quvex::po
