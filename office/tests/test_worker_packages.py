"""What a package says of itself: its main part by the package relationship, the values its
content controls are bound to, and copies the worker can read again."""

import os
import random
import struct
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

from worker_client import (DECL, DOCX_MAIN, P, PPTX_MAIN, R, W, WORKER, ap, ar, content_types, docx_entries,
                           extract, pptx_entries, pslide, ptext, reinsert, reinsert_request, rels, units, wdoc, wp,
                           wpart, wr, write_zip)
from test_worker_libreoffice import pdf_lines

QP = "Quvex.Office.Core.OfficePackageException: "
NS_CP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
NS_DC = "http://purl.org/dc/elements/1.1/"
CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
CORE_ID = "{6C3C8BC8-F283-45AE-878A-BAB7291924A1}"
ITEM_ID = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"
NS_DS = "http://schemas.openxmlformats.org/officeDocument/2006/customXml"


def pairs(result):
    return [(u["required"]["unit_id"], u["required"]["source"]) for u in units(result)]


def translated(src, out, fmt="docx", translate=lambda s: "<" + s.upper() + ">", options=None):
    sent = [(uid, translate(text)) for uid, text in pairs(extract(src, fmt=fmt))]
    r = reinsert(src, out, sent, fmt=fmt, options=options)
    assert r.status == 0, r.stderr
    return sent, r


# --- the main part -------------------------------------------------------------------------------

def docx_named(path, main, target, folder):
    # The main part, its header and footnotes under a name and folder of the writer's choosing.
    return write_zip(path, [
        ("[Content_Types].xml", content_types(main, DOCX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", target)])),
        (main, wdoc(wp(wr("Main text")) + wp(wr("Second")))),
        (f"{folder}/_rels/{main.rsplit('/', 1)[1]}.rels", rels([
            ("rId1", "header", "top.xml"), ("rId2", "footnotes", "notes/foot.xml"),
            ("rId3", "hyperlink", "https://example.com/", "External")])),
        (f"{folder}/top.xml", wpart("hdr", wp(wr("Head")))),
        (f"{folder}/notes/foot.xml", wpart("footnotes", '<w:footnote w:id="1">' + wp(wr("Note")) + "</w:footnote>")),
    ])


def pptx_named(path):
    pres = (DECL + f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst><p:sldId id="256" r:id="rId1"/>'
            "</p:sldIdLst></p:presentation>")
    return write_zip(path, [
        ("[Content_Types].xml", content_types("ppt/deck.xml", PPTX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "/ppt/deck.xml")])),
        ("ppt/deck.xml", pres),
        ("ppt/_rels/deck.xml.rels", rels([("rId1", "slide", "slides/slide7.xml")])),
        ("ppt/slides/slide7.xml", pslide(ptext(ap(ar("Slide text"))))),
        # Not in the presentation: without it, every slide by its name.
        ("ppt/slides/slide8.xml", pslide(ptext(ap(ar("Orphan"))))),
    ])


@pytest.mark.parametrize("make, fmt, expected", [
    (lambda p: docx_named(p, "word/main.xml", "word/main.xml", "word"), "docx",
     [("docx:main:p/0", "Main text"), ("docx:main:p/1", "Second"), ("docx:top:p/0", "Head"),
      ("docx:foot:p/0", "Note")]),
    (lambda p: docx_named(p, "doc/text.xml", "/doc/text.xml", "doc"), "docx",
     [("docx:text:p/0", "Main text"), ("docx:text:p/1", "Second"), ("docx:top:p/0", "Head"),
      ("docx:foot:p/0", "Note")]),
    (lambda p: pptx_named(p), "pptx", [("pptx:slide/7:p/0", "Slide text")]),
], ids=["word-main", "absolute-target", "pptx"])
def test_main_part_is_the_one_the_package_relationship_names(tmp_path, make, fmt, expected):
    src = make(tmp_path / ("src." + fmt))
    assert pairs(extract(src, fmt=fmt)) == expected
    sent, r = translated(src, tmp_path / ("out." + fmt), fmt=fmt)
    assert r.frames[-2]["payload"]["required"]["units_written"] == len(expected)
    assert pairs(extract(tmp_path / ("out." + fmt), fmt=fmt)) == sent


