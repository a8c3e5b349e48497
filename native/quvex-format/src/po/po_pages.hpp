// Zero-filled memory of its own pages for one export's large tables and texts: pages never touched
// cost nothing, and all of them go back to the system when it is freed. Small sizes come from the
// ordinary heap.
#pragma once

#include <cstddef>
#include <utility>

namespace quvex::po {

class PoPages {
 public:
  PoPages() = default;
  explicit PoPages(std::size_t bytes);  // throws std::bad_alloc as `new` does
  PoPages(PoPages&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
        mapped_(std::exchange(o.mapped_, 0)) {}
  PoPages& operator=(PoPages&& o) noexcept {
    PoPages(std::move(o)).swap(*this);
    return *this;
  }
  ~PoPages();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void swap(PoPages& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(mapped_, o.mapped_);
  }
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped from data_; 0 when from the heap
};

}  // namespace quvex::po
