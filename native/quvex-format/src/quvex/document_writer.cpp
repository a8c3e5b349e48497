/*
 * Writes a document as text: a header block, then one block per unit, through a buffered sink that
 * feeds a callback or a file descriptor. DocumentWriter checks a record for repeated keys first,
 * then an Emitter walks its field description and measures each opening or property line before
 * putting it in the sink. The sink keeps its first I/O failure and drops later bytes, so callers
 * ask for the failure after a block instead of after each put. Units are accepted only in the
 * Ready state; a failed write_unit or finish ends that state for good, and finish must be called
 * to push out the last buffered bytes.
 */
#include "quvex/document_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <array>
#include <optional>

#include "base/stop_check.hpp"
#include "base/text.hpp"
#include "model/record_fields.hpp"

namespace quvex::document {

// ---- errors ---------------------------------------------------------------------------------

std::string WriterError::message() const {
  // One overload per kind of error, chosen by std::visit. For example, operation "finish" in state
  // "failed" reads "cannot finish while writer is failed".
  struct Visit {
    std::string operator()(const IoError& e) const { return e.text(); }
    std::string operator()(const WriterDuplicateKey& e) const {
      std::string m("duplicate key ");
      append_quoted(m, e.key);
      m += " in ";
      m += e.path;
      return m;
    }
    std::string operator()(const WriterLineTooLong& e) const {
      std::string m("canonical line is ");
      append_decimal(m, e.length);
      m += " bytes; maximum is ";
      append_decimal(m, e.maximum);
      m += " bytes";
      return m;
    }
    std::string operator()(const WriterInvalidState& e) const {
      std::string m("cannot ");
      m += e.operation;
      m += " while writer is ";
      m += e.state;
      return m;
    }
  };
  return std::visit(Visit{}, error);
}

// ---- the sink -------------------------------------------------------------------------------

OutputSink::OutputSink(Consume consume, void* context)
    : consume_(consume), context_(context), buffer_(new char[kBufferSize]) {}

// The null callback is what makes consume take the descriptor path. The owner is recorded here so
// that a forked child can be told apart from the process that made the sink.
OutputSink OutputSink::to_fd(int fd, std::string_view what) {
  OutputSink sink(nullptr, nullptr);
  sink.fd_ = fd;
  sink.owner_ = ProcessOwner(call_generation());
  sink.what_ = what;
  return sink;
}

// Once a failure is kept, later bytes are dropped without a write, so the output cannot go on
// after a gap and the first cause is the one reported.
void OutputSink::consume(std::string_view bytes) {
  if (failure_ || bytes.empty()) return;
  if (consume_) {
    auto r = consume_(context_, bytes);
    if (!r) failure_ = std::make_unique<IoError>(std::move(r).error());
    return;
  }
  if (stop_requested(false)) {
    failure_ = std::make_unique<IoError>(stopped_error());
    return;
  }
  // Host code or a signal handler may have forked since the call last asked: one getpid a buffer.
  (void)refresh_process();
  while (!bytes.empty()) {
    // The stop checks may run signal handlers, and one may fork.
    if (!owner_.here()) {
      failure_ = std::make_unique<IoError>(fork_child_error(what_));
      return;
    }
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // An interrupted write has taken no bytes, so the same range can be tried again.
    if (n < 0 && errno == EINTR && retry_interrupted()) continue;
    if (n < 0) {
      failure_ = std::make_unique<IoError>(IoError::from_errno(errno));
      return;
    }
    // The range is not empty here, so a result of 0 means no progress, and going on could loop
    // forever.
    if (n == 0) {
      failure_ = std::make_unique<IoError>(IoError::custom(IoCondition::WriteZero, "failed to write whole buffer"));
      return;
    }
    // A write may take part of the range: 100 of 300 bytes leaves 200 for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // A signal that arrives once part is written ends the write short instead of with EINTR.
    if (!bytes.empty() && stop_requested(true)) {
      failure_ = std::make_unique<IoError>(stopped_error());
      return;
    }
  }
}

// The buffer counts as empty afterwards even if the write failed; those bytes are lost, and the
// kept failure tells of it.
void OutputSink::drain() {
  consume(std::string_view(buffer_.get(), used_));
  used_ = 0;
}

// Pending bytes go out first to keep the order. A piece of kBufferSize or more then skips the
// buffer; a smaller one is sure to fit at its start.
void OutputSink::put_slow(std::string_view bytes) {
  drain();
  if (bytes.size() >= kBufferSize) {
    consume(bytes);
    return;
  }
  __builtin_memcpy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

IoResult<void> OutputSink::flush() {
  drain();
  // A copy is returned, so the sink itself stays failed.
  if (failure_) return err(IoError(*failure_));
  return {};
}

// ---- quoted strings -------------------------------------------------------------------------

namespace {

// 0: written as is; otherwise the escape's letter ('u' for \u00xx).
constexpr auto kEscape = [] {
  // Control bytes are all set to 'u' first, then those with a short escape are overwritten, so the
  // order of these lines matters. Bytes from 0x80 up stay 0, which lets UTF-8 sequences through
  // unchanged.
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  return t;
}();

}  // namespace

// Must agree byte for byte with write_quoted_string, because lines are measured with it before
// they are written. The 2 is for the quotes. An escape adds what it needs beyond the byte itself:
// the letter a and a line feed give 2 + 2 + 1 = 5, and a single 0x01 gives 2 + 1 + 5 = 8.
std::uint64_t quoted_length(std::string_view text) {
  std::uint64_t n = saturating_add(2, text.size());
  for (unsigned char c : text) {
    char e = kEscape[c];
    if (e) [[unlikely]] n = saturating_add(n, e == 'u' ? 5 : 1);
  }
  return n;
}

void write_quoted_string(OutputSink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put('"');
  // Start of the plain bytes not yet written. They go to the sink as one piece when an escape or
  // the end of the text is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char e = kEscape[c];
    if (!e) [[likely]] continue;
    sink.put(text.substr(run, i - run));
    if (e == 'u') {
      // The two hex digits are the high and low half of the byte: 0x1f gives 1 and f. Two zeros
      // before them suffice because the table marks only bytes below 0x20 with 'u'.
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      sink.put(std::string_view(u, 6));
    } else {
      const char two[2] = {'\\', e};
      sink.put(std::string_view(two, 2));
    }
    run = i + 1;
  }
  sink.put(text.substr(run));
  sink.put('"');
}

// ---- blocks ---------------------------------------------------------------------------------

namespace {

// Walks a record along its field description, writing each line after its length check. The
// first failure is kept in `error` and stops the walk.
class Emitter {
 public:
  explicit Emitter(OutputSink& out) : out_(out) {}

