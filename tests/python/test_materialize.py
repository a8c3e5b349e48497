"""materialize_interchange(_bytes): whole XLIFF and TMX documents as one BaseStructure."""

import glob
import json
import os
import shutil
import subprocess
import threading
import time

import pytest
from interpreter import interpreter

import quvex.data.structure as structure
from quvex import _movaro as m
from quvex.data.structure import BaseStructure, TranslationStatus


def xliff_files(*files):
    """One <file> per (target language, [(id, source, target)]), all of the same resource."""
    body = "".join(
        f'<file original="app.po" source-language="en" target-language="{lang}"><body>'
        + "".join(f'<trans-unit id="{i}"><source>{s}</source><target state="translated">{t}</target></trans-unit>'
                  for i, s, t in units)
        + "</body></file>" for lang, units in files)
    return f'<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">{body}</xliff>'.encode()


def materialize(tmp_path, content, fmt="xliff", **kw):
    p = tmp_path / ("doc." + fmt)
    p.write_bytes(content)
    return m.materialize_interchange(str(p), fmt, **kw)


def targets(d):
    return {k: v.text for k, v in d.targets.items()}


def test_multilingual_families_merge_and_split(tmp_path):
    doc = xliff_files(("de", [("a", "Hi", "Hallo"), ("b", "Bye", "Tschuess")]),
                      ("fr", [("a", "Hi", "Salut")]),
                      ("de", [("a", "Hi", "Hallo2")]),  # de again: a second Data
                      ("it", [("a", "Hi", "Ciao"), ("b", "Other source", "Altro")]))
    s = materialize(tmp_path, doc)
    assert isinstance(s, BaseStructure)
    assert s.target_locales == ["de", "fr", "it"]
    ids = list(s.data)
    assert len(ids) == 4 and ids[:2] == ["a", "b"]
    first, b, second, other = (s.data[i] for i in ids)
    assert targets(first) == {"de": "Hallo", "fr": "Salut", "it": "Ciao"}
    assert targets(second) == {"de": "Hallo2"}
    assert targets(b) == {"de": "Tschuess"}
    assert (other.source, targets(other)) == ("Other source", {"it": "Altro"})
    # The merged unit carries the last partner's values for the keys they share.
    assert first.extensions["resource_index"] == "3"
    assert first.target is None


def test_single_locale_folds_and_tmx_never_merges(tmp_path):
    s = materialize(tmp_path, xliff_files(("de", [("a", "Hi", "Hallo")])))
    d = s.data["a"]
    assert (d.target, d.status, d.targets) == ("Hallo", TranslationStatus.TRANSLATED, {})

    tmx = b"""<tmx version="1.4"><header srclang="en"/><body>
<tu tuid="t"><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="fr"><seg>Salut</seg></tuv></tu>
<tu tuid="t"><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="de"><seg></seg></tuv></tu>
</body></tmx>"""
    s = materialize(tmp_path, tmx, "tmx")
    assert len(s.data) == 2
    one, two = s.data.values()
    assert targets(one) == {"fr": "Salut"} and one.target is None
    assert targets(two) == {"de": None}  # an empty TMX segment is no text
    assert two.targets["de"].status == TranslationStatus.UNKNOWN


XLIFF2 = b"""<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de">
<file id="f"><unit id="u"><notes><note>a note</note></notes>
<segment id="s1"><source>Hi</source><target>Hallo</target></segment></unit></file></xliff>"""


@pytest.mark.parametrize("domain, expected", [("web", "web"), ("", None), (None, None)])
def test_domain_and_reader_keys(tmp_path, domain, expected):
    s = materialize(tmp_path, XLIFF2, domain=domain)
    (d,) = s.data.values()
    assert d.extensions.get("domain") == expected
    assert d.extensions["unit_id"] == "u"
    assert not [k for k in d.extensions if k.startswith("__quvex_native_xliff_unit_note")]


def test_empty_document_and_header(tmp_path):
    s = materialize(tmp_path, b"<xliff version='1.2'><file original='f'><body/></file></xliff>")
    assert (s.data, s.format_version, s.source_locale) == ({}, "0.1", "")
    s = m.materialize_interchange_bytes(b'<tmx version="1.4"><header srclang="en-us"/><body/></tmx>', "tmx")
    assert (s.data, s.source_locale) == ({}, "en-US")


class RaisingTargets(structure.Data):
    @property
    def targets(self):
        raise LookupError("targets refused")

    @targets.setter
    def targets(self, value):
        self._t = value


