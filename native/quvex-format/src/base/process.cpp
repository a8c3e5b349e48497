#include "base/process.hpp"

#include <pthread.h>

#include <string>

namespace quvex {

namespace process_detail {
constinit std::atomic<std::uint64_t> g_generation{0};
}  // namespace process_detail

namespace {

void note_fork_child() noexcept { process_detail::g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded, before any owner exists; glibc drops the handler again
// if the shared object holding it is unloaded. A child made without fork() (a raw clone) runs no
// code of ours before exec.
[[maybe_unused]] const int g_fork_handler = ::pthread_atfork(nullptr, nullptr, &note_fork_child);

}  // namespace

IoError fork_child_error(std::string_view what) {
  std::string text(what);
  text += " belongs to the process that created it, not to this fork child";
  return IoError::custom(IoCondition::Other, std::move(text));
}

}  // namespace quvex
