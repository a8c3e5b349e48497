"""A unit's texts are the file's own on every route: translation-memory matches inside a
trans-unit, the text a code holds in sub-flows and repeated variants of one language, read alike
by Reader, materialize_interchange, convert_interchange and the exports."""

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


# Variants of one language in a unit, plain, with an attribute on the earlier or a property on the
# later, and a repeated source; each unit carries an attribute of its own.
VARIANTS = """<tu tuid="plain" usagecount="1"><tuv xml:lang="en"><seg>Variant</seg></tuv><tuv xml:lang="de"><seg>Variante eins</seg></tuv><tuv xml:lang="de"><seg>Variante zwei</seg></tuv></tu>
<tu tuid="attributed" usagecount="1"><tuv xml:lang="en"><seg>Choice</seg></tuv><tuv xml:lang="de" creationid="jo"><seg>Wahl eins</seg></tuv><tuv xml:lang="DE"><seg>Wahl zwei</seg></tuv></tu>
<tu tuid="marked" usagecount="1"><tuv xml:lang="en"><seg>Mark</seg></tuv><tuv xml:lang="de"><seg>Marke eins</seg></tuv><tuv xml:lang="de"><prop type="x-origin">tm</prop><seg>Marke zwei</seg></tuv></tu>
<tu tuid="twice" usagecount="1"><tuv xml:lang="en"><seg>One</seg></tuv><tuv xml:lang="de"><seg>Einmal</seg></tuv><tuv xml:lang="en"><seg>Once</seg></tuv></tu>
"""

# The same units with the later variant of each language alone, in the earlier one's place.
LATER_VARIANTS = """<tu tuid="plain" usagecount="1"><tuv xml:lang="en"><seg>Variant</seg></tuv><tuv xml:lang="de"><seg>Variante zwei</seg></tuv></tu>
<tu tuid="attributed" usagecount="1"><tuv xml:lang="en"><seg>Choice</seg></tuv><tuv xml:lang="DE"><seg>Wahl zwei</seg></tuv></tu>
<tu tuid="marked" usagecount="1"><tuv xml:lang="en"><seg>Mark</seg></tuv><tuv xml:lang="de"><prop type="x-origin">tm</prop><seg>Marke zwei</seg></tuv></tu>
<tu tuid="twice" usagecount="1"><tuv xml:lang="en"><seg>Once</seg></tuv><tuv xml:lang="de"><seg>Einmal</seg></tuv></tu>
"""


@pytest.mark.parametrize("target_language", [None, "de"])
def test_variants_of_one_language_give_the_later_one_never_joined(tmp_path, target_language):
    path = write(tmp_path, "variants.tmx", tmx(VARIANTS))
    got = every_route(tmp_path, path, "tmx", target_language)
    assert got == every_route(tmp_path, write(tmp_path, "later.tmx", tmx(LATER_VARIANTS)), "tmx", target_language)
    want = [("Variant", "Variante zwei"), ("Choice", "Wahl zwei"), ("Mark", "Marke zwei"), ("Once", "Einmal")]
    for mode in ("full", "text"):
        assert [(d[0], d[1] if target_language else d[3]["de"][0]) for _, d in got["materialized", mode]] == want
        written, text = got["convert", "po", mode]
        assert written == 4
        out = tmp_path / "check.po"
        out.write_bytes(text)
        assert po_pairs(out) == want
