// CsvReader: a CSV table handed to the host as units, after the host has seen its first row and
// said which column holds what.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "csv/csv_table.hpp"
#include "placeholder/placeholder.hpp"
#include "placeholder/projection.hpp"
#include "python/binding/entries.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/records_to_host.hpp"
#include "python/interchange_units.hpp"
#include "python/reader_session.hpp"

namespace quvex::py {
namespace {

using csv::CsvBatchFailure;
using csv::CsvRowBatch;
using csv::CsvLayout;
using csv::CsvTable;

// The table keeps its own failures, and a closed one answers empty batches.
struct CsvState : ReaderSession<CsvState> {
  static constexpr ReaderWords kWords{"", "CSV reader is closed after a lost batch"};
  void release_source() { table.close(); }

  explicit CsvState(CsvTable t) : table(std::move(t)) {}

  CsvTable table;
  // The last batch's records, laid out again row by row in the next batch: their strings and
  // lists are refilled in place instead of being freed and made anew.
  std::vector<UnitEntry> spare_units;
};

Err<Raised> raise_batch_failure(const CsvBatchFailure& f) {
  switch (f.kind) {
    case CsvBatchFailure::Kind::BadRow: return raise_value_error(f.text);
    case CsvBatchFailure::Kind::NoLayout: return raise_runtime_error(f.text);
    case CsvBatchFailure::Kind::Registry: return raise_io_error(f.io);
  }
  return raise_broken_invariant("unknown CSV batch failure");
}

// --- the constructor -------------------------------------------------------------------------

struct NewArgs {
  std::string_view path;
};
constexpr Param kNewParams[] = {arg<&NewArgs::path>("path")};
constexpr Signature kNew{"CsvReader", kNewParams};

std::unique_ptr<CsvState> make(const NewArgs& a) {
  std::string copy(a.path);
  struct Opened {
    std::optional<IoError> open_error;
    std::optional<InterchangeError> row_error;
    std::optional<CsvTable> table;
  };
  Opened opened = without_gil([&] {
    Opened o;
    auto source = csv::CsvRowSource::open(copy);
    if (!source) {
      o.open_error = std::move(source).error();
      return o;
    }
    auto table = CsvTable::start(std::move(*source));
    if (!table)
      o.row_error = std::move(table).error();
    else
      o.table.emplace(std::move(*table));
    return o;
  });
  if (opened.open_error) {
    raise_io_error(*opened.open_error);
    return nullptr;
  }
  if (opened.row_error) {
    raise_interchange_error(std::move(*opened.row_error));
    return nullptr;
  }
  return std::make_unique<CsvState>(std::move(*opened.table));
}

// --- configure: the layout read from the host object's attributes ----------------------------

PyResult<std::int64_t> column_attribute(PyObject* layout, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(layout, name));
  if (!value) return raised();
  return to_i64(value.get());
}

// The attribute's `items()`, each item a (str, int) tuple.
PyResult<csv::ColumnMapping> mapping_attribute(PyObject* layout, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(layout, name));
  if (!value) return raised();
  Ref items = Ref::steal(PyObject_CallMethod(value.get(), "items", nullptr));
  if (!items) return raised();
  Ref iterator = Ref::steal(PyObject_GetIter(items.get()));
  if (!iterator) return raised();
  csv::ColumnMapping mapping;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!check_tuple(item.get(), 2).ok()) return raised();
    auto key = to_str(PyTuple_GET_ITEM(item.get(), 0));
    if (!key.ok()) return raised();
    auto column = to_i64(PyTuple_GET_ITEM(item.get(), 1));
    if (!column.ok()) return raised();
    mapping.emplace_back(std::string(*key), *column);
  }
  if (PyErr_Occurred()) return raised();
  return mapping;
}

// Exactly a bool: the layout's flags take no numpy booleans or ints.
PyResult<bool> flag_attribute(PyObject* layout, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(layout, name));
  if (!value) return raised();
  if (!PyBool_Check(value.get())) return raise_not_instance(value.get(), "bool");
  return value.get() == Py_True;
}

