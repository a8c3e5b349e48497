"""XLIFF and TMX made into PO catalogs (convert_interchange, and materialize_interchange then
export_base_po): what gettext's own tools accept, with nothing of the units lost."""

import json
import os
import shutil
import subprocess
import zipfile

import pytest

from quvex import _movaro as m

pytestmark = pytest.mark.skipif(not shutil.which("msgfmt"), reason="gettext is not installed")

DECL = '<?xml version="1.0" encoding="UTF-8"?>'


def xliff(units, target="de", source="en", extra=""):
    return (DECL + '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
            f'<file original="f" datatype="po" source-language="{source}" target-language="{target}"{extra}>'
            f'<body>{units}</body></file></xliff>')


def tmx(units, srclang="en"):
    return (DECL + f'<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" '
            f'o-tmf="x" adminlang="en" srclang="{srclang}" datatype="plaintext"/><body>{units}</body></tmx>')


def checked_po(path):
    """The catalog as gettext reads it, after msgfmt -c has accepted it."""
    subprocess.run(["msgfmt", "-c", "-o", os.devnull, str(path)], check=True, capture_output=True)
    return subprocess.run(["msgcat", "--no-wrap", str(path)], check=True, capture_output=True, text=True).stdout


def to_po(tmp_path, text, fmt, **kw):
    src = tmp_path / f"in.{fmt}"
    src.write_text(text)
    out = tmp_path / "out.po"
    count = m.convert_interchange(str(src), str(out), fmt, "po", **kw)
    return count, checked_po(out)


def via_host(tmp_path, text, fmt, **kw):
    src = tmp_path / f"in.{fmt}"
    src.write_text(text)
    out = tmp_path / "host.po"
    count = m.export_base_po(m.materialize_interchange(str(src), fmt, **kw), str(out))
    return count, checked_po(out)


def language(po_text):
    return [line for line in po_text.splitlines() if line.startswith('"Language:')]


@pytest.mark.parametrize("spelling", ["pt_BR", "es_CO", "zh_CN", "sr@latin", "de"])
def test_language_header_keeps_the_files_spelling(tmp_path, spelling):
    unit = '<trans-unit id="a"><source>Open</source><target>Abrir</target></trans-unit>'
    assert language(to_po(tmp_path, xliff(unit, target=spelling), "xliff")[1]) == [f'"Language: {spelling}\\n"']
    # The caller's own spelling of the same locale gives way to the file's.
    kw = {"target_language": spelling.lower().replace("_", "-")}
    assert language(to_po(tmp_path, xliff(unit, target=spelling), "xliff", **kw)[1]) == [f'"Language: {spelling}\\n"']
    tu = f'<tu tuid="a"><tuv xml:lang="en"><seg>Open</seg></tuv><tuv xml:lang="{spelling}"><seg>Abrir</seg></tuv></tu>'
    for kw in ({}, {"target_language": spelling.lower().replace("_", "-")}):
        assert language(to_po(tmp_path, tmx(tu), "tmx", **kw)[1]) == [f'"Language: {spelling}\\n"']


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_catalog_language_survives_a_round_trip(tmp_path, fmt):
    po = tmp_path / "c.po"
    po.write_text('msgid ""\nmsgstr ""\n"Language: pt_BR\\n"\n"Plural-Forms: nplurals=2; plural=(n > 1);\\n"\n\n'
                  'msgid "Open"\nmsgstr "Abrir"\n')
    mid = tmp_path / f"c.{fmt}"
    assert m.convert_interchange(str(po), str(mid), "po", fmt, mode="gettext") == 1
    back = tmp_path / "back.po"
    assert m.convert_interchange(str(mid), str(back), fmt, "po") == 1
    assert language(checked_po(back)) == ['"Language: pt_BR\\n"']
    assert m.export_base_po(m.materialize_interchange(str(mid), fmt), str(back)) == 1
    assert language(checked_po(back)) == ['"Language: pt_BR\\n"']


def entries(po_text, comments=False):
    """The entries of msgcat's output after the header, as lists of lines (without the extracted
    comments and references unless asked)."""
    return [[line for line in block.splitlines() if comments or not line.startswith(("#.", "#:"))]
            for block in po_text.strip().split("\n\n")[1:]]


