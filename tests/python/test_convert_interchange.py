import os
import shutil
import subprocess

import pytest

DECL = '<?xml version="1.0" encoding="UTF-8"?>'
XLIFF_OPEN = '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'

XLIFF_SRC = """<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">
<file original="x" datatype="po" source-language="en" target-language="de">
<body>
<trans-unit id="hello"><source>Hello &amp; bye</source><target state="translated">Hallo &amp; tsch\u00fcss</target></trans-unit>
<trans-unit id="two" xml:space="preserve"><source>Line1
Line2</source><target state="needs-translation">Z1</target></trans-unit>
<trans-unit id="three"><source>Only</source></trans-unit>
</body></file></xliff>
"""

TMX_SRC = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"><prop type="domain">ui</prop></header>
<body>
<tu tuid="k1"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Speichern</seg></tuv></tu>
<tu tuid="k2"><tuv xml:lang="en"><seg>Empty</seg></tuv><tuv xml:lang="de"><seg></seg></tuv></tu>
</body></tmx>
"""

PO_SRC = r'''# Translator note
msgid ""
msgstr ""
"Language: de\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

#. quvex-unit-id-v1:6b6579
#. dev note
#: src/a.c:3
#, fuzzy, c-format
msgctxt "menu"
msgid "Open <file>"
msgstr "Öffnen"

msgid "one file"
msgid_plural "%d files"
msgstr[0] "eine Datei"
msgstr[1] "%d Dateien"

#~ msgid "old"
#~ msgstr "alt"
'''

PO_JSON = '{&quot;Language&quot;:&quot;de&quot;,&quot;Plural-Forms&quot;:&quot;nplurals=2; plural=(n != 1);&quot;}'


def plural_xliff_units():
    def unit(i, source, target):
        return (f'<trans-unit id="po-1[{i}]" xml:space="preserve" approved="yes"><source>{source}</source>'
                f'<target state="translated">{target}</target>'
                '<context-group name="quvex-gettext" purpose="information">'
                '<context context-type="x-po-msgid">one file</context>'
                '<context context-type="x-po-msgid-plural">%d files</context>'
                f'<context context-type="x-po-plural-index">{i}</context>'
                '<context context-type="x-po-entry-index">1</context></context-group></trans-unit>')
    return ('<group id="po-1" restype="x-gettext-plurals" approved="yes">' + unit(0, "one file", "eine Datei")
            + unit(1, "%d files", "%d Dateien") + '</group>')


def plural_tmx_units():
    def tu(i, source, target):
        return (f'<tu tuid="po-1[{i}]"><prop type="x-po-msgid">one file</prop>'
                '<prop type="x-po-msgid-plural">%d files</prop>'
                f'<prop type="x-po-plural-index">{i}</prop><prop type="x-po-entry-index">1</prop>'
                f'<tuv xml:lang="und"><seg>{source}</seg></tuv><tuv xml:lang="de"><seg>{target}</seg></tuv></tu>')
    return tu(0, "one file", "eine Datei") + tu(1, "%d files", "%d Dateien")


GOLDEN = [
    ("src.xlf", XLIFF_SRC, "xliff", "tmx", {}, 3,
     DECL + '<tmx version="1.4"><header creationtool="quvex" creationtoolversion="0.1" segtype="sentence" '
     'o-tmf="quvex" adminlang="en" srclang="en" datatype="text"></header><body>'
     '<tu tuid="hello"><prop type="x-status">translated</prop><tuv xml:lang="en"><seg>Hello &amp; bye</seg></tuv>'
     '<tuv xml:lang="de"><seg>Hallo &amp; tsch\u00fcss</seg></tuv></tu>'
     '<tu tuid="two"><prop type="x-status">new</prop><tuv xml:lang="en"><seg>Line1\nLine2</seg></tuv>'
     '<tuv xml:lang="de"><seg>Z1</seg></tuv></tu>'
     '<tu tuid="three"><tuv xml:lang="en"><seg>Only</seg></tuv></tu></body></tmx>\n'),
    ("src.tmx", TMX_SRC, "tmx", "xliff", {"target_language": "de"}, 2,
     DECL + XLIFF_OPEN + '<file original="quvex" datatype="plaintext" source-language="en" target-language="de">'
     '<body><trans-unit id="k1" xml:space="preserve"><source>Save</source><target>Speichern</target></trans-unit>'
     '<trans-unit id="k2" xml:space="preserve"><source>Empty</source><target></target></trans-unit></body></file></xliff>\n'),
    # TMX to TMX drops the empty target variant; XLIFF to XLIFF takes the datatype of the first unit.
    ("src.tmx", TMX_SRC, "tmx", "tmx", {}, 2,
     DECL + '<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" '
     'adminlang="en" srclang="en" datatype="plaintext"><prop type="domain">ui</prop></header><body>'
     '<tu tuid="k1"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Speichern</seg></tuv></tu>'
     '<tu tuid="k2"><tuv xml:lang="en"><seg>Empty</seg></tuv></tu></body></tmx>\n'),
    ("src.xlf", XLIFF_SRC, "xliff", "xliff", {}, 3,
     DECL + XLIFF_OPEN + '<file original="quvex" datatype="po" source-language="en" target-language="de">'
     '<body><trans-unit id="hello" xml:space="preserve"><source>Hello &amp; bye</source><target state="translated">Hallo &amp; '
     'tsch\u00fcss</target></trans-unit><trans-unit id="two" xml:space="preserve"><source>Line1\nLine2</source>'
     '<target state="new">Z1</target></trans-unit><trans-unit id="three" xml:space="preserve"><source>Only</source></trans-unit>'
     '</body></file></xliff>\n'),
    ("src.po", PO_SRC, "po", "xliff", {"mode": "gettext"}, 3,
     DECL + XLIFF_OPEN + '<file original="{src}" datatype="po" source-language="und" target-language="de">'
     '<header><prop-group name="quvex-gettext-header"><prop prop-type="x-po-metadata-json">' + PO_JSON + '</prop>'
     '<prop prop-type="x-po-header-translator-comments">Translator note</prop></prop-group></header><body>'
     '<trans-unit id="po-0" xml:space="preserve"><source>Open &lt;file&gt;</source><target state="needs-translation">\u00d6ffnen</target>'
     '<context-group name="po-reference" purpose="location"><context context-type="sourcefile">src/a.c</context>'
     '<context context-type="linenumber">3</context></context-group>'
     '<context-group name="quvex-gettext" purpose="information"><context context-type="x-po-msgid">Open &lt;file&gt;'
     '</context><context context-type="x-quvex-unit-id">key</context><context context-type="x-po-msgctxt">menu'
     '</context><context context-type="x-po-flags">fuzzy, c-format</context><context context-type="x-po-references">'
     'src/a.c:3</context></context-group><note from="developer">dev note</note></trans-unit>'
     + plural_xliff_units() + '</body></file></xliff>\n'),
    ("src.po", PO_SRC, "po", "tmx", {"mode": "gettext", "source_language": "en"}, 3,
     DECL + '<tmx version="1.4"><header creationtool="quvex" creationtoolversion="0.5.4" segtype="sentence" '
     'o-tmf="quvex-gettext" adminlang="en" srclang="en" datatype="text"><prop type="x-po-metadata-json">' + PO_JSON
     + '</prop><prop type="x-po-header-translator-comments">Translator note</prop></header><body>'
     '<tu tuid="po-0"><prop type="x-quvex-unit-id">key</prop><prop type="x-po-msgid">Open &lt;file&gt;</prop>'
     '<prop type="x-po-msgctxt">menu</prop><prop type="x-po-flags">fuzzy, c-format</prop>'
     '<prop type="x-po-references">src/a.c:3</prop><prop type="x-po-extracted-comment">dev note</prop>'
     '<tuv xml:lang="en"><seg>Open &lt;file&gt;</seg></tuv><tuv xml:lang="de"><seg>\u00d6ffnen</seg></tuv>'
     '<note>dev note</note></tu>' + plural_tmx_units().replace('"und"', '"en"') + '</body></tmx>\n'),
]


def write(path, text):
    path.write_bytes(text.encode("utf-8"))
    return str(path)


def external_check(path, is_xliff):
    """xmllint accepts the file and Translate Toolkit reads the same (source, target) pairs."""
    if shutil.which("xmllint"):
        subprocess.run(["xmllint", "--noout", path], check=True)
    system_python = "/usr/bin/python3"
    if not os.path.exists(system_python):
        return None
    cls = "xliff.xlifffile" if is_xliff else "tmx.tmxfile"
    out = subprocess.run([system_python, "-c",
                          "import sys, json\nfrom translate.storage import xliff, tmx\n"
                          f"s = {cls}.parsefile(sys.argv[1])\n"
                          # A catalog's plural group is one unit there: each of its forms.
                          "units = [v for u in s.units for v in (u.units if u.hasplural() else [u])]\n"
                          "print(json.dumps([[str(u.source), str(u.target) if u.target is not None else None]"
                          " for u in units]))", path],
                         capture_output=True, text=True)
    if out.returncode != 0 and "No module named" in out.stderr:
        return None
    assert out.returncode == 0, out.stderr
    import json
    return [tuple(p) for p in json.loads(out.stdout)]


@pytest.mark.parametrize("name,text,fin,fout,kw,count,golden", GOLDEN,
                         ids=[f"{g[2]}-{g[3]}" for g in GOLDEN])
def test_golden_bytes(movaro, tmp_path, name, text, fin, fout, kw, count, golden):
    src = write(tmp_path / name, text)
    out = str(tmp_path / "out")
    assert movaro.convert_interchange(src, out, fin, fout, **kw) == count
    assert open(out, "rb").read().decode("utf-8") == golden.replace("{src}", src)
    assert sorted(os.listdir(tmp_path)) == sorted([name, "out"])
    pairs = external_check(out, fout == "xliff")
    if pairs is None:
        return
    if fin == "po":
        expected = [("Open <file>", "\u00d6ffnen"), ("one file", "eine Datei"), ("%d files", "%d Dateien")]
    else:
        expected = external_check(src, fin == "xliff")
    # An empty target and no target are the same to the toolkit's readers of the two formats.
    assert [(a, b or None) for a, b in pairs] == [(a, b or None) for a, b in expected]


@pytest.mark.parametrize("fin,fout,mode,message", [
    ("po", "xml", "gettext", 'format_name must be \'tmx\' or \'xliff\', got "xml"'),
    ("po", "xliff", "full", "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"full\""),
    ("xml", "po", "full", 'format_name must be \'tmx\' or \'xliff\', got "xml"'),
    ("xliff", "po", "Full", "mode must be 'full', 'text', or 'text_status', got \"Full\""),
    ("xliff", "XLIFF", "full", 'format_name must be \'tmx\' or \'xliff\', got "XLIFF"'),
    ("TMX", "xliff", "nope", 'format_name must be \'tmx\' or \'xliff\', got "TMX"'),
    ("tmx", "xliff", "a\"b", "mode must be 'full', 'text', or 'text_status', got \"a\\\"b\""),
])
def test_argument_errors_touch_no_file(movaro, tmp_path, fin, fout, mode, message):
    out = tmp_path / "out"
    with pytest.raises(ValueError) as e:
        movaro.convert_interchange(str(tmp_path / "missing"), str(out), fin, fout, mode=mode)
    assert str(e.value) == message
    assert os.listdir(tmp_path) == []


def test_po_to_po_is_none_without_touching_files(movaro, tmp_path):
    assert movaro.convert_interchange(str(tmp_path / "missing.po"), str(tmp_path / "o.po"), "po", "po") is None
    assert os.listdir(tmp_path) == []


SECOND_FILE = XLIFF_SRC.replace("</body></file></xliff>", "</body></file>"
                                '<file original="y" datatype="po" source-language="en" target-language="fr"><body>'
                                '<trans-unit id="f"><source>x</source></trans-unit></body></file></xliff>')


@pytest.mark.parametrize("text,fin,fout,kw", [
    # No target locale while the formats differ.
    (XLIFF_SRC.replace(' target-language="de"', ""), "xliff", "tmx", {}),
    (TMX_SRC, "tmx", "xliff", {}),
    # A second file element adds a second target locale after units were written.
    (SECOND_FILE, "xliff", "tmx", {}),
    # Inline markup needs the full fallback.
    (XLIFF_SRC.replace("<source>Only</source>", '<source>a <g id="1">b</g></source>'), "xliff", "tmx", {}),
])
def test_none_keeps_the_old_target(movaro, tmp_path, text, fin, fout, kw):
    src = write(tmp_path / "src", text)
    out = write(tmp_path / "out", "old target")
    assert movaro.convert_interchange(src, out, fin, fout, **kw) is None
    assert open(out, encoding="utf-8").read() == "old target"
    assert sorted(os.listdir(tmp_path)) == sorted([os.path.basename(src), "out"])


@pytest.mark.parametrize("text,fin,fout", [
    (XLIFF_SRC, "xliff", "tmx"), (XLIFF_SRC, "xliff", "xliff"), (TMX_SRC, "tmx", "tmx"), (TMX_SRC, "tmx", "xliff"),
], ids=["xliff-tmx", "xliff-xliff", "tmx-tmx", "tmx-xliff"])
def test_own_xliff_converts_again(movaro, tmp_path, text, fin, fout):
    """Our XLIFF holds plain units, so it converts natively again, to what the source gives."""
    src = write(tmp_path / "src", text)
    mid, direct, again = (str(tmp_path / n) for n in ("mid.xlf", "direct", "again"))
    lang = {"target_language": "de"} if fin == "tmx" else {}
    assert movaro.convert_interchange(src, mid, fin, "xliff", **lang) == text.count("</source>") + text.count("</tu>")
    count = movaro.convert_interchange(src, direct, fin, fout, **lang)
    assert movaro.convert_interchange(mid, again, "xliff", fout) == count
    if fin == "xliff":
        assert open(again, "rb").read() == open(direct, "rb").read()


def test_domain_needs_no_target_for_the_same_format(movaro, tmp_path):
    src = write(tmp_path / "src", XLIFF_SRC.replace(' target-language="de"', ""))
    assert movaro.convert_interchange(src, str(tmp_path / "out"), "xliff", "xliff") == 3


def test_copy_if_same(movaro, tmp_path):
    # Spacing and a comment only a byte copy keeps.
    text = XLIFF_SRC.replace("<body>", "<body>  <!-- keep -->")
    src = write(tmp_path / "src.xlf", text)
    out = str(tmp_path / "out.xlf")
    cases = [({}, True), ({"source_language": "EN", "target_language": "de"}, True),
             ({"source_language": "en"}, False), ({"mode": "text"}, False)]
    for kw, copied in cases:
        assert movaro.convert_interchange(src, out, "xliff", "xliff", copy_if_same=True, **kw) == 3, kw
        data = open(out, "rb").read()
        assert (data == text.encode()) is copied, kw
        if not copied:
            assert data.startswith(DECL.encode() + XLIFF_OPEN.encode()) and b"keep" not in data
    assert sorted(os.listdir(tmp_path)) == ["out.xlf", "src.xlf"]
    with pytest.raises(TypeError):
        movaro.convert_interchange(src, out, "xliff", "xliff", copy_if_same=1)


def test_copy_check_reads_strictly(movaro, tmp_path):
    src = write(tmp_path / "src.xlf", XLIFF_SRC.replace("<body>", "<body><!-- \x01 -->"))
    out = str(tmp_path / "out.xlf")
    with pytest.raises(ValueError) as e:
        movaro.convert_interchange(src, out, "xliff", "xliff", copy_if_same=True)
    assert "U+0001" in str(e.value)
    assert not os.path.exists(out)
    assert movaro.convert_interchange(src, out, "xliff", "xliff") == 3


@pytest.mark.parametrize("fin,fout,text,kw", [
    ("xliff", "tmx", XLIFF_SRC, {}), ("xliff", "xliff", XLIFF_SRC, {"copy_if_same": True}),
    ("tmx", "xliff", TMX_SRC, {"target_language": "de"}), ("po", "xliff", PO_SRC, {"mode": "gettext"}),
    ("xliff", "po", XLIFF_SRC, {}),
])
def test_same_file_is_refused_before_anything_is_written(movaro, tmp_path, fin, fout, text, kw):
    src = write(tmp_path / "src", text)
    os.link(src, tmp_path / "hard")
    for target in (src, str(tmp_path / "hard"), str(tmp_path / "." / "src")):
        with pytest.raises(ValueError) as e:
            movaro.convert_interchange(src, target, fin, fout, **kw)
        assert str(e.value) == "source and target are the same file"
        assert open(src, encoding="utf-8").read() == text
    assert sorted(os.listdir(tmp_path)) == ["hard", "src"]


def test_po_header_character_fails_before_the_target_is_created(movaro, tmp_path):
    src = write(tmp_path / "src.po", PO_SRC.replace('"Language: de\\n"', '"Language: de\\n"\n"X-Bad: a\x07b\\n"'))
    out = write(tmp_path / "out", "old target")
    with pytest.raises(ValueError) as e:
        movaro.convert_interchange(src, out, "po", "xliff", mode="gettext")
    assert str(e.value) == "PO metadata value contains U+0007, which is not permitted in XML 1.0"
    assert open(out, encoding="utf-8").read() == "old target"
    assert sorted(os.listdir(tmp_path)) == ["out", "src.po"]


def big_xliff(n, last):
    units = "".join(f'<trans-unit id="u{i}"><source>source text {i}</source><target>t {i}</target></trans-unit>'
                    for i in range(n))
    return XLIFF_SRC.replace('<trans-unit id="three"><source>Only</source></trans-unit>', units + last)


def big_po(n, last):
    return PO_SRC + "".join(f'\nmsgid "m{i}"\nmsgstr "s{i}"\n' for i in range(n)) + last


@pytest.mark.parametrize("fin,fout,text,kw,message", [
    ("xliff", "tmx", big_xliff(5000, '<trans-unit id="z"><source>&nbsp;</source></trans-unit>'), {},
     "unresolved XML entity reference: &nbsp;"),
    ("xliff", "xliff", big_xliff(5000, '<trans-unit id="z"><source>a</b></trans-unit>'), {}, None),
    ("po", "tmx", big_po(5000, '\nmsgid "z"\nmsgstr "a\x01"\n'), {"mode": "gettext"},
     "PO msgstr contains U+0001, which is not permitted in XML 1.0"),
], ids=["xliff-tmx-entity", "xliff-xliff-ill-formed", "po-tmx-character"])
def test_failure_midway_keeps_the_old_target(movaro, tmp_path, fin, fout, text, kw, message):
    src = write(tmp_path / "src", text)
    out = write(tmp_path / "out", "old target")
    with pytest.raises(ValueError) as e:
        movaro.convert_interchange(src, out, fin, fout, **kw)
    if message:
        assert str(e.value) == message
    assert open(out, encoding="utf-8").read() == "old target"
    assert sorted(os.listdir(tmp_path)) == ["out", "src"]


def real_catalogs(count):
    """A few catalogs of this machine with plural entries, largest first of a sorted sample."""
    found = []
    for root, _, files in sorted(os.walk("/usr/share/locale")):
        for f in sorted(files):
            if f.endswith(".mo") and os.path.getsize(os.path.join(root, f)) > 20000:
                found.append(os.path.join(root, f))
        if len(found) >= count:
            break
    return found[:count]


def msgcat_parts(path):
    """gettext's own reading of a catalog: the header fields as a set and the entries as printed."""
    text = subprocess.run(["msgcat", path], capture_output=True, text=True, check=True).stdout
    blocks = text.split("\n\n")
    header = {line for line in blocks[0].splitlines() if line.startswith('"') and ":" in line}
    return header, blocks[1:]


