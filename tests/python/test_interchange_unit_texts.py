"""A unit's texts are the file's own on every route: translation-memory matches inside a
trans-unit, the text a code holds in sub-flows and repeated variants of one language, read alike
by Reader, materialize_interchange, convert_interchange and the exports."""

import gettext
import json
import re
import subprocess

import pytest

from quvex import _movaro as m

XLIFF_NS = 'xmlns="urn:oasis:names:tc:xliff:document:1.2"'


def xliff(units, target_language=' target-language="de"'):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" {XLIFF_NS}>\n'
            f'<file original="app.txt" source-language="en"{target_language} datatype="plaintext"><body>\n'
            f'{units}</body></file></xliff>\n')


# Matches as CAT tools write them: the unit's own target with a state and the match's target with
# one, without one, and a match where the unit has no target.
MATCHES = """<trans-unit id="a"><source>Save the file</source><target state="translated">Datei speichern</target>
<alt-trans match-quality="75" origin="tm"><source>Save a file</source><target state="needs-review-l10n">Eine Datei sichern</target></alt-trans></trans-unit>
<trans-unit id="b"><source>Close the file</source><target state="final">Datei schliessen</target>
<alt-trans match-quality="60"><source>Close a file</source><target>Eine Datei schliessen</target></alt-trans></trans-unit>
<trans-unit id="c"><source>Open</source>
<alt-trans><source>Open it</source><target state="translated">Oeffnen</target></alt-trans></trans-unit>
"""

# A segmented unit with a match per segment.
SEGMENTED = """<trans-unit id="d"><source>Save the file. Close it.</source>
<seg-source><mrk mtype="seg" mid="1">Save the file.</mrk> <mrk mtype="seg" mid="2">Close it.</mrk></seg-source>
<target state="signed-off"><mrk mtype="seg" mid="1">Datei speichern.</mrk> <mrk mtype="seg" mid="2">Schliessen.</mrk></target>
<alt-trans mid="1" match-quality="80"><source>Save a file.</source><target state="new">Eine Datei sichern.</target></alt-trans>
<alt-trans mid="2"><source>Close.</source><target>Zu.</target></alt-trans></trans-unit>
"""


def without_matches(text):
    return re.sub(r"<alt-trans\b.*?</alt-trans>", "", text, flags=re.S)


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_text(text, encoding="utf-8")
    return str(p)


