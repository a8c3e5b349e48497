"""XLIFF's and TMX's attributes are their own, of no namespace (xml:lang and xml:space of the XML
namespace): a tool's attribute of the same local name is another attribute on every route. And a
unit holds one source and one target, a TMX variant one seg: a second one is refused by name, on
every route alike."""

import re
import subprocess

import pytest

from quvex import _movaro as m
from test_interchange_unit_texts import XLIFF_NS, every_route, msgfmt_pairs, renamed, system_python, tmx, write, xliff

TOOL = 'xmlns:t="urn:example:tool"'


def toolkit(path, fmt):
    """(id, source, target) of every unit as Translate Toolkit reads the file (the XLIFF id without
    the file part Translate Toolkit puts before it)."""
    code = ("import json,sys\nfrom translate.storage import xliff, tmx\n"
            "f = (tmx.tmxfile if sys.argv[2] == 'tmx' else xliff.xlifffile).parsefile(sys.argv[1])\n"
            "print(json.dumps([[u.getid().split('\\x04')[-1], u.source, u.target] for u in f.units if not u.isheader()]))")
    return [tuple(u) for u in system_python(code, path, fmt)]


def toolkit_states(path):
    code = ("import json,sys\nfrom translate.storage import xliff\n"
            "f = xliff.xlifffile.parsefile(sys.argv[1])\n"
            "print(json.dumps([u.get_state_n() for u in f.units if not u.isheader()]))")
    return system_python(code, path)


def units_of(routes, key):
    """(id, source, target, status) of the units a route gave, the target whatever its place."""
    def target(d):
        return d[1] if d[1] is not None else (next(iter(d[3].values()))[0] if d[3] else None)
    return [(i, d[0], target(d), d[2].value if hasattr(d[2], "value") else d[2]) for i, d in routes[key]]


# Each file, and the names its tool's attributes get in a twin where no XLIFF or TMX attribute has
# their local name: every route must read the two alike. The tool's attribute stands first, as
# serializers that sort attributes write it.
ITS = 'xmlns:its="http://www.w3.org/2005/11/its"'
FOREIGN = {
    # ITS 2.0 puts its:version on the root.
    "its-version": (xliff('<trans-unit id="u1"><source>Save</source><target state="translated">Speichern</target>'
                          '</trans-unit>\n').replace(f'version="1.2" {XLIFF_NS}', f'{ITS} its:version="2.0" version="1.2" {XLIFF_NS}'),
                    [("its:version", "its:vers")],
                    [("u1", "Save", "Speichern", "translated")]),
    "xliff-2-version": ('<?xml version="1.0" encoding="UTF-8"?>\n'
                        f'<xliff {TOOL} t:version="1.0" version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" '
                        't:srcLang="fr" srcLang="en" trgLang="de">\n<file t:id="tool" id="f">'
                        '<unit t:id="tool-unit" id="u"><segment t:id="tool-seg" id="s" t:state="initial" state="final">'
                        '<source>Save</source><target>Speichern</target></segment></unit></file></xliff>\n',
                        [("t:version", "t:vers"), ("t:srcLang", "t:srcL"), ("t:id", "t:xid"), ("t:state", "t:xstate")],
                        [("u:s", "Save", "Speichern", "approved")]),
    # A tool's own id and state beside the unit's, and on the file, where the locales are.
    "xliff-1.2-unit": (xliff('<trans-unit t:id="tool-guid" id="real1"><source>Save</source>'
                             '<target t:state="final" state="translated">Speichern</target></trans-unit>\n'
                             '<trans-unit id="real2" t:space="preserve" xml:space="default"><source>Open</source>'
                             '<target t:state="needs-translation">Oeffnen</target></trans-unit>\n')
                       .replace(XLIFF_NS, f"{XLIFF_NS} {TOOL}")
                       .replace('<file original', '<file t:original="tool.txt" t:target-language="fr" original'),
                       [("t:id", "t:xid"), ("t:state", "t:xstate"), ("t:space", "t:xspace"), ("t:original", "t:xoriginal"),
                        ("t:target-language", "t:xtarget")],
                       [("real1", "Save", "Speichern", "translated"), ("real2", "Open", "Oeffnen", "unknown")]),
    # TMX: a tool's tuid, a property's type and a variant's language.
    "tmx": (tmx('<tu t:tuid="tool" tuid="real"><prop t:type="x-status" type="x-origin">approved</prop>'
                '<tuv t:lang="fr" xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de" t:lang="fr"><seg>Speichern</seg></tuv>'
                '</tu>\n').replace('<tmx version="1.4">', f'<tmx version="1.4" {TOOL}>')
            .replace('<header srclang="en"', '<header t:srclang="fr" srclang="en"'),
            [("t:tuid", "t:xtuid"), ("t:type", "t:xtype"), ("t:lang", "t:xlang"), ("t:srclang", "t:xsrclang")],
            [("real", "Save", "Speichern", "unknown")]),
}


