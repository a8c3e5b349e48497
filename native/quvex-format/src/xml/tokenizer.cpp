/*
 * Splits XML bytes into events and keeps the stack of open element names. next calls read_event,
 * which looks at the first byte and has collect gather one whole construct with a finder that
 * knows where it ends; markup_event then cuts markup into name and data. A construct inside one
 * chunk is only viewed, and one that crosses chunks is copied to the event buffer, so an event's
 * views hold only until the next call. Bytes stay undecoded here apart from the choice of decoder.
 * Attributes are split and unescaped later, on demand, by AttributeCursor and attribute_value.
 */
#include "xml/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"
#include "xml/chars.hpp"
#include "xml/input.hpp"

namespace quvex::xml {
namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that end a name in a tag, by class, so that a name scan tests one table entry per byte.
enum : unsigned char { kSpace = 1, kEquals = 2, kSlash = 4, kClose = 8 };
// Each class is one bit, so a caller can join several into one stop set: an element name ends at
// kSpace, kSlash or kClose, an attribute name at kSpace or kEquals.
constexpr auto kTagByte = [] {
  std::array<unsigned char, 256> t{};
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kSpace;
  t['='] = kEquals;
  t['/'] = kSlash;
  t['>'] = kClose;
  return t;
}();
// The first index >= i below `end` whose byte has a class in `stop`, else `end`.
inline std::size_t scan_to(std::string_view d, std::size_t i, std::size_t end, unsigned char stop) {
  while (i < end && !(kTagByte[static_cast<unsigned char>(d[i])] & stop)) ++i;
  return i;
}

// First index >= from holding "<" or "&", or npos. The same pass clears `plain` when a byte
// before the answer is neither ASCII U+0020..U+007F nor tab, LF or CR.
inline std::size_t find_text_end(std::string_view d, std::size_t from, bool& plain) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  std::size_t n = d.size(), i = from;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), low = _mm_set1_epi8(0x1F),
                tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  // Whole blocks of 16 only, so that no load reads past the end; the scalar loop below takes the
  // tail, or everything without SSE2.
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp))));
    // Signed compare: bytes of 0x80 and above are below 0x1F too.
    __m128i ok = _mm_or_si128(_mm_cmpgt_epi8(v, low),
                              _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    // The complement also sets the bits above 15, which stand for no byte, hence the mask.
    unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
    if (m) {
      // Only bytes before the first hit count. With m = 0b101000 the lowest set bit is 0b1000, and
      // less 1 that is 0b0111: bytes 0 to 2. What follows belongs to the next event and must not
      // clear `plain` here.
      if (bad & ((m & (0u - m)) - 1)) plain = false;
      return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    if (bad) plain = false;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '<' || c == '&') return i;
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) plain = false;
  }
  return std::string_view::npos;
}

// The end of a start tag from `from`, one past its ">", or npos: quotes are skipped, `quote`
// holding the open one across calls. The same pass clears `plain` when a byte before the end is
// not ASCII U+0020..U+007F or is "&" (is_plain_ascii(tag, false, '&')).
inline std::size_t find_tag_end(std::string_view d, std::size_t from, char& quote, bool& plain) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  std::size_t n = d.size(), i = from;
#if defined(__SSE2__)
  const __m128i gt = _mm_set1_epi8('>'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), low = _mm_set1_epi8(0x1F),
                amp = _mm_set1_epi8('&');
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed compare: bytes of 0x80 and above are below 0x1F too.
    __m128i ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpgt_epi8(v, low));
    unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
    // Inside quotes only the same quote character matters, so ">" and the other quote are passed
    // over.
    __m128i hit = quote ? _mm_cmpeq_epi8(v, _mm_set1_epi8(quote))
                        : _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (!m) {
      if (bad) plain = false;
      i += 16;
      continue;
    }
    const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
    // Bytes behind the hit are left out because the next round loads and tests them again from the
    // new `i`.
    if (bad & ((1u << j) - 1)) plain = false;
    const char c = static_cast<char>(p[i + j]);
    i += j + 1;
    if (quote)
      quote = 0;
    else if (c == '>')
      return i;
    else
      quote = c;
  }
