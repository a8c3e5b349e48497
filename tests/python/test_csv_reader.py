"""CsvReader over tables the tests write: layout, ids, batches, deferral, borrowing, real writers."""

import csv
import os
import shutil
import subprocess

import pytest

from quvex.data import structure as st
from borrowing import FifoFeed, hold
from utf8_edges import edge_texts

S = st.TranslationStatus


class Layout:
    """A host layout object: plain attributes, mappings read through their items()."""

    def __init__(self, source_column=0, target_columns=None, id_column=-1, status_column=-1, comment_column=-1,
                 extra_columns=None, has_header=False, include_header_as_data=False):
        self.source_column = source_column
        self.target_columns = {} if target_columns is None else target_columns
        self.id_column = id_column
        self.status_column = status_column
        self.comment_column = comment_column
        self.extra_columns = {} if extra_columns is None else extra_columns
        self.has_header = has_header
        self.include_header_as_data = include_header_as_data


class Items:
    """A mapping stand-in whose items() yields exactly what it was given."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return iter(self._items)


@pytest.fixture
def CsvReader(movaro):
    return movaro.CsvReader


def write_csv(tmp_path, content, name="t.csv"):
    path = tmp_path / name
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return str(path)


def ids(batch):
    return [uid for uid, _ in batch]


# --- construction and the first row ------------------------------------------------------------


def test_first_row_is_read_by_the_constructor_and_copied(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, '\ufeffkey,"a ""b""",\r\nx,y\n'))
    assert r.first_row == ["\ufeffkey", 'a "b"', ""]
    r.first_row.append("changed")
    assert r.first_row == ["\ufeffkey", 'a "b"', ""]
    assert r.closed is False
    empty = CsvReader(write_csv(tmp_path, "\r\n\n", "e.csv"))
    assert empty.first_row is None
    assert empty.closed is False  # the end of the input leaves the source open until a batch meets it


def test_constructor_failures(tmp_path, CsvReader):
    with pytest.raises(FileNotFoundError) as e:
        CsvReader(str(tmp_path / "missing.csv"))
    assert len(e.value.args) == 1 and "(os error 2)" in e.value.args[0]
    with pytest.raises(ValueError, match="^CSV row exceeds the 64 MiB safety limit$"):
        CsvReader(write_csv(tmp_path, "," * 1_198_372 + "\nnext\n"))
    with pytest.raises(ValueError, match=r"^CSV row contains invalid UTF-8: invalid utf-8 sequence of 1 bytes "
                                         r"from index 5$"):
        CsvReader(write_csv(tmp_path, b"hello\xff,x\n", "bad.csv"))
    # A read failure goes through the interchange mapping: a bare OSError.
    with pytest.raises(OSError) as e:
        CsvReader(str(tmp_path))
    assert type(e.value) is OSError and e.value.errno is None and "(os error 21)" in str(e.value)
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        CsvReader(str(tmp_path / "a\0b"))
    with pytest.raises(TypeError) as e:
        CsvReader(tmp_path / "t.csv")
    assert e.value.__notes__ == ["while processing 'path'"]


def test_widest_first_row_is_read(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, "," * 1_198_371 + "\n"))
    assert len(r.first_row) == 1_198_372


# --- configure --------------------------------------------------------------------------------


class Recorder:
    """Logs every attribute read and answers from a Layout."""

    def __init__(self, layout):
        self.__dict__["_layout"] = layout
        self.__dict__["log"] = []

    def __getattribute__(self, name):
        if name in ("__dict__", "log", "_layout", "__class__"):
            return object.__getattribute__(self, name)
        object.__getattribute__(self, "log").append(name)
        return getattr(object.__getattribute__(self, "_layout"), name)


COLUMNS = ["source_column", "target_columns", "id_column", "status_column", "comment_column", "extra_columns"]


