"""The worker program's conversation, driven over pipes."""

import os
import signal
import struct
import subprocess

import pytest

from worker_client import RID, WORKER, docx_entries, extract, frame, run, wp, wr, write_zip

Q = "Quvex.Office.Core.OfficeException: "


def test_empty_input_fails_before_hello():
    r = run(b"")
    assert r.status == 1
    assert r.stdout == b""
    assert r.stderr.startswith(Q + "Office worker expected hello frame")


def test_hello_then_end_of_input():
    rid = bytes(range(100, 116))
    r = run(frame("Hello", rid=rid))
    assert r.status == 0, r.stderr
    assert r.types() == ["Ready"]
    f = r.frames[0]
    assert f["rid"] == rid and f["flags"] == 1 and (f["major"], f["minor"]) == (1, 0)
    assert f["raw"] == (b'{"required":{"worker":"quvex-office","worker_version":"0.5.4",'
                        b'"protocol_major":1,"protocol_minor":0}}')


@pytest.mark.parametrize("data, status, message", [
    (frame("Hello") + frame("Cancel"), 2, None),
    (frame("Hello") + frame("Hello"), 1, "Unexpected Office protocol frame: Hello"),
    (frame("Hello") + frame(99), 1, "Unexpected Office protocol frame: 99"),
    (frame("Hello") + frame("TranslationEnd"), 1, "Unexpected Office protocol frame: TranslationEnd"),
    (frame("Cancel"), 1, "Office worker expected hello frame"),
    (frame("Hello", raw=b""), 1, None),
    (frame("Hello", raw=b'{"a":1,"a":2}'), 0, None),  # Hello's payload is never looked into
    (frame("Hello")[:20], 1, "Office protocol frame is truncated"),
    (frame("Hello", raw=b"[]"), 1, "Office protocol payload must be a JSON object"),
    (frame("Hello", major=2), 1, "Unsupported Office protocol major version: 2"),
    (b"QUV2" + frame("Hello")[4:], 1, "Invalid Office protocol frame magic"),
    (frame("Hello") + frame("Hello")[:28] + struct.pack(">I", 16_777_217), 1,
     "Office protocol frame exceeds max_frame_bytes"),
    (frame("Hello") + frame("ExtractRequest", {"required": "x"}), 1,
     "Office protocol frame is missing required object"),
    (frame("Hello") + frame("ExtractRequest", {}), 1, "Office protocol frame is missing required object"),
    (frame("Hello") + frame("ExtractRequest", {"required": {"format": "docx"}}), 1,
     "Office protocol field is missing: source_path"),
    (frame("Hello") + frame("ExtractRequest", {"required": {"source_path": "x", "format": None}}), 1,
     "Office protocol field is missing: format"),
])
def test_conversation_table(data, status, message):
    r = run(data)
    assert r.status == status, r.stderr
    if message:
        assert r.stderr.startswith(Q + message), r.stderr
    if status == 1:
        assert r.stderr.endswith("\n")


@pytest.mark.parametrize("options, key", [
    ({"max_zip_entries": 1.5}, "max_zip_entries"),
    ({"include_slides": 1}, "include_slides"),
    ({"max_frame_bytes": 2147483648}, "max_frame_bytes"),
    ({"max_unit_bytes": 1e6}, "max_unit_bytes"),
    ({"max_text_unit_chars": "5"}, "max_text_unit_chars"),
    ({"missing_translation_policy": 1}, "missing_translation_policy"),
    ({"max_compression_ratio": "7"}, "max_compression_ratio"),
    ({"max_compression_ratio": [1]}, "max_compression_ratio"),
    # The first bad key in table order names the failure, not the first in the payload.
    ({"include_slides": "no", "max_zip_entries": 5.0}, "max_zip_entries"),
])
def test_option_type_errors_fail_before_any_file_is_touched(tmp_path, options, key):
    r = extract(tmp_path / "does-not-exist.docx", options=options)
    assert r.status == 1
    assert r.types() == ["Ready"]
    assert r.stderr.startswith(Q + "Office protocol option has an invalid type: " + key), r.stderr
    assert "caused by Quvex.Office.Core.JsonConversionException" in r.stderr


@pytest.fixture()
def docx(tmp_path):
    return write_zip(tmp_path / "a.docx", docx_entries(wp(wr("Hello")) + wp(wr("World"))))


@pytest.mark.parametrize("options", [
    None, '"x"', "[1]", '{"max_compression_ratio":7,"include_slides":null,"unknown":{"deep":[1e999],"d":1,"d":2}}',
])
def test_accepted_option_forms(docx, options):
    opt = "" if options is None else ',"options":' + options
    raw = ('{"required":{"format":"docx","source_path":"%s"%s},"extra":1}' % (docx, opt)).encode()
    r = run(frame("Hello") + frame("ExtractRequest", raw=raw))
    assert r.status == 0, r.stderr
    assert r.types() == ["Ready", "DocumentStart", "Unit", "Unit", "Done"]


