"""IdentityRegistry: the claiming rules of the readers, one registry per object."""

import collections.abc
import os

import pytest

from quvex._movaro import IdentityRegistry


def test_tmx_automatic_ids_and_the_counter():
    r = IdentityRegistry()
    got = [r.tmx(raw) for raw in ["", "", "x", "x", "auto_2", "", ""]]
    assert got == ["auto_0", "auto_1", "x", "x#2", "auto_2", "auto_2#2", "auto_3"]


def test_xliff_keys_and_resource_prefixes():
    r = IdentityRegistry()
    assert [r.xliff("a", "", 3, False) for _ in range(3)] == ["a", "3:a", "3:a#2"]
    assert r.xliff("u1", "f1", 9, True) == "f1:u1"
    assert r.xliff("", "", 7, True) == "7"
    assert r.xliff("", "g", 7, True) == "g"
    assert r.xliff("u1", "f1", 9, False) == "u1"
    assert r.xliff("", "f1", 2**64 - 1, False) == "18446744073709551615"


def test_resolve_suffixes_skip_taken_candidates():
    r = IdentityRegistry()
    assert [r.resolve("k") for _ in range(3)] == ["k", "k#2", "k#3"]
    s = IdentityRegistry()
    assert s.resolve("k#2") == "k#2"
    assert [s.resolve("k"), s.resolve("k")] == ["k", "k#3"]
    assert s.resolve("k#2") == "k#2#2"
    assert s.resolve("") == ""
    assert s.resolve("") == "#2"


def test_resolve_path_joins_without_escaping():
    r = IdentityRegistry()
    assert r.resolve_path(["a", "b"]) == "a.b"
    assert r.resolve_path(("a.b",)) == "a.b#2"
    assert r.resolve_path([]) == ""
    assert r.resolve_path([""]) == "#2"


def test_resolve_tabular():
    r = IdentityRegistry()
    assert r.resolve_tabular(["id1", "src"], 5, 0, "csv") == "id1"
    assert r.resolve_tabular(["id1", "src"], 5, -1, "csv") == "csv:5"
    assert r.resolve_tabular(["id1", "src"], 5, 9, "csv") == "csv:5#2"
    assert r.resolve_tabular(["", "src"], 5, 0, "csv") == "csv:5#3"
    assert r.resolve_tabular(("id1",), 6, 0, "tsv") == "id1#2"
    assert r.resolve_tabular([" id1 "], 7, 0, "csv") == " id1 "  # not trimmed
    assert r.resolve_tabular([], 8, 0, "csv") == "csv:8"
    assert r.resolve_tabular("ab", 9, 1, "csv") == "b"  # a str is a Sequence too


def test_all_methods_share_one_registry_and_objects_are_independent():
    r = IdentityRegistry()
    assert r.resolve("x") == "x"
    assert r.tmx("x") == "x#2"
    assert r.xliff("x", "", 1, False) == "1:x"
    assert r.resolve_path(["x"]) == "x#3"
    assert r.resolve_tabular(["x"], 0, 0, "csv") == "x#4"
    other = IdentityRegistry()
    assert other.resolve("x") == "x"
    assert other.tmx("") == "auto_0"


class Row(collections.abc.Sequence):
    def __init__(self, cells, on_get=None):
        self.cells = cells
        self.on_get = on_get

    def __len__(self):
        return len(self.cells)

    def __getitem__(self, i):
        if self.on_get:
            self.on_get()
        return self.cells[i]


class Virtual:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        return ["virtual"][i]


collections.abc.Sequence.register(Virtual)


class Index:
    def __index__(self):
        return 4


def test_rows_of_any_sequence_kind_and_index_protocol():
    r = IdentityRegistry()
    assert r.resolve_tabular(Row(["c1"]), 0, 0, "csv") == "c1"
    assert r.resolve_tabular(Virtual(), 0, 0, "csv") == "virtual"
    assert r.resolve_tabular(Row([]), Index(), 0, "csv") == "csv:4"
    assert r.xliff("", "", Index(), False) == "4"

    class Text(str):
        pass

    assert r.resolve(Text("sub")) == "sub"


def test_row_exceptions_pass_unchanged():
    r = IdentityRegistry()

    class BadLen(Row):
        def __len__(self):
            raise KeyError("len")

    def boom():
        raise LookupError("cell")

    with pytest.raises(KeyError, match="len") as e:
        r.resolve_tabular(BadLen(["a"]), 0, 0, "csv")
    assert not getattr(e.value, "__notes__", None)
    with pytest.raises(LookupError, match="cell"):
        r.resolve_tabular(Row(["a"], boom), 0, 0, "csv")
    # A negative id column never looks at the row.
    assert r.resolve_tabular(BadLen(["a"]), 0, -1, "csv") == "csv:0"


