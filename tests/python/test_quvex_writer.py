"""QuvexWriter: round trips through QuvexReader, failures that remove the file, chunks, threads."""

import errno
import os
import threading

import pytest

from quvex.data import structure as st

CANONICAL = (
    '@quvex 1\ndocument {\n  source_locale = "en"\n  target_locale = "fr"\n}\n'
    '\nunit "u1" {\n  source = "Hello %s"\n}\n'
    '\nunit "u2" {\n  source = "a\\"b\\nc"\n}\n'
)


@pytest.fixture
def writer_cls(movaro):
    return movaro.QuvexWriter


def header_args(reader):
    return (reader.source_locale, reader.target_locale, reader.target_locales, reader.format_version,
            reader.export_origin, reader.export_timestamp, reader.source_language, reader.target_language,
            reader.target_languages, reader.extensions)


def new_writer(writer_cls, path, extensions=None):
    return writer_cls(str(path), "en", None, [], "0.1", "", "", None, None, [], extensions or {})



def copy_document(movaro, source, target):
    r = movaro.QuvexReader(str(source))
    w = movaro.QuvexWriter(str(target), *header_args(r))
    while batch := r.read_batch():
        w.write_batch(batch)
    w.close()
    r.close()
    return target.read_bytes()


def test_reader_to_writer_gives_canonical_bytes(tmp_path, movaro):
    canonical = tmp_path / "canonical.qvx"
    canonical.write_text(CANONICAL)
    assert copy_document(movaro, canonical, tmp_path / "copy.qvx") == CANONICAL.encode()

    # A loose input (comments, other spacing, many units) comes out in the one written form.
    loose = tmp_path / "loose.qvx"
    loose.write_text("# note\n@quvex 1\ndocument {\n  source_locale =   \"en\"\n}\n"
                     + "".join(f'\n\nunit "v{i}" {{\n  source = "t {i}"\n}}\n' for i in range(600)))
    once = copy_document(movaro, loose, tmp_path / "once.qvx")
    assert once != loose.read_bytes()
    assert copy_document(movaro, tmp_path / "once.qvx", tmp_path / "twice.qvx") == once
    ids = [u for u, _ in movaro.QuvexReader(str(tmp_path / "once.qvx")).read_batch(1000)]
    assert ids == [f"v{i}" for i in range(600)]


def sample_data(movaro, tmp_path):
    src = tmp_path / "sample.qvx"
    src.write_text(CANONICAL)
    return movaro.QuvexReader(str(src)).read_batch()[0][1]


def test_duplicate_id_aborts_and_removes_the_file(tmp_path, movaro, writer_cls):
    data = sample_data(movaro, tmp_path)
    path = tmp_path / "out.qvx"
    w = new_writer(writer_cls, path)
    w.write("u1", data)
    with pytest.raises(ValueError, match='^duplicate key "u1" in document.units$'):
        w.write_batch([("u2", data), ("u1", data)])
    assert not path.exists()
    assert w.closed is True
    with pytest.raises(RuntimeError, match="^Quvex writer is aborted$"):
        w.write("u3", data)
    w.close()
    w.abort()


def test_malformed_items_raise_type_error_before_the_state_check(tmp_path, movaro, writer_cls):
    data = sample_data(movaro, tmp_path)
    path = tmp_path / "out.qvx"
    w = new_writer(writer_cls, path)
    for items in ["u1", [["u1", data]], [("u1", data, 1)], [(1, data)], 5]:
        with pytest.raises(TypeError) as info:
            w.write_batch(items)
        assert "while processing 'items'" in info.value.__notes__
    with pytest.raises(TypeError):
        w.write_batch([], resolve_placeholders=1)
    assert w.closed is False
    w.write_batch([])
    w.close()
    assert path.read_bytes() == b'@quvex 1\ndocument {\n  source_locale = "en"\n}\n'
    with pytest.raises(TypeError):
        w.write_batch("u1")
    with pytest.raises(RuntimeError, match="^Quvex writer is closed$"):
        w.write_batch([("u1", data)])
    w.abort()
    assert path.exists()


def test_unreadable_data_aborts_but_a_bad_id_does_not(tmp_path, movaro, writer_cls):
    path = tmp_path / "out.qvx"
    w = new_writer(writer_cls, path)
    with pytest.raises(TypeError):
        w.write(1, None)
    assert w.closed is False and path.exists()
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'source'"):
        w.write("u1", None)
    assert w.closed is True and not path.exists()


def test_dropped_writer_and_failed_header_leave_no_file(tmp_path, movaro, writer_cls):
    data = sample_data(movaro, tmp_path)
    path = tmp_path / "out.qvx"
    w = new_writer(writer_cls, path)
    w.write("u1", data)
    del w
    assert not path.exists()

    path.write_text("old")
    with pytest.raises(ValueError, match="canonical line is"):
        new_writer(writer_cls, path, {"k": "x" * (1 << 20)})
    assert not path.exists()
    with pytest.raises(ValueError, match="^extensions must be a dict$"):
        new_writer(writer_cls, path, [("k", "v")])
    assert not path.exists()
    with pytest.raises(FileNotFoundError) as info:
        new_writer(writer_cls, tmp_path / "missing" / "out.qvx")
    assert info.value.filename is None
    with pytest.raises(OSError, match="unexpected NUL byte"):
        new_writer(writer_cls, str(path) + "\0x")


