// Parse, then write: what the writer makes parses again to the same entries (obsolete entries
// come back as ordinary ones; references in the one spelling the format keeps).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "po/po_parser.hpp"
#include "po/po_text.hpp"
#include "po/po_writer.hpp"

namespace {

// Entries are read from an in-memory file, written one after another into one string, and read
// again by the same parser with the same limits. Input that the first parse rejects is skipped;
// after that, a parse failure, another entry count or a differing entry aborts. Before the
// comparison each first entry is adjusted for what writing is expected to change.
int memfd_with(const void* data, std::size_t size) {
  int fd = memfd_create("po", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// False on a parse error, when out keeps the entries read before it; true only at the end.
bool parse(const void* data, std::size_t size, std::vector<quvex::po::PoEntry>& out) {
  int fd = memfd_with(data, size);
  if (fd < 0) return false;
  quvex::po::PoParser parser("fuzz.po", quvex::FileReader(fd), {});
  for (;;) {
    auto e = parser.next_po_entry();
    if (!e) return false;
    if (!*e) return true;
    out.push_back(std::move(**e));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<quvex::po::PoEntry> first;
  if (!parse(data, size, first)) return 0;
  std::string text;
  for (const auto& e : first) quvex::po::write_po_entry(text, e);
  std::vector<quvex::po::PoEntry> second;
  if (!parse(text.data(), text.size(), second)) std::abort();
  if (second.size() != first.size()) std::abort();
  for (std::size_t i = 0; i < first.size(); ++i) {
    quvex::po::PoEntry want = first[i];
    want.obsolete = false;
    // The writer lays out the lines anew, so line numbers need not match.
    want.msgid_line = second[i].msgid_line;
    // Only one form of translation survives writing, chosen by whether msgid_plural is empty.
    if (want.msgid_plural.empty())
      want.msgstr_plural.clear();
    else
      want.msgstr.clear();
    want.references = quvex::po::parse_po_references(quvex::po::format_po_references(want.references));
    // The writer writes each distinct extracted-comment line once.
    std::vector<std::string> distinct;
    for (auto& c : want.extracted_comments)
      if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(std::move(c));
    want.extracted_comments = std::move(distinct);
    if (!(want == second[i])) std::abort();
  }
  return 0;
}
