"""What every reader's batch methods share: the bound of a batch's size and its refusal."""

import pytest

import quvex._movaro as m
from test_native_leaks import Layout, files  # noqa: F401 (a fixture)


def csv_reader(f):
    r = m.CsvReader(f["csv"])
    r.configure(Layout())
    return r


BATCH_METHODS = [
    ("PoReader.read_batch", lambda f: m.PoReader(f["po"]).read_batch),
    ("JsonReader.read_batch", lambda f: m.JsonReader(f["json"]).read_batch),
    ("QuvexReader.read_batch", lambda f: m.QuvexReader(f["qvx"]).read_batch),
    ("QuvexReader.read_target_batch", lambda f: lambda **kw: m.QuvexReader(f["qvx"]).read_target_batch("de", **kw)),
    ("Reader.read_batch", lambda f: m.Reader(f["xlf"], "xliff").read_batch),
    ("Reader.read_data_batch", lambda f: m.Reader(f["xlf"], "xliff").read_data_batch),
    ("Reader.read_row_batch", lambda f: lambda **kw: m.Reader(f["xlf"], "xliff").read_row_batch(["source"], **kw)),
    ("CsvReader.read_batch", lambda f: csv_reader(f).read_batch),
    ("CsvReader.read_target_batch", lambda f: csv_reader(f).read_target_batch),
]


@pytest.mark.parametrize("method", [make for _, make in BATCH_METHODS], ids=[name for name, _ in BATCH_METHODS])
def test_every_batch_method_takes_one_to_16384(files, method):  # noqa: F811
    for bad in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            method(files)(batch_size=bad)
    for good in (1, 16384):
        assert method(files)(batch_size=good)


XLIFF_OPEN = (b'<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
              b'<file original="a" source-language="en" target-language="de"><body>')

# Two good units, then a failure the next batch call raises: (reader, file name, content, the
# failure's type, whether `closed` reads True while the failure waits).
DEFERRED_FAILURES = [
    ("PoReader", lambda p: m.PoReader(p), "a.po", b'msgid "a"\nmsgstr "b"\n\nmsgid "c"\nmsgstr "d"\n\nbogus line\n',
     ValueError, True),
    ("JsonReader", lambda p: m.JsonReader(p), "a.json", b'{"a":"1","b":"2","a":"3"}', ValueError, True),
    ("CsvReader", lambda p: csv_reader({"csv": p}), "a.csv", b"key,text\nk1,a\nk2,b\nk3,\xc3(\n", ValueError, True),
    ("Reader", lambda p: m.Reader(p, "xliff"), "a.xlf",
     XLIFF_OPEN + b'<trans-unit id="a"><source>a</source></trans-unit><trans-unit id="b"><source>b</source>'
     b'</trans-unit><trans-unit id="c"><source>&bad;</source></trans-unit></body></file></xliff>', ValueError, True),
    ("QuvexReader", lambda p: m.QuvexReader(p), "a.qvx",
     b'@quvex 1\ndocument {\n  source_locale = "en"\n}\nunit "u1" {\n  source = "a"\n}\nunit "u2" {\n'
     b'  source = "b"\n}\nunit "u1" {\n  source = "c"\n}\n', ValueError, False),
]


@pytest.mark.parametrize("make, name, content, failure, closed_while_waiting",
                         [row[1:] for row in DEFERRED_FAILURES], ids=[row[0] for row in DEFERRED_FAILURES])
def test_closed_while_a_failure_waits(tmp_path, make, name, content, failure, closed_while_waiting):
    # The readers that let go of their input when a batch meets a failure read closed from then on;
    # a QuvexReader is closed by the call that raises it.
    path = tmp_path / name
    path.write_bytes(content)
    r = make(str(path))
    assert len(r.read_batch(batch_size=10)) == 2
    assert r.closed is closed_while_waiting
    with pytest.raises(failure):
        r.read_batch(batch_size=10)
    assert r.closed is True
