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
#include <type_traits>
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
// An interned str kept for the process, for names looked up call after call (a str made per call
// would be hashed afresh each time). Null, with no exception set, when the host could not make it.
// The holder is never destroyed: no reference is dropped after the interpreter has gone. Each
// call keeps a holder of its own, so it is called once per name, for a static.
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
// Conversions of host values (no note; the binding below adds it for parameters)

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
  BytesData& operator=(BytesData&& o) noexcept;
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
//
// A function's arguments arrive as one struct, filled from the function's one table of `Param`s:
// each entry names a parameter, binds it to a member, and gives its default; the member's type
// picks the conversion (or the entry names its own). The same table drives the binding, the
// wording of binding errors and the text signature. See entries.hpp for an example.

struct Param;

// A bound argument as it came, for a parameter the body reads itself (a host object read
// attribute by attribute, a value whose type picks its reading). Borrowed from the caller.
struct Arg {
  PyObject* value = nullptr;  // null when omitted
  const Param* param = nullptr;

  bool given() const { return value != nullptr; }
  // Adds the parameter's note "while processing '{}'" to the exception that is set; raised().
  Err<Raised> note() const;
  // The value converted as a parameter of type T would be (the note added on failure); it must
  // be given.
  template <class T>
  PyResult<T> as() const;
};

// The conversion of each member type: the value's reading into `out`, no note.
PyStatus from_python(PyObject* value, std::string_view& out);                 // str
PyStatus from_python(PyObject* value, std::optional<std::string_view>& out);  // str or None
PyStatus from_python(PyObject* value, bool& out);
PyStatus from_python(PyObject* value, std::int64_t& out);
PyStatus from_python(PyObject* value, std::uint64_t& out);
PyStatus from_python(PyObject* value, std::optional<std::int64_t>& out);   // or None
PyStatus from_python(PyObject* value, std::optional<std::uint64_t>& out);  // or None
PyStatus from_python(PyObject* value, std::vector<std::string>& out);
PyStatus from_python(PyObject* value, std::optional<std::vector<std::string>>& out);  // or None
PyStatus from_python(PyObject* value, BytesData& out);

// What an omitted argument takes, and what the text signature shows for it.
struct Default {
  enum class Kind : std::uint8_t { Required, None, Hidden, Bool, Int, Str };
  Kind kind = Kind::Required;
  bool has_value = false;  // for Hidden: whether a value is given (else the member stays empty)
  bool flag = false;
  std::int64_t number = 0;
  const char* text = nullptr;
};

// A default the text signature shows as "...": the value the body takes is not part of the
// interface. Without a value the member stays empty (an absent optional).
template <class V = void>
struct HiddenDefault {
  V value;
};
template <>
struct HiddenDefault<void> {};
template <class V>
constexpr HiddenDefault<V> hidden(V value) {
  return {value};
}
constexpr HiddenDefault<void> hidden() { return {}; }

using ParamConverter = PyStatus (*)(PyObject* value, const Param& param, void* out);

// One parameter; every parameter is positional-or-keyword.
struct Param {
  const char* name;
  Default fallback{};
  ParamConverter convert = nullptr;
  const void* bound_to = nullptr;  // identifies the struct the entry fills

  constexpr bool required() const { return fallback.kind == Default::Kind::Required; }
  std::string default_text() const;  // as the text signature shows it; empty when required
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

// The arguments of one call placed at their parameters; null where omitted. Values are borrowed
// from the caller and live for the whole call.
struct BoundArgs {
  std::array<PyObject*, kMaxParams> values;
};

// Python's binding rules and wording (missing, surplus, repeated, unexpected arguments).
PyStatus bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, BoundArgs& out);
PyStatus bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out);

// Adds the note "while processing '{}'" to the exception that is set; raised().
Err<Raised> note_param(const Param& param);

