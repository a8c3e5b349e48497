// Reader: an XLIFF or TMX file streamed to the host in batches of captured units.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/format_words.hpp"
#include "interchange/reader.hpp"
#include "interchange/row_projection.hpp"
#include "interchange/unit_conversion.hpp"
#include "python/binding/entries.hpp"
#include "python/host/records_to_host.hpp"
#include "python/interchange_units.hpp"
#include "python/reader_session.hpp"

namespace quvex::py {
namespace {

using interchange::InterchangeReader;

constexpr std::uint64_t kDefaultBatch = 256;

// One open file as the host sees it. A null stream means the source has been released, and
// header() then answers from the snapshot, so the header getters go on working.
struct ReaderState : ReaderSession<ReaderState, InterchangeError> {
  static constexpr ReaderWords kWords{"native interchange reader is closed",
                                      "native interchange reader is closed after a lost batch"};
  static Err<Raised> raise_failure(InterchangeError&& e) { return raise_interchange_error(std::move(e)); }
  // The header is copied out before the stream goes, since header() has nothing else to read
  // afterwards. A second call finds no stream and leaves the snapshot as it is.
  void release_source() {
    if (!stream) return;
    snapshot = stream->header();
    stream.reset();
  }
  // The reference points into the stream while there is one, so it must not be held across
  // anything that can release the source.
  const DocumentHeader& header() const { return stream ? stream->header() : snapshot; }

  std::unique_ptr<InterchangeReader> stream;
  DocumentHeader snapshot;
  // Kept beside the stream because read_converted_batch needs it after collect, when the stream
  // may already be gone.
  bool is_xliff = true;
};

struct NewArgs {
  std::string_view path, format_name;
  std::optional<std::string_view> source_language, target_language;
  std::string_view mode;
};
constexpr Param kNewParams[] = {arg<&NewArgs::path>("path"), arg<&NewArgs::format_name>("format_name"),
                                arg<&NewArgs::source_language>("source_language", std::nullopt),
                                arg<&NewArgs::target_language>("target_language", std::nullopt),
                                arg<&NewArgs::mode>("mode", "full")};
constexpr Signature kNew{"Reader", kNewParams};

// Null means that a host exception is set. The format and mode words are checked first, so a bad
// one raises before the file is opened.
std::unique_ptr<ReaderState> make(const NewArgs& a) {
  auto is_xliff = interchange::interchange_format(a.format_name);
  if (!is_xliff) {
    raise_interchange_error(std::move(is_xliff).error());
    return nullptr;
  }
  auto mode = interchange::interchange_capture_mode(a.mode);
  if (!mode) {
    raise_interchange_error(std::move(mode).error());
    return nullptr;
  }
  interchange::ReaderOptions options;
  options.is_xliff = *is_xliff;
  if (a.source_language) options.source_language = std::string(*a.source_language);
  if (a.target_language) options.target_language = std::string(*a.target_language);
  options.mode = *mode;
  // The argument is only a view, so the path gets a string of its own before the GIL is released.
  std::string file(a.path);
  auto opened = without_gil([&] { return InterchangeReader::open(file, std::move(options)); });
  if (!opened) {
    raise_interchange_error(std::move(opened).error());
    return nullptr;
  }
  auto state = std::make_unique<ReaderState>();
  // The header and the format flag are read while `opened` still owns the reader; the move into
  // the state leaves it null.
  state->snapshot = (*opened)->header();
  state->is_xliff = (*opened)->is_xliff();
  state->stream = std::move(*opened);
  // A file with nothing to read is finished here, so the first batch call does not have to
  // discover it.
  if (state->stream->exhausted()) state->finish();
  return state;
}


// Steps shared by the batch methods: the reader's state, then one native batch with the GIL
// released. An empty optional with no exception set: finished.
PyResult<std::optional<std::vector<interchange::CapturedUnit>>> collect(ReaderState& s, std::size_t n) {
  // A refusal means nothing may be read. A null one carries an exception; any other stands for a
  // finished reader and becomes the empty optional, which each caller turns into its own empty
  // result.
  if (auto refusal = s.refusal()) {
    if (!*refusal) return raised();
    return std::optional<std::vector<interchange::CapturedUnit>>{};
  }
  interchange::BatchResult batch = without_gil([&] { return s.stream->read_batch(n); });
  // Asked as soon as the GIL is back and before the session is touched again. When the answer is
  // yes, the units just read are dropped and the exception goes out.
  if (s.lost_in_native_work()) return raised();
  if (batch.error) {
    // fail() is told whether units came before the error. If it returns ok, they are still handed
    // out: with an error after 40 good units, the caller gets those 40. Otherwise the call raises
    // at once.
    if (!s.fail(std::move(*batch.error), !batch.units.empty()).ok()) return raised();
  } else if (batch.exhausted) {
    // The units of the last batch are still returned below; finishing affects the calls that
    // follow.
    s.finish();
  }
  return std::optional<std::vector<interchange::CapturedUnit>>{std::move(batch.units)};
}

// The texts that repeat from unit to unit within a batch, each made into a str once: metadata
// keys, statuses and locales (a small set each), and a key's value when it equals the previous
// unit's (a file name, an index, a data type).
class RepeatedTexts {
 public:
  // word() returns pointers into this vector. Reserving the full limit at once means that adding a
  // word does not move the earlier ones, so kMaxWords has to bound both the reserve and the
  // growth.
  RepeatedTexts() { words_.reserve(kMaxWords); }