#endif
  // In `a="x>y">` the ">" at index 4 is inside quotes and is skipped; the one at index 7 ends the
  // tag, so the answer is 8.
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (quote) {
      if (c == static_cast<unsigned char>(quote)) quote = 0;
    } else if (c == '>') {
      return i + 1;
    } else if (c == '"' || c == '\'') {
      quote = static_cast<char>(c);
    }
    if (c < 0x20 || c >= 0x80 || c == '&') plain = false;
  }
  return std::string_view::npos;
}

// Only `a` is folded to upper case, so `b` must already be upper case, as "<!DOCTYPE" is.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// Whether `data` can still become `word` (ASCII case ignored when `ci`), and whether it has.
enum class Prefix { No, Partial, Full };
Prefix match_prefix(std::string_view data, std::string_view word, bool ci) {
  // Only the common length is compared: against "<!--", the data "<!-" is Partial, "<!--x" is Full
  // and "<!x" is No.
  std::size_t n = std::min(data.size(), word.size());
  if (ci ? !iequals_ascii(data.substr(0, n), word.substr(0, n)) : data.substr(0, n) != word.substr(0, n))
    return Prefix::No;
  return n == word.size() ? Prefix::Full : Prefix::Partial;
}

}  // namespace

std::string_view event_kind_name(EventKind k) {
  // Indexed by the enum's value, so the names must keep the order of EventKind.
  static constexpr std::string_view kNames[] = {"start",   "empty", "end", "text", "ref",     "cdata",
                                                "comment", "decl",  "pi",  "doctype", "eof"};
  return kNames[static_cast<int>(k)];
}

Tokenizer::Tokenizer(ByteSource& source, TokenizerOptions options) : source_(source), options_(options) {}
// source_ and budgeted_ refer to the same object; budgeted_ only adds the concrete type.
Tokenizer::Tokenizer(BudgetedInput& source, TokenizerOptions options)
    : source_(source), budgeted_(&source), options_(options) {}

// BudgetedInput is final: through budgeted_ these calls are not virtual.
inline std::uint64_t Tokenizer::source_remaining() const { return budgeted_ ? budgeted_->remaining() : source_.remaining(); }
inline void Tokenizer::source_consume(std::size_t n) {
  if (budgeted_)
    budgeted_->consume(n);
  else
    source_.consume(n);
}
inline IoResult<std::string_view> Tokenizer::source_fill(std::size_t want) {
  return budgeted_ ? budgeted_->fill(want) : source_.fill(want);
}

void EventBuffer::reserve(std::size_t n) {
  if (n <= cap_) return;
  std::unique_ptr<char[]> fresh(new char[n]);
  if (size_) std::memcpy(fresh.get(), data_.get(), size_);
  data_ = std::move(fresh);
  cap_ = n;
}

void EventBuffer::append(std::string_view s) {
  // `s` must not view this buffer: when it grows, the old bytes are freed before the copy below.
  reserve(size_ + s.size());
  if (!s.empty()) std::memcpy(data_.get() + size_, s.data(), s.size());
  size_ += s.size();
}

void EventBuffer::trim(std::size_t trim, std::size_t keep) {
  // The content is dropped in either case; only a capacity above `trim` is swapped for a block of
  // `keep` bytes.
  size_ = 0;
  if (cap_ > trim) {
    data_.reset(new char[keep]);
    cap_ = keep;
  }
}

// An event that was gathered in this buffer loses its bytes here, so its views must no longer be
// in use.
void Tokenizer::trim_event_buffer() { buf_.trim(kEventBufferTrim, kEventBufferKeep); }

// Growth is capped at what the source may still hand out, so a 64 MiB event never reserves 128.
void Tokenizer::append_capped(std::string_view bytes) {
  std::size_t need = buf_.size() + bytes.size();
  if (need > buf_.capacity()) {
    // With capacity 4096, 4000 bytes held, 1000 to add and 2000 left in the source, doubling gives
    // 8192, the source allows 6000 and the need is 5000, so 6000 is reserved. The need wins
    // whenever the cap is lower.
    std::uint64_t cap = std::max<std::uint64_t>(need, std::min<std::uint64_t>(
                                                          std::max<std::uint64_t>(saturating_mul(buf_.capacity(), 2), 4096),
                                                          saturating_add(buf_.size(), source_remaining())));
    buf_.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(cap, need)));
  }
  buf_.append(bytes);
}