def test_layout_attributes_are_read_in_order_and_only_once(tmp_path, CsvReader):
    path = write_csv(tmp_path, "a,b\n")
    r = CsvReader(path)
    rec = Recorder(Layout(has_header=False))
    r.configure(rec)
    assert rec.log == COLUMNS + ["has_header"]
    rec2 = Recorder(Layout(has_header=True, include_header_as_data=True))
    CsvReader(path).configure(rec2)
    assert rec2.log == COLUMNS + ["has_header", "include_header_as_data"]
    # A second configure reads nothing.
    rec3 = Recorder(Layout())
    with pytest.raises(ValueError, match="^CSV reader is already configured$"):
        r.configure(rec3)
    assert rec3.log == []


class NotCallableItems:
    items = 3


LAYOUT_FAILURES = [
    ("a dict", {"source_column": 0}, AttributeError, "source_column"),
    ("a str column", Layout(source_column="0"), TypeError, "'str' object cannot be interpreted as an integer"),
    ("a column past 64 bits", Layout(comment_column=2**63), OverflowError, None),
    ("a str mapped column", Layout(target_columns={"de": "2"}), TypeError, None),
    ("a mapping without items", Layout(target_columns=[("de", 1)]), AttributeError, "items"),
    ("items not callable", Layout(extra_columns=NotCallableItems()), TypeError, None),
    ("a non-tuple item", Layout(target_columns=Items([["de", 1]])), TypeError,
     "^'list' object is not an instance of 'tuple'$"),
    ("a tuple of three", Layout(extra_columns=Items([("k", 1, 2)])), ValueError,
     "^expected tuple of length 2, but got tuple of length 3$"),
    ("a non-str key", Layout(target_columns=Items([(1, 1)])), TypeError, "^'int' object is not an instance of 'str'$"),
    ("a non-bool flag", Layout(has_header=1), TypeError, "^'int' object is not an instance of 'bool'$"),
    ("a non-bool second flag", Layout(has_header=True, include_header_as_data="yes"), TypeError,
     "^'str' object is not an instance of 'bool'$"),
]


@pytest.mark.parametrize("layout, cls, match", [c[1:] for c in LAYOUT_FAILURES], ids=[c[0] for c in LAYOUT_FAILURES])
def test_layout_failures_raise_what_python_raised(tmp_path, CsvReader, layout, cls, match):
    r = CsvReader(write_csv(tmp_path, "h1,h2\nv1,v2\n"))
    with pytest.raises(cls, match=match) as e:
        r.configure(layout)
    assert type(e.value) is cls
    assert not getattr(e.value, "__notes__", None)
    # The reader stays unconfigured and keeps its first row.
    with pytest.raises(RuntimeError, match="^CSV reader requires a layout$"):
        r.read_batch()
    assert r.first_row == ["h1", "h2"]
    r.configure(Layout(has_header=True))
    assert ids(r.read_batch()) == ["csv:0"]


def test_integer_protocol_and_flags(tmp_path, CsvReader):
    class Index:
        def __index__(self):
            return 1

    r = CsvReader(write_csv(tmp_path, "a,b\n"))
    # has_header False: include_header_as_data is never read, so it may be anything.
    r.configure(Layout(source_column=Index(), target_columns=Items([("de", True)]), include_header_as_data=None))
    [(uid, data)] = r.read_batch()
    assert (uid, data.source, data.targets["de"].text) == ("csv:0", "b", "b")


def test_header_only_table(tmp_path, CsvReader):
    path = write_csv(tmp_path, "source,de\n")
    r = CsvReader(path)
    assert r.first_row == ["source", "de"]
    r.configure(Layout(has_header=True))
    assert r.first_row is None
    assert r.read_batch() == []
    assert r.closed is True
    kept = CsvReader(path)
    kept.configure(Layout(has_header=True, include_header_as_data=True))
    assert kept.first_row == ["source", "de"]
    [(uid, data)] = kept.read_batch()
    assert (uid, data.source) == ("csv:0", "source")