namespace binding_detail {

template <class C, class T>
C class_of(T C::*);
template <class C, class T>
T type_of(T C::*);

template <auto First, auto... Rest>
struct Path {
  using Struct = decltype(class_of(First));
  template <class S>
  static auto& at(S& s) {
    if constexpr (sizeof...(Rest) == 0) return s.*First;
    else return Path<Rest...>::at(s.*First);
  }
  using Member = std::remove_reference_t<decltype(at(std::declval<Struct&>()))>;
};

template <class S>
inline constexpr char struct_tag = 0;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
void take_default(const Default& d, T& out) {
  using K = Default::Kind;
  if constexpr (std::is_same_v<T, bool>) {
    if (d.kind == K::Bool || d.has_value) out = d.flag;
  } else if constexpr (std::is_integral_v<T>) {
    if (d.kind == K::Int || d.has_value) out = static_cast<T>(d.number);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    if (d.text) out = d.text;
  } else if constexpr (is_optional<T>::value) {
    if (d.kind == K::None) out.reset();
  }
}

template <class T, class D>
constexpr Default make_default(D d) {
  using K = Default::Kind;
  Default out;
  if constexpr (std::is_same_v<D, std::nullopt_t>) {
    static_assert(is_optional<T>::value || std::is_same_v<T, Arg> || std::is_same_v<T, PyObject*>,
                  "a None default needs an optional member");
    out.kind = K::None;
  } else if constexpr (std::is_same_v<D, HiddenDefault<void>>) {
    out.kind = K::Hidden;
  } else if constexpr (std::is_same_v<D, bool>) {
    out.kind = K::Bool;
    out.flag = d;
  } else if constexpr (std::is_integral_v<D>) {
    out.kind = K::Int;
    out.number = static_cast<std::int64_t>(d);
  } else if constexpr (std::is_convertible_v<D, const char*>) {
    out.kind = K::Str;
    out.text = d;
  } else {
    // HiddenDefault<V>
    out = make_default<T>(d.value);
    out.kind = K::Hidden;
    out.has_value = true;
  }
  return out;
}

// Convert: nullptr (by the member's type), or a function of the value returning PyResult<U>
// (stored into the member) or PyStatus (a check of a raw member). Check: nullptr, or a function
// of the converted member returning PyStatus, whose failure carries no note.
// The struct is also a type argument: GCC gives an instance keyed only on a member pointer of a
// class in an unnamed namespace external linkage, so same-named structs of two files would share
// one instance.
template <class S, auto Convert, auto Check, auto... P>
PyStatus convert_param(PyObject* value, const Param& param, void* out) {
  using Walk = Path<P...>;
  static_assert(std::is_same_v<S, typename Walk::Struct>);
  using T = typename Walk::Member;
  T& member = Walk::at(*static_cast<typename Walk::Struct*>(out));
  if constexpr (std::is_same_v<T, Arg>) {
    member = Arg{value, &param};
  } else if constexpr (std::is_same_v<T, PyObject*>) {
    member = value;
  }
  if constexpr (std::is_same_v<T, Arg> || std::is_same_v<T, PyObject*>) {
    if constexpr (!std::is_same_v<decltype(Convert), std::nullptr_t>) {
      if (value && !Convert(value).ok()) return note_param(param);
    }
  } else {
    if (!value) {
      take_default(param.fallback, member);
    } else if constexpr (std::is_same_v<decltype(Convert), std::nullptr_t>) {
      if (!from_python(value, member).ok()) return note_param(param);
    } else {
      auto converted = Convert(value);
      if (!converted.ok()) return note_param(param);
      member = std::move(converted).value();
    }
  }
  if constexpr (!std::is_same_v<decltype(Check), std::nullptr_t>) {
    if (!Check(member).ok()) return raised();
  }
  return {};
}

template <auto Convert, auto Check, auto... P, class... D>
constexpr Param make_param(const char* name, D... fallback) {
  static_assert(sizeof...(D) <= 1);
  using Walk = Path<P...>;
  Param p{name};
  if constexpr (sizeof...(D) == 1) p.fallback = make_default<typename Walk::Member>(fallback...);
  p.convert = &convert_param<typename Walk::Struct, Convert, Check, P...>;
  p.bound_to = &struct_tag<typename Walk::Struct>;
  return p;
}

}  // namespace binding_detail

