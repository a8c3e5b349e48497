// QuvexReader: a Quvex document streamed to the host in batches of (unit_id, Data) tuples.
#include <memory>
#include <optional>
#include <string>

#include "python/binding/entries.hpp"
#include "python/host/records_to_host.hpp"
#include "python/host/host_classes.hpp"
#include "python/reader_session.hpp"
#include "quvex/document_reader.hpp"

namespace quvex::py {
namespace {

// "{code} at line {l}, column {c}: {message}": OSError for read failures, ValueError otherwise;
// a file that cannot be opened raises the path-aware I/O exception, and a failure that is no fault
// of the document its own.
Err<Raised> raise_document_diagnostic(const document::DocumentDiagnostic& d) {
  // The open and process failures are tested before the code is looked at, because each carries an
  // error object of its own; further down, one whose code is not ReadFailure would come out as a
  // plain ValueError.
  if (d.is_open_failure()) return raise_io_error_with_path(*d.open_error, d.path);
  if (d.is_process_failure()) return raise_io_error(*d.process_error);
  PyObject* type = d.code == document::DiagnosticCode::ReadFailure ? PyExc_OSError : PyExc_ValueError;
  return raise_error(type, d.text());
}

// What one host reader object holds between calls. The session base is given this type, and with
// it the hooks to raise a diagnostic and to let go of the document.
struct ReaderState : ReaderSession<ReaderState, document::DocumentDiagnostic> {
  static constexpr ReaderWords kWords{"Quvex reader is closed", "Quvex reader is closed after a lost batch"};
  static Err<Raised> raise_failure(document::DocumentDiagnostic&& d) { return raise_document_diagnostic(d); }
  // Empties the optional and so destroys the document reader; from then on `reader` must not be
  // dereferenced.
  void release_source() { reader.reset(); }
  const DocumentHeader& header() const { return kept_header; }

  std::optional<document::QuvexDocumentReader> reader;
  // Held apart from `reader`, so that header() still has a value to refer to once the reader is
  // released.
  DocumentHeader kept_header;
};

struct NewArgs {
  std::string_view path;
};
constexpr Param kNewParams[] = {arg<&NewArgs::path>("path")};
constexpr Signature kNew{"QuvexReader", kNewParams};

// A null result means that the host exception has already been set.
std::unique_ptr<ReaderState> make(const NewArgs& a) {
  // The open runs with the GIL released, so it works on an owned string and not on the caller's
  // view.
  std::string copy(a.path);
  auto opened = without_gil([&] { return document::QuvexDocumentReader::open(copy); });
  if (!opened) {
    raise_document_diagnostic(opened.error());
    return nullptr;
  }
  auto state = std::make_unique<ReaderState>();
  // Taken first, since the next line moves the opened reader away.
  state->kept_header = opened->header();
  state->reader.emplace(std::move(*opened));
  return state;
}


// The one path of both read methods; a null `projection` is the plain read.
Ref run_batch(ReaderState& s, std::size_t batch_size, const document::TargetProjection* projection) {
  // Must come before the read, which dereferences `s.reader` without a test of its own.
  if (auto refusal = s.refusal()) return std::move(*refusal);
  document::UnitBatch batch = without_gil([&] { return s.reader->read_batch(batch_size, projection); });
  if (s.lost_in_native_work()) return raised();
  // An error can arrive together with units. If 10 units were read before it, fail() is told true,
  // and when it returns ok those 10 are still built and handed out below; otherwise the call
  // raises here and the units are dropped.
  if (batch.error && !s.fail(std::move(*batch.error), !batch.units.empty()).ok()) return raised();
  return s.end_batch(build_batch_unit_list(std::move(batch.units)));
}

struct ReadArgs {
  std::uint64_t batch_size;
};
// The size check is bound to the parameter, so read_batch casts the value without testing it
// again.
constexpr Param kReadParams[] = {
    checked_arg<ReaderState::check_batch_size, &ReadArgs::batch_size>("batch_size", hidden(document::kDefaultBatchSize))};
constexpr Signature kRead{"read_batch", kReadParams, "QuvexReader"};

Ref read_batch(ReaderState& s, const ReadArgs& a) {
  return run_batch(s, static_cast<std::size_t>(a.batch_size), nullptr);
}

struct TargetArgs {
  std::string_view locale;
  std::optional<std::string_view> legacy_locale;
  bool include_missing;
  std::uint64_t batch_size;
};
constexpr Param kTargetParams[] = {
    arg<&TargetArgs::locale>("locale"), arg<&TargetArgs::legacy_locale>("legacy_locale", std::nullopt),
    arg<&TargetArgs::include_missing>("include_missing", true),
    checked_arg<ReaderState::check_batch_size, &TargetArgs::batch_size>("batch_size", hidden(document::kDefaultBatchSize))};
constexpr Signature kReadTarget{"read_target_batch", kTargetParams, "QuvexReader"};

// The projection owns its strings, as it is used while the GIL is released, and it lives on this
// frame until run_batch returns. Both read methods draw on the same `reader`.
Ref read_target_batch(ReaderState& s, const TargetArgs& a) {
  document::TargetProjection p;
  p.locale = std::string(a.locale);
  if (a.legacy_locale) p.legacy_locale = std::string(*a.legacy_locale);
  p.include_missing = a.include_missing;
  return run_batch(s, static_cast<std::size_t>(a.batch_size), &p);
}

constexpr Signature kClose{"close", {}, "QuvexReader"};

Ref close(ReaderState& s) {
  s.close();
  return none();
}

Ref get_closed(ReaderState& s) { return new_bool(s.closed()); }

constexpr MethodDef kMethods[] = {
    method<ReaderState, kRead, read_batch>(),
    method<ReaderState, kReadTarget, read_target_batch>(),
    noargs_method<ReaderState, kClose, close>(),
};

constexpr GetterDef kOwnGetters[] = {
    getter_def<ReaderState, get_closed>("closed"),
    getter_def<ReaderState, header_str<ReaderState, &DocumentHeader::source_locale>>("source_locale"),
    getter_def<ReaderState, header_str<ReaderState, &DocumentHeader::format_version>>("format_version"),
};
constexpr auto kGetters = with_header_getters<ReaderState>(kOwnGetters);

}  // namespace

const ClassEntry entry_QuvexReader = class_entry<ReaderState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