XmlResult Tokenizer::fail_syntax(std::uint64_t at, std::string_view what) {
  // After this, each further call of next answers Eof instead of reading on from the middle of a
  // broken construct.
  done_ = true;
  std::string s = "syntax error at byte ";
  append_decimal(s, at);
  s.append(": ").append(what);
  return XmlResult(InterchangeError::xml(std::move(s)));
}

XmlResult Tokenizer::fail_io(IoError e) {
  done_ = true;
  // An error that is not the system's, such as a spent budget, is a matter of the input and
  // becomes an Xml error.
  if (e.is_os_error()) return XmlResult(InterchangeError::io(std::move(e)));
  return XmlResult(InterchangeError::xml("I/O error: " + e.message));
}

// At least `want` unconsumed bytes at pos_ if the source has them; consumes what is behind pos_.
bool Tokenizer::ensure(std::size_t want) {
  // A true answer does not promise `want` bytes: at the end of input the chunk may be shorter or
  // empty, and callers test for that.
  if (chunk_.size() - pos_ >= want) return true;
  // Consumed bytes stay where they are until the fill.
  if (keep_) keep_->append(keep_from_, static_cast<std::size_t>(chunk_.data() + pos_ - keep_from_));
  if (pos_ > 0) {
    source_consume(pos_);
    // The sum of base_ and pos_ stays the same here, so byte positions in events and errors do not
    // jump at a fill.
    base_ += pos_;
    pos_ = 0;
  }
  // The fill may move or overwrite the bytes behind the old view, and a failed fill must not leave
  // it in place.
  chunk_ = {};
  auto r = source_fill(want);
  if (!r) {
    keep_ = nullptr;
    // The bool result cannot carry the error, so it waits here for read_event to report.
    pending_ = std::make_unique<InterchangeError>(InterchangeError::io(std::move(r).error()));
    return false;
  }
  chunk_ = *r;
  keep_from_ = chunk_.data();
  return true;
}

// Collects the construct starting at pos_ until `find(data, from)` answers its end (one past
// it), kMore, or kFault. The construct is a view into the chunk when it ends there, else it is
// gathered in the event buffer. With `end_ok`, the end of input ends the construct.
constexpr std::size_t kCollectPiece = 1024;

// A false answer has three causes, which the caller tells apart in this order: pending_ holds a
// failed fill, `at_end` means the input ran out, and otherwise the finder left fault_ and
// fault_at_.
template <class Finder>
bool Tokenizer::collect(Finder&& find, bool end_ok, std::string_view& out, bool& at_end) {
  at_end = false;
  std::string_view first = chunk_.substr(pos_);
  std::size_t e = find(first, 0);
  if (e == kFault) return false;
  if (e != kMore) {
    out = first.substr(0, e);
    pos_ += e;
    return true;
  }
  buf_.clear();
  // The start must be copied before the next fill replaces the chunk it lies in.
  append_capped(first);
  pos_ = chunk_.size();
  for (;;) {
    // The finder resumes at the first byte it has not seen, so a long construct is not scanned
    // again from its start for each piece.
    std::size_t scanned = buf_.size();
    if (pos_ == chunk_.size()) {
      if (!ensure(1)) return false;
      if (chunk_.empty()) {
        at_end = true;
        if (!end_ok) return false;
        out = buf_;
        return true;
      }
    }
    // A construct that crosses a chunk's end usually ends soon after: the next chunk is taken
    // in pieces that double with what was gathered, not copied whole.
    const std::size_t take = std::min(chunk_.size() - pos_, std::max<std::size_t>(kCollectPiece, buf_.size()));
    append_capped(chunk_.substr(pos_, take));
    e = find(std::string_view(buf_), scanned);
    if (e == kFault) return false;
    if (e != kMore) {
      // The piece may reach beyond the construct. With 476 bytes held, 1024 taken and the end at
      // 1100, the excess is 400: pos_ moves by 624 and the other 400 bytes stay in the chunk for
      // the next event.
      std::size_t excess = buf_.size() - e;
      pos_ += take - excess;
      buf_.shrink_to(e);
      out = buf_;
      return true;
    }
    pos_ += take;
  }
}