@pytest.mark.parametrize("package_rels", [
    None,
    rels([("rId1", "metadata/thumbnail", "docProps/thumbnail.jpeg")]),
    rels([("rId1", "officeDocument", "https://example.com/word/document.xml", "External")]),
], ids=["no-relationships", "other-types", "external"])
def test_package_without_a_main_part_relationship_is_refused(tmp_path, package_rels):
    entries = [("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN)),
               ("word/document.xml", wdoc(wp(wr("Text"))))]
    if package_rels is not None:
        entries.insert(1, ("_rels/.rels", package_rels))
    src = write_zip(tmp_path / "bare.docx", entries)
    message = QP + "Office package has no officeDocument relationship"
    r = extract(src)
    assert r.status == 1 and r.stderr.startswith(message), r.stderr
    assert r.types() == ["Ready"]
    out = tmp_path / "out" / "o.docx"
    r = reinsert(src, out, [("docx:body:p/0", "Texte")])
    assert r.status == 1 and r.stderr.startswith(message), r.stderr
    assert not out.parent.exists()


STYLES = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"


@pytest.mark.parametrize("fmt, targets, message", [
    ("docx", ["[Content_Types].xml"], "Office main part is not of the DOCX main content type: [Content_Types].xml"),
    ("docx", ["_rels/.rels"], "Office main part is not of the DOCX main content type: _rels/.rels"),
    ("docx", ["word/styles.xml"], "Office main part is not of the DOCX main content type: word/styles.xml"),
    ("docx", ["word/document.xml", "word/styles.xml"], "Office package has more than one officeDocument relationship"),
    ("docx", ["word/document.xml", "word/document.xml"], "Office package has more than one officeDocument relationship"),
    ("pptx", ["ppt/slides/slide1.xml"], "Office main part is not of the PPTX main content type: ppt/slides/slide1.xml"),
], ids=["content-types", "package-relationships", "styles", "two", "two-alike", "pptx-slide"])
def test_main_part_of_another_kind_or_two_of_them_are_refused(tmp_path, fmt, targets, message):
    package_rels = rels([(f"rId{i}", "officeDocument", t) for i, t in enumerate(targets, 1)])
    if fmt == "docx":
        entries = [("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN,
                                                         f'<Override PartName="/word/styles.xml" ContentType="{STYLES}"/>')),
                   ("_rels/.rels", package_rels),
                   ("word/document.xml", wdoc(wp(wr("Text")))),
                   ("word/styles.xml", wpart("styles", wp(wr("Style text"))))]
    else:
        entries = pptx_entries(ptext(ap(ar("Slide text"))))
        entries[1] = ("_rels/.rels", package_rels)
    src = write_zip(tmp_path / f"m.{fmt}", entries)
    r = extract(src, fmt=fmt)
    assert r.status == 1 and r.stderr.startswith(QP + message), r.stderr
    assert r.types() == ["Ready"]
    out = tmp_path / "out" / f"o.{fmt}"
    r = reinsert(src, out, [("docx:body:p/0" if fmt == "docx" else "pptx:slide/1:p/0", "Texte")], fmt=fmt)
    assert r.status == 1 and r.stderr.startswith(QP + message), r.stderr
    assert not out.parent.exists()


# --- bound content controls ----------------------------------------------------------------------

def bound(text, xpath, store, mappings, kind="<w:text/>", block=True):
    pr = (f'<w:sdtPr><w:alias w:val="Bound"/><w:dataBinding w:prefixMappings="{mappings}" w:xpath="{xpath}" '
          f'w:storeItemID="{store}"/>{kind}</w:sdtPr>')
    run = f"<w:r><w:rPr><w:b/></w:rPr><w:t>{text}</w:t></w:r>"
    if block:
        return f"<w:sdt>{pr}<w:sdtContent>{wp(run)}</w:sdtContent></w:sdt>"
    return wp(f"<w:sdt>{pr}<w:sdtContent>{run}</w:sdtContent></w:sdt>")


