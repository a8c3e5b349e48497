// The module's only export, its definition (two-phase initialisation) and the exec step.
#include "python/binding/entries.hpp"

namespace quvex::py {
namespace {

// Exactly one pointer is set, by the matching item() overload; exec_module tests function first
// and otherwise dereferences cls.
struct Item {
  const FunctionEntry* function;
  const ClassEntry* cls;
};

constexpr Item item(const FunctionEntry& f) { return {&f, nullptr}; }
constexpr Item item(const ClassEntry& c) { return {nullptr, &c}; }

#define QUVEX_PY_ITEM(kind, name) item(entry_##name),
// Takes only the entries' addresses, so their initialisation order across files does not matter.
const Item kItems[] = {QUVEX_PY_EXPORTS(QUVEX_PY_ITEM)};
#undef QUVEX_PY_ITEM

// Adds the entries in list order and stops at the first failure; -1 tells the interpreter that an
// exception is set.
int exec_module(PyObject* module) noexcept {
  try {
    if (!check_module(module).ok() || !install_collector_fork_hook().ok()) return -1;
    for (const Item& e : kItems) {
      if (e.function) {
        if (!add_function(module, *e.function).ok()) return -1;
      } else if (!add_class(module, *e.cls).ok()) {
        return -1;
      }
    }
    return 0;
  } catch (...) {
    raise_from_current_exception();
    return -1;
  }
}

// Without the GIL, threads may enter together, so process-wide tables and caches need their own
// locks.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// Size 0: no per-module state.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_movaro", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quvex::py

PyMODINIT_FUNC PyInit__movaro() { return PyModuleDef_Init(&quvex::py::kModule); }