def test_configure_works_on_a_closed_reader(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, "a\nb\n"))
    r.close()
    assert r.closed is True and r.first_row is None
    with pytest.raises(RuntimeError, match="^CSV reader requires a layout$"):
        r.read_batch()  # still unconfigured: no "closed" answer
    r.configure(Layout())
    assert r.read_batch() == [] and r.read_target_batch() == []


# --- unit ids ---------------------------------------------------------------------------------


@pytest.mark.parametrize("id_cells, expected", [
    (["a", "a", ""], ["a", "a#2", "csv:2"]),
    (["csv:1", ""], ["csv:1", "csv:1#2"]),
    (["", "csv:0", "x"], ["csv:0", "csv:0#2", "x"]),
])
def test_unit_ids(tmp_path, CsvReader, id_cells, expected):
    rows = "".join(f"{cell},text {i}\n" for i, cell in enumerate(id_cells))
    r = CsvReader(write_csv(tmp_path, rows))
    r.configure(Layout(source_column=1, id_column=0))
    got = []
    while batch := r.read_batch(batch_size=2):
        got += ids(batch)
    assert got == expected


def test_ids_across_batches_and_both_methods(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, "a,s\na,s\n,s\nb,s\n"))
    r.configure(Layout(source_column=1, id_column=0, target_columns={"de": 1}))
    got = ids(r.read_batch(batch_size=1))
    got += [d["de"][0] for d in r.read_target_batch(batch_size=2)]
    got += ids(r.read_batch())
    assert got == ["a", "a#2", "csv:2", "b"]


# --- batches ----------------------------------------------------------------------------------


@pytest.mark.parametrize("method", ["read_batch", "read_target_batch"])
def test_batch_size_range(tmp_path, CsvReader, method):
    r = CsvReader(write_csv(tmp_path, "".join(f"r{i}\n" for i in range(20000))))
    r.configure(Layout(target_columns={"de": 0}))
    read = getattr(r, method)
    for bad in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            read(batch_size=bad)
    with pytest.raises(OverflowError) as e:
        read(batch_size=-1)
    assert e.value.__notes__ == ["while processing 'batch_size'"]
    assert len(read(batch_size=16384)) == 16384
    assert len(read()) == 256
    assert len(read(batch_size=16384)) == 20000 - 16384 - 256
    assert r.closed is True


def test_deferral_then_raise_then_empty(tmp_path, CsvReader):
    good = "".join(f"r{i}\n" for i in range(3))
    path = write_csv(tmp_path, good.encode() + b"bad\xc3(\n" + b"r4\nr5\n")
    r = CsvReader(path)
    r.configure(Layout())
    assert ids(r.read_batch(batch_size=10)) == ["csv:0", "csv:1", "csv:2"]
    assert r.closed is True
    with pytest.raises(ValueError) as e:
        r.read_batch(batch_size=10)
    assert str(e.value).startswith("CSV row contains invalid UTF-8: ")
    assert str(e.value) == "CSV row contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"
    assert r.read_batch(batch_size=10) == []
    assert r.read_target_batch() == []


def test_a_bad_second_row_with_batches_of_one(tmp_path, CsvReader):
    r2 = CsvReader(write_csv(tmp_path, b"one\n\xff\nthree\n"))
    r2.configure(Layout())
    assert ids(r2.read_batch(batch_size=1)) == ["csv:0"]
    with pytest.raises(ValueError, match="^CSV row contains invalid UTF-8: "):
        r2.read_batch(batch_size=1)  # met first in this call: raised at once
    assert r2.closed is True
    assert r2.read_batch() == []


def test_deferred_failure_comes_before_the_batch_size_check_only_in_order(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, b"a\n\xff\n"))
    r.configure(Layout())
    assert len(r.read_batch()) == 1
    # The range check runs first and consumes nothing; the deferred failure is still raised next.
    with pytest.raises(ValueError, match="^batch_size must be between"):
        r.read_batch(batch_size=0)
    with pytest.raises(ValueError, match="^CSV row contains invalid UTF-8"):
        r.read_batch()


