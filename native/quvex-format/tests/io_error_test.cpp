/*
 * Checks how system error numbers and the module's own failures become IoError values. An error
 * made from errno keeps its number and adds it to the text, while a custom one has a condition and
 * its message alone. check_path answers with an error for a bad path and with nothing for a usable
 * one.
 */
#include "base/io_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace quvex {
namespace {

TEST(IoErrorTest, ErrnoToCondition) {
  struct Row {
    int e;
    IoCondition c;
  };
  // EACCES and EPERM share one condition, and EPROTO stands for numbers without a condition of
  // their own, which give Uncategorized.
  const Row rows[] = {
      {ENOENT, IoCondition::NotFound},         {EACCES, IoCondition::PermissionDenied},
      {EPERM, IoCondition::PermissionDenied},  {EEXIST, IoCondition::AlreadyExists},
      {ENOTDIR, IoCondition::NotADirectory},   {EISDIR, IoCondition::IsADirectory},
      {EAGAIN, IoCondition::WouldBlock},       {EINTR, IoCondition::Interrupted},
      {ETIMEDOUT, IoCondition::TimedOut},      {EPIPE, IoCondition::BrokenPipe},
      {ECONNREFUSED, IoCondition::ConnectionRefused},
      {ECONNRESET, IoCondition::ConnectionReset},
      {ECONNABORTED, IoCondition::ConnectionAborted},
      {ENOMEM, IoCondition::OutOfMemory},      {ENOSPC, IoCondition::StorageFull},
      {EROFS, IoCondition::ReadOnlyFilesystem}, {EINVAL, IoCondition::InvalidInput},
      {EINPROGRESS, IoCondition::InProgress},  {ENOTEMPTY, IoCondition::DirectoryNotEmpty},
      {EXDEV, IoCondition::CrossesDevices},    {ESPIPE, IoCondition::NotSeekable},
      {ENAMETOOLONG, IoCondition::InvalidFilename}, {EPROTO, IoCondition::Uncategorized},
  };
  for (const Row& r : rows) EXPECT_EQ(condition_from_errno(r.e), r.c) << "errno " << r.e;
}

TEST(IoErrorTest, OsErrorCarriesNumberAndText) {
  IoError e = IoError::from_errno(ENOENT);
  EXPECT_EQ(e.condition, IoCondition::NotFound);
  ASSERT_TRUE(e.os_errno.has_value());
  EXPECT_EQ(*e.os_errno, ENOENT);
  // The text is the system's message followed by the number in brackets, so ENOENT ends in "(os
  // error 2)".
  EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  EXPECT_TRUE(e.is_os_error());

  EXPECT_EQ(IoError::from_errno(EACCES).text(), "Permission denied (os error 13)");
}

TEST(IoErrorTest, ModuleMadeErrorKeepsItsCondition) {
  IoError e = IoError::custom(IoCondition::Other, "unit ID registry is unavailable after an I/O failure");
  EXPECT_FALSE(e.is_os_error());
  EXPECT_EQ(e.condition, IoCondition::Other);
  EXPECT_EQ(e.text(), "unit ID registry is unavailable after an I/O failure");
}

TEST(IoErrorTest, PathWithNulIsRefused) {
  using namespace std::literals;
  // The sv suffix keeps all three bytes; a plain C string would end at the NUL and the path would
  // be just "a".
  auto bad = check_path("a\0b"sv);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->condition, IoCondition::InvalidInput);
  EXPECT_EQ(bad->text(), "file name contained an unexpected NUL byte");
  EXPECT_FALSE(check_path("/tmp/x").has_value());
}

}  // namespace
}  // namespace quvex
