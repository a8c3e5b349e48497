// The module's only export and its definition (two-phase initialisation).
#include "api.hpp"

namespace {

PyObject* backend_version(PyObject*, PyObject*) { return PyUnicode_FromString("0.5.4"); }

// The docstring's first line, ended by "--", is what CPython reads as the text signature; the
// visible documentation is empty.
PyMethodDef kBackendVersion = {"backend_version", backend_version, METH_NOARGS | METH_STATIC,
                               "backend_version()\n--\n\n"};

int exec_module(PyObject* module) {
  PyObject* name = PyModule_GetNameObject(module);
  if (!name) return -1;
  // The function gets the module as its self object and the module's name as its __module__.
  PyObject* fn = PyCMethod_New(&kBackendVersion, module, name, nullptr);
  Py_DECREF(name);
  if (!fn) return -1;
  PyObject* all = PyList_New(0);
  int rc = -1;
  if (all && PyList_Append(all, PyUnicode_FromString("backend_version")) == 0 &&
      PyObject_SetAttrString(module, "__all__", all) == 0 &&
      PyObject_SetAttrString(module, "backend_version", fn) == 0)
    rc = 0;
  Py_XDECREF(all);
  Py_DECREF(fn);
  return rc;
}

// The module declares that it cannot be loaded in subinterpreters, and that it does not rely on
// the GIL in free-threaded builds.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_movaro", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace

// Only the definition is returned: the import system creates the module from it and then runs
// exec_module. The suffix of this function's name must match the module name.
PyMODINIT_FUNC PyInit__movaro() { return PyModuleDef_Init(&kModule); }