def system_python(code, *args):
    out = subprocess.run(["/usr/bin/python3", "-c", code, *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def toolkit_units(path):
    """(source, target) of every unit as Translate Toolkit reads the XLIFF."""
    code = ("import json,sys\nfrom translate.storage import xliff\n"
            "f = xliff.xlifffile.parsefile(sys.argv[1])\n"
            "print(json.dumps([[u.source, u.target] for u in f.units if not u.isheader()]))")
    return [tuple(u) for u in system_python(code, path)]


def po_pairs(path):
    """(msgid, msgstr) of every entry after the header, as polib reads the catalog."""
    code = ("import json,sys,polib\n"
            "print(json.dumps([[e.msgid, e.msgstr] for e in polib.pofile(sys.argv[1]) if e.msgid]))")
    return [tuple(e) for e in system_python(code, path)]


def toolkit_po_pairs(tmp_path, path):
    out = tmp_path / "toolkit.po"
    subprocess.run(["xliff2po", "--progress=none", path, str(out)], check=True, capture_output=True)
    return po_pairs(out)


def data_view(d):
    return (d.source, d.target, d.status, {k: (t.text, t.status) for k, t in d.targets.items()})


def every_route(tmp_path, path, fmt, target_language=None):
    """What each route makes of the file: Reader in each mode (tuples without the lossy flag and
    the fragment, and records), materialize_interchange, and the outputs of convert_interchange
    and of the exports (None where a route writes nothing)."""
    got = {}
    for mode in ("full", "text", "text_status"):
        got["tuples", mode] = [u[1:7] for u in m.Reader(path, fmt, None, target_language, mode).read_batch()]
        got["records", mode] = [(i, data_view(d))
                                for i, d in m.Reader(path, fmt, None, target_language, mode).read_data_batch()]
        s = m.materialize_interchange(path, fmt, target_language=target_language, mode=mode)
        got["materialized", mode] = [(i, data_view(d)) for i, d in s.data.items()]
    s = m.materialize_interchange(path, fmt, target_language=target_language)
    for name, export in (("export po", lambda out: m.export_base_po(s, out)),
                         ("export xliff", lambda out: m.export_base_interchange(s, out, "xliff")),
                         ("export tmx", lambda out: m.export_base_interchange(s, out, "tmx"))):
        out = tmp_path / "export.out"
        out.unlink(missing_ok=True)
        got[name] = export(str(out)), out.read_bytes() if out.exists() else None
    for mode in ("full", "text"):
        for output in ("po", "xliff", "tmx"):
            out = tmp_path / ("converted." + output)
            out.unlink(missing_ok=True)
            written = m.convert_interchange(path, str(out), fmt, output, target_language=target_language, mode=mode)
            got["convert", output, mode] = written, out.read_bytes() if out.exists() else None
    return got


@pytest.mark.parametrize("target_language", [None, "de"])
@pytest.mark.parametrize("units, want, statuses", [
    (MATCHES, [("Save the file", "Datei speichern"), ("Close the file", "Datei schliessen"), ("Open", None)],
     ["translated", "approved", "unknown"]),
    (SEGMENTED, [("Save the file. Close it.", "Datei speichern. Schliessen.")], ["approved"]),
], ids=["matches", "segmented"])
def test_matches_inside_a_unit_never_reach_its_texts_or_status(tmp_path, target_language, units, want, statuses):
    doc = xliff(units)
    path = write(tmp_path, "matches.xlf", doc)
    plain = write(tmp_path, "plain.xlf", without_matches(doc))
    assert toolkit_units(path) == toolkit_units(plain) == want
    got = every_route(tmp_path, path, "xliff", target_language)
    texts = [(u[1], u[2] if u[2] is not None else (u[3][0][1] if u[3] else None)) for u in got["tuples", "full"]]
    assert (texts, [u[4] for u in got["tuples", "full"]]) == (want, statuses)
    # Every route gives what it gives for the same units without their matches, but for the
    # conversions that copy plain texts only: in full mode a match is more than that, so they
    # refuse the file.
    expected = every_route(tmp_path, plain, "xliff", target_language)
    if units is MATCHES:
        assert got["convert", "xliff", "full"] == got["convert", "tmx", "full"] == (None, None)
        assert got["convert", "xliff", "text"][0] == got["convert", "tmx", "text"][0] == 3
        for key in ("convert", "xliff", "full"), ("convert", "tmx", "full"):
            expected[key] = got[key]
    assert got == expected
    # The catalog holds Translate Toolkit's entries, on both routes.
    assert [e[0] for e in toolkit_po_pairs(tmp_path, path)] == [s for s, _ in want]
    for written, text in (got["convert", "po", "full"], got["export po"]):
        assert written == len(want)
        out = tmp_path / "check.po"
        out.write_bytes(text)
        assert po_pairs(out) == [(s, t or "") for s, t in want]


# Codes whose text is partly in sub-flows: an attribute's text, a nested sub, an empty one.
CODES = """<trans-unit id="img"><source>Nested <ph id="1">&lt;img alt="<sub>Logo text</sub>"&gt;</ph> here</source></trans-unit>
<trans-unit id="link"><source>Go <bpt id="2">&lt;a title="<sub>Home <sub>page</sub></sub>"&gt;</bpt>home<ept id="2">&lt;/a<sub/>&gt;</ept></source></trans-unit>
<trans-unit id="open"><source><it id="3" pos="open">&lt;span title="<sub>Tip</sub>"&gt;</it>Tip</source></trans-unit>
"""

TMX_CODES = """<tmx version="1.4"><header srclang="en" creationtool="t" segtype="sentence" adminlang="en" datatype="plaintext" o-tmf="x"/><body>
<tu tuid="link"><tuv xml:lang="en"><seg>Go <bpt i="1">&lt;a title="<sub>Home</sub>"&gt;</bpt>home<ept i="1">&lt;/a&gt;</ept></seg></tuv>
<tuv xml:lang="de"><seg>Zur <bpt i="1">&lt;a title="<sub>Start</sub>"&gt;</bpt>Startseite<ept i="1">&lt;/a&gt;</ept></seg></tuv></tu>
<tu tuid="img"><tuv xml:lang="en"><seg>A <ph x="1">&lt;img alt="<sub>Logo</sub>"&gt;</ph> here</seg></tuv>
<tuv xml:lang="de"><seg>Ein <it pos="begin">&lt;i title="<sub>Logo</sub>"&gt;</it>Bild</seg></tuv></tu>
</body></tmx>
"""


def test_the_text_of_a_code_is_all_the_text_it_holds(tmp_path):
    path = write(tmp_path, "codes.xlf", xliff(CODES))
    want = ['Nested <img alt="Logo text"> here', 'Go <a title="Home page">home</a>', '<span title="Tip">Tip']
    assert [s for s, _ in toolkit_units(path)] == want
    assert [e[0] for e in toolkit_po_pairs(tmp_path, path)] == want
    s = m.materialize_interchange(path, "xliff")
    assert [[t.original_text for _, t in d.tags.source_tag_map.items()] for d in s.data.values()] == [
        ['<img alt="Logo text">'], ['<a title="Home page">', "</a>"], ['<span title="Tip">']]
    for write_po in (lambda out: m.export_base_po(s, out), lambda out: m.convert_interchange(path, out, "xliff", "po")):
        out = tmp_path / "out.po"
        assert write_po(str(out)) == 3
        assert [e[0] for e in po_pairs(out)] == want
    # TMX the same, for the source and the target.
    path = write(tmp_path, "codes.tmx", TMX_CODES)
    want = [('Go <a title="Home">home</a>', 'Zur <a title="Start">Startseite</a>'),
            ('A <img alt="Logo"> here', 'Ein <i title="Logo">Bild')]
    s = m.materialize_interchange(path, "tmx", target_language="de")
    assert [[t.original_text for _, t in d.tags.target_tag_map.items()] for d in s.data.values()] == [
        ['<a title="Start">', "</a>"], ['<i title="Logo">']]
    for write_po in (lambda out: m.export_base_po(s, out),
                     lambda out: m.convert_interchange(path, out, "tmx", "po", target_language="de")):
        out = tmp_path / "out.po"
        assert write_po(str(out)) == 2
        assert po_pairs(out) == want


def tmx(units):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header srclang="en" creationtool="t" '
            f'segtype="sentence" adminlang="en" datatype="plaintext" o-tmf="x"/><body>\n{units}</body></tmx>\n')


# Variants of one target language in a unit, plain, with an attribute on the earlier or a property on
# the later; each unit carries an attribute of its own. (A repeated source is refused.)
VARIANTS = """<tu tuid="plain" usagecount="1"><tuv xml:lang="en"><seg>Variant</seg></tuv><tuv xml:lang="de"><seg>Variante eins</seg></tuv><tuv xml:lang="de"><seg>Variante zwei</seg></tuv></tu>
<tu tuid="attributed" usagecount="1"><tuv xml:lang="en"><seg>Choice</seg></tuv><tuv xml:lang="de" creationid="jo"><seg>Wahl eins</seg></tuv><tuv xml:lang="DE"><seg>Wahl zwei</seg></tuv></tu>
<tu tuid="marked" usagecount="1"><tuv xml:lang="en"><seg>Mark</seg></tuv><tuv xml:lang="de"><seg>Marke eins</seg></tuv><tuv xml:lang="de"><prop type="x-origin">tm</prop><seg>Marke zwei</seg></tuv></tu>
"""

# The same units with the later variant of each language alone, in the earlier one's place.
LATER_VARIANTS = """<tu tuid="plain" usagecount="1"><tuv xml:lang="en"><seg>Variant</seg></tuv><tuv xml:lang="de"><seg>Variante zwei</seg></tuv></tu>
<tu tuid="attributed" usagecount="1"><tuv xml:lang="en"><seg>Choice</seg></tuv><tuv xml:lang="DE"><seg>Wahl zwei</seg></tuv></tu>
<tu tuid="marked" usagecount="1"><tuv xml:lang="en"><seg>Mark</seg></tuv><tuv xml:lang="de"><prop type="x-origin">tm</prop><seg>Marke zwei</seg></tuv></tu>
"""


@pytest.mark.parametrize("target_language", [None, "de"])
def test_variants_of_one_language_give_the_later_one_never_joined(tmp_path, target_language):
    path = write(tmp_path, "variants.tmx", tmx(VARIANTS))
    got = every_route(tmp_path, path, "tmx", target_language)
    assert got == every_route(tmp_path, write(tmp_path, "later.tmx", tmx(LATER_VARIANTS)), "tmx", target_language)
    want = [("Variant", "Variante zwei"), ("Choice", "Wahl zwei"), ("Mark", "Marke zwei")]
    for mode in ("full", "text"):
        assert [(d[0], d[1] if target_language else d[3]["de"][0]) for _, d in got["materialized", mode]] == want
        written, text = got["convert", "po", mode]
        assert written == 3
        out = tmp_path / "check.po"
        out.write_bytes(text)
        assert po_pairs(out) == want


def msgfmt_pairs(path):
    """(msgid, msgstr) pairs of a catalog msgfmt -c accepts, as polib reads it."""
    subprocess.run(["msgfmt", "-c", "-o", "/dev/null", str(path)], check=True, capture_output=True)
    return po_pairs(path)


def renamed(routes, names):
    """The routes' outputs with each renamed element's name given back, so that a file whose foreign
    elements bear other names can stand for the one that names them like XLIFF's own."""
    def back(value):
        if isinstance(value, bytes):
            for new, old in names:
                value = value.replace(new.encode(), old.encode())
        return value
    return {k: tuple(back(x) for x in v) if isinstance(v, tuple) else v for k, v in routes.items()}


def row_texts(path, mode):
    """(source, target) of every row, without the tokens that stand for codes in a row's texts."""
    r = m.Reader(path, "xliff", mode=mode)
    rows = []
    while not r.closed:
        rows += [tuple(re.sub(r"\{QUVEX_P\d+\}", "", d[k]) for k in ("source", "target"))
                 for d in r.read_row_batch(["source", "target"])]
    return rows


TOOL_NS = 'xmlns:x="urn:example:tool"'

# A tool's own elements named like XLIFF's: beside a unit's source and target, after a target with
# a code, and as a unit of the body.
FOREIGN = """<trans-unit id="a"><x:source>FOREIGN-SRC</x:source><source>Save</source><target>Speichern</target><x:target>FOREIGN-TGT</x:target></trans-unit>
<trans-unit id="b"><source>Save <g id="1">it</g></source><target>Speichern <g id="1">es</g></target><x:target>FOREIGN-TGT</x:target></trans-unit>
<x:trans-unit id="c"><x:source>FOREIGN-UNIT</x:source></x:trans-unit>
<trans-unit id="d"><source>Open</source><x:target>FOREIGN-TGT</x:target></trans-unit>
"""

FOREIGN2 = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" xmlns:x="urn:example:tool" srcLang="en" trgLang="de">
<file id="f"><unit id="u"><segment id="s1"><source>Save</source><target>Speichern</target></segment>
<x:segment id="x"><x:source>FOREIGN-SEG</x:source></x:segment><x:ignorable><source>FOREIGN-IGN</source></x:ignorable>
<segment id="s2"><x:source>FOREIGN-SRC</x:source><source>Close</source><target>Schliessen</target><x:target>FOREIGN-TGT</x:target></segment>
</unit></file></xliff>
"""

RENAMES = [("x:src", "x:source"), ("x:tgt", "x:target"), ("x:tu", "x:trans-unit"), ("x:seg", "x:segment"),
           ("x:ign", "x:ignorable"), (".src.", ".source."), (".tgt.", ".target."), (".tu.", ".trans-unit."),
           (".seg.", ".segment."), (".ign.", ".ignorable.")]


def rename(text):
    for new, old in RENAMES[:5]:
        text = text.replace(old, new)
    return text


@pytest.mark.parametrize("doc, want", [
    (xliff(FOREIGN).replace(XLIFF_NS, f"{XLIFF_NS} {TOOL_NS}"),
     [("Save", "Speichern"), ("Save it", "Speichern es"), ("Open", None)]),
    (FOREIGN2, [("Save", "Speichern"), ("Close", "Schliessen")]),
], ids=["xliff-1.2", "xliff-2"])
def test_foreign_elements_named_like_xliffs_are_other_elements(tmp_path, doc, want):
    path = write(tmp_path, "foreign.xlf", doc)
    got = every_route(tmp_path, path, "xliff")
    # Every route gives what it gives for the same elements under names XLIFF does not use.
    assert got == renamed(every_route(tmp_path, write(tmp_path, "renamed.xlf", rename(doc)), "xliff"), RENAMES)
    for mode in ("full", "text", "text_status"):
        texts = [(u[1], u[2] if u[2] is not None else (u[3][0][1] if u[3] else None)) for u in got["tuples", mode]]
        assert texts == want
        for key in ("records", mode), ("materialized", mode):
            assert [(d[0], d[1] if d[1] is not None else (next(iter(d[3].values()))[0] if d[3] else None))
                    for _, d in got[key]] == want
        assert row_texts(path, mode) == [(s, t or "") for s, t in want]
    if "version=\"1.2\"" in doc:
        assert toolkit_units(path) == want
    # They are kept as other elements are: in the unit's XML and among its record's extensions.
    fragments = b"".join(u[7] or b"" for u in m.Reader(path, "xliff").read_batch())
    assert b"<x:source>FOREIGN-SRC</x:source>" in fragments and b"<x:target>FOREIGN-TGT</x:target>" in fragments
    s = m.materialize_interchange(path, "xliff")
    kept = {v for d in s.data.values() for k, v in d.extensions.items() if k.startswith("xliff.module.")}
    assert {"<x:source>FOREIGN-SRC</x:source>", "<x:target>FOREIGN-TGT</x:target>"} <= kept
    for written, text in (got["convert", "po", "full"], got["convert", "po", "text"], got["export po"]):
        assert written == len(want)
        out = tmp_path / "check.po"
        out.write_bytes(text)
        assert msgfmt_pairs(out) == [(s, t or "") for s, t in want]


def gettext_catalog(tmp_path, path):
    """msgid to msgstr as gettext itself reads the catalog (escapes such as "\\a" included), once
    msgfmt -c has accepted it; an untranslated entry reads as its msgid (msgen), a fuzzy one counts."""
    filled, mo = tmp_path / "filled.po", tmp_path / "catalog.mo"
    subprocess.run(["msgen", "-o", str(filled), str(path)], check=True, capture_output=True)
    subprocess.run(["msgfmt", "-c", "--use-fuzzy", "-o", str(mo), str(filled)], check=True, capture_output=True)
    with open(mo, "rb") as f:
        return {k: v for k, v in gettext.GNUTranslations(f)._catalog.items() if k}


def xliff2(units):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" '
            f'srcLang="en" trgLang="de">\n<file id="f">{units}</file></xliff>\n')


PUA = '<unit id="pua"><segment><source>pua<cp hex="E000"/></source><target>PUA<cp hex="e000"/></target></segment></unit>\n'

# Characters XML cannot hold and one it can, alone and beside a code.
CODE_POINTS = ('<unit id="bell"><segment><source>Bell<cp hex="0007"/>here</source>'
               '<target>Klingel<cp hex="7"/>hier</target></segment></unit>\n' + PUA +
               '<unit id="code"><segment><source>Tab<cp hex="0008"/><ph id="1"/>x<cp hex="1F600"/>y</source>'
               '</segment></unit>\n')


def texts_of(records):
    return [(d[0], d[1] if d[1] is not None else (d[3]["de"][0] if d[3] else None)) for _, d in records]


def test_code_points_are_their_characters_on_every_route(tmp_path):
    path = write(tmp_path, "cp.xlf", xliff2(CODE_POINTS))
    want = [("Bell\x07here", "Klingel\x07hier"), ("pua\ue000", "PUA\ue000"), ("Tab\x08x\U0001F600y", None)]
    for mode in ("full", "text", "text_status"):
        tuples = m.Reader(path, "xliff", mode=mode).read_batch()
        assert [(u[2], u[4][0][1] if u[4] else None) for u in tuples] == want
        assert texts_of((i, data_view(d)) for i, d in m.Reader(path, "xliff", mode=mode).read_data_batch()) == want
        assert texts_of((i, data_view(d)) for i, d in m.materialize_interchange(path, "xliff", mode=mode).data.items()) == want
        assert row_texts(path, mode) == [(s_, t or "") for s_, t in want]
    s = m.materialize_interchange(path, "xliff")
    # Beside a code the character joins the texts around it.
    assert [p.value if hasattr(p, "value") else "code" for p in s.data["code"].tags.source_parts] == [
        "Tab\x08", "code", "x\U0001F600y"]
    for mode in ("full", "text"):
        out = tmp_path / f"{mode}.po"
        assert m.convert_interchange(path, str(out), "xliff", "po", mode=mode) == 3
        assert gettext_catalog(tmp_path, out) == {s_: t or s_ for s_, t in want}
    out = tmp_path / "export.po"
    assert m.export_base_po(s, str(out)) == 3
    assert gettext_catalog(tmp_path, out) == {s_: t or s_ for s_, t in want}
    # An XML output cannot hold U+0007: it is refused by name and nothing is written; the export
    # leaves the document to the host, as for any such character.
    for output in ("xliff", "tmx"):
        for mode in ("full", "text"):
            out = tmp_path / f"refused.{output}"
            with pytest.raises(ValueError, match=r'unit "bell" source contains U\+0007, which is not permitted'):
                m.convert_interchange(path, str(out), "xliff", output, mode=mode)
            assert not out.exists()
        assert m.export_base_interchange(s, str(tmp_path / f"export.{output}"), output) is None
    # U+E000 is an XML character: written as it is, and read back the same.
    path = write(tmp_path, "pua.xlf", xliff2(PUA))
    pua = m.materialize_interchange(path, "xliff")
    for output in ("xliff", "tmx"):
        for write_out in (lambda out: m.convert_interchange(path, out, "xliff", output),
                          lambda out: m.convert_interchange(path, out, "xliff", output, mode="text"),
                          lambda out: m.export_base_interchange(pua, out, output)):
            out = tmp_path / f"pua.{output}"
            assert write_out(str(out)) == 1
            subprocess.run(["xmllint", "--noout", str(out)], check=True)
            assert "pua\ue000" in out.read_text(encoding="utf-8")
            back = m.materialize_interchange(str(out), output, target_language="de")
            assert [(d.source, d.target) for d in back.data.values()] == [("pua\ue000", "PUA\ue000")]
