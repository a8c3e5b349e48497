// The one collector pause of the process, shared by every build in progress, and the after-fork
// hook that ends the pauses in a child and marks it for the fork checks (base/process.hpp).
#include "python/binding/api.hpp"

namespace quvex::py {
namespace {

// Changed only with the GIL held (the module lives in the main interpreter only).
struct PauseState {
  std::size_t builds = 0;     // pauses in progress, over all threads
  bool switched_off = false;  // a pause found the collector on and turned it off
  std::uint64_t epoch = 0;    // bumped in a fork child: the pauses begun before it end there as nothing
};
PauseState g_pause;

// In a fork child only the forking thread lives on: the builds of the others never end there, so
// the child gets back the collector the process had before them. A build of the forking thread
// itself goes on with the collector on.
PyObject* after_fork_in_child(PyObject*, PyObject*) noexcept {
  (void)refresh_process();
  if (g_pause.builds > 0) {
    ++g_pause.epoch;
    g_pause.builds = 0;
    if (std::exchange(g_pause.switched_off, false)) PyGC_Enable();
  }
  Py_RETURN_NONE;
}

PyMethodDef g_after_fork_def = {"_movaro_after_fork_in_child", after_fork_in_child, METH_NOARGS, nullptr};

}  // namespace

CollectorPause::CollectorPause() : epoch_(g_pause.epoch) {
  ++g_pause.builds;
  // A pause that finds the collector on (the first, or a later one after the application switched
  // it on meanwhile) has the last pause turn it on again.
  if (PyGC_Disable()) g_pause.switched_off = true;
}

CollectorPause::~CollectorPause() {
  if (epoch_ != g_pause.epoch || --g_pause.builds > 0) return;
  if (std::exchange(g_pause.switched_off, false)) PyGC_Enable();
}

PyStatus install_collector_fork_hook() {
  static bool installed = false;
  if (installed) return {};
  Ref hook = Ref::steal(PyCFunction_New(&g_after_fork_def, nullptr));
  if (!hook) return raised();
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  if (!os) return raised();
  Ref register_at_fork = Ref::steal(PyObject_GetAttrString(os.get(), "register_at_fork"));
  if (!register_at_fork) return raised();
  Ref no_args = Ref::steal(PyTuple_New(0));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!no_args || !kwargs || PyDict_SetItemString(kwargs.get(), "after_in_child", hook.get()) < 0) return raised();
  if (!Ref::steal(PyObject_Call(register_at_fork.get(), no_args.get(), kwargs.get()))) return raised();
  installed = true;
  return {};
}

}  // namespace quvex::py
