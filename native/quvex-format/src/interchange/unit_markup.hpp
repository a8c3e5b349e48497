// The gettext markup (gettext_markup.hpp) of XLIFF and TMX input as the reader captures it in its
// own pass, for the PO conversion: a unit's contexts, notes and properties, and the properties
// before the first unit. A unit's is what a reading of its XML fragment would find, so the
// conversion gives the same catalog without that reading.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "interchange/context.hpp"
#include "model/interchange_error.hpp"

namespace quvex::interchange {

struct MarkupField {
  // Location: a source reference, as a "#:" line holds it (key empty).
  enum class Kind : std::uint8_t { Context, Note, Prop, Location };
  Kind kind;
  std::string key;  // context-type, note from, prop type (else prop-type), as the fragment reads back
  std::string text;

  bool operator==(const MarkupField&) const = default;
};

struct UnitMarkup {
  // In the order they close. One is open at a time: an element of these names inside an open one
  // adds its text to it, and the first end tag of the open one's local name closes it. A
  // context-group of purpose "location" that starts while none is open adds, as it closes, the
  // reference its first "sourcefile" and "linenumber" contexts name, when it has the first.
  std::vector<MarkupField> fields;
  // The restype of the last unit, segment or trans-unit element is the domain header's.
  bool domain_header = false;
  // The fragment this stands for: the batch and family limits count that size, so they fall
  // where they did when units carried fragments.
  std::uint64_t fragment_size = 0;

  bool operator==(const UnitMarkup&) const = default;
};

// The rules both readings of the markup follow: the reader's walk of a unit element and the
// conversion's reading of a unit's XML fragment.
//
// A unit, segment or trans-unit: the element whose restype marks the domain header, and whose
// first start tag ends the file's header properties.
bool is_unit_element(std::string_view local);
// An element whose text is a field, and the attribute that names the field (`fallback` when the
// element has no `key` attribute).
struct MarkupElement {
  MarkupField::Kind kind;
  std::string_view key, fallback;
};
const MarkupElement* markup_element(std::string_view local);
// A context-group that locates the unit in a source file, as po2xliff writes one per reference.
inline bool is_location_group(std::string_view local, const std::string* purpose) {
  return local == "context-group" && purpose && *purpose == "location";
}
// The Location field of the location group whose fields begin at `first`, when they name a file.
void add_location_field(std::vector<MarkupField>& fields, std::size_t first);
// The reference a location group's `context` children name, as its Location field reads; none
// when they name no file.
std::optional<std::string> location_reference(const ContextElement& group);
// Whether a header property of that normalised name is one the PO header reads: a header field's
// normalised type, or its key.
bool is_used_header_key(std::string_view key);

// Appends the markup of `unit` (the unit element with its retained children) to `out`.
void capture_unit_markup(const ContextElement& unit, UnitMarkup& out);

// Normalised property name to text, ordered by name. Only the names the PO header reads are kept:
// the metadata JSON and the four header lists, each as its type and as its key.
using HeaderProps = std::map<std::string, std::string, std::less<>>;
// "XLIFF header property exceeds {limit}".
std::string header_property_budget_message(std::uint64_t limit);

// The `prop` start tags (named by prop-type, else type) before the first start tag of a unit,
// segment or trans-unit, fed event by event with the text decoded. Empty-element tags count for
// nothing, neither as a property nor as the first unit.
class HeaderPropCapture {
 public:
  explicit HeaderPropCapture(std::uint64_t property_bytes = k64MiB) : property_bytes_(property_bytes) {}

  // Whether the first unit is still to come (and no error has ended the capture).
  bool active() const { return active_; }
  void start_tag(std::string_view name, const ContextElement& element);
  void end_tag(std::string_view name);
  void text(std::string_view decoded);
  // After the capture has ended, or the input did.
  InterchangeResult<HeaderProps> take();

 private:
  struct Open {
    std::string name;
    std::string text;
    bool kept;
  };
  std::uint64_t property_bytes_;
  bool active_ = true;
  HeaderProps props_;
  std::optional<Open> open_;
  std::optional<InterchangeError> error_;
};

}  // namespace quvex::interchange
