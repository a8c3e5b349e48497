// The retained element context with its limits, and the tokenizer over a budgeted input with the
// per-event and per-unit budget.
//
// Use:
//   auto in = xml::BudgetedInput::open_file(path);      // or from_owned / from_borrowed
//   XmlInput xml(std::move(*in));                        // limits as data (tests pass small ones)
//   auto ev = xml.next();                                // budget set, event read, span checked
//   ... by kind: xml.stack().push(*ev, xml.decoder()), event_text(...), check_strict(...) ...
//   xml.open_unit(ev->offset) when a translation unit starts; xml.close_unit() when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interchange/element.hpp"
#include "model/interchange_error.hpp"
#include "xml/input.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::interchange {

struct InputLimits {
  std::uint64_t event_bytes = xml::k64MiB;     // per event, and per translation unit from its "<"
  std::uint64_t retained_bytes = xml::k64MiB;  // the retained context
  std::size_t nesting = 256;
};

class ContextStack {
 public:
  explicit ContextStack(InputLimits limits = {}) : limits_(limits) {}

  // A start or empty-element tag: nesting limit, decoded name, attributes (label "XML
  // attribute"), charge. Nothing is kept on failure.
  InterchangeResult<void> push(const xml::Event& tag, const xml::Decoder& decoder);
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

// The tokenizer over a BudgetedInput with the per-event and per-unit budget.
class XmlInput {
 public:
  explicit XmlInput(xml::BudgetedInput input, InputLimits limits = {}, xml::TokenizerOptions options = {});
  XmlInput(XmlInput&&) = delete;

  // Sets the budget, reads one event and checks its span.
  xml::XmlResult next();

  void open_unit(std::uint64_t start_offset) {
    unit_open_ = true;
    unit_start_ = start_offset;
  }
  void close_unit() { unit_open_ = false; }

  const xml::Decoder& decoder() const { return tokenizer_.decoder(); }
  xml::Tokenizer& tokenizer() { return tokenizer_; }
  ContextStack& stack() { return stack_; }
  const InputLimits& limits() const { return limits_; }

 private:
  xml::BudgetedInput input_;
  InputLimits limits_;
  xml::Tokenizer tokenizer_;
  ContextStack stack_;
  bool unit_open_ = false;
  std::uint64_t unit_start_ = 0;
};

}  // namespace quvex::interchange