def test_removal_spares_a_file_that_replaced_the_output(tmp_path, movaro, writer_cls):
    path = tmp_path / "out.qvx"
    w = new_writer(writer_cls, path)
    os.rename(path, tmp_path / "moved.qvx")
    path.write_text("someone else's")
    w.abort()
    assert path.read_text() == "someone else's"
    assert (tmp_path / "moved.qvx").exists()

    w = new_writer(writer_cls, path)  # truncates that file: the caller asked for it
    path.unlink()
    w.abort()  # already gone: nothing to tell


def test_full_device_behind_a_link_fails_at_close_and_keeps_the_device(tmp_path, movaro, writer_cls):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    data = sample_data(movaro, tmp_path)
    link = tmp_path / "full.qvx"
    link.symlink_to("/dev/full")
    w = new_writer(writer_cls, link)
    w.write("u1", data)
    with pytest.raises(OSError) as info:
        w.close()
    assert info.value.errno == errno.ENOSPC and info.value.filename is None
    assert w.closed is True
    assert not os.path.lexists(link)
    assert os.path.exists("/dev/full")


def big_unit(marker, path, seen):
    """About 10 MiB charged; records the file's size when the writer reads it."""

    class Observed(st.Data):
        def __getattribute__(self, name):
            if name == "source" and marker not in seen:
                seen[marker] = os.path.getsize(path)
            return super().__getattribute__(name)

    extensions = {f"k{i}": marker * (512 * 1024) for i in range(20)}
    return Observed("s", None, None, None, None, None, st.TranslationStatus.UNKNOWN, None, None, None, extensions)


def test_ten_mib_units_go_in_chunks_of_two(tmp_path, movaro, writer_cls):
    path = tmp_path / "out.qvx"
    seen = {}
    w = new_writer(writer_cls, path)
    w.write_batch([(f"u{i}", big_unit(m, path, seen)) for i, m in enumerate("abcde")])
    # Each chunk is written before the next one's objects are read.
    assert seen["a"] == seen["b"] < 1 << 16
    assert seen["c"] == seen["d"] > 20 << 20
    assert seen["e"] > 40 << 20
    w.close()
    r = movaro.QuvexReader(str(path))
    got = []
    while batch := r.read_batch():
        got += batch
    assert [u for u, _ in got] == [f"u{i}" for i in range(5)]
    assert got[4][1].extensions["k19"] == "e" * (512 * 1024)


def written(writer_cls, path, call):
    w = new_writer(writer_cls, path)
    call(w)
    w.close()
    return path.read_bytes()


def test_batches_resolve_or_literalize_projected_units_and_write_keeps_tokens(tmp_path, movaro, writer_cls):
    p = movaro.project_data_placeholders(st.Data("Hello %s"), syntaxes=["c-printf"])
    p.targets = {"fr": st.TargetData("Bonjour {QUVEX_P1} !")}
    cases = [
        (True, movaro.resolve_data_placeholders(p)),
        (False, movaro.literalize_data_placeholders(p)),
    ]
    for n, (resolve, expected) in enumerate(cases):
        got = written(writer_cls, tmp_path / f"b{n}.qvx", lambda w: w.write_batch([("u1", p)], resolve))
        assert got == written(writer_cls, tmp_path / f"e{n}.qvx", lambda w: w.write("u1", expected))
    resolved = (tmp_path / "b0.qvx").read_text()
    assert 'source = "Hello %s"' in resolved and '"Bonjour %s !"' in resolved
    as_is = written(writer_cls, tmp_path / "raw.qvx", lambda w: w.write("u1", p)).decode()
    assert "{QUVEX_P1}" in as_is

    p.targets["de"] = st.TargetData("Hallo {QUVEX_P2}")
    path = tmp_path / "bad.qvx"
    w = new_writer(writer_cls, path)
    with pytest.raises(ValueError, match="unknown projected placeholder token"):
        w.write_batch([("u1", p)])
    assert w.closed is True and not path.exists()


def test_four_threads_write_four_files(tmp_path, movaro, writer_cls):
    src = tmp_path / "src.qvx"
    src.write_text('@quvex 1\ndocument {\n  source_locale = "en"\n}\n'
                   + "".join(f'\nunit "u{i}" {{\n  source = "text {i}"\n}}\n' for i in range(3000)))
    batch = movaro.QuvexReader(str(src)).read_batch(4000)
    errors = []

    def run(n):
        try:
            w = new_writer(writer_cls, tmp_path / f"t{n}.qvx")
            for start in range(0, len(batch), 100):
                w.write_batch(batch[start:start + 100])
            w.close()
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    expected = src.read_bytes()
    for n in range(4):
        assert (tmp_path / f"t{n}.qvx").read_bytes() == expected