def test_repeated_name_in_an_object_the_worker_reads_fails(docx):
    raw = ('{"required":{"format":"docx","source_path":"%s","format":"docx"}}' % docx).encode()
    r = run(frame("Hello") + frame("ExtractRequest", raw=raw))
    assert r.status == 1
    assert "repeats member name: format" in r.stderr


def test_small_frame_limit_fails_on_document_start(docx):
    r = extract(docx, options={"max_frame_bytes": 100})
    assert r.status == 1
    assert r.types() == ["Ready"]
    assert r.stderr.startswith(Q + "Office protocol frame exceeds max_frame_bytes")


def test_frames_between_requests_use_the_default_limit(docx):
    # A request's own limit does not carry over to the next request frame.
    req = frame("ExtractRequest", {"required": {"format": "docx", "source_path": str(docx),
                                                "options": {"max_frame_bytes": 100000}}})
    r = run(frame("Hello") + req + req)
    assert r.status == 0, r.stderr
    assert r.types().count("Done") == 2


def test_every_answer_frame_carries_the_request_id(docx):
    rid = bytes(range(16))[::-1]
    r = extract(docx, rid=rid)
    assert all(f["rid"] == rid for f in r.frames[1:])
    assert r.frames[-1]["payload"] == {"required": {"units": 2}}


def test_request_served_then_cancel_gives_status_2(docx):
    req = frame("ExtractRequest", {"required": {"format": "docx", "source_path": str(docx)}})
    r = run(frame("Hello") + req + frame("Cancel"))
    assert r.status == 2
    assert r.types()[-1] == "Done"


def test_failure_after_units_leaves_them_without_done(tmp_path):
    body = wp(wr("short")) + wp(wr("x" * 50))
    path = write_zip(tmp_path / "a.docx", docx_entries(body))
    r = extract(path, options={"max_text_unit_chars": 10})
    assert r.status == 1
    assert r.types() == ["Ready", "DocumentStart", "Unit"]
    assert r.stderr.startswith("Quvex.Office.Core.OfficePackageException: DOCX text unit exceeds max_text_unit_chars")


def test_client_closing_early_gives_status_1_not_a_signal(tmp_path):
    body = "".join(wp(wr(f"paragraph {i} " + "x" * 200)) for i in range(3000))
    path = write_zip(tmp_path / "big.docx", docx_entries(body))
    req = frame("Hello") + frame("ExtractRequest", {"required": {"format": "docx", "source_path": str(path)}})
    p = subprocess.Popen([WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(req)
    p.stdin.close()
    p.stdout.read(64)
    p.stdout.close()
    status = p.wait(timeout=60)
    err = p.stderr.read().decode()
    p.stderr.close()
    assert status == 1, (status, err)
    assert status != -signal.SIGPIPE
    assert "Broken pipe" in err


def test_missing_source_file_is_reported_as_io_failure(tmp_path):
    r = extract(tmp_path / "nope.docx")
    assert r.status == 1
    assert r.types() == ["Ready"]
    assert r.stderr.startswith("Quvex.Office.Core.IoException: ")
    assert os.fspath(tmp_path / "nope.docx") in r.stderr


def test_a_client_that_waits_for_each_answer_gets_it(tmp_path):
    # The worker gathers frames into large writes; before it waits for the client, the client must
    # already hold every frame it is owed, or a step-by-step conversation would stall.
    import selectors
    path = write_zip(tmp_path / "a.docx", docx_entries(wp(wr("one")) + wp(wr("two"))))
    p = subprocess.Popen([WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sel = selectors.DefaultSelector()
    sel.register(p.stdout, selectors.EVENT_READ)
    got = b""

    def frames_after(count):
        """The types of the complete frames received, once there are at least `count`."""
        nonlocal got
        while True:
            at, types = 0, []
            while at + 32 <= len(got):
                (length,) = struct.unpack(">I", got[at + 28:at + 32])
                if at + 32 + length > len(got):
                    break
                types.append(struct.unpack(">H", got[at + 8:at + 10])[0])
                at += 32 + length
            if len(types) >= count:
                return types
            assert sel.select(timeout=20), ("no answer while the worker waits", types)
            chunk = os.read(p.stdout.fileno(), 65536)
            assert chunk, "worker ended early"
            got += chunk

    try:
        p.stdin.write(frame("Hello"))
        p.stdin.flush()
        assert frames_after(1) == [2]  # Ready
        p.stdin.write(frame("ExtractRequest", {"required": {"format": "docx", "source_path": str(path)}}))
        p.stdin.flush()
        assert frames_after(5) == [2, 16, 17, 17, 22]  # DocumentStart, two units, Done
        out = tmp_path / "out.docx"
        req = {"required": {"format": "docx", "source_path": str(path), "output_path": str(out)}}
        p.stdin.write(frame("ReinsertRequest", req) + frame("TranslationUnit", {
            "required": {"unit_id": "docx:body:p/0", "target": "eins"}}) + frame("TranslationEnd"))
        p.stdin.flush()
        assert frames_after(7)[5:] == [20, 22]  # Result, Done
        assert out.exists()
    finally:
        p.stdin.close()
        status = p.wait(timeout=60)
        p.stdout.close()
        p.stderr.close()
    assert status == 0
