"""export_base_interchange and export_stream_interchange through the module, over host stand-in
documents."""

import os

import pytest

from quvex.data import structure as st

S = st.TranslationStatus


def D(source, target=None, targets=None, **attrs):
    """A host Data with the named fields set (the stand-in's constructor is positional-only)."""
    d = st.Data(source, target, targets)
    for k, v in attrs.items():
        setattr(d, k, v)
    return d


def B(*args, extensions=None):
    b = st.BaseStructure(*args)
    if extensions is not None:
        b.extensions = extensions
    return b
DECL = '<?xml version="1.0" encoding="UTF-8"?>'
XLIFF_OPEN = DECL + '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'


@pytest.fixture
def mv(movaro):
    if not hasattr(movaro, "export_base_interchange"):
        pytest.skip("the interchange exports are not built")
    return movaro


def doc(data=None, source="en", target="de", locales=None, **ext):
    return B(source, target, {} if data is None else data,
                            ([target] if target else []) if locales is None else locales, extensions=ext)


def small_data():
    return {
        "greet": D("Hello & <you>", "Hallo\r\"du\"", status=S.TRANSLATED),
        "u2": D("Bye", None, status=S.DRAFT, extensions={"unit_id": "orig"}),
    }


def names(tmp_path):
    return sorted(os.listdir(tmp_path))


def old_target(tmp_path):
    path = tmp_path / "out.xml"
    path.write_bytes(b"old contents\n")
    return path


def test_base_export_golden_xliff_and_tmx(mv, tmp_path):
    out = tmp_path / "o.xlf"
    assert mv.export_base_interchange(doc(small_data()), str(out), "xliff") == 2
    assert out.read_text("utf-8") == (
        XLIFF_OPEN + '<file original="quvex" datatype="plaintext" source-language="en" target-language="de">'
        '<body>'
        '<trans-unit id="greet" xml:space="preserve"><source>Hello &amp; &lt;you&gt;</source>'
        '<target state="translated">Hallo&#13;&quot;du&quot;</target></trans-unit>'
        '<trans-unit id="u2" xmlns:quvex="urn:quvex:provenance:1" quvex:status="draft" '
        'quvex:original-unit-id="orig" xml:space="preserve"><source>Bye</source></trans-unit>'
        '</body></file></xliff>\n')
    d = doc(small_data())
    d.export_timestamp = "20260101T000000Z"
    d.data["u3"] = D("x", None, {"fr": st.TargetData("Salut"), "it": st.TargetData(None), "es": st.TargetData("")})
    out = tmp_path / "o.tmx"
    assert mv.export_base_interchange(d, str(out), "tmx") == 3
    assert out.read_text("utf-8") == (
        DECL + '<tmx version="1.4"><header creationtool="quvex" creationtoolversion="0.1" segtype="sentence" '
        'o-tmf="quvex" adminlang="en" srclang="en" datatype="text" creationdate="20260101T000000Z"></header><body>'
        '<tu tuid="greet"><prop type="x-status">translated</prop><tuv xml:lang="en"><seg>Hello &amp; &lt;you&gt;'
        '</seg></tuv><tuv xml:lang="de"><seg>Hallo&#13;&quot;du&quot;</seg></tuv></tu>'
        '<tu tuid="orig"><prop type="x-status">draft</prop><tuv xml:lang="en"><seg>Bye</seg></tuv></tu>'
        '<tu tuid="u3"><tuv xml:lang="en"><seg>x</seg></tuv><tuv xml:lang="fr"><seg>Salut</seg></tuv>'
        '<tuv xml:lang="es"><seg></seg></tuv></tu>'
        '</body></tmx>\n')


