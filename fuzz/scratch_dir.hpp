// A directory of the fuzz run's own for the targets that write files, made once per process, and
// reading a file back whole.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

inline std::string make_scratch_dir(const char* name) {
  std::string tmpl = std::string("/tmp/quvex_fuzz_") + name + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