  std::optional<WriterError> error;

  // The fields of `r` at depth d; a field at its default value is left out unless required.
  template <fields::Described R>
  bool body(std::uint32_t d, const R& r) {
    return fields::all_fields<R>([&](const auto& f) {
      // A field marked as key is left out of the body; a block's label, such as a target's locale,
      // goes in its opening line through `labelled`.
      if (f.has(fields::kKey)) return true;
      if (!f.has(fields::kRequired) && f.of(r) == f.of(fields::kDefault<R>)) return true;
      return emit(d, f.doc, f.of(r));
    });
  }

  // A null label means a block without one. The length leaves out the line feed: keyword unit with
  // label a at depth 0 gives 4 + 2 + 1 + 3 = 10. It is checked before the first byte, so a refused
  // line is never half written.
  bool head(std::uint32_t d, std::string_view keyword, const std::string_view* label) {
    std::uint64_t len = 2 * d + keyword.size() + 2;
    if (label) len = saturating_add(len, saturating_add(1, quoted_length(*label)));
    if (!fits(len)) return false;
    indent(d);
    out_.put(keyword);
    if (label) {
      out_.put(' ');
      write_quoted_string(out_, *label);
    }
    out_.put(std::string_view(" {\n", 3));
    return true;
  }
  // Called only once the body has succeeded; after a failure the block stays open in the sink.
  void close(std::uint32_t d) {
    indent(d);
    out_.put(std::string_view("}\n", 2));
  }