CORE_MAPS = f"xmlns:ns0='{NS_DC}' xmlns:ns1='{NS_CP}' "
TITLE = "/ns1:coreProperties[1]/ns0:title[1]"


def cover_page(path, body, title="Annual Report of the Board", creator="Ann Smith", company="Northwind"):
    core = (DECL + f'<cp:coreProperties xmlns:cp="{NS_CP}" xmlns:dc="{NS_DC}"><dc:title>{title}</dc:title>'
            f"<dc:subject>Finance</dc:subject><dc:creator>{creator}</dc:creator></cp:coreProperties>")
    types = content_types("word/document.xml", DOCX_MAIN,
                          '<Override PartName="/docProps/core.xml" '
                          'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>')
    package = rels([("rId1", "officeDocument", "word/document.xml")]).replace(
        "</Relationships>", f'<Relationship Id="rId2" Type="{CORE_TYPE}" Target="docProps/core.xml"/></Relationships>')
    return write_zip(path, [
        ("[Content_Types].xml", types),
        ("_rels/.rels", package),
        ("docProps/core.xml", core),
        ("word/document.xml", wdoc(body)),
        ("word/_rels/document.xml.rels", rels([("rId7", "customXml", "../customXml/item1.xml")])),
        ("customXml/item1.xml", DECL + f'<c:cover xmlns:c="urn:cover"><c:company>{company}</c:company>'
                                       "<c:address>1 Main Street</c:address></c:cover>"),
        ("customXml/_rels/item1.xml.rels", rels([("rId1", "customXmlProps", "itemProps1.xml")])),
        ("customXml/itemProps1.xml", DECL + f'<ds:datastoreItem ds:itemID="{ITEM_ID.lower()}" xmlns:ds="{NS_DS}">'
                                            "<ds:schemaRefs/></ds:datastoreItem>"),
    ])


def part_xml(path, name):
    with zipfile.ZipFile(path) as z:
        return ET.fromstring(z.read(name))


def test_controls_bound_to_core_and_custom_properties_show_their_translation(tmp_path):
    body = "".join([
        bound("Annual Report of the Board", TITLE, CORE_ID, CORE_MAPS),
        bound("Ann Smith", "/ns1:coreProperties/ns0:creator", CORE_ID, CORE_MAPS, kind="", block=False),
        bound("Northwind", "/ns0:cover[1]/ns0:company[1]", ITEM_ID, "xmlns:ns0='urn:cover'"),
        wp(wr("The board met four times.")),
    ])
    src = cover_page(tmp_path / "cover.docx", body)
    sent, r = translated(src, tmp_path / "out.docx", translate=lambda s: {
        "Annual Report of the Board": "Jahresbericht des Vorstands", "Ann Smith": "Anna Schmidt",
        "Northwind": "Nordwind AG", "The board met four times.": "Der Vorstand tagte viermal."}[s])
    out = tmp_path / "out.docx"
    assert [f["type"] for f in r.frames] == ["Ready", "Result", "Done"]
    assert pairs(extract(out)) == sent
    core = part_xml(out, "docProps/core.xml")
    assert [(e.tag.split("}")[1], e.text) for e in core] == [
        ("title", "Jahresbericht des Vorstands"), ("subject", "Finance"), ("creator", "Anna Schmidt")]
    cover = part_xml(out, "customXml/item1.xml")
    assert [e.text for e in cover] == ["Nordwind AG", "1 Main Street"]
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        assert a.namelist() == b.namelist()
    # LibreOffice fills the controls from the values they are bound to.
    lines = pdf_lines(out)
    assert lines == ["Jahresbericht des Vorstands", "Anna Schmidt", "Nordwind AG", "Der Vorstand tagte viermal."]


