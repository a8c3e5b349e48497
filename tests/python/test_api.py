"""The C-API layer, driven through the test-only module: binding, conversions, failure mappings,
claims and the class factory."""

import errno
import gc
import importlib
import inspect
import os
import sys
import threading
import time
import types
import weakref

import pytest


# Python functions with the same parameters: the binder must word its refusals as they do.
def bind_probe(alpha, beta=None, gamma="x"):
    pass


def bind_many(first, second, third, fourth=1):
    pass


def bind_one(only):
    pass


def bind_defaults(x=..., y=True):
    pass


class Dummy:
    def echo(self, value, flag=False):
        pass

    def wait(self, count=1):
        pass


def _python_constructor():
    namespace = {}
    exec("def Dummy(fd, label='dummy'): pass", namespace)
    return namespace["Dummy"]


BINDING_CASES = [
    ((), {}),
    ((1, 2, 3, 4), {}),
    ((1, 2, 3, 4, 5), {}),
    ((1,), {"alpha": 2}),
    ((1, 2, 3), {"beta": 5}),
    ((1, 2, 3, 4), {"alpha": 1}),
    ((), {"gama": 1}),
    ((), {"ALPHA": 1}),
    ((), {"beta": 1}),
    ((1,), {"zzz": 1}),
    ((1,), {"self": 1}),
    ((), {"first": 1, "third": 3}),
    ((1,), {}),
    ((1, 2), {}),
    ((), {"onyl": 1}),
    ((), {"x": 1, "y": 2, "z": 3}),
    ((1, 2, 3), {}),
]


def _message(call, *args, **kwargs):
    with pytest.raises(TypeError) as e:
        call(*args, **kwargs)
    return str(e.value)


def _refusal_or_none(call, args, kwargs):
    try:
        call(*args, **kwargs)
    except TypeError as e:
        return str(e)
    return None


@pytest.mark.parametrize("name", ["bind_probe", "bind_many", "bind_one", "bind_defaults"])
@pytest.mark.parametrize("args,kwargs", BINDING_CASES)
def test_function_binding_words_as_python(testmod, name, args, kwargs):
    ours = getattr(testmod, name)
    theirs = globals()[name]
    expected = _refusal_or_none(theirs, args, kwargs)
    assert _refusal_or_none(ours, args, kwargs) == expected
    if expected is None:
        bound = inspect.signature(theirs).bind(*args, **kwargs).arguments
        assert ours(*args, **kwargs) == dict(bound)


@pytest.mark.parametrize("args,kwargs", BINDING_CASES)
def test_method_and_constructor_binding_words_as_python(testmod, args, kwargs):
    r, w = os.pipe()
    try:
        ours = testmod.Dummy(r)
        for method in ("echo", "wait"):
            expected = _refusal_or_none(getattr(Dummy(), method), args, kwargs)
            if expected is not None:  # successful calls would block or convert
                assert _refusal_or_none(getattr(ours, method), args, kwargs) == expected
        expected = _refusal_or_none(_python_constructor(), args, kwargs)
        if expected is not None:
            assert _refusal_or_none(testmod.Dummy, args, kwargs) == expected
    finally:
        os.close(r)
        os.close(w)


def test_noargs_refuses_arguments(testmod):
    assert testmod.nothing() is None
    with pytest.raises(TypeError, match="takes no arguments"):
        testmod.nothing(1)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        testmod.nothing(a=1)


def test_text_signatures_come_from_the_tables(testmod):
    assert testmod.bind_probe.__text_signature__ == '(alpha, beta=None, gamma="x")'
    assert testmod.bind_defaults.__text_signature__ == "(x=..., y=True)"
    assert str(inspect.signature(testmod.bind_defaults)) == "(x=Ellipsis, y=True)"
    assert testmod.nothing.__text_signature__ == "()"
    assert testmod.bind_probe.__doc__ is None
    assert testmod.bind_probe.__self__ is None
    assert testmod.Dummy.__text_signature__ == '(fd, label="dummy")'
    assert testmod.Dummy.wait.__text_signature__ == "($self, count=1)"
    assert testmod.Dummy.close.__text_signature__ == "($self)"
    assert testmod.Dummy.label.__doc__ is None


