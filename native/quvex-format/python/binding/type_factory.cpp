// Claims, the class type factory and the assembly of module objects.
#include <memory>
#include <vector>

#include "python/binding/api.hpp"

namespace quvex::py {

namespace {

// The cast needs InstanceHeader at the very start of the object. The word is 0 when free, -1 under
// an exclusive claim, and n > 0 while n shared claims are held.
std::atomic<std::int64_t>& access_word(PyObject* self) {
  return reinterpret_cast<InstanceHeader*>(self)->access;
}

// What a type object points into for its whole life: method and getter tables and their texts.
struct TypeStorage {
  std::string name;
  std::string doc;
  std::vector<std::string> method_docs;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getters;
  std::vector<PyType_Slot> slots;
  PyType_Spec spec{};
};

// Builds a heap type from the entry. The tables are filled completely before their data() pointers
// go into the slots, because a later push_back could move them. On failure the storage is freed
// and null is returned with the exception set.
PyObject* make_type(const ClassEntry& entry) {
  auto storage = std::make_unique<TypeStorage>();
  // The interpreter splits at the last dot: "quvex._movaro.Reader" gives __module__
  // "quvex._movaro" and __name__ "Reader".
  storage->name = std::string("quvex._movaro.") + entry.constructor->name;
  // The "\n--\n\n" marker lets the interpreter serve the text before it as __text_signature__ and
  // what follows as __doc__.
  storage->doc = entry.constructor->text_signature() + "\n--\n\n";
  // Needed for correctness: ml_doc keeps c_str() pointers into these strings, and growing the
  // vector would move short strings together with their characters.
  storage->method_docs.reserve(entry.methods.size());
  for (const MethodDef& m : entry.methods) {
    storage->method_docs.push_back(m.signature->text_signature() + "\n--\n\n");
    PyMethodDef def{};
    def.ml_name = m.signature->name;
    if (m.fastcall) {
      // The flags tell the interpreter which signature to call the pointer with, so they must
      // match the branch.
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.fastcall));
      def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    } else {
      def.ml_meth = m.noargs;
      def.ml_flags = METH_NOARGS;
    }
    def.ml_doc = storage->method_docs.back().c_str();
    storage->methods.push_back(def);
  }
  storage->methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  // The null setter makes the attribute read-only.
  for (const GetterDef& g : entry.getters) storage->getters.push_back(PyGetSetDef{g.name, g.get, nullptr, nullptr, nullptr});
  storage->getters.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  storage->slots.push_back({Py_tp_doc, const_cast<char*>(storage->doc.c_str())});
  storage->slots.push_back({Py_tp_new, reinterpret_cast<void*>(entry.tp_new)});
  storage->slots.push_back({Py_tp_methods, storage->methods.data()});
  storage->slots.push_back({Py_tp_getset, storage->getters.data()});
  storage->slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(entry.tp_dealloc)});
  // Extra slots must come before the zero slot, which ends the list.
  for (const PyType_Slot& s : entry.extra_slots) storage->slots.push_back(s);
  storage->slots.push_back({0, nullptr});

  storage->spec.name = storage->name.c_str();
  storage->spec.basicsize = entry.basicsize;
  storage->spec.itemsize = 0;
  // No BASETYPE (no subclasses), no GC, no dict, no weak references.
  storage->spec.flags = Py_TPFLAGS_DEFAULT;
  storage->spec.slots = storage->slots.data();

  PyObject* type = PyType_FromSpec(&storage->spec);
  // The type refers to the tables for the rest of the process.
  if (type) storage.release();
  return type;
}

// Entries are matched by address, so an entry must be one object that lives as long as the
// process.
struct FunctionDefSlot {
  const FunctionEntry* entry;
  PyMethodDef* def;
};
PyMutex g_function_lock{};
std::vector<FunctionDefSlot>* g_function_defs = nullptr;

}  // namespace

// Never waits: any holder, shared or exclusive, makes it fail with an exception set. word_ is set
// only on success, so the destructor of a failed claim leaves the holder's word alone.
ExclusiveClaim::ExclusiveClaim(PyObject* self) {
  std::atomic<std::int64_t>& word = access_word(self);
  std::int64_t expected = 0;
  if (word.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
    word_ = &word;
  } else {
    raise_runtime_error("Already borrowed");
  }
}

ExclusiveClaim::~ExclusiveClaim() {
  // A plain store is enough, since nobody else changes the word while it is -1. Release pairs with
  // the acquire of the next claim, which then sees this holder's writes.
  if (word_) word_->store(0, std::memory_order_release);
}

