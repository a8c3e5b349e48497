"""The Office archive probe through detect_archive_bytes and detect_archive_path, over archives
written by zipfile and over raw records built here for what zipfile will not write."""
import io
import os
import pathlib
import shutil
import struct
import subprocess
import threading
import zipfile
import zlib

import pytest
from interpreter import interpreter

import quvex._movaro as m

CT = "[Content_Types].xml"
DOCX_CT = b'<Types><Override ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
PPTX_CT = b'<Types><Override ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/></Types>'
XLSX_CT = b'<Types><Override ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>'
TOO_MANY = "ZIP input exceeds the 100000-entry format-detection limit"
TOO_LARGE_DIR = "ZIP central directory exceeds the 64 MiB format-detection limit"
MACRO = "Macro-enabled Office files are not supported"
DUPLICATE = "Office ZIP contains duplicate [Content_Types].xml entries"
CT_TOO_LARGE = "Could not detect input format: Office [Content_Types].xml exceeds the format-detection size limit"
MIB = 1024 * 1024


def answer(f, arg):
    try:
        return f(arg)
    except ValueError as e:
        assert e.args == (str(e),)
        return ("ValueError", str(e))


@pytest.fixture
def both(tmp_path):
    """The answers of both functions, which must agree; the path variant reads a file of the bytes."""
    def run(data):
        f = tmp_path / "input.zip"
        f.write_bytes(data)
        by_bytes = answer(m.detect_archive_bytes, data)
        by_path = answer(m.detect_archive_path, str(f))
        assert by_bytes == by_path
        return by_bytes
    return run


def zip_of(entries, method=zipfile.ZIP_DEFLATED, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
        z.comment = comment
    return buf.getvalue()


# Raw records --------------------------------------------------------------------------------


def central(name, *, method=0, flags=0, crc=0, csize=0, usize=0, offset=0, extra=b"", comment=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0, crc, csize, usize,
                       len(name), len(extra), len(comment), 0, 0, 0, offset) + name + extra + comment


def end_record(count, size, offset, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, len(comment)) + comment


def zip64_records(at, count, size, offset):
    rec = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset)
    return rec + struct.pack("<IIQI", 0x07064B50, 0, at, 1)


def raw_zip(entries, *, stub=b"", count=None, comment=b""):
    """Stored entries with chosen header fields: (name, data, options for both headers)."""
    body, directory = b"", b""
    for name, data, opts in entries:
        name = name.encode() if isinstance(name, str) else name
        fields = dict(method=0, flags=0, crc=zlib.crc32(data), csize=len(data), usize=len(data))
        fields.update(opts)
        extra = fields.pop("extra", b"")
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, fields["flags"], fields["method"], 0, 0,
                            fields["crc"], fields["csize"], fields["usize"], len(name), 0) + name
        directory += central(name, offset=len(body), extra=extra, **fields)
        body += local + data
    n = len(entries) if count is None else count
    return stub + body + directory + end_record(n, len(directory), len(body), comment)


def directory_only(headers, count=None):
    """A central directory with no entry data: the walk never needs the local headers."""
    directory = b"".join(headers)
    return directory + end_record(len(headers) if count is None else count, len(directory), 0)


def zip64_archive(headers):
    """A directory behind ZIP64 records, the plain end record holding only escape values."""
    d = b"".join(headers)
    return d + zip64_records(len(d), len(headers), len(d), 0) + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)


def directory_of_size(size, name=b"word/document.xml"):
    """Headers whose extra fields and comments make the directory exactly `size` bytes."""
    headers = []
    room = 46 + len(name) + 2 * 65535
    while size > 0:
        this = min(room, size)
        if size - this and size - this < 46 + len(name):  # leave a whole header for the rest
            this -= 46 + len(name)
        pad = this - 46 - len(name)
        extra = b"\0" * min(pad, 65535)
        headers.append(central(name, extra=extra, comment=b"c" * (pad - len(extra))))
        size -= this
    return headers


# The edge table -----------------------------------------------------------------------------


def test_short_and_empty_inputs(both):
    assert both(b"") is None
    assert both(b"PK\x05\x06" + b"\0" * 17) is None
    assert both(end_record(0, 0, 0)) is None  # no entries at all


