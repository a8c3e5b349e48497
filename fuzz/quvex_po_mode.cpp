// Any word either names a PO mode or is refused with the word quoted in the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "po/po_mode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view word(reinterpret_cast<const char*>(data), size);
  auto r = quvex::po::parse_po_mode(word);
  if (r.ok()) {
    if (quvex::po::parse_po_mode(quvex::po::po_mode_word(r.value())).value() != r.value()) std::abort();
  } else {
    const std::string& text = r.error().text();
    if (!r.error().is_message() || text.size() < word.size() || text.back() != '"') std::abort();
  }
  return 0;
}