# --- conversions -----------------------------------------------------------------------------

class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def _numpy_like(name, module="numpy", truth=True):
    return type(name, (), {"__module__": module, "__bool__": lambda self: truth})()


class LyingSequence:
    """Claims an enormous length; only two items exist."""

    def __len__(self):
        return 2 ** 60

    def __getitem__(self, i):
        if i < 2:
            return "x"
        raise IndexError(i)


class StrSub(str):
    pass


class Fails(tuple):
    def __new__(cls, exc, text):
        return super().__new__(cls, (exc, text))


CONVERSIONS = [
    ("str", "abc", "abc"),
    ("str", StrSub("sub"), "sub"),
    ("str", "é\U0001F600", "é\U0001F600"),
    ("str", 5, Fails(TypeError, "'int' object is not an instance of 'str'")),
    ("str", None, Fails(TypeError, "'None' is not an instance of 'str'")),
    ("str", b"x", Fails(TypeError, "'bytes' object is not an instance of 'str'")),
    ("str", Index(1), Fails(TypeError, "'Index' object is not an instance of 'str'")),
    ("str", "a\ud800", Fails(UnicodeEncodeError, None)),
    ("str_or", "given", "given"),
    ("str_or", None, Fails(TypeError, "'None' is not an instance of 'str'")),
    ("optional_str", None, None),
    ("optional_str", "", ""),
    ("optional_str", 1.5, Fails(TypeError, "'float' object is not an instance of 'str'")),
    ("optional_str", "\udfff", Fails(UnicodeEncodeError, None)),
    ("flag", True, True),
    ("flag", False, False),
    ("flag", _numpy_like("bool_"), True),
    ("flag", _numpy_like("bool", truth=False), False),
    ("flag", _numpy_like("bool_", module="fake"), Fails(TypeError, "'bool_' object is not an instance of 'bool'")),
    ("flag", _numpy_like("int64"), Fails(TypeError, "'int64' object is not an instance of 'bool'")),
    ("flag", 1, Fails(TypeError, "'int' object is not an instance of 'bool'")),
    ("flag", 0, Fails(TypeError, "'int' object is not an instance of 'bool'")),
    ("flag", None, Fails(TypeError, "'None' is not an instance of 'bool'")),
    ("i64", 5, 5),
    ("i64", True, 1),
    ("i64", Index(-3), -3),
    ("i64", 2 ** 63 - 1, 2 ** 63 - 1),
    ("i64", -2 ** 63, -2 ** 63),
    ("i64", 2 ** 63, Fails(OverflowError, None)),
    ("i64", -2 ** 63 - 1, Fails(OverflowError, None)),
    ("i64", "3", Fails(TypeError, None)),
    ("i64", 3.0, Fails(TypeError, None)),
    ("u64", 0, 0),
    ("u64", 2 ** 64 - 1, 2 ** 64 - 1),
    ("u64", Index(9), 9),
    ("u64", 2 ** 64, Fails(OverflowError, None)),
    ("u64", -1, Fails(OverflowError, None)),
    ("u64", None, Fails(TypeError, None)),
    ("optional_i64", None, None),
    ("optional_i64", -4, -4),
    ("optional_u64", None, None),
    ("optional_u64", 4, 4),
    ("optional_u64", -4, Fails(OverflowError, None)),
    ("str_sequence", ["a", "b"], ["a", "b"]),
    ("str_sequence", ("a",), ["a"]),
    ("str_sequence", [], []),
    ("str_sequence", [StrSub("s")], ["s"]),
    ("str_sequence", "ab", Fails(TypeError, None)),
    ("str_sequence", StrSub("ab"), Fails(TypeError, None)),
    ("str_sequence", 5, Fails(TypeError, "'int' object is not an instance of 'Sequence'")),
    ("str_sequence", None, Fails(TypeError, "'None' is not an instance of 'Sequence'")),
    ("str_sequence", {"a": 1}, Fails(TypeError, "'dict' object is not an instance of 'Sequence'")),
    ("str_sequence", ["a", 1], Fails(TypeError, "'int' object is not an instance of 'str'")),
    ("str_sequence", ["\ud800"], Fails(UnicodeEncodeError, None)),
    ("str_sequence", LyingSequence(), Fails(IndexError, None)),
    ("optional_str_sequence", None, None),
    ("optional_str_sequence", ["x"], ["x"]),
    ("optional_str_sequence", "x", Fails(TypeError, None)),
    ("bytes", b"a\x00b", b"a\x00b"),
    ("bytes", bytearray(b"x"), Fails(TypeError, "'bytearray' object is not an instance of 'bytes'")),
    ("bytes", memoryview(b"x"), Fails(TypeError, "'memoryview' object is not an instance of 'bytes'")),
    ("bytes", "x", Fails(TypeError, "'str' object is not an instance of 'bytes'")),
    ("bytes_or_bytearray", bytearray(b"xy"), b"xy"),
    ("bytes_or_bytearray", b"xy", b"xy"),
    ("bytes_or_bytearray", "xy", Fails(TypeError, "'str' object is not an instance of 'bytes'")),
    ("tuple3", ("a", "b", None), ("a", "b", None)),
    ("tuple3", ["a", "b", None], Fails(TypeError, "'list' object is not an instance of 'tuple'")),
    ("tuple3", ("a", "b"), Fails(ValueError, "expected tuple of length 3, but got tuple of length 2")),
]


