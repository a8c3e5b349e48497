// Native failure values become Python exceptions here, and only here.
#include "python/binding/api.hpp"

namespace quvex::py {

namespace {

// Messages may carry bytes from the system or from files; an undecodable byte must not turn the
// error being reported into a different one.
Ref message_str(std::string_view text) {
  // An undecodable byte becomes U+FFFD, so the bytes 61 FF 62 arrive as three characters.
  return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// `type(*args)`; the host's own exception when even that fails.
Ref make_exception(PyObject* type, std::initializer_list<PyObject*> args) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!tuple) return raised();
  Py_ssize_t i = 0;
  for (PyObject* a : args) {
    // A null argument means that building it failed, so its exception is already set and is passed
    // on. The tuple, with its remaining slots still null, is freed by its Ref.
    if (!a) return raised();
    // The macro steals a reference while the caller keeps its own, hence the new one.
    PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(a));
  }
  return Ref::steal(PyObject_Call(type, tuple.get(), nullptr));
}

Ref make_exception(PyObject* type, std::string_view message) {
  Ref text = message_str(message);
  if (!text) return raised();
  return make_exception(type, {text.get()});
}

// Raises the exception object under its own type. A null Ref means that building it failed; the
// error set by that failure then stays as the one reported.
Err<Raised> set_exception(Ref exc) {
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return raised();
}

PyMutex g_invariant_lock{};
// Guarded by g_invariant_lock. Null until broken_invariant_class first succeeds, then kept for the
// process.
PyObject* g_invariant_class = nullptr;

}  // namespace

Err<Raised> raise_error(PyObject* type, std::string_view message) { return set_exception(make_exception(type, message)); }
Err<Raised> raise_type_error(std::string_view message) { return raise_error(PyExc_TypeError, message); }
Err<Raised> raise_value_error(std::string_view message) { return raise_error(PyExc_ValueError, message); }
Err<Raised> raise_runtime_error(std::string_view message) { return raise_error(PyExc_RuntimeError, message); }
Err<Raised> raise_overflow_error(std::string_view message) { return raise_error(PyExc_OverflowError, message); }
Err<Raised> raise_memory_error() {
  // Builds no message text, which could itself fail for lack of memory.
  PyErr_NoMemory();
  return raised();
}

// Attaches a note to the exception in flight, or does nothing when there is none. The exception is
// taken out of the error indicator first, since Python code must not be called with one set, and
// goes back at the end.
void add_note(std::string_view note) {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  Ref text = message_str(note);
  Ref result = text ? Ref::steal(PyObject_CallMethod(exc, "add_note", "O", text.get())) : Ref();
  // A note that cannot be added must not replace the failure it was meant to explain.
  if (!result) PyErr_Clear();
  PyErr_SetRaisedException(exc);
}

// The result is a borrowed reference. OutOfMemory is the one condition whose class lies outside
// the OSError family, so a caller that passes errno-style arguments must handle it apart.
PyObject* io_condition_class(IoCondition condition) {
  switch (condition) {
    case IoCondition::NotFound: return PyExc_FileNotFoundError;
    case IoCondition::PermissionDenied: return PyExc_PermissionError;
    case IoCondition::ConnectionRefused: return PyExc_ConnectionRefusedError;
    case IoCondition::ConnectionReset: return PyExc_ConnectionResetError;
    case IoCondition::ConnectionAborted: return PyExc_ConnectionAbortedError;
    case IoCondition::BrokenPipe: return PyExc_BrokenPipeError;
    case IoCondition::AlreadyExists: return PyExc_FileExistsError;
    case IoCondition::WouldBlock: return PyExc_BlockingIOError;
    case IoCondition::NotADirectory: return PyExc_NotADirectoryError;
    case IoCondition::IsADirectory: return PyExc_IsADirectoryError;
    case IoCondition::TimedOut: return PyExc_TimeoutError;
    case IoCondition::Interrupted: return PyExc_InterruptedError;
    case IoCondition::OutOfMemory: return PyExc_MemoryError;
    default: return PyExc_OSError;
  }
}

