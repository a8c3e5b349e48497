"""Symbols, literal U+FFFC, references, inline objects, math, positional tabs, ruby and check boxes:
each U+FFFC of a unit's text stands for the paragraph's next mark and goes back as it, in its place.
An identity round trip and a translation that keeps every mark ("» " before the source) must give
parts that hold the same marks in the same places as the original, raise no warning, read back as
sent, and render in LibreOffice as the original does, line by line."""

import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import libreoffice
from test_worker_libreoffice import presentation_template
from worker_client import (DECL, DOCX_MAIN, R, W, content_types, extract, reinsert, rels, units, wp, wr,
                           write_zip)

MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
M = "http://schemas.openxmlformats.org/officeDocument/2006/math"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
MARK = "\ufffc"
PREFIX = "\u00bb "

ROOT_NS = (f'xmlns:w="{W}" xmlns:r="{R}" xmlns:mc="{MC}" xmlns:m="{M}" xmlns:a="{A}" xmlns:wp="{WP}" '
           f'xmlns:wps="{WPS}" xmlns:w14="{W14}" mc:Ignorable="w14"')


def run(inner, rpr=""):
    return f"<w:r>{rpr}{inner}</w:r>"


def t(text):
    return f'<w:t xml:space="preserve">{text}</w:t>'


def sym(char, font="Wingdings"):
    return run(f'<w:sym w:font="{font}" w:char="{char}"/>')


SUPER = '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
INLINE_BOX = (
    '<w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="1440000" cy="360000"/>'
    '<wp:docPr id="1" name="Box"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/'
    'wordprocessingShape"><wps:wsp><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1440000" cy="360000"/></a:xfrm>'
    '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>'
    + wp(wr("Boxed words")) +
    '</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing>')
CHECK_BOX = (
    '<w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="1"/><w14:checkedState w14:val="2612" w14:font="MS Gothic"/>'
    '<w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/></w14:checkbox></w:sdtPr><w:sdtContent>'
    + run('<mc:AlternateContent><mc:Choice Requires="w14">' + t("\u2612") + "</mc:Choice>"
          '<mc:Fallback>' + t("X") + "</mc:Fallback></mc:AlternateContent>") +
    '</w:sdtContent></w:sdt>')
PAGE = '<w:fldSimple w:instr=" PAGE ">' + wr("1") + "</w:fldSimple>"

DOCX_PARAGRAPHS = [
    # Symbols: Latin-1 beside the same letter as text, ASCII, U+2022, private use.
    (wp(wr("Check "), sym("00E9"), wr(" Apple 1 \u00e9t\u00e9")), "Check \ufffc Apple 1 \u00e9t\u00e9"),
    (wp(wr("Keys "), sym("0041"), wr(" and "), sym("2022", "Symbol"), wr(" and "), sym("F0FE"), wr(" done")),
     "Keys \ufffc and \ufffc and \uf0fe done"),
    # A literal U+FFFC before a field, and one alone.
    (wp(wr("a \ufffc b "), PAGE, wr(" c")), "a \ufffc b \ufffc c"),
    (wp(wr("x \ufffc y")), "x \ufffc y"),
    # Note and comment references, a comment range.
    (wp(wr("Claim"), run('<w:footnoteReference w:id="1"/>', SUPER), wr(" and note"),
        run('<w:endnoteReference w:id="1"/>', SUPER), wr(" "), '<w:commentRangeStart w:id="0"/>',
        wr("commented text"), '<w:commentRangeEnd w:id="0"/>', wr("."), run('<w:commentReference w:id="0"/>')),
     "Claim\ufffc and note\ufffc commented text.\ufffc"),
    # Positional tabs: centre and right.
    (wp(run(t("A") + '<w:ptab w:relativeTo="margin" w:alignment="center" w:leader="none"/>' + t("B")
            + '<w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/>' + t("C"))), "A\ufffcB\ufffcC"),
    (wp(wr("Let "), "<m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath>", wr(" hold.")), "Let \ufffc hold."),
    (wp(wr("See "), run(INLINE_BOX), wr(" here.")), "See \ufffc here."),
    # Ruby in Latin letters, which the machine's fonts show.
    (wp(wr("Word "), "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"center\"/><w:hps w:val=\"12\"/><w:hpsRaise w:val=\"22\"/>"
        "<w:hpsBaseText w:val=\"24\"/><w:lid w:val=\"en-US\"/></w:rubyPr><w:rt>" + wr("reading") +
        "</w:rt><w:rubyBase>" + wr("Base") + "</w:rubyBase></w:ruby></w:r>", wr(" end")), "Word Base end"),
    # A check box control is one mark: its symbol is no text.
    (wp(wr("Check "), CHECK_BOX, wr(" box")), "Check \ufffc box"),
]