@pytest.mark.parametrize("kind,value,expected", CONVERSIONS)
def test_conversion(testmod, kind, value, expected):
    if isinstance(expected, Fails):
        cls, text = expected
        with pytest.raises(cls) as e:
            testmod.convert(kind, value)
        assert type(e.value) is cls
        if text is not None:
            assert str(e.value) == text
        assert e.value.__notes__ == ["while processing 'value'"]
    else:
        result = testmod.convert(kind, value)
        assert result == expected and type(result) is type(expected)


def test_calls_keep_reference_counts(testmod):
    text, data = "réf" * 10, b"bytes" * 3
    items = [text + "1", text + "2"]
    bad_items = [text + "3", 10 ** 30]
    values = [("str", text), ("str_sequence", items), ("bytes", data), ("str", 5), ("str_sequence", bad_items)]
    watched = [v for _, v in values] + items + bad_items
    before = [sys.getrefcount(v) for v in watched]
    for _ in range(200):
        for kind, v in values:
            try:
                testmod.convert(kind, v)
            except TypeError:
                pass
            try:
                testmod.bind_probe(v, v, gamma=v, delta=v)
            except TypeError:
                pass
    del kind, v
    assert [sys.getrefcount(v) for v in watched] == before


def test_omitted_arguments_take_the_body_defaults(testmod):
    assert testmod.convert("str_or") == "fallback"
    assert testmod.convert("optional_str") is None
    assert testmod.convert("flag") is False
    assert testmod.convert("i64") == -7
    assert testmod.convert("u64") == 7


def test_note_names_the_parameter(testmod):
    with pytest.raises(TypeError) as e:
        testmod.convert(5)
    assert e.value.__notes__ == ["while processing 'kind'"]
    with pytest.raises(TypeError) as e:
        testmod.walk_dict([], print)
    assert str(e.value) == "'list' object is not an instance of 'dict'"
    assert e.value.__notes__ == ["while processing 'mapping'"]


def test_binding_errors_carry_no_note(testmod):
    with pytest.raises(TypeError) as e:
        testmod.convert()
    assert not hasattr(e.value, "__notes__")


# --- failure mappings ------------------------------------------------------------------------