def test_read_batch_units(tmp_path, CsvReader):
    table = "id,source,de,fr,status,comment,ref\nk1,Hello,Hallo,,  Translated ,  note  ,src/a.c\nk2,Bye,,Salut,done,,\n"
    layout = Layout(source_column=1, target_columns={"de": 2, "fr": 3}, id_column=0, status_column=4,
                    comment_column=5, extra_columns={"ref": 6, "none": 9}, has_header=True)
    r = CsvReader(write_csv(tmp_path, table))
    r.configure(layout)
    got = r.read_batch()
    meta = st.Meta()
    assert got == [
        ("k1", st.Data("Hello", None, {"de": st.TargetData("Hallo", S.TRANSLATED), "fr": st.TargetData(None, S.TRANSLATED)},
                       None, None, meta, S.TRANSLATED, [st.Comment("note")], None, None, {"ref": "src/a.c"})),
        ("k2", st.Data("Bye", None, {"de": st.TargetData(None, S.UNKNOWN), "fr": st.TargetData("Salut", S.UNKNOWN)},
                       None, None, meta, S.UNKNOWN, [], None, None, {})),
    ]
    r = CsvReader(write_csv(tmp_path, table, "2.csv"))
    r.configure(layout)
    de = r.read_batch(target_locale="de")
    assert [(uid, d.target, d.targets) for uid, d in de] == [("k1", "Hallo", {}), ("k2", None, {})]
    r = CsvReader(write_csv(tmp_path, table, "3.csv"))
    r.configure(layout)
    assert [(d.target, d.targets) for _, d in r.read_batch(target_locale="es")] == [(None, {}), (None, {})]


def test_texts_of_every_kind_at_every_block_edge_read_as_written(tmp_path, CsvReader):
    # One source cell a row; each comes back as the str the host makes of its bytes (== compares
    # kinds, isascii tells ASCII from Latin-1).
    texts = [t for t in edge_texts() if t]
    r = CsvReader(write_csv(tmp_path, "".join(t + "\n" for t in texts)))
    r.configure(Layout())
    got = []
    while batch := r.read_batch():
        got += [data.source for _, data in batch]
    assert got == texts
    assert [s.isascii() for s in got] == [t.isascii() for t in texts]


def test_read_target_batch_dicts_follow_the_layout_order(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, "s1,Hallo,Bonjour\ns2,,Salut\n"))
    r.configure(Layout(target_columns={"fr": 2, "de": 1}))
    rows = r.read_target_batch()
    assert [list(d) for d in rows] == [["fr", "de"], ["fr", "de"]]
    assert [[(uid, data.source, data.target, data.targets) for uid, data in d.values()] for d in rows] == [
        [("csv:0", "s1", "Bonjour", {}), ("csv:0", "s1", "Hallo", {})],
        [("csv:1", "s2", "Salut", {}), ("csv:1", "s2", None, {})],
    ]
    assert r.closed is True  # the batch met the end of the input
    assert r.read_target_batch() == []


def test_batches_end_at_the_byte_budget(tmp_path, CsvReader):
    # Rows of 4 MiB: the fourth brings the estimate past 16 MiB.
    r = CsvReader(write_csv(tmp_path, ("x" * 4_194_304 + "\n") * 5))
    r.configure(Layout())
    assert [len(b) for b in (r.read_batch(batch_size=16384), r.read_batch(batch_size=16384))] == [4, 1]


# --- placeholder options ----------------------------------------------------------------------


def test_placeholder_arguments(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, "a %s\nb\n"))
    r.configure(Layout())
    with pytest.raises(ValueError, match="unknown placeholder syntax"):
        r.read_batch(syntaxes=["no-such-syntax"])
    with pytest.raises(TypeError) as e:
        r.read_batch(syntaxes="c-printf")
    assert e.value.__notes__ == ["while processing 'syntaxes'"]
    with pytest.raises(TypeError) as e:
        r.read_batch(runtime_placeholders=1)
    assert e.value.__notes__ == ["while processing 'runtime_placeholders'"]
    # Options are checked before any row is read.
    with pytest.raises(ValueError, match="unknown placeholder syntax"):
        r.read_batch(runtime_placeholders=True, syntaxes=["no-such-syntax"])
    assert [d.source for _, d in r.read_batch(syntaxes=["c-printf"])] == ["a %s", "b"]


