"""Round trips on documents written by other programs: extract, translate every unit, reinsert,
extract again. The units come back exactly as sent, tabs and line feeds included."""

import subprocess
import zipfile

import pytest

import libreoffice
from worker_client import extract, reinsert, units

SYSTEM_PYTHON = "/usr/bin/python3"

PYDOCX_WRITE = r"""
import sys, docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.enum.text import WD_BREAK

d = docx.Document()
d.add_paragraph("Total:\tforty-two")
p = d.add_paragraph("Plain start, ")
p.add_run("bold middle").bold = True
p.add_run(" and the end")
p = d.add_paragraph("First line")
p.add_run().add_break(WD_BREAK.LINE)
p.add_run("second line\tafter a tab")
p = d.add_paragraph("Page ")
field = OxmlElement("w:fldSimple")
field.set(qn("w:instr"), "PAGE")
r = OxmlElement("w:r")
t = OxmlElement("w:t")
t.text = "1"
r.append(t)
field.append(r)
p._p.append(field)
p.add_run(" of the report")
table = d.add_table(rows=2, cols=2)
for i, cell in enumerate(table._cells):
    cell.text = f"cell {i}\twith tab"
d.sections[0].header.paragraphs[0].text = "Header\ttext"
d.sections[0].footer.paragraphs[0].text = "Footer line"
d.sections[0].footer.paragraphs[0].add_run().add_break()
d.sections[0].footer.paragraphs[0].add_run("second")
d.save(sys.argv[1])
"""


def have_python_docx():
    try:
        return subprocess.run([SYSTEM_PYTHON, "-c", "import docx"], capture_output=True).returncode == 0
    except OSError:
        return False


def translate(text):
    # Changes every piece between tabs and breaks, keeping the separators and adding one of each.
    out = []
    for line in text.split("\n"):
        out.append("\t".join("<" + piece.upper() + ">" for piece in line.split("\t")))
    return "\n".join(out) + "\tend\nnew line"


def round_trip(tmp_path, src):
    before = units(extract(src))
    assert before
    sent = [(u["required"]["unit_id"], translate(u["required"]["source"])) for u in before]
    out = tmp_path / "translated.docx"
    r = reinsert(src, out, sent, options={"missing_translation_policy": "error", "extra_translation_policy": "error"})
    assert r.status == 0, r.stderr
    after = [(u["required"]["unit_id"], u["required"]["source"]) for u in units(extract(out))]
    assert after == sent
    return before, out


@pytest.mark.skipif(not have_python_docx(), reason="python-docx (Debian python3-docx) is not installed")
def test_python_docx_document(tmp_path):
    src = tmp_path / "report.docx"
    subprocess.run([SYSTEM_PYTHON, "-c", PYDOCX_WRITE, str(src)], check=True)
    before, out = round_trip(tmp_path, src)
    sources = {u["required"]["source"] for u in before}
    # The document holds what the test means to cover.
    assert {"Total:\tforty-two", "First line\nsecond line\tafter a tab", "Header\ttext", "Footer line\nsecond"} <= sources
    assert "Page \ufffc of the report" in sources and "cell 0\twith tab" in sources
    # An independent reader sees each tab and break once.
    read = subprocess.run([SYSTEM_PYTHON, "-c", "import sys, docx; print(repr([p.text for p in "
                           "docx.Document(sys.argv[1]).paragraphs]))", str(out)], capture_output=True, text=True)
    assert read.returncode == 0, read.stderr
    assert repr(translate("Total:\tforty-two")) in read.stdout


def test_libreoffice_document(tmp_path):
    assert have_python_docx(), "python-docx (Debian python3-docx) makes the LibreOffice input"
    made = tmp_path / "made.docx"
    subprocess.run([SYSTEM_PYTHON, "-c", PYDOCX_WRITE, str(made)], check=True)
    # With fixed entry times the input is the same in every run, and so is LibreOffice's answer.
    with zipfile.ZipFile(made) as z:
        entries = [(zipfile.ZipInfo(i.filename, (2020, 1, 1, 0, 0, 0)), z.read(i)) for i in z.infolist()]
    with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    # LibreOffice writes the document anew in its own way.
    (converted,) = libreoffice.convert([made], "docx:MS Word 2007 XML")
    _, out = round_trip(tmp_path, converted)
    (txt,) = libreoffice.convert([out], "txt:Text")
    text = txt.read_text(encoding="utf-8-sig")
    assert translate("Total:\tforty-two").replace("\n", "\r\n") in text.replace("\r\n", "\n").replace("\n", "\r\n")