def test_unreviewed_translations_stay_fuzzy(tmp_path):
    units = ('<trans-unit id="n" approved="no"><source>Open</source><target state="needs-translation">Abrir</target>'
             '</trans-unit><trans-unit id="e"><source>Empty</source><target state="new"></target></trans-unit>'
             '<trans-unit id="t"><source>Save</source><target state="translated">Guardar</target></trans-unit>'
             '<trans-unit id="d" xmlns:quvex="urn:quvex:provenance:1" quvex:status="draft"><source>Quit</source>'
             '<target state="needs-translation">Salir</target></trans-unit>')
    for convert in (to_po, via_host):
        count, text = convert(tmp_path, xliff(units, target="es"), "xliff")
        assert count == 4
        fuzzy = {e[-2] for e in entries(text) if "#, fuzzy" in e}
        assert fuzzy == {'msgid "Open"', 'msgid "Quit"'}, convert
    tu = ('<tu tuid="n"><prop type="x-status">new</prop><tuv xml:lang="en"><seg>Open</seg></tuv>'
          '<tuv xml:lang="es"><seg>Abrir</seg></tuv></tu>')
    for convert in (to_po, via_host):
        assert entries(convert(tmp_path, tmx(tu), "tmx")[1]) == [
            ["#, fuzzy", 'msgid "Open"', 'msgstr "Abrir"']], convert
    # A rejected translation is not compiled either, on either route.
    rejected = tu.replace('tuid="n"', 'tuid="r"').replace(">new<", ">rejected<")
    for convert in (to_po, via_host):
        assert entries(convert(tmp_path, tmx(rejected), "tmx")[1]) == [
            ["#, fuzzy", 'msgid "Open"', 'msgstr "Abrir"']], convert


@pytest.mark.skipif(not shutil.which("po2xliff"), reason="Translate Toolkit is not installed")
def test_translate_toolkit_xliff_of_a_fuzzy_entry(tmp_path):
    po = tmp_path / "tt.po"
    po.write_text('msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
                  '#, fuzzy\nmsgid "Open"\nmsgstr "Offnen"\n\nmsgid "Save"\nmsgstr "Sichern"\n')
    xlf = tmp_path / "tt.xlf"
    subprocess.run(["po2xliff", str(po), str(xlf)], check=True, capture_output=True)
    for convert in (to_po, via_host):
        _, text = convert(tmp_path, xlf.read_text(), "xliff")
        assert entries(text) == [["#, fuzzy", 'msgid "Open"', 'msgstr "Offnen"'], ['msgid "Save"', 'msgstr "Sichern"']], convert


def test_repeated_messages_and_empty_sources_get_their_unit_id_as_context(tmp_path):
    units = ('<trans-unit id="menu.open"><source>Open</source><target>Abrir</target></trans-unit>'
             '<trans-unit id="state.open"><source>Open</source><target>Abierto</target></trans-unit>'
             '<trans-unit id="x"><source>Open</source><target>Uno</target></trans-unit>'
             '<trans-unit id="y"><source>Close</source><target>Cerrar</target></trans-unit>'
             '<trans-unit id="z"><source>Close</source><target>Cerrado</target></trans-unit>'
             '<trans-unit id="z2"><source>Close</source><target>Cierre</target></trans-unit>'
             '<trans-unit id="w"><source>Close</source><target>Otro</target></trans-unit>')
    for convert in (to_po, via_host):
        count, text = convert(tmp_path, xliff(units, target="es"), "xliff")
        assert count == 7
        assert entries(text) == [
            ['msgid "Open"', 'msgstr "Abrir"'],
            ['msgctxt "state.open"', 'msgid "Open"', 'msgstr "Abierto"'],
            ['msgctxt "x"', 'msgid "Open"', 'msgstr "Uno"'],
            ['msgid "Close"', 'msgstr "Cerrar"'],
            ['msgctxt "z"', 'msgid "Close"', 'msgstr "Cerrado"'],
            ['msgctxt "z2"', 'msgid "Close"', 'msgstr "Cierre"'],
            ['msgctxt "w"', 'msgid "Close"', 'msgstr "Otro"'],
        ], convert
    # TMX units with one text only, and repeats without tuid.
    tus = ('<tu tuid="only"><tuv xml:lang="de"><seg>Leer</seg></tuv></tu>'
           '<tu><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>'
           '<tu><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="de"><seg>Servus</seg></tuv></tu>')
    for convert in (to_po, via_host):
        count, text = convert(tmp_path, tmx(tus), "tmx")
        assert count == 3
        got = entries(text)
        assert got[0] == ['msgctxt "only"', 'msgid ""', 'msgstr "Leer"'], convert
        assert got[1] == ['msgid "Hi"', 'msgstr "Hallo"'] and got[2][0].startswith("msgctxt ") \
            and got[2][1:] == ['msgid "Hi"', 'msgstr "Servus"'], convert


def test_host_units_with_empty_or_repeated_sources(tmp_path):
    from quvex.data import structure as st
    menu = st.Data("Open", "Menu")
    menu.extensions = {"po_msgctxt": "b"}
    data = {"leer": st.Data("", "Leer"), "a": st.Data("Open", "Offnen"), "c": menu, "b": st.Data("Open", "Auf")}
    out = tmp_path / "o.po"
    assert m.export_base_po(st.BaseStructure("en", "de", data, ["de"]), str(out)) == 4
    # "b" repeats "a"; its own id is taken as a context already, so it is numbered.
    assert entries(checked_po(out)) == [['msgctxt "leer"', 'msgid ""', 'msgstr "Leer"'],
                                        ['msgid "Open"', 'msgstr "Offnen"'],
                                        ['msgctxt "b"', 'msgid "Open"', 'msgstr "Menu"'],
                                        ['msgctxt "b (2)"', 'msgid "Open"', 'msgstr "Auf"']]