def docx_package(path):
    body = "".join(p for p, _ in DOCX_PARAGRAPHS)
    document = DECL + f"<w:document {ROOT_NS}><w:body>{body}</w:body></w:document>"
    notes = {
        kind: DECL + f'<w:{kind}s xmlns:w="{W}"><w:{kind} w:id="1"><w:p>'
        + run(f"<w:{kind}Ref/>", SUPER) + wr(f" The {kind} text.") + f"</w:p></w:{kind}></w:{kind}s>"
        for kind in ("footnote", "endnote")
    }
    comments = (DECL + f'<w:comments xmlns:w="{W}"><w:comment w:id="0" w:author="A" w:date="2024-01-01T00:00:00Z" '
                f'w:initials="A"><w:p>{run("<w:annotationRef/>")}{wr("A remark.")}</w:p></w:comment></w:comments>')
    kinds = "application/vnd.openxmlformats-officedocument.wordprocessingml."
    extra = "".join(f'<Override PartName="/word/{n}.xml" ContentType="{kinds}{n}+xml"/>'
                    for n in ("footnotes", "endnotes", "comments"))
    return write_zip(path, [
        ("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN, extra)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")])),
        ("word/document.xml", document),
        ("word/_rels/document.xml.rels", rels([("rId1", "footnotes", "footnotes.xml"), ("rId2", "endnotes", "endnotes.xml"),
                                               ("rId3", "comments", "comments.xml")])),
        ("word/footnotes.xml", notes["footnote"]),
        ("word/endnotes.xml", notes["endnote"]),
        ("word/comments.xml", comments),
    ])


EQUATION = (f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice xmlns:a14="http://schemas.microsoft.com/office/drawing/'
            f'2010/main" Requires="a14"><a14:m><m:oMathPara xmlns:m="{M}"><m:oMath><m:r><m:t>y=2</m:t></m:r></m:oMath>'
            '</m:oMathPara></a14:m></mc:Choice><mc:Fallback><a:r><a:t>y=2</a:t></a:r></mc:Fallback></mc:AlternateContent>')
PPTX_PARAGRAPHS = [
    ('<a:p><a:r><a:t>a \ufffc b </a:t></a:r><a:fld id="{5C1B1B52-0000-4000-8000-000000000001}" type="slidenum">'
     '<a:t>1</a:t></a:fld><a:r><a:t> c</a:t></a:r></a:p>', "a \ufffc b \ufffc c"),
    ("<a:p><a:r><a:t>x \ufffc y</a:t></a:r></a:p>", "x \ufffc y"),
    (f"<a:p><a:r><a:t>Let </a:t></a:r>{EQUATION}<a:r><a:t> hold.</a:t></a:r></a:p>", "Let \ufffc hold."),
]


def pptx_package(made, path):
    """The presentation LibreOffice made, its first slide's subtitle holding the paragraphs."""
    with zipfile.ZipFile(made) as z:
        entries = [(i.filename, z.read(i.filename)) for i in z.infolist()]
    out = []
    for name, data in entries:
        if name == "ppt/slides/slide1.xml":
            xml = data.decode()
            at = xml.index("<a:p>", xml.index('type="subTitle"'))
            end = xml.index("</a:p>", at) + len("</a:p>")
            data = xml[:at] + "".join(p for p, _ in PPTX_PARAGRAPHS) + xml[end:]
        out.append((name, data))
    return write_zip(path, out)


def q(ns, name):
    return f"{{{ns}}}{name}"


# Elements that stand in a paragraph as they are; what they hold is compared whole where it is no
# paragraph text of its own (a reading, a fallback, a field's picture).
DOCX_MARKS = {q(W, n) for n in ("sym", "footnoteReference", "endnoteReference", "commentReference", "ptab",
                                "footnoteRef", "endnoteRef", "annotationRef", "fldSimple", "drawing")}
DOCX_MARKS |= {q(M, "oMath")}
WHOLE = {q(W, "rt"), q(MC, "Fallback"), q(MC, "AlternateContent")}


def docx_tokens(p):
    """A paragraph as its text and its marks in order; nested paragraphs are their own."""
    out = []

    def walk(e):
        for c in e:
            if c.tag == q(W, "p"):
                continue
            if c.tag in DOCX_MARKS:
                out.append(("mark", c.tag, tuple(sorted(c.attrib.items()))))
            elif c.tag in WHOLE - {q(MC, "AlternateContent")}:
                out.append(("whole", ET.tostring(c)))
            elif c.tag == q(W, "t"):
                out.append(("text", c.text or ""))
            else:
                walk(c)

    walk(p)
    return merged(out)


def pptx_tokens(p):
    out = []
    for c in p:
        if c.tag == q(A, "r"):
            out += [("text", x.text or "") for x in c.iter(q(A, "t"))]
        elif c.tag == q(A, "fld"):
            out.append(("mark", c.tag, tuple(sorted(c.attrib.items()))))
        elif c.tag in (q(A, "br"), q(MC, "AlternateContent")):
            out.append(("whole", ET.tostring(c)))
    return merged(out)


def merged(tokens):
    out = []
    for tok in tokens:
        if tok[0] == "text":
            if not tok[1]:
                continue
            if out and out[-1][0] == "text":
                out[-1] = ("text", out[-1][1] + tok[1])
                continue
        out.append(tok)
    return out