@pytest.mark.skipif(not shutil.which("msgunfmt"), reason="gettext is not installed")
@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_real_catalog_round_trips(movaro, tmp_path, fmt):
    catalogs = real_catalogs(6)
    if not catalogs:
        pytest.skip("no .mo files on this machine")
    converted = 0
    for mo in catalogs:
        po = str(tmp_path / "real.po")
        subprocess.run(["msgunfmt", mo, "-o", po], check=True)
        mid = str(tmp_path / f"real.{fmt}")
        back = str(tmp_path / "back.po")
        try:
            assert movaro.convert_interchange(po, mid, "po", fmt, mode="gettext", source_language="en") > 0
        except ValueError as e:
            # Some catalogs hold controls such as U+000B that XML 1.0 cannot carry.
            assert "which is not permitted in XML 1.0" in str(e)
            assert not os.path.exists(mid)
            continue
        converted += 1
        pairs = external_check(mid, fmt == "xliff")
        assert movaro.convert_interchange(mid, back, fmt, "po") > 0
        subprocess.run(["msgfmt", "-c", "-o", os.devnull, back], check=True)
        # Header fields come back in sorted order (the metadata is one JSON object); entries as they were.
        assert msgcat_parts(back) == msgcat_parts(po), mo
        if pairs is not None:
            assert pairs and all(source for source, _ in pairs)
        os.remove(mid)
    assert converted, "no catalog of the sample could be converted"


