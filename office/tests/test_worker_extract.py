"""Extraction through the real program: golden tables of ids, sources and extensions."""

import hashlib

import pytest

from worker_client import (A, DECL, DOCX_MAIN, P, PPTX_MAIN, R, ap, ar, content_types, docx_entries, extract,
                           pslide, ptext, reinsert, rels, units, wp, wpart, wr, write_zip)

V = "urn:schemas-microsoft-com:vml"

DOCX_BODY = "".join([
    wp(wr("Hello "), wr("world")),
    wp(wr("   ")),
    wp("<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>C</w:t><w:cr/></w:r>"),
    wp(wr("Total"), ppr='<w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>'),
    wp('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>'
       '<w:r><w:fldChar w:fldCharType="separate"/></w:r>' + wr("7") + '<w:r><w:fldChar w:fldCharType="end"/></w:r>'),
    wp('<w:del w:id="1"><w:r><w:delText>gone</w:delText></w:r></w:del>' + wr("kept")),
    wp(wr("Outer") + f'<w:r><w:pict><v:shape xmlns:v="{V}"><v:textbox><w:txbxContent>' + wp(wr("Inner"))
       + '</w:txbxContent></v:textbox></v:shape></w:pict></w:r>'),
    "<w:p/>",
    wp(wr("\u00e9\U0001F600 &lt;&amp;&gt;")),
    wp('<w:r><w:tab/><w:br/></w:r>'),
    wp(wr("Page "), '<w:fldSimple w:instr=" PAGE ">' + wr("2") + "</w:fldSimple>", wr(" of 9")),
    wp('<w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t><w:softHyphen/><w:sym w:font="Wingdings" w:char="F0FE"/></w:r>'),
])


