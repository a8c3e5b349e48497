// Reader: an XLIFF or TMX file streamed to the host in batches of captured units.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "interchange/reader.hpp"
#include "python/binding/entries.hpp"
#include "python/host/records_to_host.hpp"

namespace quvex::py {
namespace {

using interchange::InterchangeReader;

constexpr std::uint64_t kDefaultBatch = 256;
constexpr std::uint64_t kMaxBatch = 16384;

struct ReaderState {
  std::unique_ptr<InterchangeReader> stream;
  DocumentHeader snapshot;
  std::optional<InterchangeError> deferred;
  bool finished = false;

  const DocumentHeader& header() const { return stream ? stream->header() : snapshot; }
  void close_stream() {
    if (!stream) return;
    snapshot = stream->header();
    stream.reset();
  }
};

constexpr Param kNewParams[] = {
    {"path"}, {"format_name"}, {"source_language", "None"}, {"target_language", "None"}, {"mode", "\"full\""}};
constexpr Signature kNew{"Reader", kNewParams};

std::unique_ptr<ReaderState> make(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return nullptr;
  auto format = a.str(1);
  if (!format.ok()) return nullptr;
  auto source = a.optional_str(2);
  if (!source.ok()) return nullptr;
  auto target = a.optional_str(3);
  if (!target.ok()) return nullptr;
  auto mode_word = a.str_or(4, "full");
  if (!mode_word.ok()) return nullptr;
  if (*format != "xliff" && *format != "tmx") {
    raise_value_error("format_name must be 'tmx' or 'xliff', got " + quoted_text(*format));
    return nullptr;
  }
  auto mode = interchange::parse_capture_mode(*mode_word);
  if (!mode) {
    raise_value_error("mode must be 'full', 'text', or 'text_status', got " + quoted_text(*mode_word));
    return nullptr;
  }
  interchange::ReaderOptions options;
  options.is_xliff = *format == "xliff";
  if (*source) options.source_language = std::string(**source);
  if (*target) options.target_language = std::string(**target);
  options.mode = *mode;
  std::string file(*path);
  auto opened = without_gil([&] { return InterchangeReader::open(file, std::move(options)); });
  if (!opened) {
    raise_interchange_error(std::move(opened).error());
    return nullptr;
  }
  auto state = std::make_unique<ReaderState>();
  state->snapshot = (*opened)->header();
  state->stream = std::move(*opened);
  if (state->stream->exhausted()) {
    state->close_stream();
    state->finished = true;
  }
  return state;
}

PyResult<std::size_t> batch_size_arg(const Args& a, std::size_t i) {
  auto n = a.u64(i, kDefaultBatch);
  if (!n.ok()) return raised();
  if (*n < 1 || *n > kMaxBatch) return raise_value_error("batch_size must be between 1 and " + std::to_string(kMaxBatch));
  return static_cast<std::size_t>(*n);
}

// Steps shared by the batch methods: the deferred failure, the finished and closed states, then
// one native batch with the GIL released. An empty optional with no exception set: finished.
PyResult<std::optional<std::vector<interchange::CapturedUnit>>> collect(ReaderState& s, std::size_t n) {
  if (s.deferred) {
    InterchangeError e = std::move(*s.deferred);
    s.deferred.reset();
    return raise_interchange_error(std::move(e));
  }
  if (s.finished) return std::optional<std::vector<interchange::CapturedUnit>>{};
  if (!s.stream) return raise_runtime_error("native interchange reader is closed");
  interchange::BatchResult batch = without_gil([&] { return s.stream->read_batch(n); });
  if (batch.error) {
    s.close_stream();
    if (batch.units.empty()) return raise_interchange_error(std::move(*batch.error));
    s.deferred = std::move(batch.error);
  } else if (batch.exhausted) {
    s.close_stream();
    s.finished = true;
  }
  return std::optional<std::vector<interchange::CapturedUnit>>{std::move(batch.units)};
}

Ref unit_tuple(interchange::CapturedUnit& u) {
  Ref targets = Ref::steal(PyList_New(static_cast<Py_ssize_t>(u.targets.size())));
  if (!targets) return raised();
  for (std::size_t i = 0; i < u.targets.size(); ++i) {
    Ref locale = new_str(u.targets[i].first);
    Ref text = new_str(u.targets[i].second);
    if (!locale || !text) return raised();
    PyObject* pair = PyTuple_Pack(2, locale.get(), text.get());
    if (!pair) return raised();
    PyList_SET_ITEM(targets.get(), static_cast<Py_ssize_t>(i), pair);
  }
  Ref metadata = Ref::steal(PyDict_New());
  if (!metadata) return raised();
  for (const auto& [key, value] : u.extensions) {
    Ref k = new_str(key);
    Ref v = new_str(value);
    if (!k || !v || PyDict_SetItem(metadata.get(), k.get(), v.get()) < 0) return raised();
  }
  Ref fragment = u.fragment ? Ref::steal(PyBytes_FromStringAndSize(u.fragment->data(),
                                                                   static_cast<Py_ssize_t>(u.fragment->size())))
                            : none();
  Ref lossy = new_bool(u.lossy);
  Ref id = new_str(u.id);
  Ref source = new_str(u.source);
  Ref target = new_optional_str(u.target);
  Ref status = new_str(u.status);
  if (!fragment || !lossy || !id || !source || !target || !status) return raised();
  return Ref::steal(PyTuple_Pack(8, lossy.get(), id.get(), source.get(), target.get(), targets.get(), status.get(),
                                 metadata.get(), fragment.get()));
}

constexpr Param kReadParams[] = {{"batch_size", "..."}};
constexpr Signature kRead{"read_batch", kReadParams, "Reader"};

Ref read_batch(ReaderState& s, const Args& a) {
  auto n = batch_size_arg(a, 0);
  if (!n.ok()) return raised();
  auto units = collect(s, *n);
  if (!units.ok()) return raised();
  std::vector<interchange::CapturedUnit> list = units->has_value() ? std::move(**units) : std::vector<interchange::CapturedUnit>{};
  CollectorPause pause;
  Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
  if (!out) return raised();
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].record.reset();
    Ref t = unit_tuple(list[i]);
    if (!t) return raised();
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), t.release());
  }
  return out;
}