 private:
  // A line exactly at the limit passes. The emitter's failures all start here, so a false result
  // from any of its methods comes with `error` set.
  bool fits(std::uint64_t len) {
    if (len <= kCanonicalLineLimit) [[likely]] return true;
    error = WriterError{WriterLineTooLong{len, kCanonicalLineLimit}};
    return false;
  }
  void indent(std::uint32_t d) {
    static constexpr std::string_view kSpaces = "                                ";
    // substr cuts at the end of kSpaces, so that string must hold at least 2 * d spaces; the
    // length checks count the full indent either way.
    out_.put(kSpaces.substr(0, 2 * d));
  }
  void key(std::uint32_t d, std::string_view k) {
    indent(d);
    out_.put(k);
    out_.put(std::string_view(" = ", 3));
  }

  // Properties.
  bool emit(std::uint32_t d, std::string_view k, const std::string& v) {
    // The 3 is for the " = " that `key` writes. The sum saturates, so a huge length cannot wrap
    // round to a small one and pass the check.
    if (!fits(saturating_add(2 * d + k.size() + 3, quoted_length(v)))) return false;
    key(d, k);
    write_quoted_string(out_, v);
    out_.put('\n');
    return true;
  }
  // Dereferences without a test. `body` leaves out a field equal to its default, so an optional
  // that is empty by default gets here only with a value, unless it is marked required. The other
  // optional overloads rely on the same.
  bool emit(std::uint32_t d, std::string_view k, const std::optional<std::string>& v) { return emit(d, k, *v); }
  bool emit(std::uint32_t d, std::string_view k, std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    if (!fits(2 * d + k.size() + 3 + n)) return false;
    key(d, k);
    out_.put(std::string_view(digits, n));
    out_.put('\n');
    return true;
  }
  bool emit(std::uint32_t d, std::string_view k, const std::optional<std::int64_t>& v) { return emit(d, k, *v); }
  // The word is written bare, without quotes or escapes, so it must come from a fixed set of names
  // and not from document text.
  bool word(std::uint32_t d, std::string_view k, std::string_view w) {
    if (!fits(2 * d + k.size() + 3 + w.size())) return false;
    key(d, k);
    out_.put(w);
    out_.put('\n');
    return true;
  }
  bool emit(std::uint32_t d, std::string_view k, TranslationStatus v) { return word(d, k, status_word(v)); }
  bool emit(std::uint32_t d, std::string_view k, const std::optional<PluralCategory>& v) {
    return word(d, k, plural_category_word(*v));
  }
  bool emit(std::uint32_t d, std::string_view k, TieType v) { return word(d, k, inline_kind_name(v)); }
  bool emit(std::uint32_t d, std::string_view k, const std::vector<std::string>& items) {
    std::uint64_t len = 2 + k.size() + 5;
    for (std::size_t i = 0; i < items.size(); ++i)
      len = saturating_add(len, saturating_add(quoted_length(items[i]), i ? 2 : 0));
    if (!fits(len)) return false;
    indent(d);
    out_.put(k);
    out_.put(std::string_view(" = [", 4));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_.put(std::string_view(", ", 2));
      write_quoted_string(out_, items[i]);
    }
    out_.put(std::string_view("]\n", 2));
    return true;
  }
  // Map lines ("extension" / "attribute").
  bool emit(std::uint32_t d, std::string_view k, const StringMap& map) {
    // One line per pair, in map order, each with its own length check. A pair a and b under the
    // keyword extension at depth 1 measures 2 + 9 + 1 + 3 + 3 + 3 = 21. If a later pair is too
    // long, the earlier lines are already in the sink.
    for (const auto& [mk, mv] : map) {
      const std::uint64_t len =
          saturating_add(saturating_add(2 * d + k.size() + 1, quoted_length(mk)), saturating_add(3, quoted_length(mv)));
      if (!fits(len)) return false;
      indent(d);
      out_.put(k);
      out_.put(' ');
      write_quoted_string(out_, mk);
      out_.put(std::string_view(" = ", 3));
      write_quoted_string(out_, mv);
      out_.put('\n');
    }
    return true;
  }