  struct Word {
    std::string text;
    Ref str;
    std::string last_value;
    Ref last_value_str;
  };

  // Null with an exception set when the str cannot be made.
  Word* word(std::string_view text) {
    // A linear search is enough, as the table holds at most 32 words.
    for (Word& w : words_)
      if (w.text == text) return &w;
    // With 32 words kept, a 33rd distinct text is made anew on each use, in the one spare slot.
    // That pointer is good until the next such text. The spare's last value may come from another
    // key, which value() tolerates because it compares the text itself.
    if (words_.size() >= kMaxWords) {
      spare_.str = text_str(text);
      return spare_.str ? &spare_ : nullptr;
    }
    // Made before the entry is added, so a failure leaves no word without its str.
    Ref str = text_str(text);
    if (!str) return nullptr;
    return &words_.emplace_back(Word{std::string(text), std::move(str), {}, {}});
  }

  Ref str(std::string_view text) {
    Word* w = word(text);
    return w ? w->str : Ref();
  }

  // Remembers one value per key: "a.html", "a.html", "b.html" in a row make two strs, while
  // alternating values make one each time.
  static Ref value(Word& key, std::string_view text) {
    // The null test matters for an empty text: a new word's last_value is empty too and would
    // compare equal, though no str exists yet.
    if (!key.last_value_str || key.last_value != text) {
      Ref str = text_str(text);
      if (!str) return str;
      // Changed only once the new str exists, so the text and its str stay a matching pair when
      // decoding fails.
      key.last_value.assign(text);
      key.last_value_str = std::move(str);
    }
    return key.last_value_str;
  }