def test_base_export_datatype_and_empty_data(mv, tmp_path):
    out = tmp_path / "o.xlf"
    data = {"a": D("x", extensions={"data_type": "html"}), "b": D("y", extensions={"data_type": "x"})}
    mv.export_base_interchange(doc(data), str(out), "xliff")
    assert 'datatype="html"' in out.read_text("utf-8")
    assert mv.export_base_interchange(doc(), str(out), "xliff") == 0
    assert out.read_text("utf-8").endswith('target-language="de"><body></body></file></xliff>\n')
    assert mv.export_base_interchange(doc(), str(out), "tmx") == 0
    assert out.read_text("utf-8").endswith("</header><body></body></tmx>\n")


class DictSub(dict):
    pass


@pytest.mark.parametrize("fmt, document", [
    ("xliff", doc(source="")),
    ("tmx", doc(source="")),
    ("xliff", doc(target=None, locales=["de", "fr"])),
    ("tmx", doc(target="de", locales=["de", "fr"])),
    ("xliff", doc(target=None)),
    ("xliff", doc(target=None, input_format="DOCX")),
    ("xliff", doc(bad="a\x01")),
    ("tmx", doc(target="de\x02")),
    ("xliff", doc({"a": D("x", extensions={"data_type": "h\x01"})})),
])
def test_base_export_none_touches_no_file(mv, tmp_path, fmt, document):
    target = old_target(tmp_path)
    assert mv.export_base_interchange(document, str(target), fmt) is None
    assert target.read_bytes() == b"old contents\n" and names(tmp_path) == ["out.xml"]


def test_base_export_office_without_target_and_tmx_without_target(mv, tmp_path):
    out = tmp_path / "o.xlf"
    assert mv.export_base_interchange(doc({"a": D("x")}, target=None, input_format="docx"), str(out),
                                      "xliff") == 1
    assert 'source-language="en"><body>' in out.read_text("utf-8")
    assert mv.export_base_interchange(doc({"a": D("x")}, target=None), str(out), "tmx") == 1


@pytest.mark.parametrize("fmt, data, exc, text", [
    ("XLIFF", {}, ValueError, 'format_name must be \'tmx\' or \'xliff\', got "XLIFF"'),
    ("xliff", [("a", D("x"))], ValueError, "BaseStructure.data must be a dict"),
    ("xliff", {1: D("x")}, TypeError, None),
])
def test_base_export_refusals_create_no_file(mv, tmp_path, fmt, data, exc, text):
    target = tmp_path / "o.xlf"
    with pytest.raises(exc) as e:
        mv.export_base_interchange(doc(data), str(target), fmt)
    if text:
        assert str(e.value) == text
    assert names(tmp_path) == []


def test_base_export_accepts_dict_subclass(mv, tmp_path):
    assert mv.export_base_interchange(doc(DictSub(a=D("x"))), str(tmp_path / "o"), "tmx") == 1


@pytest.mark.parametrize("count", [255, 256, 257, 300, 513])
def test_base_export_counts_across_chunks(mv, tmp_path, count):
    out = tmp_path / "o.xlf"
    data = {f"u{i}": D(f"s{i}") for i in range(count)}
    assert mv.export_base_interchange(doc(data), str(out), "xliff") == count
    text = out.read_text("utf-8")
    assert text.count("<trans-unit ") == count and text.endswith("</xliff>\n")
    assert f'id="u{count - 1}"' in text


def test_base_export_large_units_are_chunked_by_memory(mv, tmp_path):
    big = "x" * (9 << 20)
    data = {"a": D(big), "b": D(big), "c": D("y")}
    out = tmp_path / "o.tmx"
    assert mv.export_base_interchange(doc(data), str(out), "tmx") == 3
    assert out.stat().st_size > 18 << 20