class ListTargets(structure.Data):
    @property
    def targets(self):
        return list(self._t)

    @targets.setter
    def targets(self, value):
        self._t = value


@pytest.mark.parametrize("doc", [
    xliff_files(("de", [("a", "Hi", "Hallo")])),  # the fold reads targets
    xliff_files(("de", [("a", "Hi", "Hallo")]), ("fr", [("a", "Hi", "Salut")])),  # the merge does
])
def test_host_properties_take_part(tmp_path, monkeypatch, doc):
    monkeypatch.setattr(structure, "Data", RaisingTargets)
    with pytest.raises(LookupError, match="targets refused"):
        materialize(tmp_path, doc)
    monkeypatch.setattr(structure, "Data", ListTargets)
    with pytest.raises(TypeError, match="^'list' object is not an instance of 'dict'$"):
        materialize(tmp_path, doc)


@pytest.mark.parametrize("content, exc, text", [
    (b"<xliff><file original='f'><body><trans-unit id='a'><source>x</target>", ValueError, "^invalid XML: "),
    (b"<xliff><file original='f'><body><trans-unit id='a'><source>x</source>", ValueError,
     "^XML document ended inside a translation unit$"),
    (b"<xliff><file original='f'><body><trans-unit id='a'><source>&bad;</source></trans-unit>", ValueError,
     "^unresolved XML entity reference: &bad;$"),
    (b"<html/>", ValueError, "^expected XLIFF XML root, found html$"),
    (b"<xliff><file original='f'><body><trans-unit id='a'><source>" + b"%d " * 4097 + b"</source></trans-unit>"
     b"</body></file></xliff>", ValueError, "^placeholder occurrence limit 4096 exceeded$"),
])
def test_reader_and_projection_errors(tmp_path, content, exc, text):
    with pytest.raises(exc, match=text):
        materialize(tmp_path, content, runtime_placeholders=True, syntaxes=["c-printf"])
    with pytest.raises(exc, match=text):
        m.materialize_interchange_bytes(content, "xliff", syntaxes=["c-printf"])


def test_argument_checks(tmp_path):
    with pytest.raises(ValueError, match=r"^format_name must be 'tmx' or 'xliff', got \"XLIFF\"$"):
        m.materialize_interchange(str(tmp_path / "x"), "XLIFF", mode="bad")
    with pytest.raises(ValueError, match=r"^mode must be 'full', 'text', or 'text_status', got \"Full\"$"):
        m.materialize_interchange_bytes(b"", "tmx", mode="Full")
    with pytest.raises(OSError) as e:
        m.materialize_interchange(str(tmp_path / "missing.xlf"), "xliff")
    assert type(e.value) is OSError and len(e.value.args) == 1
    for bad in ("<xliff/>", [60, 120]):
        with pytest.raises(TypeError):
            m.materialize_interchange_bytes(bad, "xliff")
    with pytest.raises(TypeError, match="syntaxes"):
        m.materialize_interchange_bytes(b"<xliff/>", "xliff", syntaxes="c-printf")
    with pytest.raises(ValueError):
        m.materialize_interchange_bytes(b"<xliff/>", "xliff", syntaxes=["no-such-syntax"])


PRINTF = xliff_files(("de", [("a", "%d files", "%d Dateien")]))


def test_defaults_of_the_two_functions(tmp_path):
    plain = materialize(tmp_path, PRINTF, syntaxes=["c-printf"])
    assert plain.data["a"].source == "%d files"
    projected = m.materialize_interchange_bytes(PRINTF, "xliff", syntaxes=["c-printf"])
    assert projected.data["a"].source != "%d files" and "{QUVEX_P" in projected.data["a"].source
    same = materialize(tmp_path, PRINTF, runtime_placeholders=True, inline_placeholders=True, syntaxes=["c-printf"])
    assert same.data["a"].source == projected.data["a"].source


def test_bytes_and_bytearray_agree_and_bytearray_is_copied(tmp_path):
    doc = xliff_files(("de", [(f"u{i}", f"s{i}", f"t{i}") for i in range(3000)]))
    from_file = materialize(tmp_path, doc)
    from_bytes = m.materialize_interchange_bytes(doc, "xliff")
    buf = bytearray(doc)
    go, stop = threading.Event(), threading.Event()

    def scribble():
        go.wait()
        while not stop.is_set():
            buf[:] = b"x" * len(buf)

    t = threading.Thread(target=scribble)
    t.start()
    try:
        # The scribbler wakes on `go` but needs the GIL, which the call holds until its copy is taken.
        go.set()
        from_array = m.materialize_interchange_bytes(buf, "xliff")
    finally:
        stop.set()
        t.join()
    for s in (from_bytes, from_array):
        assert list(s.data) == list(from_file.data)
        assert [(d.source, d.target) for d in s.data.values()] == [(d.source, d.target) for d in from_file.data.values()]
        assert (s.source_locale, s.target_locales) == (from_file.source_locale, from_file.target_locales)