PROJECTION_SWITCHES = [
    {"runtime_placeholders": True},
    {"inline_placeholders": True},
    {"runtime_placeholders": True, "inline_placeholders": True},
]


@pytest.mark.parametrize("switches", PROJECTION_SWITCHES)
@pytest.mark.parametrize("target_locale", [None, "de"])
def test_read_batch_projects_units(tmp_path, CsvReader, movaro, switches, target_locale):
    path = write_csv(tmp_path, "Hello %s,Hallo %s\nplain,schlicht\n{n} of %d,\n")

    def read(**kw):
        r = CsvReader(path)
        r.configure(Layout(target_columns={"de": 1}))
        return r.read_batch(target_locale=target_locale, syntaxes=["c-printf"], **kw)

    plain, got = read(), read(**switches)
    assert ids(got) == ids(plain) == ["csv:0", "csv:1", "csv:2"]
    for (_, p), (_, g) in zip(plain, got):
        assert g == movaro.project_data_placeholders(
            p, project_targets=True, syntaxes=["c-printf"],
            **{"runtime_placeholders": False, "inline_placeholders": False, **switches})
    if switches.get("runtime_placeholders"):
        hello = got[0][1]
        translated = hello.target if target_locale else hello.targets["de"].text
        assert (hello.source, translated) == ("Hello {QUVEX_P1}", "Hallo {QUVEX_P1}")


def test_batches_after_batches_give_the_units_of_one_read(tmp_path, CsvReader, movaro):
    # The reader lays each batch out over the records of the one before (of other sizes, other
    # target locales, projected or not): every unit must still be the one a single read gives.
    long = "a text longer than any short string buffer, with %s in it"
    rows = [
        ["k1", "Hello %s", "Hallo %s", "Bonjour", " translated ", " note ", "src/a.c"],
        ["", "", "", "", "", "", ""],
        ["k3", long, long, long, "new", long, long],
        ["k1", "Bye", "", "Salut %d", "draft", "", "r"],
        ["k5"],
        ["", "plain", "schlicht", "", "reviewed", "n", ""],
        ["k7", long + " %d", "", long, "", " " + long + " ", ""],
        ["k8", "x", "y", "z", "approved", "c", "ref"],
        ["", "%s and %d", "%d und %s", "", "", "", "e"],
        ["k10", "short", long, "", "rejected", "", long],
        ["k11", "", "", "", "", "c", ""],
        ["k12", long, "", "", "new", "", ""],
        ["k13", "Hello %s", "", "Bonjour %s", "", "note", "src/b.c"],
        ["k14", "a", "b", "c", "translated", "", "x"],
        ["", long, long, long, "draft", long, long],
    ]
    path = tmp_path / "t.csv"
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows(rows)
    layout = Layout(source_column=1, target_columns={"de": 2, "fr": 3}, id_column=0, status_column=4,
                    comment_column=5, extra_columns={"ref": 6})

    def one_read(locale):
        r = CsvReader(str(path))
        r.configure(layout)
        return r.read_batch(target_locale=locale, batch_size=16384)

    whole = {None: one_read(None), "de": one_read("de")}
    # A projection gives records tags; the call after it lays out plain rows over them.
    calls = [(3, None, {"runtime_placeholders": True}), (2, "de", {}), (4, None, {"inline_placeholders": True}),
             (1, "de", {"runtime_placeholders": True}), (5, None, {})]
    r = CsvReader(str(path))
    r.configure(layout)
    at = 0
    for size, locale, switches in calls:
        got = r.read_batch(target_locale=locale, syntaxes=["c-printf"], batch_size=size, **switches)
        want = whole[locale][at:at + size]
        if switches:
            want = [(uid, movaro.project_data_placeholders(
                d, project_targets=True, syntaxes=["c-printf"],
                **{"runtime_placeholders": False, "inline_placeholders": False, **switches})) for uid, d in want]
        assert got == want, (size, locale, switches)
        at += len(got)
    assert at == len(rows)


