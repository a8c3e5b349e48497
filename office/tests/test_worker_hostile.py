"""Hostile packages through the real program: each is refused with its message, none crashes."""

import os
import struct
import zipfile

import pytest

from worker_client import (DOCX_MAIN, W, content_types, docx_entries, extract, pptx_entries, ptext, reinsert, units,
                           wdoc, wp, wr, write_zip)

QP = "Quvex.Office.Core.OfficePackageException: "
QU = "Quvex.Office.Core.OfficeUnsupportedPackageException: "


def patch_central(path, name, offset, fmt, value):
    """Overwrites a field of the named entry's central-directory record (offset from the record start)."""
    data = bytearray(path.read_bytes())
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        assert pos >= 0, name
        n = struct.unpack_from("<H", data, pos + 28)[0]
        if bytes(data[pos + 46:pos + 46 + n]) == name.encode():
            struct.pack_into(fmt, data, pos + offset, value)
            break
        pos += 4
    path.write_bytes(bytes(data))


def assert_refused(r, prefix):
    assert r.status == 1, r.stderr
    assert r.stderr.startswith(prefix), r.stderr
    assert r.types() == ["Ready"]


def test_ratio_bomb(tmp_path):
    path = write_zip(tmp_path / "b.docx", docx_entries(wp(wr("x")), [("word/media/zeros.bin", b"\0" * 5_000_000)]))
    assert_refused(extract(path), QP + "Suspicious compression ratio in Office ZIP entry: word/media/zeros.bin")
    # Raising the ratio limit lets the same package through.
    assert units(extract(path, options={"max_compression_ratio": 1e6}))[0]["required"]["source"] == "x"


def test_uncompressed_total_and_entry_count(tmp_path):
    path = write_zip(tmp_path / "t.docx", docx_entries(wp(wr("x")), [("word/a.bin", os.urandom(5000))]))
    assert_refused(extract(path, options={"max_uncompressed_bytes": 4000}),
                   QP + "Office package exceeds max_uncompressed_bytes")
    assert_refused(extract(path, options={"max_zip_entries": 3}), QP + "Office package has too many ZIP entries")
    assert extract(path, options={"max_zip_entries": 4}).status == 0
    size = path.stat().st_size
    assert_refused(extract(path, options={"max_compressed_bytes": size - 1}),
                   QP + "Office source exceeds max_compressed_bytes")
    assert extract(path, options={"max_compressed_bytes": size}).status == 0


def test_lying_declared_size_is_caught_when_copied(tmp_path):
    payload = (b"abcdefghij" * 30000)
    path = write_zip(tmp_path / "l.docx", docx_entries(wp(wr("x")), [("word/media/blob.bin", payload)]))
    patch_central(path, "word/media/blob.bin", 24, "<I", 1000)  # uncompressed size
    out = tmp_path / "out.docx"
    out.write_bytes(b"old")
    r = reinsert(path, out, [("docx:body:p/0", "y")])
    assert r.status == 1, r.stderr
    assert r.types() == ["Ready"]
    assert out.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["l.docx", "out.docx"]


def test_bad_crc_is_not_laundered(tmp_path):
    path = write_zip(tmp_path / "c.docx", docx_entries(wp(wr("x")), [("word/media/a.bin", os.urandom(2000))]))
    patch_central(path, "word/media/a.bin", 16, "<I", 0x12345678)
    r = reinsert(path, tmp_path / "out.docx", [])
    assert r.status == 1
    assert not (tmp_path / "out.docx").exists()


@pytest.mark.parametrize("name", ["../evil.xml", "/word/x.xml", "word\\x.xml", "word//x.xml", "word/./x.xml",
                                  "word/"])
def test_unsafe_entry_names(tmp_path, name):
    path = write_zip(tmp_path / "u.docx", docx_entries(wp(wr("x")), [(name, b"z")]))
    assert_refused(extract(path), QP + "Unsafe Office ZIP entry name: " + name)


def test_encrypted_and_macro_packages(tmp_path):
    path = write_zip(tmp_path / "e.docx", docx_entries(wp(wr("x")), [("word/a.bin", b"z")]))
    patch_central(path, "word/a.bin", 8, "<H", 1)
    assert_refused(extract(path), QU + "Encrypted Office packages are not supported")
    path = write_zip(tmp_path / "m.docx", docx_entries(wp(wr("x")), [("word/VBAProject.bin", b"z")]))
    assert_refused(extract(path), QU + "Macro-enabled Office packages are not supported")
    path = write_zip(tmp_path / "m2.docx", [
        ("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN,
                                              '<Default Extension="bin" ContentType="application/vnd.ms-office.'
                                              'MACROENABLED.x"/>')),
        ("word/document.xml", wdoc(wp(wr("x"))))])
    assert_refused(extract(path), QU + "Macro-enabled Office packages are not supported")