def test_comment_must_end_the_input(both):
    pkg = zip_of([(CT, DOCX_CT), ("word/document.xml", b"<w/>")], comment=b"a comment")
    assert both(pkg) == "docx"
    assert both(pkg + b"x") is None


def test_kinds_from_content_types_and_part_names(both):
    assert both(zip_of([(CT, DOCX_CT)])) == "docx"
    assert both(zip_of([(CT, PPTX_CT)])) == "pptx"
    assert both(zip_of([(CT, XLSX_CT)])) == "xlsx"
    assert both(zip_of([(CT, PPTX_CT + DOCX_CT)])) == "docx"
    assert both(zip_of([(CT, b"<Types/>")])) is None
    assert both(zip_of([(CT, b"<Types/>"), ("Stories/Story_1.xml", b"")])) == "idml"
    # Part names decide, in any order of the entries, over what the content types say.
    assert both(zip_of([("ppt/presentation.xml", b""), ("word/document.xml", b"")])) == "docx"
    assert both(zip_of([("xl/workbook.xml", b""), ("ppt/presentation.xml", b"")])) == "pptx"
    assert both(zip_of([("XL/Workbook.xml", b"")])) == "xlsx"
    assert both(zip_of([(CT, XLSX_CT), ("word/document.xml", b"")])) == "docx"
    assert both(zip_of([("Stories/Story_1.xml", b"")])) == "idml"
    assert both(zip_of([("stories/Story_1.xml", b"")])) is None
    assert both(zip_of([("Stories/", b"")])) == "idml"


@pytest.mark.parametrize("method", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA])
def test_content_types_methods(both, method):
    assert both(zip_of([(CT, DOCX_CT * 50)], method)) == "docx"
    assert both(zip_of([(CT, b"x" * 100 + XLSX_CT)], method)) == "xlsx"


def test_macro_enabled(both):
    assert both(zip_of([("word/document.xml", b""), ("word/vbaProject.bin", b"")])) == ("ValueError", MACRO)
    assert both(zip_of([("VBAPROJECT.BIN", b"")])) == ("ValueError", MACRO)
    assert both(zip_of([("xvbaproject.bin", b""), ("word/document.xml", b"")])) == "docx"
    macro_ct = DOCX_CT.replace(b"document.main", b"document.macroEnabled.main")
    assert both(zip_of([(CT, macro_ct), ("word/document.xml", b"")])) == ("ValueError", MACRO)


def test_content_types_names(both):
    assert both(zip_of([("[CONTENT_TYPES].XML", DOCX_CT)])) == "docx"
    assert both(zip_of([("[CONTENT_TYPES].XML", DOCX_CT), (CT, DOCX_CT)])) == ("ValueError", DUPLICATE)


def test_content_types_that_cannot_be_read(both):
    parts = [("word/document.xml", b"", {})]
    ok = raw_zip([(CT, DOCX_CT, {})] + parts)
    assert both(ok) == "docx"
    for opts in ({"crc": zlib.crc32(DOCX_CT) ^ 1}, {"flags": 1}, {"flags": 0x40}, {"method": 9}, {"method": 99}):
        assert both(raw_zip([(CT, DOCX_CT, opts)] + parts)) is None, opts


def test_content_types_size_bounds(both):
    # 2,097,152 bytes pass; one more is refused by the central header's size.
    big = DOCX_CT + b" " * (2 * MIB - len(DOCX_CT))
    assert both(raw_zip([(CT, big, {})])) == "docx"
    assert both(raw_zip([(CT, big + b" ", {})])) == ("ValueError", CT_TOO_LARGE)
    # 0xFFFFFFFF in the central header defers to the ZIP64 size that the reader reports.
    def zip64_size(data, size):
        extra = struct.pack("<HHQ", 1, 8, size)
        return raw_zip([(CT, data, {"usize": 0xFFFFFFFF, "extra": extra})])
    assert both(zip64_size(DOCX_CT, len(DOCX_CT))) == "docx"
    assert both(zip64_size(DOCX_CT, 2 * MIB + 1)) == ("ValueError", CT_TOO_LARGE)
    # A central header that understates the size: the data read decides.
    assert both(raw_zip([(CT, big + b" ", {"usize": 100})])) == ("ValueError", CT_TOO_LARGE)
    assert both(raw_zip([(CT, DOCX_CT, {"usize": 100})])) is None