@pytest.mark.parametrize("detailed", [
    '<trans-unit id="h" restype="x-gettext-domain-header"><source>Project-Id-Version: x\nLanguage: de\n'
    '</source><target>Project-Id-Version: x\nLanguage: de\n</target></trans-unit>',
    '<trans-unit id="n"><source>Noted</source><target>Notiert</target><note from="developer">dev</note>'
    '<context-group name="x"><context context-type="x-gettext-msgctxt">ctx</context></context-group></trans-unit>',
], ids=["domain-header", "note-and-context"])
def test_units_after_a_batch_keep_only_their_own_detail(tmp_path, detailed):
    # The conversion reads batches of 256 units: the one with gettext detail ends the first, and the
    # plain units after it must neither vanish into it nor take its detail.
    plain = "".join(f'<trans-unit id="u{i}"><source>S{i}</source><target>T{i}</target></trans-unit>' for i in range(255))
    after = "".join(f'<trans-unit id="v{i}"><source>V{i}</source><target>W{i}</target></trans-unit>'
                    for i in range(300))
    count, text = to_po(tmp_path, xliff(plain + detailed + after), "xliff")
    tail = [e for e in entries(text, comments=True) if any(line.startswith('msgid "V') for line in e)]
    assert [e for e in tail if not any(line.startswith("#") for line in e)] == \
        [[f'msgid "V{i}"', f'msgstr "W{i}"'] for i in range(300)]


@pytest.mark.skipif(not shutil.which("po2xliff"), reason="Translate Toolkit is not installed")
def test_extracted_comments_are_written_once(tmp_path):
    # The toolkit writes a developer comment both as a context and as a note.
    po = tmp_path / "tt.po"
    po.write_text('msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
                  '#. dev note\n#. second\n#: a.c:1\nmsgid "Open"\nmsgstr "Offnen"\n')
    xlf = tmp_path / "tt.xlf"
    subprocess.run(["po2xliff", str(po), str(xlf)], check=True, capture_output=True)
    texts = [convert(tmp_path, xlf.read_text(), "xliff")[1] for convert in (to_po, via_host)]
    for text in texts:
        (entry,) = entries(text, comments=True)
        comments = [line for line in entry if line.startswith("#.") and "quvex-unit-id" not in line]
        assert comments == ["#. dev note", "#. second"], text
    # Lines repeated within and across a unit's comments, past the few compared one by one.
    from quvex.data import structure as st
    lines = [f"line {i % 20}" for i in range(45)]
    d = st.Data("Open", "Offnen")
    d.comments = [st.Comment("\n".join(lines[:25])), *map(st.Comment, lines[25:])]
    out = tmp_path / "o.po"
    assert m.export_base_po(st.BaseStructure("en", "de", {"Open": d}, ["de"]), str(out)) == 1
    (entry,) = entries(checked_po(out), comments=True)
    assert [line for line in entry if line.startswith("#.")] == [f"#. line {i}" for i in range(20)]


XLIFF2 = (DECL + '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">'
          '<file id="f"><unit id="u1"><originalData><data id="d1">%d</data><data id="d2">&lt;b&gt;</data>'
          '<data id="d3">&lt;/b&gt;</data></originalData><segment state="translated"><source>You have '
          '<ph id="1" dataRef="d1"/> new <pc id="2" dataRefStart="d2" dataRefEnd="d3">messages</pc>.<ph id="3"/>'
          '</source><target>Sie haben <ph id="1" dataRef="d1"/> neue <pc id="2" dataRefStart="d2" dataRefEnd="d3">'
          'Nachrichten</pc>.</target></segment></unit></file></xliff>')

XLIFF12_CODES = xliff('<trans-unit id="a"><source>You have <ph id="1">%d</ph> new <bpt id="2">&lt;b&gt;</bpt>'
                      'messages<ept id="2">&lt;/b&gt;</ept>.<x id="3"/> <it id="5" pos="open">&lt;i&gt;</it></source>'
                      '<target state="translated">Sie haben <ph id="1">%d</ph> neue Nachrichten.</target></trans-unit>')


@pytest.mark.parametrize("text, pair", [
    (XLIFF2, ['msgid "You have %d new <b>messages</b>."', 'msgstr "Sie haben %d neue <b>Nachrichten</b>."']),
    (XLIFF12_CODES, ['msgid "You have %d new <b>messages</b>. <i>"', 'msgstr "Sie haben %d neue Nachrichten."']),
], ids=["xliff2", "xliff12"])
def test_inline_codes_keep_their_original_data(tmp_path, text, pair):
    for convert in (to_po, via_host):
        count, po = convert(tmp_path, text, "xliff")
        assert count == 1 and entries(po) == [pair], convert


