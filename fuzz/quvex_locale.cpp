// Locale tags from arbitrary bytes: the helpers never fail and keep their invariants.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/locale.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tag(reinterpret_cast<const char*>(data), size);
  const std::string n = quvex::normalize_locale(tag);
  const std::string lang = quvex::locale_language(tag);
  if (n.size() != tag.size()) std::abort();
  if (quvex::normalize_locale(n) != n) std::abort();
  if (n.substr(0, n.find('-')) != lang) std::abort();
  if (std::count(n.begin(), n.end(), '-') != std::count(tag.begin(), tag.end(), '-') + std::count(tag.begin(), tag.end(), '_'))
    std::abort();
  if (n.find('_') != std::string::npos) std::abort();
  return 0;
}
