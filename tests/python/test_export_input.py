"""What the interchange exports read from host documents: header, datatype, Office stream items."""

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


def office_doc(**over):
    doc = B("en", "de", {}, ["de"], extensions={"input_format": "docx"})
    for k, v in over.items():
        setattr(doc, k, v)
    return doc


class Recording:
    """A document that logs each attribute read, so the reading order is seen."""

    def __init__(self, doc, log):
        self._doc, self._log = doc, log

    def __getattr__(self, name):
        self._log.append(name)
        return getattr(self._doc, name)


def test_header_fields_and_reading_order(testmod):
    log = []
    doc = B("en-US", None, {}, ("de",), "2.0", "tool", "now", None, "de", ["de"],
                           {"input_format": "pptx", "k": "v"})
    h = testmod.export_header(Recording(doc, log))
    assert log == ["source_locale", "format_version", "target_locale", "source_language", "target_language",
                   "target_locales", "target_languages", "export_origin", "export_timestamp", "extensions"]
    assert h == {"source_locale": "en-US", "format_version": "2.0", "target_locale": None,
                 "source_language": None, "target_language": "de", "target_locales": ["de"],
                 "target_languages": ["de"], "export_origin": "tool", "export_timestamp": "now",
                 "extensions": [("input_format", "pptx"), ("k", "v")]}


class DictSub(dict):
    pass


@pytest.mark.parametrize("attr, value, exc, text", [
    ("source_locale", None, TypeError, None),
    ("target_locale", 3, TypeError, None),
    ("target_locales", "de", TypeError, None),
    ("target_languages", ["de", 1], TypeError, None),
    ("extensions", [("a", "b")], ValueError, "extensions must be a dict"),
    ("extensions", {"a": 1}, TypeError, None),
    ("export_timestamp", None, TypeError, None),
])
def test_header_refusals(testmod, attr, value, exc, text):
    with pytest.raises(exc) as e:
        testmod.export_header(office_doc(**{attr: value}))
    if text:
        assert str(e.value) == text


def test_header_missing_attribute_and_dict_subclass(testmod):
    doc = office_doc()
    del doc.export_origin
    with pytest.raises(AttributeError):
        testmod.export_header(doc)
    assert testmod.export_header(office_doc(extensions=DictSub(a="b")))["extensions"] == [("a", "b")]


@pytest.mark.parametrize("data, want", [
    ({}, "plaintext"),
    ({"a": D("x", extensions={"data_type": "html"}), "b": D("y", extensions={"data_type": "x"})},
     "html"),
    ({"a": D("x", extensions={"other": "html"}), "b": D("y", extensions={"data_type": "x"})},
     "plaintext"),
])
def test_document_data_type_from_first_unit(testmod, data, want):
    assert testmod.export_data_type(data) == want


def test_document_data_type_refuses_bad_extensions(testmod):
    d = D("x")
    d.extensions = ["data_type"]
    with pytest.raises(ValueError, match="^extensions must be a dict$"):
        testmod.export_data_type({"a": d})


def test_item_is_prepared(testmod):
    d = D("Hello", None, {"de-DE": st.TargetData("Hallo", S.TRANSLATED)}, status=S.NEW,
                extensions={"data_type": "html", "k": "v"})
    got = testmod.export_stream_item(("u1", d), office_doc(target_locale="fr", target_locales=["fr"]))
    assert got == ("u1", "Hello", "Hallo", "translated", [], [("data_type", "html"), ("k", "v"), ("unit_id", "u1")],
                   "html")


class TupleSub(tuple):
    pass


@pytest.mark.parametrize("item, exc, text", [
    (["u", D("x")], ValueError, "Office stream items must be (unit_id, Data) tuples"),
    (("u", D("x"), None), ValueError, "Office stream items must be (unit_id, Data) tuples"),
    (("u",), ValueError, "Office stream items must be (unit_id, Data) tuples"),
    ((5, D("x")), TypeError, None),
    (("u", "not data"), AttributeError, None),
    (("say \"hi\"", D("x", comments=[st.Comment("c")])), ValueError,
     'Office unit "say \\"hi\\"" cannot be represented by the native XLIFF exporter'),
    (("u", D("x", extensions={"property.x": "1"})), ValueError,
     'Office unit "u" cannot be represented by the native XLIFF exporter'),
    (("u", D("a\x01b")), ValueError, 'Office unit "u" contains a character not permitted in XML 1.0'),
    (("u\ufffe", D("ab")), ValueError,
     'Office unit "u\\u{fffe}" contains a character not permitted in XML 1.0'),
])
def test_item_refusals(testmod, item, exc, text):
    with pytest.raises(exc) as e:
        testmod.export_stream_item(item, office_doc())
    if text:
        assert str(e.value) == text


def test_item_tuple_subclass_and_propertyx(testmod):
    item = TupleSub(("u", D("x", extensions={"propertyx": "1"})))
    assert testmod.export_stream_item(item, office_doc())[5] == [("propertyx", "1"), ("unit_id", "u")]


def test_office_targets_need_a_header_target_locale(testmod):
    d = D("x", None, {"de": st.TargetData("y")})
    with pytest.raises(ValueError, match="cannot be represented"):
        testmod.export_stream_item(("u", d), office_doc(target_locale=None, target_locales=[]))
