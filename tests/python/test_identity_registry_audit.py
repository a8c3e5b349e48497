"""IdentityRegistry across its methods and at the edges of its registry: ids made by one method
are seen by every other, the memory limits hold to the byte, and a failed disk table stays failed."""

import os

import pytest

from quvex._movaro import IdentityRegistry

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
