// The placeholder functions: on one text (detect, project, canonicalize, reform) and on one host
// Data (project, resolve, literalize).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/entries.hpp"
#include "placeholder/placeholder.hpp"
#include "model/retained_size.hpp"
#include "placeholder/projection.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/host_to_records.hpp"
#include "python/host/records_to_host.hpp"

namespace quvex::py {
namespace {

namespace ph = quvex::placeholder;

// The option arguments as converted, before the record is built from them.
struct OptionArgs {
  std::optional<std::vector<std::string>> syntaxes, gettext_flags;
  bool auto_detect;
  std::optional<std::uint64_t> max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting;

  bool operator==(const OptionArgs&) const = default;
};

// The seven option parameters follow the text parameters in every placeholder function, in
// this order, into the member `options` of the function's arguments.
#define QUVEX_PLACEHOLDER_OPTION_PARAMS(A)                                               \
  arg<&A::options, &OptionArgs::syntaxes>("syntaxes", std::nullopt),                     \
      arg<&A::options, &OptionArgs::gettext_flags>("gettext_flags", std::nullopt),       \
      arg<&A::options, &OptionArgs::auto_detect>("auto_detect", true),                   \
      arg<&A::options, &OptionArgs::max_input_bytes>("max_input_bytes", std::nullopt),   \
      arg<&A::options, &OptionArgs::max_occurrences>("max_occurrences", std::nullopt),   \
      arg<&A::options, &OptionArgs::max_placeholder_bytes>("max_placeholder_bytes", std::nullopt), \
      arg<&A::options, &OptionArgs::max_nesting>("max_nesting", std::nullopt)

// The record from converted arguments; a failure is raised.
PyResult<ph::PlaceholderOptions> build_options(const OptionArgs& o) {
  auto built = ph::build_placeholder_options(o.syntaxes, o.gettext_flags, o.auto_detect, o.max_input_bytes,
                                             o.max_occurrences, o.max_placeholder_bytes, o.max_nesting);
  if (!built.ok()) {
    const ph::PlaceholderOptionError& e = built.error();
    if (e.placeholder) return raise_placeholder_error(ph::placeholder_error_message(*e.placeholder));
    return raise_value_error(e.message());
  }
  return std::move(built).value();
}

// The record built from `args`, kept per thread with the arguments it came from (callers mostly
// pass the same options call after call); it holds until this thread asks for other options.
PyResult<ph::PlaceholderOptions*> thread_options(const OptionArgs& args) {
  struct Kept {
    std::optional<OptionArgs> args;
    std::optional<ph::PlaceholderOptions> options;
  };
  thread_local Kept kept;
  if (!kept.args || !(*kept.args == args)) {
    kept.args.reset();
    auto built = build_options(args);
    if (!built.ok()) return raised();
    kept.options = std::move(built).value();
    kept.args = args;
  }
  return &*kept.options;
}

Err<Raised> raise_engine_error(const ph::PlaceholderError& e) {
  return raise_placeholder_error(ph::placeholder_error_message(e));
}

// The strings that recur across the occurrences of one call: the names, by index, and short keys
// and texts ("%s", "{count}") in a small direct-mapped table. A collision only replaces an entry, so
// no text can make a lookup slow; a call with few occurrences makes no table.
class OccurrenceStrings {
 public:
  explicit OccurrenceStrings(std::size_t occurrences) {
    if (occurrences > kShareAbove) shared_.reset(new Shared[kShared]());
  }

  Ref syntax(ph::PlaceholderSyntax v) { return named(syntaxes_[index(v)], ph::syntax_name(v)); }
  Ref role(ph::PlaceholderRole v) { return named(roles_[index(v)], ph::role_name(v)); }
  Ref value_type(ph::PlaceholderValueType v) {
    return named(value_types_[index(v)], ph::value_type_name(v));
  }

  Ref text(std::string_view t) {
    if (!shared_ || t.size() > kSharedBytes) return new_str(t);
    std::uint32_t h = 2166136261u;
    for (unsigned char c : t) h = (h ^ c) * 16777619u;
    Shared& e = shared_[h & (kShared - 1)];
    if (e.str && e.length == t.size() && std::memcmp(e.bytes, t.data(), t.size()) == 0) return e.str;
    Ref s = new_str(t);
    if (s) {
      e.str = s;
      e.length = static_cast<std::uint8_t>(t.size());
      std::memcpy(e.bytes, t.data(), t.size());
    }
    return s;
  }

