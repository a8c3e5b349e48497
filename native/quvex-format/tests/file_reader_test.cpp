#include "base/file_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace quvex;

TEST(FileReader, ReadsThroughTheBufferInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fds[1], data.data() + off, std::min<std::size_t>(7000, data.size() - off));
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  FileReader r(fds[0]);
  std::string got;
  for (;;) {
    auto more = r.fill();
    ASSERT_TRUE(more);
    if (!*more) break;
    EXPECT_LE(r.buffered().size(), FileReader::kBufferSize);
    got += r.buffered();
    r.consume(r.buffered().size());
  }
  writer.join();
  EXPECT_EQ(got, data);
  // After the end of input, more fills keep answering the end.
  auto again = r.fill();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(FileReader, FailuresKeepTheSystemErrorNumber) {
  auto missing = FileReader::open("/nonexistent-quvex/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_errno, ENOENT);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

  auto dir = FileReader::open("/");
  ASSERT_TRUE(dir);
  auto read = dir->fill();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().os_errno, EISDIR);
  EXPECT_EQ(read.error().condition, IoCondition::IsADirectory);
}

TEST(FileReader, InterruptedReadsAreRepeated) {
  // A handler without SA_RESTART makes a blocked read(2) fail with EINTR when the signal lands.
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> done{false};
  pthread_t reader_thread = ::pthread_self();
  std::thread pester([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      ::pthread_kill(reader_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::write(fds[1], "data", 4), 4);
    ::close(fds[1]);
  });
  FileReader r(fds[0]);
  auto more = r.fill();
  done = true;
  pester.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(more) << more.error().text();
  ASSERT_TRUE(*more);
  EXPECT_EQ(r.buffered(), "data");
}

// The reader keeps its own offset: whoever else holds the open file (a forked child, a dup) may
// move the shared one without the reader losing or repeating bytes. A descriptor handed over is
// read on from where it stood.
TEST(FileReader, ReadsAtItsOwnOffsetWhateverMovesTheSharedOne) {
  char path[] = "/tmp/quvex-offset-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::string data;
  for (int i = 0; i < 3 * static_cast<int>(FileReader::kBufferSize) + 123; ++i) data.push_back(static_cast<char>('a' + i % 23));
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  FileReader r(::dup(fd));
  std::string got;
  for (off_t elsewhere : {off_t{0}, off_t{17}, static_cast<off_t>(data.size())}) {
    ASSERT_EQ(::lseek(fd, elsewhere, SEEK_SET), elsewhere);
    auto more = r.fill();
    ASSERT_TRUE(more);
    ASSERT_TRUE(*more);
    got += r.buffered();
    r.consume(r.buffered().size());
  }
  for (;;) {
    auto more = r.fill();
    ASSERT_TRUE(more);
    if (!*more) break;
    got += r.buffered();
    r.consume(r.buffered().size());
  }
  ::close(fd);
  EXPECT_EQ(got, data.substr(5));
}