def regional_catalogs(count):
    """This machine's catalogs of regional languages that have plural entries, one per language."""
    found = []
    for lang in ("pt_BR", "zh_CN", "zh_TW", "de_CH", "en_GB", "pt_PT", "sr@latin"):
        folder = f"/usr/share/locale/{lang}/LC_MESSAGES"
        for mo in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            text = subprocess.run(["msgunfmt", os.path.join(folder, mo)], capture_output=True, text=True).stdout
            if "msgid_plural" in text and f'"Language: {lang}\\n"' in text:
                found.append((lang, os.path.join(folder, mo)))
                break
        if len(found) == count:
            break
    return found


def reader_pairs(path, fmt):
    r, pairs = m.Reader(path, fmt), []
    while batch := r.read_batch():
        pairs += [(u[2], u[4][0][1] if u[4] else u[3]) for u in batch]
    return pairs


@pytest.mark.skipif(not shutil.which("msgunfmt"), reason="gettext is not installed")
@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_real_regional_catalogs_round_trip(tmp_path, fmt):
    from test_convert_interchange import external_check, msgcat_parts
    catalogs = regional_catalogs(3)
    assert catalogs, "no regional catalog with plural entries on this machine"
    for lang, mo in catalogs:
        po, mid, back = (str(tmp_path / n) for n in ("real.po", f"real.{fmt}", "back.po"))
        subprocess.run(["msgunfmt", mo, "-o", po], check=True)
        assert m.convert_interchange(po, mid, "po", fmt, mode="gettext", source_language="en") > 0
        # The toolkit reads every source and target as the writer wrote them (and xmllint accepts).
        assert external_check(mid, fmt == "xliff") == reader_pairs(mid, fmt), mo
        assert m.convert_interchange(mid, back, fmt, "po") > 0
        checked_po(back)
        assert msgcat_parts(back) == msgcat_parts(po), mo
        assert f'"Language: {lang}\\n"' in msgcat_parts(back)[0], mo


def polib_entries(path):
    """(msgctxt, msgid, msgid_plural, msgstr or the plural texts, references) of every entry after
    the header, as polib (system Python) reads them."""
    code = ("import json,sys,polib\n"
            "print(json.dumps([[e.msgctxt, e.msgid, e.msgid_plural,"
            " [e.msgstr_plural[k] for k in sorted(e.msgstr_plural)] if e.msgid_plural else e.msgstr,"
            " e.occurrences] for e in polib.pofile(sys.argv[1]) if not e.obsolete]))")
    out = subprocess.run(["/usr/bin/python3", "-c", code, str(path)], check=True, capture_output=True, text=True)
    return [tuple(map(lambda v: [tuple(o) for o in v] if isinstance(v, list) and v and isinstance(v[0], list) else v, e))
            for e in json.loads(out.stdout)]


def converted_entries(tmp_path, text, fmt, convert):
    """The catalog of either route, after msgfmt -c has accepted it, as polib reads it."""
    convert(tmp_path, text, fmt)
    return polib_entries(tmp_path / ("out.po" if convert is to_po else "host.po"))


def header_field(po_text, name):
    return [line for line in po_text.splitlines() if line.startswith(f'"{name}:')]


