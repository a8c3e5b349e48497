#include "file_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
