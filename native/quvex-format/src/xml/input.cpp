#include "xml/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "xml/chars.hpp"

namespace quvex::xml {

// ---- BudgetedInput ----

namespace {
[[gnu::cold]] IoError budget_spent() { return IoError::custom(IoCondition::InvalidData, std::string(kEventBudgetMessage)); }
}  // namespace

IoResult<BudgetedInput> BudgetedInput::open_file(const std::string& path) {
  auto fd = open_retrying(path, O_RDONLY);
  if (!fd) return err(std::move(fd).error());
  BudgetedInput in;
  in.fd_ = *fd;
  in.buf_.reset(new char[kBufferSize]);
  return in;
}

BudgetedInput BudgetedInput::from_owned(std::string bytes) {
  BudgetedInput in;
  in.owned_ = std::move(bytes);
  in.is_span_ = true;
  return in;
}

BudgetedInput BudgetedInput::from_borrowed(std::string_view bytes) {
  BudgetedInput in;
  in.span_ = bytes;
  in.is_span_ = true;
  return in;
}

BudgetedInput::BudgetedInput(BudgetedInput&& o) noexcept
    : fd_(o.fd_), offset_(o.offset_), buf_(std::move(o.buf_)), pos_(o.pos_), end_(o.end_), eof_(o.eof_),
      owned_(std::move(o.owned_)), span_(o.span_), is_span_(o.is_span_), budget_(o.budget_) {
  o.fd_ = -1;
}

BudgetedInput::~BudgetedInput() {
  if (fd_ >= 0) ::close(fd_);
}

// A spent budget fails only when bytes remain: the end of input stays the end of input.
IoResult<std::string_view> BudgetedInput::fill(std::size_t want) {
  if (is_span_) {
    std::string_view all = owned_.empty() ? span_ : std::string_view(owned_);
    std::string_view rest = all.substr(pos_);
    if (budget_ == 0 && !rest.empty()) return err(budget_spent());
    return rest.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), budget_)));
  }
  if (end_ - pos_ < want && !eof_) {
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < want && !eof_) {
      auto got = read_at(fd_, buf_.get() + end_, kBufferSize - end_, offset_);
      if (!got) return err(std::move(got).error());
      if (*got == 0) eof_ = true;
      end_ += *got;
      offset_ += *got;
    }
  }
  std::size_t n = end_ - pos_;
  if (budget_ == 0 && n > 0) return err(budget_spent());
  return std::string_view(buf_.get() + pos_, static_cast<std::size_t>(std::min<std::uint64_t>(n, budget_)));
}

// ---- context ----

namespace {

[[gnu::cold]] InterchangeError retained_error() { return InterchangeError::message("XML retained context exceeds 64 MiB"); }

bool is_white_space_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    if (!d.valid || !unicode::is_white_space(d.scalar)) return false;
    i += d.length;
  }
  return true;
}

InterchangeResult<std::string_view> decode_or(std::string_view bytes, const Decoder& decoder, std::string& scratch,
                                              const char* prefix) {
  auto v = decoder.decode_view(bytes, scratch);
  if (!v) {
    std::string m = prefix;
    m.append(decoder.error_text());
    return err(InterchangeError::message(std::move(m)));
  }
  return *v;
}

}  // namespace

InterchangeResult<void> ContextStack::push(const Event& tag, const Decoder& decoder) {
  if (items_.size() >= limits_.nesting) return err(InterchangeError::message("XML nesting exceeds 256 elements"));
  ContextElement el;
  std::string scratch;
  auto name = decode_or(tag.name, decoder, scratch, "");
  if (!name) return err(std::move(name).error());
  el.name.assign(*name);
  el.code = element_code(element_local_name(el.name));
  el.container = is_container_code(el.code);
  std::uint64_t size = saturating_add(el.name.size(), 80);
  AttributeCursor cur(tag.data);
  RawAttribute a;
  while (cur.next(a)) {
    auto an = decode_or(a.name, decoder, scratch, "");
    if (!an) return err(std::move(an).error());
    std::string attr_name(*an);
    auto value = attribute_value(a.value, decoder, scratch);
    if (!value) return err(std::move(value).error());
    QUVEX_TRY(check_event_chars(*value, "XML attribute"));
    size = saturating_add(size, saturating_add(attr_name.size() + value->size(), 48));
    el.attributes.emplace_back(std::move(attr_name), std::string(*value));
  }
  if (cur.failed()) return err(cur.error());
  std::uint64_t total = saturating_add(retained_, size);
  if (total > limits_.retained_bytes) return err(retained_error());
  retained_ = total;
  el.size = size;
  items_.push_back(std::move(el));
  return {};
}

