// QuvexReader: a Quvex document streamed to the host in batches of (unit_id, Data) tuples.
#include <memory>
#include <optional>
#include <string>

#include "python/binding/entries.hpp"
#include "python/host/records_to_host.hpp"
#include "python/host/host_classes.hpp"
#include "quvex/document_reader.hpp"

namespace quvex::py {
namespace {

// "{code} at line {l}, column {c}: {message}": OSError for read failures, ValueError otherwise;
// a file that cannot be opened raises the path-aware I/O exception.
Err<Raised> raise_document_diagnostic(const document::DocumentDiagnostic& d) {
  if (d.is_open_failure()) return raise_io_error_with_path(*d.open_error, d.path);
  PyObject* type = d.code == document::DiagnosticCode::ReadFailure ? PyExc_OSError : PyExc_ValueError;
  return raise_error(type, d.text());
}

struct ReaderState {
  std::optional<document::QuvexDocumentReader> reader;
  DocumentHeader header;
  std::optional<document::DocumentDiagnostic> pending;
  bool closed = false;

  void close() {
    reader.reset();
    pending.reset();
    closed = true;
  }
};

struct NewArgs {
  std::string_view path;
};
constexpr Param kNewParams[] = {arg<&NewArgs::path>("path")};
constexpr Signature kNew{"QuvexReader", kNewParams};

std::unique_ptr<ReaderState> make(const NewArgs& a) {
  std::string copy(a.path);
  auto opened = without_gil([&] { return document::QuvexDocumentReader::open(copy); });
  if (!opened) {
    raise_document_diagnostic(opened.error());
    return nullptr;
  }
  auto state = std::make_unique<ReaderState>();
  state->header = opened->header();
  state->reader.emplace(std::move(*opened));
  return state;
}

PyStatus batch_size_in_range(std::uint64_t n) {
  if (n < document::kMinBatchSize || n > document::kMaxBatchSize)
    return raise_value_error("batch_size must be between 1 and 16384");
  return {};
}

Ref run_batch(ReaderState& s, std::size_t batch_size, const document::TargetProjection* projection) {
  if (s.pending) {
    document::DocumentDiagnostic d = std::move(*s.pending);
    s.close();
    return raise_document_diagnostic(d);
  }
  if (s.closed) return raise_runtime_error("Quvex reader is closed");
  document::UnitBatch batch = without_gil([&] { return s.reader->read_batch(batch_size, projection); });
  if (batch.error) {
    if (batch.units.empty()) {
      document::DocumentDiagnostic d = std::move(*batch.error);
      s.close();
      return raise_document_diagnostic(d);
    }
    s.pending = std::move(batch.error);
  }
  Ref units = build_batch_unit_list(std::move(batch.units));
  // A batch lost to an interruption while its host objects were made ends the reader, as a read
  // error does: reading on would skip the lost units silently.
  if (!units && interrupted()) s.close();
  return units;
}

struct ReadArgs {
  std::uint64_t batch_size;
};
constexpr Param kReadParams[] = {
    checked_arg<batch_size_in_range, &ReadArgs::batch_size>("batch_size", hidden(document::kDefaultBatchSize))};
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
    checked_arg<batch_size_in_range, &TargetArgs::batch_size>("batch_size", hidden(document::kDefaultBatchSize))};
constexpr Signature kReadTarget{"read_target_batch", kTargetParams, "QuvexReader"};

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

Ref get_closed(ReaderState& s) { return new_bool(s.closed); }
Ref get_source_locale(ReaderState& s) { return new_str(s.header.source_locale); }
Ref get_target_locale(ReaderState& s) { return new_optional_str(s.header.target_locale); }
Ref get_target_locales(ReaderState& s) { return build_str_list(s.header.target_locales); }
Ref get_format_version(ReaderState& s) { return new_str(s.header.format_version); }
Ref get_export_origin(ReaderState& s) { return new_str(s.header.export_origin); }
Ref get_export_timestamp(ReaderState& s) { return new_str(s.header.export_timestamp); }
Ref get_source_language(ReaderState& s) { return new_optional_str(s.header.source_language); }
Ref get_target_language(ReaderState& s) { return new_optional_str(s.header.target_language); }
Ref get_target_languages(ReaderState& s) { return build_str_list(s.header.target_languages); }
Ref get_extensions(ReaderState& s) { return build_str_dict(s.header.extensions); }

constexpr MethodDef kMethods[] = {
    method<ReaderState, kRead, read_batch>(),
    method<ReaderState, kReadTarget, read_target_batch>(),
    noargs_method<ReaderState, kClose, close>(),
};

constexpr GetterDef kGetters[] = {
    getter_def<ReaderState, get_closed>("closed"),
    getter_def<ReaderState, get_source_locale>("source_locale"),
    getter_def<ReaderState, get_target_locale>("target_locale"),
    getter_def<ReaderState, get_target_locales>("target_locales"),
    getter_def<ReaderState, get_format_version>("format_version"),
    getter_def<ReaderState, get_export_origin>("export_origin"),
    getter_def<ReaderState, get_export_timestamp>("export_timestamp"),
    getter_def<ReaderState, get_source_language>("source_language"),
    getter_def<ReaderState, get_target_language>("target_language"),
    getter_def<ReaderState, get_target_languages>("target_languages"),
    getter_def<ReaderState, get_extensions>("extensions"),
};

}  // namespace

const ClassEntry entry_QuvexReader = class_entry<ReaderState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
