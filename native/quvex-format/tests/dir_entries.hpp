// Test support: the names in a directory, so tests can prove no temporary file is left behind.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace quvex::testing_support {

inline std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
  }
  return out;
}

// The number of entries, or -1 when the directory cannot be opened.
inline int count_dir_entries(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    closedir(d);
    return static_cast<int>(dir_entries(dir).size());
  }
  return -1;
}

}  // namespace quvex::testing_support