PyResult<CsvLayout> read_layout(PyObject* obj) {
  CsvLayout layout;
  auto source = column_attribute(obj, "source_column");
  if (!source.ok()) return raised();
  layout.source_column = *source;
  auto targets = mapping_attribute(obj, "target_columns");
  if (!targets.ok()) return raised();
  layout.target_columns = std::move(*targets);
  struct Column {
    const char* name;
    std::int64_t* slot;
  };
  for (const Column& c : {Column{"id_column", &layout.id_column}, Column{"status_column", &layout.status_column},
                          Column{"comment_column", &layout.comment_column}}) {
    auto v = column_attribute(obj, c.name);
    if (!v.ok()) return raised();
    *c.slot = *v;
  }
  auto extras = mapping_attribute(obj, "extra_columns");
  if (!extras.ok()) return raised();
  layout.extra_columns = std::move(*extras);
  return layout;
}

struct ConfigureArgs {
  PyObject* layout;
};
constexpr Param kConfigureParams[] = {arg<&ConfigureArgs::layout>("layout")};
constexpr Signature kConfigure{"configure", kConfigureParams, "CsvReader"};

Ref configure(CsvState& s, const ConfigureArgs& a) {
  if (s.table.configured()) return raise_value_error(csv::kAlreadyConfigured);
  auto layout = read_layout(a.layout);
  if (!layout.ok()) return raised();
  // A failed flag leaves the reader unconfigured, as a failed column does.
  auto has_header = flag_attribute(a.layout, "has_header");
  if (!has_header.ok()) return raised();
  bool include_header = false;
  if (*has_header) {
    auto include = flag_attribute(a.layout, "include_header_as_data");
    if (!include.ok()) return raised();
    include_header = *include;
  }
  s.table.configure(std::move(*layout), *has_header && !include_header);
  return none();
}

// --- the batch methods -----------------------------------------------------------------------

// The batch core with the GIL released; a failure is raised.
PyResult<CsvRowBatch> read_rows(CsvState& s, std::uint64_t batch_size) {
  if (!CsvState::check_batch_size(batch_size).ok()) return raised();
  auto rows = without_gil([&] { return s.table.read_row_batch(batch_size); });
  if (s.lost_in_native_work()) return raised();
  if (!rows) return raise_batch_failure(rows.error());
  return std::move(rows).value();
}

constexpr std::uint64_t kDefaultBatchSize = 256;
constexpr std::uint64_t kReservedUnits = 1024;

struct ReadArgs {
  std::optional<std::string_view> target_locale;
  bool runtime_placeholders, inline_placeholders;
  std::optional<std::vector<std::string>> syntaxes;
  std::uint64_t batch_size;
};
constexpr Param kReadParams[] = {arg<&ReadArgs::target_locale>("target_locale", std::nullopt),
                                 arg<&ReadArgs::runtime_placeholders>("runtime_placeholders", false),
                                 arg<&ReadArgs::inline_placeholders>("inline_placeholders", false),
                                 arg<&ReadArgs::syntaxes>("syntaxes", std::nullopt),
                                 arg<&ReadArgs::batch_size>("batch_size", kDefaultBatchSize)};
constexpr Signature kRead{"read_batch", kReadParams, "CsvReader"};

Ref read_batch(CsvState& s, const ReadArgs& a) {
  if (auto refusal = s.refusal()) return std::move(*refusal);
  auto options = batch_placeholder_options(a.syntaxes, a.runtime_placeholders, a.inline_placeholders);
  if (!options.ok()) return raised();

  const std::optional<std::string_view> locale = a.target_locale;
  const std::uint64_t batch_size = a.batch_size;
  if (!CsvState::check_batch_size(batch_size).ok()) return raised();
  struct Built {
    std::vector<UnitEntry> units;
    std::optional<placeholder::PlaceholderError> failure;  // the projection failure, at units.size()
    std::optional<CsvBatchFailure> batch_failure;
  };
  // Each row becomes its unit as soon as it is read, while it is still in cache. What callers see
  // is as if the whole batch were read first: the rows after a failed projection are still read
  // (and dropped), so a bad row among them is deferred and a registry failure still wins.
  // The last batch's records hold this batch, each laid out afresh over the one before.
  std::vector<UnitEntry> spare = std::move(s.spare_units);
  Built built = without_gil([&] {
    Built b;
    b.units = std::move(spare);
    // Units are large: reserved at once up to a bound, so that growing the list moves none.
    b.units.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, kReservedUnits)));
    std::size_t used = 0;
    // Without either flag the projection hands the unit back unchanged: it is not called, which
    // spares the unit two moves.
    const bool project = options->runtime_placeholders || options->inline_placeholders;
    auto read = s.table.for_each_batch_row(batch_size, [&](std::string& unit_id, csv::CsvFields row) {
      if (b.failure) return;
      UnitEntry& entry = used < b.units.size() ? b.units[used] : b.units.emplace_back();
      entry.unit_id.swap(unit_id);
      csv::csv_row_to_unit(row, *s.table.layout(), locale, entry.data);
      if (!project) {
        ++used;
        return;
      }
      auto unit = placeholder::apply_placeholder_projection(std::move(entry.data), *options);
      if (!unit) {
        b.failure = std::move(unit).error();
        return;
      }
      entry.data = std::move(unit).value();
      ++used;
    });
    // Records past this batch's rows (a shorter batch, the table's end) are not kept.
    b.units.erase(b.units.begin() + static_cast<std::ptrdiff_t>(used), b.units.end());
    if (!read) b.batch_failure = std::move(read).error();
    return b;
  });
  if (s.lost_in_native_work()) return raised();
  if (built.batch_failure) return raise_batch_failure(*built.batch_failure);
  if (built.failure) {
    // The rows after the failed one are dropped with the reader's source.
    s.table.close();
    if (built.units.empty()) return raise_placeholder_error(placeholder::placeholder_error_message(*built.failure));
    s.table.defer_failure(placeholder::placeholder_error_message(*built.failure));
  }
  if (built.units.empty()) return Ref::steal(PyList_New(0));
  Ref list = s.end_batch(build_batch_unit_list(std::move(built.units)));
  // Kept only at its usual size: one huge batch does not pin its list.
  if (built.units.capacity() <= kReservedUnits) s.spare_units = std::move(built.units);
  return list;
}