def docx_fixture(tmp_path, name="golden.docx"):
    extra = [
        ("word/header2.xml", wpart("hdr", wp(wr("Second header")))),
        ("word/header1.xml", wpart("hdr", wp(wr("First header")))),
        ("word/footer1.xml", wpart("ftr", wp(wr("Footer")))),
        ("word/comments.xml", wpart("comments", '<w:comment w:id="0">' + wp(wr("A comment")) + "</w:comment>")),
        ("word/footnotes.xml", wpart("footnotes", '<w:footnote w:id="1">' + wp(wr("Foot")) + "</w:footnote>")),
        ("word/endnotes.xml", wpart("endnotes", '<w:endnote w:id="1">' + wp(wr("End")) + "</w:endnote>")),
        ("word/media/image1.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4),
    ]
    return write_zip(tmp_path / name, docx_entries(DOCX_BODY, extra))


DOCX_GOLDEN = [
    ("docx:body:p/0", "Hello world", "word/document.xml", "body"),
    ("docx:body:p/2", "A\tB\nC\n", "word/document.xml", "body"),
    ("docx:body:p/3", "Total", "word/document.xml", "body"),
    ("docx:body:p/5", "\ufffckept", "word/document.xml", "body"),
    ("docx:body:p/6", "Outer", "word/document.xml", "body"),
    ("docx:body:p/7", "Inner", "word/document.xml", "body"),
    ("docx:body:p/9", "\u00e9\U0001F600 <&>", "word/document.xml", "body"),
    ("docx:body:p/11", "Page \ufffc of 9", "word/document.xml", "body"),
    ("docx:body:p/12", "e\u2011mail\u00ad\uf0fe", "word/document.xml", "body"),
    ("docx:footer/1:p/0", "Footer", "word/footer1.xml", "footer/1"),
    ("docx:header/1:p/0", "First header", "word/header1.xml", "header/1"),
    ("docx:header/2:p/0", "Second header", "word/header2.xml", "header/2"),
    ("docx:comment:p/0", "A comment", "word/comments.xml", "comment"),
    ("docx:footnotes:p/0", "Foot", "word/footnotes.xml", "footnotes"),
    ("docx:endnotes:p/0", "End", "word/endnotes.xml", "endnotes"),
]


def table(result):
    return [(u["required"]["unit_id"], u["required"]["source"], u["optional"]["extensions"]["office.part"],
             u["optional"]["extensions"]["office.container"]) for u in units(result)]


def test_docx_golden_table(tmp_path):
    path = docx_fixture(tmp_path)
    r = extract(path)
    assert table(r) == DOCX_GOLDEN
    fp = "sha256:" + hashlib.sha256(path.read_bytes()).hexdigest()
    start = r.frames[1]
    assert start["type"] == "DocumentStart"
    assert start["payload"] == {"required": {"format": "docx", "source_fingerprint": fp}}
    first = units(r)[0]
    assert list(first) == ["required", "optional"]
    assert first["required"] == {"unit_id": "docx:body:p/0", "source": "Hello world", "status": "unknown"}
    assert first["optional"]["target"] is None
    assert list(first["optional"]["extensions"].items()) == [
        ("input_format", "docx"), ("office.format", "docx"), ("office.part", "word/document.xml"),
        ("office.container", "body"), ("office.source_fingerprint", fp)]
    assert r.frames[-1]["payload"] == {"required": {"units": len(DOCX_GOLDEN)}}
    # Sources go on the wire with the protocol's escaping.
    raw = next(f["raw"] for f in r.frames if f["type"] == "Unit" and b"p/9" in f["raw"])
    assert b'"\\u00E9\\uD83D\\uDE00 \\u003C\\u0026\\u003E"' in raw


def test_docx_switches(tmp_path):
    path = docx_fixture(tmp_path)
    ids = [t[0] for t in table(extract(path, options={"include_headers_footers": False, "include_comments": False}))]
    assert not any(":header/" in i or ":footer/" in i or ":comment:" in i for i in ids)
    assert "docx:footnotes:p/0" in ids and "docx:endnotes:p/0" in ids


@pytest.mark.parametrize("fmt, message", [
    ("pptx", "Expected PPTX package, detected DOCX"),
    ("DOCX", "Unsupported Office format: DOCX"),
    ("odt", "Unsupported Office format: odt"),
])
def test_format_is_compared_exactly(tmp_path, fmt, message):
    r = extract(docx_fixture(tmp_path), fmt=fmt)
    assert r.status == 1
    assert r.stderr.startswith("Quvex.Office.Core.OfficeUnsupportedPackageException: " + message)


def test_spreadsheet_is_refused(tmp_path):
    path = write_zip(tmp_path / "a.xlsx", [
        ("[Content_Types].xml", content_types("xl/workbook.xml", "application/xml")),
        ("xl/workbook.xml", DECL + "<workbook/>"),
        ("docProps/core.xml", DECL + '<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="urn:dc">'
                                     "<dc:title>Sheet</dc:title></cp:coreProperties>")])
    r = extract(path, fmt="xlsx")
    assert r.status == 1
    assert r.stderr.startswith("Quvex.Office.Core.OfficeUnsupportedPackageException: Unsupported OOXML package type")


def test_empty_document_gives_zero_units(tmp_path):
    r = extract(write_zip(tmp_path / "e.docx", docx_entries("")))
    assert r.types() == ["Ready", "DocumentStart", "Done"]
    assert r.frames[-1]["payload"] == {"required": {"units": 0}}


def test_absent_main_part_is_refused_by_name(tmp_path):
    # The main part is named but there is no word/document.xml entry: no document to read or
    # write, whatever else the package holds.
    path = write_zip(tmp_path / "n.docx", [
        ("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")])),
        ("word/footnotes.xml", wpart("footnotes", wp(wr("Only")))),
    ])
    message = "Quvex.Office.Core.OfficePackageException: Missing Office part: word/document.xml"
    r = extract(path)
    assert r.status == 1 and r.stderr.startswith(message), r.stderr
    assert r.types() == ["Ready"]
    out = tmp_path / "out" / "n.docx"
    r = reinsert(path, out, [("docx:footnotes:p/0", "Seul")])
    assert r.status == 1 and r.stderr.startswith(message), r.stderr
    assert not out.parent.exists()


