"""export_base_po_interchange: host documents that came from a catalog, written as PO-flavoured XLIFF
and TMX, checked against xmllint and Translate Toolkit, and refused before any file is touched."""

import os
import shutil
import subprocess

import pytest

from quvex.data import structure as st
from test_convert_interchange import external_check, msgcat_parts, real_catalogs

T = st.TranslationStatus


def unit(source, target=None, status=T.TRANSLATED, extensions=None, comments=None):
    return st.Data(source, target, {}, None, None, st.Meta(), status, comments or [], None, None, extensions or {})


def doc(data, source="en", target="de", targets=(), extensions=None):
    ext = {"input_format": "po"}
    ext.update(extensions or {})
    return st.BaseStructure(source, target, data, list(targets), "0.1", "", "", None, None, [], ext)


def sample(**extensions):
    translator = st.Comment("check <b>", None, None, None, {"po_comment_kind": "translator"})
    developer = st.Comment("dev", None, None, None, {"po_comment_kind": "extracted"})
    plural = {"po_msgid_plural": "files"}
    return doc({
        "Hi & <you>": unit("Hi & <you>", "Hallo", extensions={"flags": "c-format", "references": "a.c:1"},
                           comments=[translator, developer]),
        "k2": unit("Quit", None, status=T.NEW, extensions={"po_msgctxt": "menu"}),
        # A plural index without an entry index: the forms group under the id before its last "[".
        "file": unit("file", "Datei", extensions=dict(plural, gettext_index="0")),
        "file[1]": unit("files", "Dateien", status=T.DRAFT, extensions=dict(plural, gettext_index="1")),
    }, extensions={"po_metadata_json": '{"Project-Id-Version": "p"}', **extensions})


JSON = ("{&quot;Content-Transfer-Encoding&quot;:&quot;8bit&quot;,&quot;Content-Type&quot;:&quot;text/plain; "
        "charset=UTF-8&quot;,&quot;Language&quot;:&quot;de&quot;,&quot;Project-Id-Version&quot;:&quot;p&quot;}")

XLIFF = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
    '<file original="{original}" datatype="po" source-language="en" target-language="de"><header>'
    '<prop-group name="quvex-gettext-header"><prop prop-type="x-po-metadata-json">' + JSON + '</prop>'
    '</prop-group></header><body>'
    '<trans-unit id="po-0" xml:space="preserve" approved="yes"><source>Hi &amp; &lt;you&gt;</source>'
    '<target state="translated">Hallo</target><context-group name="po-reference" purpose="location">'
    '<context context-type="sourcefile">a.c</context><context context-type="linenumber">1</context></context-group>'
    '<context-group name="quvex-gettext" purpose="information">'
    '<context context-type="x-po-msgid">Hi &amp; &lt;you&gt;</context>'
    '<context context-type="x-po-flags">c-format</context>'
    '<context context-type="x-po-references">a.c:1</context></context-group>'
    '<note from="po-translator">check &lt;b&gt;</note><note from="developer">dev</note></trans-unit>'
    '<trans-unit id="po-1" xml:space="preserve"><source>Quit</source><context-group name="quvex-gettext" purpose="information">'
    '<context context-type="x-po-msgid">Quit</context><context context-type="x-quvex-unit-id">k2</context>'
    '<context context-type="x-po-msgctxt">menu</context></context-group></trans-unit>'
    '<group id="po-2" restype="x-gettext-plurals">'
    '<trans-unit id="po-2[0]" xml:space="preserve"><source>file</source><target state="needs-translation">Datei</target>'
    '<context-group name="quvex-gettext" purpose="information"><context context-type="x-po-msgid">file</context>'
    '<context context-type="x-po-msgid-plural">files</context><context context-type="x-po-plural-index">0'
    '</context><context context-type="x-po-entry-index">2</context>'
    '<context context-type="x-po-flags">fuzzy</context></context-group></trans-unit>'
    '<trans-unit id="po-2[1]" xml:space="preserve"><source>files</source><target state="needs-translation">Dateien</target>'
    '<context-group name="quvex-gettext" purpose="information"><context context-type="x-po-msgid">file</context>'
    '<context context-type="x-po-msgid-plural">files</context><context context-type="x-po-plural-index">1'
    '</context><context context-type="x-po-entry-index">2</context>'
    '<context context-type="x-po-flags">fuzzy</context></context-group></trans-unit>'
    '</group></body></file></xliff>\n'
)

