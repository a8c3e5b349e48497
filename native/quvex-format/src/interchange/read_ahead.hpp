// Reading ahead of the caller on a second thread, so that a reader and a writer overlap while at
// most two steps are alive (read or being read, and not given back). Steps come out in reading
// order. A step whose `last` is set ends the reading; one whose `ends_soon` is set
// says at most an empty end step follows, so the first step read with it set never starts the
// thread. Without a thread (none started, or none to be had) every step is read on the caller's.
// Dropping the object stops the reading after the step in progress. An exception of `read` comes
// out of the `next` that would have returned its step.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quvex::interchange {

template <class Step, class Read>
class ReadAhead {
 public:
  explicit ReadAhead(Read read) : read_(std::move(read)) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // No call after a last step.
  Step next() {
    if (!thread_.joinable()) {
      Step step = read_();
      if (first_ && !step.last && !step.ends_soon) start();
      first_ = false;
      return step;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_count_ > 0 || failure_; });
    if (ready_count_ == 0) std::rethrow_exception(failure_);
    Step step = std::move(*ready_[ready_head_]);
    ready_[ready_head_].reset();
    ready_head_ ^= 1;
    --ready_count_;
    return step;
  }

  // Every step but a last one comes back here once used: the reading waits for it before it
  // reads the step after the next, and destroys it on its own thread, so that its memory goes
  // back where it was allocated.
  void give_back(Step spent) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      spent_.push_back(std::move(spent));
      --outstanding_;
    }
    changed_.notify_all();
  }

 private:
  void start() {
    try {
      outstanding_ = 1;  // the step just read, which the caller holds
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Reading stays on the caller's thread.
    }
  }

  // The reading never waits for the caller to take a step, only for steps to come back.
  void run() {
    try {
      for (;;) {
        std::vector<Step> spent;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || outstanding_ < 2; });
          if (stop_) return;
          spent.swap(spent_);
        }
        spent.clear();
        Step step = read_();
        const bool last = step.last;
        {
          std::lock_guard lock(mutex_);
          ready_[(ready_head_ + ready_count_) % 2] = std::move(step);
          ++ready_count_;
          ++outstanding_;
        }
        changed_.notify_all();
        if (last) return;
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  Read read_;
  bool first_ = true;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Steps read and not yet taken, oldest at the head; with those taken and not given back they
  // are the outstanding ones, at most two.
  std::optional<Step> ready_[2];
  unsigned ready_head_ = 0, ready_count_ = 0, outstanding_ = 0;
  std::vector<Step> spent_;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: started after, and joined before, everything it uses
};

}  // namespace quvex::interchange