def many_units(n, start=0):
    return "".join(f'<trans-unit id="u{i}"><source>source text {i} &lt;{i % 7}&gt;</source>'
                   f'<target>t {i}</target></trans-unit>' for i in range(start, start + n))


def test_many_batches_arrive_whole_and_in_order(movaro, tmp_path):
    """Units spread over many batches come out once each, in source order, sources and targets intact."""
    import xml.etree.ElementTree as ET
    n = 256 * 7 + 13
    src = write(tmp_path / "src", big_xliff(0, many_units(n)))
    out = str(tmp_path / "out.tmx")
    assert movaro.convert_interchange(src, out, "xliff", "tmx") == n + 2
    tus = ET.parse(out).getroot().find("body").findall("tu")
    got = [tuple(seg.text or "" for seg in tu.iter("seg")) for tu in tus]
    expected = [("Hello & bye", "Hallo & tsch\u00fcss"), ("Line1\nLine2", "Z1")]
    expected += [(f"source text {i} <{i % 7}>", f"t {i}") for i in range(n)]
    assert got == expected


ILL_FORMED = '<trans-unit id="bad"><source>a</b></trans-unit>'
LOSSY = '<trans-unit id="lossy"><source>a <g id="1">b</g></source></trans-unit>'
SECOND_TARGET = ('</body></file><file original="y" datatype="po" source-language="en" target-language="fr">'
                 '<body>')
