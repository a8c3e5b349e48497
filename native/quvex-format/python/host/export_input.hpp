// What the interchange exports read from host documents: the document header, the XLIFF
// datatype, and one prepared item of an Office document's `items` stream. The GIL must be held;
// a failure leaves the host exception set for the caller to raise.
#pragma once

#include <string>

#include "interchange/reader.hpp"
#include "model/records.hpp"
#include "python/binding/api.hpp"

namespace quvex::py {

// Attributes read by name in a fixed order; an empty source_locale stays empty (= absent).
PyResult<DocumentHeader> extract_document_header(PyObject* document);

// The XLIFF datatype of a host BaseStructure's `data` dict: the first Data's "data_type"
// extension, or "plaintext".
PyResult<std::string> document_data_type(PyObject* data);

struct StreamUnit {
  interchange::CapturedUnit unit;
  std::string data_type;
};

// A (unit_id, Data) tuple made into a checked export unit.
PyResult<StreamUnit> prepare_stream_item(PyObject* item, const DocumentHeader& header, bool office);
// The same with the Office rules; releases the item.
PyResult<StreamUnit> take_stream_item(Ref item, const DocumentHeader& header);

Err<Raised> data_not_dict_error();

}  // namespace quvex::py