  // Blocks.
  bool emit(std::uint32_t d, std::string_view k, const TagMap& map) {
    // Each entry becomes a block of its own under the same keyword, with the map's key as its
    // label; an empty map writes nothing.
    for (const auto& [label, tie] : map)
      if (!labelled(d, k, label, tie)) return false;
    return true;
  }
  bool emit(std::uint32_t d, std::string_view k, const std::vector<TargetData>& targets) {
    for (const TargetData& t : targets)
      if (!labelled(d, k, t.locale, t)) return false;
    return true;
  }
  bool emit(std::uint32_t d, std::string_view k, const CommentList& comments) {
    for (const Comment& c : comments)
      if (!emit(d, k, c)) return false;
    return true;
  }
  // All parts share a single block: their fields follow each other in order without braces of
  // their own, so only the order of the lines tells where a part begins.
  bool emit(std::uint32_t d, std::string_view k, const std::vector<SegmentPart>& parts) {
    if (!head(d, k, nullptr)) return false;
    for (const SegmentPart& p : parts)
      if (!std::visit([&](const auto& part) { return body(d + 1, part); }, p)) return false;
    close(d);
    return true;
  }
  template <fields::Described R>
  bool emit(std::uint32_t d, std::string_view k, const R& r) {
    if (!head(d, k, nullptr) || !body(d + 1, r)) return false;
    close(d);
    return true;
  }
  template <fields::Described R>
  bool emit(std::uint32_t d, std::string_view k, const std::optional<R>& r) {
    return emit(d, k, *r);
  }
  template <class R>
  bool labelled(std::uint32_t d, std::string_view k, std::string_view label, const R& r) {
    if (!head(d, k, &label) || !body(d + 1, r)) return false;
    close(d);
    return true;
  }

  OutputSink& out_;
};

// `error` may be dereferenced only when `ok` is false, which holds because a false result always
// passes through `fits`.
WriterResult<void> finish(Emitter& e, bool ok) {
  if (ok) return {};
  return err(std::move(*e.error));
}

}  // namespace

// The result covers line lengths only. I/O failures stay in the sink, and the caller has to ask
// for them; the same goes for write_unit_block.
WriterResult<void> write_document_header(OutputSink& sink, const DocumentHeader& header) {
  sink.put(std::string_view("@quvex 1\ndocument {\n"));
  Emitter e(sink);
  if (!e.body(1, header)) return finish(e, false);
  e.close(0);
  return {};
}

WriterResult<void> write_unit_block(OutputSink& sink, std::string_view unit_id, const Data& data) {
  // The blank line sets the unit apart from the block before it.
  sink.put('\n');
  Emitter e(sink);
  if (!e.head(0, "unit", &unit_id) || !e.body(1, data)) return finish(e, false);
  e.close(0);
  return {};
}

// ---- checks before writing ------------------------------------------------------------------

namespace {

// Small containers are compared pairwise; larger ones go through a registry, as the model's
// duplicate rule does. The answer, the first key equal to an earlier one, is the same.
constexpr std::size_t kPairwiseLimit = 32;

// Gives the index of the first item whose key occurred before, or nullopt: keys a, b, b, a give 2.
// Up to 32 items need at most 496 comparisons and cannot fail; beyond that the registry may return
// an I/O error.
template <class Items, class KeyOf>
IoResult<std::optional<std::size_t>> first_repeat(const Items& items, KeyOf key_of) {
  const std::size_t n = items.size();
  if (n < 2) return std::optional<std::size_t>();
  if (n <= kPairwiseLimit) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (key_of(items[i]) == key_of(items[j])) return std::optional<std::size_t>(i);
    return std::optional<std::size_t>();
  }
  // A fresh registry for each call, so these keys do not mix with the ids of the document's units.
  ids::UnitIdRegistry seen;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = seen.register_unit_id(key_of(items[i]), 2);
    if (!r) return err(std::move(r).error());
    if (!r->inserted()) return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>();
}

std::string_view pair_key(const auto& item) { return item.first; }
std::string_view locale_key(const TargetData& t) { return t.locale; }