@pytest.mark.parametrize("target_language", [None, "de"])
@pytest.mark.parametrize("name", FOREIGN)
def test_a_tools_attribute_named_like_the_formats_is_another_attribute(tmp_path, name, target_language):
    doc, names, want = FOREIGN[name]
    fmt = "tmx" if name == "tmx" else "xliff"
    path = write(tmp_path, "tool." + fmt, doc)
    twin = doc
    for old, new in names:
        twin = twin.replace(old + "=", new + "=")
    got = every_route(tmp_path, path, fmt, target_language)
    assert got == renamed(every_route(tmp_path, write(tmp_path, "twin." + fmt, twin), fmt, target_language),
                          [(new, old) for old, new in names])
    for key in ("records", "full"), ("materialized", "full"), ("materialized", "text_status"):
        assert units_of(got, key) == want, key
    assert [(i, s, t) for i, s, t, _ in units_of(got, ("materialized", "text"))] == [u[:3] for u in want]
    # As Translate Toolkit reads the file, the XLIFF 2 one aside, which it does not read.
    if name != "xliff-2-version":
        assert toolkit(path, fmt) == [u[:3] for u in want]
    if name == "xliff-1.2-unit":
        assert toolkit_states(path) == [100, 30]  # translated; needs-translation is the tool's
    for key in ("convert", "po", "full"), ("convert", "po", "text"), "export po":
        written, text = got[key]
        assert written == len(want), key
        out = tmp_path / "check.po"
        out.write_bytes(text)
        assert msgfmt_pairs(out) == [(s, t) for _, s, t, _ in want], key


# An XLIFF catalog as PO to XLIFF writes it, with a tool's attributes beside those its gettext
# data is read by: a plural group's restype, a location group's purpose, a field's context-type,
# a note's from, the header property's prop-type.
GETTEXT = f"""<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" {TOOL} version="1.2"><file original="g.po" datatype="po" source-language="en" target-language="de">
<header><prop-group name="quvex-gettext-header"><prop t:prop-type="x-po-header-flags" prop-type="x-po-metadata-json">{{&quot;Language&quot;:&quot;de&quot;,&quot;Plural-Forms&quot;:&quot;nplurals=2; plural=(n != 1);&quot;}}</prop></prop-group></header>
<body><trans-unit id="po-0" xml:space="preserve"><source>Open</source><target state="translated">Oeffnen</target>
<context-group name="po-reference" t:purpose="information" purpose="location"><context t:context-type="linenumber" context-type="sourcefile">a.c</context><context context-type="linenumber">3</context></context-group>
<context-group name="quvex-gettext" purpose="information"><context context-type="x-po-msgid">Open</context><context t:context-type="x-po-flags" context-type="x-po-msgctxt">menu</context></context-group>
<note t:from="po-translator" from="developer">Extracted</note></trans-unit>
<group id="po-1" t:restype="x-tool" restype="x-gettext-plurals">
<trans-unit id="po-1[0]" xml:space="preserve"><source>%d file</source><target state="translated">%d Datei</target></trans-unit>
<trans-unit id="po-1[1]" xml:space="preserve"><source>%d files</source><target state="translated">%d Dateien</target></trans-unit></group>
<trans-unit id="po-2" t:restype="x-gettext-domain-header"><source>Close</source><target state="translated">Schliessen</target></trans-unit>
</body></file></xliff>
"""

GETTEXT_NAMES = [("t:prop-type", "t:xprop"), ("t:purpose", "t:xpurpose"), ("t:context-type", "t:xcontext"),
                 ("t:from", "t:xfrom"), ("t:restype", "t:xrestype")]


