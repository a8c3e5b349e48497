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
