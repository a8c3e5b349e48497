/*
 * Hands the tokenizer bytes from a file or a span under a byte budget, and turns the events that
 * come back into decoded, checked text. The tokenizer alternates fill, which answers a view of the
 * unread bytes, with consume, which moves past them and lowers the budget. For a file, a fill can
 * shift the buffer, so an earlier view must not be used after it. Text is checked in its UTF-8
 * form, and an answer may view the event's bytes or the caller's scratch, so both must outlive it.
 */
#include "xml/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "xml/chars.hpp"

namespace quvex::xml {

// ---- BudgetedInput ----

std::string event_budget_message(std::uint64_t limit) {
  return limit_message("XML event or translation unit exceeds ", limit);
}

namespace {
[[gnu::cold]] IoError budget_spent(std::uint64_t limit) {
  return IoError::custom(IoCondition::InvalidData, event_budget_message(limit));
}
}  // namespace

IoResult<BudgetedInput> BudgetedInput::open_file(const std::string& path) {
  auto fd = open_retrying(path, O_RDONLY);
  if (!fd) return err(std::move(fd).error());
  BudgetedInput in;
  // From here the destructor closes the descriptor, also when the allocation below throws.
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
      owned_(std::move(o.owned_)), span_(o.span_), is_span_(o.is_span_), budget_(o.budget_), limit_(o.limit_) {
  // The moved-from object must not close the descriptor that now belongs to this one.
  o.fd_ = -1;
}

BudgetedInput::~BudgetedInput() {
  if (fd_ >= 0) ::close(fd_);
}

// A spent budget fails only when bytes remain: the end of input stays the end of input.
IoResult<std::string_view> BudgetedInput::fill(std::size_t want) {
  if (is_span_) {
    // The view of owned_ is made afresh on each call: a stored one could dangle after a move,
    // since a short string keeps its bytes inside the object.
    std::string_view all = owned_.empty() ? span_ : std::string_view(owned_);
    std::string_view rest = all.substr(pos_);
    if (budget_ == 0 && !rest.empty()) return err(budget_spent(limit_));
    // `want` plays no part for a span: with 100 bytes left and a budget of 40, the answer is 40
    // bytes.
    return rest.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), budget_)));
  }
  if (end_ - pos_ < want && !eof_) {
    // The unread tail moves to the front to make room for the reads below; `want` must not exceed
    // kBufferSize.
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < want && !eof_) {
      auto got = read_at(fd_, buf_.get() + end_, kBufferSize - end_, offset_);
      if (!got) return err(std::move(got).error());
      // A read of zero bytes is the end of the file, and eof_ keeps later fills from reading
      // again.
      if (*got == 0) eof_ = true;
      end_ += *got;
      offset_ += *got;
    }
  }
  std::size_t n = end_ - pos_;
  if (budget_ == 0 && n > 0) return err(budget_spent(limit_));
  return std::string_view(buf_.get() + pos_, static_cast<std::size_t>(std::min<std::uint64_t>(n, budget_)));
}

// ---- the decode and check table ----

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
      // unescape_xml_text appends, so text left from an earlier event has to go first.
      scratch.clear();
      QUVEX_TRY(unescape_xml_text(ev.name, decoder, scratch));
      // Only numeric references, such as "#65", get this check on the character they stand for.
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
      // One index serves both arrays, so their rows must stay in the same order.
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
    // This reuses the scratch that may hold the name, so the name is checked first.
    auto value = attribute_value(a.value, decoder, scratch);
    if (!value) return err(std::move(value).error());
    QUVEX_TRY(check_event_chars(*value, "XML attribute value"));
  }
  // next answers false at the end of the list and on a fault alike; only failed tells them apart.
  if (cur.failed()) return err(cur.error());
  return {};
}

}  // namespace quvex::xml
