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
#include <utility>
#include <vector>

#include "base/file_reader.hpp"
#include "model/interchange_error.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::xml {

inline constexpr std::uint64_t k64MiB = 67108864;
inline constexpr std::string_view kEventBudgetMessage = "XML event or translation unit exceeds 64 MiB";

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
