// Test support for the PO side: catalogs written to a private directory, parsed whole.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "po/po_parser.hpp"

namespace quvex::testing_support {

class PoDir {
 public:
  PoDir() {
    std::string tmpl = ::testing::TempDir() + "/quvex_po_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~PoDir() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  const std::string& dir() const { return dir_; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string dir_;
};

struct Parsed {
  std::vector<PoEntry> entries;
  std::optional<InterchangeError> error;
};

inline Parsed parse_all(const std::string& path, PoLimits limits = {}) {
  Parsed out;
  auto p = PoParser::open(path, limits);
  if (!p) {
    out.error = InterchangeError(p.error());
    return out;
  }
  for (;;) {
    auto e = p->next_po_entry();
    if (!e) {
      out.error = e.error();
      return out;
    }
    if (!*e) return out;
    out.entries.push_back(std::move(**e));
  }
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quvex::testing_support