CALL = IdentityRegistry()
ARG_ERRORS = [
    # (method, args, exception, message, note)
    ("resolve", (1,), TypeError, "'int' object is not an instance of 'str'", "preferred"),
    ("resolve", (None,), TypeError, "'None' is not an instance of 'str'", "preferred"),
    ("resolve", ("\ud800",), UnicodeEncodeError, None, "preferred"),
    ("resolve_path", ("ab",), TypeError, None, "path"),
    ("resolve_path", ([1],), TypeError, "'int' object is not an instance of 'str'", "path"),
    ("resolve_path", (5,), TypeError, None, "path"),
    ("tmx", (b"x",), TypeError, "'bytes' object is not an instance of 'str'", "raw"),
    ("xliff", ("a", "", -1, False), OverflowError, None, "resource"),
    ("xliff", ("a", "", 2**64, False), OverflowError, None, "resource"),
    ("xliff", ("a", "", "3", False), TypeError, None, "resource"),
    ("xliff", ("a", "", 3, 1), TypeError, "'int' object is not an instance of 'bool'", "v2"),
    ("xliff", ("a", None, 3, True), TypeError, "'None' is not an instance of 'str'", "parent"),
    ("resolve_tabular", ({}, 1, 0, "csv"), TypeError, "'dict' object is not an instance of 'Sequence'", "row"),
    ("resolve_tabular", ([], -1, 0, "csv"), OverflowError, None, "index"),
    ("resolve_tabular", ([], 1, 2**63, "csv"), OverflowError, None, "id_column"),
    ("resolve_tabular", ([], 1, 0.5, "csv"), TypeError, None, "id_column"),
    ("resolve_tabular", ([], 1, 0, None), TypeError, "'None' is not an instance of 'str'", "format_label"),
]


@pytest.mark.parametrize("method,args,exc,message,note", ARG_ERRORS)
def test_argument_errors_carry_the_parameter_note(method, args, exc, message, note):
    with pytest.raises(exc) as e:
        getattr(CALL, method)(*args)
    if message is not None:
        assert str(e.value) == message
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_cell_that_is_not_a_str_has_no_note():
    r = IdentityRegistry()
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'$") as e:
        r.resolve_tabular([7, "src"], 1, 0, "csv")
    assert not getattr(e.value, "__notes__", None)


def test_binding_errors():
    r = IdentityRegistry()
    with pytest.raises(TypeError):
        IdentityRegistry(1)
    with pytest.raises(TypeError):
        r.resolve()
    with pytest.raises(TypeError):
        r.xliff("a", "", 1)
    with pytest.raises(TypeError):
        r.tmx("a", unknown=1)
    assert r.xliff(raw="a", parent="", resource=1, v2=False) == "a"
    assert r.resolve_tabular(row=["z"], index=0, id_column=0, format_label="csv") == "z"


def test_reentrant_call_is_refused_before_anything_is_claimed():
    r = IdentityRegistry()
    with pytest.raises(RuntimeError) as e:
        r.resolve_tabular(Row(["cell"], lambda: r.resolve("inner")), 0, 0, "csv")
    assert e.value.args == ("Already borrowed",)

    class Path(collections.abc.Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError(i)
            r.tmx("")
            return "p"

    with pytest.raises(RuntimeError) as e:
        r.resolve_path(Path())
    assert e.value.args == ("Already borrowed",)
    # Neither the outer nor the inner call claimed anything.
    assert r.resolve("inner") == "inner"
    assert r.resolve("cell") == "cell"
    assert r.tmx("") == "auto_0"


def test_ids_stay_unique_after_the_registry_moves_to_disk():
    r = IdentityRegistry()
    ids = [r.resolve(f"unit-{i}") for i in range(17000)]
    assert ids == [f"unit-{i}" for i in range(17000)]
    assert r.resolve("unit-5") == "unit-5#2"
    assert r.resolve("unit-5") == "unit-5#3"
    assert r.tmx("") == "auto_0"


def test_registry_failure_raises_oserror_and_sticks(tmp_path, monkeypatch):
    r = IdentityRegistry()
    for i in range(16384):
        r.resolve(str(i))
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError) as e:
        r.resolve("one more")
    assert e.value.args == ("No such file or directory (os error 2)",)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    calls = [
        lambda: r.resolve("x"),
        lambda: r.resolve_path(["a"]),
        lambda: r.tmx(""),
        lambda: r.xliff("a", "", 1, False),
        lambda: r.resolve_tabular(["a"], 0, 0, "csv"),
    ]
    for call in calls:
        with pytest.raises(OSError) as e:
            call()
        assert type(e.value) is OSError
        assert e.value.args == ("unit ID registry is unavailable after an I/O failure",)
    assert os.listdir(tmp_path) == []


# Across methods and at the edges of the registry: shared ids, memory limits to the byte, a failed disk table.