def polib_view(path):
    code = ("import json,sys,polib\n"
            "print(json.dumps([[e.msgctxt, e.msgid, e.msgid_plural, e.msgstr, sorted(e.msgstr_plural.items()), "
            "e.comment, e.tcomment, e.occurrences] for e in polib.pofile(sys.argv[1])]))")
    return system_python(code, path)


def test_gettext_data_is_read_by_its_own_attributes(tmp_path):
    path = write(tmp_path, "catalog.xlf", GETTEXT)
    twin = GETTEXT
    for old, new in GETTEXT_NAMES:
        twin = twin.replace(old + "=", new + "=")
    got = every_route(tmp_path, path, "xliff")
    assert got == renamed(every_route(tmp_path, write(tmp_path, "twin.xlf", twin), "xliff"),
                          [(new, old) for old, new in GETTEXT_NAMES])
    want = [["menu", "Open", "", "Oeffnen", [], "Extracted", "", [["a.c", "3"]]],
            [None, "%d file", "%d files", "", [[0, "%d Datei"], [1, "%d Dateien"]], "", "", []],
            [None, "Close", "", "Schliessen", [], "", "", []]]
    out = tmp_path / "catalog.po"
    for key in ("convert", "po", "full"), "export po":
        out.write_bytes(got[key][1])
        subprocess.run(["msgfmt", "-c", "-o", "/dev/null", str(out)], check=True, capture_output=True)
        view = polib_view(out)
        # The export marks each entry with its unit id.
        for e in view:
            e[5] = "\n".join(line for line in e[5].split("\n") if not line.startswith("quvex-unit-id"))
        assert view == want, key
    # Translate Toolkit reads the same entries (it knows no msgctxt field, and writes a location of
    # its own beside ours).
    toolkit_po = tmp_path / "toolkit.po"
    subprocess.run(["xliff2po", "--progress=none", path, str(toolkit_po)], check=True, capture_output=True)
    assert [e[1:5] for e in polib_view(toolkit_po)] == [e[1:5] for e in want]


# Variants with both xml:lang and lang, in either order: the locale is xml:lang's, on every route
# as in the file that has xml:lang alone.
BOTH_LANGS = tmx('<tu tuid="a"><tuv lang="fr" xml:lang="en"><seg>Save</seg></tuv>'
                 '<tuv xml:lang="de" lang="en"><seg>Speichern</seg></tuv></tu>\n'
                 '<tu tuid="b"><tuv xml:lang="en"><seg>Open</seg></tuv><tuv lang="en" xml:lang="de"><seg>Oeffnen</seg></tuv></tu>\n'
                 # The source's language beside its locale is neither source nor target, whatever
                 # lang says; the source's locale in lang does not make a target one.
                 '<tu tuid="c"><tuv xml:lang="en-US"><seg>Close</seg></tuv><tuv lang="de" xml:lang="EN"><seg>Zu</seg></tuv>'
                 '<tuv xml:lang="de" lang="en-US"><seg>Schliessen</seg></tuv></tu>\n').replace('srclang="en"', 'srclang="en-US"')


@pytest.mark.parametrize("target_language", [None, "de"])
def test_xml_lang_wins_over_lang(tmp_path, target_language):
    path = write(tmp_path, "both.tmx", BOTH_LANGS)
    alone = write(tmp_path, "alone.tmx", re.sub(r' lang="[^"]*"', "", BOTH_LANGS))
    got = every_route(tmp_path, path, "tmx", target_language)
    for mode in ("full", "text"):
        # A copy of the file is the file itself.
        written, text = got["convert", "tmx", mode]
        got["convert", "tmx", mode] = written, re.sub(rb' lang="[^"]*"', b"", text)
    assert got == every_route(tmp_path, alone, "tmx", target_language)
    texts = [(d[0], d[1], {k: v[0] for k, v in d[3].items()}) for _, d in got["materialized", "full"]]
    assert texts == {
        None: [("Save", None, {"de": "Speichern"}), ("Open", None, {"de": "Oeffnen"}),
               ("Close", None, {"de": "Schliessen"})],
        "de": [("Save", "Speichern", {}), ("Open", "Oeffnen", {}), ("Close", "Schliessen", {})],
    }[target_language]
    assert toolkit(path, "tmx") == toolkit(alone, "tmx")
    for key in ("convert", "po", "full"), ("convert", "po", "text"), "export po":
        out = tmp_path / "check.po"
        out.write_bytes(got[key][1])
        assert msgfmt_pairs(out) == [("Save", "Speichern"), ("Open", "Oeffnen"), ("Close", "Schliessen")], key