CONDITION_CLASSES = {
    "not_found": FileNotFoundError,
    "permission_denied": PermissionError,
    "connection_refused": ConnectionRefusedError,
    "connection_reset": ConnectionResetError,
    "connection_aborted": ConnectionAbortedError,
    "broken_pipe": BrokenPipeError,
    "already_exists": FileExistsError,
    "would_block": BlockingIOError,
    "not_a_directory": NotADirectoryError,
    "is_a_directory": IsADirectoryError,
    "timed_out": TimeoutError,
    "interrupted": InterruptedError,
    "out_of_memory": MemoryError,
}


def _raised(call, *args, **kwargs):
    with pytest.raises(BaseException) as e:
        call(*args, **kwargs)
    return e.value


def test_plain_translation_of_every_condition(testmod):
    conditions = testmod.io_conditions()
    assert len(conditions) == 42
    for name in conditions:
        for with_path in (False, True):
            # A module-made error keeps the plain form even when a path is given.
            e = _raised(testmod.io_error, name, f"made by {name}", "/some/path", with_path)
            assert type(e) is CONDITION_CLASSES.get(name, OSError), name
            assert e.args == (f"made by {name}",)
            if isinstance(e, OSError):
                assert e.errno is None and e.strerror is None and e.filename is None


def test_registry_error_given_a_path_stays_plain(testmod):
    text = "unit ID registry is unavailable after an I/O failure"
    e = _raised(testmod.io_error, "other", text, "/x.po", True)
    assert type(e) is OSError and e.args == (text,) and e.errno is None


SYSTEM_ERRORS = [
    (errno.ENOENT, FileNotFoundError),
    (errno.EACCES, PermissionError),
    (errno.EPERM, PermissionError),
    (errno.EEXIST, FileExistsError),
    (errno.EISDIR, IsADirectoryError),
    (errno.ENOTDIR, NotADirectoryError),
    (errno.EPIPE, BrokenPipeError),
    (errno.EAGAIN, BlockingIOError),
    (errno.EINTR, InterruptedError),
    (errno.ETIMEDOUT, TimeoutError),
    (errno.ECONNREFUSED, ConnectionRefusedError),
    (errno.ECONNRESET, ConnectionResetError),
    (errno.ECONNABORTED, ConnectionAbortedError),
    (errno.ENOSPC, OSError),
    (errno.EROFS, OSError),
    (errno.EINVAL, OSError),
    # The interpreter would turn these numbers into subclasses; the condition table says OSError.
    (errno.EINPROGRESS, OSError),
    (errno.EALREADY, OSError),
    (errno.ECHILD, OSError),
    (errno.ESRCH, OSError),
    (errno.ESHUTDOWN, OSError),
    (9999, OSError),
]


@pytest.mark.parametrize("number,cls", SYSTEM_ERRORS)
def test_system_errors_in_both_translations(testmod, number, cls):
    text = f"{os.strerror(number)} (os error {number})"
    plain = _raised(testmod.io_error, number)
    assert type(plain) is cls and plain.args == (text,) and plain.errno is None
    with_path = _raised(testmod.io_error, number, None, "/tmp/missing", True)
    assert type(with_path) is cls
    assert (with_path.errno, with_path.strerror, with_path.filename) == (number, text, "/tmp/missing")
    assert with_path.args == (number, text)
    assert str(with_path) == f"[Errno {number}] {text}: '/tmp/missing'"
    no_path = _raised(testmod.io_error, number, None, None, True)
    assert type(no_path) is cls and no_path.filename is None and no_path.errno == number


def test_out_of_memory_with_a_path_is_a_memory_error_with_text_only(testmod):
    e = _raised(testmod.io_error, errno.ENOMEM, None, "/x", True)
    assert type(e) is MemoryError
    assert e.args == (f"{os.strerror(errno.ENOMEM)} (os error {errno.ENOMEM})",)


