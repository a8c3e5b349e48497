#include "base/stop_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/file_reader.hpp"
#include "base/replacing_file_writer.hpp"
#include "base/temp_file.hpp"
#include "dir_entries.hpp"
#include "placeholder/placeholder.hpp"

using namespace quvex;
using quvex::testing_support::dir_entries;

namespace {

// Answers as told and counts what it was asked.
struct ScriptedCheck final : StopCheck {
  bool stop_when_interrupted = false;
  bool stop_otherwise = false;
  std::atomic<int> interrupted{0};
  std::atomic<int> scheduled{0};
  bool stop_requested(bool was_interrupted) noexcept override {
    ++(was_interrupted ? interrupted : scheduled);
    return was_interrupted ? stop_when_interrupted : stop_otherwise;
  }
};

struct Installed {
  explicit Installed(StopCheck* c) : outer(install_stop_check(c)) {}
  ~Installed() { install_stop_check(outer); }
  StopCheck* outer;
};

// A handler without SA_RESTART: a blocked system call fails with EINTR when the signal lands.
struct Interruptible {
  struct sigaction old {};
  Interruptible() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old);
  }
  ~Interruptible() { ::sigaction(SIGUSR1, &old, nullptr); }
};

// Signals `thread` every millisecond, `times` times or until `done`, then runs `after`.
template <class F>
std::thread pester(pthread_t thread, std::atomic<bool>& done, int times, F after) {
  return std::thread([thread, &done, times, after] {
    for (int i = 0; i < times && !done; ++i) {
      ::pthread_kill(thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    after();
  });
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(StopCheck, NothingStopsWithoutACheckAndTheOuterOneComesBack) {
  EXPECT_FALSE(stop_requested(true));
  ScriptedCheck outer;
  outer.stop_when_interrupted = true;
  Installed a(&outer);
  {
    ScriptedCheck inner;
    Installed b(&inner);
    EXPECT_FALSE(stop_requested(true));
    EXPECT_EQ(inner.interrupted, 1);
  }
  EXPECT_TRUE(stop_requested(true));
  EXPECT_FALSE(retry_interrupted());
  EXPECT_EQ(stopped_error().condition, IoCondition::Interrupted);
}

// A read blocked on a pipe: stopped when the check says so, repeated when it does not.
TEST(StopCheck, AnInterruptedReadAsksTheCheck) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    Interruptible handler;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ScriptedCheck check;
    check.stop_when_interrupted = stop;
    std::atomic<bool> done{false};
    std::thread t = pester(::pthread_self(), done, stop ? 2000 : 20, [&] {
      // Data comes only once the read was interrupted often enough to have been retried.
      if (!stop) {
        ASSERT_EQ(::write(fds[1], "data", 4), 4);
      }
      ::close(fds[1]);
    });
    IoResult<bool> more = false;
    FileReader r(fds[0]);
    {
      Installed in(&check);
      more = r.fill();
    }
    done = true;
    t.join();
    EXPECT_GE(check.interrupted, 1);
    if (stop) {
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error().condition, IoCondition::Interrupted);
      EXPECT_EQ(check.interrupted, 1);
    } else {
      ASSERT_TRUE(more) << more.error().text();
      EXPECT_EQ(r.buffered(), "data");
    }
  }
}

TEST(StopCheck, AnInterruptedOpenOfAFifoAsksTheCheck) {
  Interruptible handler;
  char dir[] = "/tmp/stopcheckXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScriptedCheck check;
  check.stop_when_interrupted = true;
  std::atomic<bool> done{false};
  std::thread t = pester(::pthread_self(), done, 2000, [] {});
  IoResult<FileReader> r = err(IoError{});
  {
    Installed in(&check);
    r = FileReader::open(fifo);  // no writer ever comes
  }
  done = true;
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().condition, IoCondition::Interrupted);
  ::unlink(fifo.c_str());
  ::rmdir(dir);
}

// The scheduled check comes before every read and write, so a busy call on regular files stops too.
TEST(StopCheck, ReadsAndWritesAskTheScheduleFirst) {
  char path[] = "/tmp/stopcheckXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "abc", 3));
  ScriptedCheck check;
  char buf[8];
  {
    Installed in(&check);
    auto got = read_at(fd, buf, sizeof buf, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 3u);
    EXPECT_EQ(check.scheduled, 1);
    check.stop_otherwise = true;
    auto stopped = read_at(fd, buf, sizeof buf, 0);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().condition, IoCondition::Interrupted);
    auto w = write_all(fd, "def", 3);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().condition, IoCondition::Interrupted);
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 3);  // nothing was written once stopped
  ::close(fd);
  ::unlink(path);
}

// A signal that lands once part of a write to a full pipe is in shortens the write instead of
// failing it: the remainder would block again with no signal left to end it.
TEST(StopCheck, AShortWriteAsksTheCheckAsAnInterruptedOne) {
  Interruptible handler;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ScriptedCheck check;
  check.stop_when_interrupted = true;
  std::atomic<bool> done{false};
  std::thread t = pester(::pthread_self(), done, 2000, [] {});
  std::string big(1 << 20, 'x');  // far more than the pipe holds; nobody reads
  IoResult<void> w;
  {
    Installed in(&check);
    w = write_all(fds[1], big.data(), big.size());
  }
  done = true;
  t.join();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().condition, IoCondition::Interrupted);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(StopCheck, AStoppedWriterKeepsTheTargetAndLeavesNoFile) {
  char dir[] = "/tmp/stopcheckXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string target = std::string(dir) + "/out";
  { std::ofstream(target) << "old"; }
  // Stopped at commit with everything still buffered, and stopped at a flush of a large write.
  for (std::size_t size : {std::size_t{10}, 3 * ReplacingFileWriter::kBufferSize}) {
    SCOPED_TRACE(size);
    ScriptedCheck check;
    auto w = ReplacingFileWriter::create(target);
    ASSERT_TRUE(w);
    Installed in(&check);
    ASSERT_TRUE(w->write(std::string(size / 2, 'n')));
    check.stop_otherwise = true;
    auto r = w->write(std::string(size - size / 2, 'n'));
    if (r) r = w->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().condition, IoCondition::Interrupted);
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"out"});
  ::unlink(target.c_str());
  ::rmdir(dir);
}

TEST(StopCheck, ThePlaceholderScanAsksTheScheduleInLongTexts) {
  // (text, whether the scan asks): a stretch of megabytes without a trigger, and one full of
  // triggers that start no placeholder; a short text is scanned without asking.
  const std::pair<std::string, bool> rows[] = {
      {std::string(3 << 20, 'a'), true},
      {[] {
         std::string s;
         for (int i = 0; i < 4096; ++i) s += "% ";
         return s;
       }(),
       true},
      {"100% sure, %s", false},
  };
  for (const auto& [text, asks] : rows) {
    placeholder::PlaceholderOptions options;
    options.auto_detect = true;
    ScriptedCheck go_on;
    {
      Installed installed(&go_on);
      EXPECT_TRUE(placeholder::detect_text_placeholders(text, options));
    }
    EXPECT_EQ(go_on.scheduled > 0, asks) << text.size();
    ScriptedCheck stop;
    stop.stop_otherwise = true;
    Installed installed(&stop);
    auto found = placeholder::detect_text_placeholders(text, options);
    EXPECT_EQ(!found && found.error().kind == placeholder::PlaceholderErrorKind::Stopped, asks) << text.size();
  }
}