def test_missing_content_types_and_not_a_zip(tmp_path):
    path = write_zip(tmp_path / "n.docx", [("word/document.xml", wdoc(wp(wr("x")))),
                                           ("[content_types].xml", "<Types/>")])
    assert_refused(extract(path), QP + "Office package is missing [Content_Types].xml")
    junk = tmp_path / "junk.docx"
    junk.write_bytes(b"this is not a zip archive at all" * 10)
    r = extract(junk)
    assert r.status == 1 and r.types() == ["Ready"]


def test_billion_laughs(tmp_path):
    ents = '<!ENTITY a0 "ha">' + "".join(f'<!ENTITY a{i} "{("&a%d;" % (i - 1)) * 10}">' for i in range(1, 10))
    doc = f'<?xml version="1.0"?><!DOCTYPE d [{ents}]><w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>&a9;</w:t>' \
          "</w:r></w:p></w:body></w:document>"
    path = write_zip(tmp_path / "bl.docx", docx_entries("", [])[:2] + [("word/document.xml", doc)])
    r = extract(path)
    assert r.status == 1
    assert r.stderr.startswith(QP + "Malformed XML in Office part word/document.xml"), r.stderr


def test_external_entity_is_never_loaded(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("TOPSECRET")
    doc = (f'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e SYSTEM "file://{secret}">]><w:document xmlns:w="{W}">'
           "<w:body><w:p><w:r><w:t>a&e;b</w:t></w:r></w:p></w:body></w:document>")
    path = write_zip(tmp_path / "x.docx", docx_entries("", [])[:2] + [("word/document.xml", doc)])
    r = extract(path)
    assert b"TOPSECRET" not in r.stdout
    assert r.status in (0, 1)


@pytest.mark.parametrize("element", ["w:p", "w:x"])
def test_million_deep_nesting(tmp_path, element):
    depth = 1_000_000
    # No paragraph here yields a unit (a million units would only measure the pipe).
    inner = "<w:r><w:t> </w:t></w:r>" if element == "w:p" else wr("deep")
    body = f"<{element}>" * depth + inner + f"</{element}>" * depth
    doc = f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'
    path = write_zip(tmp_path / "d.docx", docx_entries("", [])[:2] + [("word/document.xml", doc)])
    assert_refused(extract(path), QP + "Suspicious compression ratio in Office ZIP entry: word/document.xml")
    r = extract(path, options={"max_compression_ratio": 1e9})
    # Parts are read lazily, after DocumentStart.
    assert r.status == 1 and r.types() == ["Ready", "DocumentStart"]
    assert r.stderr.startswith(QP + "Office XML part exceeds max_unit_bytes: word/document.xml"), r.stderr
    r = extract(path, options={"max_unit_bytes": 64 << 20, "max_compression_ratio": 1e9})
    assert r.status in (0, 1), r.stderr
    assert "Sanitizer" not in r.stderr
    assert r.status == 0, r.stderr
    assert units(r) == []


# --- marks where no writer puts them ------------------------------------------------------------

MARK = "\ufffc"
SLIDE_NUMBER = '<a:fld id="{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}" type="slidenum"><a:t>3</a:t></a:fld>'


# A mark (or a comment's end) inside a text element, a break, a symbol or a run: well-formed, found
# by mutation. Each kept element must survive a translation with text before, between and after
# the marks, which must read back as sent.
@pytest.mark.parametrize("fmt, paragraph, kept", [
    ("docx", '<w:p><w:r><w:t><w:sym w:font="S" w:char="0041"/>b</w:t></w:r></w:p>', ["w:sym"]),
    ("docx", '<w:p><w:r><w:t>a<w:footnoteReference w:id="1"/>b</w:t></w:r></w:p>', ["w:footnoteReference"]),
    ("docx", '<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>a<w:commentRangeEnd w:id="0"/>b</w:t></w:r>'
             '<w:r><w:commentReference w:id="0"/></w:r></w:p>', ["w:commentRangeEnd", "w:commentReference"]),
    ("docx", '<w:p><w:r><w:t>a</w:t><w:t><w:ptab w:relativeTo="margin" w:alignment="center" w:leader="none"/>b'
             '</w:t></w:r></w:p>', ["w:ptab"]),
    ("docx", '<w:p><w:r><w:t>a<w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple>b</w:t></w:r></w:p>',
     ["w:fldSimple"]),
    ("docx", '<w:p><w:r><w:t>a<w:fldChar w:fldCharType="begin"/><w:instrText>PAGE</w:instrText>'
             '<w:fldChar w:fldCharType="end"/></w:t></w:r></w:p>', ["w:fldChar", "w:instrText"]),
    ("docx", '<w:p><w:r><w:br><w:sym w:font="S" w:char="0041"/></w:br><w:t>b</w:t></w:r></w:p>', ["w:sym"]),
    ("docx", '<w:p><w:r><w:sym w:font="S" w:char="F0FE"><w:footnoteReference w:id="1"/></w:sym><w:t>b</w:t></w:r></w:p>',
     ["w:footnoteReference"]),
    ("pptx", f"<a:p><a:r><a:t>a{SLIDE_NUMBER}b</a:t></a:r></a:p>", ["a:fld"]),
    ("pptx", f"<a:p><a:r>{SLIDE_NUMBER}<a:t>b</a:t></a:r></a:p>", ["a:fld"]),
    ("pptx", f"<a:p><a:br>{SLIDE_NUMBER}</a:br><a:r><a:t>b</a:t></a:r></a:p>", ["a:fld"]),
], ids=["docx-sym-in-t", "docx-reference-in-t", "docx-comment-end-in-t", "docx-ptab-in-second-t",
        "docx-simple-field-in-t", "docx-complex-field-in-t", "docx-sym-in-br", "docx-reference-in-sym",
        "pptx-fld-in-t", "pptx-fld-in-r", "pptx-fld-in-br"])
def test_marks_inside_text_elements_keep_their_place(tmp_path, fmt, paragraph, kept):
    entries = docx_entries(paragraph) if fmt == "docx" else pptx_entries(ptext(paragraph))
    path = write_zip(tmp_path / f"m.{fmt}", entries)
    part = entries[2][0] if fmt == "docx" else "ppt/slides/slide1.xml"
    (unit,) = units(extract(path, fmt))
    uid, source = unit["required"]["unit_id"], unit["required"]["source"]
    marks = source.count(MARK)
    for target in [MARK.join(f"[{i}]" for i in range(marks + 1)), MARK * marks + " X", "X " + MARK * marks]:
        out = tmp_path / "new" / f"out.{fmt}"
        r = reinsert(path, out, [(uid, target)], fmt)
        assert r.status == 0, r.stderr
        assert r.types() == ["Ready", "Result", "Done"], r.frames
        assert [u["required"]["source"] for u in units(extract(out, fmt))] == [target]
        xml = zipfile.ZipFile(out).read(part).decode()
        for name in kept:
            assert xml.count(f"<{name} ") == paragraph.count(f"<{name} "), (name, xml)
        out.unlink()


# --- names that other readers resolve differently ----------------------------------------------

def patch_local_name(path, old, new):
    """Renames an entry in its local header only (same length), leaving the central directory."""
    data = path.read_bytes()
    pos = 0
    while True:
        pos = data.find(b"PK\x03\x04", pos)
        assert pos >= 0
        n = struct.unpack_from("<H", data, pos + 26)[0]
        if data[pos + 30:pos + 30 + n] == old.encode():
            path.write_bytes(data[:pos + 30] + new.encode() + data[pos + 30 + n:])
            return
        pos += 4


@pytest.mark.parametrize("extra, message", [
    ([("", b"z")], "Unsafe Office ZIP entry name: "),
    ([("C:/evil.txt", b"z")], "Unsafe Office ZIP entry name: C:/evil.txt"),
    ([("d:evil.txt", b"z")], "Unsafe Office ZIP entry name: d:evil.txt"),
    ([("WORD/document.xml", b"<x/>")], "Duplicate Office ZIP entry: WORD/document.xml"),
])
def test_names_other_readers_resolve_differently(tmp_path, extra, message):
    path = write_zip(tmp_path / "n.docx", docx_entries(wp(wr("x")), extra))
    assert_refused(extract(path), QP + message)
    r = reinsert(path, tmp_path / "out.docx", [("docx:body:p/0", "y")])
    assert r.status == 1 and r.stderr.startswith(QP + message), r.stderr
    assert not (tmp_path / "out.docx").exists()


def test_local_header_naming_another_file_is_refused(tmp_path):
    # A reader going by local headers would write this entry over the document.
    path = write_zip(tmp_path / "l.docx", docx_entries(wp(wr("x")), [("word/media/a.bins", b"data")]))
    patch_local_name(path, "word/media/a.bins", "word/document.xml")
    assert_refused(extract(path), QP + "Unsafe Office ZIP entry name: word/media/a.bins")


# --- the source ----------------------------------------------------------------------------------

def test_source_that_is_not_a_regular_file_is_refused_without_blocking(tmp_path):
    fifo = tmp_path / "pipe.docx"
    os.mkfifo(fifo)
    for r in (extract(fifo), reinsert(fifo, tmp_path / "out.docx", [])):
        assert r.status == 1
        assert r.stderr.startswith(f"Quvex.Office.Core.IoException: Cannot open '{fifo}': not a regular file"), r.stderr
    assert not (tmp_path / "out.docx").exists()