TMX = (
    '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header creationtool="quvex" '
    'creationtoolversion="0.5.4" segtype="sentence" o-tmf="quvex-gettext" adminlang="en" srclang="en" '
    'datatype="text"><prop type="x-po-metadata-json">' + JSON + '</prop></header><body>'
    '<tu tuid="po-0"><prop type="x-po-msgid">Hi &amp; &lt;you&gt;</prop><prop type="x-po-flags">c-format</prop>'
    '<prop type="x-po-references">a.c:1</prop><prop type="x-po-translator-comment">check &lt;b&gt;</prop>'
    '<prop type="x-po-extracted-comment">dev</prop><tuv xml:lang="en"><seg>Hi &amp; &lt;you&gt;</seg></tuv>'
    '<tuv xml:lang="de"><seg>Hallo</seg></tuv><note>check &lt;b&gt;</note><note>dev</note></tu>'
    '<tu tuid="po-1"><prop type="x-quvex-unit-id">k2</prop><prop type="x-po-msgid">Quit</prop>'
    '<prop type="x-po-msgctxt">menu</prop><tuv xml:lang="en"><seg>Quit</seg></tuv></tu>'
    '<tu tuid="po-2[0]"><prop type="x-po-msgid">file</prop><prop type="x-po-msgid-plural">files</prop>'
    '<prop type="x-po-plural-index">0</prop><prop type="x-po-entry-index">2</prop>'
    '<prop type="x-po-flags">fuzzy</prop><tuv xml:lang="en"><seg>file</seg></tuv>'
    '<tuv xml:lang="de"><seg>Datei</seg></tuv></tu>'
    '<tu tuid="po-2[1]"><prop type="x-po-msgid">file</prop><prop type="x-po-msgid-plural">files</prop>'
    '<prop type="x-po-plural-index">1</prop><prop type="x-po-entry-index">2</prop>'
    '<prop type="x-po-flags">fuzzy</prop><tuv xml:lang="en"><seg>files</seg></tuv>'
    '<tuv xml:lang="de"><seg>Dateien</seg></tuv></tu></body></tmx>\n'
)

PAIRS = [("Hi & <you>", "Hallo"), ("Quit", None), ("file", "Datei"), ("files", "Dateien")]


@pytest.mark.parametrize("fmt,golden", [("xliff", XLIFF), ("tmx", TMX)])
def test_golden_bytes_read_back_by_the_oracles(movaro, tmp_path, fmt, golden):
    out = tmp_path / f"out.{fmt}"
    out.write_text("old and longer than nothing")
    assert movaro.export_base_po_interchange(sample(), str(out), fmt) == 4
    assert out.read_bytes().decode("utf-8") == golden.replace("{original}", "quvex")
    assert os.listdir(tmp_path) == [out.name]
    pairs = external_check(str(out), fmt == "xliff")
    if pairs is not None:
        assert [(a, b or None) for a, b in pairs] == PAIRS


@pytest.mark.parametrize("extensions,original", [
    ({"source_path": "po/de.po", "resource_key": "res"}, "po/de.po"),
    ({"resource_key": "res &amp"}, "res &amp;amp"),
    ({}, "quvex"),
])
def test_xliff_original_name(movaro, tmp_path, extensions, original):
    out = tmp_path / "o.xlf"
    movaro.export_base_po_interchange(sample(**extensions), str(out), "xliff")
    assert out.read_text() == XLIFF.replace("{original}", original)


@pytest.mark.parametrize("mode,pairs", [
    ("source", [("Hi & <you>", None), ("Quit", None), ("file", None), ("files", None)]),
    # The msgid is the unit id in this mode, and an untranslated entry keeps it as its source.
    ("msgid_as_id", [("Hallo", None), ("k2", None), ("Datei", None), ("Dateien", None)]),
])
def test_mode_from_the_import_mode_extension(movaro, tmp_path, mode, pairs):
    out = tmp_path / "o.tmx"
    assert movaro.export_base_po_interchange(sample(po_import_mode=mode), str(out), "tmx") == 4
    got = external_check(str(out), False)
    if got is not None:
        assert [(a, b or None) for a, b in got] == pairs
    assert out.read_text().count("<tuv ") == 4