def test_interchange_errors(testmod):
    e = _raised(testmod.interchange_error, "message", "source and target are the same file")
    assert type(e) is ValueError and e.args == ("source and target are the same file",)
    e = _raised(testmod.interchange_error, "xml", "unexpected end of input")
    assert type(e) is ValueError and e.args == ("invalid XML: unexpected end of input",)
    # A missing file is a bare OSError here, whatever its condition.
    e = _raised(testmod.interchange_error, "io", "", errno.ENOENT)
    assert type(e) is OSError
    assert e.args == (f"{os.strerror(errno.ENOENT)} (os error {errno.ENOENT})",)
    assert e.errno is None and e.filename is None
    e = _raised(testmod.interchange_error, "io", "registry failed", "already_exists")
    assert type(e) is OSError and e.args == ("registry failed",)


def test_placeholder_error_is_a_value_error_with_the_message(testmod):
    e = _raised(testmod.placeholder_error, "unknown placeholder syntax \"x\"")
    assert type(e) is ValueError and e.args == ('unknown placeholder syntax "x"',)


def test_broken_invariant_escapes_except_exception(testmod):
    cls = testmod.invariant_class()
    assert cls is testmod.invariant_class()
    assert cls.__bases__ == (BaseException,)
    for kind, text, expected in [
        ("logic", "boom", "boom"),
        ("invariant", "dictionary keys changed during iteration", "dictionary keys changed during iteration"),
        ("other", "", "unknown native failure"),
        ("without_gil", "thrown without the GIL", "thrown without the GIL"),
    ]:
        with pytest.raises(cls) as e:
            try:
                testmod.fail(kind, text)
            except Exception:  # must not catch it
                pytest.fail("caught by except Exception")
        assert e.value.args == (expected,)
    # The interpreter goes on normally afterwards.
    assert testmod.bind_one(1) == {"only": 1}


def test_native_allocation_failure_is_memory_error(testmod):
    with pytest.raises(MemoryError):
        testmod.fail("bad_alloc")


def test_dict_walk_detects_changes(testmod):
    seen = []
    assert testmod.walk_dict({"a": 1, "b": 2}, lambda k, v: seen.append((k, v))) == ["a", "b"]
    assert seen == [("a", 1), ("b", 2)]
    cls = testmod.invariant_class()

    grow = {"a": 1, "b": 2}
    with pytest.raises(cls) as e:
        testmod.walk_dict(grow, lambda k, v: grow.__setitem__(k + "!", v))
    assert e.value.args == ("dictionary changed size during iteration",)

    swap = {"a": 1, "b": 2}

    def replace(k, v):
        if k == "a":
            del swap["a"]
            swap["c"] = 3

    with pytest.raises(cls) as e:
        testmod.walk_dict(swap, replace)
    assert e.value.args == ("dictionary keys changed during iteration",)

    with pytest.raises(ZeroDivisionError):
        testmod.walk_dict({"a": 1}, lambda k, v: 1 / 0)


