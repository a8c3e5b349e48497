// The XML pull tokenizer: cuts raw bytes into events without decoding, expanding or normalising
// anything. No DTD processing: a DOCTYPE is reported as one event and never interpreted, so
// nothing external is loaded and no entity is expanded.
//
// Use:
//   Tokenizer tok(source);                 // source: any ByteSource (BudgetedInput, ...)
//   for (;;) {
//     auto ev = tok.next();                // XmlResult: an Event or an InterchangeError
//     if (!ev) { ...ev.error()...; }       // Xml (syntax, ill-formed) or Io (OS read error)
//     else if (ev->kind == EventKind::Eof) break;
//   }
// - Every event carries the offset of its first byte (a BOM counts) and its bytes: `raw` is the
//   whole construct, `name`/`data` are views into it. The views stay valid until the next call.
// - Texts stop before "<" and "&" (not consumed) and are never empty; CR LF is kept as read.
//   A reference "&name;" is its own event with the raw name ("#65", "#x41", "amp", "nbsp").
// - Start tags give the raw name and the raw attribute region; iterate it lazily with
//   AttributeCursor and turn values into text with attribute_value().
// - After a syntax or I/O error only Eof follows. An end tag that does not match the open start
//   tag is an ill-formed error and reading goes on (the tag is popped); an end tag with nothing
//   open is delivered (or an error with `error_on_unmatched_end`).
// - The encoding comes from the BOM (UTF-8, UTF-16LE/BE, and UTF-16 sniffed without one), else
//   from the label of a declaration at the very start, else UTF-8; decoder() answers it once
//   the first event has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/io_error.hpp"
#include "model/interchange_error.hpp"
#include "xml/encoding.hpp"

namespace quvex::xml {

class BudgetedInput;

// A buffered byte source. fill(want) answers the unconsumed bytes, at least `want` (at most 16)
// of them unless the input ends or the source's limit allows fewer; empty at the end of input.
// An earlier answer is invalid after fill; consume(n) gives up the first n bytes answered, and
// the rest of the answer stays valid until the next fill.
// A source with a limit fails fill with an error that is not an OS error once it is spent;
// the tokenizer reports that as Xml "I/O error: {text}".
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual IoResult<std::string_view> fill(std::size_t want) = 0;
  virtual void consume(std::size_t n) = 0;
  // How many more bytes may be consumed at most (sizes the event buffer's growth).
  virtual std::uint64_t remaining() const = 0;
};