def test_text_limit_applies_only_to_units(tmp_path):
    body = wp(wr(" " * 20)) + wp(wr("abc")) + wp(wr("\U0001F600" * 3))
    path = write_zip(tmp_path / "l.docx", docx_entries(body))
    assert [t[0] for t in table(extract(path, options={"max_text_unit_chars": 3}))] == ["docx:body:p/1",
                                                                                         "docx:body:p/2"]
    r = extract(path, options={"max_text_unit_chars": 2})
    assert r.status == 1 and "DOCX text unit exceeds max_text_unit_chars" in r.stderr
    assert r.types() == ["Ready", "DocumentStart"]


# --- PPTX ----------------------------------------------------------------------------------------

FLD = '<a:fld id="{1}" type="slidenum"><a:t>3</a:t></a:fld>'
NS_C = "http://schemas.openxmlformats.org/drawingml/2006/chart"
NS_DGM = "http://schemas.openxmlformats.org/drawingml/2006/diagram"
NS_CP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
NS_DC = "http://purl.org/dc/elements/1.1/"
NS_CUSTOM = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties"
NS_VT = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"


def pptx_fixture(tmp_path, name="golden.pptx"):
    pres = (DECL + f'<p:presentation xmlns:a="{A}" xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst>'
            '<p:sldId id="256" r:id="rId3"/><p:sldId id="257" r:id="rId2"/><p:sldId id="258" r:id="rId9"/>'
            '<p:sldId id="259" r:id="rId4"/></p:sldIdLst></p:presentation>')
    entries = [
        ("[Content_Types].xml", content_types("ppt/presentation.xml", PPTX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml")])),
        ("ppt/presentation.xml", pres),
        ("ppt/_rels/presentation.xml.rels", rels([
            ("rId2", "slide", "slides/slide1.xml"), ("rId3", "slide", "slides/slide2.xml"),
            ("rId4", "slide", "slides/slide3.xml"), ("rId5", "slideMaster", "slideMasters/slideMaster1.xml")])),
        ("ppt/slides/slide1.xml", pslide(
            ptext(ap(ar("Slide "), FLD, ar(" of 9")), ap(ar("   ")), ap(ar("Line1"), "<a:br/>", ar("Line2")),
                  descr="Logo")
            + ptext(ap(ar("Titled")), title="A title", descr="A description"))),
        ("ppt/slides/_rels/slide1.xml.rels", rels([
            ("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
            ("rId2", "notesSlide", "../notesSlides/notesSlide1.xml"),
            ("rId3", "chart", "../charts/chart1.xml"),
            ("rId4", "diagramData", "../diagrams/data1.xml"),
            ("rId5", "comments", "../comments/comment1.xml"),
            ("rId6", "hyperlink", "https://example.invalid/x", "External")])),
        ("ppt/slides/slide2.xml", pslide(ptext(ap(ar("Second slide"))))),
        ("ppt/slides/slide3.xml", pslide(ptext(ap(ar("Hidden text")), descr="Hidden alt"), attrs=' show=" FALSE "')),
        ("ppt/notesSlides/notesSlide1.xml", pslide(ptext(ap(ar("Speaker note"))), root="notes")),
        ("ppt/notesSlides/_rels/notesSlide1.xml.rels", rels([
            ("rId1", "notesMaster", "../notesMasters/notesMaster1.xml"),
            ("rId2", "slide", "../slides/slide1.xml")])),
        ("ppt/slideLayouts/slideLayout1.xml", pslide(ptext(ap(ar("Layout title"))), root="sldLayout", attrs=' show="0"')),
        ("ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")])),
        ("ppt/slideMasters/slideMaster1.xml", pslide(ptext(ap(ar("Master text"))), root="sldMaster")),
        ("ppt/notesMasters/notesMaster1.xml", pslide(ptext(ap(ar("Notes master"))), root="notesMaster")),
        ("ppt/handoutMasters/handoutMaster1.xml", pslide(ptext(ap(ar("Handout"))), root="handoutMaster")),
        ("ppt/comments/comment1.xml", DECL + f'<p:cmLst xmlns:p="{P}"><p:cm authorId="0"><p:text>Nice slide</p:text>'
                                             "</p:cm></p:cmLst>"),
        ("ppt/charts/chart1.xml", DECL + f'<c:chartSpace xmlns:c="{NS_C}" xmlns:a="{A}"><c:chart><c:title><c:tx><c:rich>'
                                         + ap(ar("Chart title")) + "</c:rich></c:tx></c:title></c:chart></c:chartSpace>"),
        ("ppt/charts/colors1.xml", DECL + f'<cs:colorStyle xmlns:cs="urn:cs" xmlns:a="{A}">{ap(ar("not text"))}</cs:colorStyle>'),
        ("ppt/diagrams/data1.xml", DECL + f'<dgm:dataModel xmlns:dgm="{NS_DGM}" xmlns:a="{A}"><dgm:ptLst><dgm:pt><dgm:t>'
                                          + ap(ar("   ")) + ap() + "</dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>"),
        ("docProps/core.xml", DECL + f'<cp:coreProperties xmlns:cp="{NS_CP}" xmlns:dc="{NS_DC}"><dc:title>  </dc:title>'
                                     "<dc:creator>Ann</dc:creator><cp:lastModifiedBy>Bob</cp:lastModifiedBy></cp:coreProperties>"),
        ("docProps/custom.xml", DECL + f'<Properties xmlns="{NS_CUSTOM}" xmlns:vt="{NS_VT}">'
                                       '<property fmtid="{D5}" pid="2" name="Client"><vt:lpwstr>Acme</vt:lpwstr></property>'
                                       '<property fmtid="{D5}" pid="3" name=""><vt:lpwstr>Nameless</vt:lpwstr></property>'
                                       "</Properties>"),
        ("docProps/app.xml", DECL + "<Properties><Company>Not listed</Company></Properties>"),
    ]
    return write_zip(tmp_path / name, entries)


