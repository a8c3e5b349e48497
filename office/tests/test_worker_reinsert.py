"""Reinsertion through the real program: round trips, paragraph shapes, policies and failures."""

import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import time
import xml.etree.ElementTree as ET
import zipfile

import pytest

from worker_client import (WORKER, A, DECL, PPTX_MAIN, P, R, W, ap, ar, content_types, docx_entries, extract, frame,
                           pptx_entries, pslide, ptext, reinsert, rels, run, units, wp, wpart, wr, write_zip)
from test_worker_extract import docx_fixture, pptx_fixture

QR = "Quvex.Office.Core.OfficeReinsertionException: "
QU = "Quvex.Office.Core.OfficeUnsupportedPackageException: "


def plain_docx(tmp_path, name="plain.docx"):
    body = "".join([
        wp(wr("Hello "), wr("world", rpr="<w:rPr><w:b/></w:rPr>")),
        wp(wr("   ")),
        wp(wr("Caf\u00e9 \U0001F600 &lt;tag&gt; &amp; \"q\"")),
        "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:p>",
        wp(wr("Last line")),
    ])
    extra = [
        ("word/header1.xml", wpart("hdr", wp(wr("Header text")))),
        ("word/footnotes.xml", wpart("footnotes", '<w:footnote w:id="1">' + wp(wr("Foot")) + "</w:footnote>")),
        ("word/media/image1.png", b"\x89PNG\r\n\x1a\n" + os.urandom(3000)),
        ("word/styles.xml", wpart("styles", "<w:style w:styleId=\"x\"/>")),
    ]
    return write_zip(tmp_path / name, docx_entries(body, extra))


def unit_map(result):
    return {u["required"]["unit_id"]: u["required"]["source"] for u in units(result)}


def check_package(path, rewritten):
    t = subprocess.run(["unzip", "-t", str(path)], capture_output=True, text=True)
    assert t.returncode == 0, t.stdout + t.stderr
    with zipfile.ZipFile(path) as z:
        for name in rewritten:
            data = z.read(name)
            x = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
            assert x.returncode == 0, (name, x.stderr)


def test_docx_round_trip(tmp_path):
    src = plain_docx(tmp_path)
    before = unit_map(extract(src))
    translations = [(uid, text[::-1]) for uid, text in before.items()]
    out = tmp_path / "new" / "dir" / "out.docx"
    r = reinsert(src, out, translations)
    assert r.status == 0, r.stderr
    assert r.types() == ["Ready", "Result", "Done"]
    result = r.frames[1]["payload"]["required"]
    assert result["units_written"] == len(before)
    assert result["output_bytes"] == out.stat().st_size
    assert result["source_fingerprint"] == r.frames[1]["payload"]["required"]["source_fingerprint"]
    assert r.frames[2]["payload"] == {"required": {"units": len(before)}}
    assert [f["rid"] for f in r.frames[1:]] == [bytes(range(16))] * 2

    after = unit_map(extract(out))
    assert after == {uid: text[::-1] for uid, text in before.items()}
    check_package(out, ["word/document.xml", "word/header1.xml", "word/footnotes.xml"])

    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        assert [i.filename for i in a.infolist()] == [i.filename for i in b.infolist()]
        for ia, ib in zip(a.infolist(), b.infolist()):
            assert (ia.date_time, ia.external_attr) == (ib.date_time, ib.external_attr), ia.filename
            assert ib.compress_type == zipfile.ZIP_DEFLATED
            if ia.filename not in ("word/document.xml", "word/header1.xml", "word/footnotes.xml"):
                assert a.read(ia) == b.read(ib), ia.filename
    assert sorted(os.listdir(out.parent)) == ["out.docx"]


TEXT_BOX_BODY = (
    '<w:p><w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>'
    '<w:p><w:r><w:t>Inner</w:t></w:r></w:p><w:p><w:r><w:tab/><w:tab/></w:r></w:p>'
    '</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t>Outer text</w:t></w:r></w:p>')


