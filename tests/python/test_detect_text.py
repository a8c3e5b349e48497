"""Text-format detection through both module functions: each input as a buffer, and as a file."""
import os
import pathlib
import threading

import pytest

import quvex._movaro as m

BOM = b"\xef\xbb\xbf"
LINE = 1048576
MIB64 = 64 * 1024 * 1024


def nest(depth):
    return b"[" * depth + b"]" * depth


def comment_then_root(total):
    """Comments before an xliff root so that the root's '>' is byte number `total`."""
    tail = b"--><xliff/>"
    return b"<!--" + b" " * (total - 4 - len(tail)) + tail


QJ = b'"source_locale":"en","data":{}'
# (id, input, detect_text_bytes, detect_text_path, detect_text_path with json_hint=True)
CASES = [
    # empty input and white space only
    ("empty", b"", None, None, "json_i18n"),
    ("bom-only", BOM, None, None, "json_i18n"),
    ("white-space-only", b" \t\n\f\r", None, None, "json_i18n"),
    # the magic line
    ("magic-after-comment-and-blank", b"# note\n\n@quvex 1\n", "quvex", "quvex", "quvex"),
    ("magic-after-crlf", b"\r\n@quvex 1\n", "quvex", "quvex", "quvex"),
    ("magic-after-bom", BOM + b"@quvex 1\n", "quvex", "quvex", "quvex"),
    ("magic-run-on", b"@quvexfoo", "quvex", "quvex", "quvex"),
    ("magic-leading-space", b" @quvex 1\n", None, None, "json_i18n"),
    ("magic-after-form-feed", b"\f@quvex 1\n", None, None, "json_i18n"),
    ("magic-five-bytes", b"@quve\n", None, None, "json_i18n"),
    ("comment-line-at-limit", b"#" + b"x" * (LINE - 1) + b"\n@quvex 1\n", "quvex", "quvex", "quvex"),
    ("comment-line-over-limit", b"#" + b"x" * LINE + b"\n@quvex 1\n", None, None, "json_i18n"),
    # the JSON structural probe
    ("empty-object", b"{}", "json_i18n", "json_i18n", "json_i18n"),
    ("object-without-members", b'{"a":1}', "json_i18n", "json_i18n", "json_i18n"),
    ("brace-bare-word", b"{nope}", "json_i18n", "json_i18n", "json_i18n"),
    ("export", b"{" + QJ + b"}", "quvex_json", "quvex_json", "quvex_json"),
    ("export-bom", BOM + b"\n {" + QJ + b"}", "quvex_json", "quvex_json", "quvex_json"),
    ("export-data-first", b'{"data":{},"source_locale":"en"}', "quvex_json", "quvex_json", "quvex_json"),
    ("settled-without-closing-brace", b'{"data":{},"source_locale":"en"', "quvex_json", "quvex_json", "quvex_json"),
    ("locale-null", b'{"source_locale":null,"data":{}}', "json_i18n", "json_i18n", "json_i18n"),
    ("data-array", b'{"source_locale":"en","data":[]}', "json_i18n", "json_i18n", "json_i18n"),
    ("first-entry-decides-yes", b'{"source_locale":"en","data":{"a":{"source":"s"},"b":{}}}', "quvex_json", "quvex_json", "quvex_json"),
    ("first-entry-decides-no", b'{"source_locale":"en","data":{"a":{"x":1},"b":{"source":"s"}}}', "json_i18n", "json_i18n", "json_i18n"),
    ("source-is-object", b'{"source_locale":"en","data":{"a":{"source":{}}}}', "json_i18n", "json_i18n", "json_i18n"),
    ("stops-at-string-source", b'{"source_locale":"en","data":{"a":{"source":"s", @@@', "quvex_json", "quvex_json", "quvex_json"),
    ("data-first-reads-all-entries", b'{"data":{"a":{"source":"s"},"b":@},"source_locale":"en"}', "json_i18n", "json_i18n", "json_i18n"),
    ("escaped-key", b'{"sour\\u0063e_locale":"en","data":{}}', "quvex_json", "quvex_json", "quvex_json"),
    ("key-other-case", b'{"Source_locale":"en","data":{}}', "json_i18n", "json_i18n", "json_i18n"),
    ("depth-128", b'{"x":' + nest(128) + b"," + QJ + b"}", "quvex_json", "quvex_json", "quvex_json"),
    ("depth-129", b'{"x":' + nest(129) + b"," + QJ + b"}", "json_i18n", "json_i18n", "json_i18n"),
    ("deep-after-settled", b"{" + QJ + b',"x":' + b"[" * 300, "quvex_json", "quvex_json", "quvex_json"),
    ("misspelt-literal", b'{"source_locale":"en","x":trueish,"data":{}}', "quvex_json", "quvex_json", "quvex_json"),
    ("long-locale-not-decoded", b'{"source_locale":"' + b"\xff" * 255 + b'","data":{}}', "quvex_json", "quvex_json", "quvex_json"),
    ("raw-string-at-256-is-decoded", b'{"source_locale":"' + b"\xff" * 254 + b'","data":{}}', "json_i18n", "json_i18n", "json_i18n"),
    ("short-invalid-utf8", b'{"source_locale":"\xff","data":{}}', "json_i18n", "json_i18n", "json_i18n"),
    ("lone-surrogate", b'{"source_locale":"\\ud800","data":{}}', "json_i18n", "json_i18n", "json_i18n"),
    ("form-feed-between-tokens", b'{\f"source_locale"\f:"en",\f"data":{}}', "quvex_json", "quvex_json", "quvex_json"),
    ("top-level-array", b"[1,2]", "csv", None, "json_i18n"),
    ("top-level-string", b'"text"', None, None, "json_i18n"),
    # the XML root probe
    ("xliff-after-prolog", b'<?xml version="1.0"?>\n<!-- c -->\n<!DOCTYPE x [<!ENTITY a "b">]>\n <xliff version="1.2">', "xliff", "xliff", "json_i18n"),
    ("prefixed-tmx", b'<t:tmx xmlns:t="urn:x"/>', "tmx", "tmx", "json_i18n"),
    ("upper-case-root", b'<?xml version="1.0"?><X:XLIFF>', "xliff", "xliff", "json_i18n"),
    ("xliff2", b"<xliff2/>", None, None, "json_i18n"),
    ("two-colons", b"<a:b:xliff/>", None, None, "json_i18n"),
    ("body-root", b"<body>", "html", None, "json_i18n"),
    ("div-root", b"<div class=a>", "html", None, "json_i18n"),
    ("double-hyphen-comment", b"<!-- a -- b --><xliff/>", None, None, "json_i18n"),
    ("end-tag-first", b"</a><xliff/>", None, None, "json_i18n"),
    ("no-element", b'<?xml version="1.0"?><!-- only -->', None, None, "json_i18n"),
    ("root-at-64-mib", comment_then_root(MIB64), "xliff", "xliff", "json_i18n"),
    ("root-past-64-mib", comment_then_root(MIB64 + 1), None, None, "json_i18n"),
    ("html-doctype-other-root", b"<!DOCTYPE HTML><foo/>", "html", None, "json_i18n"),
    ("html-doctype-html-root", b"<!DOCTYPE HTML><html>", "html", "html", "json_i18n"),
    ("unknown-root", b"<foo/>", None, None, "json_i18n"),
    ("unknown-root-semicolon", b'<foo a="x;y"/>', "csv", None, "json_i18n"),
    # the buffer variant's fallbacks, ZIP and other encodings
    ("po", b'msgid "x"\nmsgstr "y"\n', "po", None, "json_i18n"),
    ("po-upper-case", b'MSGID "x"', None, None, "json_i18n"),
    ("semicolons", b"a;b\n", "csv", None, "json_i18n"),
    ("delimiter-last-in-sample", b"  " + b"x" * 999 + b",", "csv", None, "json_i18n"),
    ("delimiter-after-sample", b"  " + b"x" * 1000 + b",", None, None, "json_i18n"),
    ("marker-last-in-sample", b"<x>" + b"y" * 992 + b"<html", "html", None, "json_i18n"),
    ("zip-after-spaces", b"  PK\x03\x04rest", "zip", "zip", "json_i18n"),
    ("zip-end-record", b"PK\x05\x06" + b"\0" * 18, None, None, "json_i18n"),
    ("utf16-with-comma", b"\xff\xfe" + "a,b".encode("utf-16-le"), "csv", None, "json_i18n"),
    ("utf16-without-delimiter", b"\xff\xfe" + "ab".encode("utf-16-le"), None, None, "json_i18n"),
]