class RefusesOne(structure.Data):
    """Data that refuses the unit whose source is `refused`."""
    refused = None

    def __init__(self, source, *rest):
        if source == RefusesOne.refused:
            raise KeyError(source)
        super().__init__(source, *rest)


def entries(directory):
    return len(os.listdir(directory))


def settled(files, threads):
    """Whether the open files and threads come back to these counts within a few seconds."""
    deadline = time.monotonic() + 5
    while (entries("/proc/self/fd"), entries("/proc/self/task")) != (files, threads):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


@pytest.mark.parametrize("refused", [None, "s5", "s300", "s700"])
def test_a_call_ends_with_the_first_failure_in_document_order(tmp_path, monkeypatch, refused):
    # 800 units in batches of 256, then the document breaks off. Batches may be read ahead of the
    # host objects being built; a unit refused by the host still ends the call with the host's
    # exception, even when the broken end has been read by then, and no file or thread outlives it.
    monkeypatch.setattr(structure, "Data", RefusesOne)
    RefusesOne.refused = refused
    doc = xliff_files(("de", [(f"u{i}", f"s{i}", f"t{i}") for i in range(800)]))
    doc = doc[:doc.rindex(b"</body>")]
    path = tmp_path / "doc.xlf"
    path.write_bytes(doc)
    files, threads = entries("/proc/self/fd"), entries("/proc/self/task")
    want = (KeyError, f"^'{refused}'$") if refused else (ValueError, "^XML document ended before the root element")
    for call in (lambda: m.materialize_interchange(str(path), "xliff"),
                 lambda: m.materialize_interchange_bytes(doc, "xliff")):
        with pytest.raises(want[0], match=want[1]):
            call()
        assert settled(files, threads)


