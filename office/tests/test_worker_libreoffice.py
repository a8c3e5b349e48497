"""Real documents: DOCX and PPTX that LibreOffice makes from its own templates go through
extraction, a marked translation of every unit and reinsertion. The copy must extract to exactly
the translations sent, keep its tab and break elements, and LibreOffice must show every
translation of it and no source text of a translated unit."""

import hashlib
import html.parser
import pathlib
import re
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

import libreoffice
from worker_client import (DOCX_MAIN, content_types, docx_entries, extract, reinsert, rels, units, wp, wpart, wr,
                           write_zip)

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"

# Letters with text boxes (the sender's address block), a business card of tab-only lines in
# text boxes, an agenda of tables, a CV of tab stops.
DOCX_TEMPLATES = [
    "common/officorr/Modern_business_letter_serif.ott",
    "common/officorr/Modern_business_letter_sans_serif.ott",
    "common/offimisc/Businesscard-with-logo.ott",
    "common/wizard/agenda/10grey.ott",
    "common/personal/CV.ott",
]
DOCUMENTS = [pathlib.Path(t).stem + ".docx" for t in DOCX_TEMPLATES] + ["presentation.pptx"]
MARKS = re.compile(r"Q\d+L\d+P\d+")
COUNTED = ("w:tab", "w:br", "w:cr", "a:br")


def presentation_template():
    found = sorted((libreoffice.installation() / "share" / "template").glob("*/presnt/*.otp"))
    assert found, "LibreOffice has no presentation template"
    return found[0]


def mark(n, source):
    """Every piece between tabs and line feeds becomes a mark naming the unit, line and piece;
    the tabs, line feeds and blank pieces stay."""
    return "\n".join("\t".join(f"Q{n}L{i}P{j}" if piece.strip() else piece for j, piece in enumerate(line.split("\t")))
                     for i, line in enumerate(source.split("\n")))


def counts(path):
    """How often each counted element occurs over the package's XML parts."""
    with zipfile.ZipFile(path) as z:
        xml = b"".join(z.read(n) for n in z.namelist() if n.endswith(".xml") or n.endswith(".rels"))
    return {name: len(re.findall(rb"<" + name.encode() + rb"[\s/>]", xml)) for name in COUNTED}


def docx_paragraphs(path, part):
    """For each paragraph of the part, in index order: whether LibreOffice shows it (it lies in no
    mc:Fallback, which LibreOffice never reads when it takes the choice) and whether it holds a
    field, whose result LibreOffice computes anew."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read(part))
    out = []

    def walk(e, fallback, owner):
        if e.tag == f"{{{W}}}p":
            owner = len(out)
            out.append([not fallback, False])
        elif owner is not None and e.tag in (f"{{{W}}}fldSimple", f"{{{W}}}fldChar", f"{{{W}}}instrText"):
            out[owner][1] = True
        fallback = fallback or e.tag == f"{{{MC}}}Fallback"
        for c in e:
            walk(c, fallback, owner)

    walk(root, False, None)
    return out


class TextOf(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts = []

    def handle_data(self, data):
        self.parts.append(data)


def shown_text(page):
    t = TextOf()
    t.feed(page.read_text(encoding="utf-8", errors="replace"))
    return "".join(t.parts)


@pytest.fixture(scope="session")
def made_by_libreoffice(tmp_path_factory):
    # One Writer call for all the letters, one Impress call for the presentation.
    docx = libreoffice.convert([libreoffice.template(t) for t in DOCX_TEMPLATES], "docx:MS Word 2007 XML")
    src = tmp_path_factory.mktemp("otp") / "presentation.otp"
    src.write_bytes(presentation_template().read_bytes())
    pptx = libreoffice.convert([src], "pptx:Impress MS PowerPoint 2007 XML")
    return {p.name: p for p in docx + pptx}


@pytest.fixture(scope="session")
def round_trips(made_by_libreoffice, tmp_path_factory):
    """Each document translated by the worker under test, and LibreOffice's view of each copy."""
    out_dir = tmp_path_factory.mktemp("translated")
    trips = {}
    for name in DOCUMENTS:
        src = made_by_libreoffice[name]
        fmt = src.suffix[1:]
        before = units(extract(src, fmt))
        sent = [(u["required"]["unit_id"], mark(n, u["required"]["source"])) for n, u in enumerate(before)]
        out = out_dir / name
        r = reinsert(src, out, sent, fmt=fmt,
                     options={"missing_translation_policy": "error", "extra_translation_policy": "error"})
        trips[name] = {"src": src, "out": out, "units": before, "sent": sent, "result": r}
    written = [t["out"] for t in trips.values() if t["result"].status == 0]
    pages = []
    for filt, suffix in (("html:HTML (StarWriter)", ".docx"), ("html", ".pptx")):
        copies = [p for p in written if p.suffix == suffix]
        if copies:
            pages += libreoffice.convert(copies, filt)
    for page in pages:
        trips[next(n for n in trips if pathlib.Path(n).stem == page.stem)]["shown"] = shown_text(page)
    return trips


