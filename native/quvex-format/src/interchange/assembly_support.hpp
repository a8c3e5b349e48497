// What segment capture, metadata capture and unit assembly share, and only they: the namespace
// declarations in scope, the expanded-data budget, name comparisons made inline, the set rule
// through an index. Not for other callers: the reader sees interchange/assembly.hpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "interchange/keyed_map.hpp"
#include "interchange/segment_capture.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "xml/input.hpp"

namespace quvex::interchange::assembly_detail {

// `is_namespace_declaration` without a comparison call: every attribute of every element asks.
inline bool is_declaration(std::string_view n) {
  return n.size() >= 5 && std::memcmp(n.data(), "xmlns", 5) == 0 && (n.size() == 5 || n[5] == ':');
}

// Sizes first, so that a name of another length costs no comparison call.
inline bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

inline bool one_of(std::string_view l, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (same(l, n)) return true;
  return false;
}

inline std::string numbered(std::string_view prefix, std::uint64_t n) {
  std::string s(prefix);
  append_decimal(s, n);
  return s;
}

using C = ElementCode;

// Declarations in scope, outermost first, a later one of the same name in the earlier's place:
// views into the retained elements, which outlive the assembly.
using Namespaces = std::vector<std::pair<std::string_view, std::string_view>>;

// Names within one element are distinct (the tokenizer refuses a repeated attribute), so only the
// entries from before `e` can be replaced; beyond a few they are found through an index.
void add_declarations(Namespaces& namespaces, const ContextElement& e);

// `outer` itself when `e` declares nothing, else a copy with its declarations in `storage`.
inline const Namespaces& scoped(const Namespaces& outer, const ContextElement& e, Namespaces& storage) {
  for (const auto& [n, v] : e.attributes)
    if (is_declaration(n)) {
      storage = outer;
      add_declarations(storage, e);
      return storage;
    }
  return outer;
}

// Every attribute except namespace declarations, as "{prefix}.{name}" by the set rule. An
// element's attribute names are distinct (the tokenizer refuses a repeated one), so only keys
// that were there before, and begin with the prefix, can be replaced; beyond a few they are found
// through an index.
void set_prefixed_attributes(StringMap& extensions, std::string_view prefix, const ContextElement& e);
// The same through the map's index, for a record whose keys are many (units deep in groups).
void set_prefixed_attributes(KeyedMap& keys, std::string_view prefix, const ContextElement& e);

// The memo of the ancestor whose serialised children's XML is made once for all the units that
// take them.
using SerializedShare = ContextElement::ChildrenMemo;

// Without `build` only the budget is charged and the text stays empty.
InterchangeResult<std::string> serialize_budgeted(const ContextElement& e, ExpandedBudget& budget, bool build = true);

// The comment of a note element, in `c`, which is empty.
void note_comment(const ContextElement& e, Comment& c);
// A note, or a notes element that holds notes only: what it gives a record is comments alone.
bool holds_notes_only(const ContextElement& e);

// Notes, contexts and other metadata children of an XLIFF unit or ancestor. With a null record
// only the budget is charged.
// With `share` an element's XML is made once and shared by the records that take it (each is
// charged for it all the same).
InterchangeResult<void> xliff_metadata(const ContextElement& e, Data* record, KeyedMap* keys, ExpandedBudget& budget,
                                       SerializedShare* share = nullptr);

// Into `capture`, which is empty: built where the caller keeps it. Without `build` only the
// budget is charged and the capture stays empty.
// `unit_budget`, when given, is charged the original data the segment's codes take as well: one
// budget for all the segments of a unit, which share its original data. With `code_points` (XLIFF
// 2) a `cp` that code_point_of reads is its character in the text.
InterchangeResult<void> segment_of(SegmentCapture& capture, const ContextElement* element, bool tmx, bool code_points,
                                   const Namespaces& namespaces, const OriginalData& od, ExpandedBudget& budget,
                                   bool build, ExpandedBudget* unit_budget = nullptr);

}  // namespace quvex::interchange::assembly_detail