def route_errors(tmp_path, path, fmt):
    """What each route raises for the file, by route: None where it reads the file (a conversion
    writes it), "nothing written" where a conversion leaves the file aside unread."""
    def error(call):
        try:
            call()
        except ValueError as e:
            return str(e)
        return None

    def read_all(mode, batch):
        r = m.Reader(path, fmt, mode=mode)
        while batch(r):
            pass
    got = {}
    for mode in ("full", "text", "text_status"):
        got["tuples", mode] = error(lambda: read_all(mode, lambda r: r.read_batch()))
        got["records", mode] = error(lambda: read_all(mode, lambda r: r.read_data_batch()))
        got["rows", mode] = error(lambda: read_all(mode, lambda r: r.read_row_batch(["source", "target"])))
        got["materialized", mode] = error(lambda: m.materialize_interchange(path, fmt, mode=mode))
        with open(path, "rb") as f:
            data = f.read()
        got["materialized bytes", mode] = error(lambda: m.materialize_interchange_bytes(data, fmt, mode=mode))
    for mode in ("full", "text"):
        for output in ("po", "xliff", "tmx"):
            for target_language in (None, "de"):
                out = tmp_path / ("converted." + output)
                out.unlink(missing_ok=True)
                refused = error(
                    lambda: m.convert_interchange(path, str(out), fmt, output, target_language=target_language, mode=mode))
                assert not (refused and out.exists())
                got["convert", output, mode, target_language] = refused or (None if out.exists() else "nothing written")
    return got


def xliff2(units):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" '
            f'srcLang="en" trgLang="de">\n<file id="f">{units}</file></xliff>\n')


GOOD = '<trans-unit id="ok"><source>Close</source><target>Schliessen</target></trans-unit>\n'
GOOD_TU = '<tu tuid="ok"><tuv xml:lang="en"><seg>Close</seg></tuv><tuv xml:lang="de"><seg>Schliessen</seg></tuv></tu>\n'
NOTE = '<note>n</note>'


def tmx_de(units):
    """A TMX document whose header names its target locale, which a conversion to XLIFF needs."""
    return tmx(units).replace("<header ", '<header tgtlang="de" ')


