// The module's only export, its definition (two-phase initialisation) and the exec step.
#include "python/binding/entries.hpp"

namespace quvex::py {
namespace {

struct Item {
  const FunctionEntry* function;
  const ClassEntry* cls;
};

// The order of the module's names; a null entry is one that is not built.
const Item kItems[] = {
    {&entry_detect_archive_path, nullptr},
    {&entry_detect_archive_bytes, nullptr},
    {nullptr, &entry_Reader},
    {&entry_convert_interchange, nullptr},
    {&entry_export_base_interchange, nullptr},
    {&entry_export_stream_interchange, nullptr},
    {&entry_detect_text_path, nullptr},
    {&entry_detect_text_bytes, nullptr},
    {nullptr, &entry_IdentityRegistry},
    {&entry_structural_json_path, nullptr},
    {nullptr, &entry_JsonReader},
    {&entry_json_object_roots, nullptr},
    {nullptr, &entry_QuvexReader},
    {nullptr, &entry_QuvexWriter},
    {&entry_materialize_interchange, nullptr},
    {&entry_materialize_interchange_bytes, nullptr},
    {&entry_detect_placeholders, nullptr},
    {&entry_project_placeholders, nullptr},
    {&entry_project_data_placeholders, nullptr},
    {&entry_resolve_data_placeholders, nullptr},
    {&entry_literalize_data_placeholders, nullptr},
    {&entry_canonicalize_placeholders, nullptr},
    {&entry_reform_placeholders, nullptr},
    {nullptr, &entry_PoReader},
    {&entry_materialize_po, nullptr},
    {&entry_export_base_po, nullptr},
    {&entry_export_base_po_interchange, nullptr},
    {&entry_xliff_plural, nullptr},
    {nullptr, &entry_CsvReader},
    {&entry_backend_version, nullptr},
};

int exec_module(PyObject* module) noexcept {
  try {
    if (!check_module(module).ok()) return -1;
    for (const Item& item : kItems) {
      // Read through a volatile pointer: the compiler must not assume a weak entry exists.
      const FunctionEntry* const volatile function = item.function;
      const ClassEntry* const volatile cls = item.cls;
      if (function) {
        if (!add_function(module, *function).ok()) return -1;
      } else if (cls) {
        if (!add_class(module, *cls).ok()) return -1;
      }
    }
    return 0;
  } catch (...) {
    raise_from_current_exception();
    return -1;
  }
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_movaro", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quvex::py

PyMODINIT_FUNC PyInit__movaro() { return PyModuleDef_Init(&quvex::py::kModule); }
