// Host documents written as XLIFF 1.2 or TMX 1.4: export_base_interchange reads a BaseStructure in
// chunks and writes each with the GIL released; export_stream_interchange writes an Office
// document's `items` stream holding the GIL. Only a finished document replaces the target: a
// failure, or a None after writing began, leaves an existing target as it was.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interchange/export_chunk.hpp"
#include "interchange/export_unit.hpp"
#include "interchange/format_words.hpp"
#include "interchange/writer.hpp"
#include "model/retained_size.hpp"
#include "python/binding/entries.hpp"
#include "python/host/export_input.hpp"
#include "python/host/host_to_records.hpp"
#include "xml/chars.hpp"

namespace quvex::py {
namespace {

using interchange::InterchangeWriter;

constexpr std::size_t kChunkUnits = 256;

PyResult<bool> format_flag(std::string_view word) {
  auto is_xliff = interchange::interchange_format(word);
  if (!is_xliff) return raise_interchange_error(std::move(is_xliff).error());
  return *is_xliff;
}

Ref attribute(PyObject* object, const char* name) { return Ref::steal(PyObject_GetAttrString(object, name)); }

// Creates the new file and writes the document's opening, the GIL released.
PyResult<InterchangeWriter> open_document(const std::string& path, bool is_xliff, const DocumentHeader& header,
                                          const std::string& datatype) {
  auto w = without_gil([&]() -> InterchangeResult<InterchangeWriter> {
    auto file = interchange::new_file_writer(path);
    if (!file) return err(std::move(file).error());
    return interchange::write_interchange_header(std::move(*file), is_xliff, header, datatype);
  });
  if (!w) return raise_interchange_error(std::move(w).error());
  return std::move(*w);
}

Ref finish_document(InterchangeWriter writer, std::uint64_t count) {
  auto done = without_gil([&] { return interchange::finish_interchange_document(std::move(writer)); });
  if (!done) return raise_interchange_error(std::move(done).error());
  return new_uint(count);
}

struct ExportArgs {
  PyObject* document;
  std::string_view target_path, output_format;
};
constexpr Param kExportParams[] = {arg<&ExportArgs::document>("document"), arg<&ExportArgs::target_path>("target_path"),
                                   arg<&ExportArgs::output_format>("output_format")};

// What both exports take from their arguments before looking at the document's units.
struct ExportCall {
  std::string target;
  bool is_xliff = false;
  DocumentHeader header;
};

PyResult<ExportCall> export_call(const ExportArgs& a) {
  auto is_xliff = format_flag(a.output_format);
  if (!is_xliff.ok()) return raised();
  auto header = extract_document_header(a.document);
  if (!header.ok()) return raised();
  return ExportCall{std::string(a.target_path), *is_xliff, std::move(header).value()};
}

// ---------------------------------------------------------------------------------------------
// export_base_interchange

constexpr Signature kBase{"export_base_interchange", kExportParams};

Ref export_base_interchange(const ExportArgs& a) {
  PyObject* document = a.document;
  auto call = export_call(a);
  if (!call.ok()) return raised();
  const DocumentHeader& h = call->header;
  const bool is_xliff = call->is_xliff;
  if (h.source_locale.empty() || h.target_locales.size() > 1) return none();
  if (is_xliff && !h.target_locale && !(h.target_locales.empty() && interchange::is_office_input(h))) return none();
  Ref data = attribute(document, "data");
  if (!data) return raised();
  if (!PyDict_Check(data.get())) return data_not_dict_error();
  std::string datatype;
  if (is_xliff) {
    auto t = document_data_type(data.get());
    if (!t.ok()) return raised();
    datatype = std::move(t).value();
  }
  if (!interchange::header_is_xml_clean(h) || !xml::is_xml_text(datatype)) return none();

  auto writer = open_document(call->target, is_xliff, h, datatype);
  if (!writer.ok()) return raised();
  std::vector<UnitEntry> chunk;
  chunk.reserve(kChunkUnits);
  BatchBudget budget;
  std::uint64_t total = 0;
  std::optional<InterchangeError> failure;
  bool stopped = false;
  // False when the export ends here (failure or stop), with no host exception set.
  auto write_chunk = [&]() -> bool {
    auto r = without_gil([&] { return interchange::export_interchange_documents(*writer, chunk, h, is_xliff); });
    budget.reset();
    if (!r) {
      failure = std::move(r).error();
      return false;
    }
    total += r->written;
    stopped = !r->go_on;
    return !stopped;
  };
  PyStatus st = for_each_dict_item(data.get(), [&](PyObject* key, PyObject* value) -> PyStatus {
    auto id = to_str(key);
    if (!id.ok()) return raised();
    auto unit = extract_unit(value);
    if (!unit.ok()) return raised();
    budget.charge(unit_entry_retained_size_by_length(id->size(), *unit));
    chunk.push_back(UnitEntry{std::string(*id), std::move(*unit)});
    if (chunk.size() < kChunkUnits && !budget.full()) return {};
    if (!check_signals().ok()) return raised();
    if (!write_chunk()) return raised();  // ends the walk; `failure` or `stopped` says why
    return {};
  });
  if (!st.ok() && !failure && !stopped) return raised();
  if (!failure && !stopped && !chunk.empty()) write_chunk();
  // Dropping the writer unfinished removes its new file; the target stays as it was.
  if (failure) return raise_interchange_error(std::move(*failure));
  if (stopped) return none();
  return finish_document(std::move(*writer), total);
}

// ---------------------------------------------------------------------------------------------
// export_stream_interchange

constexpr Signature kStream{"export_stream_interchange", kExportParams};

bool stream_header_exportable(const DocumentHeader& h, bool is_xliff) {
  return is_xliff && interchange::is_office_input(h) && !h.source_locale.empty() && h.target_locales.size() <= 1 &&
         (h.target_locales.empty() || h.target_locale) && interchange::header_is_xml_clean(h);
}

Ref export_stream_interchange(const ExportArgs& a) {
  PyObject* document = a.document;
  auto call = export_call(a);
  if (!call.ok()) return raised();
  const DocumentHeader& h = call->header;
  const bool is_xliff = call->is_xliff;
  if (!stream_header_exportable(h, is_xliff)) return none();
  Ref items = attribute(document, "items");
  if (!items) return raised();
  Ref it = Ref::steal(PyObject_GetIter(items.get()));
  if (!it) return raised();

  // The first item is prepared before the file exists: it gives the datatype.
  std::optional<StreamUnit> first;
  if (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    auto p = take_stream_item(std::move(item), h);
    if (!p.ok()) return raised();
    first.emplace(std::move(p).value());
  } else if (PyErr_Occurred()) {
    return raised();
  }
  std::string datatype = first ? std::move(first->data_type) : std::string("plaintext");
  if (!xml::is_xml_text(datatype))
    return raise_value_error("Office XLIFF datatype contains a character not permitted in XML 1.0");

  auto writer = open_document(call->target, true, h, datatype);
  if (!writer.ok()) return raised();
  auto write = [&](const interchange::CapturedUnit& unit) -> PyStatus {
    auto r = interchange::write_interchange_unit(*writer, unit, true, h);
    if (!r) return raise_interchange_error(std::move(r).error());
    return {};
  };
  std::uint64_t count = 0;
  if (first) {
    if (!write(first->unit).ok()) return raised();
    count = 1;
  }
  for (;;) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) return raised();
      return finish_document(std::move(*writer), count);
    }
    auto p = prepare_stream_item(item.get(), h, true);
    if (!p.ok() || !write(p->unit).ok()) return raised();
    // The units are written with the GIL held: signals are seen here, not by the reads and writes.
    if (++count % kChunkUnits == 0 && !check_signals().ok()) return raised();
  }
}

}  // namespace

const FunctionEntry entry_export_base_interchange = file_function<kBase, export_base_interchange>();
const FunctionEntry entry_export_stream_interchange = file_function<kStream, export_stream_interchange>();

}  // namespace quvex::py