@pytest.mark.parametrize("name", DOCUMENTS)
def test_libreoffice_template_round_trip(round_trips, name):
    trip = round_trips[name]
    r = trip["result"]
    assert r.status == 0, r.stderr
    assert r.frames[1]["payload"]["required"]["units_written"] == len(trip["sent"])
    fmt = trip["src"].suffix[1:]
    after = [(u["required"]["unit_id"], u["required"]["source"]) for u in units(extract(trip["out"], fmt))]
    assert after == trip["sent"]
    assert counts(trip["out"]) == counts(trip["src"])

    shown = trip["shown"]
    unseen, left = [], []
    paragraphs = {}
    for u, (uid, target) in zip(trip["units"], trip["sent"]):
        source = u["required"]["source"]
        ext = u["optional"]["extensions"]
        visible, field = True, False
        if fmt == "docx":
            part = ext["office.part"]
            if part not in paragraphs:
                paragraphs[part] = docx_paragraphs(trip["src"], part)
            visible, field = paragraphs[part][int(uid.rsplit("/", 1)[1])]
        else:
            # Impress shows the slides; masters and layouts only lend them their look.
            visible = ext.get("office.area") == "slides"
        if visible and not field:
            unseen += [(uid, m) for m in MARKS.findall(target) if m not in shown]
        if not field:
            left += [(uid, piece) for piece in re.split(r"[\t\n]", source) if len(piece.strip()) > 2
                     and piece.strip() in shown]
    assert not unseen, unseen
    assert not left, left


def field_char(kind):
    return f'<w:r><w:fldChar w:fldCharType="{kind}"/></w:r>'


def instr(code):
    return f'<w:r><w:instrText xml:space="preserve">{code}</w:instrText></w:r>'


PAGE_FIELD = field_char("begin") + instr(" PAGE ") + field_char("separate") + wr("1") + field_char("end")
FIELD_PARAGRAPHS = [
    wp(PAGE_FIELD, wr(" is the page number")),
    wp('<w:fldSimple w:instr=" PAGE ">' + wr("1") + "</w:fldSimple>", wr(" of the document")),
    wp(field_char("begin"), instr(" IF "), PAGE_FIELD, instr(' = 1 "first" "other" '), field_char("separate"),
       wr("first"), field_char("end"), wr(" page only")),
    wp(PAGE_FIELD),
    wp(wr("Closing words")),
]


def field_translation(n, source):
    """A marked translation that keeps each field's mark where the source has it."""
    return "\ufffc".join(f" Q{n}L0P{j} Text " if piece.strip() else piece for j, piece in enumerate(source.split("\ufffc")))


