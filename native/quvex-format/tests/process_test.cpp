// What a process made that owns files, used in a fork child: refused there once the child asked
// for its process id, and left to the parent, which goes on as if no fork had happened.
#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/replacing_file_writer.hpp"
#include "base/temp_file.hpp"
#include "dir_entries.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex {
namespace {

using testing_support::dir_entries;

std::string refusal(std::string_view what) {
  return std::string(what) + " belongs to the process that created it, not to this fork child";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string id(int i) { return "unit-" + std::to_string(i); }

// The text of a failed result, or "ok".
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error().message;
}

TEST(ForkChild, RefusesTheParentsFilesAndLeavesThemToIt) {
  char dir_template[] = "/tmp/quvex-fork-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string target = dir + "/out.txt";

  ids::UnitIdRegistryLimits small;
  small.max_ids = 8;
  ids::UnitIdRegistry registry(small);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(registry.register_unit_id(id(i), 2));
  ASSERT_TRUE(registry.on_disk());
  auto scratch = create_temp_file_in(dir);
  ASSERT_TRUE(scratch);
  ASSERT_TRUE(scratch->append("parent ", 7));
  auto writer = ReplacingFileWriter::create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write("first half, "));
  const std::string big(ReplacingFileWriter::kBufferSize, 'x');

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    const bool moved = refresh_process();
    const bool moved_again = refresh_process();
    std::vector<std::string> seen = {
        moved ? "child marked" : "child not marked",
        moved_again ? "marked twice" : "marked once",
        outcome(registry.register_unit_id("child", 2)), outcome(registry.lookup_unit_id(id(3))),
        outcome(registry.next_unit_id_suffix(id(3))),   outcome(scratch->append("child ", 6)),
        outcome(writer->write(big)),                    outcome(writer->commit()),
    };
    // What the child makes itself is its own.
    ids::UnitIdRegistry own(small);
    for (int i = 0; i < 20; ++i)
      if (!own.register_unit_id(id(i), 2)) seen.push_back("own registry failed");
    seen.push_back(own.on_disk() ? "own on disk" : "own in memory");
    std::string text;
    for (const std::string& s : seen) text += s + "\n";
    const bool written = write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);  // no destructor runs: what the child drops is checked by the parent
  }
  close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string table = refusal(ids::kRegistryDiskTable);
  const std::string output = refusal(kOutputInProgress);
  EXPECT_EQ(text, "child marked\nmarked once\n" + table + "\n" + table + "\n" + table + "\n" +
                      refusal(TempFile::kTempFileName) + "\n" + output +
                      "\n" + output + "\nown on disk\n");

  // The parent's files hold only what the parent wrote, and asking leaves it the owner.
  EXPECT_FALSE(refresh_process());
  auto inserted = registry.register_unit_id("parent", 2);
  ASSERT_TRUE(inserted);
  EXPECT_TRUE(inserted->inserted());
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(registry.lookup_unit_id(id(i)).value().has_value()) << i;
  EXPECT_FALSE(registry.lookup_unit_id("child").value().has_value());
  char back[8] = {};
  ASSERT_TRUE(pread_exact(scratch->fd(), back, 7, 0));
  EXPECT_EQ(std::string(back, 7), "parent ");
  ASSERT_TRUE(writer->write("second half"));
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(read_file(target), "first half, second half");
  EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"out.txt"});
  unlink(target.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace quvex
