// The reader's pool of spare elements and strings: closed units and containers hand their
// elements and longer strings back, so that the next unit's tree is built without new
// allocations. The pool keeps a bounded number of modest ones.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/context.hpp"

namespace quvex::interchange {

class ElementPool {
 public:
  std::unique_ptr<ContextElement> new_element();

  // The element, its children and its longer strings become spares. A spare element keeps its
  // attribute strings of up to kKeptAttributeBytes in place (at most 512 x 16 x 2 x 64 bytes), to
  // be overwritten by the next element's.
  void recycle(std::unique_ptr<ContextElement> e);

  void spare_string(std::string& s);

  // A text longer than `s` can hold takes a spare buffer instead of a new one (trading buffers
  // when `s` has one of its own).
  void assign_pooled(std::string& s, std::string_view text);

 private:
  static constexpr std::size_t kSpareElements = 512, kSpareVector = 16, kSpareStrings = 1024,
                               kSpareStringBytes = 1024, kKeptAttributeBytes = 64;
  inline static const std::size_t kShortString = std::string().capacity();

  std::vector<std::unique_ptr<ContextElement>> spare_elements_;
  std::vector<std::string> spare_strings_;
};

// `used` emptied and, unless it grew beyond 64 KiB, kept in `spare` for the next unit's text.
inline void keep_text_buffer(std::string& spare, std::string& used) {
  constexpr std::size_t kSpareTextBytes = 65536;
  used.clear();
  if (used.capacity() <= kSpareTextBytes) spare = std::move(used);
}

}  // namespace quvex::interchange
