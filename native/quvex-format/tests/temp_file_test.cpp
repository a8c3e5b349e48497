/*
 * Checks temporary files that lose their directory entry while still open, so that only the
 * descriptor keeps them alive. Each test works in a fresh directory, which the fixture expects to
 * find empty afterwards. The tests cover permissions and reading, the choice of directory through
 * TMPDIR, the limit on retries when names clash, and closing.
 */
#include "dir_entries.hpp"
#include "base/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quvex {
namespace {

using testing_support::count_dir_entries;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quvex-tempfile-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A test has to unlink the files it makes itself, because rmdir removes only an empty
    // directory.
    EXPECT_EQ(count_dir_entries(dir_), 0) << "temporary file left behind";
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(TempFileTest, CreatesAPrivateReadWriteFileThatIsGoneFromTheDirectory) {
  auto f = create_temp_file_in(dir_);
  ASSERT_TRUE(f.ok()) << f.error().text();
  struct stat st;
  ASSERT_EQ(fstat(f->fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(count_dir_entries(dir_), 0);
  // Writing 3 bytes at offset 10 leaves a gap that reads as zeros, so the file is 13 bytes long
  // and the 16-byte read ends early.
  ASSERT_EQ(pwrite(f->fd(), "abc", 3, 10), 3);
  char buf[16];
  auto got = pread_full(f->fd(), buf, sizeof buf, 0);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 13u);  // a short read at the end of the file is not an error
  EXPECT_EQ(std::string(buf + 10, 3), "abc");
  EXPECT_GE(fcntl(f->fd(), F_GETFD) & FD_CLOEXEC, 1);
}

TEST_F(TempFileTest, FollowsTmpdirAtEachCall) {
  const char* old = std::getenv("TMPDIR");
  // The text is copied because setenv may invalidate the pointer from getenv. Later old only tells
  // whether the variable was set, so that an unset one is unset again.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(system_temp_dir(), dir_);
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(system_temp_dir(), "/tmp");
  setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  auto f = create_temp_file();
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().condition, IoCondition::NotFound);
  EXPECT_EQ(f.error().text(), "No such file or directory (os error 2)");
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST_F(TempFileTest, RetriesNameClashesUpToTheLimit) {
  const std::string taken = dir_ + "/taken";
  int fd = open(taken.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);

  std::uint32_t calls = 0;
  auto always_taken = [&] { ++calls; return std::string("taken"); };
  auto r = create_temp_file_named(dir_, always_taken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(calls, kTempFileMaxTries);
  EXPECT_EQ(r.error().condition, IoCondition::AlreadyExists);
  EXPECT_EQ(r.error().text(), "too many temporary files exist");
  EXPECT_FALSE(r.error().is_os_error());

  // The last allowed try still succeeds.
  calls = 0;
  // The counter is raised before the comparison, so the free name comes on exactly the last
  // permitted call.
  auto free_on_last = [&] { return ++calls == kTempFileMaxTries ? std::string("free") : std::string("taken"); };
  auto ok = create_temp_file_named(dir_, free_on_last);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(calls, kTempFileMaxTries);
  unlink(taken.c_str());
}

TEST_F(TempFileTest, OtherErrorsAreNotRetried) {
  std::uint32_t calls = 0;
  auto r = create_temp_file_named(dir_ + "/no/such/dir", [&] { ++calls; return std::string("x"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(r.error().os_errno, ENOENT);

  // The explicit length keeps the NUL inside the path; a C call would stop at it and see "/tmp".
  auto nul = create_temp_file_in(std::string("/tmp\0x", 6));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().condition, IoCondition::InvalidInput);
}

TEST_F(TempFileTest, ManyFilesAtOnceAndCloseReleasesTheDescriptor) {
  TempFile files[64];
  for (auto& f : files) {
    auto r = create_temp_file_in(dir_);
    ASSERT_TRUE(r.ok());
    f = std::move(*r);
  }
  // The number is saved first so that the descriptor itself can be probed after the close.
  int before = files[0].fd();
  files[0].close();
  EXPECT_FALSE(files[0].is_open());
  EXPECT_EQ(fcntl(before, F_GETFD), -1);  // the descriptor really is closed
}

}  // namespace
}  // namespace quvex
