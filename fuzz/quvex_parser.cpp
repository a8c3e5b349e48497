// Feeds arbitrary bytes to the document parser through a memory file, reading every unit; then
// reads the same bytes again through the reader in small batches, with and without a projection.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quvex/document_parser.hpp"
#include "quvex/document_reader.hpp"

namespace {

// Each pass gets its own in-memory descriptor with a full copy of the input, rewound to the start,
// so neither pass depends on how far the other read. A rejected document is a normal outcome that
// ends the pass. The results of the two passes are not compared, so a finding here is a crash or a
// hang. Setup failures abort.
int memory_file(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("quvex_parser", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t off = 0;
  while (off < size) {
    // One write may take only part of the bytes, so the loop goes on from the offset reached.
    ssize_t n = ::write(fd, data + off, size - off);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

void parse_units(int fd) {
  auto parser = quvex::document::DocumentParser::from_reader(quvex::FileReader(fd));
  if (!parser) {
    (void)parser.error().text();
    return;
  }
  for (int i = 0; i < 100000; ++i) {
    auto unit = parser->next_unit();
    if (!unit) {
      (void)unit.error().text();
      break;
    }
    if (!*unit) break;
  }
}

void read_batches(int fd, std::uint8_t choice) {
  auto reader = quvex::document::QuvexDocumentReader::from_reader(quvex::FileReader(fd));
  if (!reader) return;
  quvex::document::TargetProjection p;
  p.locale = "de";
  if (choice & 1) p.legacy_locale = "de";
  p.include_missing = (choice & 2) != 0;
  const bool project = (choice & 4) != 0;
  // Bits 3 to 7 give a batch of 1 to 5 units: 0xFF gives 31 % 5 = 1, so 2.
  const std::size_t batch_size = 1 + (choice >> 3) % 5;
  for (int i = 0; i < 100000; ++i) {
    auto batch = reader->read_batch(batch_size, project ? &p : nullptr);
    if (batch.error) (void)batch.error->text();
    if (batch.error || batch.units.empty()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  parse_units(memory_file(data, size));
  read_batches(memory_file(data, size), size ? data[size - 1] : 0);
  return 0;
}