@pytest.mark.skipif(not shutil.which("odf2xliff"), reason="Translate Toolkit is not installed")
def test_ids_ending_in_an_index_are_plural_forms_only_with_plural_data(tmp_path):
    planets = "".join(f'<trans-unit id="planets[{i}]"><source>{p}</source><target>{p}!</target></trans-unit>'
                      for i, p in enumerate(["Mercury", "Venus", "Earth", "Mars"]))
    for convert in (to_po, via_host):
        assert [e[1:4] for e in converted_entries(tmp_path, xliff(planets), "xliff", convert)] == \
            [(p, "", p + "!") for p in ["Mercury", "Venus", "Earth", "Mars"]], convert
    # odf2xliff names units by their element paths, each ending in "[n]": xliff2po is the judge.
    odt = tmp_path / "letter.odt"
    with zipfile.ZipFile(odt, "w") as z:
        ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"')
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        z.writestr("content.xml", f'{DECL}<office:document-content {ns}><office:body><office:text>'
                   '<text:h text:outline-level="1">Letter</text:h><text:p>Dear Sir,</text:p>'
                   '<text:p>Thank you for your letter.</text:p><text:p>Yours faithfully,</text:p>'
                   '</office:text></office:body></office:document-content>')
        z.writestr("meta.xml", f'{DECL}<office:document-meta {ns}><office:meta/></office:document-meta>')
        z.writestr("styles.xml", f'{DECL}<office:document-styles {ns}/>')
        z.writestr("META-INF/manifest.xml", f'{DECL}<manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                   'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry '
                   'manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                   '</manifest:manifest>')
    xlf, tt = tmp_path / "letter.xlf", tmp_path / "tt.po"
    subprocess.run(["odf2xliff", str(odt), str(xlf)], check=True, capture_output=True)
    subprocess.run(["xliff2po", str(xlf), str(tt)], check=True, capture_output=True)
    want = [e[1] for e in polib_entries(tt) if e[1]]
    assert len(want) == 4
    for convert in (to_po, via_host):
        assert [e[1] for e in converted_entries(tmp_path, xlf.read_text(), "xliff", convert)] == want, convert
    # A plural group, as po2xliff writes one, still makes one entry of its "[n]" units.
    group = ('<group restype="x-gettext-plurals" id="4"><trans-unit id="4[0]"><source>%d file</source>'
             '<target>%d Datei</target></trans-unit><trans-unit id="4[1]"><source>%d files</source>'
             '<target>%d Dateien</target></trans-unit></group>')
    for convert in (to_po, via_host):
        assert [e[1:4] for e in converted_entries(tmp_path, xliff(group), "xliff", convert)] == \
            [("%d file", "%d files", ["%d Datei", "%d Dateien"])], convert


def msginit_plural_forms(tmp_path, language):
    pot = tmp_path / "t.pot"
    pot.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n')
    out = subprocess.run(["msginit", "--no-translator", "--no-wrap", "-l", language, "-i", str(pot), "-o", "-"],
                         capture_output=True, text=True, check=True).stdout
    return header_field(out, "Plural-Forms")


def plural_group(forms, target="T", name="p"):
    units = "".join(f'<trans-unit id="{name}[{i}]"><source>{name} {"file" if i == 0 else "files"}</source>'
                    + (f'<target>{target}{i}</target>' if target else "") + "</trans-unit>" for i in range(forms))
    return f'<group restype="x-gettext-plurals" id="{name}">{units}</group>'


@pytest.mark.skipif(not shutil.which("msginit"), reason="gettext is not installed")
@pytest.mark.parametrize("language", ["de", "ru", "pl", "cs", "ga", "fr", "pt_BR", "sl", "lt", "lv", "ro", "sr"])
def test_plural_entries_without_a_header_get_gettexts_plural_forms(tmp_path, language):
    (want,) = msginit_plural_forms(tmp_path, language)
    forms = int(want.split("nplurals=")[1].split(";")[0])
    for convert in (to_po, via_host):
        # msgfmt -c accepts the catalog (checked_po), and the formula is the one msginit writes.
        assert header_field(convert(tmp_path, xliff(plural_group(forms), target=language), "xliff")[1],
                            "Plural-Forms") == [want], convert


@pytest.mark.parametrize("target, forms, nplurals", [("ar", 6, "6"), ("tlh", 3, "3"), ("xx-YY", 4, "4"),
                                                     ("xx", 2, "2"), (None, 2, "2")])
def test_plural_forms_beyond_gettexts_table(tmp_path, target, forms, nplurals):
    text = xliff(plural_group(forms), target=target or "")
    if target is None:
        text = text.replace(' target-language=""', "")
    for convert in (to_po, via_host):
        po = convert(tmp_path, text, "xliff")[1]
        (field,) = header_field(po, "Plural-Forms")
        assert field.startswith(f'"Plural-Forms: nplurals={nplurals};'), (convert, field)
        assert len(entries(po)[0]) == 2 + forms, convert


def test_plural_forms_are_added_only_where_needed(tmp_path):
    plain = '<trans-unit id="a"><source>Open</source><target>Offen</target></trans-unit>'
    for convert in (to_po, via_host):
        assert header_field(convert(tmp_path, xliff(plain), "xliff")[1], "Plural-Forms") == [], convert
    # A header's own Plural-Forms is kept, even one that gettext would not write for the language.
    header = ('<trans-unit id="h" restype="x-gettext-domain-header"><source>Plural-Forms: nplurals=3; '
              'plural=(n==1 ? 0 : n==2 ? 1 : 2);\n</source></trans-unit>')
    for convert in (to_po, via_host):
        po = convert(tmp_path, xliff(header + plural_group(3)), "xliff")[1]
        assert header_field(po, "Plural-Forms") == ['"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n==2 ? 1 : 2);\\n"']
    # Only a Plural-Forms the file declares drops the forms past its count.
    declared = ('<trans-unit id="h" restype="x-gettext-domain-header"><source>Plural-Forms: nplurals=2; '
                'plural=(n != 1);\n</source></trans-unit>')
    for convert in (to_po, via_host):
        po = convert(tmp_path, xliff(declared + plural_group(3)), "xliff")[1]
        assert entries(po) == [['msgid "p file"', 'msgid_plural "p files"', 'msgstr[0] "T0"', 'msgstr[1] "T1"']], convert


# Header-less plural groups of as many forms as CLDR-based tools write, and the form gettext
# picks for some numbers from the compiled catalog (None: forms kept, any formula msgfmt takes).
CLDR_GROUPS = [
    ("de", 2, {0: 1, 1: 0, 2: 1}),
    ("de", 3, None),
    ("ru", 3, {1: 0, 2: 1, 5: 2, 11: 2, 21: 0, 22: 1}),
    ("ru", 4, None),
    ("ga", 5, {0: 4, 1: 0, 2: 1, 3: 2, 6: 2, 7: 3, 10: 3, 11: 4}),
    ("cy", 6, {0: 0, 1: 1, 2: 2, 3: 3, 4: 5, 6: 4, 7: 5}),
    ("br", 5, {1: 0, 11: 4, 21: 0, 2: 1, 12: 4, 3: 2, 9: 2, 13: 4, 5: 4, 1000000: 3}),
    ("mt", 5, {0: 2, 1: 0, 2: 1, 3: 2, 10: 2, 11: 3, 19: 3, 20: 4, 102: 4}),
]


@pytest.mark.parametrize("language, forms, picks", CLDR_GROUPS)
def test_plural_groups_without_a_header_keep_every_form(tmp_path, language, forms, picks):
    import gettext
    for convert in (to_po, via_host):
        po = convert(tmp_path, xliff(plural_group(forms), target=language), "xliff")[1]
        (field,) = header_field(po, "Plural-Forms")
        assert field.startswith(f'"Plural-Forms: nplurals={forms};'), (convert, field)
        assert entries(po) == [['msgid "p file"', 'msgid_plural "p files"'] +
                               [f'msgstr[{i}] "T{i}"' for i in range(forms)]], convert
        if picks:
            mo = tmp_path / "p.mo"
            subprocess.run(["msgfmt", "-c", "-o", str(mo), str(tmp_path / ("out.po" if convert is to_po else "host.po"))],
                           check=True, capture_output=True)
            with open(mo, "rb") as f:
                catalog = gettext.GNUTranslations(f)
            assert {n: int(catalog.ngettext("p file", "p files", n)[1:]) for n in picks} == picks, convert


def test_a_long_catalog_waits_for_its_plural_forms_whole(tmp_path):
    # Past a MiB the entries before the first plural one wait in a temporary file.
    units = "".join(f'<trans-unit id="u{i}"><source>Source text number {i}</source>'
                    f'<target>Zieltext {i}</target></trans-unit>' for i in range(40000))
    count, po = to_po(tmp_path, xliff(units + plural_group(3), target="ru") + "", "xliff")
    assert count == 40001
    assert po.index("Plural-Forms: nplurals=3;") < po.index('msgid "Source text number 0"')
    got = entries(po)
    assert got[0] == ['msgid "Source text number 0"', 'msgstr "Zieltext 0"']
    assert got[39999] == ['msgid "Source text number 39999"', 'msgstr "Zieltext 39999"']
    assert got[40000][0] == 'msgid "p file"'
    # For a language gettext has no formula for, the header waits to the end, for the entries' most
    # forms (an untranslated entry may have fewer).
    count, po = to_po(tmp_path, xliff(units + plural_group(2, None) + plural_group(4, name="q"), target="xx"), "xliff")
    assert count == 40002 and header_field(po, "Plural-Forms")[0].startswith('"Plural-Forms: nplurals=4;')


@pytest.mark.skipif(not shutil.which("po2xliff"), reason="Translate Toolkit is not installed")
def test_po2xliff_locations_are_references(tmp_path):
    po = tmp_path / "refs.po"
    po.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n'
                  '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n#: src/a.c:12 src/b.c:3\n#: lib/c.c\n'
                  'msgid "Open"\nmsgstr "Offnen"\n\n#: src/d.c:7\nmsgid "%d file"\nmsgid_plural "%d files"\n'
                  'msgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\nmsgid "Close"\nmsgstr "Schliessen"\n')
    xlf, tt = tmp_path / "refs.xlf", tmp_path / "tt.po"
    subprocess.run(["po2xliff", str(po), str(xlf)], check=True, capture_output=True)
    subprocess.run(["xliff2po", str(xlf), str(tt)], check=True, capture_output=True)
    want = [e for e in polib_entries(tt) if e[1]]
    assert [e[4] for e in want] == [[("src/a.c", "12"), ("src/b.c", "3"), ("lib/c.c", "")], [("src/d.c", "7")], []]
    assert [e for e in converted_entries(tmp_path, xlf.read_text(), "xliff", to_po)] == want
    # A location group of another name counts by its purpose, and needs a file.
    unit = ('<trans-unit id="a"><source>Open</source><target>Offnen</target><context-group name="where" '
            'purpose="location"><context context-type="linenumber">4</context><context context-type="sourcefile">'
            'x.c</context></context-group><context-group name="po-reference" purpose="location"><context '
            'context-type="linenumber">9</context></context-group></trans-unit>')
    assert [e[4] for e in converted_entries(tmp_path, xliff(unit), "xliff", to_po)] == [[("x.c", "4")]]


