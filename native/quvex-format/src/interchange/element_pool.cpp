#include "interchange/element_pool.hpp"

namespace quvex::interchange {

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
  spare_elements_.push_back(std::move(e));
}

}  // namespace quvex::interchange
