/*
 * Searches the raw attribute bytes of a tag for one name, or for a name outside a list. Names are
 * compared as written, undecoded; only the value of the attribute found is decoded and checked.
 * Both searches walk an AttributeCursor, whose next also answers false on a fault, so failed is
 * asked after the loop.
 */
#include "xml/reader_helpers.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "xml/chars.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::xml {
namespace {

bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

}  // namespace

InterchangeResult<std::optional<std::string>> find_xml_attribute(std::string_view region, std::string_view name,
                                                                 const Decoder& decoder) {
  AttributeCursor cur(region);
  RawAttribute a;
  while (cur.next(a)) {
    if (!is_attribute(a.name, name)) continue;
    std::string scratch;
    auto v = attribute_value(a.value, decoder, scratch);
    if (!v) return err(std::move(v).error());
    QUVEX_TRY(check_event_chars(*v, "XML attribute value"));
    // The answer is a copy because `v` may view `scratch`, which ends with this block.
    return std::optional<std::string>(std::string(*v));
  }
  if (cur.failed()) return err(cur.error());
  return std::optional<std::string>();
}

bool has_unlisted_attribute(std::string_view region, std::span<const std::string_view> allowed) {
  AttributeCursor cur(region);
  RawAttribute a;
  while (cur.next(a)) {
    if (is_namespace_declaration(a.name)) continue;
    if (std::none_of(allowed.begin(), allowed.end(), [&](std::string_view n) { return is_attribute(a.name, n); }))
      return true;
  }
  return cur.failed();
}

}  // namespace quvex::xml
