#include "base/process.hpp"

#include <unistd.h>

#include <string>

namespace quvex {

namespace process_detail {
constinit std::atomic<std::uint64_t> g_generation{0};
}  // namespace process_detail

namespace {

// The process the generation belongs to; set when the library is loaded, before any owner exists.
std::atomic<pid_t> g_pid{::getpid()};

}  // namespace

bool refresh_process() noexcept {
  const pid_t now = ::getpid();
  pid_t seen = g_pid.load(std::memory_order_relaxed);
  // Of threads that race here in a new child, one moves the generation on.
  if (seen == now || !g_pid.compare_exchange_strong(seen, now, std::memory_order_relaxed)) return false;
  process_detail::g_generation.fetch_add(1, std::memory_order_relaxed);
  return true;
}

IoError fork_child_error(std::string_view what) {
  std::string text(what);
  text += " belongs to the process that created it, not to this fork child";
  return IoError::custom(IoCondition::Other, std::move(text));
}

}  // namespace quvex
