#include "detect/json_probe.hpp"

#include "base/json_string.hpp"
#include "base/utf8.hpp"

namespace quvex::detect {

bool decode_json_probe_string(std::string_view raw, std::string& out) {
  out.clear();
  if (decode_json_string(raw, 1, out, false).fault != JsonStringFault::None) return false;
  // Escapes give well-formed sequences that begin with a lead byte, so checking the whole text
  // also catches raw bytes that are not UTF-8.
  return utf8::is_valid(out);
}

}  // namespace quvex::detect
