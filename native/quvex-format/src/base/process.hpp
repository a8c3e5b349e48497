// Which process an object that owns files belongs to. A fork child shares the parent's open files
// (with their offsets) and sees the same names, so a write, a link or an unlink made there through
// the parent's objects lands in the parent's files. The generation changes in each fork child, at
// the fork itself (a child handler of pthread_atfork, run inside fork() before it returns there),
// so code the child runs first, the interpreter's after-fork hooks among them, already sees it.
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