def test_stub_before_the_archive(both):
    stub = b"#!/bin/sh\nexit 0\n" * 10
    assert both(stub + zip_of([("ppt/presentation.xml", b"")])) == "pptx"
    # The shifted offsets are followed to the content types too.
    assert both(stub + zip_of([(CT, XLSX_CT)])) == "xlsx"


def test_entry_limits(both):
    doc = central(b"word/document.xml")
    assert both(zip64_archive([doc] * 100000)) == "docx"
    # 100,001 headers are refused in the walk whatever the end record says.
    assert both(directory_only([doc] * 100001, count=5)) == ("ValueError", TOO_MANY)
    # A ZIP64 count above the limit is refused before any header is read.
    assert both(zip64_records(0, 100001, 0, 0) + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)) == ("ValueError", TOO_MANY)
    # A 16-bit count of 0xFFFF without a locator expects 65,535 entries.
    xl = central(b"xl/workbook.xml")
    assert both(directory_only([xl] * 65535, count=0xFFFF)) == "xlsx"
    assert both(directory_only([xl] * 65534, count=0xFFFF)) is None
    # ... and the count must agree with the walk.
    assert both(directory_only([xl] * 3, count=2)) is None


def test_directory_size_limit(both):
    exact = directory_only(directory_of_size(64 * MIB))
    assert len(exact) - 22 == 64 * MIB
    assert both(exact) == "docx"
    assert both(directory_only(directory_of_size(64 * MIB + 1))) == ("ValueError", TOO_LARGE_DIR)


def test_zip64_records_before_a_plain_end_record(both):
    d = b"".join([central(b"word/document.xml")])
    assert both(zip64_archive([d])) == "docx"
    # Without escape values the directory is taken to end at the plain end record.
    assert both(d + zip64_records(len(d), 1, len(d), 0) + end_record(1, len(d), 0)) is None


def test_malformed_directories(both):
    good = directory_only([central(b"word/document.xml")])
    assert both(good) == "docx"
    assert both(b"\0" + good[1:]) is None  # wrong signature
    bad_disk = good[:-22] + struct.pack("<IHHHHIIH", 0x06054B50, 1, 0, 1, 1, len(good) - 22, 0, 0)
    assert both(bad_disk) is None
    too_big = good[:-22] + end_record(1, len(good), 0)  # the directory would start before the input
    assert both(too_big) is None
    # A header whose name runs past the end of the directory.
    assert both(directory_only([central(b"word/document.xml")[:-4]])) is None


def test_path_variant_on_other_files(tmp_path):
    assert m.detect_archive_path(str(tmp_path / "missing.zip")) is None
    assert m.detect_archive_path(str(tmp_path)) is None
    (tmp_path / "t.txt").write_bytes(b"just text\n")
    assert m.detect_archive_path(str(tmp_path / "t.txt")) is None
    pkg = tmp_path / "p.docx"
    pkg.write_bytes(zip_of([(CT, DOCX_CT)]))
    assert m.detect_archive_path(str(pkg)) == "docx"
    assert m.detect_archive_path(str(pkg) + "\0.txt") is None
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    t = threading.Thread(target=lambda: got.append(m.detect_archive_path(str(fifo))), daemon=True)
    t.start()
    t.join(10)
    if t.is_alive():
        with open(fifo, "wb"):
            pass
        pytest.fail("detection waited on a FIFO")
    assert got == [None]
    with pytest.raises(TypeError, match="'str'"):
        m.detect_archive_path(pkg)
    with pytest.raises(TypeError, match="'bytes'"):
        m.detect_archive_bytes(bytearray(pkg.read_bytes()))


# Bounded cost -------------------------------------------------------------------------------