// `path` is a callable and runs only when a duplicate is found, so the usual case builds no path
// strings.
template <class Items, class KeyOf, class Path>
WriterResult<void> check(const Items& items, KeyOf key_of, Path&& path) {
  auto r = first_repeat(items, key_of);
  if (!r) return err(WriterError{std::move(r).error()});
  if (!*r) return {};
  return err(WriterError{WriterDuplicateKey{path(), std::string(key_of(items[**r]))}});
}

template <class Items, class Path>
WriterResult<void> check_map(const Items& items, Path&& path) {
  // pair_key is a template, so its bare name cannot be deduced as an argument; the lambda gives
  // `check` a concrete callable.
  return check(items, [](const auto& item) { return pair_key(item); }, std::forward<Path>(path));
}

// base + suffix, or base + "[" + quoted key + "]" + suffix.
std::string join(std::string base, std::string_view suffix) {
  base += suffix;
  return base;
}
std::string keyed(std::string base, std::string_view key, std::string_view suffix) {
  base += '[';
  append_quoted(base, key);
  base += ']';
  base += suffix;
  return base;
}
std::string indexed(std::string base, std::size_t n, std::string_view suffix) {
  base += '[';
  append_decimal(base, n);
  base += ']';
  base += suffix;
  return base;
}

template <class Prefix>
WriterResult<void> check_comments(const CommentList& comments, const Prefix& prefix) {
  // Position of the comment, counted from 0, for the path: a repeat in the second comment is
  // reported under .comments[1].
  std::size_t n = 0;
  for (const Comment& c : comments) {
    QUVEX_TRY(check_map(c.extensions, [&] { return indexed(prefix() + ".comments", n, ".extensions"); }));
    if (c.origin)
      QUVEX_TRY(check_map(c.origin->extensions, [&] { return indexed(prefix() + ".comments", n, ".origin.extensions"); }));
    ++n;
  }
  return {};
}

template <class Prefix>
WriterResult<void> check_tag_attributes(const TagMap& map, const Prefix& map_path) {
  for (const auto& entry : map)
    QUVEX_TRY(check_map(entry.second.attributes, [&] { return keyed(map_path(), entry.first, ".attributes"); }));
  return {};
}

}  // namespace

WriterResult<void> check_header_keys(const DocumentHeader& header) {
  return check_map(header.extensions, [] { return std::string("document.extensions"); });
}

WriterResult<void> check_unit_keys(std::string_view unit_id, const Data& d) {
  auto P = [&] {
    std::string p("unit ");
    append_quoted(p, unit_id);
    return p;
  };
  // Locales come first, because the paths built further down name a target by its locale and would
  // be ambiguous if two targets shared one.
  QUVEX_TRY(check(d.targets, locale_key, [&] { return join(P(), ".targets"); }));
  QUVEX_TRY(check_map(d.extensions, [&] { return join(P(), ".extensions"); }));
  if (d.plural) QUVEX_TRY(check_map(d.plural->extensions, [&] { return join(P(), ".plural.extensions"); }));
  QUVEX_TRY(check_map(d.meta.extensions, [&] { return join(P(), ".meta.extensions"); }));
  QUVEX_TRY(check_comments(d.comments, P));
  if (d.previous_context)
    QUVEX_TRY(check_map(d.previous_context->extensions, [&] { return join(P(), ".previous_context.extensions"); }));
  if (d.next_context)
    QUVEX_TRY(check_map(d.next_context->extensions, [&] { return join(P(), ".next_context.extensions"); }));
  if (d.tags) {
    auto source_map = [&] { return join(P(), ".tags.source_tag_map"); };
    auto target_map = [&] { return join(P(), ".tags.target_tag_map"); };
    QUVEX_TRY(check_map(d.tags->source_tag_map, source_map));
    QUVEX_TRY(check_map(d.tags->target_tag_map, target_map));
    QUVEX_TRY(check_tag_attributes(d.tags->source_tag_map, source_map));
    QUVEX_TRY(check_tag_attributes(d.tags->target_tag_map, target_map));
  }
  for (const TargetData& t : d.targets) {
    // Extends the unit's path with the target's locale in brackets. Like P, it is handed on
    // uncalled and builds its string only for an error.
    auto T = [&] { return keyed(join(P(), ".targets"), t.locale, ""); };
    QUVEX_TRY(check_map(t.extensions, [&] { return join(T(), ".extensions"); }));
    QUVEX_TRY(check_map(t.meta.extensions, [&] { return join(T(), ".meta.extensions"); }));
    QUVEX_TRY(check_comments(t.comments, T));
    if (t.plural) QUVEX_TRY(check_map(t.plural->extensions, [&] { return join(T(), ".plural.extensions"); }));
    if (t.tags) {
      auto map = [&] { return join(T(), ".tags.tag_map"); };
      QUVEX_TRY(check_map(t.tags->tag_map, map));
      QUVEX_TRY(check_tag_attributes(t.tags->tag_map, map));
    }
  }
  return {};
}