@pytest.mark.parametrize("doc, fmt, message", [
    # A tool appended a target after the empty one; plain, and with a note (the full path).
    (xliff(GOOD + '<trans-unit id="u"><source>Open</source><target/><target>Oeffnen</target></trans-unit>\n'),
     "xliff", 'translation unit "u" has more than one target element'),
    (xliff(GOOD + f'<trans-unit id="u"><source>Open</source><target/><target>Oeffnen</target>{NOTE}</trans-unit>\n'),
     "xliff", 'translation unit "u" has more than one target element'),
    (xliff(GOOD + '<trans-unit id="u"><source>Open</source><target>Erstes</target><target state="final">Zweites</target>'
                  '</trans-unit>\n'),
     "xliff", 'translation unit "u" has more than one target element'),
    (xliff(GOOD + f'<trans-unit id="u"><source>Open</source>{NOTE}<source>Oeffnen</source></trans-unit>\n'),
     "xliff", 'translation unit "u" has more than one source element'),
    (xliff2('<unit id="v"><segment id="s"><source>Open</source><target>Erstes</target><target>Zweites</target>'
            '</segment></unit>'),
     "xliff", 'translation unit "v:s" has more than one target element'),
    (xliff2('<unit id="v"><segment id="s"><source>Open</source><source>Auf</source></segment></unit>'),
     "xliff", 'translation unit "v:s" has more than one source element'),
    (tmx_de(GOOD_TU + '<tu tuid="t"><tuv xml:lang="en"><seg>Open</seg><seg>it</seg></tuv>'
                   '<tuv xml:lang="de"><seg>Oeffnen</seg></tuv></tu>\n'),
     "tmx", 'translation unit "t" has a tuv with more than one seg element'),
    (tmx_de(GOOD_TU + f'<tu tuid="t"><tuv xml:lang="en"><seg>Open</seg></tuv>'
                   f'<tuv xml:lang="de"><seg/>{NOTE}<seg>Oeffnen</seg></tuv></tu>\n'),
     "tmx", 'translation unit "t" has a tuv with more than one seg element'),
    # Named alike on every route, where a claim would make the id another or invent one.
    (xliff(GOOD + '<trans-unit id="ok"><source>Open</source><target>Erstes</target><target>Zweites</target></trans-unit>\n'),
     "xliff", 'translation unit "ok" has more than one target element'),
    (tmx_de(GOOD_TU + '<tu><tuv xml:lang="en"><seg>Open</seg><seg>it</seg></tuv></tu>\n'),
     "tmx", 'translation unit "auto_0" has a tuv with more than one seg element'),
    # A tuv that is neither source nor target (the source's language spelled otherwise, lang aside).
    (tmx_de(GOOD_TU + '<tu tuid="t"><tuv xml:lang="en-US"><seg>Open</seg></tuv>'
                   '<tuv lang="de" xml:lang="EN"><seg>Auf</seg><seg>it</seg></tuv>'
                   '<tuv xml:lang="de"><seg>Oeffnen</seg></tuv></tu>\n').replace('srclang="en"', 'srclang="en-US"'),
     "tmx", 'translation unit "t" has a tuv with more than one seg element'),
    # Two tuvs of the source locale, by the locale rule: the same tag, another spelling of it (after
    # a target, with a note), and beside the source's bare language, which is no source of it.
    (tmx_de(GOOD_TU + '<tu tuid="t"><tuv xml:lang="en"><seg>Open</seg></tuv><tuv xml:lang="de"><seg>Oeffnen</seg></tuv>'
                   '<tuv xml:lang="en"><seg>Again</seg></tuv></tu>\n'),
     "tmx", 'translation unit "t" has more than one tuv of the source locale "en"'),
    (tmx_de(GOOD_TU + f'<tu tuid="t"><tuv xml:lang="de"><seg>Oeffnen</seg></tuv><tuv xml:lang="en"><seg>Open</seg></tuv>'
                   f'{NOTE}<tuv xml:lang="EN"><seg>Again</seg></tuv></tu>\n'),
     "tmx", 'translation unit "t" has more than one tuv of the source locale "en"'),
    (tmx_de(GOOD_TU + '<tu><tuv xml:lang="en"><seg>Again</seg></tuv><tuv xml:lang="en-US"><seg>Open</seg></tuv>'
                   '<tuv xml:lang="de"><seg>Oeffnen</seg></tuv>'
                   '<tuv lang="de" xml:lang="en_us"><seg>Again</seg></tuv></tu>\n').replace('srclang="en"', 'srclang="en-US"'),
     "tmx", 'translation unit "auto_0" has more than one tuv of the source locale "en-US"'),
], ids=["empty-then-filled", "empty-then-filled-rich", "two-filled", "two-sources", "xliff-2-targets",
        "xliff-2-sources", "tmx-source-segs", "tmx-target-segs-rich", "repeated-id", "no-tuid", "tmx-skipped-segs",
        "tmx-sources", "tmx-sources-spelled-otherwise-rich", "tmx-sources-beside-the-language"])
def test_a_second_own_source_target_or_seg_is_refused_on_every_route(tmp_path, doc, fmt, message):
    path = write(tmp_path, "doubled." + fmt, doc)
    got = route_errors(tmp_path, path, fmt)
    assert got == dict.fromkeys(got, message)
    # The same units with one of each are read on every route: only the unit's own count.
    single = re.sub(r"<target/>|<target>Erstes</target>|<source>(Oeffnen|Auf)</source>|<seg>it</seg>|<seg/>|"
                    r"<tuv [^>]*><seg>Again</seg></tuv>(?=</tu>)", "", doc)
    # A unit with a note is more than the conversions between XLIFF and TMX copy in full mode.
    lossy = {k for k in got if NOTE in doc and k[0] == "convert" and k[1] != "po" and k[2] == "full"}
    assert route_errors(tmp_path, write(tmp_path, "single." + fmt, single), fmt) == {
        k: "nothing written" if k in lossy else None for k in got}