class Exploding:
    """A Data stand-in whose source raises when read."""

    def __getattr__(self, name):
        raise RuntimeError("boom")


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
@pytest.mark.parametrize("where", [0, 9, 300])
def test_base_export_stop_midway_keeps_old_target(mv, tmp_path, fmt, where):
    data = {f"u{i}": D(f"s{i}") for i in range(400)}
    target = old_target(tmp_path)
    # A unit the writer cannot carry gives None; one that cannot be read raises; neither may leave
    # a part of a document in place of the old target.
    data[f"u{where}"] = D("c", comments=[st.Comment("note")])
    assert mv.export_base_interchange(doc(data), str(target), fmt) is None
    assert target.read_bytes() == b"old contents\n" and names(tmp_path) == ["out.xml"]
    data[f"u{where}"] = Exploding()
    with pytest.raises(RuntimeError, match="boom"):
        mv.export_base_interchange(doc(data), str(target), fmt)
    assert target.read_bytes() == b"old contents\n" and names(tmp_path) == ["out.xml"]


def test_base_export_xml_unclean_unit_and_tags(mv, tmp_path):
    target = old_target(tmp_path)
    assert mv.export_base_interchange(doc({"a": D("x\x01")}), str(target), "xliff") is None
    tags = st.Tags({}, {}, [st.TextPart("x")], [])
    # XLIFF takes the Office rules (plain tags allowed); TMX refuses any tags.
    assert mv.export_base_interchange(doc({"a": D("x", tags=tags)}), str(target), "xliff") == 1
    assert mv.export_base_interchange(doc({"a": D("x", tags=tags)}), str(target), "tmx") is None


def test_base_export_unwritable_target(mv, tmp_path):
    with pytest.raises(OSError):
        mv.export_base_interchange(doc({"a": D("x")}), str(tmp_path / "no" / "o.xlf"), "xliff")


def test_base_export_dict_changed_during_read(mv, tmp_path):
    data = {f"u{i}": D(f"s{i}") for i in range(10)}

    class Growing(st.Data):
        def __getattribute__(self, name):
            if name == "extensions":
                data["new"] = D("n")
            return object.__getattribute__(self, name)

    data["u5"] = Growing("g")
    with pytest.raises(BaseException, match="^dictionary changed size during iteration$") as e:
        mv.export_base_interchange(doc(data), str(tmp_path / "o"), "xliff")
    assert not isinstance(e.value, Exception)
    assert names(tmp_path) == []


# --- Office stream export ---------------------------------------------------------------------

class OfficeDoc(st.BaseStructure):
    def __init__(self, items, target="de", locales=None, input_format="docx"):
        super().__init__("en", target, {}, ([target] if target else []) if locales is None else locales)
        self.extensions = {"input_format": input_format}
        self.items = items


def test_stream_export_writes_selected_targets(mv, tmp_path):
    items = [
        ("one", D("Hello", None, {"de-DE": st.TargetData("Hallo", S.TRANSLATED)}, status=S.NEW)),
        ("two", D("Bye", None, {"de": st.TargetData("alt", S.NEW), "fr": st.TargetData("x", S.NEW)},
                        status=S.APPROVED, extensions={"data_type": "ignored"})),
    ]
    out = tmp_path / "o.xlf"
    assert mv.export_stream_interchange(OfficeDoc(iter(items), target="fr"), str(out), "xliff") == 2
    assert out.read_text("utf-8") == (
        XLIFF_OPEN + '<file original="quvex" datatype="plaintext" source-language="en" target-language="fr">'
        '<body><trans-unit id="one" xml:space="preserve"><source>Hello</source><target state="translated">Hallo</target>'
        '</trans-unit><trans-unit id="two" xml:space="preserve"><source>Bye</source><target state="new">x</target></trans-unit>'
        '</body></file></xliff>\n')


def test_stream_export_datatype_from_first_item_and_empty_stream(mv, tmp_path):
    out = tmp_path / "o.xlf"
    items = (x for x in [("a", D("x", extensions={"data_type": "html"}))])
    assert mv.export_stream_interchange(OfficeDoc(items), str(out), "xliff") == 1
    assert 'datatype="html"' in out.read_text("utf-8")
    assert mv.export_stream_interchange(OfficeDoc([]), str(out), "xliff") == 0
    assert out.read_text("utf-8") == (
        XLIFF_OPEN + '<file original="quvex" datatype="plaintext" source-language="en" target-language="de">'
        '<body></body></file></xliff>\n')


