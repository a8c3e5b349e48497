"""Reader: XLIFF and TMX files streamed as 8-tuples of captured units."""

import glob
import json
import random
import re
import shutil
import subprocess
import threading
from xml.sax.saxutils import escape

import pytest

from quvex import _movaro as m
from quvex.data.structure import TranslationStatus
from borrowing import FifoFeed, hold
from interpreter import interpreter
from utf8_edges import edge_texts, malformed_texts

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
 <file original="app.po" source-language="en" target-language="de_de" datatype="po">
  <body>
   <trans-unit id="a"><source>Hello &amp; bye</source><target state="translated">Hallo</target></trans-unit>
   <trans-unit id="b"><source>Click <g id="1">here</g></source></trans-unit>
  </body>
 </file>
</xliff>
"""

TMX = """<tmx version="1.4"><header creationtool="Tool" srclang="en"/><body>
<tu tuid="t"><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="fr"><seg>Salut</seg></tuv></tu>
</body></tmx>"""


def write(tmp_path, text, name="doc.xlf"):
    p = tmp_path / name
    p.write_bytes(text.encode() if isinstance(text, str) else text)
    return str(p)


def units_doc(n, bad_at=None):
    body = "".join(
        "<trans-unit><source>&bad;</source></trans-unit>" if i == bad_at else f"<trans-unit id='u{i}'><source>s{i}</source></trans-unit>"
        for i in range(n))
    return f"<xliff><file original='f'><body>{body}</body></file></xliff>"


def test_tuples_and_header(tmp_path):
    r = m.Reader(write(tmp_path, XLIFF), "xliff")
    assert (r.version, r.source_locale, r.source_language) == ("1.2", "en", "en")
    assert (r.target_locale, r.target_locales, r.target_languages) == ("de-DE", ["de-DE"], ["de"])
    assert r.extensions == {"input_format": "xliff", "xliff_version": "1.2"}
    a, b = r.read_batch()
    assert a == (False, "a", "Hello & bye", None, [("de-DE", "Hallo")], "translated",
                 {"resource": "app.po", "resource_index": "0", "unit_id": "a", "data_type": "po"}, None)
    assert b[0] is True and b[2] == "Click here"
    assert b[7] == (b'<quvex-fragment xmlns="urn:oasis:names:tc:xliff:document:1.2"><trans-unit id="b">'
                    b'<source>Click <g id="1">here</g></source></trans-unit></quvex-fragment>')
    assert r.closed and r.read_batch() == []
    r.close()
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        r.read_batch()
    assert r.version == "1.2"  # the snapshot outlives the stream


def test_tmx_with_filters(tmp_path):
    path = write(tmp_path, TMX, "doc.tmx")
    (u,) = m.Reader(path, "tmx").read_batch()
    assert u[1:5] == ("t", "Hi", None, [("fr", "Salut")])
    (u,) = m.Reader(path, "tmx", "en", "FR", mode="text").read_batch()
    assert u[3:5] == ("Salut", [])
    r = m.Reader(path, "tmx")
    assert (r.version, r.export_origin, r.extensions["tool_name"]) == ("1.4", "Tool", "Tool")


@pytest.mark.parametrize("args, message", [
    (("XLIFF",), "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
    (("xliff", None, None, "Full"), "mode must be 'full', 'text', or 'text_status', got \"Full\""),
])
def test_argument_checks(tmp_path, args, message):
    with pytest.raises(ValueError) as e:
        m.Reader(write(tmp_path, XLIFF), *args)
    assert str(e.value) == message


def test_open_and_document_errors(tmp_path):
    with pytest.raises(OSError) as e:
        m.Reader(str(tmp_path / "missing.xlf"), "xliff")
    assert type(e.value) is OSError and len(e.value.args) == 1
    with pytest.raises(ValueError, match="^expected XLIFF XML root, found tmx$"):
        m.Reader(write(tmp_path, TMX), "xliff")
    with pytest.raises(ValueError, match="^invalid XML: "):
        m.Reader(write(tmp_path, "<xliff><a></b></xliff>"), "xliff")
    r = m.Reader(write(tmp_path, "<xliff/>"), "xliff")
    assert r.closed and r.read_batch() == []
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        r.read_batch(0)
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        r.read_batch(16385)


def test_batch_size_is_checked_in_parameter_order(tmp_path):
    # The range of batch_size, the first parameter, is checked before the later ones are
    # converted; the range error is the method's own, without a parameter note.
    r = m.Reader(write(tmp_path, "<xliff/>"), "xliff")
    with pytest.raises(ValueError) as e:
        r.read_data_batch(0, runtime_placeholders=1)
    assert not hasattr(e.value, "__notes__")
    with pytest.raises(TypeError) as e:
        r.read_data_batch(1, runtime_placeholders=1)
    assert e.value.__notes__ == ["while processing 'runtime_placeholders'"]
    # Last in read_row_batch, it is checked after the others.
    with pytest.raises(TypeError) as e:
        r.read_row_batch(["id"], domain=1, batch_size=0)
    assert e.value.__notes__ == ["while processing 'domain'"]


def test_failure_after_units_is_deferred(tmp_path):
    r = m.Reader(write(tmp_path, units_doc(20, bad_at=9)), "xliff")
    assert [u[1] for u in r.read_batch(100)] == [f"u{i}" for i in range(9)]
    with pytest.raises(ValueError, match="^unresolved XML entity reference: &bad;$"):
        r.read_batch(100)
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        r.read_batch(100)


def test_batches_follow_batch_size(tmp_path):
    r = m.Reader(write(tmp_path, units_doc(200)), "xliff")
    assert len(r.read_batch(1000)) == 200
    r = m.Reader(write(tmp_path, units_doc(200)), "xliff")
    assert [len(r.read_batch(64)) for _ in range(4)] == [64, 64, 64, 8]


def test_unknown_row_field_is_refused_before_reading(tmp_path):
    r = m.Reader(write(tmp_path, XLIFF), "xliff")
    with pytest.raises(ValueError, match="^unknown dictionary field: Source$"):
        r.read_row_batch(["source", "Source"])


def test_a_second_call_while_one_reads_is_refused(tmp_path):
    feed = FifoFeed(tmp_path, "doc.fifo",
                    b"<xliff version='1.2'><file original='f' source-language='en'><body><trans-unit id='first'>")
    r = m.Reader(feed.path, "xliff")  # reads up to the first unit, then the pipe stays open and empty
    feed.opened()
    assert r.source_locale == "en"
    worker, result = hold(r.read_batch, lambda: r.version)
    for call in (r.read_batch, r.close, lambda: r.read_data_batch()):
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            call()
    feed.finish(b"<source>late</source></trans-unit></body></file></xliff>")
    worker.join(10)
    assert [u[1] for u in result["batch"]] == ["first"]


def _toolkit_units(path, kind):
    """(source, target) pairs as Translate Toolkit reads them (system Python)."""
    code = ("import json,sys\nfrom translate.storage import %s as s\n"
            "f = s.%sfile.parsefile(sys.argv[1])\n"
            "print(json.dumps([[u.source, u.target] for u in f.units if not u.isheader()]))") % (
                ("xliff", "xliff") if kind == "xliff" else ("tmx", "tmx"))
    out = subprocess.run(["/usr/bin/python3", "-c", code, path], check=True, capture_output=True, text=True)
    return [tuple(p) for p in json.loads(out.stdout)]


@pytest.mark.parametrize("kind", ["xliff", "tmx"])
def test_real_producer_output(tmp_path, kind):
    tool = shutil.which("po2xliff" if kind == "xliff" else "po2tmx")
    mos = sorted(glob.glob("/usr/share/locale/de/LC_MESSAGES/*.mo"))[:3]
    if not tool or not shutil.which("msgunfmt") or not mos:
        pytest.skip("producers or catalogs missing")
    for i, mo in enumerate(mos):
        po = tmp_path / f"c{i}.po"
        subprocess.run(["msgunfmt", "-o", str(po), mo], check=True)
        out = tmp_path / f"c{i}.{kind}"
        args = [tool, "-i", str(po), "-o", str(out)] + (["-l", "de"] if kind == "tmx" else [])
        subprocess.run(args, check=True, capture_output=True)
        expected = _toolkit_units(str(out), kind)
        r = m.Reader(str(out), kind, mode="text")
        got = []
        while not r.closed:
            got += r.read_batch(100)
        texts = [(u[2], u[3] if u[3] is not None else (u[4][0][1] if u[4] else "")) for u in got]
        # The toolkit joins plural forms into one unit; compare the singular units only.
        plain = {s: t for s, t in expected if isinstance(s, str)}
        mine = dict(texts)
        common = set(plain) & set(mine)
        assert len(common) >= len(plain) * 0.9, (len(common), len(plain))
        for s in common:
            assert mine[s] == (plain[s] or ""), s


def test_unknown_row_field_leaves_the_reader_as_it_was(tmp_path):
    r = m.Reader(write(tmp_path, XLIFF), "xliff")
    with pytest.raises(ValueError):
        r.read_row_batch(["Source"])
    assert [row["source"] for row in r.read_row_batch(["source"], inline_placeholders=False)] == ["Hello & bye", "Click here"]


def test_data_batches(tmp_path):
    r = m.Reader(write(tmp_path, XLIFF), "xliff")
    (aid, a), (bid, b) = r.read_data_batch(domain="web")
    assert (aid, bid) == ("a", "b")
    assert (a.source, a.target, list(a.targets)) == ("Hello & bye", None, ["de-DE"])
    assert a.targets["de-DE"].text == "Hallo" and a.targets["de-DE"].status == "translated"
    assert a.extensions == {"resource": "app.po", "resource_index": "0", "unit_id": "a", "data_type": "po",
                            "domain": "web"}
    assert b.source == "Click here"
    assert r.closed and r.read_data_batch() == []
    # A converted batch switches fragment capture off for good.
    r = m.Reader(write(tmp_path, units_doc(3).replace("s1", "<g id='1'>s1</g>")), "xliff")
    assert len(r.read_data_batch(batch_size=1)) == 1
    assert [u[7] for u in r.read_batch()] == [None, None]


def test_converted_batches_hold_64_units_at_most(tmp_path):
    r = m.Reader(write(tmp_path, units_doc(200)), "xliff")
    assert [len(r.read_data_batch(1000)) for _ in range(4)] == [64, 64, 64, 8]
    r = m.Reader(write(tmp_path, units_doc(200)), "xliff")
    assert [len(r.read_row_batch(["unit_id"], batch_size=1000)) for _ in range(4)] == [64, 64, 64, 8]


def test_data_batch_projection(tmp_path):
    doc = units_doc(3).replace("s1", "%d files")
    plain = m.Reader(write(tmp_path, doc), "xliff").read_data_batch(syntaxes=["c-printf"])
    assert plain[1][1].source == "%d files"
    projected = m.Reader(write(tmp_path, doc), "xliff").read_data_batch(runtime_placeholders=True,
                                                                         syntaxes=["c-printf"])
    assert "{QUVEX_P" in projected[1][1].source
    with pytest.raises(ValueError):
        m.Reader(write(tmp_path, doc), "xliff").read_data_batch(syntaxes=["no-such-syntax"])


def test_projection_failure_is_deferred_after_good_units(tmp_path):
    too_many = ">" + "%d " * 4097 + "<"
    doc = units_doc(4).replace(">s2<", too_many)
    r = m.Reader(write(tmp_path, doc), "xliff")
    got = r.read_data_batch(runtime_placeholders=True, syntaxes=["c-printf"])
    assert [i for i, _ in got] == ["u0", "u1"]
    with pytest.raises(ValueError, match="^placeholder occurrence limit 4096 exceeded$"):
        r.read_data_batch(runtime_placeholders=True)
    assert r.read_data_batch() == [] and r.closed
    r = m.Reader(write(tmp_path, doc.replace(">s0<", too_many)), "xliff")
    with pytest.raises(ValueError, match="^placeholder occurrence limit 4096 exceeded$"):
        r.read_row_batch(["source"], syntaxes=["c-printf"])
    assert r.read_row_batch(["source"]) == [] and r.closed


ROWS = """<xliff version="1.2"><file original="app.po" source-language="en_US" target-language="fr-FR"><body>
<trans-unit id="one"><source>Hello</source><target state="translated">Bonjour</target></trans-unit>
<trans-unit id="two"><source>Bye</source></trans-unit>
</body></file></xliff>"""

TMX_ROWS = """<tmx version="1.4"><header srclang="en"/><body>
<tu tuid="t"><prop type="domain">shop</prop><tuv xml:lang="en"><seg>Hi</seg></tuv>
<tuv xml:lang="de"><seg>Hallo</seg></tuv><tuv xml:lang="fr"><seg>Salut</seg></tuv></tu>
</body></tmx>"""

ALL = ["source", "target", "domain", "status", "unit_id", "project", "resource", "source_locale",
       "target_locale", "source_language", "target_language"]


@pytest.mark.parametrize("doc, fmt, kw, rows", [
    (ROWS, "xliff", {}, [("one", "Bonjour", "fr-FR", "fr", "translated"), ("two", "", "", "", "unknown")]),
    (ROWS, "xliff", {"target_language": "fr"}, [("one", "Bonjour", "fr-FR", "fr", "translated")]),
    (ROWS, "xliff", {"target_language": "de"}, []),
    (TMX_ROWS, "tmx", {}, [("t", "Hallo", "de", "de", "unknown"), ("t", "Salut", "fr", "fr", "unknown")]),
    (TMX_ROWS, "tmx", {"target_language": "FR"}, [("t", "Salut", "fr", "fr", "unknown")]),
])
def test_rows(tmp_path, doc, fmt, kw, rows):
    r = m.Reader(write(tmp_path, doc, "doc." + fmt), fmt)
    got = r.read_row_batch(ALL, **kw)
    assert [(d["unit_id"], d["target"], d["target_locale"], d["target_language"], d["status"]) for d in got] == rows
    for d in got:
        assert list(d) == ALL and all(type(v) is str for v in d.values())


def test_row_values(tmp_path):
    r = m.Reader(write(tmp_path, ROWS), "xliff")
    one = r.read_row_batch(["source", "resource", "source_locale", "source_language", "domain", "source"],
                           domain="web")[0]
    assert one == {"source": "Hello", "resource": "app.po", "source_locale": "en-US", "source_language": "en",
                   "domain": "web"}
    r = m.Reader(write(tmp_path, ROWS), "xliff")
    assert r.read_row_batch(["source_language"], source_language="PT_br")[0] == {"source_language": "pt"}


def test_rows_keep_reading_until_a_row_matches(tmp_path):
    body = "".join(f"<tu tuid='a{i}'><tuv xml:lang='en'><seg>s{i}</seg></tuv><tuv xml:lang='de'><seg>x</seg></tuv></tu>"
                   for i in range(150))
    body += "<tu tuid='last'><tuv xml:lang='en'><seg>s</seg></tuv><tuv xml:lang='fr'><seg>y</seg></tuv></tu>"
    r = m.Reader(write(tmp_path, f"<tmx version='1.4'><header srclang='en'/><body>{body}</body></tmx>", "d.tmx"), "tmx")
    assert r.read_row_batch(["unit_id"], target_language="fr") == [{"unit_id": "last"}]
    assert r.read_row_batch(["unit_id"], target_language="fr") == [] and r.closed


def _read_tuples(path, kind):
    r = m.Reader(path, kind)
    out = []
    while not r.closed:
        out += r.read_batch(37)
    return out


def test_four_threads_give_the_units_of_one(tmp_path):
    docs = []
    for k in range(4):
        body = "".join(
            f"<trans-unit id='u{i}'><source>s{k}.{i} <g id='{i}'>b</g></source>"
            f"<target state='translated'>t{i}</target><note>n{i}</note></trans-unit>" if i % 3 else
            f"<trans-unit id='u{i}'><source>s{k}.{i}</source></trans-unit>"
            for i in range(3000))
        docs.append((write(tmp_path, f"<xliff version='1.2'><file original='f{k}' source-language='en'><body>{body}"
                                     "</body></file></xliff>", f"d{k}.xlf"), "xliff"))
    tus = "".join(f"<tu tuid='t{i}'><tuv xml:lang='en'><seg>a{i}</seg></tuv><tuv xml:lang='fr'><seg>b{i}</seg></tuv></tu>"
                  for i in range(3000))
    docs[3] = (write(tmp_path, f"<tmx version='1.4'><header srclang='en'/><body>{tus}</body></tmx>", "d3.tmx"), "tmx")
    one = [_read_tuples(p, kind) for p, kind in docs]
    assert all(len(u) == 3000 for u in one)
    results = [None] * 4

    def run(k):
        results[k] = _read_tuples(*docs[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == one


# Each storage width of a str, the code points at the edges of each UTF-8 length, and non-ASCII
# bytes at and across the 8-byte steps of the counting pass.
WIDTH_TEXTS = ["ab", "abcdefgh", "abcdefghijklmnopq", "\xe9\xe9", "caf\xe9 \xff", "abcdefg\xe9", "\x7f\x80",
               "\u07ff\u0800", "abcdef\u20ac", "\u20ac \ufffd\ufffd", "\u201eZitat\u201c", "\U00010000 \U0010ffff",
               "abcde\U0001f600", "mixed \xe9 \u4e2d \U0001f600 end of a longer text"]


@pytest.mark.parametrize("text", WIDTH_TEXTS + ["", "a", "\xe9", "\u20ac", "\uffff \ufffe"])
def test_text_str_decodes_every_width(testmod, text):
    got = testmod.text_str(text.encode())
    # The host's == compares storage widths first, so a str of a wider kind than needed differs.
    assert got == text and type(got) is str and got.isascii() == text.isascii()


@pytest.mark.parametrize("data", [
    b"\x80abc", b"ab\xbf", b"ab\xc3", b"\xc3(ab", b"\xc0\xafab", b"\xc1\xbfab", b"\xe0\x80\xafab",
    b"\xe2\x82", b"ab\xe2\x82(", b"\xed\xa0\x80ab", b"\xed\xbf\xbfab", b"\xf0\x8f\xbf\xbfab",
    b"\xf4\x90\x80\x80ab", b"\xf5\x80\x80\x80", b"\xf0\x9f\x98", b"\xff\xfeab", b"abcdefgh\xc3\xa9\x80",
    b"abcdefg\xe2\x82\xac\xac"])
def test_text_str_refuses_malformed_bytes_as_the_host_does(testmod, data):
    with pytest.raises(UnicodeDecodeError) as expected:
        data.decode("utf-8")
    with pytest.raises(UnicodeDecodeError) as got:
        testmod.text_str(data)
    assert str(got.value) == str(expected.value)


def _assert_text_str_decodes_as_the_host(testmod, data):
    try:
        expected = data.decode("utf-8")
    except UnicodeDecodeError as e:
        with pytest.raises(UnicodeDecodeError, match=re.escape(str(e))):
            testmod.text_str(data)
        return
    got = testmod.text_str(data)
    assert got == expected and got.isascii() == expected.isascii(), data


def test_text_str_agrees_with_the_host_on_random_bytes(testmod):
    rng = random.Random(18)
    pieces = [b"a", b"z", b"\x7f", b"\x80", b"\xbf", b"\xc2\x80", b"\xc3\xbf", b"\xc4\x80", b"\xdf\xbf", b"\xe0\xa0\x80",
              b"\xe2\x82\xac", b"\xed\x9f\xbf", b"\xed\xa0\x80", b"\xef\xbf\xbf", b"\xf0\x90\x80\x80",
              b"\xf4\x8f\xbf\xbf", b"\xc0", b"\xe2", b"\xf0\x9f", b"\xf8"]
    for _ in range(3000):
        data = b"".join(rng.choice(pieces) for _ in range(rng.randrange(2, 24)))
        _assert_text_str_decodes_as_the_host(testmod, data)


def test_text_str_agrees_with_the_host_on_ascii_runs_between_wider_characters(testmod):
    # ASCII runs of every length up to three words, so that whole-word copies meet every offset,
    # the last word of the text and the end of the str being written.
    rng = random.Random(23)
    wider = ["\xe9", "\xff", "\u0100", "\u201e", "\uffff", "\U0001f600", "\U0010ffff"]
    for _ in range(3000):
        text = "".join(rng.choice(["", rng.choice(wider)]) + "abcdefghijklmnopqrstuvwxyz"[:rng.randrange(25)]
                       for _ in range(rng.randrange(1, 6)))
        data = text.encode()
        if rng.randrange(4) == 0 and len(data) > 1:
            data = data[:rng.randrange(1, len(data))]  # a text cut inside a character, sometimes
        _assert_text_str_decodes_as_the_host(testmod, data)


def test_text_str_agrees_with_the_host_at_every_block_edge(testmod):
    for text in edge_texts():
        _assert_text_str_decodes_as_the_host(testmod, text.encode())


def test_text_str_refuses_malformed_bytes_at_every_offset_as_the_host_does(testmod):
    for data in malformed_texts():
        _assert_text_str_decodes_as_the_host(testmod, data)


@pytest.mark.parametrize("kind", ["xliff", "tmx"])
def test_texts_of_every_width_come_back_exactly(tmp_path, kind):
    if kind == "xliff":
        body = "".join(f'<trans-unit id="{escape(t)}.{i}"><source>{escape(t)}</source>'
                       f'<target state="translated">{escape(t)}!</target></trans-unit>'
                       for i, t in enumerate(WIDTH_TEXTS))
        doc = (f'<xliff version="1.2"><file original="{escape(WIDTH_TEXTS[-1])}" source-language="en" '
               f'target-language="de"><body>{body}</body></file></xliff>')
    else:
        body = "".join(f'<tu tuid="{escape(t)}.{i}"><tuv xml:lang="en"><seg>{escape(t)}</seg></tuv>'
                       f'<tuv xml:lang="de"><seg>{escape(t)}!</seg></tuv></tu>' for i, t in enumerate(WIDTH_TEXTS))
        doc = f'<tmx version="1.4"><header srclang="en"/><body>{body}</body></tmx>'
    units = m.Reader(write(tmp_path, doc), kind).read_batch(100)
    assert [(u[1], u[2], u[4]) for u in units] == [(f"{t}.{i}", t, [("de", t + "!")]) for i, t in enumerate(WIDTH_TEXTS)]
    if kind == "xliff":
        assert {u[6]["resource"] for u in units} == {WIDTH_TEXTS[-1]}


def test_texts_shared_within_a_batch_match_those_of_single_unit_batches(tmp_path):
    # Keys, states, locales and repeated values are made once per batch; units that differ in them
    # from one to the next must read as they do alone.
    states = ["translated", "needs-review-translation", None, "translated", "final", None]
    files = []
    for f, (original, datatype, lang) in enumerate([("a.po", "po", "de"), ("b.po", "po", "fr"), ("b.po", "html", "de")]):
        body = "".join(
            f'<trans-unit id="{f}.{i}"{" resname=%s" % repr("r" + str(i % 2)) if i % 3 else ""}>'
            f'<source>s{i}</source>{f"<target state={state!r}>t{i}</target>" if state else "<target>t</target>"}'
            f'{"<note>n</note>" if i % 2 else ""}</trans-unit>' for i, state in enumerate(states))
        files.append(f'<file original="{original}" datatype="{datatype}" source-language="en" '
                     f'target-language="{lang}"><body>{body}</body></file>')
    path = write(tmp_path, f'<xliff version="1.2">{"".join(files)}</xliff>')
    one_by_one = []
    r = m.Reader(path, "xliff")
    while not r.closed:
        one_by_one += r.read_batch(1)
    together = m.Reader(path, "xliff").read_batch(100)
    assert len(together) == 18 and together == one_by_one
    assert len({u[5] for u in together}) >= 3 and {u[4][0][0] for u in together} == {"de", "fr"}
    assert len({tuple(sorted(u[6].items())) for u in together}) == 18


def test_tmx_units_filled_into_an_unlike_one_read_as_they_do_together(tmp_path):
    # Each batch's units are given back to be filled by the next ones: a unit with a fragment, with
    # more targets or longer texts than the next must leave nothing of its own in it.
    shapes = [
        '<prop type="x-context">c{i}</prop><note>n{i}</note>'
        '<tuv xml:lang="en"><seg>s{i}</seg></tuv><tuv xml:lang="de"><seg>d{i}</seg></tuv>'
        '<tuv xml:lang="fr"><seg>f{i}</seg></tuv>',
        '<tuv xml:lang="en"><seg>t{i}</seg></tuv>',
        '<tuv xml:lang="en"><seg>' + "l" * 5000 + '{i}</seg></tuv><tuv xml:lang="de"><seg>' + "m" * 300 + '</seg></tuv>',
        '<tuv xml:lang="de"><seg>only {i}</seg></tuv>',
    ]
    body = "".join(f'<tu{" tuid=%s" % repr("u" + str(i)) if i % 3 else ""}>{shapes[i % 4].format(i=i)}</tu>'
                   for i in range(12))
    path = write(tmp_path, f'<tmx version="1.4"><header srclang="en"/><body>{body}</body></tmx>')
    for mode in ("full", "text"):
        one_by_one = []
        r = m.Reader(path, "tmx", mode=mode)
        while not r.closed:
            one_by_one += r.read_batch(1)
        together = m.Reader(path, "tmx", mode=mode).read_batch(100)
        assert len(together) == 12 and together == one_by_one
    assert {bool(u[7]) for u in together} == {False}
    full = m.Reader(path, "tmx").read_batch(100)
    assert [u[7] is not None for u in full[:4]] == [True, False, False, False]
    assert [len(u[4]) for u in full[:4]] == [2, 0, 1, 1]


@pytest.mark.parametrize("escapes", [0, 3, 2000])
def test_tmx_fragments_whatever_their_escaping(tmp_path, escapes):
    # A fragment is written into room of the size its unit was charged; a unit whose escaped form
    # outgrows it, before and after small ones, is written in full all the same.
    text, value, written = "\"'&lt;&amp;&gt;" * escapes, "&quot;'&lt;&amp;&gt;" * escapes, "&quot;&apos;&lt;&amp;&gt;" * escapes
    units = [(f"big{i}", f"n{i}", f"v{i}") if i % 2 else (f"s{i}", "n", "v") for i in range(5)]
    body = "".join(f'<tu tuid="{t}"><note>{n}{text if t[0] == "b" else ""}</note><tuv xml:lang="en" '
                   f'x="{v}{value if t[0] == "b" else ""}"><seg>s</seg></tuv></tu>' for t, n, v in units)
    path = write(tmp_path, f'<tmx version="1.4"><header srclang="en"/><body>{body}</body></tmx>')
    more = lambda t: written if t[0] == "b" else ""
    want = [f'<quvex-fragment><tu tuid="{t}"><note>{n}{more(t)}</note><tuv xml:lang="en" x="{v}{more(t)}">'
            f'<seg>s</seg></tuv></tu></quvex-fragment>'.encode() for t, n, v in units]
    for size in (1, 100):
        r = m.Reader(path, "tmx")
        got = []
        while not r.closed:
            got += [u[7] for u in r.read_batch(size)]
        assert got == want


# A unit read as (its input, the element its fragment holds): a fragment is the unit as written,
# however its input was laid out. Each unit has a note, so that it carries a fragment.
FRAGMENT_LAYOUTS = [
    # As written: references, non-ASCII text, CR LF and namespaced names stand as they are.
    ('<tu tuid="a" x:o="1"><note>n &amp; &lt;b&gt; &quot;q&quot; &apos;s&apos; \u00e9\r\n</note><tuv xml:lang="en">'
     '<seg>s<ph x="1"/></seg></tuv></tu>', None),
    ('<tu tuid="a"><note>it\'s</note></tu>', '<tu tuid="a"><note>it&apos;s</note></tu>'),
    ('<tu tuid="a"><note>a > b</note></tu>', '<tu tuid="a"><note>a &gt; b</note></tu>'),
    ('<tu tuid="a"><note>say "hi"</note></tu>', '<tu tuid="a"><note>say &quot;hi&quot;</note></tu>'),
    ('<tu tuid="a"><note>&#65;&#x42;&#13;</note></tu>', '<tu tuid="a"><note>AB\r</note></tu>'),
    ('<tu tuid="a"><note><![CDATA[a<b]]></note></tu>', '<tu tuid="a"><note>a&lt;b</note></tu>'),
    ('<tu tuid="a"><note>a<!-- c -->b<?pi x?></note></tu>', '<tu tuid="a"><note>ab</note></tu>'),
    ("<tu tuid='a'><note>n</note></tu>", '<tu tuid="a"><note>n</note></tu>'),
    ('<tu  tuid="a" ><note >n</note ></tu >', '<tu tuid="a"><note>n</note></tu>'),
    ('<tu tuid="a"><note>n</note ></tu>', '<tu tuid="a"><note>n</note></tu>'),
    ('<tu tuid = "a"><note>n</note></tu>', '<tu tuid="a"><note>n</note></tu>'),
    ('<tu\ttuid="a"\r\n><note>n</note></tu>', '<tu tuid="a"><note>n</note></tu>'),
    ('<tu tuid="a" o="x\ty\nz"><note>n</note></tu>', '<tu tuid="a" o="x y z"><note>n</note></tu>'),
    ('<tu tuid="a" o="1>0" p="it\'s"><note>n</note></tu>', '<tu tuid="a" o="1&gt;0" p="it&apos;s"><note>n</note></tu>'),
    ('<tu tuid="a" o=\'say "hi"\'><note>n</note></tu>', '<tu tuid="a" o="say &quot;hi&quot;"><note>n</note></tu>'),
    ('<tu tuid="a"><note>n</note><tuv xml:lang="en"><seg></seg></tuv></tu>',
     '<tu tuid="a"><note>n</note><tuv xml:lang="en"><seg/></tuv></tu>'),
    ('<tu tuid="a"><note>n</note><tuv xml:lang="en"><seg>s<ph /></seg></tuv></tu>',
     '<tu tuid="a"><note>n</note><tuv xml:lang="en"><seg>s<ph/></seg></tuv></tu>'),
    # A structural container's children are not retained, nor is the container.
    ('<tu tuid="a"><note>n</note><body><b>x</b></body></tu>', '<tu tuid="a"><note>n</note></tu>'),
    # A unit element inside a unit ends the unit: its fragment is the inner element's.
    ('<tu tuid="a"><note>n</note><tu tuid="b"><note>m</note></tu></tu>', '<tu tuid="b"><note>m</note></tu>'),
]


@pytest.mark.parametrize("unit,written", FRAGMENT_LAYOUTS)
def test_tmx_fragment_is_the_unit_as_written(tmp_path, unit, written):
    written = unit if written is None else written
    doc = f'<tmx version="1.4" xmlns:x="urn:x"><header srclang="en"/><body>\n{unit}\n</body></tmx>'
    [u] = m.Reader(write(tmp_path, doc), "tmx").read_batch(10)
    assert u[7] == f'<quvex-fragment xmlns:x="urn:x">{written}</quvex-fragment>'.encode()
    # In another encoding the fragment is UTF-8 all the same.
    latin = ('<?xml version="1.0" encoding="ISO-8859-1"?>' + doc).encode("latin-1")
    assert m.Reader(write(tmp_path, latin, "latin.tmx"), "tmx").read_batch(10) == [u]


def test_fragments_of_units_across_the_read_buffer(tmp_path):
    # Units larger than the file's read buffer and units that straddle its end: each fragment
    # holds its unit whole, also when the unit ends past a batch, and a late byte to escape
    # (after most of a long unit was read) still has it written escaped.
    def unit(i, size, tail=""):
        return (f'<tu tuid="u{i}"><note>n{i}</note><tuv xml:lang="en"><seg>' + "x\u00e9&amp;" * max(1, size // 8) +
                tail + '</seg></tuv></tu>')
    sizes = [70000, 65000, 200000, 10, 131072, 3, 65536]
    units = [unit(i, s) for i, s in enumerate(sizes)] + [unit(len(sizes), 150000, "'")]
    body = "\n".join(units)
    path = write(tmp_path, f'<tmx version="1.4"><header srclang="en"/><body>\n{body}\n</body></tmx>', "big.tmx")
    want = [f"<quvex-fragment>{u}</quvex-fragment>".encode() for u in units]
    want[-1] = want[-1].replace(b"'", b"&apos;")
    for size in (1, 3, 100):
        r = m.Reader(path, "tmx")
        got = []
        while not r.closed:
            got += [u[7] for u in r.read_batch(size)]
        assert got == want


# Reads every unit of a file through Reader.read_batch (and, for "po", a conversion) and prints
# what came out, in a process of its own so that a reading that walks too much is cut off.
READ_ALL = r"""
import json, sys
from quvex import _movaro as m
path, po = sys.argv[1], sys.argv[2]
units = []
r = m.Reader(path, "xliff")
while (batch := r.read_batch(1000)):
    units += [(u[1], u[0]) for u in batch]
