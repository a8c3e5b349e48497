"""Reinsertion where a literal reading would lose data or write the wrong thing."""

import os
import shutil
import struct
import subprocess
import zipfile

from worker_client import (DECL, P, PPTX_MAIN, R, ap, ar, content_types, docx_entries, extract, frame, ptext,
                           pslide, reinsert, rels, run, units, wp, wr, write_zip)

QU = "Quvex.Office.Core.OfficeUnsupportedPackageException: "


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
    assert os.listdir(tmp_path / "out") == []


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