BATCH = 256


def flush_batch(movaro, tmp_path):
    """The batch during which the TMX writer first writes its buffer out (the fixture has 2 units first)."""
    src = write(tmp_path / "src", big_xliff(0, many_units(20 * BATCH)))
    out = str(tmp_path / "probe.tmx")
    movaro.convert_interchange(src, out, "xliff", "tmx")
    data = open(out, "rb").read()
    os.remove(out)
    assert len(data) > 262144
    return data[:262144].count(b"</tu>") // BATCH


# What stops a conversion first decides its outcome, although the reading runs a batch ahead of
# the writing: a fault in the batch after the first one must not show. Each first fault ends a
# batch, the later one begins the next.
@pytest.mark.parametrize("first,later,target,outcome", [
    (LOSSY, ILL_FORMED, "file", None),
    # The second file's units make one batch, after which the live header is out of the domain.
    (SECOND_TARGET + many_units(BATCH, 10000), ILL_FORMED, "file", None),
    (ILL_FORMED, LOSSY, "file", ValueError),
    # /dev/full fails the write of the buffer; the reader's fault is in the next batch.
    (None, ILL_FORMED, "/dev/full", OSError),
    # A reader fault before anything was written out of the buffer.
    (ILL_FORMED, "", "/dev/full", ValueError),
], ids=["lossy-then-error", "domain-then-error", "error-then-lossy", "write-error-then-read-error",
        "read-error-before-write-error"])