PPTX_GOLDEN = [
    ("pptx:slide/2:p/0", "Second slide", "ppt/slides/slide2.xml"),
    ("pptx:slide/1:p/0", "Slide \ufffc of 9", "ppt/slides/slide1.xml"),
    ("pptx:slide/1:p/2", "Line1\nLine2", "ppt/slides/slide1.xml"),
    ("pptx:slide/1:p/3", "Titled", "ppt/slides/slide1.xml"),
    ("pptx:slide/1:alt/5/descr", "Logo", "ppt/slides/slide1.xml"),
    ("pptx:slide/1:alt/25/title", "A title", "ppt/slides/slide1.xml"),
    ("pptx:slide/1:alt/25/descr", "A description", "ppt/slides/slide1.xml"),
    ("pptx:slide/3:p/0", "Hidden text", "ppt/slides/slide3.xml"),
    ("pptx:slide/3:alt/5/descr", "Hidden alt", "ppt/slides/slide3.xml"),
    ("pptx:slide/1:notes:p/0", "Speaker note", "ppt/notesSlides/notesSlide1.xml"),
    ("pptx:layout/slideLayout1:p/0", "Layout title", "ppt/slideLayouts/slideLayout1.xml"),
    ("pptx:master/slideMaster1:p/0", "Master text", "ppt/slideMasters/slideMaster1.xml"),
    ("pptx:notes-master/notesMaster1:p/0", "Notes master", "ppt/notesMasters/notesMaster1.xml"),
    ("pptx:handout-master/handoutMaster1:p/0", "Handout", "ppt/handoutMasters/handoutMaster1.xml"),
    ("pptx:comment/comment1:comment/2", "Nice slide", "ppt/comments/comment1.xml"),
    ("pptx:chart/chart1:p/0", "Chart title", "ppt/charts/chart1.xml"),
    ("pptx:diagram/data1:p/0", "   ", "ppt/diagrams/data1.xml"),
    ("pptx:metadata/core:property/creator/2", "Ann", "docProps/core.xml"),
    ("pptx:metadata/custom:property/Client/2", "Acme", "docProps/custom.xml"),
    ("pptx:metadata/custom:property//4", "Nameless", "docProps/custom.xml"),
]


