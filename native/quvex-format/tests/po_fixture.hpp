// Test support for the PO side: catalogs written to a private directory, parsed whole.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "po/po_parser.hpp"

namespace quvex::testing_support {

// Owns one temporary directory per object: the constructor creates it, write() fills it and the
// destructor removes it with its contents, so a path from write() is good only while its PoDir
// lives.
class PoDir {
 public:
  PoDir() {
    std::string tmpl = ::testing::TempDir() + "/quvex_po_XXXXXX";
    // mkdtemp replaces the trailing X's in place, so it needs a writable, NUL-terminated copy of
    // the template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~PoDir() {
    // dir_ stays empty when mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  const std::string& dir() const { return dir_; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string dir_;
};

struct Parsed {
  std::vector<po::PoEntry> entries;
  std::optional<InterchangeError> error;
};

// Entries read before a failure stay in the result beside the error, so callers check error first.
inline Parsed parse_all(const std::string& path, po::PoLimits limits = {}) {
  Parsed out;
  auto p = po::PoParser::open(path, limits);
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
    // A good result holding an empty optional marks the end of the input.
    if (!*e) return out;
    out.entries.push_back(std::move(**e));
  }
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell command's standard output (and its wait status in `status`).
inline std::string run_command(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

// Up to `want` of this machine's .mo files, spread over the sorted list so that several
// languages and plural rules are met.
inline std::vector<std::string> machine_mo_files(std::size_t want) {
  std::vector<std::string> all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/locale", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".mo") all.push_back(it->path().string());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> out;
  // The stride spreads the picks: 100 files with want 30 give steps of 3, so indexes 0, 3, ... 87.
  // With fewer files than want the quotient is 0, and max keeps the loop moving.
  for (std::size_t i = 0; i < all.size() && out.size() < want; i += std::max<std::size_t>(1, all.size() / want))
    out.push_back(all[i]);
  return out;
}

}  // namespace quvex::testing_support
