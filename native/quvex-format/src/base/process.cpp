#include "base/process.hpp"

#include <string>

namespace quvex {

namespace process_detail {
constinit std::atomic<std::uint64_t> g_generation{0};
}  // namespace process_detail

void note_fork_child() noexcept { process_detail::g_generation.fetch_add(1, std::memory_order_relaxed); }

IoError fork_child_error(std::string_view what) {
  std::string text(what);
  text += " belongs to the process that created it, not to this fork child";
  return IoError::custom(IoCondition::Other, std::move(text));
}

}  // namespace quvex