struct TargetArgs {
  std::uint64_t batch_size;
};
constexpr Param kTargetParams[] = {arg<&TargetArgs::batch_size>("batch_size", kDefaultBatchSize)};
constexpr Signature kReadTarget{"read_target_batch", kTargetParams, "CsvReader"};

// The dicts of a batch of rows, one entry per target locale.
Ref target_dicts(CsvState& s, const CsvRowBatch& rows) {
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  CollectorPause pause;
  const CsvLayout& layout = *s.table.layout();
  // The list is made once every dict exists, so that host code never meets one with empty slots.
  std::vector<Ref> dicts;
  dicts.reserve(rows.size());
  Data unit;  // laid out afresh for each row and locale, its strings reused
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CsvRowBatch::Row r = rows[i];
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return raised();
    Ref id = new_str(r.unit_id);
    if (!id) return raised();
    for (const auto& [locale, column] : layout.target_columns) {
      csv::csv_row_to_unit(r.row, layout, std::string_view(locale), unit);
      Ref data = build_data_object(**table, std::move(unit));
      if (!data) return raised();
      Ref pair = Ref::steal(PyTuple_Pack(2, id.get(), data.get()));
      if (!pair) return raised();
      Ref key = (**table).cached_host_string(locale);
      if (!key || PyDict_SetItem(dict.get(), key.get(), pair.get()) < 0) return raised();
    }
    dicts.push_back(std::move(dict));
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(dicts.size())));
  if (!list) return raised();
  for (std::size_t i = 0; i < dicts.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dicts[i].release());
  return list;
}

Ref read_target_batch(CsvState& s, const TargetArgs& a) {
  if (auto refusal = s.refusal()) return std::move(*refusal);
  auto rows = read_rows(s, a.batch_size);
  if (!rows.ok()) return raised();
  if (rows->empty()) return Ref::steal(PyList_New(0));
  return s.end_batch(target_dicts(s, *rows));
}

constexpr Signature kClose{"close", {}, "CsvReader"};

Ref close(CsvState& s) {
  s.close();
  return none();
}

Ref get_first_row(CsvState& s) {
  const auto& row = s.table.first_row();
  if (!row) return none();
  return build_str_list(*row);
}

Ref get_closed(CsvState& s) { return new_bool(s.table.closed()); }

constexpr MethodDef kMethods[] = {
    method<CsvState, kConfigure, configure>(),
    method<CsvState, kRead, read_batch>(),
    method<CsvState, kReadTarget, read_target_batch>(),
    noargs_method<CsvState, kClose, close>(),
};

constexpr GetterDef kGetters[] = {
    getter_def<CsvState, get_first_row>("first_row"),
    getter_def<CsvState, get_closed>("closed"),
};

}  // namespace

const ClassEntry entry_CsvReader = class_entry<CsvState, kNew, make>(kMethods, kGetters);

}  // namespace quvex::py