@pytest.mark.skipif(not shutil.which("po2xliff"), reason="Translate Toolkit is not installed")
def test_xgettext_locations_are_references_on_both_routes(tmp_path):
    (tmp_path / "main.c").write_text(
        '#include <libintl.h>\n#include <stdio.h>\n#define _(s) gettext(s)\n\n'
        'int main(int argc, char **argv) {\n  puts(_("Open"));\n  puts(_("Close"));\n'
        '  printf(ngettext("%d file", "%d files", argc), argc);\n  puts(_("Open"));\n  return 0;\n}\n')
    (tmp_path / "util.c").write_text('#include <libintl.h>\n#define _(s) gettext(s)\n\n'
                                     'const char *label(void) {\n  return _("Close");\n}\n')
    pot, po, xlf, tt = (tmp_path / n for n in ("t.pot", "de.po", "t.xlf", "tt.po"))
    subprocess.run(["xgettext", "-k_", "--from-code=UTF-8", "-o", str(pot), "main.c", "util.c"],
                   cwd=tmp_path, check=True, capture_output=True)
    subprocess.run(["msginit", "--no-translator", "-l", "de", "-i", str(pot), "-o", str(po)], check=True, capture_output=True)
    subprocess.run(["msgen", "-o", str(po), str(po)], check=True, capture_output=True)
    subprocess.run(["po2xliff", str(po), str(xlf)], check=True, capture_output=True)
    subprocess.run(["xliff2po", str(xlf), str(tt)], check=True, capture_output=True)
    want = [e[1:] for e in polib_entries(tt) if e[1]]
    assert [e[3] for e in want] == [[("main.c", "6"), ("main.c", "9")], [("main.c", "7"), ("util.c", "5")],
                                    [("main.c", "8")]]
    for convert in (to_po, via_host):
        assert [e[1:] for e in converted_entries(tmp_path, xlf.read_text(), "xliff", convert)] == want, convert


