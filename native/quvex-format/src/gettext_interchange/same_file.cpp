/*
 * Compares device and inode numbers, so two spellings of one path match; when either stat fails,
 * for whatever reason, the call succeeds.
 */
#include "gettext_interchange/same_file.hpp"

#include <sys/stat.h>

namespace quvex::gettext_interchange {

InterchangeResult<void> refuse_same_file(const std::string& source, const std::string& target) {
  struct stat a {}, b {};
  if (::stat(source.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return err(InterchangeError::message(std::string(kSameFileMessage)));
  return {};
}

}  // namespace quvex::gettext_interchange
