"""Text held by an element a reader may show or pass over: a ruby's base, a check box's or another
alternative's mc:Choice, Word's emoji given in an alternative. A translation that keeps the held
text and one that adds text after it must read back as sent and show in LibreOffice with the
added text outside the ruby or alternatives, and text that was outside them must stay outside."""

import xml.etree.ElementTree as ET
import zipfile

import pytest

import libreoffice
from worker_client import docx_entries, extract, reinsert, units, wp, wr, write_zip

MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
MARK = "\ufffc"


def run(inner):
    return f"<w:r>{inner}</w:r>"


def t(text):
    return f'<w:t xml:space="preserve">{text}</w:t>'


def ruby(base):
    return ('<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="center"/><w:hps w:val="12"/><w:hpsRaise w:val="22"/>'
            '<w:hpsBaseText w:val="24"/><w:lid w:val="en-US"/></w:rubyPr><w:rt>' + wr("reading") +
            "</w:rt><w:rubyBase>" + wr(base) + "</w:rubyBase></w:ruby></w:r>")


def alternatives(requires, choice, fallback, ns=""):
    return run(f'<mc:AlternateContent xmlns:mc="{MC}"{ns}><mc:Choice Requires="{requires}">{choice}</mc:Choice>'
               f"<mc:Fallback>{fallback}</mc:Fallback></mc:AlternateContent>")


CHECK = alternatives("w14", t("\u2612"), t("[ ]"), ' xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"')
UNKNOWN = alternatives("x9", t("Choice words"), t("Fallback words"), ' xmlns:x9="urn:example:x9"')
EMOJI = alternatives("w16se", '<w16se:symEx w16se:font="Segoe UI Emoji" w16se:char="1F600"/>', t("\U0001F600"),
                     ' xmlns:w16se="http://schemas.microsoft.com/office/word/2015/wordml/symex"')

# Each paragraph, its text, a translation that adds text after the held item (or drops the held
# text), what LibreOffice must show of the copy (its text and its ruby bases) and what a reader
# that takes every mc:Fallback reads of it.
SHAPES = [
    ("ruby last", wp(wr("Read "), ruby("Base")), "Read Base", "READ Base PLEASE", "READ Base PLEASE", ["Base"],
     "READ Base PLEASE"),
    ("hyphen after a ruby", wp(wr("Word "), ruby("Base"), run("<w:noBreakHyphen/>")), "Word Base\u2011",
     "WORD Base\u2011MORE", "WORD Base\u2011MORE", ["Base"], "WORD BaseMORE"),
    ("check box last", wp(wr("Box "), CHECK), "Box \u2612", "BOX \u2612 CHECKED NOW", "BOX \u2612 CHECKED NOW", [],
     "BOX [ ] CHECKED NOW"),
    ("text outside an alternative LibreOffice does not take", wp(UNKNOWN, wr(" then plain.")),
     "Choice words then plain.", "CHOICE WORDS THEN PLAIN.", "Fallback wordsCHOICE WORDS THEN PLAIN.", [],
     "Fallback wordsCHOICE WORDS THEN PLAIN."),
    ("Word's emoji", wp(wr("I love it "), EMOJI, wr(" really.")), f"I love it {MARK} really.",
     f"I LOVE IT {MARK} REALLY.", "I LOVE IT \U0001F600 REALLY.", [], "I LOVE IT \U0001F600 REALLY."),
]
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def fallback_reading(path):
    """The text elements' text of the document's paragraph, taking each mc:Fallback for its
    alternatives and leaving ruby readings out."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    out = []

    def walk(e):
        if e.tag in (f"{{{MC}}}Choice", f"{{{W}}}rt"):
            return
        if e.tag == f"{{{W}}}t":
            out.append(e.text or "")
        for c in e:
            walk(c)

    walk(root)
    return "".join(out)


def shown(path):
    """LibreOffice's reading of a document: per paragraph its text (ruby readings left out) and the
    bases of its rubies."""
    (flat,) = libreoffice.convert([path], "fodt")
    root = ET.parse(flat).getroot()
    out = []
    for p in root.find(f"{{{OFFICE}}}body").iter(f"{{{TEXT}}}p"):
        text, bases = [], []

        def walk(e):
            if e.tag == f"{{{TEXT}}}ruby-text":
                return
            if e.tag == f"{{{TEXT}}}s":
                text.append(" " * int(e.get(f"{{{TEXT}}}c", "1")))
            if e.tag == f"{{{TEXT}}}ruby-base":
                bases.append("".join(e.itertext()))
            text.append(e.text or "")
            for c in e:
                walk(c)
                text.append(c.tail or "")

        walk(p)
        out.append(("".join(text), bases))
    return out


@pytest.mark.parametrize("shape", SHAPES, ids=[s[0] for s in SHAPES])
def test_text_after_a_held_item_goes_after_it(tmp_path, shape):
    name, paragraph, source, target, seen, bases, fallback = shape
    src = write_zip(tmp_path / "held.docx", docx_entries(paragraph))
    found = units(extract(src))
    assert [u["required"]["source"] for u in found] == [source]
    for kind, sent in (("kept", source), ("added", target)):
        out = tmp_path / f"{kind}.docx"
        r = reinsert(src, out, [(found[0]["required"]["unit_id"], sent)])
        assert r.status == 0, r.stderr
        assert [f["payload"] for f in r.frames if f["type"] == "Warning"] == []
        assert [u["required"]["source"] for u in units(extract(out))] == [sent]
        if kind == "kept":
            with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
                assert a.read("word/document.xml") == b.read("word/document.xml")
            continue
        assert shown(out) == [(seen, bases)], name
        assert fallback_reading(out) == fallback
