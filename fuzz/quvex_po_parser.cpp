// Any bytes as a catalog: the parser ends with entries or one error, and never reads past its
// bounds. Narrow limits make the line and entry bounds reachable.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "po/po_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("po", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return 0;
  }
  const bool narrow = size > 0 && (data[0] & 1);
  quvex::PoParser parser("fuzz.po", quvex::FileReader(fd), narrow ? quvex::PoLimits{64, 512} : quvex::PoLimits{});
  for (;;) {
    auto e = parser.next_po_entry();
    if (!e) {
      if (!e.error().is_message()) std::abort();
      break;
    }
    if (!*e) {
      if (!parser.at_end()) std::abort();
      break;
    }
    if ((*e)->msgid_line == 0) std::abort();
    for (std::size_t i = 1; i < (*e)->msgstr_plural.size(); ++i)
      if ((*e)->msgstr_plural[i - 1].first >= (*e)->msgstr_plural[i].first) std::abort();
  }
  return 0;
}