// The entries of a table. `Path` is a member pointer of the struct, or a chain of them into a
// member struct (&A::options, &Options::syntaxes); the optional default is a value of the
// member's kind (false, 256, "full"), std::nullopt (shown as None) or hidden(...).
template <auto... Path, class... D>
constexpr Param arg(const char* name, D... fallback) {
  return binding_detail::make_param<nullptr, nullptr, Path...>(name, fallback...);
}
// With a conversion of its own: `Convert(PyObject*)` returns the member's value as a PyResult,
// or (for an Arg or PyObject* member) a PyStatus that checks it. A failure carries the note.
template <auto Convert, auto... Path, class... D>
constexpr Param arg_with(const char* name, D... fallback) {
  return binding_detail::make_param<Convert, nullptr, Path...>(name, fallback...);
}
// Converted by its type, then `Check(member)`, whose failure is raised as it is (no note): a
// range the value must lie in.
template <auto Check, auto... Path, class... D>
constexpr Param checked_arg(const char* name, D... fallback) {
  return binding_detail::make_param<nullptr, Check, Path...>(name, fallback...);
}

// Whether every entry of the table fills A.
template <const Signature& S, class A>
constexpr bool binds_to() {
  for (const Param& p : S.params)
    if (p.bound_to != &binding_detail::struct_tag<A>) return false;
  return true;
}

// Converts the placed arguments into `out`, in parameter order; the first failure is raised.
template <const Signature& S, class A>
PyStatus convert_args(const BoundArgs& bound, A& out) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> PyStatus {
    if (!(... && S.params[I].convert(bound.values[I], S.params[I], &out).ok())) return raised();
    return {};
  }(std::make_index_sequence<S.params.size()>{});
}

template <class T>
PyResult<T> Arg::as() const {
  T out{};
  if (!from_python(value, out).ok()) return note();
  return out;
}

// ---------------------------------------------------------------------------------------------
// The GIL, and the barrier

// The signals of one entry-point call. A signal handler that raises while the call runs without
// the GIL stops it: the exception is kept here, the native work ends with its stop error, and the
// barrier raises the kept exception in place of whatever the call made of that error. Needs the GIL.
class CallStop {
 public:
  // Out of line: the slot's address is looked up once per call (each lookup goes through the
  // dynamic loader), and inlined, g++ 12 takes the restoring destructor for a dangling store.
  // A call that owns files, or may run into the parent's, first asks whether the process is a
  // fork child (base/process.hpp): an after-fork hook may call it before ours marked the child.
  explicit CallStop(bool owns_files) noexcept;
  ~CallStop() {
    *slot_ = outer_;
    Py_XDECREF(pending_);
  }
  CallStop(const CallStop&) = delete;
  CallStop& operator=(const CallStop&) = delete;

  // The call running on this thread; null outside every entry point.
  static CallStop* current() noexcept { return current_; }
  // The process generation (base/process.hpp) the call began in.
  std::uint64_t generation() const noexcept { return generation_; }
  // After host code or signal handlers ran (either may fork): a call that owns files asks again.
  void refresh() const noexcept {
    if (owns_files_) (void)refresh_process();
  }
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
  bool owns_files_;
  std::uint64_t generation_;
};

// After host code the call ran (it may fork), in a call that owns files.
inline void refresh_after_host_code() noexcept {
  if (const CallStop* call = CallStop::current()) call->refresh();
}

// Between batches with the GIL held, and before native work that may end before its first
// scheduled look: raised() when a signal handler raised, now or while the call ran without the
// GIL (the barrier then raises the handler's exception). A call that owns files then knows
// whether a handler forked.
PyStatus check_signals();

// After a failure: whether it is an interruption, a signal handler's exception seen by the call's
// checks or one that is no `Exception` (KeyboardInterrupt, SystemExit: what ends a program) rather
// than a fault of the host's own code.
bool interrupted();

// `text` into `out` (replacing it), a few MiB at a time with check_signals between: a copy of
// tens of megabytes into new memory takes long enough for Ctrl-C to be felt.
PyStatus copy_text(std::string_view text, std::string& out);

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
  std::uint64_t call_generation() const noexcept override {
    return call_ ? call_->generation() : process_generation();
  }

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

// Registers, once per process, the interpreter's after-fork hook that ends the pauses in a child
// and marks the child (refresh_process). Called by the module's exec step.
PyStatus install_collector_fork_hook();

template <class F>
auto without_gil(F&& f) {
  ReleasedGil released;
  return std::forward<F>(f)();
}

