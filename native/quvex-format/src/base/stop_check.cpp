/*
 * Holds one check pointer per thread, so stopping one thread's call leaves the others running; the
 * queries forward to it and have defaults for null.
 */
#include "base/stop_check.hpp"

#include <cerrno>
#include <utility>

namespace quvex {
namespace {

constinit thread_local StopCheck* t_check = nullptr;

}  // namespace

// The caller passes the returned pointer back to restore it.
StopCheck* install_stop_check(StopCheck* check) noexcept { return std::exchange(t_check, check); }

bool stop_requested(bool interrupted) noexcept {
  StopCheck* check = t_check;
  return check != nullptr && check->stop_requested(interrupted);
}

std::uint64_t call_generation() noexcept {
  StopCheck* check = t_check;
  return check != nullptr ? check->call_generation() : process_generation();
}

IoError stopped_error() { return IoError::from_errno(EINTR); }

}  // namespace quvex