# One registry, one step after the other: (method, arguments, id handed out).
SEQUENCE = [
    ("tmx", ("",), "auto_0"),
    ("resolve", ("auto_1",), "auto_1"),
    ("tmx", ("",), "auto_1#2"),  # the counter stood at 1 and that id was taken
    ("tmx", ("",), "auto_2"),
    ("xliff", ("", "", 5, False), "5"),
    ("resolve_tabular", (["5"], 0, 0, "c"), "5#2"),
    ("xliff", ("", "", 5, False), "5:5"),
    ("xliff", ("5", "", 5, False), "5:5#2"),  # key and prefixed key both taken
    ("xliff", ("u", "f", 1, True), "f:u"),
    ("resolve", ("f:u",), "f:u#2"),
    ("xliff", ("u", "f", 1, True), "1:f:u"),
    ("xliff", ("u", "f", 2, False), "u"),  # parent ignored outside version 2
    ("resolve_path", (["a", "b"],), "a.b"),
    ("resolve", ("a.b",), "a.b#2"),
    ("resolve_path", (("a.b",),), "a.b#3"),
    ("resolve", ("a.b#2",), "a.b#2#2"),  # a claimed candidate counts on its own
    ("resolve", ("a.b",), "a.b#4"),
    ("resolve", ("",), ""),
    ("resolve_path", ([],), "#2"),
    ("resolve_tabular", ([""], 9, 0, ""), ":9"),
    ("resolve_tabular", (["x"], 9, 1, ""), ":9#2"),
    ("resolve", ("\u00e9\u4e2d",), "\u00e9\u4e2d"),
    ("resolve", ("\u00c9\u4e2d",), "\u00c9\u4e2d"),  # case matters
    ("resolve", ("\u00e9\u4e2d",), "\u00e9\u4e2d#2"),
    ("resolve_tabular", (["\u00e9\u4e2d#2"], 0, 0, "csv"), "\u00e9\u4e2d#2#2"),
    ("resolve_tabular", ([" id "], 18446744073709551615, -9223372036854775808, "tsv"), "tsv:18446744073709551615"),
    ("resolve_tabular", ([" id "], 0, 0, "tsv"), " id "),
]


def test_ids_of_every_method_share_one_registry():
    r = IdentityRegistry()
    got = [getattr(r, method)(*args) for method, args, _ in SEQUENCE]
    assert got == [expected for _, _, expected in SEQUENCE]
    assert len(set(got)) == len(got)


def test_byte_limit_holds_to_the_byte(tmp_path, monkeypatch):
    """2,097,152 bytes of ids stay in memory; one byte more needs the disk."""
    missing = str(tmp_path / "missing")
    r = IdentityRegistry()
    monkeypatch.setenv("TMPDIR", missing)
    half = 1048576
    assert r.resolve("a" * half) == "a" * half
    assert r.resolve("b" * half) == "b" * half
    with pytest.raises(FileNotFoundError) as e:
        r.resolve("c")
    assert e.value.errno is None and e.value.args == ("No such file or directory (os error 2)",)
    with pytest.raises(OSError, match="^unit ID registry is unavailable after an I/O failure$"):
        r.resolve("a" * half)

    # Bytes, not characters: 699,051 three-byte characters are 2,097,153 bytes.
    s = IdentityRegistry()
    with pytest.raises(FileNotFoundError):
        s.resolve("\u4e2d" * 699051)
    t = IdentityRegistry()
    assert t.resolve("\u4e2d" * 699050 + "xx") == "\u4e2d" * 699050 + "xx"
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    assert t.resolve("y") == "y"  # moved now, one id over the limit
    assert t.resolve("\u4e2d" * 699050 + "xx") == "\u4e2d" * 699050 + "xx#2"
    assert os.listdir(tmp_path) == []


def test_failed_disk_table_fails_every_method(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    r = IdentityRegistry()
    # 16,385 ids move to 262,144 slots; the table doubles before its 183,501st id.
    for i in range(183500):
        r.resolve(f"{i}")
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError):
        r.resolve("growth")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    text = "unit ID registry disk table is unavailable after an I/O failure"
    for method, args, _ in SEQUENCE[:14]:
        with pytest.raises(OSError) as e:
            getattr(r, method)(*args)
        assert type(e.value) is OSError
        assert e.value.args == (text,) and e.value.errno is None
    del r
    assert os.listdir(tmp_path) == []


def test_reentry_through_a_conversion_is_refused_and_claims_nothing():
    r = IdentityRegistry()
    other = IdentityRegistry()

    class Sneaky:
        def __init__(self, target):
            self.target = target

        def __index__(self):
            self.target.resolve("inner")
            return 3

    with pytest.raises(RuntimeError) as e:
        r.xliff("a", "", Sneaky(r), False)
    assert e.value.args == ("Already borrowed",)
    with pytest.raises(RuntimeError) as e:
        r.resolve_tabular([], Sneaky(r), 0, "csv")
    assert e.value.args == ("Already borrowed",)
    assert e.value.__notes__ == ["while processing 'index'"]
    # Another object is free meanwhile, and the refused calls left r untouched.
    assert r.xliff("a", "", Sneaky(other), False) == "a"
    assert other.resolve("inner") == "inner#2"
    assert r.resolve("inner") == "inner"
    assert r.resolve_tabular([], 3, 0, "csv") == "csv:3"
