"""PoReader, materialize_po, xliff_plural and export_base_po over catalogs the tests write, and over
this machine's real catalogs checked with gettext's own tools."""

import glob
import os
import shutil
import string
import subprocess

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
    # Every form copied whole would need 700,000 * 4 * 2,000 bytes (5.6 GB); the bound leaves room
    # for the address sanitizer's quarantine of freed memory.
    assert _vm("VmHWM") - base < 512 * 1024 * 1024


# One entry of 1,000 forms over a 1 MB msgid: every form holds the entry's own strs, so the host
# objects of all forms together cost about one copy of the entry.
@pytest.mark.parametrize("how", ["read_batch", "materialize_po"])
def test_forms_of_one_entry_share_their_texts(movaro, tmp_path, how):
    import tracemalloc

    msgid, msgid_plural = "m" * (1 << 20), "p" * (1 << 19)
    body = "".join(f'msgstr[{i}] "{i:03d}' + "t" * 500 + '"\n' for i in range(1000))
    def field(name, text):  # in lines of 64 KB: a PO line holds at most 1 MiB
        return f'{name} ""\n' + "".join(f'"{text[i:i + (1 << 16)]}"\n' for i in range(0, len(text), 1 << 16))

    path = write_po(tmp_path, HEADER + '#: src/a.c:1\nmsgctxt "c"\n' + field("msgid", msgid)
                    + field("msgid_plural", msgid_plural) + body
                    + '\nmsgid "one"\nmsgid_plural "ones"\nmsgstr[0] "a"\nmsgstr[1] "b"\n')
    tracemalloc.start()
    try:
        if how == "read_batch":
            r = movaro.PoReader(path)
            units = []
            while batch := r.read_batch(256):
                units += batch
        else:
            units = list(movaro.materialize_po(path).data.items())
        held, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert len(units) == 1002
    # The next entry's forms come in the same batch as the last forms of the first, with their own.
    (_, one), (_, ones) = units[1000:]
    assert (one.source, ones.source, ones.plural.variant) == ("one", "ones", "ones")
    assert one.extensions == {"po_msgid": "one", "po_entry_index": "1", "po_msgid_plural": "ones", "gettext_index": "0"}
    units = units[:1000]
    # Each form's own msgstr is 0.5 KB; one copy of the entry's texts per form would be 2.5 GB.
    assert held < 64 << 20 and peak < 64 << 20, (held, peak)
    first, rest = units[0][1], [d for _, d in units[1:]]
    assert first.source == msgid and first.extensions["po_msgid"] is first.source
    assert rest[0].source == msgid_plural and rest[0].target == "001" + "t" * 500
    assert units[-1][0] == "po-0[999]" and units[-1][1].plural.extensions == {"gettext_index": "999"}
    for d in [first] + rest:
        assert d.extensions["po_msgid"] is first.source
        assert d.extensions["po_msgid_plural"] is rest[0].source is d.plural.variant
        assert d.extensions["references"] == "src/a.c:1" and d.extensions["po_msgctxt"] == "c"
        assert list(d.extensions)[-1] == "gettext_index"
    for d in rest:
        assert d.source is rest[0].source
    # Each form's dicts are its own.
    assert len({id(d.extensions) for d in [first] + rest}) == 1000


# ---------------------------------------------------------------------------------------------
# export_base_po