// A borrowed span without a limit (tests, fuzzing, benchmarks).
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::string_view bytes) : bytes_(bytes) {}
  IoResult<std::string_view> fill(std::size_t) override { return bytes_.substr(pos_); }
  void consume(std::size_t n) override { pos_ += n; }
  std::uint64_t remaining() const override { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

enum class EventKind : std::uint8_t {
  StartTag,     // name, data = attribute region
  EmptyTag,     // name, data = attribute region (without the "/")
  EndTag,       // name
  Text,         // data
  Reference,    // name: between "&" and ";"
  CData,        // data
  Comment,      // data
  Declaration,  // name "xml", data = the pseudo-attributes
  ProcessingInstruction,  // name = target, data = content after the white space
  Doctype,      // data = everything after "<!DOCTYPE" up to the final ">"
  Eof,
};

std::string_view event_kind_name(EventKind k);

struct Event {
  EventKind kind = EventKind::Eof;
  std::uint64_t offset = 0;
  std::string_view raw;
  std::string_view name;
  std::string_view data;
  // Found in the scan that found the event's end. Text: every byte of `data` is ASCII
  // U+0020..U+007F, tab, LF or CR. Start and empty tags: every byte of `raw` is ASCII
  // U+0020..U+007F other than "&" (is_plain_ascii(raw, false, '&')).
  bool plain = false;
};

// An event or an error; the error lives on the heap so that the usual path carries a pointer.
class [[nodiscard]] XmlResult {
 public:
  XmlResult(const Event& e) : event_(e) {}
  explicit XmlResult(InterchangeError e) : error_(std::make_unique<InterchangeError>(std::move(e))) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Event& operator*() const { return event_; }
  const Event* operator->() const { return &event_; }
  const InterchangeError& error() const { return *error_; }
  InterchangeError take_error() { return std::move(*error_); }

 private:
  Event event_;
  std::unique_ptr<InterchangeError> error_;
};

struct TokenizerOptions {
  bool check_comments = false;          // "--" inside a comment is a syntax error
  bool error_on_unmatched_end = false;  // an end tag with nothing open is an ill-formed error
};

// The event buffer: grows to exactly what it is asked for (std::string may double past it).
class EventBuffer {
 public:
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  operator std::string_view() const { return {data_.get(), size_}; }
  void clear() { size_ = 0; }
  void shrink_to(std::size_t n) { size_ = n; }
  void reserve(std::size_t n);
  void append(std::string_view s);
  // Empties the buffer; one that grew past `trim` gets a fresh one of `keep` bytes.
  void trim(std::size_t trim, std::size_t keep);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

class Tokenizer {
 public:
  static constexpr std::size_t kEventBufferKeep = 65536;
  static constexpr std::size_t kEventBufferTrim = 1048576;

  explicit Tokenizer(ByteSource& source, TokenizerOptions options = {});
  // The reader's source: its calls, made for every event, are direct and inlined.
  explicit Tokenizer(BudgetedInput& source, TokenizerOptions options = {});

  XmlResult next();

  const Decoder& decoder() const { return decoder_; }
  // Offset of the next byte to read.
  std::uint64_t offset() const { return base_ + pos_; }
  std::size_t depth() const { return open_ends_.size(); }
  std::size_t bom_length() const { return bom_length_; }
  // Resets the event buffer, replacing it by a small one when it grew past 1 MiB.
  void trim_event_buffer();
  std::size_t event_buffer_capacity() const { return buf_.capacity(); }
  // The bytes read after the event just answered are appended to `out` as the source gives them
  // up, until keep_stop (which appends the rest read by then) or keep_drop: the input of what
  // follows as it stands, copied in runs rather than event by event.
  void keep_start(std::string& out) {
    keep_ = &out;
    keep_from_ = chunk_.data();
  }
  void keep_stop() {
    if (!keep_) return;
    keep_->append(keep_from_, static_cast<std::size_t>(chunk_.data() - keep_from_));
    keep_ = nullptr;
  }
  void keep_drop() { keep_ = nullptr; }

 private:
  enum class Markup : std::uint8_t { Unknown, StartTag, EndTag, Comment, CData, Pi, Doctype };
  enum Found : std::size_t { kMore = static_cast<std::size_t>(-1), kFault = static_cast<std::size_t>(-2) };

  XmlResult read_event();
  bool start();
  bool ensure(std::size_t want);
  XmlResult fail_syntax(std::uint64_t at, std::string_view what);
  XmlResult fail_io(IoError e);
  template <class Finder>
  bool collect(Finder&& find, bool end_ok, std::string_view& out, bool& at_end);
  std::size_t find_markup_end(std::string_view data, std::size_t from);
  XmlResult markup_event(std::uint64_t at, std::string_view raw);
  void append_capped(std::string_view bytes);
  std::uint64_t source_remaining() const;
  void source_consume(std::size_t n);
  IoResult<std::string_view> source_fill(std::size_t want);

  ByteSource& source_;
  BudgetedInput* budgeted_ = nullptr;  // source_ itself when it is one
  TokenizerOptions options_;
  Decoder decoder_;
  std::string_view chunk_;
  std::size_t pos_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t event_start_ = 0;  // where Eof stands after a sticky error
  EventBuffer buf_;
  std::string open_names_;
  std::vector<std::uint32_t> open_ends_;
  std::unique_ptr<InterchangeError> pending_;  // an I/O error met while collecting
  std::string fault_;                          // a syntax fault met by a finder
  std::size_t fault_at_ = 0;
  std::size_t bom_length_ = 0;
  bool started_ = false;
  bool done_ = false;
  bool encoding_from_bom_ = false;
  // Markup scanning state (one construct at a time).
  Markup markup_ = Markup::Unknown;
  char quote_ = 0;
  int doctype_state_ = 0;
  bool tag_plain_ = true;
  std::string* keep_ = nullptr;
  const char* keep_from_ = nullptr;  // in chunk_'s bytes, consumed or not
};

// The attributes of a tag's raw region, one at a time; malformed lists give Xml "attribute
// error: ..." when reached. Names are checked to be unique.
struct RawAttribute {
  std::string_view name;
  std::string_view value;  // between the quotes, raw
};

class AttributeCursor {
 public:
  explicit AttributeCursor(std::string_view region) : region_(region) {}
  // False at the end of the list or on a fault (then failed() is true).
  bool next(RawAttribute& out);
  bool failed() const { return failed_; }
  InterchangeError error() const;

 private:
  bool fault(const char* what, std::string_view name);

  static constexpr std::size_t kInlineNames = 16;

  std::string_view region_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::string fault_;
  // The first names are compared in place (no allocation for the usual short lists); a set
  // takes over past them, made only then (a cursor is made for every tag).
  // Left uninitialised: only the first seen_count_ are read.
  struct Seen {
    const char* data;
    std::size_t size;
  };
  Seen seen_[kInlineNames];
  std::size_t seen_count_ = 0;
  std::unique_ptr<std::unordered_set<std::string_view>> seen_set_;
};

// An attribute value as text: decoded, each tab, LF, CR and CR LF turned into one space, then
// references resolved (so "&#9;" stays a tab). Xml errors for every fault. The answer is `raw`
// itself when nothing changes, else `scratch`.
InterchangeResult<std::string_view> attribute_value(std::string_view raw, const Decoder& decoder, std::string& scratch);

// The encoding label of a declaration's pseudo-attribute region, if it has one.
std::optional<std::string_view> declared_encoding(std::string_view pseudo_attributes);

}  // namespace quvex::xml