def layout(path, fmt):
    """Per text part, the tokens of each paragraph."""
    ns, para, tokens = (W, "p", docx_tokens) if fmt == "docx" else (A, "p", pptx_tokens)
    with zipfile.ZipFile(path) as z:
        parts = sorted(n for n in z.namelist() if n.startswith(("word/", "ppt/slides/")) and n.endswith(".xml"))
        return {n: [tokens(p) for p in ET.fromstring(z.read(n)).iter(q(ns, para))] for n in parts}


def prefixed(paragraphs):
    """The tokens a "» " translation gives: the prefix before the paragraph's first text."""
    out = []
    for tokens in paragraphs:
        tokens = list(tokens)
        first = next((i for i, tok in enumerate(tokens) if tok[0] == "text"), None)
        if first is not None:
            tokens[first] = ("text", PREFIX + tokens[first][1])
        out.append(tokens)
    return out


def comment_range_text(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    held, inside = "", False
    for e in root.iter():
        if e.tag == q(W, "commentRangeStart"):
            inside = True
        elif e.tag == q(W, "commentRangeEnd"):
            inside = False
        elif e.tag == q(W, "t") and inside:
            held += e.text or ""
    return held


def pdf_lines(pdf):
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
    return [" ".join(line.split()) for line in text.splitlines() if line.strip()]


@pytest.fixture(scope="module")
def trips(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("marks")
    otp = tmp / "deck.otp"
    otp.write_bytes(presentation_template().read_bytes())
    (made,) = libreoffice.convert([otp], "pptx:Impress MS PowerPoint 2007 XML")
    sources = {"docx": docx_package(tmp / "marks.docx"), "pptx": pptx_package(made, tmp / "slides.pptx")}
    out = {}
    for fmt, src in sources.items():
        before = units(extract(src, fmt))
        for kind, change in (("same", lambda s: s), ("kept", lambda s: PREFIX + s)):
            sent = [(u["required"]["unit_id"], change(u["required"]["source"])) for u in before]
            copy = tmp / f"{src.stem}-{kind}.{fmt}"
            r = reinsert(src, copy, sent, fmt=fmt, options={"missing_translation_policy": "error"})
            out[fmt, kind] = {"src": src, "copy": copy, "units": before, "sent": sent, "result": r}
    written = [trip["copy"] for trip in out.values() if trip["result"].status == 0]
    pdfs = libreoffice.convert(list(sources.values()) + written, "pdf")
    lines = {p.stem: pdf_lines(p) for p in pdfs}
    for trip in out.values():
        trip["lines"] = lines
    return out


def test_units_hold_one_mark_per_object_and_only_paragraph_text(trips):
    sources = [u["required"]["source"] for u in trips["docx", "same"]["units"]]
    # The text box's own paragraph follows the one that holds it; then the notes and the comment.
    at = sources.index("See \ufffc here.")
    assert sources[at + 1] == "Boxed words"
    del sources[at + 1]
    assert sources == [s for _, s in DOCX_PARAGRAPHS] + ["A remark.", " The footnote text.", " The endnote text."]
    pptx = [u["required"]["source"] for u in trips["pptx", "same"]["units"]
            if u["optional"]["extensions"]["office.part"] == "ppt/slides/slide1.xml"]
    assert pptx == [s for _, s in PPTX_PARAGRAPHS]


@pytest.mark.parametrize("fmt", ["docx", "pptx"])
@pytest.mark.parametrize("kind", ["same", "kept"])
def test_marks_go_back_in_their_places(trips, fmt, kind):
    trip = trips[fmt, kind]
    r = trip["result"]
    assert r.status == 0, r.stderr
    assert [f["payload"] for f in r.frames if f["type"] == "Warning"] == []
    assert [(u["required"]["unit_id"], u["required"]["source"]) for u in units(extract(trip["copy"], fmt))] == trip["sent"]
    before, after = layout(trip["src"], fmt), layout(trip["copy"], fmt)
    if fmt == "pptx":
        # Only the slide's own paragraphs are compared: the others are LibreOffice's placeholders.
        before = {"ppt/slides/slide1.xml": [p for p in before["ppt/slides/slide1.xml"] if p]}
        after = {"ppt/slides/slide1.xml": [p for p in after["ppt/slides/slide1.xml"] if p]}
    assert after == (before if kind == "same" else {part: prefixed(p) for part, p in before.items()})
    if fmt == "docx":
        assert "commented text" in comment_range_text(trip["copy"])


@pytest.mark.parametrize("fmt", ["docx", "pptx"])
@pytest.mark.parametrize("kind", ["same", "kept"])
def test_libreoffice_renders_the_copy_as_the_original(trips, fmt, kind):
    trip = trips[fmt, kind]
    lines = trip["lines"]
    original, copy = lines[trip["src"].stem], lines[trip["copy"].stem]
    if kind == "kept":
        copy = [" ".join(line.replace(PREFIX.strip(), "").split()) for line in copy]
    assert copy == original
    if fmt == "docx":
        # The reading on a line of its own above its base, one alternative of the check box.
        assert "reading" in original and "Word Base end" in original
        assert "Check \u2612 box" in original
