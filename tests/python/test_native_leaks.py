"""Calls that build host objects leave no native memory behind: each route, called many times,
keeps the heap where it was (tracemalloc sees only Python's own allocations, so the heap is asked:
the sanitizer allocator's count under the address sanitizer, glibc's otherwise)."""

import ctypes
import gc
import sys

import pytest

import quvex._movaro as m
from quvex.data.structure import Data, TargetData

_libc = ctypes.CDLL(None)


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


if hasattr(_libc, "__sanitizer_get_current_allocated_bytes"):
    _sanitizer_bytes = _libc.__sanitizer_get_current_allocated_bytes
    _sanitizer_bytes.restype = ctypes.c_size_t

    def heap_in_use():
        return _sanitizer_bytes()
else:
    _libc.mallinfo2.restype = _Mallinfo2

    def heap_in_use():
        info = _libc.mallinfo2()
        return info.uordblks + info.hblkhd


PO = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\nmsgid "Hello"\nmsgstr "Hallo"\n\nmsgid "Bye"\nmsgstr ""\n'
PO_BROKEN = PO + 'msgid "x\n'
XLIFF = (b'<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
         b'<file original="a" source-language="en" target-language="de" datatype="po"><body>'
         b'<trans-unit id="a"><source>Hello &amp; bye</source><target state="translated">Hallo</target></trans-unit>'
         b'<trans-unit id="b"><source>Click <g id="1">here</g></source></trans-unit>'
         b'</body></file></xliff>')
QUVEX = '@quvex 1\ndocument {\n  source_locale = "en"\n}\nunit "u1" {\n  source = "Hello %s"\n}\n'
JSON = '{"greeting":"Hello %s","menu":{"open":"Open"}}'
CSV = "key,text\nk1,Hello\nk2,Bye\n"


class Layout:
    source_column = 1
    target_columns = {"de": 1}
    id_column = 0
    status_column = comment_column = -1
    extra_columns = {}
    has_header = True
    include_header_as_data = False


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("leaks")
    out = {}
    for name, text in (("po", PO), ("broken.po", PO_BROKEN), ("qvx", QUVEX), ("json", JSON), ("csv", CSV),
                       ("xlf", XLIFF.decode())):
        (d / f"doc.{name}").write_text(text, encoding="utf-8")
        out[name] = str(d / f"doc.{name}")
    return out


def po_broken_batches(f):
    r = m.PoReader(f["broken.po"])
    r.read_batch()
    with pytest.raises(ValueError):
        r.read_batch()


def csv_batch(f):
    r = m.CsvReader(f["csv"])
    r.configure(Layout())
    r.read_batch()


DATA = Data("Hello %s", "Hallo %s", {"fr": TargetData("Salut %s")})

ROUTES = {
    "PoReader": lambda f: m.PoReader(f["po"]).read_batch(),
    "PoReader, a failing batch": po_broken_batches,
    "materialize_po": lambda f: m.materialize_po(f["po"]),
    "QuvexReader": lambda f: m.QuvexReader(f["qvx"]).read_batch(),
    "JsonReader": lambda f: m.JsonReader(f["json"]).read_batch(runtime_placeholders=True),
    "CsvReader": csv_batch,
    "Reader.read_data_batch": lambda f: m.Reader(f["xlf"], "xliff").read_data_batch(),
    "Reader.read_batch": lambda f: m.Reader(f["xlf"], "xliff").read_batch(),
    "materialize_interchange_bytes": lambda f: m.materialize_interchange_bytes(XLIFF, "xliff"),
    "project_data_placeholders": lambda f: m.project_data_placeholders(DATA, syntaxes=["c-printf"]),
    "xliff_plural": lambda f: m.xliff_plural({"gettext_index": "1", "po_msgid_plural": "files", "other": "x"}),
}

CALLS = 20_000


@pytest.mark.parametrize("route", ROUTES)
def test_a_call_leaves_no_native_memory_behind(files, route):
    call = ROUTES[route]
    for _ in range(500):
        call(files)
    gc.collect()
    heap, blocks = heap_in_use(), sys.getallocatedblocks()
    for _ in range(CALLS):
        call(files)
    gc.collect()
    grown, grown_blocks = heap_in_use() - heap, sys.getallocatedblocks() - blocks
    # A holder of a name kept anew at every call is 32 bytes of heap a call.
    assert grown / CALLS < 8, f"{route}: {grown} bytes of native heap after {CALLS} calls"
    assert grown_blocks < CALLS // 20, f"{route}: {grown_blocks} Python blocks after {CALLS} calls"