 private:
  static constexpr std::size_t kShareAbove = 16;
  static constexpr std::size_t kShared = 256;  // a power of two
  static constexpr std::size_t kSharedBytes = 24;
  struct Shared {
    Ref str;
    std::uint8_t length;
    char bytes[kSharedBytes];
  };
  template <class E>
  static std::size_t index(E v) {
    return static_cast<std::size_t>(v);
  }
  static Ref named(Ref& slot, std::string_view name) {
    if (!slot) slot = new_str(name);
    return slot;
  }

  Ref syntaxes_[ph::kSyntaxCount];
  Ref roles_[static_cast<std::size_t>(ph::PlaceholderRole::Markup) + 1];
  Ref value_types_[static_cast<std::size_t>(ph::PlaceholderValueType::Count) + 1];
  std::unique_ptr<Shared[]> shared_;
};

// The 9-tuple of one occurrence; null with the host's exception set when an object cannot be
// made.
Ref occurrence_tuple(OccurrenceStrings& strings, ph::PlaceholderSyntax syntax,
                     ph::PlaceholderRole role, ph::PlaceholderValueType value_type,
                     std::string_view key, std::uint64_t start, std::uint64_t end,
                     bool has_key_span, std::uint64_t key_begin, std::uint64_t key_end,
                     std::string_view text) {
  Ref items[9] = {
      strings.syntax(syntax),
      strings.role(role),
      strings.value_type(value_type),
      strings.text(key),
      new_uint(start),
      new_uint(end),
      has_key_span ? new_uint(key_begin) : none(),
      has_key_span ? new_uint(key_end) : none(),
      strings.text(text),
  };
  for (const Ref& item : items)
    if (!item) return raised();
  Ref tuple = Ref::steal(PyTuple_New(9));
  if (!tuple) return raised();
  for (Py_ssize_t i = 0; i < 9; ++i) PyTuple_SET_ITEM(tuple.get(), i, items[i].release());
  return tuple;
}

// The list of tuples of `count` occurrences, the i-th made by tuple_at(i).
template <class TupleAt>
Ref tuple_list(std::size_t count, TupleAt&& tuple_at) {
  CollectorPause pause;  // every tuple made stays alive in the list
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return raised();
  for (std::size_t i = 0; i < count; ++i) {
    Ref t = tuple_at(i);
    if (!t) return raised();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t.release());
  }
  return list;
}

// The arguments of the functions on one text.
struct TextArgs {
  std::string_view text;
  OptionArgs options;
};
constexpr Param kTextParams[] = {arg<&TextArgs::text>("text"), QUVEX_PLACEHOLDER_OPTION_PARAMS(TextArgs)};

constexpr Signature kDetect{"detect_placeholders", kTextParams};

Ref detect_body(const TextArgs& a) {
  auto options = build_options(a.options);
  if (!options.ok()) return raised();
  // The spans refer to this copy until the tuples are made.
  std::string native;
  if (!copy_text(a.text, native).ok() || !check_signals().ok()) return raised();
  if (native.size() > ph::kMaxSpanTextBytes) {
    // Too long for spans: records holding their own strings, and the copy freed at once.
    auto found = without_gil([&] {
      auto r = ph::detect_text_placeholders(native, options.value());
      std::string().swap(native);
      return r;
    });
    if (!found.ok()) return raise_engine_error(found.error());
    if (!check_signals().ok()) return raised();
    const auto& occ = found.value();
    OccurrenceStrings strings(occ.size());
    return tuple_list(occ.size(), [&](std::size_t i) {
      const ph::PlaceholderOccurrence& o = occ[i];
      return occurrence_tuple(strings, o.syntax, o.role, o.value_type, o.key, o.start, o.end,
                              o.key_span.has_value(), o.key_span ? o.key_span->first : 0,
                              o.key_span ? o.key_span->second : 0, o.text);
    });
  }
  ph::ThreadSpanList buffer;
  const std::vector<ph::OccurrenceSpan>& spans = buffer.spans;
  auto found = without_gil(
      [&] { return ph::detect_placeholder_spans(native, options.value(), buffer.spans); });
  if (!found.ok()) return raise_engine_error(found.error());
  if (!check_signals().ok()) return raised();
  ph::SpanKeys keys(native);
  OccurrenceStrings strings(spans.size());
  return tuple_list(spans.size(), [&](std::size_t i) {
    const ph::OccurrenceSpan& o = spans[i];
    return occurrence_tuple(strings, o.syntax, o.role, o.value_type, keys.key(o), o.start, o.end,
                            o.has_key_span, o.key_begin, o.key_end,
                            std::string_view(native).substr(o.start, o.end - o.start));
  });
}

constexpr Signature kCanonicalize{"canonicalize_placeholders", kTextParams};

Ref canonicalize_body(const TextArgs& a) {
  auto options = build_options(a.options);
  if (!options.ok()) return raised();
  std::string native;
  if (!copy_text(a.text, native).ok() || !check_signals().ok()) return raised();
  auto form = without_gil([&] {
    auto r = ph::canonicalize_text_placeholders(native, options.value());
    std::string().swap(native);
    return r;
  });
  if (!form.ok()) return raise_engine_error(form.error());
  if (!check_signals().ok()) return raised();
  Ref canonical = new_str(form->canonical_text);
  if (!canonical) return raised();
  Ref signature = new_str(form->signature);
  if (!signature) return raised();
  return Ref::steal(PyTuple_Pack(2, canonical.get(), signature.get()));
}

// The three texts come first, in the order the engine takes them.
struct ReformArgs {
  std::string_view candidate_source, candidate_target, query_source;
  OptionArgs options;
};
constexpr Param kReformParams[] = {arg<&ReformArgs::candidate_source>("candidate_source"),
                                   arg<&ReformArgs::candidate_target>("candidate_target"),
                                   arg<&ReformArgs::query_source>("query_source"),
                                   QUVEX_PLACEHOLDER_OPTION_PARAMS(ReformArgs)};
constexpr Signature kReform{"reform_placeholders", kReformParams};

Ref reform_body(const ReformArgs& a) {
  std::string texts[3];
  const std::string_view given[3] = {a.candidate_source, a.candidate_target, a.query_source};
  for (int i = 0; i < 3; ++i)
    if (!copy_text(given[i], texts[i]).ok()) return raised();
  if (!check_signals().ok()) return raised();
  auto options = build_options(a.options);
  if (!options.ok()) return raised();
  auto reformed = without_gil([&] {
    auto r = ph::reform_text_placeholders(texts[0], texts[1], texts[2], options.value());
    for (std::string& t : texts) std::string().swap(t);
    return r;
  });
  if (!reformed.ok()) return raise_engine_error(reformed.error());
  if (!check_signals().ok()) return raised();
  Ref text = new_str(reformed->text);
  if (!text) return raised();
  Ref changed = new_bool(reformed->changed);
  if (!changed) return raised();
  Ref signature = new_str(reformed->signature);
  if (!signature) return raised();
  return Ref::steal(PyTuple_Pack(3, text.get(), changed.get(), signature.get()));
}

constexpr Signature kProject{"project_placeholders", kTextParams};

Ref project_body(const TextArgs& a) {
  auto options = build_options(a.options);
  if (!options.ok()) return raised();
  std::string native;
  if (!copy_text(a.text, native).ok() || !check_signals().ok()) return raised();
  auto projected = without_gil([&] {
    auto r = ph::project_text_placeholders(native, options.value());
    std::string().swap(native);
    return r;
  });
  if (!projected.ok()) return raise_engine_error(projected.error());
  if (!check_signals().ok()) return raised();
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  ph::ProjectedText& p = projected.value();
  Ref projected_text = new_str(p.text);
  if (!projected_text) return raised();
  Ref map = build_tag_map(*table.value(), std::move(p.tag_map));
  if (!map) return raised();
  Ref parts = build_part_list(*table.value(), std::move(p.parts));
  if (!parts) return raised();
  Ref ns = new_str(p.token_namespace);
  if (!ns) return raised();
  return Ref::steal(PyTuple_Pack(4, projected_text.get(), map.get(), parts.get(), ns.get()));
}

// The unit record of this thread's data calls, read into again by the next call: its buffers,
// and the attribute lists of its projection, serve again instead of being freed and allocated
// per unit. A call made meanwhile on the same thread (by host code that the read or the build
// runs) uses a record of its own.
class UnitRecord {
 public:
  UnitRecord() : slot_(kept()), shared_(!slot_.busy) { slot_.busy = true; }
  ~UnitRecord() {
    if (!shared_) return;
    slot_.busy = false;
    // A record that failed midway, or that grew large, is not kept.
    if (!kept_ || unit_retained_size(slot_.unit) > kKeepBytes) slot_.unit = Data{};
  }
  UnitRecord(const UnitRecord&) = delete;
  UnitRecord& operator=(const UnitRecord&) = delete;