// Runs an entry point's work: C++ exceptions end as MemoryError (bad_alloc) or the
// broken-invariant exception, never cross into CPython.
void raise_from_current_exception() noexcept;
template <bool OwnsFiles, class F>
PyObject* barrier(F&& f) noexcept {
  CallStop stop(OwnsFiles);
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

// The struct a body takes its arguments in, from the body's type; a body that takes it by
// non-const reference may move out of it.
template <class F>
struct args_of;
template <class R, class A>
struct args_of<R (*)(A&)> {
  using type = std::remove_const_t<A>;
};
template <class R, class State, class A>
struct args_of<R (*)(State&, A&)> {
  using type = std::remove_const_t<A>;
};
template <auto Body>
using args_of_t = typename args_of<decltype(Body)>::type;

// The arguments of a constructor without parameters.
struct NoArgs {};

struct FunctionEntry {
  const Signature* signature;
  PyCFunctionFastWithKeywords fastcall;  // set for functions with parameters
  PyCFunction noargs;                    // set for functions without (METH_NOARGS)
};

template <const Signature& S, auto Body, bool OwnsFiles>
PyObject* function_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return barrier<OwnsFiles>([&]() -> Ref {
    BoundArgs bound;
    if (!bind_fastcall(S, args, nargsf, kwnames, bound).ok()) return raised();
    args_of_t<Body> a{};
    if (!convert_args<S>(bound, a).ok()) return raised();
    return Body(a);
  });
}

template <Ref (*Body)()>
PyObject* noargs_function_trampoline(PyObject*, PyObject*) noexcept {
  return barrier<false>([]() -> Ref { return Body(); });
}

template <const Signature& S, auto Body>
constexpr FunctionEntry function() {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  static_assert(binds_to<S, args_of_t<Body>>(), "every parameter fills the body's argument struct");
  return FunctionEntry{&S, &function_trampoline<S, Body, false>, nullptr};
}
// A function that makes files or registries that may move to disk (conversions, exports): it
// knows a fork child at its start and after host code and signal handlers.
template <const Signature& S, auto Body>
constexpr FunctionEntry file_function() {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  static_assert(binds_to<S, args_of_t<Body>>(), "every parameter fills the body's argument struct");
  return FunctionEntry{&S, &function_trampoline<S, Body, true>, nullptr};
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

// The claim comes after binding and before conversion: a conversion that calls back into the
// object finds it in use.
template <class State, const Signature& S, auto Body>
PyObject* method_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return barrier<true>([&]() -> Ref {
    BoundArgs bound;
    if (!bind_fastcall(S, args, nargsf, kwnames, bound).ok()) return raised();
    ExclusiveClaim claim(self);
    if (!claim) return raised();
    args_of_t<Body> a{};
    if (!convert_args<S>(bound, a).ok()) return raised();
    return Body(state_of<State>(self), a);
  });
}

template <class State, Ref (*Body)(State&)>
PyObject* noargs_method_trampoline(PyObject* self, PyObject*) noexcept {
  return barrier<true>([&]() -> Ref {
    ExclusiveClaim claim(self);
    if (!claim) return raised();
    return Body(state_of<State>(self));
  });
}

template <class State, Ref (*Body)(State&)>
PyObject* getter_trampoline(PyObject* self, void*) noexcept {
  return barrier<false>([&]() -> Ref {
    SharedClaim claim(self);
    if (!claim) return raised();
    return Body(state_of<State>(self));
  });
}

template <class State, const Signature& S, auto Body>
constexpr MethodDef method() {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  static_assert(binds_to<S, args_of_t<Body>>(), "every parameter fills the body's argument struct");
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

template <class State, const Signature& S, auto Make>
PyObject* new_trampoline(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return barrier<true>([&]() -> Ref {
    BoundArgs bound;
    if (!bind_tuple(S, args, kwargs, bound).ok()) return raised();
    args_of_t<Make> a{};
    if (!convert_args<S>(bound, a).ok()) return raised();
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
  (void)refresh_process();  // what a fork child drops of the parent's removes nothing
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

template <class State, const Signature& S, auto Make>
constexpr ClassEntry class_entry(std::span<const MethodDef> methods, std::span<const GetterDef> getters,
                                 std::span<const PyType_Slot> extra_slots = {}) {
  static_assert(S.params.size() <= kMaxParams, "raise kMaxParams");
  static_assert(binds_to<S, args_of_t<Make>>(), "every parameter fills the constructor's argument struct");
  static_assert(std::is_same_v<decltype(Make(std::declval<args_of_t<Make>&>())), std::unique_ptr<State>>);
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
