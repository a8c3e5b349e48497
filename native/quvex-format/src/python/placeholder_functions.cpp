// detect_placeholders, canonicalize_placeholders and reform_placeholders.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "entries.hpp"
#include "placeholder.hpp"

namespace quvex::py {
namespace {

namespace ph = quvex::placeholder;

// The seven option parameters follow the text parameters in every placeholder function.
#define QUVEX_PLACEHOLDER_OPTION_PARAMS                                                  \
  {"syntaxes", "None"}, {"gettext_flags", "None"}, {"auto_detect", "True"},              \
      {"max_input_bytes", "None"}, {"max_occurrences", "None"},                          \
      {"max_placeholder_bytes", "None"}, {"max_nesting", "None"}

// Converts the option arguments starting at parameter `first`, in parameter order, and builds
// the record; every failure is raised.
PyResult<ph::PlaceholderOptions> options_from(const Args& a, std::size_t first) {
  // The offsets below follow the order of the option macro: with first = 1 the syntaxes are
  // parameter 1, the flags 2, auto_detect 3 and the four limits 4 to 7. Reordering the macro means
  // changing them here too.
  auto syntaxes = a.optional_str_sequence(first);
  if (!syntaxes.ok()) return raised();
  auto flags = a.optional_str_sequence(first + 1);
  if (!flags.ok()) return raised();
  auto auto_detect = a.flag(first + 2, true);
  if (!auto_detect.ok()) return raised();
  // An omitted limit stays empty, which leaves the choice of a default to the options builder. The
  // order is input bytes, occurrences, placeholder bytes, nesting.
  std::optional<std::uint64_t> limits[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = a.optional_u64(first + 3 + i);
    if (!v.ok()) return raised();
    limits[i] = v.value();
  }
  auto built = ph::build_placeholder_options(syntaxes.value(), flags.value(), auto_detect.value(),
                                             limits[0], limits[1], limits[2], limits[3]);
  if (!built.ok()) {
    const ph::PlaceholderOptionError& e = built.error();
    // A failure that carries a placeholder error is raised as that kind; other bad options become
    // a ValueError.
    if (e.placeholder) return raise_placeholder_error(ph::placeholder_error_message(*e.placeholder));
    return raise_value_error(e.message());
  }
  return std::move(built).value();
}

Err<Raised> raise_engine_error(const ph::PlaceholderError& e) {
  return raise_placeholder_error(ph::placeholder_error_message(e));
}

// The 9-tuple of one occurrence; null with the host's exception set when an object cannot be
// made.
Ref occurrence_tuple(ph::PlaceholderSyntax syntax, ph::PlaceholderRole role,
                     ph::PlaceholderValueType value_type, std::string_view key, std::uint64_t start,
                     std::uint64_t end, bool has_key_span, std::uint64_t key_begin,
                     std::uint64_t key_end, std::string_view text) {
  // Without a key span both of its positions are None, so the tuple has nine items in either case.
  Ref items[9] = {
      new_str(ph::syntax_name(syntax)),
      new_str(ph::role_name(role)),
      new_str(ph::value_type_name(value_type)),
      new_str(key),
      new_uint(start),
      new_uint(end),
      has_key_span ? new_uint(key_begin) : none(),
      has_key_span ? new_uint(key_end) : none(),
      new_str(text),
  };
  // Checked before the tuple is made, so that no null item gets into it; items already made are
  // released by their Ref.
  for (const Ref& item : items)
    if (!item) return raised();
  Ref tuple = Ref::steal(PyTuple_New(9));
  if (!tuple) return raised();
  // PyTuple_SET_ITEM steals the reference, hence the release: a Ref that kept its pointer would
  // drop the object a second time.
  for (Py_ssize_t i = 0; i < 9; ++i) PyTuple_SET_ITEM(tuple.get(), i, items[i].release());
  return tuple;
}

// The list of tuples of `count` occurrences, the i-th made by tuple_at(i).
template <class TupleAt>
Ref tuple_list(std::size_t count, TupleAt&& tuple_at) {
  // The list starts with null slots that are filled in order. If tuple_at fails midway, dropping
  // the list releases the tuples stored so far and skips the slots that are still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return raised();
  for (std::size_t i = 0; i < count; ++i) {
    Ref t = tuple_at(i);
    if (!t) return raised();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t.release());
  }
  return list;
}

// The span list of this thread, kept between calls while it is small. A call takes it for its
// own use, so that a call made meanwhile on the same thread (a finalizer run by a collection
// while tuples are made) works on a list of its own.
class SpanBuffer {
 public:
  // Moving the list out leaves the thread's list empty, so a nested call starts with an empty one
  // while this call keeps its own.
  SpanBuffer() : spans(std::move(kept())) {}
  ~SpanBuffer() {
    // A list that grew past 4096 spans is freed, so that one large text does not pin its memory to
    // the thread.
    if (spans.capacity() > 4096) return;
    // Clearing keeps the capacity, which is what the next call on this thread reuses.
    spans.clear();
    kept() = std::move(spans);
  }
  SpanBuffer(const SpanBuffer&) = delete;
  SpanBuffer& operator=(const SpanBuffer&) = delete;

  std::vector<ph::OccurrenceSpan> spans;