@pytest.mark.parametrize("control", [
    bound("Annual Report of the Board", "/ns1:coreProperties[1]/ns0:title[@x='1']", CORE_ID, CORE_MAPS),
    bound("Annual Report of the Board", "//ns0:title", CORE_ID, CORE_MAPS),
    bound("Annual Report of the Board", "/ns1:coreProperties[1]/ns9:title[1]", CORE_ID, CORE_MAPS),
    bound("Annual Report of the Board", TITLE, "{00000000-0000-0000-0000-000000000000}", CORE_MAPS),
    bound("Annual Report of the Board", TITLE, CORE_ID, CORE_MAPS, kind='<w:date w:fullDate="2024-01-01"/>'),
    bound("Annual Report of the Board", "/ns1:coreProperties[1]", CORE_ID, CORE_MAPS),
], ids=["predicate", "descendant-axis", "unknown-prefix", "unknown-store", "date-control", "element-with-children"])
def test_bindings_that_name_no_plain_text_value_leave_the_value_alone(tmp_path, control):
    src = cover_page(tmp_path / "cover.docx", control)
    translated(src, tmp_path / "out.docx")
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(tmp_path / "out.docx") as b:
        assert a.read("docProps/core.xml") == b.read("docProps/core.xml")
        assert a.read("word/document.xml") != b.read("word/document.xml")


def test_controls_bound_to_one_value_with_different_translations_take_the_first(tmp_path):
    body = bound("Report", TITLE, CORE_ID, CORE_MAPS) + wp(wr("Body")) + bound("Report", "/ns1:coreProperties/ns0:title",
                                                                                  CORE_ID, CORE_MAPS)
    src = cover_page(tmp_path / "cover.docx", body, title="Report")
    out = tmp_path / "out.docx"
    r = reinsert(src, out, [("docx:body:p/0", "Bericht"), ("docx:body:p/1", "Text"), ("docx:body:p/2", "Rapport")])
    assert r.status == 0, r.stderr
    warnings = [f["payload"] for f in r.frames if f["type"] == "Warning"]
    assert [(w["required"]["code"], w["required"]["message"].rsplit(": ", 1)[1], w["optional"]["unit_id"],
             w["optional"]["part"]) for w in warnings] == [
        ("office.bound_value_conflict", "title", "docx:body:p/2", "word/document.xml")]
    assert part_xml(out, "docProps/core.xml")[0].text == "Bericht"
    assert pairs(extract(out)) == [("docx:body:p/0", "Bericht"), ("docx:body:p/1", "Text"), ("docx:body:p/2", "Bericht")]
    # Controls inside paragraphs: the warning names the control's own unit.
    report = inline(wr("Report"), TITLE, CORE_ID, CORE_MAPS)
    src = cover_page(tmp_path / "inline.docx", wp(wr("Title: "), report) + wp(report), title="Report")
    r = reinsert(src, out, [("docx:body:p/0", "Titel: " + MARK), ("docx:body:p/0/control/0", "Bericht"),
                            ("docx:body:p/1/control/0", "Rapport")])
    assert r.status == 0, r.stderr
    assert [(f["payload"]["optional"]["unit_id"]) for f in r.frames if f["type"] == "Warning"] == [
        "docx:body:p/1/control/0"]
    assert part_xml(out, "docProps/core.xml")[0].text == "Bericht"
    assert pairs(extract(out)) == [("docx:body:p/0", "Titel: " + MARK), ("docx:body:p/0/control/0", "Bericht"),
                                   ("docx:body:p/1/control/0", "Bericht")]


NS_EP = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"
APP_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"
APP_ID = "{6668398D-A668-4E3E-A5EB-62B293D839F1}"
MARK = "\ufffc"


def inline(inner, xpath, store, mappings, kind="<w:text/>"):
    """A control inside a paragraph, bound to a value."""
    return (f'<w:sdt><w:sdtPr><w:dataBinding w:prefixMappings="{mappings}" w:xpath="{xpath}" w:storeItemID="{store}"/>'
            f"{kind}</w:sdtPr><w:sdtContent>{inner}</w:sdtContent></w:sdt>")


