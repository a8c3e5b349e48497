#include "interchange/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quvex::interchange {
namespace {

// Notes the thread that frees it.
struct Freed {
  std::atomic<int>* on_caller;
  std::thread::id caller;
  ~Freed() {
    if (std::this_thread::get_id() == caller) ++*on_caller;
  }
};

struct Step {
  int index = 0;
  bool last = false;
  bool ends_soon = false;
  std::thread::id read_on;
  std::unique_ptr<Freed> memory;
};

// `count` steps then an end step; `throw_at` makes that read throw.
struct Source {
  int count;
  int throw_at = -1;
  std::atomic<int> reads{0};
  std::atomic<int> given_back{0};  // counted by the caller before each give_back
  std::atomic<int> most_alive{0};  // outstanding steps at the start of a read, the one begun included
  std::atomic<int> freed_on_caller{0};
  std::thread::id caller = std::this_thread::get_id();

  auto reader() {
    return [this] {
      const int i = reads++;
      const int alive = i + 1 - given_back.load();
      if (alive > most_alive.load()) most_alive = alive;
      if (i == throw_at) throw std::runtime_error("read " + std::to_string(i));
      Step s;
      s.index = i;
      s.last = i >= count;
      s.ends_soon = i + 1 >= count;
      s.read_on = std::this_thread::get_id();
      s.memory.reset(new Freed{&freed_on_caller, caller});
      return s;
    };
  }
};

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

TEST(ReadAhead, StepsComeInOrderAtMostTwoAliveAndAreFreedWhereRead) {
  Source src{40};
  {
    auto read = src.reader();
    ReadAhead<Step, decltype(read)> ahead(read);
    for (int i = 0;; ++i) {
      Step s = ahead.next();
      ASSERT_EQ(s.index, i);
      // The step taken plus at most the one being read.
      EXPECT_LE(src.reads.load(), i + 2) << i;
      EXPECT_EQ(s.read_on == src.caller, i == 0) << i;
      if (s.last) break;
      pause();  // a slow writer: the reader would run ahead if it could
      ++src.given_back;
      ahead.give_back(std::move(s));
    }
  }
  EXPECT_EQ(src.reads.load(), 41);
  EXPECT_EQ(src.most_alive.load(), 2);
  // Only the end step (never given back), and the last one given back if the reading thread had
  // ended before it came.
  EXPECT_GE(src.freed_on_caller.load(), 1);
  EXPECT_LE(src.freed_on_caller.load(), 2);
}

TEST(ReadAhead, DroppingStopsTheReading) {
  Source src{1000};
  {
    auto read = src.reader();
    ReadAhead<Step, decltype(read)> ahead(read);
    for (int i = 0; i < 3; ++i) {
      Step s = ahead.next();
      ASSERT_EQ(s.index, i);
      ahead.give_back(std::move(s));
    }
    pause();
  }
  // Three taken, and at most the two it may read ahead.
  EXPECT_LE(src.reads.load(), 5);
}

TEST(ReadAhead, ShortSourcesStayOnTheCallersThread) {
  for (int count : {0, 1}) {
    Source src{count};
    auto read = src.reader();
    ReadAhead<Step, decltype(read)> ahead(read);
    for (int i = 0;; ++i) {
      Step s = ahead.next();
      ASSERT_EQ(s.index, i);
      EXPECT_EQ(s.read_on, src.caller) << count;
      if (s.last) break;
    }
  }
}

TEST(ReadAhead, AnExceptionComesWhereItsStepWould) {
  for (int at : {0, 1, 5}) {
    Source src{10, at};
    auto read = src.reader();
    ReadAhead<Step, decltype(read)> ahead(read);
    for (int i = 0; i < at; ++i) {
      Step s = ahead.next();
      ASSERT_EQ(s.index, i) << at;
      ahead.give_back(std::move(s));
    }
    try {
      ahead.next();
      ADD_FAILURE() << "no exception at " << at;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "read " + std::to_string(at));
    }
  }
}

}  // namespace
}  // namespace quvex::interchange