  Data& unit() { return shared_ ? slot_.unit : own_; }
  // The host object built from the record, whose buffers are then kept for the next call.
  Ref build(HostClassTable& table) {
    Ref built = build_data_object(table, std::move(unit()));
    if (built && shared_) {
      ph::recycle_projection_buffers(slot_.unit);
      kept_ = true;
    }
    return built;
  }

 private:
  static constexpr std::uint64_t kKeepBytes = 64 * 1024;
  struct Slot {
    Data unit;
    bool busy = false;
  };
  static Slot& kept() {
    thread_local Slot slot;
    return slot;
  }
  Slot& slot_;
  const bool shared_;
  bool kept_ = false;
  Data own_;
};

// A new host Data from the record, or the host's exception. A call stopped meanwhile makes none:
// the strs of a large text would take long, to be dropped.
Ref built_data_object(UnitRecord& record) {
  if (!check_signals().ok()) return raised();
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  // Every object made stays alive in the result.
  CollectorPause pause;
  return record.build(*table.value());
}

// The three switches of project_data_placeholders follow `data`.
struct ProjectDataArgs {
  PyObject* data;
  bool runtime_placeholders, inline_placeholders, project_targets;
  OptionArgs options;
};
constexpr Param kProjectDataParams[] = {arg<&ProjectDataArgs::data>("data"),
                                        arg<&ProjectDataArgs::runtime_placeholders>("runtime_placeholders", true),
                                        arg<&ProjectDataArgs::inline_placeholders>("inline_placeholders", true),
                                        arg<&ProjectDataArgs::project_targets>("project_targets", true),
                                        QUVEX_PLACEHOLDER_OPTION_PARAMS(ProjectDataArgs)};
constexpr Signature kProjectData{"project_data_placeholders", kProjectDataParams};

Ref project_data_body(const ProjectDataArgs& a) {
  // The unit is read before the options are built: a bad `data` is reported first.
  UnitRecord record;
  if (!read_unit(a.data, record.unit()).ok()) return raised();
  auto kept = thread_options(a.options);
  if (!kept.ok()) return raised();
  // No host code runs from here to the end of the projection, so no other call changes the record.
  ph::PlaceholderOptions& options = *kept.value();
  options.runtime_placeholders = a.runtime_placeholders;
  options.inline_placeholders = a.inline_placeholders;
  options.project_targets = a.project_targets;
  if (!check_signals().ok()) return raised();
  auto projected = without_gil(
      [&] { return ph::project_unit_placeholders(std::move(record.unit()), options); });
  if (!projected.ok()) return raise_engine_error(projected.error());
  record.unit() = std::move(projected).value();
  return built_data_object(record);
}

struct DataArgs {
  PyObject* data;
};
constexpr Param kDataOnlyParams[] = {arg<&DataArgs::data>("data")};

template <Result<Data, ph::PlaceholderError> (*Step)(Data&&)>
Ref data_step_body(const DataArgs& a) {
  UnitRecord record;
  if (!read_unit(a.data, record.unit()).ok() || !check_signals().ok()) return raised();
  auto done = without_gil([&] { return Step(std::move(record.unit())); });
  if (!done.ok()) return raise_engine_error(done.error());
  record.unit() = std::move(done).value();
  return built_data_object(record);
}

constexpr Signature kResolveData{"resolve_data_placeholders", kDataOnlyParams};
constexpr Signature kLiteralizeData{"literalize_data_placeholders", kDataOnlyParams};

#undef QUVEX_PLACEHOLDER_OPTION_PARAMS

}  // namespace

const FunctionEntry entry_detect_placeholders = function<kDetect, detect_body>();
const FunctionEntry entry_canonicalize_placeholders = function<kCanonicalize, canonicalize_body>();
const FunctionEntry entry_reform_placeholders = function<kReform, reform_body>();
const FunctionEntry entry_project_placeholders = function<kProject, project_body>();
const FunctionEntry entry_project_data_placeholders = function<kProjectData, project_data_body>();
const FunctionEntry entry_resolve_data_placeholders =
    function<kResolveData, data_step_body<ph::resolve_unit_placeholders>>();
const FunctionEntry entry_literalize_data_placeholders =
    function<kLiteralizeData, data_step_body<ph::literalize_unit_placeholders>>();

}  // namespace quvex::py
