// Feeds arbitrary bytes to the document parser through a memory file, reading every unit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("quvex_parser", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  auto parser = quvex::DocumentParser::from_reader(quvex::FileReader(fd));
  if (!parser) {
    (void)parser.error().text();
    return 0;
  }
  for (int i = 0; i < 100000; ++i) {
    auto unit = parser->next_unit();
    if (!unit) {
      (void)unit.error().text();
      break;
    }
    if (!*unit) break;
  }
  return 0;
}
