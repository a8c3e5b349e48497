// The gettext markup (gettext_markup.hpp) of an XLIFF or TMX unit as the reader captures it in its
// own pass, for the PO conversion: the unit's contexts, notes and properties. It is what a reading
// of the unit's XML fragment would find, so the conversion gives the same catalog without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/context.hpp"

namespace quvex::interchange {

struct MarkupField {
  enum class Kind : std::uint8_t { Context, Note, Prop };
  Kind kind;
  std::string key;  // context-type, note from, prop type (else prop-type), as the fragment reads back
  std::string text;

  bool operator==(const MarkupField&) const = default;
};

struct UnitMarkup {
  // In the order they close. One is open at a time: an element of these names inside an open one
  // adds its text to it, and the first end tag of the open one's local name closes it.
  std::vector<MarkupField> fields;
  // The restype of the last unit, segment or trans-unit element is the domain header's.
  bool domain_header = false;
  // The fragment this stands for: the batch and family limits count that size, so they fall
  // where they did when units carried fragments.
  std::uint64_t fragment_size = 0;

  bool operator==(const UnitMarkup&) const = default;
};

// Appends the markup of `unit` (the unit element with its retained children) to `out`.
void capture_unit_markup(const ContextElement& unit, UnitMarkup& out);

}  // namespace quvex::interchange