XLIFF2_UNITS = (DECL + '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">'
                '<file id="f"><unit id="u1"><notes><note>Shown on the start page</note><note category="x">second'
                '</note></notes><segment id="s1" state="translated"><source>Hello.</source><target>Hallo.</target>'
                '</segment><ignorable><source> </source><target> </target></ignorable><segment id="s2" '
                'state="translated"><source>Bye.</source><target>Tschuss.</target></segment></unit>'
                '<unit id="u2"><segment state="translated"><source>Plain</source><target>Schlicht</target></segment>'
                '</unit></file></xliff>')


def test_xliff2_notes_are_kept_and_ignorables_are_no_entries(tmp_path):
    texts = []
    for convert in (to_po, via_host):
        count, text = convert(tmp_path, XLIFF2_UNITS, "xliff")
        assert count == 3, convert
        got = polib_entries(tmp_path / ("out.po" if convert is to_po else "host.po"))
        assert [(e[1], e[3]) for e in got] == [("Hello.", "Hallo."), ("Bye.", "Tschuss."), ("Plain", "Schlicht")]
        texts.append([[line for line in e if "quvex-unit-id" not in line] for e in entries(text, comments=True)])
    assert texts[0] == texts[1]
    assert texts[0][0] == ["#. Shown on the start page", "#. second", 'msgid "Hello."', 'msgstr "Hallo."']
    assert texts[0][2] == ['msgid "Plain"', 'msgstr "Schlicht"']


@pytest.mark.parametrize("padding", [0, 20])
def test_xliff2_file_and_unit_notes_are_each_written_once(tmp_path, padding):
    # A text written as a translator comment is no extracted one, whichever came first; with many
    # notes as with few.
    def notes(spec):
        return "".join(f'<note from="po-translator">{t[2:]}</note>' if t.startswith("T:") else f"<note>{t}</note>"
                       for t in spec)
    pad = [f"p{i}" for i in range(padding)]
    doc = (DECL + '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">'
           f'<file id="f"><notes>{notes(["T:a", "b", "a", "b", "T:b"] + pad)}</notes>'
           + "".join(f'<unit id="u{i}"><notes>{notes(["c", "T:a", "b", "p1", "T:c"])}</notes><segment state="translated">'
                     f"<source>s{i}</source><target>t{i}</target></segment></unit>" for i in range(2))
           + "</file></xliff>")
    count, text = to_po(tmp_path, doc, "xliff")
    assert count == 2
    got = [[line for line in e if "quvex-unit-id" not in line] for e in entries(text, comments=True)]
    extracted = ["#. b"] + [f"#. {p}" for p in pad] + (["#. c"] if padding else ["#. c", "#. p1"])
    assert got == [["# a", "# b", "# c"] + extracted + [f'msgid "s{i}"', f'msgstr "t{i}"'] for i in range(2)]