Ref interchange_error_to_python(InterchangeError error) {
  switch (error.kind()) {
    case InterchangeError::Kind::Message: return make_exception(PyExc_ValueError, error.text());
    // Bare OSError whatever the condition: errno, strerror and filename stay None.
    case InterchangeError::Kind::Io: return make_exception(PyExc_OSError, error.text());
    case InterchangeError::Kind::Xml: return make_exception(PyExc_ValueError, error.display());
  }
  // Reached only when kind() matches none of the cases above.
  return make_exception(PyExc_ValueError, error.display());
}

Ref placeholder_error_to_python(std::string_view message) { return make_exception(PyExc_ValueError, message); }

Ref io_error_to_python(const IoError& error) { return make_exception(io_condition_class(error.condition), error.text()); }

// Builds the exception with errno, strerror and filename filled in. NotFound with errno 2 and path
// "a.po" gives FileNotFoundError(2, text, "a.po"); without a path the filename is None. Errors
// that did not come from the system have no number to show and take the text-only form.
Ref io_error_to_python_with_path(const IoError& error, std::optional<std::string_view> path) {
  if (!error.is_os_error()) return io_error_to_python(error);
  // MemoryError does not read its arguments as errno, strerror and filename, so it gets the text
  // alone.
  if (error.condition == IoCondition::OutOfMemory) return make_exception(PyExc_MemoryError, error.text());
  PyObject* type = io_condition_class(error.condition);
  Ref number = new_int(*error.os_errno);
  Ref text = message_str(error.text());
  Ref filename = path ? message_str(*path) : none();
  // One check serves all three conversions; whichever failed has left its exception set.
  if (!number || !text || !filename) return raised();
  if (type != PyExc_OSError) return make_exception(type, {number.get(), text.get(), filename.get()});
  // OSError(errno, ...) would pick a subclass by the number (EINPROGRESS → BlockingIOError) where
  // the condition table says OSError: build it plain, then give it the three values.
  Ref exc = make_exception(PyExc_OSError, {text.get()});
  if (!exc) return raised();
  // As the interpreter makes it: args holds the number and the text, not the file name.
  Ref args = Ref::steal(PyTuple_Pack(2, number.get(), text.get()));
  // The one-argument constructor leaves errno, strerror and filename as None, so each is set by
  // hand. A failure drops the half-built exception and reports the setter's error.
  if (!args || PyObject_SetAttrString(exc.get(), "args", args.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "errno", number.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "strerror", text.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "filename", filename.get()) < 0)
    return raised();
  return exc;
}

Err<Raised> raise_interchange_error(InterchangeError error) {
  return set_exception(interchange_error_to_python(std::move(error)));
}
Err<Raised> raise_placeholder_error(std::string_view message) {
  return set_exception(placeholder_error_to_python(message));
}
Err<Raised> raise_io_error(const IoError& error) { return set_exception(io_error_to_python(error)); }
Err<Raised> raise_io_error_with_path(const IoError& error, std::optional<std::string_view> path) {
  return set_exception(io_error_to_python_with_path(error, path));
}

// Creates the class on first use, under the lock so that concurrent callers get the same one. The
// result is borrowed from the global. On failure it is null with an exception set, and the next
// call tries again.
PyObject* broken_invariant_class() {
  PyMutex_Lock(&g_invariant_lock);
  if (!g_invariant_class) {
    // Deriving from BaseException keeps it out of reach of a plain "except Exception", and makes
    // interrupted() in signals.cpp report true while it is set.
    g_invariant_class = PyErr_NewExceptionWithDoc(
        "quvex._movaro.BrokenInvariantError",
        "A condition the module treats as impossible was met; the call was abandoned.", PyExc_BaseException,
        nullptr);
  }
  PyObject* cls = g_invariant_class;
  PyMutex_Unlock(&g_invariant_lock);
  return cls;
}

Err<Raised> raise_broken_invariant(std::string_view text) {
  PyObject* cls = broken_invariant_class();
  if (!cls) return raised();
  return raise_error(cls, text);
}

// Call only from inside a catch block: the bare rethrow needs an exception being handled, and
// without one the process terminates. bad_alloc is caught before std::exception because it derives
// from it.
void raise_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_broken_invariant(e.what());
  } catch (...) {
    raise_broken_invariant("unknown native failure");
  }
}

}  // namespace quvex::py
