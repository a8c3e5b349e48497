#include "interchange/element_pool.hpp"

namespace quvex::interchange {

std::unique_ptr<ContextElement> ElementPool::new_element() {
  if (spare_elements_.empty()) return std::make_unique<ContextElement>();
  std::unique_ptr<ContextElement> e = std::move(spare_elements_.back());
  spare_elements_.pop_back();
  return e;
}

void ElementPool::spare_string(std::string& s) {
  if (s.capacity() > kShortString && s.capacity() <= kSpareStringBytes && spare_strings_.size() < kSpareStrings)
    spare_strings_.push_back(std::move(s));
}

void ElementPool::assign_pooled(std::string& s, std::string_view text) {
  if (text.size() > s.capacity() && !spare_strings_.empty()) {
    std::string& spare = spare_strings_.back();
    s.swap(spare);
    if (spare.capacity() <= kShortString) spare_strings_.pop_back();
  }
  // Append takes a shorter path than assign (no aliasing or tail moves to consider).
  s.clear();
  s.append(text);
}

void ElementPool::recycle(std::unique_ptr<ContextElement> e) {
  for (auto& [n, v] : e->attributes)
    for (std::string* t : {&n, &v})
      if (t->capacity() > kKeptAttributeBytes) {
        spare_string(*t);
        std::string().swap(*t);
      }
  // Children last to first, each after its own: the next unit's start tags take the spares back
  // in document order, mostly finding their name and attributes already in place.
  for (auto c = e->children.rbegin(); c != e->children.rend(); ++c) {
    if (c->element)
      recycle(std::move(c->element));
    else
      spare_string(c->text);
  }
  if (spare_elements_.size() >= kSpareElements || e->attributes.capacity() > kSpareVector ||
      e->children.capacity() > kSpareVector || e->name.capacity() > kSpareStringBytes)
    return;
  e->children.clear();
  e->size = 0;
  e->memo.reset();
  spare_elements_.push_back(std::move(e));
}

}  // namespace quvex::interchange