std::size_t Tokenizer::find_markup_end(std::string_view d, std::size_t from) {
  // The kind is settled once per construct, as soon as enough bytes are there, and markup_ then
  // holds it for later calls on the same construct.
  if (markup_ == Markup::Unknown) {
    if (d.size() < 2) return kMore;
    char c = d[1];
    if (c == '/') {
      markup_ = Markup::EndTag;
    } else if (c == '?') {
      markup_ = Markup::Pi;
    } else if (c == '!') {
      // A chunk may end within the opening, so "<!" or "<!-" asks for more bytes; a fault is
      // raised only when none of the three words can still match.
      Prefix com = match_prefix(d, "<!--", false), cd = match_prefix(d, "<![CDATA[", false),
             dt = match_prefix(d, "<!DOCTYPE", true);
      if (com == Prefix::Full) markup_ = Markup::Comment;
      else if (cd == Prefix::Full) markup_ = Markup::CData;
      else if (dt == Prefix::Full) markup_ = Markup::Doctype;
      else if (com == Prefix::Partial || cd == Prefix::Partial || dt == Prefix::Partial) return kMore;
      else {
        fault_ = "unknown markup after \"<!\"";
        fault_at_ = 0;
        return kFault;
      }
    } else if (is_space(c) || c == '>') {
      fault_ = "\"<\" not followed by a name";
      fault_at_ = 0;
      return kFault;
    } else {
      markup_ = Markup::StartTag;
    }
    // Earlier calls that answered kMore only looked at the opening, so the search for the end has
    // to begin at the front.
    from = 0;
  }
  auto find_word = [&](std::string_view word, std::size_t min) -> std::size_t {
    // The search steps back by the word's length less one to catch a terminator cut by a piece:
    // for "-->" and `from` 100 it starts at 98. `min` keeps the opening from serving as the end,
    // so "<!-->" is not yet a closed comment and "<?>" not a closed instruction.
    std::size_t start = std::max(min, from >= word.size() - 1 ? from - (word.size() - 1) : 0);
    if (start > d.size()) return kMore;
    std::size_t i = d.find(word, start);
    return i == std::string_view::npos ? kMore : i + word.size();
  };
  switch (markup_) {
    case Markup::StartTag: {
      // quote_ and tag_plain_ are members because the tag may arrive in several pieces and the
      // scan must go on in the same state.
      const std::size_t e = find_tag_end(d, std::max<std::size_t>(from, 1), quote_, tag_plain_);
      return e == std::string_view::npos ? kMore : e;
    }
    case Markup::EndTag: {
      // Quotes have no meaning in an end tag, so the first ">" closes it.
      const void* q = from < d.size() ? std::memchr(d.data() + from, '>', d.size() - from) : nullptr;
      return q ? static_cast<std::size_t>(static_cast<const char*>(q) - d.data()) + 1 : kMore;
    }
    case Markup::Comment: return find_word("-->", 4);
    case Markup::CData: return find_word("]]>", 9);
    case Markup::Pi: return find_word("?>", 2);
    case Markup::Doctype: {
      // States: 0 outside, 1 in the internal subset, 2 in a subset comment; quote_ on top.
      for (std::size_t i = std::max<std::size_t>(from, 9); i < d.size(); ++i) {
        char c = d[i];
        // Tested before quotes, so that an apostrophe in a comment does not open a quoted string.
        if (doctype_state_ == 2) {
          if (c == '>' && i >= 2 && d[i - 1] == '-' && d[i - 2] == '-') doctype_state_ = 1;
        } else if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (doctype_state_ == 0) {
          // A ">" ends the DOCTYPE only outside the subset. In `<!DOCTYPE a [<!ELEMENT a ANY>]>`
          // the first ">" is passed in state 1, "]" goes back to state 0, and the last ">" is the
          // end.
          if (c == '[') doctype_state_ = 1;
          else if (c == '>') return i + 1;
        } else if (c == ']') {
          doctype_state_ = 0;
        } else if (c == '-' && i >= 3 && d.substr(i - 3, 4) == "<!--") {
          doctype_state_ = 2;
        }
      }
      return kMore;
    }
    case Markup::Unknown: break;
  }
  return kMore;
}