PEAK = """
import os, resource, sys, quvex._movaro as m
data = open(sys.argv[1], "rb").read()
if sys.argv[2] == "limit":
    # Address space for 256 MiB more than now: an allocation sized by the input fails.
    with open("/proc/self/status") as status:
        vm = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + 256 * 1024 * 1024, resource.RLIM_INFINITY))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    r = m.detect_archive_bytes(data)
except ValueError as e:
    r = str(e)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(r, after - before)
"""
# The sanitizers' runtime reserves its own address space; a limit on it is not meaningful there.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def peak_of(tmp_path, data, limit=False):
    """The answer in a fresh process, and how far its peak resident memory grew during the call."""
    f = tmp_path / "probe.zip"
    f.write_bytes(data)
    out = subprocess.run([interpreter(), "-c", PEAK, str(f), "limit" if limit else "-"], capture_output=True, text=True, check=True)
    answer, grown_kib = out.stdout.rsplit(" ", 1)
    return answer, int(grown_kib) * 1024


def test_zip_bomb_costs_the_content_types_bound(tmp_path):
    # 1 GiB of zeros compressed to about 1 MiB, under a header that claims 100 bytes.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = b"\0" * MIB
    bomb = b"".join(c.compress(chunk) for _ in range(1024)) + c.flush()
    pkg = raw_zip([(CT, bomb, {"method": 8, "usize": 100, "crc": 0})])
    answer, grown = peak_of(tmp_path, pkg)
    assert answer == CT_TOO_LARGE
    assert grown < 16 * MIB


def test_lzma_dictionary_is_capped(tmp_path):
    pkg = bytearray(zip_of([(CT, DOCX_CT)], zipfile.ZIP_LZMA))
    # The 5 property bytes follow the 4-byte LZMA header at the entry's data; claim a 4 GiB
    # dictionary. The stream itself stays valid: its matches are short.
    local = pkg.index(b"PK\x03\x04")
    data_at = local + 30 + struct.unpack_from("<HH", pkg, local + 26)[0] + struct.unpack_from("<HH", pkg, local + 26)[1]
    assert struct.unpack_from("<H", pkg, data_at + 2)[0] == 5
    struct.pack_into("<I", pkg, data_at + 5, 0xFFFFFFFF)
    answer, grown = peak_of(tmp_path, bytes(pkg), limit=not SANITIZED)
    assert answer == "docx"
    assert grown < 16 * MIB


# Packages from real writers -----------------------------------------------------------------


def test_python_docx_package(tmp_path):
    system_python = "/usr/bin/python3"
    if subprocess.run([system_python, "-c", "import docx"], capture_output=True).returncode != 0:
        pytest.skip("python-docx is not installed for /usr/bin/python3")
    out = tmp_path / "made.docx"
    subprocess.run([system_python, "-c",
                    "import docx, sys; d = docx.Document(); d.add_paragraph('Hello'); d.save(sys.argv[1])",
                    str(out)], check=True)
    assert m.detect_archive_path(str(out)) == "docx"
    assert m.detect_archive_bytes(out.read_bytes()) == "docx"


def without_sanitizer(env):
    # The sanitizer build preloads its runtime into the tests; LibreOffice runs without it.
    return {k: v for k, v in env.items() if k != "LD_PRELOAD"}


def libreoffice_presentation_template(soffice):
    share = pathlib.Path(os.path.realpath(soffice)).parent.parent / "share" / "template"
    found = sorted(share.glob("*/presnt/*.otp"))
    assert found, f"no presentation template under {share}"
    return found[0]


@pytest.mark.parametrize("kind,filt", [
    ("docx", "docx:MS Word 2007 XML"),
    ("pptx", "pptx"),
    ("xlsx", "xlsx"),
])
def test_libreoffice_packages(tmp_path, kind, filt):
    soffice = shutil.which("soffice")
    assert soffice, "soffice is not installed: tools/bootstrap.sh --tests installs LibreOffice"
    if kind == "pptx":
        # Writer cannot export to a presentation: Impress makes it, from its own template.
        src = tmp_path / "doc.otp"
        src.write_bytes(libreoffice_presentation_template(soffice).read_bytes())
    else:
        src = tmp_path / ("doc.txt" if kind == "docx" else "doc.csv")
        src.write_text("Hello,World\n")
    subprocess.run([soffice, "--headless", f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--convert-to",
                    filt, "--outdir", str(tmp_path / "out"), str(src)], check=True, capture_output=True, timeout=300,
                   env=without_sanitizer(os.environ))
    out = tmp_path / "out" / ("doc." + kind)
    assert m.detect_archive_path(str(out)) == kind
    assert m.detect_archive_bytes(out.read_bytes()) == kind
