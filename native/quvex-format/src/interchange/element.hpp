// One retained element of an interchange document, with the codes of the XLIFF and TMX names the
// reader and segment assembly tell apart, and its text and XML.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "model/text.hpp"
#include "xml/input.hpp"

namespace quvex::interchange {

// What one unit's expanded data (segments, serialised markup) may not pass: "XML expanded
// semantic data exceeds {limit}".
inline std::string expanded_budget_message(std::uint64_t limit) {
  return limit_message("XML expanded semantic data exceeds ", limit);
}

// The expanded-data budget of one unit as the walks charge it: the limit in force beside what is
// left, so that an overrun is named where it is found.
struct ExpandedBudget {
  std::uint64_t limit = 0;
  std::uint64_t left = 0;

  ExpandedBudget() = default;
  explicit ExpandedBudget(std::uint64_t limit) : limit(limit), left(limit) {}

  // Takes `size`, or leaves what is left as it was when it does not fit.
  bool take(std::uint64_t size) {
    if (size > left) return false;
    left -= size;
    return true;
  }
  // The refusal: "XML expanded semantic data exceeds {limit}".
  InterchangeError overrun() const;
};

// What the open elements may not pass in depth: "XML nesting exceeds {limit} elements".
inline std::string nesting_message(std::uint64_t limit) {
  return limit_message("XML nesting exceeds ", limit, " elements", LimitUnit::Count);
}

// What the retained element context may not pass: "XML retained context exceeds {limit}".
inline std::string retained_context_message(std::uint64_t limit) {
  return limit_message("XML retained context exceeds ", limit);
}

// The local names the interchange reader and segment assembly tell apart, coded once when an
// element is pushed. `Unset` on an element built otherwise: `code_of` then finds it by name.
enum class ElementCode : std::uint8_t {
  Unset, Other,
  Xliff, File, Body, Group, Unit, Tmx,  // the structural containers
  TransUnit, Segment, Ignorable, Source, Target, Note, Notes, Header, ContextGroup, Context, PropGroup,
  OriginalData, Data, Tu, Tuv, Seg, Prop,
  G, Pc, Mrk, Sub, Hi, X, Bx, Ex, Ph, It, Bpt, Ept, Sc, Ec, Cp, Sm, Em, Ut,
};

// The code of a local name; the length picks the few candidates.
inline ElementCode element_code(std::string_view l) {
  using C = ElementCode;
  auto is = [&l](const char* w) { return std::memcmp(l.data(), w, l.size()) == 0; };
  switch (l.size()) {
    case 1: return is("g") ? C::G : is("x") ? C::X : C::Other;
    case 2:
      if (l[0] == 'e') return is("ex") ? C::Ex : is("ec") ? C::Ec : is("em") ? C::Em : C::Other;
      if (l[0] == 's') return is("sc") ? C::Sc : is("sm") ? C::Sm : C::Other;
      if (l[0] == 't') return is("tu") ? C::Tu : C::Other;
      return is("pc") ? C::Pc : is("bx") ? C::Bx : is("ph") ? C::Ph : is("it") ? C::It : is("cp") ? C::Cp
             : is("ut") ? C::Ut : is("hi") ? C::Hi : C::Other;
    case 3:
      return is("seg") ? C::Seg : is("tuv") ? C::Tuv : is("bpt") ? C::Bpt : is("ept") ? C::Ept : is("mrk") ? C::Mrk
             : is("sub") ? C::Sub : is("tmx") ? C::Tmx : C::Other;
    case 4:
      return is("note") ? C::Note : is("prop") ? C::Prop : is("file") ? C::File : is("body") ? C::Body
             : is("unit") ? C::Unit : is("data") ? C::Data : C::Other;
    case 5: return is("xliff") ? C::Xliff : is("group") ? C::Group : is("notes") ? C::Notes : C::Other;
    case 6: return is("source") ? C::Source : is("target") ? C::Target : is("header") ? C::Header : C::Other;
    case 7: return is("segment") ? C::Segment : is("context") ? C::Context : C::Other;
    case 9: return is("ignorable") ? C::Ignorable : C::Other;
    case 10: return is("trans-unit") ? C::TransUnit : is("prop-group") ? C::PropGroup : C::Other;
    case 12: return is("originalData") ? C::OriginalData : C::Other;
    case 13: return is("context-group") ? C::ContextGroup : C::Other;
    default: return C::Other;
  }
}

inline bool is_container_code(ElementCode c) { return c >= ElementCode::Xliff && c <= ElementCode::Tmx; }

// One retained element: decoded name and attributes, children (texts and closed elements; no
// two texts side by side) and its charge.
struct ContextElement;
struct ContextNode {
  std::string text;                        // when `element` is null
  std::unique_ptr<ContextElement> element;
};
struct ContextElement {
  ContextElement() = default;
  ContextElement(ContextElement&&) = default;
  ContextElement& operator=(ContextElement&&) = default;
  // Out of line: an element is seldom freed (the pool takes it back), and the places that hand
  // elements around then keep only the test for none.
  ~ContextElement();

  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<ContextNode> children;
  std::uint64_t size = 0;
  bool container = false;  // is_structural_container(name), set when the element is pushed
  ElementCode code = ElementCode::Unset;  // element_code of the local name, set when pushed
  // A sum the interchange assembly keeps over the first `counted` children, so that every unit
  // below an open element need not walk what the element retained before it. Children are only
  // ever appended while it is open; a recycled element starts again from zero.
  struct ChildrenMemo {
    std::size_t counted = 0;
    std::uint64_t charge = 0;
    bool original_data = false;
    // What the units below take of the children, made once for all of them: the XML of a
    // serialised child (or group member), by element; the data of an originalData child, by id
    // (the later of two equal ids winning), with its entries in document order.
    struct OriginalData {
      std::unordered_map<std::string, std::string> by_id;
      std::vector<std::pair<std::string, Text::Shared>> entries;
    };
    // The comments of a run of note children, by its first child: `children` is the length of
    // the run they were made for (a later note can extend it).
    struct NoteRun {
      std::size_t children = 0;
      CommentList::Block comments;
    };
    struct Shares {
      std::unordered_map<const ContextElement*, Text::Shared> serialized;
      std::unordered_map<const ContextElement*, std::shared_ptr<const OriginalData>> original;
      std::unordered_map<const ContextElement*, NoteRun> notes;
    };
    // Made when a unit below first takes something: most elements never do, and every element
    // recycled is cleared. Freed out of line, so that an element's teardown stays small enough
    // to be inlined where elements are handed around.
    struct DropShares {
      void operator()(Shares* s) const;
    };
    std::unique_ptr<Shares, DropShares> shares;
    Shares& shared() {
      if (!shares) shares.reset(new Shares);
      return *shares;
    }
    void clear() {
      counted = 0;
      charge = 0;
      original_data = false;
      shares.reset();
    }
  };
  mutable ChildrenMemo memo;
};

// "xliff", "file", "body", "group", "unit", "tmx" by local name. Inline: asked for every element
// pushed; the length picks the one or two candidates.
inline bool is_structural_container(std::string_view qualified) {
  const std::string_view l = xml::element_local_name(qualified);
  // memcmp of a known size is inlined; string_view's == calls compare out of line.
  auto is = [&l](const char* w) { return std::memcmp(l.data(), w, l.size()) == 0; };
  switch (l.size()) {
    case 3: return is("tmx");
    case 4: return is("file") || is("body") || is("unit");
    case 5: return is("xliff") || is("group");
    default: return false;
  }
}

inline ElementCode code_of(const ContextElement& e) {
  return e.code != ElementCode::Unset ? e.code : element_code(xml::element_local_name(e.name));
}

// The text of the element and its descendants, in document order.
void append_element_text(const ContextElement& element, std::string& out);
std::string element_text_content(const ContextElement& element);
void write_element_xml(const ContextElement& element, std::string& out);
std::uint64_t element_xml_size(const ContextElement& element);
// write_element_xml when `size` is element_xml_size(element): written in place into `size` bytes
// grown at the end of `out`, without a capacity check per piece.
void write_element_xml_sized(const ContextElement& element, std::uint64_t size, std::string& out);
// write_element_xml into the `room` bytes at `out`: the bytes written, or none when they do not
// fit (what was written then is of no use).
std::optional<std::size_t> write_element_xml_within(const ContextElement& element, char* out, std::size_t room);
// The serialisation, its size taken from `budget`; its overrun when it does not fit (the budget is
// then unchanged).
InterchangeResult<std::string> serialize_element(const ContextElement& element, ExpandedBudget& budget);

}  // namespace quvex::interchange