def test_a_later_entry_with_a_context_and_an_empty_msgid_is_kept(tmp_path):
    po = tmp_path / "ctx.po"
    po.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
                  'msgid "Open"\nmsgstr "Offnen"\n\nmsgctxt "button"\nmsgid ""\nmsgstr "Leeren"\n\n'
                  'msgid "Close"\nmsgstr "Schliessen"\n')
    checked_po(po)
    want = polib_entries(po)
    assert [e[:2] for e in want] == [(None, "Open"), ("button", ""), (None, "Close")]
    out = tmp_path / "back.po"
    assert m.export_base_po(m.materialize_po(str(po)), str(out)) == 3
    checked_po(out)
    assert [e[:4] for e in polib_entries(out)] == [e[:4] for e in want]
    for fmt in ("xliff", "tmx"):
        mid = tmp_path / f"ctx.{fmt}"
        assert m.convert_interchange(str(po), str(mid), "po", fmt, mode="gettext", source_language="en") == 3
        assert m.convert_interchange(str(mid), str(out), fmt, "po") == 3
        checked_po(out)
        assert [e[:4] for e in polib_entries(out)] == [e[:4] for e in want], fmt


@pytest.mark.parametrize("plain, modified", [("ca", "ca@valencia"), ("be", "be@latin"), ("ca_ES", "ca_ES@valencia")])
def test_plural_categories_of_a_locale_with_a_modifier(tmp_path, plain, modified):
    po = tmp_path / "p.po"
    body = 'msgid "f"\nmsgid_plural "fs"\nmsgstr[0] "a"\nmsgstr[1] "b"\nmsgstr[2] "c"\n'
    cats = {}
    for locale in (plain, modified):
        po.write_text(f'msgid ""\nmsgstr ""\n"Language: {locale}\\n"\n\n' + body)
        doc = m.materialize_po(str(po))
        cats[locale] = [d.plural.category for d in doc.data.values()]
    assert None not in cats[plain] and cats[modified] == cats[plain]


SEVERAL_LANGUAGES = {
    "xliff": (DECL + '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
              '<file original="a" datatype="po" source-language="en" target-language="de"><body>'
              '<trans-unit id="y"><source>Yes</source><target>Ja</target></trans-unit></body></file>'
              '<file original="b" datatype="po" source-language="en" target-language="fr"><body>'
              '<trans-unit id="n"><source>No</source><target>Non</target></trans-unit></body></file></xliff>',
              "de", '"de", "fr"'),
    "tmx": (tmx('<tu tuid="y"><tuv xml:lang="en"><seg>Yes</seg></tuv><tuv xml:lang="de-DE"><seg>Ja</seg></tuv></tu>'
                '<tu tuid="n"><tuv xml:lang="en"><seg>No</seg></tuv><tuv xml:lang="fr-FR"><seg>Non</seg></tuv></tu>'),
            "de-DE", '"de-DE", "fr-FR"'),
}


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_a_catalog_holds_one_language(tmp_path, fmt):
    text, chosen, listed = SEVERAL_LANGUAGES[fmt]
    src, out, host = tmp_path / f"in.{fmt}", tmp_path / "out.po", tmp_path / "host.po"
    src.write_text(text)
    with pytest.raises(ValueError) as refused:
        m.convert_interchange(str(src), str(out), fmt, "po")
    assert str(refused.value) == (f"document has targets in several languages ({listed}); "
                                  "select a target locale for PO export")
    assert not out.exists()
    # A locale and its language are one language.
    variants = text.replace('"fr"', '"de-AT"').replace('"fr-FR"', '"de"')
    assert [e[3] for e in converted_entries(tmp_path, variants, fmt, to_po)] == ["Ja", "Non"]
    # So they are on the host document too (converted_entries wrote the variants to `src`).
    assert m.export_base_po(m.materialize_interchange(str(src), fmt), str(host)) == 2
    assert [e[3] for e in polib_entries(host)] == ["Ja", "Non"]
    assert language(checked_po(host)) == language(checked_po(tmp_path / "out.po"))
    # The host document names no target locale among its several: the export writes nothing.
    src.write_text(text)
    host.unlink()
    assert m.export_base_po(m.materialize_interchange(str(src), fmt), str(host)) is None and not host.exists()
    _, po = to_po(tmp_path, text, fmt, target_language=chosen)
    # Written as gettext spells it, on both routes.
    assert language(po) == [f'"Language: {chosen.replace("-", "_")}\\n"']
    assert [e[1:4] for e in polib_entries(out)] == [("Yes", "", "Ja"), ("No", "", "")]
    # A target locale chosen on the document: its texts only.
    doc = m.materialize_interchange(str(src), fmt)
    doc.target_locale = chosen
    assert m.export_base_po(doc, str(host)) == 2
    po = checked_po(host)
    assert language(po) == [f'"Language: {chosen.replace("-", "_")}\\n"']
    assert [e[1:4] for e in polib_entries(host)] == [("Yes", "", "Ja"), ("No", "", "")]