def _catalog(po):
    """(msgid, msgstr) of the singular, non-header entries of a catalog (polib, system Python)."""
    code = ("import json,sys,polib\n"
            "print(json.dumps([[e.msgid, e.msgstr] for e in polib.pofile(sys.argv[1])"
            " if e.msgid and not e.msgid_plural and not e.obsolete]))")
    out = subprocess.run(["/usr/bin/python3", "-c", code, po], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


@pytest.mark.parametrize("kind", ["xliff", "tmx"])
def test_real_producer_output(tmp_path, kind):
    tool = shutil.which("po2xliff" if kind == "xliff" else "po2tmx")
    mos = sorted(glob.glob("/usr/share/locale/de/LC_MESSAGES/*.mo"))[:3]
    if not tool or not shutil.which("msgunfmt") or not mos:
        pytest.skip("producers or catalogs missing")
    for i, mo in enumerate(mos):
        po = tmp_path / f"c{i}.po"
        subprocess.run(["msgunfmt", "-o", str(po), mo], check=True)
        out = tmp_path / f"c{i}.{kind}"
        args = [tool, "-i", str(po), "-o", str(out)] + (["-l", "de"] if kind == "tmx" else [])
        subprocess.run(args, check=True, capture_output=True)
        s = m.materialize_interchange(str(out), kind)
        got = {}
        for d in s.data.values():
            text = d.target if d.target is not None else next(iter(d.targets.values())).text if d.targets else None
            got.setdefault(d.source, text)
        catalog = _catalog(str(po))
        assert catalog
        for msgid, msgstr in catalog:
            assert msgid in got, msgid
            if msgstr:
                assert got[msgid] == msgstr, msgid


def part_materialize(path, **projection):
    """The merge and the fold as their steps read, over the unmerged units of Reader.read_data_batch
    taken 256 at a time (four reads of 64), so the header is seen where materialization sees it."""
    r = m.Reader(str(path), "xliff")
    data, families, active = {}, {}, False

    def key(d):
        e = d.extensions
        return (e.get("resource", ""), f"{e['unit_id']}:{e.get('segment_id', '')}", d.source)

    while True:
        batch = [u for _ in range(4) for u in r.read_data_batch(64, **projection)]
        if not batch:
            break
        if len(r.target_locales) > 1 and not active:
            active = True
            for i, d in data.items():
                if d.target is None and d.extensions.get("unit_id"):
                    families.setdefault(key(d), []).append(i)
        for i, u in batch:
            if active and u.target is None and u.extensions.get("unit_id"):
                ids = families.setdefault(key(u), [])
                c = next((data[j] for j in ids if (bool(data[j].targets) if not u.targets else
                                                   not any(loc in data[j].targets for loc in u.targets))), None)
                if c is not None:
                    c.targets.update(u.targets)
                    c.extensions.update(u.extensions)
                    continue
                ids.append(i)
            data[i] = u
    if len(r.target_locales) == 1:
        for d in data.values():
            if len(d.targets) == 1:
                (t,) = d.targets.values()
                d.target, d.status = t.text, t.status
                if d.tags is not None and t.tags is not None:
                    d.tags.target_tag_map, d.tags.target_parts = t.tags.tag_map, t.tags.parts
                d.targets = {}
    return data


def fold_case_units(lang, n, start=0):
    """Units of several kinds: plain, inline codes in both texts, a fuzzy flag (the unit's status
    then differs from its target's), an empty target, a note, no target at all, and printf
    placeholders in the target alone or in both texts."""
    out = []
    for i in range(start, start + n):
        kind = i % 8
        src, tgt = f"Text {i}", f"{lang} text {i}"
        if kind == 1:
            src, tgt = f'Open <g id="1">file {i}</g>', f'{lang} <g id="1">Datei {i}</g>'
        if kind == 3:
            tgt = ""
        if kind in (6, 7):
            src, tgt = (f"files {i}" if kind == 6 else f"%d files {i}"), f"%d {lang} {i}"
        extra = {2: '<context-group><context context-type="x-po-flags">fuzzy</context></context-group>',
                 4: f"<note>note {i}</note>"}.get(kind, "")
        target = "" if kind == 5 else f'<target state="translated">{tgt}</target>'
        out.append(f'<trans-unit id="u{i}"><source>{src}</source>{target}{extra}</trans-unit>')
    return f'<file original="app.po" source-language="en" target-language="{lang}"><body>{"".join(out)}</body></file>'


def fold_case(*files):
    return ('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">' + "".join(files)
            + "</xliff>").encode()


PROJECTED = {"runtime_placeholders": True, "syntaxes": ["c-printf"]}


@pytest.mark.parametrize("doc, projection", [
    # one locale throughout: every unit with one target is folded
    (fold_case(fold_case_units("de", 600)), {}),
    (fold_case(fold_case_units("de", 600)), PROJECTED),
    # a second locale after two full batches: the folds made so far are undone, then families merge
    (fold_case(fold_case_units("de", 600), fold_case_units("fr", 30)), {}),
    (fold_case(fold_case_units("de", 600), fold_case_units("fr", 30)), PROJECTED),
    # the same locale again in a later file: still one locale, still folded
    (fold_case(fold_case_units("de", 300), fold_case_units("de", 300, start=300)), {}),
    # a second locale only in a last file without units, met after two full batches: undone at
    # the end, nothing merges
    (fold_case(fold_case_units("de", 512), '<file original="app.po" source-language="en" target-language="fr">'
               '<body></body></file>'), {}),
    # no locale in the first file: those units keep their own target and are not folded
    (fold_case(fold_case_units("de", 300).replace(' target-language="de"', ""), fold_case_units("de", 300, 300)), {}),
], ids=["one-locale", "one-locale-projected", "second-locale-later", "second-locale-later-projected",
        "same-locale-again", "locale-in-empty-last-file", "no-locale-first"])
def test_fold_and_its_undo_follow_the_steps(tmp_path, doc, projection):
    p = tmp_path / "doc.xlf"
    p.write_bytes(doc)
    got = m.materialize_interchange(str(p), "xliff", **projection)
    want = part_materialize(p, **projection)
    assert list(got.data) == list(want)
    for i, d in want.items():
        assert got.data[i] == d, i
    # The undone units are whole again: their target objects are their own.
    for d in got.data.values():
        if d.tags is not None:
            for t in d.targets.values():
                if t.tags is not None:
                    assert t.tags.tag_map is not d.tags.target_tag_map


def test_texts_equal_to_a_unit_id_read_as_written(tmp_path):
    # 400 units fill the string cache early. Each unit's resname is its own id, the id of the unit
    # before, or a text of the same length that differs in its last character; the units of the
    # second file repeat the first file's ids, so they are merged into other units' Data.
    def units(lang):
        return "".join(
            f'<trans-unit id="u{i:03}" resname="{[f"u{i:03}", f"u{i - 1:03}", f"u{i:03}"[:-1] + "x"][i % 3]}">'
            f'<source>s{i}</source><target>t{i}</target></trans-unit>' for i in range(400))
    def xliff(*langs):
        return ('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">' + "".join(
            f'<file original="a.po" source-language="en" target-language="{lang}"><body>{units(lang)}</body></file>'
            for lang in langs) + '</xliff>').encode()
    for langs in (["de"], ["de", "fr"]):
        doc = xliff(*langs)
        for s in (materialize(tmp_path, doc), m.materialize_interchange_bytes(doc, "xliff")):
            assert list(s.data) == [f"u{i:03}" for i in range(400)]
            for i, (key, d) in enumerate(s.data.items()):
                want = [key, f"u{i - 1:03}", key[:-1] + "x"][i % 3]
                assert (d.extensions["unit_id"], d.extensions["xliff.trans-unit.resname"]) == (key, want)
                assert set(d.targets) == (set() if len(langs) == 1 else set(langs))
            if len(langs) == 1:
                # The id as the key is a str of its own. The extension values equal to it are one
                # str from the cache before its fill and two fresh strs past it.
                (first_key, first), (last_key, last) = list(s.data.items())[0], list(s.data.items())[399]
                assert first.extensions["unit_id"] is first.extensions["xliff.trans-unit.id"]
                assert last.extensions["unit_id"] is not last.extensions["xliff.trans-unit.id"]
                assert first.extensions["unit_id"] is not first_key and last.extensions["unit_id"] is not last_key


def _units_xliff(units):
    """One file whose unit i has the id "u{i}" and then the attributes of units[i]."""
    body = "".join(f'<trans-unit id="u{i}"' + "".join(f' {k}="{v}"' for k, v in attrs) +
                   f'><source>s{i}</source><target>t{i}</target></trans-unit>' for i, attrs in enumerate(units))
    return ('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"><file original="a.po" '
            f'source-language="en" target-language="de"><body>{body}</body></file></xliff>').encode()


# Units whose extension dicts have the size and first keys of the one before: another later key,
# values changed at a few places, values changed at most places for a while and then settled, and
# a value too long to share that comes and goes.
SHAPES = [
    [[("a", "1"), ("b", "2"), ("c", "3")], [("a", "1"), ("b", "2"), ("d", "3")], [("a", "1"), ("b", "2"), ("d", "3")],
     [("a", "4"), ("b", "2"), ("d", "1")], [("a", "1"), ("b", "2"), ("d", "3")], [("a", "1"), ("b", "2"), ("c", "3")]],
    [[("a", str(i) if i < 40 else "k"), ("b", str(i * 7 % 5) if i < 40 else "j"), ("c", "x")] for i in range(80)],
    [[("a", "1"), ("b", "y" * 129)], [("a", "1"), ("b", "y" * 129)], [("a", "1"), ("b", "y")],
     [("a", "2"), ("b", "y" * 129)]],
]


class ChangesExtensions(structure.Data):
    """Data that changes the extensions dict it is given."""

    def __init__(self, *args):
        super().__init__(*args)
        self.extensions["xliff.trans-unit.id"] = "changed"
        self.extensions["extra"] = "x"


@pytest.mark.parametrize("host_changes", [False, True])
@pytest.mark.parametrize("units", SHAPES)
def test_extension_dicts_of_one_shape_read_as_written(tmp_path, monkeypatch, units, host_changes):
    # Each unit's extensions are those it has when it is the only unit of its document.
    alone = [dict(m.materialize_interchange_bytes(_units_xliff([[]] * i + [attrs]), "xliff").data[f"u{i}"].extensions)
             for i, attrs in enumerate(units)]
    if host_changes:
        monkeypatch.setattr(structure, "Data", ChangesExtensions)
        alone = [{**d, "xliff.trans-unit.id": "changed", "extra": "x"} for d in alone]
    got = [d.extensions for d in materialize(tmp_path, _units_xliff(units)).data.values()]
    assert [list(d.items()) for d in got] == [list(d.items()) for d in alone]
    long_values = [d.get("xliff.trans-unit.b") for d in got if len(d.get("xliff.trans-unit.b", "")) > 128]
    assert len({id(v) for v in long_values}) == len(long_values)
