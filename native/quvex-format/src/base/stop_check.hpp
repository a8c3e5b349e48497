// Stopping a long call from outside. The code that starts one (the Python layer, so that a signal
// can end it) installs a check on its thread for the call's duration; file reads and writes ask it
// at every buffer and at once when a system call was interrupted, and end with an Interrupted I/O
// error when it answers stop. Without a check installed nothing ever stops.
#pragma once

#include "base/io_error.hpp"

namespace quvex {

class StopCheck {
 public:
  // True when the running call should end (and from then on). `interrupted`: a system call just
  // failed with EINTR; otherwise the check may answer from its own schedule without looking.
  virtual bool stop_requested(bool interrupted) noexcept = 0;

 protected:
  ~StopCheck() = default;
};

// Installs a check (or none) on this thread until the next call; answers the one it replaces.
StopCheck* install_stop_check(StopCheck* check) noexcept;

// Asks the check installed on this thread; false when there is none.
bool stop_requested(bool interrupted) noexcept;

// For a system call that failed with EINTR: true when it is to be repeated.
inline bool retry_interrupted() noexcept { return !stop_requested(true); }

// The failure of a call that was stopped.
IoError stopped_error();

}  // namespace quvex