def ptable(result):
    return [(u["required"]["unit_id"], u["required"]["source"], u["optional"]["extensions"]["office.part"])
            for u in units(result)]


def test_pptx_golden_table(tmp_path):
    r = extract(pptx_fixture(tmp_path), fmt="pptx")
    assert ptable(r) == PPTX_GOLDEN
    ext = {u["required"]["unit_id"]: u["optional"]["extensions"] for u in units(r)}
    base = ["input_format", "office.format", "office.part", "office.container", "office.source_fingerprint"]
    assert list(ext["pptx:slide/1:p/0"]) == base + ["office.area", "office.slide_number"]
    assert ext["pptx:slide/1:p/0"]["office.slide_number"] == "1"
    assert ext["pptx:slide/1:p/0"]["office.area"] == "slides"
    assert ext["pptx:slide/1:notes:p/0"]["office.area"] == "speaker_notes"
    assert ext["pptx:slide/1:notes:p/0"]["office.slide_number"] == "1"
    assert list(ext["pptx:layout/slideLayout1:p/0"]) == base + ["office.area"]
    assert list(ext["pptx:slide/1:alt/5/descr"].items())[5:] == [
        ("office.area", "alt_text"), ("office.alt_text", "true"), ("office.attribute", "descr")]
    assert list(ext["pptx:comment/comment1:comment/2"].items())[5:] == [
        ("office.area", "comments"), ("office.node_kind", "comment")]
    assert list(ext["pptx:metadata/custom:property/Client/2"].items())[5:] == [
        ("office.area", "document_metadata"), ("office.node_kind", "metadata"), ("office.property", "Client")]
    assert ext["pptx:diagram/data1:p/0"]["office.area"] == "diagrams"
    assert all(e["input_format"] == "pptx" and e["office.format"] == "pptx" for e in ext.values())


def test_pptx_hidden_slides_excluded(tmp_path):
    r = extract(pptx_fixture(tmp_path), fmt="pptx", options={"include_hidden_slides": False})
    ids = [t[0] for t in ptable(r)]
    assert not any(i.startswith("pptx:slide/3") for i in ids)
    # Parts are then found only through the visible slides' relationships.
    assert "pptx:comment/comment1:comment/2" in ids and "pptx:chart/chart1:p/0" in ids
    assert "pptx:handout-master/handoutMaster1:p/0" in ids


def test_pptx_alt_text_without_slide_text(tmp_path):
    r = extract(pptx_fixture(tmp_path), fmt="pptx", options={"include_slides": False})
    slide_ids = [t[0] for t in ptable(r) if t[2].startswith("ppt/slides/")]
    assert slide_ids == ["pptx:slide/1:alt/5/descr", "pptx:slide/1:alt/25/title", "pptx:slide/1:alt/25/descr",
                         "pptx:slide/3:alt/5/descr"]


def test_pptx_all_switches_off(tmp_path):
    off = {k: False for k in [
        "include_slides", "include_speaker_notes", "include_notes", "include_slide_masters",
        "include_slide_layouts", "include_notes_masters", "include_handout_masters", "include_alt_text",
        "include_charts", "include_diagrams", "include_document_metadata", "include_comments"]}
    r = extract(pptx_fixture(tmp_path), fmt="pptx", options=off)
    assert units(r) == []


def test_pptx_text_limit_message(tmp_path):
    r = extract(pptx_fixture(tmp_path), fmt="pptx", options={"max_text_unit_chars": 0})
    assert r.status == 1
    assert r.stderr.startswith("Quvex.Office.Core.OfficePackageException: PPTX text unit exceeds max_text_unit_chars")