def properties_package(path, body, title, subject, manager):
    core = (DECL + f'<cp:coreProperties xmlns:cp="{NS_CP}" xmlns:dc="{NS_DC}"><dc:title>{title}</dc:title>'
            f"<dc:subject>{subject}</dc:subject><dc:creator>Ann Smith</dc:creator></cp:coreProperties>")
    app = DECL + f'<Properties xmlns="{NS_EP}"><Manager>{manager}</Manager><Company>Northwind</Company></Properties>'
    types = content_types("word/document.xml", DOCX_MAIN,
                          '<Override PartName="/docProps/core.xml" '
                          'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
                          '<Override PartName="/docProps/app.xml" '
                          'ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>')
    package = rels([("rId1", "officeDocument", "word/document.xml")]).replace(
        "</Relationships>", f'<Relationship Id="rId2" Type="{CORE_TYPE}" Target="docProps/core.xml"/>'
                            f'<Relationship Id="rId3" Type="{APP_TYPE}" Target="docProps/app.xml"/></Relationships>')
    return write_zip(path, [("[Content_Types].xml", types), ("_rels/.rels", package), ("docProps/core.xml", core),
                            ("docProps/app.xml", app), ("word/document.xml", wdoc(body))])


BOLD = "<w:rPr><w:b/></w:rPr>"
TITLE_CONTROL = inline(wr("Quarterly Report Title", BOLD), TITLE, CORE_ID, CORE_MAPS)
SUBJECT_CONTROL = inline(f"<w:r>{BOLD}<w:t>Jahres</w:t><w:noBreakHyphen/><w:t>bericht</w:t></w:r>",
                         "/ns1:coreProperties[1]/ns0:subject[1]", CORE_ID, CORE_MAPS)
MANAGER_CONTROL = inline(wr("Jane Roe"), "/ns0:Properties[1]/ns0:Manager[1]", APP_ID, f"xmlns:ns0='{NS_EP}'")
# Controls inside sentences, as Word's cover pages and letters hold them: each paragraph's own
# text is its unit with one mark, each control's text a unit of its own.
SENTENCES = [
    (wp(wr("Title: "), TITLE_CONTROL), "Title: " + MARK, "Quarterly Report Title"),
    (wp(TITLE_CONTROL, wr(" (draft for review)")), MARK + " (draft for review)", "Quarterly Report Title"),
    (wp(wr("Report: "), TITLE_CONTROL), "Report: " + MARK, "Quarterly Report Title"),
    (wp(TITLE_CONTROL), None, "Quarterly Report Title"),
    (wp(wr("Manager: "), MANAGER_CONTROL), "Manager: " + MARK, "Jane Roe"),
    (wp(wr("Subject: "), SUBJECT_CONTROL), "Subject: " + MARK, "Jahres\u2011bericht"),
]


def sentences_package(path):
    return properties_package(path, "".join(p for p, _, _ in SENTENCES), "Quarterly Report Title",
                              "Jahres\u2011bericht", "Jane Roe")


def property_texts(path):
    core = part_xml(path, "docProps/core.xml")
    app = part_xml(path, "docProps/app.xml")
    return [e.text for e in core] + [e.text for e in app]


def test_controls_inside_sentences_are_units_of_their_own_and_fill_their_values_once(tmp_path):
    src = sentences_package(tmp_path / "src.docx")
    expected = []
    for i, (_, own, control) in enumerate(SENTENCES):
        if own is not None:
            expected.append((f"docx:body:p/{i}", own))
        expected.append((f"docx:body:p/{i}/control/0", control))
    assert pairs(extract(src)) == expected
    out = tmp_path / "out.docx"
    sent, r = translated(src, out, translate=str.upper)
    assert [f["type"] for f in r.frames] == ["Ready", "Result", "Done"]
    assert pairs(extract(out)) == sent
    # Each value takes its control's translation once, without the text around it.
    assert property_texts(out) == ["QUARTERLY REPORT TITLE", "JAHRES\u2011BERICHT", "Ann Smith", "JANE ROE",
                                   "Northwind"]
    lines = [line.replace("\u2011", "-") for line in pdf_lines(out)]
    assert lines == ["TITLE: QUARTERLY REPORT TITLE", "QUARTERLY REPORT TITLE (DRAFT FOR REVIEW)",
                     "REPORT: QUARTERLY REPORT TITLE", "QUARTERLY REPORT TITLE", "MANAGER: JANE ROE",
                     "SUBJECT: JAHRES-BERICHT"]


