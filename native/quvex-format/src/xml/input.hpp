// The reader's byte and event layer: the budgeted input, the per-event budget, the decode and
// check table of each event kind, and the retained element context with its limits.
//
// Use (the interchange reader):
//   auto in = BudgetedInput::open_file(path);           // or from_owned / from_borrowed
//   XmlInput xml(std::move(*in));                        // limits as data (tests pass small ones)
//   auto ev = xml.next();                                // budget set, event read, span checked
//   ... by kind: xml.stack().push(*ev, xml.decoder()), event_text(...), check_strict(...) ...
//   xml.open_unit(ev->offset) when a translation unit starts; xml.close_unit() when it ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file_reader.hpp"
#include "model/interchange_error.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::xml {

inline constexpr std::uint64_t k64MiB = 67108864;
inline constexpr std::string_view kEventBudgetMessage = "XML event or translation unit exceeds 64 MiB";
// What one unit's expanded data (segments, serialised markup) may not pass.
inline constexpr std::string_view kExpandedBudgetMessage = "XML expanded semantic data exceeds 64 MiB";

// A file opened read-only (behind a 64 KiB buffer), or an owned or borrowed span (read in
// place), with a budget: fill never answers more bytes than the budget, consume lowers it, and
// a fill with the budget spent while bytes remain fails with the I/O error "XML event or
// translation unit exceeds 64 MiB" (that is not an OS error; the tokenizer reports it as Xml).
class BudgetedInput final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  static IoResult<BudgetedInput> open_file(const std::string& path);
  static BudgetedInput from_owned(std::string bytes);
  // The caller keeps `bytes` alive as long as the input.
  static BudgetedInput from_borrowed(std::string_view bytes);

  BudgetedInput(BudgetedInput&& o) noexcept;
  BudgetedInput& operator=(BudgetedInput&&) = delete;
  ~BudgetedInput() override;

  void set_budget(std::uint64_t b) { budget_ = b; }
  std::uint64_t budget() const { return budget_; }

  IoResult<std::string_view> fill(std::size_t want) override;
  // Inline: the tokenizer calls it for every event.
  void consume(std::size_t n) override {
    pos_ += n;
    budget_ -= budget_ < n ? budget_ : n;
    if (!is_span_ && pos_ == end_) pos_ = end_ = 0;
  }
  std::uint64_t remaining() const override { return budget_; }

 private:
  BudgetedInput() = default;

  int fd_ = -1;
  std::uint64_t offset_ = 0;  // in the file, of the next read
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::string owned_;
  std::string_view span_;
  bool is_span_ = false;
  std::uint64_t budget_ = k64MiB;
};

struct InputLimits {
  std::uint64_t event_bytes = k64MiB;     // per event, and per translation unit from its "<"
  std::uint64_t retained_bytes = k64MiB;  // the retained context
  std::size_t nesting = 256;
};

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
      std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> entries;
    };
    std::unordered_map<const ContextElement*, std::shared_ptr<const std::string>> serialized;
    std::unordered_map<const ContextElement*, std::shared_ptr<const OriginalData>> original;
  };
  mutable ChildrenMemo memo;
};

// Local name after the last ":".
inline std::string_view element_local_name(std::string_view qualified) {
  std::size_t i = qualified.size();
  while (i > 0 && qualified[i - 1] != ':') --i;
  return qualified.substr(i);
}
// "xliff", "file", "body", "group", "unit", "tmx" by local name. Inline: asked for every element
// pushed; the length picks the one or two candidates.
inline bool is_structural_container(std::string_view qualified) {
  const std::string_view l = element_local_name(qualified);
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
  return e.code != ElementCode::Unset ? e.code : element_code(element_local_name(e.name));
}

class ContextStack {
 public:
  explicit ContextStack(InputLimits limits = {}) : limits_(limits) {}

  // A start or empty-element tag: nesting limit, decoded name, attributes (label "XML
  // attribute"), charge. Nothing is kept on failure.
  InterchangeResult<void> push(const Event& tag, const Decoder& decoder);
  // A text, CDATA or reference text inside the root.
  InterchangeResult<void> retain_text(std::string_view text);
  // The innermost element becomes its parent's last child, or is dropped (containers, the root).
  void pop();
  // Takes the innermost element off (a finished unit) and stops charging it.
  ContextElement take_top();

  bool empty() const { return items_.empty(); }
  std::size_t depth() const { return items_.size(); }
  ContextElement& top() { return items_.back(); }
  const ContextElement& at(std::size_t i) const { return items_[i]; }
  std::uint64_t retained() const { return retained_; }

 private:
  InputLimits limits_;
  std::vector<ContextElement> items_;
  std::uint64_t retained_ = 0;
};

// The decoded, unescaped and checked text of a Text, CData or Reference event, or the strict
// checks of a Comment, ProcessingInstruction or Doctype event (then the answer is empty).
// `strict` turns on the rows that only strict readers run. The answer views `scratch` or the event.
InterchangeResult<std::string_view> event_text(const Event& ev, const Decoder& decoder, bool strict, std::string& scratch);
// The strict row of start and empty-element tags: names and values checked.
InterchangeResult<void> check_tag_strict(const Event& tag, const Decoder& decoder);

// The tokenizer over a BudgetedInput with the per-event and per-unit budget.
class XmlInput {
 public:
  explicit XmlInput(BudgetedInput input, InputLimits limits = {}, TokenizerOptions options = {});
  XmlInput(XmlInput&&) = delete;

  // Sets the budget, reads one event and checks its span.
  XmlResult next();

  void open_unit(std::uint64_t start_offset) {
    unit_open_ = true;
    unit_start_ = start_offset;
  }
  void close_unit() { unit_open_ = false; }

  const Decoder& decoder() const { return tokenizer_.decoder(); }
  Tokenizer& tokenizer() { return tokenizer_; }
  ContextStack& stack() { return stack_; }
  const InputLimits& limits() const { return limits_; }

 private:
  BudgetedInput input_;
  InputLimits limits_;
  Tokenizer tokenizer_;
  ContextStack stack_;
  bool unit_open_ = false;
  std::uint64_t unit_start_ = 0;
};

}  // namespace quvex::xml