out = {"ids": [i for i, _ in units], "lossy": all(l for _, l in units)}
if po != "-":
    out["converted"] = m.convert_interchange(path, po, "xliff", "po")
print(json.dumps(out))
"""


def units12(n):
    return "".join(f'<trans-unit id="u{i}"><source>s{i}</source><target>t{i}</target></trans-unit>' for i in range(n))


LARGE_ANCESTORS = {
    "file header": lambda n: ('<xliff version="1.2"><file original="f" source-language="en" target-language="de"><header>'
                              + "".join(f'<prop prop-type="x-p{i}">{"v" * 100}</prop>' for i in range(30_000))
                              + f"</header><body>{units12(n)}</body></file></xliff>"),
    "group notes": lambda n: ('<xliff version="1.2"><file original="f" source-language="en" target-language="de"><body>'
                              f'<group id="g">{"<note>n</note>" * 100_000}{units12(n)}</group></body></file></xliff>'),
    "xliff 2 file notes": lambda n: (
        '<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de"><file id="f">'
        f'<notes>{"<note>n</note>" * 100_000}</notes>'
        + "".join(f'<unit id="u{i}"><segment><source>s{i}</source><target>t{i}</target></segment></unit>' for i in range(n))
        + "</file></xliff>"),
}


@pytest.mark.parametrize("kind", LARGE_ANCESTORS)
def test_units_below_large_retained_ancestors_read_in_linear_time(tmp_path, kind):
    # Every unit here takes the full path. Walking what its ancestors retained again for each of
    # them costs minutes at these sizes; charging it once per ancestor, well under a second.
    n = 150_000
    path = write(tmp_path, LARGE_ANCESTORS[kind](n))
    po = str(tmp_path / "out.po") if kind == "file header" else "-"
    run = subprocess.run([interpreter(), "-c", READ_ALL, path, po], capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, run.stderr
    got = json.loads(run.stdout)
    assert got["ids"] == [f"u{i}" for i in range(n)] and got["lossy"]
    if po != "-":
        assert got["converted"] == n
        text = open(po, encoding="utf-8").read()
        assert text.count("\nmsgid ") == n and f'msgid "s{n - 1}"\nmsgstr "t{n - 1}"\n' in text


def test_many_variants_and_declarations_past_the_linear_lists(tmp_path):
    # Locales and declarations are looked up through an index past the first few: the answers
    # stay those of the short lists (first spelling kept, inner declaration in the outer's place).
    spellings = [f"x{i}_YY" for i in range(40)]
    again = [s.replace("_", "-") for s in spellings[::3]] + ["X5-yy", "x39_YY"]
    tuvs = "".join(f'<tuv xml:lang="{s}"><seg>{s}</seg></tuv>' for s in spellings + again)
    path = write(tmp_path, f'<tmx version="1.4"><header srclang="en"/><body><tu tuid="t"><tuv xml:lang="en">'
                           f'<seg>Hi</seg></tuv>{tuvs}</tu></body></tmx>', "doc.tmx")
    r = m.Reader(path, "tmx")
    (u,) = r.read_batch()
    listed = [s.replace("_", "-") for s in spellings]
    assert r.target_locales == listed
    # One target per locale, in the place of its first variant, with the text of its last.
    last = {s.replace("_", "-").lower(): s for s in spellings + again}
    assert u[4] == [(l, last[l.lower()]) for l in listed]

    decls = " ".join(f'xmlns:p{i}="urn:x{i}"' for i in range(40))
    inner = 'xmlns:p30="urn:quvex:provenance:1" xmlns:q="urn:q"'
    status = " ".join(f'p{i}:status="{"draft" if i == 30 else "approved"}"' for i in (3, 31, 30, 7))
    path = write(tmp_path, f'<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"><file {decls} '
                           f'original="f" source-language="en" target-language="de"><body><group id="g" {inner}>'
                           f'<trans-unit id="a" {status}><source>s</source><target>t</target></trans-unit>'
                           f'</group></body></file></xliff>')
    (u,) = m.Reader(path, "xliff").read_batch()
    expected = " ".join(['xmlns="urn:oasis:names:tc:xliff:document:1.2"']
                        + [f'xmlns:p{i}="urn:{"quvex:provenance:1" if i == 30 else f"x{i}"}"' for i in range(40)]
                        + ['xmlns:q="urn:q"'])
    assert u[7].startswith(f"<quvex-fragment {expected}><trans-unit ".encode())
    ((_, data),) = m.Reader(path, "xliff").read_data_batch()
    assert data.status == m.materialize_interchange(path, "xliff").data["a"].status == TranslationStatus.DRAFT


@pytest.mark.parametrize("srclang", ["en", "en-US", "EN_us"])
@pytest.mark.parametrize("target", [None, "de", "de-DE"])
def test_tmx_variant_roles_do_not_depend_on_the_locales_met_before(tmp_path, srclang, target):
    # More locales than a reader keeps in mind, in changing order and spelling: each unit read
    # among the others is read as it is alone in a document.
    spellings = ["en", "en-US", "en-GB", "de", "de_DE", "DE-de", "fr", "pt-BR", "x-Y", "ja"]
    rng = random.Random(f"{srclang}{target}")
    units = []
    for i in range(60):
        picked, seen = [], set()
        for s in rng.sample(spellings, rng.randint(1, 7)):
            key = s.lower().replace("_", "-")
            if key not in seen and not (key == "en-us" and "en-us" in seen):
                seen.add(key)
                picked.append(s)
        units.append(f'<tu tuid="u{i}">' + "".join(f'<tuv xml:lang="{s}"><seg>{i} {s}</seg></tuv>' for s in picked) + "</tu>")

    def doc(body, name):
        return write(tmp_path, f'<tmx version="1.4"><header srclang="{srclang}"/><body>{body}</body></tmx>', name)

    def read(path):
        r = m.Reader(path, "tmx", target_language=target)
        out = []
        while not r.closed:
            out += r.read_batch(7)
        return [u[1:5] for u in out]

    alone = [read(doc(u, f"alone{i}.tmx")) for i, u in enumerate(units)]
    together = read(doc("\n".join(units), "together.tmx"))
    assert together == [u for one in alone for u in one]
    assert any(u[2] or u[3] for u in together) and any(u[1] for u in together)