SIMPLE_FIELD = '<w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>12</w:t></w:r></w:fldSimple>'
COMPLEX_FIELD = ('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> NUMPAGES </w:instrText></w:r>'
                 '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>12</w:t></w:r>'
                 '<w:r><w:fldChar w:fldCharType="end"/></w:r>')


DELETION = '<w:del w:id="9" w:author="A"><w:r><w:delText>many</w:delText></w:r></w:del>'


@pytest.mark.parametrize("field,shown", [(SIMPLE_FIELD, "12"), (COMPLEX_FIELD, "12"), (DELETION, "")],
                         ids=["simple", "complex", "deletion"])
def test_a_field_in_a_bound_control_gives_the_value_its_result_not_a_mark(tmp_path, field, shown):
    control = inline(wr("Report of ") + field + wr(" pages"), TITLE, CORE_ID, CORE_MAPS)
    src = properties_package(tmp_path / "src.docx", wp(wr("Title: "), control), "Report of 12 pages", "Finance",
                             "Jane Roe")
    units = [("docx:body:p/0", "Title: " + MARK), ("docx:body:p/0/control/0", "Report of " + MARK + " pages")]
    assert pairs(extract(src)) == units
    out = tmp_path / "out.docx"
    sent = [("docx:body:p/0", "Titel: " + MARK), ("docx:body:p/0/control/0", "Bericht mit " + MARK + " Seiten")]
    r = reinsert(src, out, sent)
    assert r.status == 0, r.stderr
    assert pairs(extract(out)) == sent
    assert property_texts(out)[0] == f"Bericht mit {shown} Seiten"
    # Its own text as the translation leaves the value as it was.
    r = reinsert(src, out, units)
    assert r.status == 0, r.stderr
    assert property_texts(out)[0] == "Report of 12 pages"


def test_a_paragraphs_translation_never_reaches_the_value_of_its_control(tmp_path):
    src = sentences_package(tmp_path / "src.docx")
    out = tmp_path / "out.docx"
    # The paragraphs alone: the values and the controls stay; the controls alone: the paragraphs' own text stays.
    found = pairs(extract(src))
    own = [(uid, text.upper()) for uid, text in found if "/control/" not in uid]
    r = reinsert(src, out, own)
    assert r.status == 0 and [f["type"] for f in r.frames] == ["Ready", "Result", "Done"], r.stderr
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        assert a.read("docProps/core.xml") == b.read("docProps/core.xml")
        assert a.read("docProps/app.xml") == b.read("docProps/app.xml")
    assert pairs(extract(out)) == [(uid, text.upper() if "/control/" not in uid else text) for uid, text in found]
    controls = [(uid, "Zweiter " + text) for uid, text in found if "/control/" in uid and "Jane" not in text]
    r = reinsert(src, out, controls)
    assert r.status == 0, r.stderr
    assert property_texts(out) == ["Zweiter Quarterly Report Title", "Zweiter Jahres\u2011bericht", "Ann Smith",
                                   "Jane Roe", "Northwind"]
    assert pairs(extract(out)) == [(uid, dict(controls).get(uid, text)) for uid, text in found]


W14 = "http://schemas.microsoft.com/office/word/2010/wordml"


def check_box(checked):
    symbol = "\u2612" if checked else "\u2610"
    return (f'<w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="{int(checked)}"/><w14:checkedState w14:val="2612" '
            f'w14:font="MS Gothic"/><w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/></w14:checkbox></w:sdtPr>'
            f'<w:sdtContent><w:r><w:rPr><w:rFonts w:ascii="MS Gothic" w:eastAsia="MS Gothic" w:hAnsi="MS Gothic"/></w:rPr>'
            f"<w:t>{symbol}</w:t></w:r></w:sdtContent></w:sdt>")


