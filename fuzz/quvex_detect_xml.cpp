// The XML root probe: the first element decides, so an answer does not change with what follows,
// and the extended names only add to the basic ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "detect/xml_root_probe.hpp"

namespace {

std::optional<std::string_view> probe(std::string_view s, quvex::detect::XmlNameSet set) {
  quvex::detect::SpanSource src(s);
  return quvex::detect::probe_xml_root(src, set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quvex::detect::XmlNameSet;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto basic = probe(in, XmlNameSet::Basic);
  auto extended = probe(in, XmlNameSet::Extended);
  if (basic && basic != extended) std::abort();
  if (extended) {
    if (*extended != "xliff" && *extended != "tmx" && *extended != "html") std::abort();
    if (probe(std::string(in) + "</x>--<", XmlNameSet::Extended) != extended) std::abort();
  }
  return 0;
}