def test_first_fault_decides(movaro, tmp_path, first, later, target, outcome):
    if target == "/dev/full" and not os.path.exists(target):
        pytest.skip("no /dev/full")
    if first is None:
        head = many_units((flush_batch(movaro, tmp_path) + 1) * BATCH - 2)
    else:
        head = many_units(3 * BATCH - 3) + first

    def run(later_part):
        src = write(tmp_path / "src", big_xliff(0, head + later_part))
        out = write(tmp_path / "out", "old target") if target == "file" else target
        try:
            result = movaro.convert_interchange(src, out, "xliff", "tmx")
        except (ValueError, OSError) as e:
            result = (type(e), str(e))
        if target == "file":
            assert open(out, encoding="utf-8").read() == "old target"
            assert sorted(os.listdir(tmp_path)) == ["out", "src"]
        return result

    got = run(later)
    if outcome is None:
        assert got is None
    else:
        assert isinstance(got, tuple) and got[0] is outcome, got
    # The same as with the first fault alone.
    assert got == run("")


# The same within one batch, and wherever the batch ends: the outcome is that of the first fault
# in document order, for every to-format (TMX reads leaner units than XLIFF).
@pytest.mark.parametrize("first,outcome", [
    (LOSSY, None),
    (SECOND_TARGET + many_units(3, 10000), None),
    (ILL_FORMED, ValueError),
], ids=["lossy", "domain", "error"])
@pytest.mark.parametrize("fout", ["tmx", "xliff"])
def test_first_fault_decides_within_a_batch(movaro, tmp_path, first, outcome, fout):
    later = ILL_FORMED if outcome is None else LOSSY
    # 2 fixture units, then the first fault at several places of a batch, the later one 5 units on.
    for before in (0, 100, BATCH - 10, BATCH + 40):
        src = write(tmp_path / "src", big_xliff(0, many_units(before) + first + many_units(5, 20000) + later))
        out = write(tmp_path / "out", "old target")
        try:
            got = movaro.convert_interchange(src, out, "xliff", fout)
        except (ValueError, OSError) as e:
            got = type(e)
        assert got is outcome, (before, got)
        assert open(out, encoding="utf-8").read() == "old target"
        assert sorted(os.listdir(tmp_path)) == ["out", "src"]