def _real_catalogs(tmp_path, want=8):
    mos = sorted(glob.glob("/usr/share/locale/*/LC_MESSAGES/*.mo"))
    step = max(1, len(mos) // (want * 2))
    out = []
    for mo in mos[::step]:
        po = tmp_path / f"in{len(out)}.po"
        r = subprocess.run(["msgunfmt", "--no-wrap", "-o", str(po), mo], capture_output=True)
        if r.returncode == 0 and b"charset=UTF-8" in po.read_bytes()[:4000]:
            out.append((mo, str(po)))
        if len(out) == want:
            break
    return out


def _msgcat(path):
    text = subprocess.run(["msgcat", "--no-wrap", path], capture_output=True, text=True, check=True).stdout
    head, _, body = text.partition("\n\n")
    fields = set()
    for line in head.split("\n")[1:]:
        if line.startswith('"') and ":" in line:
            name, _, value = line[1:].partition(":")
            fields.add((name, value.strip()))
    return body, fields


@pytest.mark.skipif(not all(map(shutil.which, ("msgunfmt", "msgfmt", "msgcat"))), reason="gettext tools missing")
def test_real_catalogs_materialize_then_export(movaro, tmp_path):
    catalogs = _real_catalogs(tmp_path)
    assert len(catalogs) >= 5
    for mo, po in catalogs:
        doc = movaro.materialize_po(po)
        out = str(tmp_path / "out.po")
        n = movaro.export_base_po(doc, out)
        assert n == len({d.extensions["po_entry_index"] for d in doc.data.values()})
        check = subprocess.run(["msgfmt", "-c", "-o", "/dev/null", out], capture_output=True, text=True)
        assert check.returncode == 0, (mo, check.stderr)
        (a_body, a_fields), (b_body, b_fields) = _msgcat(po), _msgcat(out)
        assert a_body == b_body, mo
        set_by_export = {"Content-Type", "Content-Transfer-Encoding", "Language"}
        assert {f for f in a_fields if f[0] not in set_by_export} <= b_fields, mo


def _data(source, target=None, status=st.TranslationStatus.TRANSLATED, extensions=None, comments=None):
    return st.Data(source, target, {}, None, None, st.Meta(), status, comments or [], None, None, extensions or {})


def _doc(data, target_locale=None, target_locales=(), extensions=None):
    return st.BaseStructure("en", target_locale, data, list(target_locales), "0.1", "", "", None, None, [],
                            extensions or {})


def _plural_form(index, text):
    d = _data("one", text)
    d.plural = st.Plural("many", None, None, {"gettext_index": str(index)})
    return d


@pytest.mark.parametrize("before,after", [(2, 3), (3, 2), (3, 3)])
def test_export_plural_count_set_by_a_later_domain_header(movaro, tmp_path, before, after):
    # The forms kept are those the final header's count allows, wherever its unit stands in the
    # dict: before the forms, or after them, once they have been read.
    header = _data(f"Plural-Forms: nplurals={after}; plural=n;\n",
                   extensions={"xliff_restype": "x-gettext-domain-header"})
    forms = {f"m[{i}]": _plural_form(i, f"t{i}") for i in range(3)}
    metadata = {"po_metadata_json": '{"Plural-Forms": "nplurals=%d; plural=n;"}' % before}
    written = []
    for data in ({"hdr": header, **forms}, {**forms, "hdr": header}):
        out = tmp_path / "o.po"
        assert movaro.export_base_po(_doc(data, extensions=metadata), str(out)) == 1
        written.append(out.read_text())
    assert written[0] == written[1]
    assert f"nplurals={after};" in written[0]
    assert [l for l in written[0].splitlines() if l.startswith("msgstr[")] == [
        f'msgstr[{i}] "t{i}"' for i in range(after)]


def test_export_unit_back_to_an_earlier_entry(movaro, tmp_path):
    # Entries are written as they come, until a unit joins an entry before the last: the whole
    # catalog is then built again, with the same entries as for the units side by side.
    metadata = {"po_metadata_json": '{"Plural-Forms": "nplurals=2; plural=n;"}'}
    forms = [("m[0]", _plural_form(0, "t0")), ("m[1]", _plural_form(1, "t1"))]
    written = []
    for order in (forms + [("x", _data("x", "y"))], [forms[0], ("x", _data("x", "y")), forms[1]]):
        out = tmp_path / "o.po"
        assert movaro.export_base_po(_doc(dict(order), extensions=metadata), str(out)) == 2
        written.append(out.read_text())
    assert written[0] == written[1]
    assert written[0].index('msgstr[1] "t1"') < written[0].index('msgid "x"')


@pytest.mark.parametrize("plural", [None, "record", "gettext_index", "po_msgid_plural"])
def test_export_bracketed_ids_are_plural_forms_only_with_a_plural_text(movaro, tmp_path, plural):
    # Ids such as those of an array's items end like plural forms; without a plural text each unit
    # is a message of its own and keeps its translation.
    texts = [("Open", "Öffnen"), ("Save", "Speichern"), ("Quit", "Beenden")]
    data = {}
    for i, (source, target) in enumerate(texts):
        d = _data(source, target)
        if plural == "record":
            d.plural = st.Plural("Save", None, None, {"gettext_index": str(i)})
        elif plural:
            d.extensions = {plural: str(i) if plural == "gettext_index" else "Save"}
        data[f"menu.items[{i}]"] = d
    metadata = {"po_metadata_json": '{"Plural-Forms": "nplurals=3; plural=(n==1 ? 0 : n==2 ? 1 : 2);"}'}
    out = tmp_path / "o.po"
    count = movaro.export_base_po(_doc(data, extensions=metadata), str(out))
    check = subprocess.run(["msgfmt", "-c", "-o", os.devnull, str(out)], capture_output=True, text=True)
    assert check.returncode == 0, check.stderr
    body = _msgcat(str(out))[0]
    if plural in (None, "gettext_index"):  # an index alone gives no plural text
        assert count == 3
        for source, target in texts:
            assert f'msgid "{source}"\nmsgstr "{target}"\n' in body
    else:
        assert count == 1
        assert 'msgid "Open"\nmsgid_plural "Save"\n' in body
        assert [l for l in body.splitlines() if l.startswith("msgstr")] == [
            f'msgstr[{i}] "{t}"' for i, (_, t) in enumerate(texts)]


def _big_data(n=12000):
    # More catalog text than the export holds before it begins the target's new file.
    return {f"k{i}": _data(f"m{i} " + "x" * 100, f"t{i}") for i in range(n)}


def test_each_entry_is_written_as_it_is_alone_whatever_came_before(movaro, tmp_path):
    # An entry with every list and text, a plural one, then one with a single reference, in each
    # order: nothing of one entry stays in the next.
    full = _data("first", "erste", status=st.TranslationStatus.DRAFT, comments=[_comment("said", "translator"),
                 _comment("noted", "extracted")], extensions={"po_msgctxt": "ctx", "flags": "c-format, no-wrap",
                 "references": "a.c:1, b.c:2", "po_previous": 'msgid "old"'})
    forms = [_plural_form(0, "eine"), _plural_form(1, "viele")]
    for form in forms:
        form.extensions = {"po_entry_index": "7", "po_msgid": "one", "po_msgid_plural": "many"}
    single = _data("second", "zweite", extensions={"references": "c.c:3"})
    groups = [{"a": full}, {"p0": forms[0], "p1": forms[1]}, {"b": single}]
    out = tmp_path / "o.po"

    def entries(data):
        assert movaro.export_base_po(_doc(data, "de"), str(out)) == len({id(g) for g in groups if set(g) & set(data)})
        return out.read_text().split("\n\n", 1)[1]

    alone = [entries(g) for g in groups]
    for order in ([0, 1, 2], [2, 1, 0], [1, 0, 2]):
        assert entries({k: v for i in order for k, v in groups[i].items()}) == "".join(alone[i] for i in order)


def test_each_text_keeps_its_length_whatever_the_unit_before_held(movaro, tmp_path):
    # The units are read one after another into one record: each text longer, shorter or as long
    # as the one before it in the same place, around the steps of the short copy.
    alphabet = string.ascii_letters + string.digits

    def text(i, n):
        return ((alphabet[i % len(alphabet):] + alphabet) * 2)[:n]

    lengths = list(range(40, -1, -1)) + list(range(1, 41)) + [0, 33, 7, 32, 16, 17, 8, 9, 3, 4]
    wanted = [(f"c{i} " + text(i + 1, n), text(i, n), text(i + 2, 41 - n)) for i, n in enumerate(lengths)]
    data = {f"u{i}": _data(source, target, extensions={"po_msgctxt": context, "references": f"{text(i, n)}.c:{i}"})
            for i, (n, (context, source, target)) in enumerate(zip(lengths, wanted))}
    out = tmp_path / "o.po"
    assert movaro.export_base_po(_doc(data, "de"), str(out)) == len(lengths)
    got = [(d.extensions["po_msgctxt"], d.source, d.target) for d in movaro.materialize_po(str(out)).data.values()]
    assert got == wanted
    assert [line for line in out.read_text().split("\n") if line.startswith("#: ")] == \
        [f"#: {text(i, n)}.c:{i}" for i, n in enumerate(lengths)]


def test_export_of_a_large_catalog_begun_early(movaro, tmp_path):
    out = tmp_path / "o.po"
    header = _data("Project-Id-Version: late\n", extensions={"xliff_restype": "x-gettext-domain-header"})
    # A header unit last changes the header the file was begun with: the same catalog as with
    # the unit first.
    big = _big_data()
    texts = []
    for data in ({"hdr": header, **big}, {**big, "hdr": header}):
        assert movaro.export_base_po(_doc(data), str(out)) == len(big)
        texts.append(out.read_text())
    assert texts[0] == texts[1] and '"Project-Id-Version: late\\n"' in texts[0]
    assert texts[0].count("\nmsgid ") == len(big)  # the header entry opens the text
    # A failure in the last unit, after the file was begun, leaves nothing; so does a unit back to
    # an earlier entry followed by one that fails. A missing directory comes after the units.
    cases = [(tmp_path, "source"), (tmp_path, "back"), (tmp_path / "missing", "source"), (tmp_path / "missing", None)]
    for folder, bad in cases:
        out.write_text("keep")
        data = _big_data()
        if bad == "back":
            data["k0[1]"] = _plural_form(1, "again")
            data["k0[0]"] = _plural_form(0, "first")
            data["k0[2]"] = _plural_form(2, "again")
        data["last"] = _data(b"bytes" if bad else "fine")
        exc = TypeError if bad else OSError
        with pytest.raises(exc):
            movaro.export_base_po(_doc(data), str(folder / "o.po"))
        assert out.read_text() == "keep" and [p.name for p in tmp_path.iterdir()] == ["o.po"], (folder, bad)


class _Boom(Exception):
    pass


class _PropertyData(st.Data):
    @property
    def target(self):
        return "from a property"

    @target.setter
    def target(self, value):
        pass


def _raising_meta(d):
    class M:
        usage_count = last_used = first_used = None

        @property
        def created(self):
            raise _Boom("created")
    d.meta = M()


def _missing(d):
    del d.next_context


EXPORT_REFUSALS = [
    (lambda d: setattr(d, "source", b"bytes"), TypeError, "'bytes' object is not an instance of 'str'"),
    (lambda d: setattr(d, "status", "Approved"), ValueError, 'invalid translation status: "Approved"'),
    (lambda d: setattr(d, "extensions", {"po_msgctxt": "a\udc80"}), UnicodeEncodeError, None),
    (_missing, AttributeError, None),
    (_raising_meta, _Boom, "created"),
]


@pytest.mark.parametrize("change,exc,text", EXPORT_REFUSALS)
def test_export_host_unit_failures_after_some_units(movaro, tmp_path, change, exc, text):
    data = {f"k{i}": _data(f"m{i}", f"t{i}") for i in range(5)}
    change(data["k3"])
    out = tmp_path / "o.po"
    out.write_text("keep")
    with pytest.raises(exc) as info:
        movaro.export_base_po(_doc(data), str(out))
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    assert out.read_text() == "keep" and [p.name for p in tmp_path.iterdir()] == ["o.po"]


def test_export_reads_host_subclasses_through_their_properties(movaro, tmp_path):
    d = _PropertyData("m", None, {}, None, None, st.Meta(), st.TranslationStatus.TRANSLATED, [], None, None, {})
    out = tmp_path / "o.po"
    assert movaro.export_base_po(_doc({"m": d, "n": _data("n", "t")}), str(out)) == 2
    assert 'msgid "m"\nmsgstr "from a property"\n' in out.read_text()


def test_export_domain_header_modes_and_refusals(movaro, tmp_path):
    header_unit = _data("Project-Id-Version: p\nno colon\nLanguage: de\n",
                        extensions={"xliff_restype": "x-gettext-domain-header"},
                        comments=[st.Comment("hc", None, None, None, {"po_comment_kind": "translator"})])
    data = {"hdr": header_unit, "k1": _data("hello", "hallo", status=st.TranslationStatus.DRAFT,
                                            extensions={"flags": "c-format\nmsgid \"forged\""})}
    out = tmp_path / "o.po"
    assert movaro.export_base_po(_doc(data), str(out), mode="msgid_as_source") == 1
    text = out.read_text()
    assert text.startswith('# hc\nmsgid ""\nmsgstr ""\n"Language: de\\n"\n"Project-Id-Version: p\\n"\n')
    # The flag's line break cannot forge an entry; the id differs from the msgid, so it is carried.
    assert "#, fuzzy, c-format, msgid \"forged\"\n" in text
    assert "#. quvex-unit-id-v1:6b31\n" in text
    back = movaro.materialize_po(str(out))
    assert list(back.data) == ["k1"] and back.data["k1"].target == "hallo"

    out.write_text("keep")
    assert movaro.export_base_po(_doc(data, None, ["de", "fr"]), str(out)) is None
    with pytest.raises(ValueError, match="PO mode must be"):
        movaro.export_base_po(object(), str(out), mode="Auto")
    with pytest.raises(TypeError) as e:
        movaro.export_base_po(_doc(data), str(out), mode=None)
    assert "while processing 'mode'" in e.value.__notes__
    with pytest.raises(ValueError, match="^BaseStructure.data must be a dict$"):
        movaro.export_base_po(_doc([]), str(out))
    with pytest.raises(ValueError, match="^invalid po_metadata_json extension: "):
        # (the header unit of `data` would replace the metadata: leave it out)
        movaro.export_base_po(_doc({"k1": data["k1"]}, extensions={"po_metadata_json": "{\"a\": 1}"}), str(out))
    with pytest.raises(OSError) as e:
        movaro.export_base_po(_doc(data), str(tmp_path / "missing" / "x.po"))
    assert type(e.value) is OSError
    # Nothing written, nothing left beside the target.
    assert out.read_text() == "keep" and [p.name for p in tmp_path.iterdir()] == ["o.po"]
    assert movaro.export_base_po(_doc({}), str(out)) == 0
    assert out.read_text().endswith('"Content-Transfer-Encoding: 8bit\\n"\n\n')


def _comment(text, kind):
    return st.Comment(text, None, None, None, {"po_comment_kind": kind})


BROKEN_FIELDS = [
    (_data("a", "b", extensions={"po_previous": 'msgid "old"\nmsgid "second"'}),
     'PO previous is not a well-formed "#|" field: "msgid \\"old\\"\\nmsgid \\"second\\""'),
    (_data("a", "b", extensions={"po_previous": 'msgid "open'}), 'PO previous is not a well-formed "#|" field: "msgid \\"open"'),
    (_data("a", "b", extensions={"po_previous": 'msgctxt "c"'}), 'PO previous is not a well-formed "#|" field: "msgctxt \\"c\\""'),
    (_data("a", "b", extensions={"po_previous": '"more"'}), 'PO previous is not a well-formed "#|" field: "\\"more\\""'),
    (_data("a", "b", extensions={"po_previous": 'msgid "a\\q"'}), 'PO previous is not a well-formed "#|" field: "msgid \\"a\\\\q\\""'),
    (_data("a", "b", extensions={"po_msgctxt": "x\x04y"}), "PO msgctxt contains U+0004, which a PO catalog cannot carry"),
    (_data("a", "b\x04"), "PO msgstr contains U+0004, which a PO catalog cannot carry"),
    (_data("a\x00b", "b"), "PO msgid contains U+0000, which a PO catalog cannot carry"),
    (_data("a", "b", comments=[_comment("x\x00", "translator")]),
     "PO translator comment contains U+0000, which a PO catalog cannot carry"),
    (_data("a", "b", extensions={"references": "a\x00.c:1"}), "PO reference path contains U+0000, which a PO catalog cannot carry"),
]


@pytest.mark.parametrize("unit, message", BROKEN_FIELDS)
def test_export_refuses_host_values_that_break_a_field(movaro, tmp_path, unit, message):
    out = tmp_path / "o.po"
    out.write_text("keep")
    # Alone, and last after enough units that the file was begun before it came.
    for data in ({"k": unit}, {**_big_data(), "k": unit}):
        with pytest.raises(ValueError) as e:
            movaro.export_base_po(_doc(data, "de"), str(out))
        assert str(e.value) == message
        assert out.read_text() == "keep" and [p.name for p in tmp_path.iterdir()] == ["o.po"]


def test_export_header_fields_and_previous_lines_gettext_accepts(movaro, tmp_path):
    out = tmp_path / "o.po"
    for metadata, message in (('{"Na\\nme": "v"}', 'PO metadata key "Na\\nme" cannot be written as one header field'),
                              ('{"X:Y": "v"}', 'PO metadata key "X:Y" cannot be written as one header field'),
                              ('{"X": "a\\nb"}', 'PO metadata value of "X" cannot be written as one header field')):
        with pytest.raises(ValueError) as e:
            movaro.export_base_po(_doc({"k": _data("a")}, "de", extensions={"po_metadata_json": metadata}), str(out))
        assert str(e.value) == message and not out.exists()
    # What gettext reads as previous lines is written: blank lines, several strings, every escape.
    previous = 'msgctxt "c"\n\nmsgid  "a\\x41\\101\\"\\t" "b"\n"more"\nmsgid_plural "p"\n\t"q"'
    header = {"po_header_previous": 'msgid "old header"', "po_metadata_json": '{"Project-Id-Version": "p"}'}
    assert movaro.export_base_po(_doc({"k": _data("a", "b", extensions={"po_previous": previous})}, "de",
                                      extensions=header), str(out)) == 1
    subprocess.run(["msgfmt", "-c", "-o", os.devnull, str(out)], check=True)
    ((_, read),) = movaro.PoReader(str(out)).read_batch()
    assert read.extensions["po_previous"].split("\n") == [line.lstrip() for line in previous.split("\n")]
