// The C-API layer shared by every Python-facing file of the module: owned references, argument
// binding and conversion, error raising, claims on instances, the GIL-release guard, the barrier
// that keeps C++ exceptions out of CPython, and the descriptors from which functions and classes
// are registered (see entries.hpp for how to add one).
//
// Conventions:
// - A failure in this layer is a set Python exception plus a `Raised` error value: functions
//   return `PyResult<T>` (or `PyStatus`), bodies return a `Ref` that is null when an exception is
//   set. Every `raise_*` helper sets the exception and returns `raised()`, which converts to
//   both, so `return raise_io_error(e);` works in either kind of function.
// - Everything here needs the GIL (the GIL-release guard aside), including destroying a `Ref`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/stop_check.hpp"
#include "model/interchange_error.hpp"

namespace quvex::py {

// ---------------------------------------------------------------------------------------------
// Errors as values

// A Python exception is set.
struct Raised {};
inline Err<Raised> raised() { return Err<Raised>{Raised{}}; }

template <class T>
using PyResult = Result<T, Raised>;
using PyStatus = Result<void, Raised>;

// ---------------------------------------------------------------------------------------------
// Owned references

class Ref {
 public:
  Ref() noexcept = default;
  Ref(Err<Raised>) noexcept {}  // a failed result: null
  static Ref steal(PyObject* o) noexcept { return Ref(o); }
  static Ref borrow(PyObject* o) noexcept { return Ref(Py_XNewRef(o)); }