// ---- the document ---------------------------------------------------------------------------

DocumentWriter::DocumentWriter(OutputSink sink)
    : sink_(std::move(sink)), ids_(std::make_unique<ids::UnitIdRegistry>()) {}
DocumentWriter::DocumentWriter(DocumentWriter&&) noexcept = default;
DocumentWriter& DocumentWriter::operator=(DocumentWriter&&) noexcept = default;
DocumentWriter::~DocumentWriter() = default;

WriterResult<DocumentWriter> DocumentWriter::start(OutputSink sink, const DocumentHeader& header) {
  // Checked before the first byte is put, so a repeated key leaves the sink untouched.
  QUVEX_TRY(check_header_keys(header));
  DocumentWriter w(std::move(sink));
  QUVEX_TRY(write_document_header(w.sink_, header));
  // The writer reports only what has failed so far; header bytes still in the buffer may fail at a
  // later unit or at finish.
  if (const IoError* e = w.sink_.failure()) return err(WriterError{*e});
  return w;
}

// Reached only when the state is not Ready, so anything but Finished means failed. The state is
// left as it is.
WriterResult<void> DocumentWriter::refuse(std::string_view operation) const {
  return err(WriterError{WriterInvalidState{operation, state_ == State::Finished ? "finished" : "failed"}});
}

// Output may have stopped in the middle of a block, so the writer takes no more units after any
// failure.
WriterResult<void> DocumentWriter::fail(WriterError e) {
  state_ = State::Failed;
  return err(std::move(e));
}

WriterResult<void> DocumentWriter::write_unit(std::string_view unit_id, const Data& data) {
  if (state_ != State::Ready) return refuse("write a unit");
  // A lookup alone at first: a repeated id is reported ahead of faults inside the unit, and the id
  // is registered only after the unit's keys have passed.
  auto seen = ids_->lookup_unit_id(unit_id);
  if (!seen) return fail(WriterError{std::move(seen).error()});
  if (*seen) return fail(WriterError{WriterDuplicateKey{"document.units", std::string(unit_id)}});
  auto checked = check_unit_keys(unit_id, data);
  if (!checked) return fail(std::move(checked).error());
  // Whether the id was inserted need not be asked, since the lookup above has ruled out a repeat.
  auto reg = ids_->register_unit_id(unit_id, 0);
  if (!reg) return fail(WriterError{std::move(reg).error()});
  // A line that is too long shows up only during the walk, when earlier lines of the unit may
  // already be in the sink.
  auto written = write_unit_block(sink_, unit_id, data);
  if (!written) return fail(std::move(written).error());
  if (const IoError* e = sink_.failure()) return fail(WriterError{*e});
  ++units_;
  return {};
}

// Finished is set only after the flush succeeds, so buffered bytes that could not be written turn
// into a failure here. A second call is refused.
WriterResult<void> DocumentWriter::finish() {
  if (state_ != State::Ready) return refuse("finish");
  auto flushed = sink_.flush();
  if (!flushed) return fail(WriterError{std::move(flushed).error()});
  state_ = State::Finished;
  return {};
}

}  // namespace quvex::document
