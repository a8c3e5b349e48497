// Stopping a long call from outside. The code that starts one (the Python layer, so that a signal
// can end it) installs a check on its thread for the call's duration; file reads and writes ask it
// at every buffer and at once when a system call was interrupted, and end with an Interrupted I/O
// error when it answers stop. Without a check installed nothing ever stops.
#pragma once

#include <cstdint>

#include "base/io_error.hpp"
#include "base/process.hpp"

namespace quvex {

class StopCheck {
 public:
  // True when the running call should end (and from then on). `interrupted`: a system call just
  // failed with EINTR; otherwise the check may answer from its own schedule without looking.
  virtual bool stop_requested(bool interrupted) noexcept = 0;
  // The process generation (base/process.hpp) the running call began in: what the call makes for
  // its caller to keep (an output it moves over a target) belongs to that process.
  virtual std::uint64_t call_generation() const noexcept { return process_generation(); }

 protected:
  ~StopCheck() = default;
};

// Installs a check (or none) on this thread until the next call; answers the one it replaces.
StopCheck* install_stop_check(StopCheck* check) noexcept;

// Asks the check installed on this thread; false when there is none.
bool stop_requested(bool interrupted) noexcept;

// The generation the call running on this thread began in; the current one without a check.
std::uint64_t call_generation() noexcept;

// For loops that run long without a system call: asks the check once every `Period` rounds (the
// check itself looks at the clock and at most every few tens of milliseconds at the signals), so
// a round should cost well under a microsecond times Period / 1000.
template <unsigned Period>
class StopPoll {
 public:
  bool operator()() noexcept {
    if (++rounds_ < Period) return false;
    rounds_ = 0;
    return stop_requested(false);
  }

 private:
  unsigned rounds_ = 0;
};

// For a system call that failed with EINTR: true when it is to be repeated.
inline bool retry_interrupted() noexcept { return !stop_requested(true); }

// The failure of a call that was stopped.
IoError stopped_error();

}  // namespace quvex
