// Which process an object that owns files belongs to. A fork child shares the parent's open files
// (with their offsets) and sees the same names, so a write, a link or an unlink made there through
// the parent's objects lands in the parent's files. The generation changes in a fork child when
// refresh_process() first runs there: it compares the process id with the one last seen. Whatever
// may use such an object calls it first (a call that owns files, at its start and after each step
// that may have run host code or signal handlers), so the order of the after-fork hooks that ran
// before does not matter, and the check at each unit stays one load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/io_error.hpp"

namespace quvex {

namespace process_detail {
extern constinit std::atomic<std::uint64_t> g_generation;
}  // namespace process_detail

inline std::uint64_t process_generation() noexcept {
  return process_detail::g_generation.load(std::memory_order_relaxed);
}

// Moves the generation on when the process id is not the one last seen (a fork child); one
// getpid. True when it moved.
bool refresh_process() noexcept;

// The error of using, in a fork child, what belongs to the parent: "{what} belongs to ...".
IoError fork_child_error(std::string_view what);

// The process an object was made in, told apart at use by one load: no system call, so a check
// costs nothing even where it runs for every unit.
class ProcessOwner {
 public:
  ProcessOwner() noexcept : generation_(process_generation()) {}
  explicit ProcessOwner(std::uint64_t generation) noexcept : generation_(generation) {}
  bool here() const noexcept { return generation_ == process_generation(); }

 private:
  std::uint64_t generation_;
};

}  // namespace quvex