@pytest.mark.parametrize("document, fmt", [
    (OfficeDoc([]), "tmx"),
    (OfficeDoc([], input_format="DOCX"), "xliff"),
    (OfficeDoc([], input_format="xliff"), "xliff"),
    (OfficeDoc([], target=None, locales=["de", "fr"]), "xliff"),
    (OfficeDoc([], target=None, locales=["de"]), "xliff"),
    (OfficeDoc([], target="d\x01"), "xliff"),
])
def test_stream_export_none_touches_no_file(mv, tmp_path, document, fmt):
    target = old_target(tmp_path)
    assert mv.export_stream_interchange(document, str(target), fmt) is None
    assert target.read_bytes() == b"old contents\n" and names(tmp_path) == ["out.xml"]


def test_stream_export_empty_source_locale_is_none(mv, tmp_path):
    d = OfficeDoc([])
    d.source_locale = ""
    assert mv.export_stream_interchange(d, str(tmp_path / "o"), "xliff") is None
    assert names(tmp_path) == []


BAD_ITEMS = [
    (["u", D("x")], ValueError, "Office stream items must be (unit_id, Data) tuples"),
    (("u", D("x"), 1), ValueError, "Office stream items must be (unit_id, Data) tuples"),
    ((5, D("x")), TypeError, None),
    (("u", D("x", comments=[st.Comment("c")])), ValueError,
     'Office unit "u" cannot be represented by the native XLIFF exporter'),
    (("u", D("x\x01")), ValueError, 'Office unit "u" contains a character not permitted in XML 1.0'),
]


@pytest.mark.parametrize("position", [0, 1, 300])
@pytest.mark.parametrize("item, exc, text", BAD_ITEMS)
def test_stream_export_bad_item_keeps_old_target(mv, tmp_path, position, item, exc, text):
    items = [(f"g{i}", D(f"s{i}")) for i in range(position)] + [item, ("after", D("y"))]
    target = old_target(tmp_path)
    with pytest.raises(exc) as e:
        mv.export_stream_interchange(OfficeDoc(iter(items)), str(target), "xliff")
    if text:
        assert str(e.value) == text
    assert target.read_bytes() == b"old contents\n" and names(tmp_path) == ["out.xml"]


def test_stream_export_bad_datatype_and_iterator_errors(mv, tmp_path):
    # The datatype is a unit extension, so the unit's own check catches it first.
    item = ("a", D("x", extensions={"data_type": "h\x01"}))
    with pytest.raises(ValueError, match='^Office unit "a" contains a character not permitted in XML 1.0$'):
        mv.export_stream_interchange(OfficeDoc([item]), str(tmp_path / "o"), "xliff")

    def failing():
        yield ("a", D("x"))
        raise KeyError("gone")

    with pytest.raises(KeyError):
        mv.export_stream_interchange(OfficeDoc(failing()), str(tmp_path / "o"), "xliff")
    with pytest.raises(TypeError):
        mv.export_stream_interchange(OfficeDoc(5), str(tmp_path / "o"), "xliff")
    plain = B("en", "de", {}, ["de"], extensions={"input_format": "docx"})
    with pytest.raises(AttributeError):
        mv.export_stream_interchange(plain, str(tmp_path / "o"), "xliff")
    assert names(tmp_path) == []


# --- round trip with the materializer -----------------------------------------------------------