def test_a_check_box_is_one_mark_and_its_label_stays_beside_it(tmp_path):
    body = wp(check_box(False), wr(" Subscribe")) + wp(wr("I agree "), check_box(True))
    document = wdoc(body).replace(f'xmlns:w="{W}"', f'xmlns:w="{W}" xmlns:w14="{W14}"')
    src = write_zip(tmp_path / "src.docx", [("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN)),
                                            ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")])),
                                            ("word/document.xml", document)])
    assert pairs(extract(src)) == [("docx:body:p/0", MARK + " Subscribe"), ("docx:body:p/1", "I agree " + MARK)]
    out = tmp_path / "out.docx"
    sent = [("docx:body:p/0", MARK + " Abonnieren"), ("docx:body:p/1", "Ich stimme zu " + MARK)]
    r = reinsert(src, out, sent)
    assert r.status == 0 and [f["type"] for f in r.frames] == ["Ready", "Result", "Done"], r.stderr
    assert pairs(extract(out)) == sent
    root = part_xml(out, "word/document.xml")
    for p, symbol, label, first in zip(root.iter(f"{{{W}}}p"), ["\u2610", "\u2612"], [" Abonnieren", "Ich stimme zu "],
                                       [True, False]):
        sdt = p.find(f"{{{W}}}sdt")
        # The control keeps its check box and only its symbol; the label is outside it, on its side.
        assert sdt.find(f"{{{W}}}sdtPr/{{{W14}}}checkbox") is not None
        assert "".join(t.text or "" for t in sdt.iter(f"{{{W}}}t")) == symbol
        children = [c.tag for c in p]
        outside = "".join(t.text or "" for c in p if c is not sdt for t in c.iter(f"{{{W}}}t"))
        assert outside == label
        assert (children.index(f"{{{W}}}sdt") < len(children) - 1) == first
    before, after = pdf_lines(src), pdf_lines(out)
    assert after == [before[0].replace("Subscribe", "Abonnieren"), before[1].replace("I agree", "Ich stimme zu")]


# --- bodies wrapped whole ------------------------------------------------------------------------

def peak_kib(tmp_path, data):
    """The worker's peak memory serving `data`, as /usr/bin/time reports it."""
    report = tmp_path / "peak"
    # Under the address sanitizer, freed memory is kept back (its quarantine) and the peak would
    # count all the worker ever allocated; without it, what it holds at once.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), WORKER], input=data, capture_output=True,
                       timeout=300, env=env)
    assert r.returncode == 0, r.stderr
    return int(report.read_text().split()[-1])


WRAPS = {
    "content-control": lambda body: '<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/>'
                                    f"</w:docPartObj></w:sdtPr><w:sdtContent>{body}</w:sdtContent></w:sdt>",
    "custom-xml": lambda body: f'<w:customXml w:element="report"><w:customXml w:element="section">{body}</w:customXml>'
                               "</w:customXml>",
}


def test_a_body_inside_one_block_control_or_custom_xml_is_rewritten_in_pieces(tmp_path):
    # 60,000 paragraphs (5 MB): held whole, their tree takes several times the part; read in
    # pieces, the worker holds about one paragraph at a time, whatever wraps the body, and the
    # last one gets its translation.
    count = 60000
    body = "".join(wp(wr(f"Paragraph {i} of the report")) for i in range(count))
    last = f"docx:body:p/{count - 1}"
    peaks = {}
    for name, wrap in [("plain", lambda b: b)] + list(WRAPS.items()):
        src = write_zip(tmp_path / f"{name}.docx", [
            ("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN)),
            ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")])),
            ("word/document.xml", wdoc(wrap(body)))])
        out = tmp_path / f"{name}-out.docx"
        peaks[name] = peak_kib(tmp_path, reinsert_request(src, out, [(last, "Letzter Absatz")]))
        assert pairs(extract(out))[-2:] == [(f"docx:body:p/{count - 2}", f"Paragraph {count - 2} of the report"),
                                            (last, "Letzter Absatz")]
    part_kib = len(wdoc(body)) // 1024
    for name in WRAPS:
        # Held whole, the tree alone would add several times the part.
        assert peaks[name] < peaks["plain"] + part_kib // 4, peaks


# --- copies the worker reads again ---------------------------------------------------------------

def nested_docx(path, depth, compression):
    # Deep structure around a paragraph, and a blank picture: stored as their writer made them,
    # they pass every check.
    body = wp(wr("Top text")) + "<w:customXml w:element='a'>" * depth + wp(wr("Deep text")) + "</w:customXml>" * depth
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in [
                ("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN), compression),
                ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")]), compression),
                ("word/document.xml", wdoc(body), compression),
                ("word/media/blank.bmp", b"BM" + bytes(30000), zipfile.ZIP_STORED)]:
            z.writestr(zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8)), data, method)
    return path


