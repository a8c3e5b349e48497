"""PoReader, materialize_po and xliff_plural over catalogs the tests write."""

import os

import pytest

from quvex.data import structure as st

HEADER = (
    'msgid ""\nmsgstr ""\n"Language: pt_BR\\n"\n"X-Generator: gen\\n"\n'
    '"Plural-Forms: nplurals=3; plural=n;\\n"\n\n'
)


def write_po(tmp_path, text, name="c.po"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


def entries(n, start=0):
    return "".join(f'msgid "m{i}"\nmsgstr "t{i}"\n\n' for i in range(start, start + n))


def test_reader_batches_error_after_units_then_closed(movaro, tmp_path):
    text = entries(10)
    assert text.count("\n") == 30
    path = write_po(tmp_path, text + "\n" * 9 + "bogus line\n")
    r = movaro.PoReader(path)
    first = r.read_batch(256)
    assert [uid for uid, _ in first] == [f"m{i}" for i in range(10)]
    assert isinstance(first[0][1], st.Data) and first[0][1].target == "t0"
    assert first[0][1].status == st.TranslationStatus.TRANSLATED
    assert r.closed
    with pytest.raises(ValueError) as e:
        r.read_batch()
    assert str(e.value) == f'{path}:40: unsupported PO syntax: "bogus line"'
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        r.read_batch()


def test_reader_error_without_units_is_raised_at_once(movaro, tmp_path):
    r = movaro.PoReader(write_po(tmp_path, entries(1) + '"orphan"\n'))
    r.read_batch(1)
    with pytest.raises(ValueError, match="^PO continuation appears before a field$"):
        r.read_batch()
    with pytest.raises(RuntimeError):
        r.read_batch()


def test_reader_attributes_modes_and_plural_forms(movaro, tmp_path):
    path = write_po(tmp_path, HEADER + 'msgid "f"\nmsgid_plural "fs"\nmsgstr[0] "a"\nmsgstr[1] "b"\nmsgstr[2] "c"\n')
    r = movaro.PoReader(path, source_locale="en")
    assert (r.source_locale, r.target_locale, r.target_locales) == ("en", "pt_BR", ["pt_BR"])
    assert (r.source_language, r.target_language, r.target_languages) == ("en", "pt", ["pt"])
    assert (r.export_origin, r.export_timestamp) == ("gen", "")
    assert r.extensions["input_format"] == "po" and r.extensions["po_import_mode"] == "gettext"
    assert not hasattr(r, "format_version")
    a = r.read_batch(batch_size=2)
    b = r.read_batch(batch_size=2)
    assert [u for u, _ in a] == ["f", "f[1]"] and [u for u, _ in b] == ["f[2]"]
    cats = [d.plural.category for _, d in a + b]
    assert cats == [st.PluralCategory("one"), st.PluralCategory("many"), st.PluralCategory("other")]
    assert b[0][1].plural.extensions == {"gettext_index": "2"}
    assert r.closed and r.read_batch() == []
    r.close()
    r.close()
    assert r.target_locale == "pt_BR"
    with pytest.raises(RuntimeError, match="native PO reader is closed"):
        r.read_batch()


@pytest.mark.parametrize(
    "mode,name,source,target,word",
    [
        ("auto", "x.po", "m0", "t0", "gettext"),
        ("auto", "x.POT", "m0", None, "source"),
        ("msgid_as_source", "x.pot", "m0", "t0", "gettext"),
        ("source", "x.po", "m0", None, "source"),
        ("target_as_source", "x.po", "t0", None, "target_as_source"),
        ("msgid_as_id", "x.po", "t0", None, "target_as_source"),
    ],
)
def test_modes(movaro, tmp_path, mode, name, source, target, word):
    doc = movaro.materialize_po(write_po(tmp_path, entries(1), name), mode=mode)
    d = doc.data["m0"]
    assert (d.source, d.target) == (source, target)
    assert doc.extensions["po_import_mode"] == word


def test_header_only_catalogs_and_argument_checks(movaro, tmp_path):
    ends_at_header = write_po(tmp_path, HEADER.rstrip("\n") + "\n", "h.po")
    r = movaro.PoReader(ends_at_header)
    assert r.closed and r.read_batch() == [] and r.target_locale == "pt_BR"
    r2 = movaro.PoReader(write_po(tmp_path, HEADER + "\n", "h2.po"))
    assert not r2.closed and r2.read_batch() == [] and r2.closed
    for bad in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            r2.read_batch(bad)
    r2 = movaro.PoReader(write_po(tmp_path, entries(1), "one.po"))
    assert len(r2.read_batch(16384)) == 1
    with pytest.raises(ValueError, match="PO mode must be"):
        movaro.PoReader(str(tmp_path / "missing.po"), mode="Auto")
    with pytest.raises(OSError) as e:
        movaro.PoReader(str(tmp_path / "missing.po"))
    assert type(e.value) is OSError
    with pytest.raises(TypeError) as e:
        movaro.PoReader(ends_at_header, mode=None)
    assert "while processing 'mode'" in e.value.__notes__
    with pytest.raises(TypeError):
        movaro.materialize_po(ends_at_header, target_locale=3)


def test_materialize_po_whole_catalog(movaro, tmp_path):
    doc = movaro.materialize_po(write_po(tmp_path, HEADER + entries(600)), source_locale="en")
    assert isinstance(doc, st.BaseStructure)
    assert list(doc.data) == [f"m{i}" for i in range(600)]
    assert doc.data["m599"].extensions["po_entry_index"] == "599"
    assert (doc.source_locale, doc.target_locale, doc.format_version) == ("en", "pt_BR", "0.1")
    assert doc.extensions["po_metadata_json"].startswith('{"Language":"pt_BR"')
    with pytest.raises(ValueError, match=r":4: invalid PO string literal"):
        movaro.materialize_po(write_po(tmp_path, entries(1) + 'msgid "x\n', "bad.po"))


def test_xliff_plural(movaro):
    p = movaro.xliff_plural({"gettext_index": "1", "po_msgid_plural": "files", "other": "x"})
    assert isinstance(p, st.Plural)
    assert (p.variant, p.count, p.category, p.extensions) == ("files", None, None, {"gettext_index": "1"})
    assert movaro.xliff_plural({"gettext_index": "1"}) is None
    assert movaro.xliff_plural({"po_msgid_plural": "x"}) is None
    for bad in ({"gettext_index": 1, "po_msgid_plural": "x"}, {1: "x"}, [("a", "b")]):
        with pytest.raises(TypeError) as e:
            movaro.xliff_plural(bad)
        assert "while processing 'extensions'" in e.value.__notes__


def _vm(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(field)


# One entry of 700,000 msgstr[n] lines: the forms are streamed, not all built at once.
def test_many_forms_do_not_multiply_memory(movaro, tmp_path):
    path = tmp_path / "many.po"
    with open(path, "w") as f:
        f.write('msgid "' + "m" * 2000 + '"\nmsgid_plural "' + "p" * 2000 + '"\n')
        for i in range(700000):
            f.write(f'msgstr[{i}] ""\n')
    size = os.path.getsize(path)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # restart the peak resident size from here
    base = _vm("VmRSS")
    r = movaro.PoReader(str(path))
    forms = 0
    while batch := r.read_batch(256):
        forms += len(batch)
        del batch
    assert forms == 700000
    # Every form copied whole would need 700,000 * 4 * 2,000 bytes (5.6 GB).
    assert _vm("VmHWM") - base < 4 * size + 64 * 1024 * 1024