@pytest.mark.parametrize("mode,expected", [
    (None, "gettext"),
    ("auto", "auto"),
    ("gettext", "gettext"),
    ("msgid_as_source", "gettext"),
    ("source", "source"),
    ("target_as_source", "target_as_source"),
    ("msgid_as_id", "target_as_source"),
    ("Auto", '"Auto"'),
    ("full", '"full"'),
    ('a"b\\c\n', '"a\\"b\\\\c\\n"'),
    ("e\u0301", '"e\\u{301}"'),
])
def test_po_mode_or_default(testmod, mode, expected):
    if expected.startswith('"'):
        with pytest.raises(ValueError) as e:
            testmod.po_mode(mode)
        assert e.value.args == (
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got " + expected,)
    else:
        assert testmod.po_mode(mode) == expected


def test_data_type_or_default(testmod):
    assert testmod.data_type() == "plaintext"
    assert testmod.data_type(None) == "plaintext"
    assert testmod.data_type("") == ""
    assert testmod.data_type("html") == "html"


# --- classes and claims ----------------------------------------------------------------------

@pytest.fixture
def pipe():
    r, w = os.pipe()
    yield r, w
    os.close(r)
    os.close(w)


def test_class_shape(testmod, pipe):
    cls = testmod.Dummy
    assert cls.__module__ == "quvex._movaro"
    assert cls.__name__ == cls.__qualname__ == "Dummy"
    d = cls(pipe[0], label="first")
    assert d.label == "first" and d.closed is False
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (cls,), {})
    with pytest.raises(AttributeError):
        d.closed = True
    with pytest.raises(AttributeError):
        d.label = "x"
    with pytest.raises(AttributeError):
        d.anything = 1
    assert not hasattr(d, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(d)
    assert not gc.is_tracked(d)
    assert d.echo("v", flag=True) == ("v", True)
    d.close()
    assert d.closed is True
    del d
    gc.collect()


def test_native_state_is_dropped_with_the_instance(testmod, pipe):
    before = testmod.dropped()
    d = testmod.Dummy(pipe[0])
    assert testmod.dropped() == before
    del d
    assert testmod.dropped() == before + 1
    with pytest.raises(TypeError):
        testmod.Dummy(pipe[0], 5)  # no state is made for a failed conversion
    assert testmod.dropped() == before + 1


def test_constructor_conversion_failures(testmod):
    with pytest.raises(TypeError) as e:
        testmod.Dummy(0, label=5)
    assert e.value.__notes__ == ["while processing 'label'"]
    with pytest.raises(TypeError) as e:
        testmod.Dummy("0")
    assert e.value.__notes__ == ["while processing 'fd'"]


def _wait_until_held(obj, limit=30.0):
    """Polls until a method holds the object (the getter then refuses)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            obj.closed
        except RuntimeError as e:
            assert str(e) == "Already mutably borrowed"
            return
        time.sleep(0.001)
    pytest.fail("the method never took the object")


def test_claims_while_a_method_runs_without_the_gil(testmod, pipe):
    r, w = pipe
    held = testmod.Dummy(r)
    r2, w2 = os.pipe()
    other = testmod.Dummy(r2)
    results = []
    worker = threading.Thread(target=lambda: results.append(held.wait(2)))
    worker.start()
    try:
        _wait_until_held(held)
        with pytest.raises(RuntimeError) as e:
            held.close()
        assert e.value.args == ("Already borrowed",)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            held.echo("x")
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            held.label
        # Binding comes before the claim: a missing argument is reported as such.
        with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
            held.echo()
        # Conversion comes after it.
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            held.echo(5)
        # Other objects are not held.
        assert other.echo("free") == ("free", False)
        os.write(w2, b"z")
        assert other.wait() == 1
    finally:
        os.write(w, b"ab")
        worker.join()
        os.close(r2)
        os.close(w2)
    assert results == [2]
    assert held.closed is False
    held.close()
    assert held.closed is True
    assert held.calls == 1


def test_failed_class_creation(testmod):
    with pytest.raises(RuntimeError) as e:
        testmod.broken_class()
    assert e.value.args == ("An error occurred while initializing class Broken",)
    assert e.value.__cause__ is not None


def test_exec_step_assembly(testmod):
    target = types.ModuleType("made_here")
    testmod.assemble(target)
    assert target.__all__ == ["nothing", "Dummy"]
    assert target.nothing() is None
    assert target.nothing.__module__ == "made_here"
    assert target.Dummy is testmod.Dummy

    existing = types.ModuleType("with_all")
    existing.__all__ = ["kept"]
    testmod.assemble(existing)
    assert existing.__all__ == ["kept", "nothing", "Dummy"]

    wrong = types.ModuleType("wrong_all")
    wrong.__all__ = ("kept",)
    with pytest.raises(TypeError) as e:
        testmod.assemble(wrong)
    assert str(e.value) == "'tuple' object is not an instance of 'list'"

    with pytest.raises(TypeError) as e:
        testmod.assemble(5)
    assert str(e.value) == "'int' object is not an instance of 'module'"


def test_reimport_keeps_the_type_objects(testmod):
    first = sys.modules.pop("_movaro_testmod")
    try:
        second = importlib.import_module("_movaro_testmod")
        assert second is not first
        assert second.Dummy is first.Dummy
        assert second.bind_one is not first.bind_one
        assert second.__all__ == first.__all__
    finally:
        sys.modules["_movaro_testmod"] = first