def test_translation_of_a_paragraph_that_starts_with_a_field_is_shown(tmp_path):
    # Word and LibreOffice compute a field's result again when they lay the document out: a
    # field is one mark in the text, and the translation around it is shown beside the result.
    src = write_zip(tmp_path / "fields.docx", docx_entries("".join(FIELD_PARAGRAPHS)))
    before = units(extract(src))
    # A paragraph that is only a field is no unit.
    assert [u["required"]["source"] for u in before] == [
        "\ufffc is the page number", "\ufffc of the document", "\ufffc page only", "Closing words"]
    sent = [(u["required"]["unit_id"], field_translation(n, u["required"]["source"])) for n, u in enumerate(before)]
    out = tmp_path / "out" / "fields.docx"
    r = reinsert(src, out, sent, options={"missing_translation_policy": "error"})
    assert r.status == 0, r.stderr
    assert r.frames[1]["payload"]["required"]["units_written"] == len(sent)
    assert [(u["required"]["unit_id"], u["required"]["source"]) for u in units(extract(out))] == sent

    shown = libreoffice.convert([out], "txt:Text (encoded):UTF8")[0].read_text(encoding="utf-8-sig")
    assert [m for _, target in sent for m in MARKS.findall(target) if m not in shown] == []


def complex_field(code, cached):
    return field_char("begin") + instr(code) + field_char("separate") + wr(cached) + field_char("end")


def test_fields_hyphens_symbols_and_page_breaks_show_as_in_the_original(tmp_path):
    # Stale cached results (page 1 of 9, an old date) that LibreOffice computes anew; hyphen and
    # symbol elements; page breaks that the translation does not take as line feeds.
    body = "".join([
        wp(wr("Printed on "), complex_field(' DATE \\@ "yyyy-MM-dd" ', "1999-01-01"), wr(" by the office.")),
        wp("<w:r><w:t>Send an e</w:t><w:noBreakHyphen/><w:t>mail to the co</w:t><w:softHyphen/>"
           "<w:t>ordinator.</w:t></w:r>"),
        wp('<w:r><w:t xml:space="preserve">Check the box </w:t><w:sym w:font="Wingdings" w:char="F0FE"/>'
           '<w:t xml:space="preserve"> when done.</w:t></w:r>'),
        wp('<w:r><w:t>Chapter one ends.</w:t><w:br w:type="page"/><w:t>Chapter two.</w:t></w:r>'),
        wp('<w:r><w:t>Part two ends.</w:t><w:br w:type="page"/><w:t>Part three.</w:t></w:r>'),
        wp(wr("The end.")),
        '<w:sectPr><w:footerReference w:type="default" r:id="rId7"/></w:sectPr>',
    ])
    footer = wpart("ftr", wp(wr("Page "), complex_field(" PAGE ", "1"), wr(" of "),
                             '<w:fldSimple w:instr=" NUMPAGES ">' + wr("9") + "</w:fldSimple>"))
    footer_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"
    entries = docx_entries(body, [("word/_rels/document.xml.rels", rels([("rId7", "footer", "footer1.xml")])),
                                  ("word/footer1.xml", footer)])
    entries[0] = ("[Content_Types].xml", content_types(
        "word/document.xml", DOCX_MAIN, f'<Override PartName="/word/footer1.xml" ContentType="{footer_type}"/>'))
    src = write_zip(tmp_path / "report.docx", entries)
    before = {u["required"]["unit_id"]: u["required"]["source"] for u in units(extract(src))}
    assert before == {
        "docx:body:p/0": "Printed on \ufffc by the office.",
        "docx:body:p/1": "Send an e\u2011mail to the co\u00adordinator.",
        "docx:body:p/2": "Check the box \uf0fe when done.",
        "docx:body:p/3": "Chapter one ends.\nChapter two.",
        "docx:body:p/4": "Part two ends.\nPart three.",
        "docx:body:p/5": "The end.",
        "docx:footer/1:p/0": "Page \ufffc of \ufffc",
    }
    # Upper case, and no line feed where the page breaks were.
    sent = [(uid, text.upper().replace("\n", " ")) for uid, text in before.items()]
    out = tmp_path / "out" / "report.docx"
    r = reinsert(src, out, sent, options={"missing_translation_policy": "error"})
    assert r.status == 0, r.stderr
    assert [f for f in r.frames if f["type"] == "Warning"] == []
    after = {u["required"]["unit_id"]: u["required"]["source"] for u in units(extract(out))}
    # The page breaks stay, after the translation.
    assert after == {uid: text + ("\n" if uid in ("docx:body:p/3", "docx:body:p/4") else "") for uid, text in sent}

    (pdf,) = libreoffice.convert([out], "pdf")
    text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
    pages = [p for p in text.split("\f") if p.strip()]
    assert len(pages) == 3, text
    for number, page in enumerate(pages, 1):
        # Each page's own number and the page count, once each.
        assert re.findall(r"PAGE\s+(\d+)\s+OF\s+(\d+)\b(?!\s*\d)", page) == [(str(number), "3")], page
        assert len(re.findall(r"\d", page)) == len(str(number)) + 1 + (8 if number == 1 else 0), page
    first = " ".join(pages[0].split())
    # The date once, where the field stands; the hyphens and the symbol between their words.
    assert re.search(r"PRINTED ON \d{4}-\d{2}-\d{2} BY THE OFFICE\.", first), first
    assert "1999" not in text
    assert re.search("SEND AN E[-\u2011]MAIL TO THE COORDINATOR\\.", first), first
    assert "CHECK THE BOX \uf0fe WHEN DONE." in first, first


