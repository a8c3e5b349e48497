// Parses arbitrary bytes, writes what parsed with the canonical writer, parses that again: the
// records must be equal and writing them again must give the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quvex/document_parser.hpp"
#include "quvex/document_writer.hpp"

namespace {

int memory_file(const void* data, std::size_t size) {
  int fd = ::memfd_create("quvex_writer", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  const char* p = static_cast<const char*>(data);
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, p + off, size - off);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

struct Document {
  quvex::DocumentHeader header;
  std::vector<quvex::UnitEntry> units;
};

// False when the bytes are not a whole document.
bool parse(const void* data, std::size_t size, Document& out) {
  auto parser = quvex::document::DocumentParser::from_reader(quvex::FileReader(memory_file(data, size)));
  if (!parser) return false;
  out.header = parser->header();
  for (int i = 0; i < 1000; ++i) {
    auto unit = parser->next_unit();
    if (!unit) return false;
    if (!*unit) return true;
    out.units.push_back(std::move(**unit));
  }
  return false;
}

quvex::IoResult<void> append(void* context, std::string_view bytes) {
  static_cast<std::string*>(context)->append(bytes);
  return {};
}

// The canonical text, or false when the writer refuses the document (repeated ids or keys).
bool write(const Document& d, std::string& out) {
  auto w = quvex::document::DocumentWriter::start(quvex::document::OutputSink(append, &out), d.header);
  if (!w) return false;
  for (const auto& u : d.units)
    if (!w->write_unit(u.unit_id, u.data)) return false;
  return w->finish().ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Document first;
  if (!parse(data, size, first)) return 0;
  std::string text;
  if (!write(first, text)) return 0;
  Document second;
  if (!parse(text.data(), text.size(), second)) std::abort();
  if (!(second.header == first.header) || !(second.units == first.units)) std::abort();
  std::string again;
  if (!write(second, again) || again != text) std::abort();
  return 0;
}