@pytest.mark.parametrize("data,as_bytes,as_path,as_hinted", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_text_detection(tmp_path, data, as_bytes, as_path, as_hinted):
    assert m.detect_text_bytes(data) == as_bytes
    f = tmp_path / "input"
    f.write_bytes(data)
    assert m.detect_text_path(str(f)) == as_path
    assert m.detect_text_path(str(f), json_hint=True) == as_hinted
    assert m.detect_text_path(str(f), False) == as_path


class StrPath(str):
    pass


def test_argument_rules(tmp_path):
    f = tmp_path / "a.json"
    f.write_bytes(b"{" + QJ + b"}")
    assert m.detect_text_path(StrPath(str(f))) == "quvex_json"
    assert m.detect_text_path(str(f), json_hint=True) == "quvex_json"
    for bad_path in (f, os.fsencode(str(f))):
        with pytest.raises(TypeError, match="'str'"):
            m.detect_text_path(bad_path)
    with pytest.raises(TypeError, match="'bool'") as e:
        m.detect_text_path(str(f), json_hint=1)
    assert e.value.__notes__ == ["while processing 'json_hint'"]
    with pytest.raises(TypeError, match="'bool'"):
        m.detect_text_path(str(f), json_hint=None)
    with pytest.raises(UnicodeEncodeError):
        m.detect_text_path("\udc80")
    for bad_data in (bytearray(b"{}"), memoryview(b"{}"), "{}"):
        with pytest.raises(TypeError, match="'bytes'"):
            m.detect_text_bytes(bad_data)

    class Bytes(bytes):
        pass

    assert m.detect_text_bytes(Bytes(b"msgid")) == "po"
    assert m.detect_text_bytes(b"") is None


def test_files_that_cannot_be_read(tmp_path):
    missing = str(tmp_path / "missing")
    assert m.detect_text_path(missing) is None
    assert m.detect_text_path(missing, json_hint=True) == "json_i18n"
    assert m.detect_text_path(str(tmp_path)) is None
    assert m.detect_text_path(str(tmp_path), json_hint=True) == "json_i18n"
    # A NUL ends the path for the C library: the file before it must not be the one answered for.
    (tmp_path / "doc").write_bytes(b"@quvex 1\n")
    assert m.detect_text_path(str(tmp_path / "doc")) == "quvex"
    assert m.detect_text_path(str(tmp_path / "doc") + "\0.json") is None
    assert m.detect_text_path(str(tmp_path / "doc") + "\0.json", json_hint=True) == "json_i18n"


def test_fifo_is_answered_at_once(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    answers = []
    worker = threading.Thread(
        target=lambda: answers.extend([m.detect_text_path(str(fifo)), m.detect_text_path(str(fifo), True)]),
        daemon=True)
    worker.start()
    worker.join(10)
    if worker.is_alive():
        # Unblock the waiting open so that the test process can end.
        with open(fifo, "wb"):
            pass
        pytest.fail("detection waited on a FIFO")
    assert answers == [None, "json_i18n"]


def test_file_variant_reads_only_the_head(tmp_path):
    # A large file is classified from its head; the answer does not depend on what follows.
    f = tmp_path / "big.xliff"
    with open(f, "wb") as out:
        out.write(b'<?xml version="1.0"?><xliff version="1.2">')
        out.truncate(512 * 1024 * 1024)  # a sparse tail
    assert m.detect_text_path(str(f)) == "xliff"