def test_domain_header_unit_is_a_unit(movaro, tmp_path):
    header = unit("Project-Id-Version: p\n", extensions={"xliff_restype": "x-gettext-domain-header"})
    out = tmp_path / "o.xlf"
    assert movaro.export_base_po_interchange(doc({"hdr": header}), str(out), "xliff") == 1
    assert '<trans-unit id="po-0" xml:space="preserve"><source>Project-Id-Version: p\n</source>' in out.read_text()


BAD = "a\u0001b"


@pytest.mark.parametrize("document,label", [
    (lambda: sample(po_metadata_json='{"X-Bad": "a\\u0001b"}'), "PO metadata value"),
    (lambda: sample(po_metadata_json='{"X\\u0001": "v"}'), "PO metadata key"),
    (lambda: doc({"k": unit(BAD)}), "PO msgid"),
    (lambda: doc({"k": unit("ok", BAD)}), "PO msgstr"),
    (lambda: doc({"k": unit("ok", extensions={"po_msgctxt": BAD})}), "PO msgctxt"),
    (lambda: doc({"k": unit("ok", extensions={"references": "a\u0001.c:1"})}), "PO reference path"),
    (lambda: doc({"k": unit("ok", comments=[st.Comment(BAD)])}), "PO entry field"),
    # Texts that reach the document header are checked too, not only the fields and entries.
    (lambda: sample(po_header_translator_comments="fine\n" + BAD), "PO header comment"),
    (lambda: sample(source_path=BAD), "PO file name"),
    (lambda: doc({}, source=BAD), "PO source locale"),
])
@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_character_outside_xml_leaves_the_target(movaro, tmp_path, document, label, fmt):
    d = document()
    if label == "PO file name" and fmt == "tmx":
        # TMX has no file name: nothing to refuse.
        assert movaro.export_base_po_interchange(d, str(tmp_path / "t"), fmt) == 4
        return
    out = tmp_path / "existing"
    out.write_bytes(b"keep\x00me")
    with pytest.raises(ValueError) as e:
        movaro.export_base_po_interchange(d, str(out), fmt)
    assert str(e.value) == f"{label} contains U+0001, which is not permitted in XML 1.0"
    assert out.read_bytes() == b"keep\x00me" and os.listdir(tmp_path) == ["existing"]


def test_none_and_argument_errors_touch_nothing(movaro, tmp_path):
    out = tmp_path / "o"
    out.write_text("keep")
    good = sample()
    with pytest.raises(ValueError) as e:
        movaro.export_base_po_interchange(good, str(out), "XLIFF")
    assert str(e.value) == "format_name must be 'tmx' or 'xliff', got \"XLIFF\""
    for name, value in (("target_path", None), ("output_format", b"tmx")):
        args = {"document": good, "target_path": str(out), "output_format": "tmx", name: value}
        with pytest.raises(TypeError) as e:
            movaro.export_base_po_interchange(**args)
        assert f"while processing '{name}'" in e.value.__notes__
    for d in (doc({}, target=None, targets=["de", "fr"]), doc({}, extensions={"input_format": "xliff"}),
              st.BaseStructure("en", "de", {}, [], "0.1", "", "", None, None, [], {})):
        assert movaro.export_base_po_interchange(d, str(out), "xliff") is None
    with pytest.raises(ValueError, match="^PO mode must be .*got \"Auto\"$"):
        movaro.export_base_po_interchange(doc({}, extensions={"po_import_mode": "Auto"}), str(out), "tmx")
    with pytest.raises(ValueError, match="^BaseStructure.data must be a dict$"):
        movaro.export_base_po_interchange(doc([]), str(out), "tmx")
    with pytest.raises(TypeError):
        movaro.export_base_po_interchange(doc({1: unit("x")}), str(out), "tmx")
    with pytest.raises(AttributeError):
        movaro.export_base_po_interchange(object(), str(out), "tmx")
    assert out.read_text() == "keep" and os.listdir(tmp_path) == ["o"]
    with pytest.raises(OSError) as e:
        movaro.export_base_po_interchange(good, str(tmp_path / "missing" / "o.xlf"), "xliff")
    assert type(e.value) is OSError
    # Several target locales are fine once one is chosen; none at all are fine too.
    assert movaro.export_base_po_interchange(doc({}, targets=["de", "fr"]), str(out), "tmx") == 0
    assert movaro.export_base_po_interchange(doc({"k": unit("x", "y")}, target=None), str(out), "xliff") == 1
    assert "target-language" not in out.read_text()


