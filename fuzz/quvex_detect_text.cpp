// Text detection over a buffer and over the same bytes as a file: the file variant, which lacks
// the buffer's fallbacks and extended names, never answers what the buffer variant does not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "detect/text_detect.hpp"
#include "detect_memfd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto by_bytes = quvex::detect::probe_text_bytes(in);
  MemFile file(data, size);
  auto by_file = quvex::detect::probe_text_file(file.path(), false);
  auto hinted = quvex::detect::probe_text_file(file.path(), true);
  if (by_file && by_file != by_bytes) std::abort();
  if (!hinted || (*hinted != "quvex" && *hinted != "quvex_json" && *hinted != "json_i18n")) std::abort();
  if ((by_bytes == "quvex") != (hinted == "quvex")) std::abort();
  // One byte order mark in front changes nothing, unless the input starts with one already.
  if (in.substr(0, 3) != "\xEF\xBB\xBF") {
    std::string with_bom = "\xEF\xBB\xBF" + std::string(in);
    if (quvex::detect::probe_text_bytes(with_bom) != by_bytes) std::abort();
  }
  return 0;
}