bool Tokenizer::start() {
  started_ = true;
  // Four bytes cover the longest pattern below; a shorter input is fine, since `has` then simply
  // fails to match.
  if (!ensure(4)) return false;
  std::string_view d = chunk_.substr(pos_);
  auto has = [&](std::string_view p) { return d.substr(0, p.size()) == p; };
  using namespace std::literals;
  if (has("\xEF\xBB\xBF")) {
    bom_length_ = 3;
  } else if (has("\xFF\xFE")) {
    bom_length_ = 2;
    decoder_ = Decoder(Encoding::Utf16Le);
  } else if (has("\xFE\xFF")) {
    bom_length_ = 2;
    decoder_ = Decoder(Encoding::Utf16Be);
  } else if (has("<\0?\0"sv)) {
    // The sv suffix is needed: as a plain C string the pattern would stop at its first NUL and
    // match any "<".
    decoder_ = Decoder(Encoding::Utf16Le);
  } else if (has("\0<\0?"sv)) {
    decoder_ = Decoder(Encoding::Utf16Be);
  }
  // Also true when UTF-16 was recognised without a byte order mark. An encoding named in the XML
  // declaration is then ignored.
  encoding_from_bom_ = bom_length_ != 0 || decoder_.encoding() != Encoding::Utf8;
  // The mark gives no event but still counts in positions: after a UTF-8 mark the first event is
  // at byte 3.
  pos_ += bom_length_;
  return true;
}

// The source is told what was consumed before each event is handed out, so that a caller can
// change its limit between events. The rest of the chunk is kept, cut to what the source may
// still hand out; a fill is made only when it runs short.
XmlResult Tokenizer::next() {
  const std::uint64_t room = source_remaining();
  // If the caller has lowered the budget since the last event, the kept chunk can be longer than
  // allowed. The bytes cut off are not lost, since they were never consumed and a later fill
  // offers them again.
  if (chunk_.size() > room) chunk_ = chunk_.substr(0, static_cast<std::size_t>(room));
  XmlResult r = read_event();
  // Done after failures too, so the source and base_ agree with what was read. The event's views
  // stay usable, as consuming does not overwrite bytes.
  if (pos_ > 0) {
    source_consume(pos_);
    base_ += pos_;
    chunk_.remove_prefix(pos_);
    pos_ = 0;
  }
  return r;
}

XmlResult Tokenizer::read_event() {
  if (done_) return Event{EventKind::Eof, event_start_, {}, {}, {}};
  if (!started_ && !start()) return fail_io(pending_->io_error());
  if (pos_ == chunk_.size() && !ensure(1)) return fail_io(pending_->io_error());
  const std::uint64_t at = event_start_ = offset();
  // An empty chunk after a successful ensure is the end of input.
  if (chunk_.size() == pos_) {
    done_ = true;
    return Event{EventKind::Eof, at, {}, {}, {}};
  }
  std::string_view raw;
  bool at_end = false;
  char c = chunk_[pos_];
  // A reference is an event of its own, so "a&amp;b" comes out as Text, Reference, Text, and the
  // reader joins them.
  if (c == '&') {
    bool ok = collect(
        [this](std::string_view d, std::size_t from) -> std::size_t {
          for (std::size_t i = std::max<std::size_t>(from, 1); i < d.size(); ++i) {
            char x = d[i];
            if (x == ';') return i + 1;
            // Stopping at these bytes reports a stray "&" close to where it stands, instead of
            // searching the rest of the input for a ";".
            if (x == ' ' || x == '<' || x == '&') {
              fault_ = "reference not closed by \";\"";
              fault_at_ = i;
              return kFault;
            }
          }
          return kMore;
        },
        false, raw, at_end);
    if (!ok) {
      if (pending_) return fail_io(pending_->io_error());
      if (at_end) return fail_syntax(offset(), "end of input inside a reference");
      // fault_at_ counts from the start of the construct, so `at` makes it a position in the
      // input.
      return fail_syntax(at + fault_at_, fault_);
    }
    // For "&amp;" the name is the three bytes "amp", without "&" and ";".
    return Event{EventKind::Reference, at, raw, raw.substr(1, raw.size() - 2), {}};
  }
  if (c != '<') {
    bool plain = true;
    bool ok = collect(
        [&plain](std::string_view d, std::size_t from) -> std::size_t {
          std::size_t i = find_text_end(d, from, plain);
          return i == std::string_view::npos ? kMore : i;
        },
        true, raw, at_end);
    // Text may end with the input and its finder raises no fault, which leaves a failed fill as
    // the only cause.
    if (!ok) return fail_io(pending_->io_error());
    Event ev{EventKind::Text, at, raw, {}, raw};
    ev.plain = plain;
    return ev;
  }
  // These four carry the scan from piece to piece within one construct, so each new construct must
  // start them afresh.
  markup_ = Markup::Unknown;
  quote_ = 0;
  doctype_state_ = 0;
  tag_plain_ = true;
  bool ok = collect([this](std::string_view d, std::size_t from) { return find_markup_end(d, from); }, false, raw,
                    at_end);
  if (!ok) {
    if (pending_) return fail_io(pending_->io_error());
    if (at_end) {
      // Indexed by markup_, so the messages must keep the order of Markup, with Unknown first.
      static constexpr std::string_view kInside[] = {"end of input after \"<\"", "end of input inside a tag",
                                                     "end of input inside an end tag", "end of input inside a comment",
                                                     "end of input inside a CDATA section",
                                                     "end of input inside a processing instruction",
                                                     "end of input inside a DOCTYPE"};
      return fail_syntax(offset(), kInside[static_cast<int>(markup_)]);
    }
    return fail_syntax(at + fault_at_, fault_);
  }
  return markup_event(at, raw);
}

