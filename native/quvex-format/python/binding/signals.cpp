// Signals during calls that release the GIL.
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "python/binding/api.hpp"

namespace quvex::py {

constinit thread_local CallStop* CallStop::current_ = nullptr;

CallStop::CallStop(bool owns_files) noexcept
    : slot_(&current_), outer_(std::exchange(*slot_, this)), owns_files_(owns_files) {
  refresh();
  generation_ = process_generation();
}

bool CallStop::check_signals() noexcept {
  if (pending_) return true;
  const int status = PyErr_CheckSignals();
  refresh();
  if (status == 0) return false;
  pending_ = PyErr_GetRaisedException();
  return pending_ != nullptr;
}

PyObject* CallStop::raise_pending(PyObject* result) noexcept {
  PyObject* exc = std::exchange(pending_, nullptr);
  Py_XDECREF(result);
  PyErr_SetRaisedException(exc);
  return nullptr;
}

PyStatus check_signals() {
  CallStop* call = CallStop::current();
  if (call && call->stopped()) return raised();
  const int status = PyErr_CheckSignals();
  if (call) call->refresh();
  if (status < 0) return raised();
  return {};
}

bool interrupted() {
  if (CallStop* call = CallStop::current(); call && call->stopped()) return true;
  return PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception);
}

PyStatus copy_text(std::string_view text, std::string& out) {
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  if (text.size() <= kPiece) {
    out.assign(text);
    return {};
  }
  out.clear();
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    if (!check_signals().ok()) return raised();
    out.append(text.substr(at, kPiece));
  }
  return {};
}

namespace {

std::int64_t coarse_now() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

bool ReleasedGil::stop_requested(bool interrupted) noexcept {
  if (call_->stopped()) return true;
  if (!interrupted) {
    std::int64_t now = coarse_now();
    bool due = next_check_ != 0 && now >= next_check_;
    if (next_check_ == 0 || due) next_check_ = now + kSignalCheckInterval;
    if (!due) return false;
  }
  // Handlers run only in the interpreter's main thread, the process's first one (its id is the
  // process id); elsewhere taking the GIL would only hold up the threads that run Python.
  if (signal_thread_ < 0) signal_thread_ = ::gettid() == ::getpid() ? 1 : 0;
  if (signal_thread_ == 0) return false;
  // The handlers may run native code that reads or writes with the GIL held: not under this check.
  StopCheck* self = install_stop_check(nullptr);
  PyEval_RestoreThread(state_);
  bool stop = call_->check_signals();
  state_ = PyEval_SaveThread();
  install_stop_check(self);
  return stop;
}

}  // namespace quvex::py