SharedClaim::SharedClaim(PyObject* self) {
  std::atomic<std::int64_t>& word = access_word(self);
  std::int64_t current = word.load(std::memory_order_relaxed);
  while (current != -1) {
    // A failed exchange reloads current, so the loop retries with the new count and leaves once it
    // reads -1. Two overlapping getters take the word from 0 to 1 to 2, and back to 0 as they
    // finish.
    if (word.compare_exchange_weak(current, current + 1, std::memory_order_acquire)) {
      word_ = &word;
      return;
    }
  }
  raise_runtime_error("Already mutably borrowed");
}

SharedClaim::~SharedClaim() {
  if (word_) word_->fetch_sub(1, std::memory_order_release);
}

// Creates the type once and caches it, so later imports get the same class. A failure leaves the
// cache empty for another try and raises RuntimeError with the original error as its cause.
Ref class_type(const ClassEntry& entry) {
  TypeCache& cache = *entry.cache;
  PyMutex_Lock(&cache.lock);
  if (!cache.type) {
    cache.type = make_type(entry);
    if (!cache.type) {
      PyObject* cause = PyErr_GetRaisedException();
      PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", entry.constructor->name);
      PyObject* exc = PyErr_GetRaisedException();
      if (cause) {
        // Both setters steal a reference: context gets a new one, cause takes the original.
        PyException_SetContext(exc, Py_NewRef(cause));
        PyException_SetCause(exc, cause);
      }
      PyErr_SetRaisedException(exc);
    }
  }
  Ref type = Ref::borrow(cache.type);
  PyMutex_Unlock(&cache.lock);
  return type;
}

// Returns the one definition for this entry, creating it on first request. Exceptions are caught
// inside so that the lock is released on every path; null comes with MemoryError set.
PyMethodDef* function_method_def(const FunctionEntry& entry) {
  PyMutex_Lock(&g_function_lock);
  PyMethodDef* found = nullptr;
  try {
    if (!g_function_defs) g_function_defs = new std::vector<FunctionDefSlot>();
    for (const FunctionDefSlot& s : *g_function_defs)
      if (s.entry == &entry) found = s.def;
    if (!found) {
      // Kept for the process: function objects of every later import point here.
      auto* doc = new std::string(entry.signature->text_signature() + "\n--\n\n");
      found = new PyMethodDef{};
      found->ml_name = entry.signature->name;
      if (entry.fastcall) {
        found->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry.fastcall));
        // METH_STATIC makes the interpreter pass null as self, although add_function binds the
        // module.
        found->ml_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
      } else {
        found->ml_meth = entry.noargs;
        found->ml_flags = METH_NOARGS | METH_STATIC;
      }
      found->ml_doc = doc->c_str();
      g_function_defs->push_back({&entry, found});
    }
  } catch (...) {
    found = nullptr;
  }
  PyMutex_Unlock(&g_function_lock);
  if (!found) PyErr_NoMemory();
  return found;
}

PyStatus check_module(PyObject* module) {
  if (!PyModule_Check(module)) return raise_not_instance(module, "module");
  return {};
}

// Appends the name to __all__, creating the list when absent, then sets the attribute. Call order
// therefore fixes the order of __all__.
PyStatus add_to_module(PyObject* module, PyObject* name, PyObject* value) {
  PyObject* found = nullptr;
  if (PyObject_GetOptionalAttrString(module, "__all__", &found) < 0) return raised();
  Ref all = Ref::steal(found);
  if (!all) {
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return raised();
  } else if (!PyList_Check(all.get())) {
    return raise_not_instance(all.get(), "list");
  }
  if (PyList_Append(all.get(), name) < 0) return raised();
  if (PyObject_SetAttr(module, name, value) < 0) return raised();
  return {};
}

PyStatus add_function(PyObject* module, const FunctionEntry& entry) {
  PyMethodDef* def = function_method_def(entry);
  if (!def) return raised();
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return raised();
  // The module name becomes the function's __module__; the class argument is null because
  // METH_METHOD is not used.
  Ref fn = Ref::steal(PyCMethod_New(def, module, module_name.get(), nullptr));
  if (!fn) return raised();
  Ref name = Ref::steal(PyObject_GetAttrString(fn.get(), "__name__"));
  if (!name) return raised();
  if (!PyUnicode_Check(name.get())) return raise_not_instance(name.get(), "str");
  return add_to_module(module, name.get(), fn.get());
}

PyStatus add_class(PyObject* module, const ClassEntry& entry) {
  Ref type = class_type(entry);
  if (!type) return raised();
  // The short name, "Reader", not the dotted one given to the type.
  Ref name = new_str(entry.constructor->name);
  if (!name) return raised();
  return add_to_module(module, name.get(), type.get());
}

}  // namespace quvex::py