 private:
  static constexpr std::size_t kMaxWords = 32;
  std::vector<Word> words_;
  Word spare_;  // a word past the limit, not kept
};

// Sets the tuple's slots from new references; false with an exception set when one is null.
bool fill_tuple(PyObject* tuple, std::initializer_list<Ref*> items) {
  Py_ssize_t i = 0;
  for (Ref* r : items) {
    if (!*r) return false;
    // PyTuple_SET_ITEM takes over the reference, hence the release. On an early false, the slots
    // filled so far belong to the tuple and the remaining references stay with the caller's Refs.
    PyTuple_SET_ITEM(tuple, i++, r->release());
  }
  return true;
}

// Builds (lossy, id, source, target, targets, status, metadata, fragment). The host unpacks by
// position, so the order is part of the interface. Target and fragment are None when absent, while
// targets is a list of (locale, text) pairs and may be empty.
Ref unit_tuple(interchange::CapturedUnit& u, RepeatedTexts& texts) {
  Ref targets = Ref::steal(PyList_New(static_cast<Py_ssize_t>(u.targets.size())));
  if (!targets) return raised();
  for (std::size_t i = 0; i < u.targets.size(); ++i) {
    Ref locale = texts.str(u.targets[i].first);
    Ref text = text_str(u.targets[i].second);
    Ref pair = Ref::steal(PyTuple_New(2));
    if (!pair || !fill_tuple(pair.get(), {&locale, &text})) return raised();
    PyList_SET_ITEM(targets.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  Ref id = text_str(u.id);
  if (!id) return raised();
  Ref metadata = Ref::steal(PyDict_New());
  if (!metadata) return raised();
  for (const auto& [key, value] : u.extensions) {
    RepeatedTexts::Word* k = texts.word(key);
    if (!k) return raised();
    // The "unit_id" entry is mostly the resolved id itself.
    Ref v = value == u.id ? id : RepeatedTexts::value(*k, value);
    // Unlike the tuple and list setters, PyDict_SetItem takes references of its own, so the shared
    // key and value strs stay with the cache. A repeated key keeps its last value.
    if (!v || PyDict_SetItem(metadata.get(), k->str.get(), v.get()) < 0) return raised();
  }
  // The fragment goes out as raw bytes, with no decoding.
  Ref fragment = u.fragment ? Ref::steal(PyBytes_FromStringAndSize(u.fragment->data(),
                                                                   static_cast<Py_ssize_t>(u.fragment->size())))
                            : none();
  Ref lossy = new_bool(u.lossy);
  Ref source = text_str(u.source);
  Ref target = u.target ? text_str(*u.target) : none();
  Ref status = texts.str(u.status);
  Ref tuple = Ref::steal(PyTuple_New(8));
  if (!tuple || !fill_tuple(tuple.get(), {&lossy, &id, &source, &target, &targets, &status, &metadata, &fragment}))
    return raised();
  return tuple;
}

struct ReadArgs {
  std::uint64_t batch_size;
};
constexpr Param kReadParams[] = {
    checked_arg<ReaderState::check_batch_size, &ReadArgs::batch_size>("batch_size", hidden(kDefaultBatch))};
constexpr Signature kRead{"read_batch", kReadParams, "Reader"};

Ref read_batch(ReaderState& s, const ReadArgs& a) {
  // The tuples carry no unit record, so none is assembled.
  if (s.stream) s.stream->set_build_records(false);
  auto units = collect(s, static_cast<std::size_t>(a.batch_size));
  if (!units.ok()) return raised();
  if (!units->has_value()) return Ref::steal(PyList_New(0));
  // Refers into `units`, which therefore has to live until the vector is handed back at the end.
  std::vector<interchange::CapturedUnit>& list = **units;
  CollectorPause pause;
  // The list is built inside a lambda so that a failed build, too, reaches end_batch as a null Ref
  // instead of leaving the method early.
  Ref out = s.end_batch([&]() -> Ref {
    Ref tuples = Ref::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
    if (!tuples) return raised();
    RepeatedTexts texts;
    for (std::size_t i = 0; i < list.size(); ++i) {
      Ref t = unit_tuple(list[i], texts);
      if (!t) return raised();
      PyList_SET_ITEM(tuples.get(), static_cast<Py_ssize_t>(i), t.release());
    }
    return tuples;
  }());
  if (!out) return raised();
  // Given back while the tuples just read them into cache, and without the GIL: the next batch
  // fills their strings and lists again instead of allocating its own. Freed once the source is.
  without_gil([&] {
    if (s.stream)
      s.stream->recycle_units(std::move(list));
    else
      std::vector<interchange::CapturedUnit>().swap(list);
  });
  return out;
}

// At most this many units per converted batch, however large batch_size is.
constexpr std::size_t kMaxConvertedBatch = 64;

// Holds strings of its own, not views: conversion reads the domain without the GIL, and
// read_row_batch uses one set of arguments for several batches.
struct ConvertedArgs {
  std::size_t batch_size;
  bool runtime, inline_;
  std::optional<std::vector<std::string>> syntaxes;
  std::optional<std::string> domain;
};

// The batch core of read_data_batch and read_row_batch: converted, projected unit records. An
// empty list with no exception set when nothing is left.
PyResult<std::vector<UnitEntry>> read_converted_batch(ReaderState& s, ConvertedArgs& args) {
  // Built before any unit is read, so bad syntaxes raise without using up part of the file.
  auto options = batch_placeholder_options(args.syntaxes, args.runtime, args.inline_);
  if (!options.ok()) return raised();
  // Set on every call, because read_batch switches record building off on the same stream and a
  // host may mix the methods.
  if (s.stream) {
    s.stream->set_retain_unit_xml(false);
    s.stream->set_build_records(true);
  }
  // The cap applies here: a batch_size of 256 reads up to 64 units, one of 10 reads up to 10.
  // Callers must therefore not take a short batch for the end of the file.
  auto units = collect(s, std::min(args.batch_size, kMaxConvertedBatch));
  if (!units.ok()) return raised();
  if (!units->has_value()) return std::vector<UnitEntry>{};
  const bool is_xliff = s.is_xliff;
  // With both flags off the conversion gets no options at all, although the syntaxes have been
  // checked by then.
  const placeholder::PlaceholderOptions* projection = (args.runtime || args.inline_) ? &*options : nullptr;
  std::optional<std::string_view> domain;
  // A view of the caller's args, which outlive the conversion.
  if (args.domain) domain = *args.domain;
  interchange::ConvertedBatch batch = without_gil(
      [&] { return interchange::convert_interchange_batch(std::move(**units), is_xliff, domain, projection); });
  // The GIL was given up a second time for the conversion, so the session is asked again before
  // its state is used.
  if (s.lost_in_native_work()) return raised();
  if (batch.failure) {
    InterchangeError e = InterchangeError::message(placeholder::placeholder_error_message(*batch.failure));
    // As in collect, the units converted before the failure are still returned when fail() accepts
    // it.
    if (!s.fail(std::move(e), !batch.units.empty(), true).ok()) return raised();
  }
  return std::move(batch.units);
}

struct RowArgs {
  std::vector<std::string> fields;
  std::string_view source_language, target_language, domain;
  bool runtime_placeholders, inline_placeholders;
  std::optional<std::vector<std::string>> syntaxes;
  std::uint64_t batch_size;
};
// Both placeholder flags default to true here, but to false in read_data_batch.
constexpr Param kRowParams[] = {arg<&RowArgs::fields>("fields"),
                                arg<&RowArgs::source_language>("source_language", ""),
                                arg<&RowArgs::target_language>("target_language", ""),
                                arg<&RowArgs::domain>("domain", ""),
                                arg<&RowArgs::runtime_placeholders>("runtime_placeholders", true),
                                arg<&RowArgs::inline_placeholders>("inline_placeholders", true),
                                arg<&RowArgs::syntaxes>("syntaxes", std::nullopt),
                                checked_arg<ReaderState::check_batch_size, &RowArgs::batch_size>(
                                    "batch_size", hidden(kDefaultBatch))};
constexpr Signature kReadRows{"read_row_batch", kRowParams, "Reader"};

// The dicts of one batch's rows; keys are interned once per batch.
Ref project_rows(const ReaderState& s, const std::vector<interchange::RowField>& fields, std::string_view source_language,
                 std::string_view target_language, std::string_view domain, const std::vector<UnitEntry>& units) {
  // Made from the live header or, once the source is released, from its snapshot, so the last
  // batch is projected like the others.
  interchange::RowBatchContext context =
      interchange::make_row_context(s.header(), source_language, target_language, domain);
  std::vector<Ref> keys;
  keys.reserve(fields.size());
  for (interchange::RowField f : fields) {
    const std::string_view name = interchange::kRowFieldNames[static_cast<std::size_t>(f)];
    // The name is a string_view, while the C call needs a terminated string, hence the temporary
    // copy.
    Ref key = Ref::steal(PyUnicode_InternFromString(std::string(name).c_str()));
    if (!key) return raised();
    keys.push_back(std::move(key));
  }
  // Grown by appending, since the number of rows is not known from the number of units: one unit
  // may give none or several.
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return raised();
  std::vector<interchange::UnitRow> rows;
  std::string scratch;
  for (const UnitEntry& u : units) {
    rows.clear();
    interchange::unit_rows(context, u.data, rows);
    for (const interchange::UnitRow& row : rows) {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return raised();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The str is made at once, because the next call is given the same scratch buffer and may
        // write over the text.
        Ref value = text_str(interchange::row_field_value(context, fields[i], u.unit_id, u.data, row, scratch));
        if (!value || PyDict_SetItem(dict.get(), keys[i].get(), value.get()) < 0) return raised();
      }
      if (PyList_Append(out.get(), dict.get()) < 0) return raised();
    }
  }
  return out;
}

// All field names are parsed before the first read, so an unknown one raises without consuming any
// units. A name given twice is accepted and yields one dict entry.
Ref read_row_batch(ReaderState& s, RowArgs& a) {
  std::vector<interchange::RowField> fields;
  fields.reserve(a.fields.size());
  for (const auto& f : a.fields) {
    auto field = interchange::parse_row_field(f);
    if (!field) return raise_value_error("unknown dictionary field: " + f);
    fields.push_back(*field);
  }
  // The syntaxes are moved out once, ahead of the loop that reuses them. No domain goes to the
  // conversion; it reaches the rows through project_rows.
  ConvertedArgs args{static_cast<std::size_t>(a.batch_size), a.runtime_placeholders, a.inline_placeholders,
                     std::move(a.syntaxes), std::nullopt};
  // An empty list tells the host that the file is done, so a batch whose units gave no rows cannot
  // be returned as it is. If 64 units give no rows and the next 10 give 12, one call reads both
  // batches and returns the 12.
  for (;;) {
    auto units = read_converted_batch(s, args);
    if (!units.ok()) return raised();
    if (units->empty()) return Ref::steal(PyList_New(0));
    Ref rows = s.end_batch(project_rows(s, fields, a.source_language, a.target_language, a.domain, *units));
    if (!rows || PyList_GET_SIZE(rows.get()) > 0) return rows;
  }
}

struct DataArgs {
  std::uint64_t batch_size;
  bool runtime_placeholders, inline_placeholders;
  std::optional<std::vector<std::string>> syntaxes;
  std::optional<std::string_view> domain;
};
constexpr Param kDataParams[] = {
    checked_arg<ReaderState::check_batch_size, &DataArgs::batch_size>("batch_size", hidden(kDefaultBatch)),
    arg<&DataArgs::runtime_placeholders>("runtime_placeholders", false),
    arg<&DataArgs::inline_placeholders>("inline_placeholders", false),
    arg<&DataArgs::syntaxes>("syntaxes", std::nullopt), arg<&DataArgs::domain>("domain", std::nullopt)};
constexpr Signature kReadData{"read_data_batch", kDataParams, "Reader"};

// Returns at most 64 records per call through read_converted_batch. An empty list means that
// nothing is left.
Ref read_data_batch(ReaderState& s, DataArgs& a) {
  ConvertedArgs args{static_cast<std::size_t>(a.batch_size), a.runtime_placeholders, a.inline_placeholders,
                     std::move(a.syntaxes), std::nullopt};
  if (a.domain) args.domain = std::string(*a.domain);
  auto units = read_converted_batch(s, args);
  if (!units.ok()) return raised();
  if (units->empty()) return Ref::steal(PyList_New(0));
  return s.end_batch(build_batch_unit_list(std::move(*units)));
}

constexpr Signature kClose{"close", {}, "Reader"};

Ref close(ReaderState& s) {
  s.close();
  return none();
}

// Read off the stream, so a source released for whatever reason counts as closed, not just one
// ended by close().
Ref get_closed(ReaderState& s) { return new_bool(!s.stream); }
// An interchange file may name no source locale.
Ref get_source_locale(ReaderState& s) {
  const auto& h = s.header();
  return h.source_locale.empty() ? none() : new_str(h.source_locale);
}

constexpr MethodDef kMethods[] = {
    method<ReaderState, kRead, read_batch>(),
    method<ReaderState, kReadData, read_data_batch>(),
    method<ReaderState, kReadRows, read_row_batch>(),
    noargs_method<ReaderState, kClose, close>(),
};

constexpr GetterDef kOwnGetters[] = {
    getter_def<ReaderState, get_closed>("closed"),
    getter_def<ReaderState, header_str<ReaderState, &DocumentHeader::format_version>>("version"),
    getter_def<ReaderState, get_source_locale>("source_locale"),
};
constexpr auto kGetters = with_header_getters<ReaderState>(kOwnGetters);

}  // namespace

const ClassEntry entry_Reader = class_entry<ReaderState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