def test_a_flags_column_joins_the_syntaxes(tmp_path, CsvReader):
    r = CsvReader(write_csv(tmp_path, "Hello {name},python-brace-format\n"))
    r.configure(Layout(extra_columns={"flags": 1}))
    [(_, d)] = r.read_batch(runtime_placeholders=True, syntaxes=["c-printf"])
    assert d.source == "Hello {QUVEX_P1}"
    assert d.tags.source_tag_map["quvex-ph-1"].attributes["quvex.placeholder.syntax"] == "python-brace"


def too_many_occurrences(movaro):
    """A text over the default occurrence limit, with the engine's own message for it."""
    text = "%s" * 4097
    with pytest.raises(ValueError) as e:
        movaro.project_placeholders(text, syntaxes=["c-printf"])
    return text, str(e.value)


def test_projection_failure_is_deferred_after_units_and_closes_the_reader(tmp_path, CsvReader, movaro):
    bad, message = too_many_occurrences(movaro)
    r = CsvReader(write_csv(tmp_path, f"Hello %s\n{bad}\nlater\n"))
    r.configure(Layout())
    first = r.read_batch(runtime_placeholders=True, syntaxes=["c-printf"], batch_size=10)
    assert [(u, d.source) for u, d in first] == [("csv:0", "Hello {QUVEX_P1}")]
    assert r.closed is True
    # Raised once by the next batch call, whichever method it is; the row after the bad one is dropped.
    with pytest.raises(ValueError) as e:
        r.read_target_batch()
    assert str(e.value) == message
    assert r.read_batch(runtime_placeholders=True) == []


def test_projection_failure_at_the_first_unit_is_raised_at_once(tmp_path, CsvReader, movaro):
    bad, message = too_many_occurrences(movaro)
    r = CsvReader(write_csv(tmp_path, f"{bad}\nlater\n"))
    r.configure(Layout())
    with pytest.raises(ValueError) as e:
        r.read_batch(runtime_placeholders=True)
    assert str(e.value) == message
    assert r.closed is True
    assert r.read_batch() == []


@pytest.mark.parametrize("batch_size, after", [
    (10, "CSV row contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"),  # the bad row is in the batch
    (2, None),  # the batch ends before it: never read, dropped with the source
])
def test_a_failed_first_projection_still_meets_the_rest_of_its_batch(tmp_path, CsvReader, movaro, batch_size, after):
    # The batch's rows are all read before any is projected: a bad row later in the same batch is
    # deferred although the projection failed first, and it is raised by the next call.
    bad, message = too_many_occurrences(movaro)
    r = CsvReader(write_csv(tmp_path, bad.encode() + b"\nok\n\xff\nlater\n"))
    r.configure(Layout())
    with pytest.raises(ValueError) as e:
        r.read_batch(runtime_placeholders=True, batch_size=batch_size)
    assert str(e.value) == message
    assert r.closed is True
    if after:
        with pytest.raises(ValueError) as e:
            r.read_batch()
        assert str(e.value) == after
    assert r.read_batch() == []


# --- borrowing --------------------------------------------------------------------------------


def test_a_second_call_while_one_reads_is_refused(tmp_path, CsvReader):
    feed = FifoFeed(tmp_path, "t.fifo", b"id,text\n")
    r = CsvReader(feed.path)  # reads the first row; the pipe then stays open and empty
    feed.opened()
    assert r.first_row == ["id", "text"]
    r.configure(Layout(source_column=1, id_column=0, has_header=True))

    worker, result = hold(r.read_batch, lambda: r.closed)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        r.first_row
    for call in (r.read_batch, r.read_target_batch, r.close, lambda: r.configure(Layout())):
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            call()
    # Binding comes before the claim.
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        r.configure()

    feed.finish(b"late,text\n")
    worker.join(10)
    assert ids(result["batch"]) == ["late"]
    assert r.closed is True


