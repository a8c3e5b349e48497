/*
 * Maps the local name of a root element to a format name through a small table, ignoring ASCII
 * case.
 */
#include "detect/xml_root_probe.hpp"

namespace quvex::detect {
namespace {

struct RootName {
  std::string_view local;
  std::string_view format;
  bool basic;
};

constexpr RootName kRootNames[] = {
    {"xliff", "xliff", true}, {"tmx", "tmx", true}, {"html", "html", true}, {"body", "html", false},
    {"head", "html", false},  {"div", "html", false}, {"p", "html", false},
};

// Only a is folded, so lower must already be in lower case: "TMX" matches "tmx".
bool equal_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> xml_root_format(std::string_view local_name, XmlNameSet set) {
  // Basic accepts only the rows marked basic, so "body" gives html under Extended and no answer
  // under Basic.
  for (const RootName& r : kRootNames)
    if ((r.basic || set == XmlNameSet::Extended) && equal_ascii_nocase(local_name, r.local)) return r.format;
  return std::nullopt;
}

}  // namespace quvex::detect