XmlResult Tokenizer::markup_event(std::uint64_t at, std::string_view raw) {
  switch (markup_) {
    case Markup::StartTag: {
      const std::size_t n = scan_to(raw, 1, raw.size() - 1, kSpace | kSlash | kClose);
      std::string_view name = raw.substr(1, n - 1);
      std::size_t close = raw.size() - 1;
      // In `<a b="1"/>` the name ends at 2 and the "/" is at 8, so the region is the six bytes `
      // b="1"`. Its leading space is kept because AttributeCursor demands white space before each
      // attribute.
      bool empty = close > n - 1 && close >= 1 && raw[close - 1] == '/' && close - 1 >= n;
      std::string_view region = raw.substr(n, (empty ? close - 1 : close) - n);
      Event ev{empty ? EventKind::EmptyTag : EventKind::StartTag, at, raw, name, region};
      ev.plain = tag_plain_;
      // An empty-element tag opens nothing, so its name is not put on the stack.
      if (empty) return ev;
      // All open names share one string, with their ends beside it: `<root><b>` gives "rootb" and
      // the ends 4 and 5. The copy is needed because `name` is gone after the next call.
      open_names_.append(name);
      open_ends_.push_back(static_cast<std::uint32_t>(open_names_.size()));
      return ev;
    }
    case Markup::EndTag: {
      const std::size_t n = scan_to(raw, 2, raw.size() - 1, kSpace);
      std::string_view name = raw.substr(2, n - 2);
      for (std::size_t i = n; i < raw.size() - 1; ++i)
        if (!is_space(raw[i])) return fail_syntax(at + i, "unexpected byte in an end tag");
      if (name.empty()) return fail_syntax(at + 2, "end tag without a name");
      // Without error_on_unmatched_end, an end tag with nothing open is handed out like any other,
      // and the caller must deal with it.
      if (open_ends_.empty()) {
        if (options_.error_on_unmatched_end) {
          return XmlResult(InterchangeError::xml("ill-formed document: unexpected </" + std::string(name) + ">"));
        }
        return Event{EventKind::EndTag, at, raw, name, {}};
      }
      std::size_t top_end = open_ends_.back();
      open_ends_.pop_back();
      // A name begins where the one below it ends: with ends 4 and 5, "b" is popped as the range
      // from 4 to 5.
      std::size_t top_begin = open_ends_.empty() ? 0 : open_ends_.back();
      std::string_view top = std::string_view(open_names_).substr(top_begin, top_end - top_begin);
      const bool match = equal_bytes(top, name);
      std::string message;
      // Built before the resize below, which cuts off the bytes that `top` views.
      if (!match) message = "ill-formed document: expected </" + std::string(top) + ">, found </" + std::string(name) + ">";
      open_names_.resize(top_begin);
      // Unlike fail_syntax this leaves done_ unset, and the name is already popped, so a further
      // call reads on after this tag.
      if (!match) return XmlResult(InterchangeError::xml(std::move(message)));
      return Event{EventKind::EndTag, at, raw, name, {}};
    }
    case Markup::Comment: {
      // Four bytes of "<!--" and three of "-->"; find_markup_end has made sure that the two do not
      // overlap.
      std::string_view content = raw.substr(4, raw.size() - 7);
      if (options_.check_comments) {
        std::size_t dd = content.find("--");
        // A final "-" counts too, because it forms "--" with the terminator: the content "a-" is
        // reported at its second byte.
        if (dd != std::string_view::npos || (!content.empty() && content.back() == '-'))
          return fail_syntax(at + 4 + (dd != std::string_view::npos ? dd : content.size() - 1), "\"--\" inside a comment");
      }
      return Event{EventKind::Comment, at, raw, {}, content};
    }
    case Markup::CData: return Event{EventKind::CData, at, raw, {}, raw.substr(9, raw.size() - 12)};
    case Markup::Doctype: return Event{EventKind::Doctype, at, raw, {}, raw.substr(9, raw.size() - 10)};
    case Markup::Pi: {
      std::string_view body = raw.substr(2, raw.size() - 4);
      std::size_t t = 0;
      while (t < body.size() && !is_space(body[t])) ++t;
      std::string_view target = body.substr(0, t);
      if (target.empty()) return fail_syntax(at + 2, "processing instruction without a target");
      while (t < body.size() && is_space(body[t])) ++t;
      std::string_view content = body.substr(t);
      if (target == "xml") {
        // Only a declaration at the very start may choose the decoder. A later one is still a
        // Declaration event but changes nothing, and neither does an unknown label.
        if (at == bom_length_ && !encoding_from_bom_) {
          if (auto label = declared_encoding(content)) {
            if (auto enc = encoding_for_label(*label)) decoder_ = Decoder(*enc);
          }
        }
        return Event{EventKind::Declaration, at, raw, target, content};
      }
      return Event{EventKind::ProcessingInstruction, at, raw, target, content};
    }
    case Markup::Unknown: break;
  }
  return fail_syntax(at, "unknown markup");
}

