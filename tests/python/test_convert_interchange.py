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
        return (f'<trans-unit id="po-1[{i}]"><source>{source}</source><target state="translated">{target}</target>'
                '<context-group name="quvex-gettext" purpose="information">'
                '<context context-type="x-po-msgid">one file</context>'
                '<context context-type="x-po-msgid-plural">%d files</context>'
                f'<context context-type="x-po-plural-index">{i}</context>'
                '<context context-type="x-po-entry-index">1</context></context-group></trans-unit>')
    return ('<group id="po-1" restype="x-gettext-plurals">' + unit(0, "one file", "eine Datei")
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
     '<header/><body><trans-unit id="k1"><source>Save</source><target>Speichern</target></trans-unit>'
     '<trans-unit id="k2"><source>Empty</source><target></target></trans-unit></body></file></xliff>\n'),
    # TMX to TMX drops the empty target variant; XLIFF to XLIFF takes the datatype of the first unit.
    ("src.tmx", TMX_SRC, "tmx", "tmx", {}, 2,
     DECL + '<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" '
     'adminlang="en" srclang="en" datatype="plaintext"><prop type="domain">ui</prop></header><body>'
     '<tu tuid="k1"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Speichern</seg></tuv></tu>'
     '<tu tuid="k2"><tuv xml:lang="en"><seg>Empty</seg></tuv></tu></body></tmx>\n'),
    ("src.xlf", XLIFF_SRC, "xliff", "xliff", {}, 3,
     DECL + XLIFF_OPEN + '<file original="quvex" datatype="po" source-language="en" target-language="de"><header/>'
     '<body><trans-unit id="hello"><source>Hello &amp; bye</source><target state="translated">Hallo &amp; '
     'tsch\u00fcss</target></trans-unit><trans-unit id="two" xml:space="preserve"><source>Line1\nLine2</source>'
     '<target state="new">Z1</target></trans-unit><trans-unit id="three"><source>Only</source></trans-unit>'
     '</body></file></xliff>\n'),
    ("src.po", PO_SRC, "po", "xliff", {"mode": "gettext"}, 3,
     DECL + XLIFF_OPEN + '<file original="{src}" datatype="gettext" source-language="und" target-language="de">'
     '<header><prop-group name="quvex-gettext-header"><prop prop-type="x-po-metadata-json">' + PO_JSON + '</prop>'
     '<prop prop-type="x-po-header-translator-comments">Translator note</prop></prop-group></header><body>'
     '<trans-unit id="po-0"><source>Open &lt;file&gt;</source><target state="needs-translation">\u00d6ffnen</target>'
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
                          "print(json.dumps([[u.source, u.target] for u in s.units]))", path],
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