def entries_of(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def identity(src, fmt):
    """Reinserts every unit with its own text: the copy must hold every entry byte for byte."""
    sent = [(u["required"]["unit_id"], u["required"]["source"]) for u in units(extract(src, fmt))]
    assert sent
    out = src.parent / "identity" / src.name
    r = reinsert(src, out, sent, fmt=fmt, options={"missing_translation_policy": "error"})
    assert r.status == 0, r.stderr
    assert r.frames[1]["payload"]["required"]["units_written"] == len(sent)
    return entries_of(src), entries_of(out)


@pytest.mark.parametrize("name", DOCUMENTS)
def test_own_text_leaves_a_template_as_it_was(made_by_libreoffice, tmp_path, name):
    src = tmp_path / name
    src.write_bytes(made_by_libreoffice[name].read_bytes())
    before, after = identity(src, src.suffix[1:])
    assert [n for n in before if before[n] != after.get(n)] == []


INS = '<w:ins w:id="{}" w:author="A" w:date="2024-01-01T00:00:00Z">'
HIDDEN = "<w:rPr><w:vanish/></w:rPr>"


def control(text, tag):
    return (f'<w:sdt><w:sdtPr><w:alias w:val="{tag}"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:b/></w:rPr>'
            f'<w:t>{text}</w:t></w:r></w:sdtContent></w:sdt>')


# As Word writes them: links, formatting nested in runs, tracked changes, content controls, smart
# tags, right-to-left text, hidden runs and white space that is no text.
WORD_SHAPED = [
    wp('<w:r><w:t xml:space="preserve">Read </w:t></w:r><w:hyperlink r:id="rId9" w:history="1"><w:r><w:rPr>'
       '<w:rStyle w:val="Hyperlink"/></w:rPr><w:t>the</w:t></w:r><w:r><w:rPr><w:rStyle w:val="Hyperlink"/><w:b/><w:i/>'
       '</w:rPr><w:t xml:space="preserve"> guide</w:t></w:r></w:hyperlink><w:r><w:t>.</w:t></w:r>'),
    wp('<w:r><w:t xml:space="preserve">Plain, </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">bold, </w:t>'
       '</w:r><w:r><w:rPr><w:b/><w:i/><w:u w:val="single"/></w:rPr><w:t>all</w:t></w:r><w:r><w:rPr><w:vertAlign '
       'w:val="superscript"/></w:rPr><w:t>2</w:t></w:r>'),
    wp(INS.format(1) + '<w:r><w:t xml:space="preserve">Added </w:t></w:r></w:ins><w:r><w:t xml:space="preserve">old '
       '</w:t></w:r><w:del w:id="2" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>gone </w:delText>'
       '</w:r></w:del><w:moveTo w:id="3" w:author="A"><w:r><w:t>text.</w:t></w:r></w:moveTo>'),
    wp(control("Name", "n"), '<w:r><w:br/></w:r>', control("Street", "s"), '<w:r><w:br/></w:r>', control("City", "c")),
    wp('<w:r><w:t xml:space="preserve">Meet in </w:t></w:r><w:smartTag w:uri="urn:schemas-microsoft-com:office:smarttags"'
       ' w:element="place"><w:r><w:t>Paris</w:t></w:r></w:smartTag><w:r><w:t>.</w:t></w:r>'),
    wp('<w:r><w:rPr><w:rtl/><w:lang w:bidi="he-IL"/></w:rPr><w:t>\u05e9\u05dc\u05d5\u05dd</w:t></w:r>'
       '<w:r><w:rPr><w:rtl/></w:rPr><w:t xml:space="preserve"> \u05e2\u05d5\u05dc\u05dd</w:t></w:r>', ppr="<w:pPr><w:bidi/></w:pPr>"),
    wp(f'<w:r>{HIDDEN}<w:t xml:space="preserve">Hidden note. </w:t></w:r><w:r><w:t>Visible sentence.</w:t></w:r>'),
    wp("<w:r><w:t>Alpha</w:t><w:t>   </w:t><w:t>Beta</w:t></w:r>"),
]


def word_shaped(path):
    return write_zip(path, docx_entries("".join(WORD_SHAPED), [
        ("word/_rels/document.xml.rels", rels([("rId9", "hyperlink", "https://example.com/", "External")]))]))


def test_own_text_leaves_a_word_document_as_it_was(tmp_path):
    before, after = identity(word_shaped(tmp_path / "word.docx"), "docx")
    assert [n for n in before if before[n] != after.get(n)] == []


def pdf_lines(path):
    (pdf,) = libreoffice.convert([path], "pdf")
    text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
    return [" ".join(line.split()) for line in text.splitlines() if line.strip()]


def test_upper_case_translation_is_shown_where_the_text_was(tmp_path):
    src = word_shaped(tmp_path / "word.docx")
    sent = [(u["required"]["unit_id"], u["required"]["source"].upper()) for u in units(extract(src))]
    assert [t for _, t in sent] == [
        "READ THE GUIDE.", "PLAIN, BOLD, ALL2", "ADDED OLD \ufffcTEXT.", "NAME\nSTREET\nCITY", "MEET IN PARIS.",
        "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "VISIBLE SENTENCE.", "ALPHABETA"]
    out = tmp_path / "out" / "word.docx"
    r = reinsert(src, out, sent, options={"missing_translation_policy": "error"})
    assert r.status == 0, r.stderr
    assert [(u["required"]["unit_id"], u["required"]["source"]) for u in units(extract(out))] == sent

    lines = pdf_lines(out)
    shown = "\n".join(lines)
    # Each translation once, the tracked deletion shown in its place; the hidden run stays hidden;
    # one line per content control.
    for _, target in sent:
        for line in target.replace("\ufffc", "gone").split("\n"):
            assert shown.count(line) == 1, (line, lines)
    assert "idden" not in shown.lower()
    assert [line for line in lines if line in ("NAME", "STREET", "CITY")] == ["NAME", "STREET", "CITY"]
    with zipfile.ZipFile(out) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    # Rejecting the insertion takes away nothing that was there before it.
    inserted = ["".join(t.text or "" for t in ins.iter(f"{{{W}}}t")) for ins in root.iter(f"{{{W}}}ins")]
    assert inserted == [""]
    hidden = [r for r in root.iter(f"{{{W}}}r") if r.find(f"{{{W}}}rPr/{{{W}}}vanish") is not None]
    assert ["".join(t.text or "" for t in r.iter(f"{{{W}}}t")) for r in hidden] == ["Hidden note. "]


def test_letters_keep_one_line_per_content_control(round_trips):
    # The address blocks of the letters: content controls with breaks between them, each line of
    # the translation in the control where its line began, so LibreOffice shows each on its own.
    checked = 0
    for name in ("Modern_business_letter_serif.docx", "Modern_business_letter_sans_serif.docx"):
        trip = round_trips[name]
        with zipfile.ZipFile(trip["src"]) as z:
            paragraphs = list(ET.fromstring(z.read("word/document.xml")).iter(f"{{{W}}}p"))
        lines = pdf_lines(trip["out"])
        for u, (uid, target) in zip(trip["units"], trip["sent"]):
            if not uid.startswith("docx:body:p/") or "\n" not in target:
                continue
            if paragraphs[int(uid.rsplit("/", 1)[1])].find(f".//{{{W}}}sdt") is None:
                continue
            marks = [MARKS.findall(line) for line in target.split("\n")]
            for i, own in enumerate(marks):
                others = [m for j, o in enumerate(marks) if j != i for m in o]
                for m in own:
                    (line,) = [line for line in lines if m in line]
                    assert not [o for o in others if o in line], (uid, line)
            checked += 1
    assert checked >= 2


def paragraph_spans(xml, tag):
    """The byte span of each paragraph element of a part, by paragraph index (document order)."""
    spans, open_ = [], []
    for m in re.finditer(rb"<(/?)" + re.escape(tag) + rb"([\s/>])", xml):
        if m.group(1):
            spans[open_.pop()][1] = xml.index(b">", m.end() - 1) + 1
            continue
        end = xml.index(b">", m.start())
        spans.append([m.start(), None])
        if xml[end - 1:end] == b"/":
            spans[-1][1] = end + 1
        else:
            open_.append(len(spans) - 1)
    return spans


def without(xml, spans):
    """The part with the given spans (outermost only) cut out, each leaving a mark."""
    out, at = [], 0
    for begin, end in sorted(spans):
        if begin < at:
            continue
        out += [xml[at:begin], b"\0"]
        at = end
    return b"".join(out + [xml[at:]])


@pytest.mark.parametrize("name", DOCUMENTS)
def test_partial_translation_keeps_the_bytes_of_what_it_leaves(made_by_libreoffice, tmp_path, name):
    # Every other unit translated: the copy's parts are the source's bytes but for the translated
    # paragraphs, so untranslated ones (and all around them) keep their bytes.
    src = made_by_libreoffice[name]
    fmt = src.suffix[1:]
    found = units(extract(src, fmt))
    sent = [(u["required"]["unit_id"], mark(n, u["required"]["source"])) for n, u in enumerate(found) if n % 2 == 0]
    assert sent and len(sent) < len(found)
    out = tmp_path / name
    r = reinsert(src, out, sent, fmt=fmt, options={"extra_translation_policy": "error"})
    assert r.status == 0, r.stderr
    translated = {}
    for u in found:
        uid = u["required"]["unit_id"]
        if uid in dict(sent) and ":p/" in uid:
            translated.setdefault(u["optional"]["extensions"]["office.part"], []).append(int(uid.rsplit("/", 1)[1]))
    tag = b"w:p" if fmt == "docx" else b"a:p"
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        for part, indexes in translated.items():
            before, after = a.read(part), b.read(part)
            spans_before, spans_after = paragraph_spans(before, tag), paragraph_spans(after, tag)
            assert len(spans_before) == len(spans_after), part
            kept = [i for i in range(len(spans_before)) if i not in indexes]
            assert any(before[slice(*spans_before[i])] != after[slice(*spans_after[i])] for i in indexes), part
            assert (without(before, [spans_before[i] for i in indexes])
                    == without(after, [spans_after[i] for i in indexes])), part
            # A kept paragraph is its own bytes, unless it holds a translated one or lies in one.
            def nested(i, j):
                return spans_before[i][0] < spans_before[j][0] < spans_before[i][1]

            for i in kept:
                if not any(nested(i, j) or nested(j, i) for j in indexes):
                    assert before[slice(*spans_before[i])] == after[slice(*spans_after[i])], (part, i)