# --- tables from real writers -----------------------------------------------------------------

CELLS = [
    ["key", "plain", 'with "quotes"', "comma, inside", "line\nbreak", "crlf\r\nbreak", "  spaced  "],
    ["k2", "", "é ü 日本語 🙂", '"', ",", "trailing empty", ""],
    ["k3", "x", "'single'", "tab\there", "=formula", "\ufeffmark", "last"],
]


def read_cells(CsvReader, path, columns):
    """Every row's cells, through first_row for the first and unit extensions for all."""
    r = CsvReader(path)
    first = r.first_row
    r.configure(Layout(extra_columns=Items([(f"c{i}", i) for i in range(columns)])))
    rows = []
    while batch := r.read_batch():
        rows += [[data.extensions.get(f"c{i}", "") for i in range(columns)] for _, data in batch]
    return first, rows


def test_tables_written_by_the_csv_module(tmp_path, CsvReader):
    path = tmp_path / "excel.csv"
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f, dialect="excel").writerows(CELLS)
    first, rows = read_cells(CsvReader, str(path), len(CELLS[0]))
    assert first == CELLS[0]
    assert rows == CELLS
    # And the module's reader agrees with csv.reader on the same bytes.
    with open(path, newline="", encoding="utf-8") as f:
        assert list(csv.reader(f, dialect="excel")) == rows


def test_random_tables_read_as_csv_reader_reads_them(tmp_path, CsvReader):
    """Inputs from a small hostile alphabet: the same rows as csv.reader (excel), blank lines aside."""
    import random

    rng = random.Random(20261215)
    alphabet = ["a", "b", ",", '"', "\r", "\n", " ", "é", "\ufeff"]
    path = tmp_path / "r.csv"
    for case in range(1500):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 40)))
        path.write_bytes(text.encode("utf-8"))
        with open(path, newline="", encoding="utf-8") as f:
            expected = [row for row in csv.reader(f, dialect="excel") if row]
        width = max((len(row) for row in expected), default=0)
        r = CsvReader(str(path))
        r.configure(Layout(extra_columns=Items([(f"c{i}", i) for i in range(width)])))
        got = []
        while batch := r.read_batch():
            got += [[data.extensions.get(f"c{i}", "") for i in range(width)] for _, data in batch]
        assert got == [row + [""] * (width - len(row)) for row in expected], (case, text)


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="T">{rows}</table:table></office:spreadsheet></office:body>
</office:document>"""


def fods_cell(text):
    paras = "".join(f"<text:p>{p.replace('&', '&amp;').replace('<', '&lt;')}</text:p>" for p in text.split("\n"))
    return f'<table:table-cell office:value-type="string">{paras}</table:table-cell>'


def test_tables_written_by_libreoffice(tmp_path, CsvReader):
    soffice = shutil.which("soffice")
    assert soffice, "soffice is not installed: tools/bootstrap.sh --tests installs LibreOffice"
    cells = [["key", "plain", 'with "quotes"', "comma, inside", "line\nbreak"],
             ["k2", "é ü 日本語", '"', ",", "x"]]
    rows_xml = "".join("<table:table-row>" + "".join(fods_cell(c) for c in row) + "</table:table-row>"
                       for row in cells)
    src = tmp_path / "sheet.fods"
    src.write_text(FODS.format(rows=rows_xml), encoding="utf-8")
    out = tmp_path / "out"
    subprocess.run([soffice, "--headless", f"-env:UserInstallation=file://{tmp_path}/profile", "--convert-to",
                    'csv:Text - txt - csv (StarCalc):44,34,76,1', "--outdir", str(out), str(src)],
                   check=True, capture_output=True, timeout=300,
                   # The sanitizer build preloads its runtime into the tests; LibreOffice runs without it.
                   env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
    first, rows = read_cells(CsvReader, str(out / "sheet.csv"), len(cells[0]))
    assert first == cells[0]
    assert rows == cells