@pytest.mark.parametrize("make, translate", [
    (lambda p: nested_docx(p, 10, zipfile.ZIP_DEFLATED), lambda s: "ab" * 400000),
    (lambda p: nested_docx(p, 100000, zipfile.ZIP_STORED), lambda s: "Translated " + s),
    (lambda p: nested_docx(p, 100000, zipfile.ZIP_STORED), lambda s: s),
], ids=["repetitive-translation", "deep-nesting", "own-text"])
def test_copies_are_read_again_under_the_limits_they_were_written_for(tmp_path, make, translate):
    src = make(tmp_path / "src.docx")
    assert units(extract(src))
    out = tmp_path / "out.docx"
    sent, _ = translated(src, out, translate=translate)
    assert pairs(extract(out)) == sent
    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None
        for i in z.infolist():
            assert i.compress_size and i.file_size / i.compress_size <= 100, i.filename


@pytest.mark.parametrize("options, message", [
    ({"max_compressed_bytes": 200000}, QP + "Office package exceeds max_compressed_bytes"),
    ({"max_uncompressed_bytes": 300000}, QP + "Office package exceeds max_uncompressed_bytes"),
])
def test_a_copy_the_limits_would_refuse_is_not_written(tmp_path, options, message):
    src = nested_docx(tmp_path / "src.docx", 10, zipfile.ZIP_DEFLATED)
    assert units(extract(src, options=options))
    out = tmp_path / "out.docx"
    out.write_bytes(b"previous output")
    r = reinsert(src, out, [("docx:body:p/0", "ab" * 200000)], options=options)
    assert r.status == 1 and r.stderr.startswith(message), r.stderr
    assert out.read_bytes() == b"previous output"
    assert sorted(os.listdir(tmp_path)) == ["out.docx", "src.docx"]


def stored_bytes(path):
    """Per entry: its method, CRC, sizes and data as stored in the archive."""
    data = path.read_bytes()
    out = {}
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            name_len, extra_len = struct.unpack_from("<HH", data, i.header_offset + 26)
            start = i.header_offset + 30 + name_len + extra_len
            out[i.filename] = (i.compress_type, i.CRC, i.compress_size, i.file_size, data[start:start + i.compress_size])
    return out


def test_unchanged_entries_are_copied_as_they_were_compressed(tmp_path):
    # Compressed harder than the worker compresses: compressed again, the copy would outgrow the
    # source, and an identity reinsertion would fail the source's own max_compressed_bytes.
    rnd = random.Random(5)
    words = " ".join(rnd.choice(["alpha", "beta", "gamma", "delta"]) + str(rnd.randrange(50)) for _ in range(60000))
    src = tmp_path / "src.docx"
    with zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in docx_entries(wp(wr("Text")) + wp(wr("More")), [("word/media/words.bin", words)]):
            z.writestr(zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8)), data, zipfile.ZIP_DEFLATED, 9)
    limit = {"max_compressed_bytes": src.stat().st_size}
    assert pairs(extract(src, options=limit)) == [("docx:body:p/0", "Text"), ("docx:body:p/1", "More")]
    for sent in ([("docx:body:p/0", "Text"), ("docx:body:p/1", "More")], [("docx:body:p/0", "Texte")]):
        out = tmp_path / "out.docx"
        r = reinsert(src, out, sent, options={**limit, "missing_translation_policy": "preserve"})
        assert r.status == 0, r.stderr
        before, after = stored_bytes(src), stored_bytes(out)
        changed = set() if len(sent) == 2 else {"word/document.xml"}
        assert {n for n in before if before[n] != after[n]} == changed
        assert extract(out, options=limit).status == 0
        out.unlink()
