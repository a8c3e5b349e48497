/*
 * Holds the chain of open XML elements as a stack under a running byte charge, and reads tokenizer
 * events under a byte budget. A start tag pushes an element, text joins the innermost one, and a
 * pop hands the finished element to its parent or drops it, so a subtree is built from the inside
 * out. An element's charge moves with it and is given back only when it leaves the stack without
 * joining a parent. While a unit is open, the read budget counts from the unit's start.
 */
#include "interchange/unit_input.hpp"

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {

// ---- context ----

namespace {

[[gnu::cold]] InterchangeError retained_error(std::uint64_t limit) {
  return InterchangeError::message(retained_context_message(limit));
}

// True for empty text. A malformed sequence counts as content, so such text is kept.
bool is_white_space_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    if (!d.valid || !unicode::is_white_space(d.scalar)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace

InterchangeResult<void> ContextStack::push(const xml::Event& tag, const xml::Decoder& decoder) {
  if (items_.size() >= limits_.nesting) return err(InterchangeError::message(nesting_message(limits_.nesting)));
  ContextElement el;
  std::string scratch;
  auto name = xml::decode_or(tag.name, decoder, scratch, "");
  if (!name) return err(std::move(name).error());
  el.name.assign(*name);
  el.code = element_code(xml::element_local_name(el.name));
  el.container = is_container_code(el.code);
  // A flat 80 per element and 48 per attribute go on top of the decoded bytes: `note` with
  // from="dev" charges 84 + 55 = 139.
  std::uint64_t size = saturating_add(el.name.size(), 80);
  xml::AttributeCursor cur(tag.data);
  xml::RawAttribute a;
  while (cur.next(a)) {
    auto an = xml::decode_or(a.name, decoder, scratch, "");
    if (!an) return err(std::move(an).error());
    std::string attr_name(*an);
    auto value = xml::attribute_value(a.value, decoder, scratch);
    if (!value) return err(std::move(value).error());
    QUVEX_TRY(xml::check_event_chars(*value, "XML attribute"));
    size = saturating_add(size, saturating_add(attr_name.size() + value->size(), 48));
    el.attributes.emplace_back(std::move(attr_name), std::string(*value));
  }
  if (cur.failed()) return err(cur.error());
  std::uint64_t total = saturating_add(retained_, size);
  if (total > limits_.retained_bytes) return err(retained_error(limits_.retained_bytes));
  retained_ = total;
  el.size = size;
  items_.push_back(std::move(el));
  return {};
}

InterchangeResult<void> ContextStack::retain_text(std::string_view text) {
  if (items_.empty()) return {};
  ContextElement& top = items_.back();
  if (top.container && is_white_space_text(text)) return {};
  // Charged on every call, even when the text is appended to the last text node and makes no new
  // one.
  std::uint64_t charge = saturating_add(text.size(), 80);
  std::uint64_t total = saturating_add(retained_, charge);
  if (total > limits_.retained_bytes) return err(retained_error(limits_.retained_bytes));
  retained_ = total;
  top.size = saturating_add(top.size, charge);
  if (!top.children.empty() && !top.children.back().element) top.children.back().text.append(text);
  else top.children.push_back(ContextNode{std::string(text), nullptr});
  return {};
}

void ContextStack::pop() {
  if (items_.empty()) return;
  ContextElement el = std::move(items_.back());
  items_.pop_back();
  // A dropped element gives its charge back. One that joins its parent leaves `retained_` alone
  // and adds its size to the parent's, so the whole subtree is released with the ancestor that
  // holds it.
  if (items_.empty() || el.container) {
    retained_ -= std::min(retained_, el.size);
    return;
  }
  ContextElement& parent = items_.back();
  parent.size = saturating_add(parent.size, el.size);
  parent.children.push_back(ContextNode{{}, std::make_unique<ContextElement>(std::move(el))});
}

// The stack must not be empty. The size given back includes the children already popped into the
// element.
ContextElement ContextStack::take_top() {
  ContextElement el = std::move(items_.back());
  items_.pop_back();
  retained_ -= std::min(retained_, el.size);
  return el;
}

// ---- XmlInput ----

XmlInput::XmlInput(xml::BudgetedInput input, InputLimits limits, xml::TokenizerOptions options)
    : input_(std::move(input)), limits_(limits), tokenizer_(input_, options), stack_(limits) {
  input_.set_limit(limits_.event_bytes);
}

xml::XmlResult XmlInput::next() {
  const std::uint64_t start = tokenizer_.offset();
  std::uint64_t budget = limits_.event_bytes;
  if (unit_open_) {
    // With a limit of 100, a unit begun at offset 40 and a read starting at 110, 70 are used and
    // 30 remain. A unit at its limit gets a budget of 0 rather than a wrapped difference.
    std::uint64_t used = start - std::min(start, unit_start_);
    budget = used >= budget ? 0 : budget - used;
  }
  input_.set_budget(budget);
  xml::XmlResult ev = tokenizer_.next();
  if (!ev) return ev;
  // Unreachable with the budget above; kept so that no path hands out a larger event.
  std::uint64_t end = tokenizer_.offset();
  if (end - ev->offset > limits_.event_bytes || (unit_open_ && end - unit_start_ > limits_.event_bytes))
    return xml::XmlResult(InterchangeError::message(xml::event_budget_message(limits_.event_bytes)));
  return ev;
}

}  // namespace quvex::interchange
