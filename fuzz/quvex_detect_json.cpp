// The JSON structural probe: a settled answer never depends on the bytes after the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "detect/json_probe.hpp"

namespace {

quvex::IoResult<bool> probe(std::string_view s) {
  quvex::detect::SpanSource src(s);
  return quvex::detect::probe_json_structure(src);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = probe(in);
  if (!r.ok()) {
    if (r.error().text() != quvex::detect::kJsonProbeError) std::abort();
    return 0;
  }
  for (std::string_view tail : {"x", "}", "\"", " ,{["}) {
    auto more = probe(std::string(in) + std::string(tail));
    if (!more.ok() || more.value() != r.value()) std::abort();
  }
  return 0;
}