// The conversion of captured units into unit records (with placeholder projection) that the two
// converted batch methods stand on is not built yet; they check their arguments, then say so here.
Ref converted_batches_not_built() {
  return raise_error(PyExc_NotImplementedError, "converted interchange batches are not built yet");
}

constexpr std::string_view kRowFields[] = {"source",        "target",          "domain",         "status",
                                           "unit_id",       "project",         "resource",       "source_locale",
                                           "target_locale", "source_language", "target_language"};

constexpr Param kRowParams[] = {{"fields"},
                                {"source_language", "\"\""},
                                {"target_language", "\"\""},
                                {"domain", "\"\""},
                                {"runtime_placeholders", "True"},
                                {"inline_placeholders", "True"},
                                {"syntaxes", "None"},
                                {"batch_size", "..."}};
constexpr Signature kReadRows{"read_row_batch", kRowParams, "Reader"};

Ref read_row_batch(ReaderState&, const Args& a) {
  auto fields = a.str_sequence(0);
  if (!fields.ok()) return raised();
  for (std::size_t i = 1; i <= 3; ++i)
    if (!a.str_or(i, "").ok()) return raised();
  if (!a.flag(4, true).ok() || !a.flag(5, true).ok()) return raised();
  if (!a.optional_str_sequence(6).ok()) return raised();
  if (!batch_size_arg(a, 7).ok()) return raised();
  for (const auto& f : *fields)
    if (std::find(std::begin(kRowFields), std::end(kRowFields), f) == std::end(kRowFields))
      return raise_value_error("unknown dictionary field: " + f);
  return converted_batches_not_built();
}

constexpr Param kDataParams[] = {{"batch_size", "..."},
                                 {"runtime_placeholders", "False"},
                                 {"inline_placeholders", "False"},
                                 {"syntaxes", "None"},
                                 {"domain", "None"}};
constexpr Signature kReadData{"read_data_batch", kDataParams, "Reader"};

Ref read_data_batch(ReaderState&, const Args& a) {
  if (!batch_size_arg(a, 0).ok()) return raised();
  if (!a.flag(1, false).ok() || !a.flag(2, false).ok()) return raised();
  if (!a.optional_str_sequence(3).ok() || !a.optional_str(4).ok()) return raised();
  return converted_batches_not_built();
}

constexpr Signature kClose{"close", {}, "Reader"};

Ref close(ReaderState& s) {
  s.close_stream();
  s.deferred.reset();
  s.finished = false;
  return none();
}

Ref get_closed(ReaderState& s) { return new_bool(!s.stream); }
Ref get_version(ReaderState& s) { return new_str(s.header().format_version); }
Ref get_source_locale(ReaderState& s) {
  const auto& h = s.header();
  return h.source_locale.empty() ? none() : new_str(h.source_locale);
}
Ref get_target_locale(ReaderState& s) { return new_optional_str(s.header().target_locale); }
Ref get_source_language(ReaderState& s) { return new_optional_str(s.header().source_language); }
Ref get_target_language(ReaderState& s) { return new_optional_str(s.header().target_language); }
Ref get_target_locales(ReaderState& s) { return build_str_list(s.header().target_locales); }
Ref get_target_languages(ReaderState& s) { return build_str_list(s.header().target_languages); }
Ref get_export_origin(ReaderState& s) { return new_str(s.header().export_origin); }
Ref get_export_timestamp(ReaderState& s) { return new_str(s.header().export_timestamp); }
Ref get_extensions(ReaderState& s) { return build_str_dict(s.header().extensions); }

constexpr MethodDef kMethods[] = {
    method<ReaderState, kRead, read_batch>(),
    method<ReaderState, kReadData, read_data_batch>(),
    method<ReaderState, kReadRows, read_row_batch>(),
    noargs_method<ReaderState, kClose, close>(),
};

constexpr GetterDef kGetters[] = {
    getter_def<ReaderState, get_closed>("closed"),
    getter_def<ReaderState, get_version>("version"),
    getter_def<ReaderState, get_source_locale>("source_locale"),
    getter_def<ReaderState, get_target_locale>("target_locale"),
    getter_def<ReaderState, get_source_language>("source_language"),
    getter_def<ReaderState, get_target_language>("target_language"),
    getter_def<ReaderState, get_target_locales>("target_locales"),
    getter_def<ReaderState, get_target_languages>("target_languages"),
    getter_def<ReaderState, get_export_origin>("export_origin"),
    getter_def<ReaderState, get_export_timestamp>("export_timestamp"),
    getter_def<ReaderState, get_extensions>("extensions"),
};

}  // namespace

const ClassEntry entry_Reader = class_entry<ReaderState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