std::optional<std::string_view> declared_encoding(std::string_view d) {
  std::size_t i = 0;
  // Each name and value is stepped over in turn, so the word "encoding" inside another value is
  // not mistaken for the name. Any malformed pair ends the search without an answer.
  while (i < d.size()) {
    while (i < d.size() && is_space(d[i])) ++i;
    std::size_t n = i;
    while (n < d.size() && !is_space(d[n]) && d[n] != '=') ++n;
    std::string_view name = d.substr(i, n - i);
    while (n < d.size() && is_space(d[n])) ++n;
    if (n >= d.size() || d[n] != '=') return std::nullopt;
    ++n;
    while (n < d.size() && is_space(d[n])) ++n;
    if (n >= d.size() || (d[n] != '"' && d[n] != '\'')) return std::nullopt;
    std::size_t close = d.find(d[n], n + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (name == "encoding") return d.substr(n + 1, close - n - 1);
    i = close + 1;
  }
  return std::nullopt;
}

bool AttributeCursor::fault(const char* what, std::string_view name) {
  // The fault sticks: each later call of next answers false, and error can still be asked for it.
  failed_ = true;
  fault_ = what;
  if (!name.empty()) {
    fault_.append(" ");
    append_quoted(fault_, name);
  }
  return false;
}

InterchangeError AttributeCursor::error() const { return InterchangeError::xml("attribute error: " + fault_); }

bool AttributeCursor::next(RawAttribute& out) {
  if (failed_) return false;
  const std::string_view r = region_;
  std::size_t i = pos_;
  std::size_t ws = i;
  while (i < r.size() && is_space(r[i])) ++i;
  if (i >= r.size()) {
    pos_ = i;
    return false;
  }
  // Checked after the end test, so a region may end right after a value, but `a="1"b="2"` fails at
  // "b".
  if (i == ws) return fault("no white space before an attribute", {});
  std::size_t n = scan_to(r, i, r.size(), kSpace | kEquals);
  std::string_view name = r.substr(i, n - i);
  if (name.empty()) return fault("attribute without a name", {});
  while (n < r.size() && is_space(r[n])) ++n;
  if (n >= r.size() || r[n] != '=') return fault("attribute without \"=\":", name);
  ++n;
  while (n < r.size() && is_space(r[n])) ++n;
  if (n >= r.size() || (r[n] != '"' && r[n] != '\'')) return fault("attribute value without quotes:", name);
  // The value ends at the same quote character that opened it, so the other one may stand inside.
  std::size_t close = r.find(r[n], n + 1);
  if (close == std::string_view::npos) return fault("attribute value not closed:", name);
  // Few names are compared one by one without allocating. The first name beyond kInlineNames moves
  // them all into a set, which keeps a tag with very many attributes from costing quadratic time.
  if (seen_count_ <= kInlineNames) {
    for (std::size_t k = 0; k < seen_count_; ++k)
      if (equal_bytes(std::string_view(seen_[k].data, seen_[k].size), name))
        return fault("duplicate attribute", name);
    if (seen_count_ < kInlineNames) {
      // Only the address and length are kept, so the region's bytes must stay in place while the
      // cursor is in use.
      seen_[seen_count_++] = Seen{name.data(), name.size()};
    } else {
      seen_set_ = std::make_unique<std::unordered_set<std::string_view>>();
      for (const Seen& s : seen_) seen_set_->emplace(s.data, s.size);
      seen_set_->insert(name);
      // This lifts the count above kInlineNames, which sends each later name to the set.
      ++seen_count_;
    }
  } else if (!seen_set_->insert(name).second) {
    return fault("duplicate attribute", name);
  }
  out = RawAttribute{name, r.substr(n + 1, close - n - 1)};
  pos_ = close + 1;
  return true;
}

InterchangeResult<std::string_view> attribute_value(std::string_view raw, const Decoder& decoder, std::string& scratch) {
  // A buffer apart from `scratch`, because the loop below reads the decoded text while it writes
  // to `scratch`.
  std::string decoded_scratch;
  auto decoded = decoder.decode_view(raw, decoded_scratch);
  if (!decoded) return err(InterchangeError::xml(decoder.error_text()));
  std::string_view v = *decoded;
  std::size_t special = 0;
  while (special < v.size() && v[special] != '&' && v[special] != '\t' && v[special] != '\n' && v[special] != '\r')
    ++special;
  if (special == v.size()) {
    // The same address means that nothing was decoded into a buffer, so the answer can view `raw`;
    // otherwise it must move to `scratch`, as the local buffer ends here.
    if (v.data() == raw.data()) return v;
    scratch = decoded_scratch;
    return std::string_view(scratch);
  }
  scratch.clear();
  scratch.reserve(v.size());
  scratch.append(v.substr(0, special));
  for (std::size_t i = special; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\t' || c == '\n') {
      scratch.push_back(' ');
    } else if (c == '\r') {
      scratch.push_back(' ');
      // A CR LF pair becomes one space, not two: "a\r\nb" gives "a b".
      if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
    } else if (c == '&') {
      std::size_t semi = i + 1;
      while (semi < v.size() && v[semi] != ';' && v[semi] != '&' && !is_space(v[semi])) ++semi;
      if (semi >= v.size() || v[semi] != ';')
        return err(InterchangeError::xml("attribute error: reference not closed by \";\" in a value"));
      // The name is already UTF-8 here.
      auto r = unescape_xml_text(v.substr(i + 1, semi - i - 1), Decoder(Encoding::Utf8), scratch);
      if (!r) return err(InterchangeError::xml(r.error().text()));
      // The loop's own step passes the ";". What the reference stands for was appended directly
      // and is not looked at again, so a line feed written as "&#10;" is not turned into a space.
      i = semi;
    } else {
      scratch.push_back(c);
    }
  }
  return std::string_view(scratch);
}

}  // namespace quvex::xml