  Ref(const Ref& other) noexcept : p_(Py_XNewRef(other.p_)) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { Py_CLEAR(p_); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) noexcept : p_(o) {}
  PyObject* p_ = nullptr;
};

// New objects; a null Ref when the host could not make them.
inline Ref none() { return Ref::borrow(Py_None); }
Ref new_str(std::string_view utf8);  // the text must be valid UTF-8
Ref new_bool(bool value);
Ref new_int(std::int64_t value);
Ref new_uint(std::uint64_t value);
Ref new_optional_str(const std::optional<std::string>& value);  // None when absent
// An interned str made once and kept for the process, for names looked up call after call (a str
// made per call would be hashed afresh each time). Null, with no exception set, when the host
// could not make it. The holder is never destroyed: no reference is dropped after the interpreter
// has gone.
const Ref& kept_str(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Raising

// `type(message)`: one argument, the text unchanged.
Err<Raised> raise_error(PyObject* type, std::string_view message);
Err<Raised> raise_type_error(std::string_view message);
Err<Raised> raise_value_error(std::string_view message);
Err<Raised> raise_runtime_error(std::string_view message);
Err<Raised> raise_overflow_error(std::string_view message);
Err<Raised> raise_memory_error();

// "'{}' object is not an instance of '{}'" (or "'None' is not an instance of '{}'").
Err<Raised> raise_not_instance(PyObject* value, std::string_view required_type);
// The qualified name of the value's type, or "<failed to extract type name>".
std::string type_name(PyObject* value);

// Adds a PEP 678 note to the exception that is set (it stays set).
void add_note(std::string_view note);

// The failure mappings. Each consumes the native error, sets the exception and returns raised().
Err<Raised> raise_interchange_error(InterchangeError error);
Err<Raised> raise_placeholder_error(std::string_view message);
Err<Raised> raise_io_error(const IoError& error);
Err<Raised> raise_io_error_with_path(const IoError& error, std::optional<std::string_view> path);
// The same mappings as exception objects, for callers that keep or chain them. Null only when the
// host could not make the exception (its own exception is then set).
Ref interchange_error_to_python(InterchangeError error);
Ref placeholder_error_to_python(std::string_view message);
Ref io_error_to_python(const IoError& error);
Ref io_error_to_python_with_path(const IoError& error, std::optional<std::string_view> path);
// The class of the condition table (borrowed, a builtin exception class).
PyObject* io_condition_class(IoCondition condition);

// A condition the code treats as impossible. The class derives directly from BaseException so
// that `except Exception` does not swallow it; never use it for bad input.
Err<Raised> raise_broken_invariant(std::string_view text);
PyObject* broken_invariant_class();  // borrowed, process-wide; null with an exception set
inline constexpr std::string_view kDictChangedSize = "dictionary changed size during iteration";
inline constexpr std::string_view kDictKeysChanged = "dictionary keys changed during iteration";

// ---------------------------------------------------------------------------------------------
// Conversions of host values (no note; the Args methods below add it for parameters)

// `str` or a subclass, as UTF-8; a lone surrogate raises the host's UnicodeEncodeError. The view
// lives as long as the str object.
PyResult<std::string_view> to_str(PyObject* value);
PyResult<std::string> to_string(PyObject* value);
PyResult<std::optional<std::string_view>> to_optional_str(PyObject* value);  // None → absent
// `bool`, or a numpy boolean scalar (recognised by its type's module and name, numpy is never
// imported); ints are refused.
PyResult<bool> to_bool(PyObject* value);
bool is_numpy_bool(PyObject* value);
// Integers through `__index__` (so bool and index-capable objects count); out of range or
// negative for unsigned: OverflowError.
PyResult<std::int64_t> to_i64(PyObject* value);
PyResult<std::uint64_t> to_u64(PyObject* value);
// A sequence of str (PySequence_Check); a str itself is refused with TypeError.
PyResult<std::vector<std::string>> to_str_sequence(PyObject* value);
// `bytes` or a subclass, read in place (valid while the object lives).
PyResult<std::string_view> to_bytes(PyObject* value);
// `bytes` (read in place) or `bytearray` (copied) and their subclasses.
struct BytesData {
  std::string_view view;
  std::string copy;  // holds the bytes of a bytearray; `view` points into it
  BytesData() = default;
  BytesData(const BytesData&) = delete;
  BytesData(BytesData&& o) noexcept;
};
PyResult<BytesData> to_bytes_or_bytearray(PyObject* value);

// A tuple of exactly `length` items: TypeError (conversion text, "tuple") for another type,
// ValueError "expected tuple of length {}, but got tuple of length {}" for another length.
PyStatus check_tuple(PyObject* value, Py_ssize_t length);

// Calls f(key, value) for each item of a dict (strong references during the call), in order. A
// dict that changes size or keys meanwhile raises the broken-invariant exception.
template <class F>
PyStatus for_each_dict_item(PyObject* dict, F&& f);

// ---------------------------------------------------------------------------------------------
// Signatures and argument binding

// One parameter: a name, and the default as the text signature shows it ("None", "False", "256",
// "\"full\"", "..."); no default means required. Every parameter is positional-or-keyword.
struct Param {
  const char* name;
  const char* default_text = nullptr;
};

// The one table of a function, method or constructor: binding, error wording and text signature
// all come from it.
struct Signature {
  const char* name;               // function, method, or (constructor) class name
  std::span<const Param> params;  // empty for no parameters
  const char* owner = nullptr;    // for a method: the class name ("Reader"); the wording then
                                  // counts self, as for a Python method, and the text
                                  // signature starts with "$self"

  std::string text_signature() const;  // "name(a, b=None)" or "name($self, a)"
  std::string display_name() const;    // "name" or "Owner.name"
};

inline constexpr std::size_t kMaxParams = 16;

// The arguments of one call bound to the parameters; values are borrowed from the caller and live
// for the whole call. Conversions add the note "while processing '{}'" on failure.
class Args {
 public:
  const Signature& signature() const { return *sig_; }
  std::size_t size() const { return sig_->params.size(); }
  PyObject* get(std::size_t i) const { return values_[i]; }  // null when omitted
  bool given(std::size_t i) const { return values_[i] != nullptr; }
  const char* name(std::size_t i) const { return sig_->params[i].name; }

  // Adds the parameter's note to the exception that is set and returns raised().
  Err<Raised> note(std::size_t i) const;

  PyResult<std::string_view> str(std::size_t i) const;  // required
  PyResult<std::string_view> str_or(std::size_t i, std::string_view fallback) const;
  PyResult<std::optional<std::string_view>> optional_str(std::size_t i) const;  // omitted or None → absent
  PyResult<bool> flag(std::size_t i, bool fallback) const;
  PyResult<std::int64_t> i64(std::size_t i, std::int64_t fallback) const;
  PyResult<std::uint64_t> u64(std::size_t i, std::uint64_t fallback) const;
  PyResult<std::optional<std::int64_t>> optional_i64(std::size_t i) const;
  PyResult<std::optional<std::uint64_t>> optional_u64(std::size_t i) const;
  PyResult<std::vector<std::string>> str_sequence(std::size_t i) const;
  PyResult<std::optional<std::vector<std::string>>> optional_str_sequence(std::size_t i) const;
  PyResult<std::string_view> bytes(std::size_t i) const;
  PyResult<BytesData> bytes_or_bytearray(std::size_t i) const;

 private:
  friend PyStatus bind_fastcall(const Signature&, PyObject* const*, Py_ssize_t, PyObject*, Args&);
  friend PyStatus bind_tuple(const Signature&, PyObject*, PyObject*, Args&);
  template <class T>
  PyResult<T> with_note(std::size_t i, PyResult<T> r) const {
    if (!r.ok()) return note(i);
    return r;
  }

  const Signature* sig_ = nullptr;
  std::array<PyObject*, kMaxParams> values_{};
};

// Python's binding rules and wording (missing, surplus, repeated, unexpected arguments).
PyStatus bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, Args& out);
PyStatus bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, Args& out);