 private:
  static std::vector<ph::OccurrenceSpan>& kept() {
    thread_local std::vector<ph::OccurrenceSpan> list;
    return list;
  }
};

constexpr Param kDetectParams[] = {{"text"}, QUVEX_PLACEHOLDER_OPTION_PARAMS};
constexpr Signature kDetect{"detect_placeholders", kDetectParams};

Ref detect_body(const Args& a) {
  // Arguments are converted while the GIL is held, text first and then the options, so a bad text
  // is reported before a bad option.
  auto text = a.str(0);
  if (!text.ok()) return raised();
  auto options = options_from(a, 1);
  if (!options.ok()) return raised();
  // The spans refer to this copy until the tuples are made.
  std::string native(text.value());
  if (native.size() > ph::kMaxSpanTextBytes) {
    // Too long for spans: records holding their own strings, and the copy freed at once.
    auto found = without_gil([&] {
      auto r = ph::detect_text_placeholders(native, options.value());
      // The swap gives up the copy's memory before the GIL is taken again, so the input and the
      // host tuples do not occupy memory together. The records must not refer to the text after
      // this point.
      std::string().swap(native);
      return r;
    });
    if (!found.ok()) return raise_engine_error(found.error());
    const auto& occ = found.value();
    return tuple_list(occ.size(), [&](std::size_t i) {
      const ph::PlaceholderOccurrence& o = occ[i];
      // The zeros are fillers that occurrence_tuple ignores when there is no key span.
      return occurrence_tuple(o.syntax, o.role, o.value_type, o.key, o.start, o.end,
                              o.key_span.has_value(), o.key_span ? o.key_span->first : 0,
                              o.key_span ? o.key_span->second : 0, o.text);
    });
  }
  SpanBuffer buffer;
  const std::vector<ph::OccurrenceSpan>& spans = buffer.spans;
  // The engine fills the buffer without the GIL. That works because neither the native copy nor
  // the span list is a host object.
  auto found = without_gil(
      [&] { return ph::detect_placeholder_spans(native, options.value(), buffer.spans); });
  if (!found.ok()) return raise_engine_error(found.error());
  ph::SpanKeys keys(native);
  return tuple_list(spans.size(), [&](std::size_t i) {
    const ph::OccurrenceSpan& o = spans[i];
    // Start and end are offsets into the native copy, so the occurrence's text is cut from it:
    // start 3 and end 7 give the four bytes from offset 3.
    return occurrence_tuple(o.syntax, o.role, o.value_type, keys.key(o), o.start, o.end,
                            o.has_key_span, o.key_begin, o.key_end,
                            std::string_view(native).substr(o.start, o.end - o.start));
  });
}

constexpr Param kCanonicalizeParams[] = {{"text"}, QUVEX_PLACEHOLDER_OPTION_PARAMS};
constexpr Signature kCanonicalize{"canonicalize_placeholders", kCanonicalizeParams};

Ref canonicalize_body(const Args& a) {
  auto text = a.str(0);
  if (!text.ok()) return raised();
  auto options = options_from(a, 1);
  if (!options.ok()) return raised();
  // A native copy is taken because the text is worked on without the GIL, and it can then be freed
  // as soon as the result exists.
  std::string native(text.value());
  auto form = without_gil([&] {
    auto r = ph::canonicalize_text_placeholders(native, options.value());
    std::string().swap(native);
    return r;
  });
  if (!form.ok()) return raise_engine_error(form.error());
  Ref canonical = new_str(form->canonical_text);
  if (!canonical) return raised();
  Ref signature = new_str(form->signature);
  if (!signature) return raised();
  // PyTuple_Pack takes references of its own, so the two Refs may release theirs on return.
  return Ref::steal(PyTuple_Pack(2, canonical.get(), signature.get()));
}

constexpr Param kReformParams[] = {{"candidate_source"}, {"candidate_target"}, {"query_source"},
                                   QUVEX_PLACEHOLDER_OPTION_PARAMS};
constexpr Signature kReform{"reform_placeholders", kReformParams};

Ref reform_body(const Args& a) {
  // The three texts are copied in parameter order: candidate source, candidate target, query
  // source. The options therefore start at parameter 3.
  std::string texts[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = a.str(i);
    if (!t.ok()) return raised();
    texts[i].assign(t.value());
  }
  auto options = options_from(a, 3);
  if (!options.ok()) return raised();
  auto reformed = without_gil([&] {
    auto r = ph::reform_text_placeholders(texts[0], texts[1], texts[2], options.value());
    // All three copies are freed before the result is turned into host objects, whether or not the
    // engine succeeded.
    for (std::string& t : texts) std::string().swap(t);
    return r;
  });
  if (!reformed.ok()) return raise_engine_error(reformed.error());
  Ref text = new_str(reformed->text);
  if (!text) return raised();
  Ref changed = new_bool(reformed->changed);
  if (!changed) return raised();
  Ref signature = new_str(reformed->signature);
  if (!signature) return raised();
  return Ref::steal(PyTuple_Pack(3, text.get(), changed.get(), signature.get()));
}

#undef QUVEX_PLACEHOLDER_OPTION_PARAMS

}  // namespace

const FunctionEntry entry_detect_placeholders = function<kDetect, detect_body>();
const FunctionEntry entry_canonicalize_placeholders = function<kCanonicalize, canonicalize_body>();
const FunctionEntry entry_reform_placeholders = function<kReform, reform_body>();

}  // namespace quvex::py
