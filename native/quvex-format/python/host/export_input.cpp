/*
 * Reads host document objects through their attributes and turns them into native records for the
 * interchange exports. The small readers each fetch one attribute, convert it and copy the result
 * out, and the header is assembled from them. A stream item goes through extraction, placeholder
 * resolution, unit building against that header and a final character check, in that order. A
 * failing step ends the work at once with the host exception set, so a partly filled result is not
 * returned.
 */
#include "python/host/export_input.hpp"

#include <utility>

#include "base/text.hpp"
#include "interchange/export_unit.hpp"
#include "placeholder/placeholder.hpp"
#include "placeholder/projection.hpp"
#include "python/host/host_to_records.hpp"

namespace quvex::py {
namespace {

Ref attribute(PyObject* object, const char* name) { return Ref::steal(PyObject_GetAttrString(object, name)); }

// The text is copied into out, so it does not depend on the attribute's reference, which is
// dropped on return.
PyStatus read_text(PyObject* document, const char* name, std::string& out) {
  Ref v = attribute(document, name);
  if (!v) return raised();
  auto s = to_str(v.get());
  if (!s.ok()) return raised();
  out.assign(s.value());
  return {};
}

PyStatus read_optional_text(PyObject* document, const char* name, std::optional<std::string>& out) {
  Ref v = attribute(document, name);
  if (!v) return raised();
  auto s = to_optional_str(v.get());
  if (!s.ok()) return raised();
  // None leaves out as it was, which for a fresh header means absent; an empty str is still stored
  // as present.
  if (s.value()) out.emplace(*s.value());
  return {};
}

PyStatus read_texts(PyObject* document, const char* name, std::vector<std::string>& out) {
  Ref v = attribute(document, name);
  if (!v) return raised();
  auto list = to_str_sequence(v.get());
  if (!list.ok()) return raised();
  out = std::move(list).value();
  return {};
}

Err<Raised> office_unit_error(std::string_view id, std::string_view tail) {
  std::string m("Office unit ");
  append_quoted(m, id);
  m += tail;
  return raise_value_error(m);
}

}  // namespace

PyResult<DocumentHeader> extract_document_header(PyObject* document) {
  DocumentHeader h;
  // The chain stops at the first failure, so no further attribute is looked up while an exception
  // is pending.
  if (!read_text(document, "source_locale", h.source_locale).ok() ||
      !read_text(document, "format_version", h.format_version).ok() ||
      !read_optional_text(document, "target_locale", h.target_locale).ok() ||
      !read_optional_text(document, "source_language", h.source_language).ok() ||
      !read_optional_text(document, "target_language", h.target_language).ok() ||
      !read_texts(document, "target_locales", h.target_locales).ok() ||
      !read_texts(document, "target_languages", h.target_languages).ok() ||
      !read_text(document, "export_origin", h.export_origin).ok() ||
      !read_text(document, "export_timestamp", h.export_timestamp).ok())
    return raised();
  Ref ext = attribute(document, "extensions");
  if (!ext) return raised();
  auto map = extract_extensions(ext.get(), "extensions");
  if (!map.ok()) return raised();
  h.extensions = std::move(map).value();
  return h;
}

PyResult<std::string> document_data_type(PyObject* data) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // With no first entry there is no Data to ask, hence the default. PyDict_Next also returns 0 for
  // an object that is not a dict, so telling that case apart is left to the caller.
  if (!PyDict_Next(data, &pos, &key, &value)) return std::string("plaintext");
  Ref first = Ref::borrow(value);  // kept alive while its attributes run host code
  Ref ext = attribute(first.get(), "extensions");
  if (!ext) return raised();
  auto map = extract_extensions(ext.get(), "extensions");
  if (!map.ok()) return raised();
  return interchange::unit_data_type(map.value());
}

PyResult<StreamUnit> prepare_stream_item(PyObject* item, const DocumentHeader& header, bool office) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
    return raise_value_error("Office stream items must be (unit_id, Data) tuples");
  auto id = to_str(PyTuple_GET_ITEM(item, 0));
  if (!id.ok()) return raised();
  // The id is copied because it is needed again after the record is extracted, both to build the
  // unit and to name it in errors.
  std::string unit_id(id.value());
  auto record = extract_unit(PyTuple_GET_ITEM(item, 1));
  if (!record.ok()) return raised();
  auto resolved = placeholder::resolve_unit_placeholders(std::move(record).value());
  if (!resolved) return raise_placeholder_error(placeholder::placeholder_error_message(resolved.error()));
  StreamUnit out;
  // Must come before build_export_unit, which is given the resolved record by move; its extensions
  // could not be relied on afterwards.
  out.data_type = interchange::unit_data_type(resolved->extensions);
  auto unit = interchange::build_export_unit(unit_id, std::move(*resolved), header, office);
  if (!unit) return office_unit_error(unit_id, " cannot be represented by the native XLIFF exporter");
  if (!interchange::export_unit_is_xml_clean(*unit))
    return office_unit_error(unit_id, " contains a character not permitted in XML 1.0");
  out.unit = std::move(*unit);
  return out;
}

PyResult<StreamUnit> take_stream_item(Ref item, const DocumentHeader& header) {
  auto out = prepare_stream_item(item.get(), header, true);
  // Drops this function's reference before returning, on failure as well as success, so a stream
  // need not keep an item alive once it is converted.
  item = Ref();
  return out;
}

Err<Raised> data_not_dict_error() { return raise_value_error("BaseStructure.data must be a dict"); }

}  // namespace quvex::py