InterchangeResult<void> ContextStack::retain_text(std::string_view text) {
  if (items_.empty()) return {};
  ContextElement& top = items_.back();
  if (top.container && is_white_space_text(text)) return {};
  std::uint64_t charge = saturating_add(text.size(), 80);
  std::uint64_t total = saturating_add(retained_, charge);
  if (total > limits_.retained_bytes) return err(retained_error());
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
  if (items_.empty() || el.container) {
    retained_ -= std::min(retained_, el.size);
    return;
  }
  ContextElement& parent = items_.back();
  parent.size = saturating_add(parent.size, el.size);
  parent.children.push_back(ContextNode{{}, std::make_unique<ContextElement>(std::move(el))});
}

ContextElement ContextStack::take_top() {
  ContextElement el = std::move(items_.back());
  items_.pop_back();
  retained_ -= std::min(retained_, el.size);
  return el;
}

// ---- the decode and check table ----

InterchangeResult<std::string_view> event_text(const Event& ev, const Decoder& decoder, bool strict, std::string& scratch) {
  switch (ev.kind) {
    case EventKind::Text: {
      auto t = decode_or(ev.data, decoder, scratch, "cannot decode XML text: ");
      if (!t) return t;
      QUVEX_TRY(check_event_chars(*t, "XML text"));
      return t;
    }
    case EventKind::CData: {
      auto t = decode_or(ev.data, decoder, scratch, "cannot decode XML CDATA: ");
      if (!t) return t;
      QUVEX_TRY(check_event_chars(*t, "XML CDATA"));
      return t;
    }
    case EventKind::Reference: {
      scratch.clear();
      QUVEX_TRY(unescape_xml_text(ev.name, decoder, scratch));
      if (!ev.name.empty() && ev.name[0] == '#') {
        auto d = utf8::decode(scratch, 0);
        QUVEX_TRY(check_char_reference(d.scalar));
      }
      return std::string_view(scratch);
    }
    case EventKind::Comment:
    case EventKind::ProcessingInstruction:
    case EventKind::Doctype: {
      if (!strict) return std::string_view();
      static constexpr const char* kDecode[] = {"cannot decode XML comment: ", "cannot decode XML processing instruction: ",
                                                "cannot decode XML doctype: "};
      static constexpr std::string_view kLabel[] = {"XML comment", "XML processing instruction", "XML doctype"};
      int i = ev.kind == EventKind::Comment ? 0 : ev.kind == EventKind::ProcessingInstruction ? 1 : 2;
      // A processing instruction is checked whole, target included.
      std::string_view bytes = i == 1 ? ev.raw.substr(2, ev.raw.size() - 4) : ev.data;
      auto t = decode_or(bytes, decoder, scratch, kDecode[i]);
      if (!t) return t;
      QUVEX_TRY(check_event_chars(*t, kLabel[i]));
      return std::string_view();
    }
    default: return std::string_view();
  }
}

InterchangeResult<void> check_tag_strict(const Event& tag, const Decoder& decoder) {
  std::string scratch;
  auto name = decode_or(tag.name, decoder, scratch, "cannot decode XML element name: ");
  if (!name) return err(std::move(name).error());
  QUVEX_TRY(check_event_chars(*name, "XML element name"));
  AttributeCursor cur(tag.data);
  RawAttribute a;
  while (cur.next(a)) {
    auto an = decode_or(a.name, decoder, scratch, "cannot decode XML attribute name: ");
    if (!an) return err(std::move(an).error());
    QUVEX_TRY(check_event_chars(*an, "XML attribute name"));
    auto value = attribute_value(a.value, decoder, scratch);
    if (!value) return err(std::move(value).error());
    QUVEX_TRY(check_event_chars(*value, "XML attribute value"));
  }
  if (cur.failed()) return err(cur.error());
  return {};
}

// ---- XmlInput ----

XmlInput::XmlInput(BudgetedInput input, InputLimits limits, TokenizerOptions options)
    : input_(std::move(input)), limits_(limits), tokenizer_(input_, options), stack_(limits) {}

XmlResult XmlInput::next() {
  const std::uint64_t start = tokenizer_.offset();
  std::uint64_t budget = limits_.event_bytes;
  if (unit_open_) {
    std::uint64_t used = start - std::min(start, unit_start_);
    budget = used >= budget ? 0 : budget - used;
  }
  input_.set_budget(budget);
  XmlResult ev = tokenizer_.next();
  if (!ev) return ev;
  // Unreachable with the budget above; kept so that no path hands out a larger event.
  std::uint64_t end = tokenizer_.offset();
  if (end - ev->offset > limits_.event_bytes || (unit_open_ && end - unit_start_ > limits_.event_bytes))
    return XmlResult(InterchangeError::message(std::string(kEventBudgetMessage)));
  return ev;
}

}  // namespace quvex::xml