@pytest.mark.skipif(not shutil.which("msgunfmt"), reason="gettext is not installed")
@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_real_catalogs_through_the_host_document_and_back(movaro, tmp_path, fmt):
    """materialize_po, this export, then convert_interchange back to PO gives gettext's own catalog."""
    converted = 0
    for mo in real_catalogs(4):
        po, mid, back = (str(tmp_path / n) for n in ("real.po", f"real.{fmt}", "back.po"))
        subprocess.run(["msgunfmt", mo, "-o", po], check=True)
        document = movaro.materialize_po(po, "en", "xx")
        try:
            n = movaro.export_base_po_interchange(document, mid, fmt)
        except ValueError as e:
            assert "which is not permitted in XML 1.0" in str(e) and not os.path.exists(mid)
            continue
        converted += 1
        assert n == len(document.data)
        pairs = external_check(mid, fmt == "xliff")
        if pairs is not None:
            # Every unit declares its white space preserved: the toolkit reads the texts exactly.
            assert pairs == [(d.source, d.target or None) for d in document.data.values()], mo
        assert movaro.convert_interchange(mid, back, fmt, "po") > 0
        subprocess.run(["msgfmt", "-c", "-o", os.devnull, back], check=True)
        (a_head, a_body), (b_head, b_body) = msgcat_parts(po), msgcat_parts(back)
        assert b_body == a_body, mo
        # The export sets the Language field to the document's target locale.
        assert {h for h in a_head if not h.startswith('"Language:')} <= b_head, mo
        os.remove(mid)
    assert converted


def test_tmx_without_a_target_locale_refuses_translations(movaro, tmp_path):
    # A tuv needs a language: translations are refused rather than dropped under a positive count.
    header = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
    bare, translated = tmp_path / "bare.po", tmp_path / "translated.po"
    bare.write_text(header + 'msgid "Open"\nmsgstr ""\n\nmsgid "f"\nmsgid_plural "fs"\nmsgstr[0] ""\nmsgstr[1] ""\n')
    translated.write_text(header + 'msgid "Open"\nmsgstr ""\n\nmsgid "f"\nmsgid_plural "fs"\nmsgstr[0] ""\n'
                          'msgstr[1] "Dateien"\n')
    out = tmp_path / "out.tmx"
    out.write_text("keep")
    message = "^TMX export requires a locale for the selected target$"
    with pytest.raises(ValueError, match=message):
        movaro.convert_interchange(str(translated), str(out), "po", "tmx", mode="gettext")
    with pytest.raises(ValueError, match=message):
        movaro.export_base_po_interchange(movaro.materialize_po(str(translated)), str(out), "tmx")
    assert out.read_text() == "keep" and sorted(os.listdir(tmp_path)) == ["bare.po", "out.tmx", "translated.po"]
    # With a locale, or without translations, or in a mode that carries none, it is written.
    assert movaro.convert_interchange(str(translated), str(out), "po", "tmx", target_language="pt_BR",
                                      mode="auto") == 3
    assert '<tuv xml:lang="pt_BR"><seg>Dateien</seg></tuv>' in out.read_text()
    assert external_check(str(out), False) in (None, [("Open", None), ("f", None), ("fs", "Dateien")])
    for path, mode in ((bare, "gettext"), (translated, "source")):
        assert movaro.convert_interchange(str(path), str(out), "po", "tmx", mode=mode) == 3
        assert out.read_text().count("<tuv ") == 3
    assert movaro.convert_interchange(str(translated), str(out), "po", "xliff", mode="gettext") == 3