// ---------------------------------------------------------------------------------------------
// The GIL, and the barrier

// The signals of one entry-point call. A signal handler that raises while the call runs without
// the GIL stops it: the exception is kept here, the native work ends with its stop error, and the
// barrier raises the kept exception in place of whatever the call made of that error. Needs the GIL.
class CallStop {
 public:
  // The slot's address is looked up once per call: each lookup goes through the dynamic loader.
  CallStop() noexcept : slot_(&current_), outer_(std::exchange(*slot_, this)) {}
  ~CallStop() {
    *slot_ = outer_;
    Py_XDECREF(pending_);
  }
  CallStop(const CallStop&) = delete;
  CallStop& operator=(const CallStop&) = delete;

  // The call running on this thread; null outside every entry point.
  static CallStop* current() noexcept { return current_; }
  bool stopped() const noexcept { return pending_ != nullptr; }
  // Runs the signal handlers; true when one raised (its exception is kept, none is set).
  bool check_signals() noexcept;
  // The call's outcome: `result`, or null with the kept exception set.
  PyObject* finish(PyObject* result) noexcept { return pending_ ? raise_pending(result) : result; }

 private:
  PyObject* raise_pending(PyObject* result) noexcept;

  static constinit thread_local CallStop* current_;
  CallStop** slot_;
  CallStop* outer_;
  PyObject* pending_ = nullptr;
};

// Between batches with the GIL held: raised() when a signal handler raised, now or while the
// call ran without the GIL (the barrier then raises the handler's exception).
PyStatus check_signals();

// Releases the GIL for its lifetime. Touch no Python object meanwhile. Inside an entry point the
// native work may be stopped by a signal (base/stop_check.hpp): the check takes the GIL back
// briefly to run the handlers, when a system call was interrupted or at most every
// kSignalCheckInterval.
class ReleasedGil final : private StopCheck {
 public:
  static constexpr std::int64_t kSignalCheckInterval = 50'000'000;  // ns

  ReleasedGil() noexcept : call_(CallStop::current()), state_(PyEval_SaveThread()) {
    if (call_) outer_ = install_stop_check(this);
  }
  ~ReleasedGil() {
    if (call_) install_stop_check(outer_);
    PyEval_RestoreThread(state_);
  }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  bool stop_requested(bool interrupted) noexcept override;

  CallStop* call_;
  PyThreadState* state_;
  StopCheck* outer_ = nullptr;
  std::int64_t next_check_ = 0;  // 0: the clock has not started
  int signal_thread_ = -1;       // unknown yet
};

// Pauses the cyclic collector for its lifetime. For building many objects that all stay alive:
// collections meanwhile would walk them and find nothing to free. Pauses overlap as one, over all
// threads (the GIL released in between): the collector is turned on again when the last ends, and
// only when a pause found it on. A switch made by the application meanwhile is therefore undone at
// the end. A fork child gets the collector back as it was before the builds in progress (see
// install_collector_fork_hook). Needs the GIL.
class CollectorPause {
 public:
  CollectorPause();
  ~CollectorPause();
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  std::uint64_t epoch_;
};

// Registers, once per process, the interpreter's after-fork hook that ends the pauses in a child.
// Called by the module's exec step.
PyStatus install_collector_fork_hook();

template <class F>
auto without_gil(F&& f) {
  ReleasedGil released;
  return std::forward<F>(f)();
}