@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_materialized_structure_round_trips(mv, tmp_path, fmt):
    # "u2" has a unit id of its own ("orig"): XLIFF keeps it in a provenance attribute, TMX as tuid.
    first = tmp_path / f"a.{fmt}"
    assert mv.export_base_interchange(doc(small_data()), str(first), fmt) == 2
    structure = mv.materialize_interchange(str(first), fmt)
    second = tmp_path / f"b.{fmt}"
    assert mv.export_base_interchange(structure, str(second), fmt) == 2
    again = mv.materialize_interchange(str(second), fmt)
    assert again.data == structure.data
    assert (again.source_locale, again.target_locale) == (structure.source_locale, structure.target_locale)
    # The original id survives the second round trip, written as the first export wrote it.
    original = 'quvex:original-unit-id="orig"' if fmt == "xliff" else 'tuid="orig"'
    for path in (first, second):
        assert original in path.read_text("utf-8"), path


def projected(mv, target):
    p = mv.project_data_placeholders(D("Hello %s", target), syntaxes=["c-printf"])
    return p


def test_placeholders_resolved_before_writing(mv, tmp_path):
    out = tmp_path / "o.xlf"
    unit = projected(mv, "Hallo %s")
    assert unit.source == "Hello {QUVEX_P1}"
    assert mv.export_base_interchange(doc({"a": unit}), str(out), "xliff") == 1
    assert "<source>Hello %s</source><target>Hallo %s</target>" in out.read_text("utf-8")
    assert mv.export_stream_interchange(OfficeDoc([("a", unit)]), str(out), "xliff") == 1
    assert "<source>Hello %s</source><target>Hallo %s</target>" in out.read_text("utf-8")


@pytest.mark.parametrize("stream", [False, True])
def test_unresolvable_placeholder_raises_and_keeps_target(mv, tmp_path, stream):
    bad = projected(mv, None)
    bad.targets = {"de": st.TargetData("Hallo {QUVEX_P2}")}
    target = old_target(tmp_path)
    with pytest.raises(ValueError, match=r"^translated target contains unknown projected placeholder token "
                                         r"\{QUVEX_P2\}$"):
        if stream:
            mv.export_stream_interchange(OfficeDoc([("ok", D("x")), ("a", bad)]), str(target), "xliff")
        else:
            mv.export_base_interchange(doc({"ok": D("x"), "a": bad}), str(target), "xliff")
    assert target.read_bytes() == b"old contents\n" and names(tmp_path) == ["out.xml"]


def test_every_xliff_writer_keeps_white_space_for_standard_readers(mv, tmp_path):
    from test_convert_interchange import external_check
    texts = ("  two  spaces\nline ", "\ttab\n\n end")
    data = {"a": D(texts[0], texts[1], status=S.TRANSLATED)}
    po = tmp_path / "c.po"
    po.write_text('msgid ""\nmsgstr ""\n"Language: de\\n"\n\nmsgid "  two  spaces\\nline "\nmsgstr "\\ttab\\n\\n end"\n')
    outputs = {
        "base": lambda out: mv.export_base_interchange(doc(data), out, "xliff"),
        "stream": lambda out: mv.export_stream_interchange(
            OfficeDoc([("a", D(texts[0], None, {"de": st.TargetData(texts[1], S.TRANSLATED)}))]), out, "xliff"),
        "po": lambda out: mv.convert_interchange(str(po), out, "po", "xliff", mode="gettext"),
        "po-document": lambda out: mv.export_base_po_interchange(mv.materialize_po(str(po)), out, "xliff"),
    }
    for name, write in outputs.items():
        out = str(tmp_path / f"{name}.xlf")
        assert write(out) == 1, name
        assert external_check(out, True) == [texts], name
        assert out_units(mv, out) == [texts], name
        if not name.startswith("po"):  # a PO-flavoured file does not convert to plain XLIFF
            again = str(tmp_path / f"{name}.again.xlf")
            assert mv.convert_interchange(out, again, "xliff", "xliff") == 1
            assert open(again).read().count('xml:space="preserve"') == 1, name


def out_units(mv, path):
    return [(u[2], u[4][0][1] if u[4] else u[3]) for u in mv.Reader(path, "xliff").read_batch()]