@pytest.mark.parametrize("sent", [
    {"docx:body:p/0": "OUTER-TR", "docx:body:p/1": "INNER-TR"},
    {"docx:body:p/0": "OUTER-TR\twith a tab"},
])
def test_text_box_paragraph_and_its_outer_paragraph_keep_their_own_text(tmp_path, sent):
    src = write_zip(tmp_path / "box.docx", docx_entries(TEXT_BOX_BODY))
    assert unit_map(extract(src)) == {"docx:body:p/0": "Outer text", "docx:body:p/1": "Inner"}
    out = tmp_path / "out.docx"
    r = reinsert(src, out, list(sent.items()))
    assert r.status == 0, r.stderr
    assert r.frames[1]["payload"]["required"]["units_written"] == len(sent)
    assert unit_map(extract(out)) == {"docx:body:p/1": "Inner", **sent}
    with zipfile.ZipFile(out) as z:
        document = z.read("word/document.xml").decode()
    # The box's tab-only paragraph keeps both of its tabs.
    assert document.count("<w:tab/>") == 2 + sent["docx:body:p/0"].count("\t")


def test_docx_opens_in_an_independent_reader(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / "translated.docx"
    r = reinsert(src, out, [("docx:body:p/0", "Bonjour le monde"), ("docx:body:p/4", "Derni\u00e8re ligne")])
    assert r.status == 0, r.stderr
    script = ("import docx,sys,json; d=docx.Document(sys.argv[1]); "
              "print(json.dumps([p.text for p in d.paragraphs]))")
    # The bootstrap installs python3-docx for the system interpreter; its absence is a failure.
    p = subprocess.run(["/usr/bin/python3", "-c", script, str(out)], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    import json
    texts = json.loads(p.stdout)
    assert texts[0] == "Bonjour le monde"
    assert texts[4] == "Derni\u00e8re ligne"


def test_docx_paragraph_shapes(tmp_path):
    src = docx_fixture(tmp_path)
    out = tmp_path / "o.docx"
    r = reinsert(src, out, [("docx:body:p/0", "One\nTwo"), ("docx:body:p/6", "OUTER"), ("docx:body:p/8", "new run")])
    assert r.status == 0, r.stderr
    after = unit_map(extract(out))
    # The line feed stays a character of the first text element; later text elements are emptied.
    assert after["docx:body:p/0"] == "One\nTwo"
    # Translating the outer paragraph leaves the text box's paragraph inside it as it was.
    assert after["docx:body:p/6"] == "OUTER"
    assert after["docx:body:p/7"] == "Inner"
    with zipfile.ZipFile(out) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    paras = list(root.iter(f"{{{W}}}p"))
    first_runs = paras[0].findall(f"{{{W}}}r")
    assert len(first_runs) == 2  # runs stay; only their text moves
    assert first_runs[0].find(f"{{{W}}}t").get("{http://www.w3.org/XML/1998/namespace}space") == "preserve"
    # The empty paragraph had no text element: a new run is appended.
    assert [t.text for t in paras[8].iter(f"{{{W}}}t")] == ["new run"]


def test_pptx_round_trip_and_paragraph_shapes(tmp_path):
    src = pptx_fixture(tmp_path)
    before = unit_map(extract(src, fmt="pptx"))
    translations = [(uid, text[::-1]) for uid, text in before.items()]
    translations.append(("pptx:slide/1:p/0", "One\ufffc\nTwo"))  # a later translation replaces the earlier one
    out = tmp_path / "out.pptx"
    r = reinsert(src, out, translations, fmt="pptx")
    assert r.status == 0, r.stderr
    assert r.frames[-2]["payload"]["required"]["units_written"] == len(before)
    after = unit_map(extract(out, fmt="pptx"))
    expected = {uid: text[::-1] for uid, text in before.items()}
    expected["pptx:slide/1:p/0"] = "One\ufffc\nTwo"
    # The new break element shifts the element indexes after it in the output (not in the source).
    for attr in ("title", "descr"):
        expected[f"pptx:slide/1:alt/26/{attr}"] = expected.pop(f"pptx:slide/1:alt/25/{attr}")
    assert after == expected
    check_package(out, [n for n in zipfile.ZipFile(src).namelist()
                        if n.endswith(".xml") and not n.startswith("[") and "_rels" not in n
                        and n not in ("ppt/presentation.xml", "docProps/app.xml", "ppt/charts/colors1.xml")])
    with zipfile.ZipFile(out) as z:
        slide = ET.fromstring(z.read("ppt/slides/slide1.xml"))
    p0 = next(slide.iter(f"{{{A}}}p"))
    kinds = [c.tag.split("}")[1] for c in p0]
    # run, break, run for the two lines, and the slide number where the translation's mark stands.
    assert kinds == ["r", "fld", "br", "r"]
    assert [c.find(f"{{{A}}}t").text for c in p0 if c.tag.endswith("}r")] == ["One", "Two"]


def test_missing_translation_policies_and_warning_order(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / "o.docx"
    tr = [("docx:body:p/0", "x"), ("nope:1", "a"), ("nope:2", "b")]
    r = reinsert(src, out, tr, options={"missing_translation_policy": "warn"})
    assert r.status == 0, r.stderr
    warnings = [f["payload"] for f in r.frames if f["type"] == "Warning"]
    assert [(w["required"]["code"], w["optional"]["unit_id"], w["optional"]["part"]) for w in warnings] == [
        ("office.missing_translation", "docx:body:p/2", "word/document.xml"),
        ("office.missing_translation", "docx:body:p/4", "word/document.xml"),
        ("office.missing_translation", "docx:header/1:p/0", "word/header1.xml"),
        ("office.missing_translation", "docx:footnotes:p/0", "word/footnotes.xml"),
        ("office.extra_translation", None, None),
    ]
    assert warnings[0]["required"]["message"] == "Missing translation for docx:body:p/2"
    assert warnings[-1]["required"]["message"] == "2 supplied translation unit(s) did not match source document"
    assert list(warnings[-1]["optional"]) == ["unit_id", "part"]
    assert r.types()[-2:] == ["Result", "Done"]
    assert r.frames[-1]["payload"]["required"]["units"] == 1

    # Policy values are exact: "Warn" and "ERROR" act as the defaults.
    r = reinsert(src, out, tr, options={"missing_translation_policy": "Warn", "extra_translation_policy": "ERROR"})
    assert [f["payload"]["required"]["code"] for f in r.frames if f["type"] == "Warning"] == [
        "office.extra_translation"]


@pytest.mark.parametrize("options, translations, message", [
    ({"missing_translation_policy": "error"}, [("docx:body:p/0", "x")], QR + "Missing translation for docx:body:p/2"),
    ({"extra_translation_policy": "error"}, [("zzz", "x")],
     QR + "1 supplied translation unit(s) did not match source document"),
    ({}, [("docx:body:p/0", "bad \x01 char")], QR + "Unable to serialize Office XML part: word/document.xml"),
    ({"max_unit_bytes": 1200}, [("docx:body:p/0", "x" * 2000)],
     QR + "Office rewritten XML part exceeds max_unit_bytes: word/document.xml"),
    ({"max_text_unit_chars": 0}, [], QR + "max_text_unit_chars must be at least 1"),
    ({}, [("docx:body:p/0", "ok")] , None),
])
def test_failures_leave_no_temporary_file_and_the_output_untouched(tmp_path, options, translations, message):
    src = plain_docx(tmp_path)
    outdir = tmp_path / "out"
    outdir.mkdir()
    out = outdir / "o.docx"
    out.write_bytes(b"previous output")
    r = reinsert(src, out, translations, options=options)
    if message is None:
        assert r.status == 0, r.stderr
        assert out.read_bytes() != b"previous output"
        return
    assert r.status == 1
    assert r.stderr.startswith(message), r.stderr
    assert r.types() == ["Ready"]  # nothing is written for a failed reinsertion
    assert out.read_bytes() == b"previous output"
    assert os.listdir(outdir) == ["o.docx"]


def test_output_path_equal_to_source(tmp_path):
    src = plain_docx(tmp_path)
    r = reinsert(src, src, [("docx:body:p/0", "Same file")])
    assert r.status == 0, r.stderr
    assert unit_map(extract(src))["docx:body:p/0"] == "Same file"
    assert sorted(os.listdir(tmp_path)) == ["plain.docx"]


def test_untranslated_text_part_keeps_its_bytes(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / "o.docx"
    assert reinsert(src, out, [("docx:header/1:p/0", "H")]).status == 0
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(out) as b:
        assert a.read("word/document.xml") == b.read("word/document.xml")
        assert a.read("word/header1.xml") != b.read("word/header1.xml")


def test_hidden_slide_and_blank_alt_text_translations_count_as_extra(tmp_path):
    src = pptx_fixture(tmp_path)
    out = tmp_path / "o.pptx"
    r = reinsert(src, out, [("pptx:slide/3:p/0", "x"), ("pptx:slide/1:alt/5/title", "y"),
                            ("pptx:slide/2:p/0", "z")], fmt="pptx", options={"include_hidden_slides": False})
    assert r.status == 0, r.stderr
    assert r.frames[-2]["payload"]["required"]["units_written"] == 1
    w = [f["payload"]["required"]["message"] for f in r.frames if f["type"] == "Warning"]
    assert w == ["2 supplied translation unit(s) did not match source document"]


# --- the translation stream ------------------------------------------------------------------------

def stream(src, out, frames, options=None):
    req = {"format": "docx", "source_path": str(src), "output_path": str(out)}
    if options:
        req["options"] = options
    return run(frame("Hello") + frame("ReinsertRequest", {"required": req}) + b"".join(frames))


def tu(uid, target, rid=bytes(range(16))):
    body = {}
    if target is not None:
        body["target"] = target
    if uid is not None:
        body["unit_id"] = uid
    return frame("TranslationUnit", {"required": body}, rid=rid)


@pytest.mark.parametrize("frames, message", [
    ([], "Office protocol ended before translation_end"),
    ([tu("docx:body:p/0", "x")], "Office protocol ended before translation_end"),
    ([frame("Cancel")], "Unexpected Office reinsertion frame: Cancel"),
    ([frame("ExtractRequest")], "Unexpected Office reinsertion frame: ExtractRequest"),
    ([frame(42)], "Unexpected Office reinsertion frame: 42"),
    ([frame("TranslationEnd", rid=bytes(16))], "Office protocol request ID mismatch"),
    ([frame("Cancel", rid=bytes(16))], "Office protocol request ID mismatch"),
    ([tu(None, None)], "Office protocol field is missing: target"),
    ([tu(None, "x")], "Office protocol field is missing: unit_id"),
])
def test_translation_stream_failures(tmp_path, frames, message):
    src = plain_docx(tmp_path)
    out = tmp_path / "o.docx"
    r = stream(src, out, frames)
    assert r.status == 1
    assert message in r.stderr.splitlines()[0], r.stderr
    assert r.types() == ["Ready"]
    assert not out.exists()


def test_translation_length_limit_counts_scalars(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / "o.docx"
    opts = {"max_text_unit_chars": 3}
    r = stream(src, out, [tu(None, "abcd")], options=opts)
    assert r.status == 1 and r.stderr.startswith(QR + "Office translation exceeds max_text_unit_chars")
    r = stream(src, out, [tu("docx:body:p/0", "\U0001F600b\u00e9"), frame("TranslationEnd")], options=opts)
    assert r.status == 0, r.stderr


@pytest.mark.parametrize("fmt", ["docx", "pptx"])
def test_text_limit_counts_no_marks_on_any_route(tmp_path, fmt):
    # A translation at the limit that leaves its field out gets the field back after its text:
    # the copy must read back under the limit the translation passed. So no route counts U+FFFC.
    field = '<w:fldSimple w:instr=" PAGE ">' + wr("1") + "</w:fldSimple>"
    if fmt == "docx":
        src = write_zip(tmp_path / "f.docx", docx_entries(wp(wr("Total: "), field)))
    else:
        src = write_zip(tmp_path / "f.pptx", pptx_entries(ptext(
            ap(ar("Total: "), '<a:fld id="{1}" type="slidenum"><a:t>1</a:t></a:fld>'))))
    opts = {"max_text_unit_chars": 7}
    (unit,) = units(extract(src, fmt=fmt, options=opts))
    uid = unit["required"]["unit_id"]
    assert unit["required"]["source"] == "Total: \ufffc"
    for target in ["Gesamt:", "Gesamt:\ufffc", "\ufffcGesamt"]:
        out = tmp_path / f"o.{fmt}"
        r = reinsert(src, out, [(uid, target)], fmt=fmt, options=opts)
        assert r.status == 0, r.stderr
        copy = units(extract(out, fmt=fmt, options=opts))
        assert [u["required"]["source"] for u in copy] == [target if "\ufffc" in target else target + "\ufffc"]
        out.unlink()
    r = reinsert(src, tmp_path / f"o.{fmt}", [(uid, "Gesamt: \ufffc")], fmt=fmt, options=opts)
    assert r.status == 1 and r.stderr.startswith(QR + "Office translation exceeds max_text_unit_chars"), r.stderr
    r = extract(src, fmt=fmt, options={"max_text_unit_chars": 6})
    assert r.status == 1 and f"{fmt.upper()} text unit exceeds max_text_unit_chars" in r.stderr, r.stderr


def test_two_requests_in_one_conversation(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / "o.docx"
    req = {"format": "docx", "source_path": str(src), "output_path": str(out)}
    data = (frame("Hello") + frame("ReinsertRequest", {"required": req}) + tu("docx:body:p/0", "A")
            + frame("TranslationEnd") + frame("ExtractRequest", {"required": {"format": "docx",
                                                                            "source_path": str(out)}}))
    r = run(data)
    assert r.status == 0, r.stderr
    assert r.types()[:4] == ["Ready", "Result", "Done", "DocumentStart"]
    assert units(r)[0]["required"]["source"] == "A"


def test_pptx_new_runs_copy_the_first_run_properties(tmp_path):
    para = ap('<a:pPr algn="ctr"/>', '<a:r><a:rPr lang="en-US" b="1"/><a:t>Big</a:t></a:r>',
              '<a:r><a:rPr i="1"/><a:t> bold</a:t></a:r>', '<a:endParaRPr lang="en-US"/>')
    empty = ap('<a:endParaRPr lang="en-US"/>')
    pres = (DECL + f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst><p:sldId id="256" r:id="rId1"/>'
            "</p:sldIdLst></p:presentation>")
    src = write_zip(tmp_path / "s.pptx", [
        ("[Content_Types].xml", content_types("ppt/presentation.xml", PPTX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml")])),
        ("ppt/presentation.xml", pres),
        ("ppt/_rels/presentation.xml.rels", rels([("rId1", "slide", "slides/slide1.xml")])),
        ("ppt/slides/slide1.xml", pslide(ptext(para, empty) + ptext(ap(ar("pic")), descr="Photo"))),
    ])
    out = tmp_path / "o.pptx"
    r = reinsert(src, out, [("pptx:slide/1:p/0", "Un\n\nTrois\r"), ("pptx:slide/1:p/1", "Neu"),
                            ("pptx:slide/1:alt/20/descr", "Foto")], fmt="pptx")
    assert r.status == 0, r.stderr
    assert r.frames[-2]["payload"]["required"]["units_written"] == 3
    with zipfile.ZipFile(out) as z:
        slide = ET.fromstring(z.read("ppt/slides/slide1.xml"))
    p0, p1 = list(slide.iter(f"{{{A}}}p"))[:2]
    kinds = [c.tag.split("}")[1] for c in p0]
    assert kinds == ["pPr", "r", "br", "r", "br", "r", "endParaRPr"]
    runs = [c for c in p0 if c.tag.endswith("}r")]
    assert [run.find(f"{{{A}}}rPr").attrib for run in runs] == [{"lang": "en-US", "b": "1"}] * 3
    assert [run.find(f"{{{A}}}t").text or "" for run in runs] == ["Un", "", "Trois\r"]
    # A paragraph without runs gets its new run before the end-of-paragraph properties.
    assert [c.tag.split("}")[1] for c in p1] == ["r", "endParaRPr"]
    assert unit_map(extract(out, fmt="pptx"))["pptx:slide/1:p/0"] == "Un\n\nTrois\r"
    pic = [e for e in slide.iter() if e.get("descr") is not None]
    assert [e.get("descr") for e in pic] == ["Foto"]


def sources(result):
    return [(u["required"]["unit_id"], u["optional"]["extensions"]["office.part"], u["required"]["source"])
            for u in units(result)]


def test_a_translation_for_an_id_shared_by_two_parts_reaches_both(tmp_path):
    # slide1.xml and slide01.xml both carry the id slide/1; the second part must be written too,
    # even though the id was already applied in the first.
    pres = (DECL + f'<p:presentation xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst><p:sldId id="256" r:id="rId1"/>'
            '<p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>')
    src = write_zip(tmp_path / "twins.pptx", [
        ("[Content_Types].xml", content_types("ppt/presentation.xml", PPTX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml")])),
        ("ppt/presentation.xml", pres),
        ("ppt/_rels/presentation.xml.rels",
         rels([("rId1", "slide", "slides/slide1.xml"), ("rId2", "slide", "slides/slide01.xml")])),
        ("ppt/slides/slide1.xml", pslide(ptext(ap(ar("first"))))),
        ("ppt/slides/slide01.xml", pslide(ptext(ap(ar("second"))))),
    ])
    assert sources(extract(src, fmt="pptx")) == [("pptx:slide/1:p/0", "ppt/slides/slide1.xml", "first"),
                                                 ("pptx:slide/1:p/0", "ppt/slides/slide01.xml", "second")]
    out = tmp_path / "out.pptx"
    r = reinsert(src, out, [("pptx:slide/1:p/0", "both")], fmt="pptx")
    assert r.status == 0, r.stderr
    assert r.frames[-2]["payload"]["required"]["units_written"] == 1
    assert [s for _, _, s in sources(extract(out, fmt="pptx"))] == ["both", "both"]


def test_entry_names_that_are_not_utf8_are_written_back_byte_for_byte(tmp_path):
    placeholder, raw = b"word/media/XXa.bin", b"word/media/\xff\xfea.bin"
    src = write_zip(tmp_path / "raw.docx", docx_entries(wp(wr("x")), [(placeholder.decode(), b"blob" * 100)]))
    data = src.read_bytes()
    assert data.count(placeholder) == 2  # local header and central directory
    src.write_bytes(data.replace(placeholder, raw))
    out = tmp_path / "out.docx"
    r = reinsert(src, out, [("docx:body:p/0", "y")])
    assert r.status == 0, r.stderr
    with zipfile.ZipFile(out) as z:
        info = z.infolist()[3]
        assert info.flag_bits & 0x800 == 0
        assert info.filename.encode("cp437") == raw
        assert z.read(info) == b"blob" * 100
    assert out.read_bytes().count(raw) == 2


def test_spreadsheet_reinsertion_is_refused_and_writes_nothing(tmp_path):
    src = write_zip(tmp_path / "a.xlsx", [
        ("[Content_Types].xml", content_types("xl/workbook.xml", "application/xml")),
        ("xl/workbook.xml", DECL + "<workbook/>")])
    r = reinsert(src, tmp_path / "out" / "a.xlsx", [("xlsx:x:p/0", "y")], fmt="xlsx")
    assert r.status == 1
    assert r.stderr.startswith(QU + "Unsupported OOXML package type"), r.stderr
    assert r.types() == ["Ready"]
    assert not (tmp_path / "out").exists()  # the directory made for the output goes again


def test_output_path_holding_nul_is_refused_before_anything_is_created(tmp_path):
    src = write_zip(tmp_path / "a.docx", docx_entries(wp(wr("x"))))
    r = reinsert(src, str(tmp_path / "made") + "\0/more/out.docx", [("docx:body:p/0", "y")])
    assert r.status == 1
    assert r.stderr.startswith("Quvex.Office.Core.IoException: "), r.stderr
    assert "NUL" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["a.docx"]


def test_source_path_holding_nul_is_named_whole_in_the_failure(tmp_path):
    src = write_zip(tmp_path / "a.docx", docx_entries(wp(wr("x"))))
    r = extract(str(src) + "\0.trailing")
    assert r.status == 1
    assert r.stderr.startswith("Quvex.Office.Core.IoException: "), r.stderr
    assert "a.docx\\0.trailing" in r.stderr and "unexpected NUL byte" in r.stderr


def local_header(data, name):
    """(version needed, compressed size, uncompressed size, extra field) of the named entry's local header."""
    at = data.index(b"PK\x03\x04")
    while True:
        version, _, _, _, _, _, csize, usize, nlen, xlen = struct.unpack("<HHHHHIIIHH", data[at + 4:at + 30])
        if data[at + 30:at + 30 + nlen] == name:
            return version, csize, usize, data[at + 30 + nlen:at + 30 + nlen + xlen]
        at = data.index(b"PK\x03\x04", at + 4)


def test_a_part_rewritten_under_a_bound_past_4_gib_is_begun_with_zip64_sizes(tmp_path):
    # The new content may grow up to max_unit_bytes; an entry begun with 32-bit sizes would fail
    # once past 4 GiB, so its local header reserves ZIP64 sizes. Untouched entries keep theirs.
    src = write_zip(tmp_path / "a.docx", docx_entries(wp(wr("x"))))
    for bound, zip64 in [(1 << 32, True), ((1 << 32) - (1 << 20), True), (8_388_608, False)]:
        out = tmp_path / f"out{bound}.docx"
        r = reinsert(src, out, [("docx:body:p/0", "translated")], options={"max_unit_bytes": bound})
        assert r.status == 0, r.stderr
        data = out.read_bytes()
        version, csize, usize, extra = local_header(data, b"word/document.xml")
        if zip64:
            assert (version, csize, usize, extra[:4]) == (45, 0xFFFFFFFF, 0xFFFFFFFF, b"\x01\x00\x10\x00")
        else:
            assert (version, extra) == (20, b"") and 0 < csize < 0xFFFFFFFF
        assert local_header(data, b"_rels/.rels")[::3] == (20, b"")
        with zipfile.ZipFile(out) as z:
            assert z.testzip() is None
        if shutil.which("unzip"):
            assert subprocess.run(["unzip", "-tqq", str(out)], capture_output=True).returncode == 0
        assert sources(extract(out))[0][2] == "translated"


# --- the output path ----------------------------------------------------------------------------

def beside(path):
    return sorted(p.name for p in path.parent.iterdir())


def test_output_that_is_not_a_regular_file_is_left_alone(tmp_path):
    src = plain_docx(tmp_path)
    target = tmp_path / "real.docx"
    target.write_bytes(b"keep")
    link = tmp_path / "link.docx"
    link.symlink_to(target)
    cases = [link, tmp_path]
    if os.geteuid() == 0:
        cases.append("/dev/null")  # only root could replace the device
    for out in cases:
        r = reinsert(src, out, [("docx:body:p/0", "x")])
        assert r.status == 1
        assert r.stderr.startswith(f"Quvex.Office.Core.IoException: Cannot replace '{out}': not a regular file"), r.stderr
    assert link.is_symlink() and target.read_bytes() == b"keep"
    assert os.path.exists("/dev/null") and stat.S_ISCHR(os.stat("/dev/null").st_mode)
    assert beside(src) == ["link.docx", "plain.docx", "real.docx"]


def test_replaced_output_keeps_its_mode_and_a_new_one_follows_the_umask(tmp_path):
    src = plain_docx(tmp_path)
    old = tmp_path / "old.docx"
    old.write_bytes(b"x")
    os.chmod(old, 0o600)
    assert reinsert(src, old, []).status == 0
    assert stat.S_IMODE(os.stat(old).st_mode) == 0o600
    mask = os.umask(0o027)
    try:
        assert reinsert(src, tmp_path / "new.docx", []).status == 0
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.docx").st_mode) == 0o640


def test_output_name_of_250_bytes(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / ("n" * 245 + ".docx")
    r = reinsert(src, out, [("docx:body:p/0", "x")])
    assert r.status == 0, r.stderr
    assert unit_map(extract(out))["docx:body:p/0"] == "x"


@pytest.mark.parametrize("missing_source", [True, False])
def test_failed_request_leaves_no_directories(tmp_path, missing_source):
    src = tmp_path / "absent.docx" if missing_source else plain_docx(tmp_path)
    (tmp_path / "a").mkdir()
    out = tmp_path / "a" / "b" / "c" / "out.docx"
    r = reinsert(src, out, [], options={"missing_translation_policy": "error"})
    assert r.status == 1
    assert os.listdir(tmp_path / "a") == []


def big_docx(tmp_path):
    # Large media make the request take a while (its fingerprint, the check and the copy).
    return write_zip(tmp_path / "big.docx", docx_entries(wp(wr("x")), [("word/media/big.bin", os.urandom(48 << 20))]),
                     compression=zipfile.ZIP_STORED)


def writing_output(pid, folder):
    """Whether the worker has begun to write its pending output: a file of the output's folder
    other than the source, which has no name until it is complete."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith(f"{folder}/") and not target.endswith("/big.docx"):
                return os.stat(f"/proc/{pid}/fd/{fd}").st_size > 0
        except OSError:
            continue
    return False


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL])
def test_a_worker_killed_while_writing_leaves_nothing_beside_the_output(tmp_path, sig):
    src = big_docx(tmp_path)
    out = tmp_path / "out.docx"
    out.write_bytes(b"previous")
    req = {"format": "docx", "source_path": str(src), "output_path": str(out)}
    data = frame("Hello") + frame("ReinsertRequest", {"required": req}) + frame("TranslationEnd")
    p = subprocess.Popen([WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(data)
    p.stdin.flush()
    deadline = time.monotonic() + 30
    while not writing_output(p.pid, tmp_path) and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    assert p.poll() is None, "the worker finished before it could be killed; make the package bigger"
    p.send_signal(sig)
    p.communicate(timeout=60)
    assert p.returncode == -sig
    assert beside(out) == ["big.docx", "out.docx"]
    assert out.read_bytes() == b"previous"


def test_file_size_limit_fails_as_an_io_error(tmp_path):
    src = big_docx(tmp_path)
    out = tmp_path / "out.docx"
    req = {"format": "docx", "source_path": str(src), "output_path": str(out)}
    data = frame("Hello") + frame("ReinsertRequest", {"required": req}) + frame("TranslationEnd")
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    p = subprocess.run([WORKER], input=data, capture_output=True, preexec_fn=limit, timeout=120)
    assert p.returncode == 1
    assert p.stderr.decode().startswith("Quvex.Office.Core.IoException: Cannot write"), p.stderr
    assert "File too large" in p.stderr.decode()
    assert beside(out) == ["big.docx"]


def test_cancel_in_the_translation_stream_leaves_an_existing_output_as_it_was(tmp_path):
    src = plain_docx(tmp_path)
    out = tmp_path / "o.docx"
    out.write_bytes(b"previous")
    r = stream(src, out, [tu("docx:body:p/0", "x"), frame("Cancel")])
    assert r.status == 1
    assert r.stderr.startswith("Quvex.Office.Core.OfficeException: Unexpected Office reinsertion frame: Cancel")
    assert out.read_bytes() == b"previous"