// Runs an entry point's work: C++ exceptions end as MemoryError (bad_alloc) or the
// broken-invariant exception, never cross into CPython.
void raise_from_current_exception() noexcept;
template <class F>
PyObject* barrier(F&& f) noexcept {
  CallStop stop;
  try {
    Ref result = std::forward<F>(f)();
    return stop.finish(result.release());
  } catch (...) {
    raise_from_current_exception();
    return stop.finish(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Instances and claims

// The head of every instance of a module class: the access word (0 free, n > 0 readers, -1 a
// method holds the object).
struct InstanceHeader {
  PyObject_HEAD
  std::atomic<std::int64_t> access;
};

template <class State>
struct Instance {
  InstanceHeader header;
  State* state;  // owned; dropped with the instance
};

template <class State>
State& state_of(PyObject* self) {
  return *reinterpret_cast<Instance<State>*>(self)->state;
}

// A method's exclusive use of its object; "Already borrowed" when it is in use.
class ExclusiveClaim {
 public:
  explicit ExclusiveClaim(PyObject* self);
  ~ExclusiveClaim();
  ExclusiveClaim(const ExclusiveClaim&) = delete;
  ExclusiveClaim& operator=(const ExclusiveClaim&) = delete;
  explicit operator bool() const { return word_ != nullptr; }

 private:
  std::atomic<std::int64_t>* word_ = nullptr;
};

// A getter's shared use; "Already mutably borrowed" while a method holds the object.
class SharedClaim {
 public:
  explicit SharedClaim(PyObject* self);
  ~SharedClaim();
  SharedClaim(const SharedClaim&) = delete;
  SharedClaim& operator=(const SharedClaim&) = delete;
  explicit operator bool() const { return word_ != nullptr; }

 private:
  std::atomic<std::int64_t>* word_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Descriptors: functions

using FunctionBody = Ref (*)(const Args&);

struct FunctionEntry {
  const Signature* signature;
  PyCFunctionFastWithKeywords fastcall;  // set for functions with parameters
  PyCFunction noargs;                    // set for functions without (METH_NOARGS)
};

template <const Signature& S, FunctionBody Body>
PyObject* function_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return barrier([&]() -> Ref {
    Args a;
    if (!bind_fastcall(S, args, nargsf, kwnames, a).ok()) return raised();
    return Body(a);
  });
}

template <Ref (*Body)()>
PyObject* noargs_function_trampoline(PyObject*, PyObject*) noexcept {
  return barrier([]() -> Ref { return Body(); });
}

template <const Signature& S, FunctionBody Body>
constexpr FunctionEntry function() {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  return FunctionEntry{&S, &function_trampoline<S, Body>, nullptr};
}
template <const Signature& S, Ref (*Body)()>
constexpr FunctionEntry noargs_function() {
  return FunctionEntry{&S, nullptr, &noargs_function_trampoline<Body>};
}

// ---------------------------------------------------------------------------------------------
// Descriptors: classes

struct MethodDef {
  const Signature* signature;  // `owner` set to the class name
  PyCFunctionFastWithKeywords fastcall;
  PyCFunction noargs;
};

struct GetterDef {
  const char* name;
  getter get;
};

template <class State, const Signature& S, Ref (*Body)(State&, const Args&)>
PyObject* method_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return barrier([&]() -> Ref {
    Args a;
    if (!bind_fastcall(S, args, nargsf, kwnames, a).ok()) return raised();
    ExclusiveClaim claim(self);
    if (!claim) return raised();
    return Body(state_of<State>(self), a);
  });
}

template <class State, Ref (*Body)(State&)>
PyObject* noargs_method_trampoline(PyObject* self, PyObject*) noexcept {
  return barrier([&]() -> Ref {
    ExclusiveClaim claim(self);
    if (!claim) return raised();
    return Body(state_of<State>(self));
  });
}

template <class State, Ref (*Body)(State&)>
PyObject* getter_trampoline(PyObject* self, void*) noexcept {
  return barrier([&]() -> Ref {
    SharedClaim claim(self);
    if (!claim) return raised();
    return Body(state_of<State>(self));
  });
}

template <class State, const Signature& S, Ref (*Body)(State&, const Args&)>
constexpr MethodDef method() {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  static_assert(S.owner != nullptr, "a method's signature names its class");
  return MethodDef{&S, &method_trampoline<State, S, Body>, nullptr};
}
template <class State, const Signature& S, Ref (*Body)(State&)>
constexpr MethodDef noargs_method() {
  return MethodDef{&S, nullptr, &noargs_method_trampoline<State, Body>};
}
template <class State, Ref (*Body)(State&)>
constexpr GetterDef getter_def(const char* name) {
  return GetterDef{name, &getter_trampoline<State, Body>};
}

// The type object of a class, made once per process on first use.
struct TypeCache {
  PyMutex lock{};
  PyObject* type = nullptr;
};

struct ClassEntry {
  const Signature* constructor;  // its name is the class name; its text signature the tp_doc
  newfunc tp_new;
  destructor tp_dealloc;
  int basicsize;
  std::span<const MethodDef> methods;
  std::span<const GetterDef> getters;
  std::span<const PyType_Slot> extra_slots;  // further type slots, rarely needed
  TypeCache* cache;
};

template <class State, const Signature& S, std::unique_ptr<State> (*Make)(const Args&)>
PyObject* new_trampoline(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return barrier([&]() -> Ref {
    Args a;
    if (!bind_tuple(S, args, kwargs, a).ok()) return raised();
    std::unique_ptr<State> state = Make(a);
    if (!state) return raised();
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return raised();
    auto* inst = reinterpret_cast<Instance<State>*>(self.get());
    new (&inst->header.access) std::atomic<std::int64_t>(0);
    inst->state = state.release();
    return self;
  });
}

template <class State>
void dealloc_trampoline(PyObject* self) noexcept {
  auto* inst = reinterpret_cast<Instance<State>*>(self);
  try {
    delete std::exchange(inst->state, nullptr);
  } catch (...) {
    // Teardown has nothing left to tell; the object goes anyway.
  }
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// One cache per class, keyed by its constructor's signature object.
template <const Signature& S>
inline TypeCache class_type_cache{};

template <class State, const Signature& S, std::unique_ptr<State> (*Make)(const Args&)>
constexpr ClassEntry class_entry(std::span<const MethodDef> methods, std::span<const GetterDef> getters,
                                 std::span<const PyType_Slot> extra_slots = {}) {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  static_assert(S.owner == nullptr, "a constructor's signature has no owner");
  return ClassEntry{&S, &new_trampoline<State, S, Make>, &dealloc_trampoline<State>,
                    static_cast<int>(sizeof(Instance<State>)), methods, getters, extra_slots,
                    &class_type_cache<S>};
}

// The class's type object (a new reference), made on first use; a failed creation raises
// RuntimeError "An error occurred while initializing class {}" with the failure as its cause.
Ref class_type(const ClassEntry& entry);

// The method-table entry of a function, made once per process (the entry must outlive it).
PyMethodDef* function_method_def(const FunctionEntry& entry);

// Module assembly (the exec step): adds a function or a class under its name and appends the
// name to the module's `__all__` (created when missing; TypeError when it is not a list).
PyStatus add_function(PyObject* module, const FunctionEntry& entry);
PyStatus add_class(PyObject* module, const ClassEntry& entry);
PyStatus add_to_module(PyObject* module, PyObject* name, PyObject* value);
// The module-type check of the exec step.
PyStatus check_module(PyObject* module);

// ---------------------------------------------------------------------------------------------
// Template definitions

template <class F>
PyStatus for_each_dict_item(PyObject* dict, F&& f) {
  const Py_ssize_t initial = PyDict_GET_SIZE(dict);
  Py_ssize_t remaining = initial;
  Py_ssize_t pos = 0;
  for (;;) {
    // Each step takes strong references under the dict's lock (a no-op with the GIL): the
    // callback may run host code that changes the dict.
    Ref k;
    Ref v;
    int more = 0;
    Py_BEGIN_CRITICAL_SECTION(dict);
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    more = PyDict_Next(dict, &pos, &key, &value);
    if (more) {
      k = Ref::borrow(key);
      v = Ref::borrow(value);
    }
    Py_END_CRITICAL_SECTION();
    if (!more) break;
    if (PyDict_GET_SIZE(dict) != initial) return raise_broken_invariant(kDictChangedSize);
    if (--remaining < 0) return raise_broken_invariant(kDictKeysChanged);
    PyStatus st = f(k.get(), v.get());
    if (!st.ok()) return raised();
  }
  if (PyDict_GET_SIZE(dict) != initial) return raise_broken_invariant(kDictChangedSize);
  return {};
}

}  // namespace quvex::py
