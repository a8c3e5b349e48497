"""JsonReader, json_object_roots and structural_json_path over files the tests write."""

import json

import pytest

from quvex.data import structure as st
from borrowing import FifoFeed, hold

NEW = st.TranslationStatus.NEW
TRANSLATED = st.TranslationStatus.TRANSLATED


def write(tmp_path, text, name="res.json"):
    path = tmp_path / name
    if not isinstance(text, (str, bytes)):
        text = json.dumps(text, ensure_ascii=False)
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


def path_text(names):
    """The structural path text, written independently with the json module."""
    return json.dumps(list(names), ensure_ascii=False, separators=(",", ":"))


def expected_data(source, path, targets=None, target=None, status=NEW):
    """A host Data as the reader must build it; `targets` maps locale to text or None."""
    host_targets = {
        loc: st.TargetData(text, TRANSLATED if text else NEW, None, None, st.Meta(), [], {})
        for loc, text in (targets or {}).items()
    }
    return st.Data(source, target, host_targets, None, None, st.Meta(), status, [], None, None,
                   {"input_format": "json_i18n", "json_path": path_text(path)})


def read_all(reader, **kw):
    units = []
    while batch := reader.read_batch(**kw):
        units += batch
    return units


@pytest.fixture
def m(movaro):
    return movaro


# --- structural_json_path ----------------------------------------------------------------------


@pytest.mark.parametrize("names", [
    [],
    ("en", "greeting"),
    ['a"b', "back\\slash", "tab\there", "nl\n cr\r bs\b ff\f", "\x00\x01\x1f\x7f", "élément ∑ 😀", ""],
    [chr(c) for c in range(0x20)],
])
def test_structural_json_path_matches_compact_json(m, names):
    assert m.structural_json_path(names) == path_text(names)


def test_structural_json_path_examples(m):
    assert m.structural_json_path([]) == "[]"
    assert m.structural_json_path(("en", "greeting")) == '["en","greeting"]'
    assert m.structural_json_path(['a"b', "é", "\x01"]) == '["a\\"b","é","\\u0001"]'
    assert m.structural_json_path(path=["x"]) == '["x"]'


@pytest.mark.parametrize("bad, text", [
    ("ab", None),
    (["a", 1], "'int' object is not an instance of 'str'"),
    (b"ab", "'int' object is not an instance of 'str'"),
    (None, "'None' is not an instance of 'Sequence'"),
    (5, "'int' object is not an instance of 'Sequence'"),
])
def test_structural_json_path_refuses_non_sequences_of_str(m, bad, text):
    with pytest.raises(TypeError) as e:
        m.structural_json_path(bad)
    if text:
        assert str(e.value) == text
    assert e.value.__notes__ == ["while processing 'path'"]


# --- json_object_roots -------------------------------------------------------------------------


def test_object_roots_in_document_order(m, tmp_path):
    doc = '{"en":{"a":"x"},"de":{},"title":"T","list":[{}]}'
    assert m.json_object_roots(write(tmp_path, doc)) == ["en", "de"]
    assert m.json_object_roots(write(tmp_path, "{}")) == []
    assert m.json_object_roots(write(tmp_path, {"x" * 40: {"a": "b"}, "y" * 40: {}})) == []
    assert m.json_object_roots(write(tmp_path, {"n" * 32: {}, "n" * 33: {}})) == ["n" * 32]


def test_object_roots_limit(m, tmp_path):
    roots = [f"l{i}" for i in range(4096)]
    assert m.json_object_roots(write(tmp_path, {r: {"k": "v"} for r in roots})) == roots
    text = json.dumps({r: {} for r in roots + ["l4096"]}, separators=(",", ":"))
    with pytest.raises(ValueError) as e:
        m.json_object_roots(write(tmp_path, text))
    assert str(e.value) == ("JSON locale discovery exceeds 4096 object roots; specify monolingual target files to "
                            f"bypass discovery at JSON byte {text.index('{}', text.index('l4096'))}")


def test_object_roots_failures(m, tmp_path):
    with pytest.raises(TypeError, match="^Expected JSON object at translation root$"):
        m.json_object_roots(write(tmp_path, "[]"))
    # The whole document is validated, even after the roots.
    with pytest.raises(ValueError, match="^Duplicate JSON member \"x\" at JSON byte 18$"):
        m.json_object_roots(write(tmp_path, '{"en":{},"x":1,"x":2}'))
    with pytest.raises(FileNotFoundError):
        m.json_object_roots(str(tmp_path / "missing.json"))
    with pytest.raises(TypeError) as e:
        m.json_object_roots(tmp_path / "x.json")
    assert e.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        m.json_object_roots(str(tmp_path) + "/a\0b")


# --- JsonReader: units ------------------------------------------------------------------------


def test_units_of_a_nested_file(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"greeting":"Hello","menu":{"open":"Open"}}'))
    batch = r.read_batch()
    assert [u for u, _ in batch] == ["greeting", "menu.open"]
    assert [d for _, d in batch] == [expected_data("Hello", ["greeting"]), expected_data("Open", ["menu", "open"])]
    assert type(batch[0][1]) is st.Data and type(batch[0]) is tuple
    assert r.closed is True
    assert r.read_batch() == []


def test_repeated_ids_get_suffixes(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a.b":"x","a":{"b":"y"},"a.b#2":"z"}'))
    assert [u for u, _ in read_all(r)] == ["a.b", "a.b#2", "a.b#2#2"]


def test_one_object_per_locale_as_source_and_targets(m, tmp_path):
    path = write(tmp_path, '{"en":{"k":"Hello"},"de":{"k":"Hallo"},"fr":{"k":""}}')
    r = m.JsonReader(path, "en", [("de", path, "de"), ("fr", path, "fr")])
    assert read_all(r) == [("k", expected_data("Hello", ["k"], {"de": "Hallo", "fr": ""}))]

    r = m.JsonReader(path, source_root="en", targets=[("de", path, "de")], selected_target="de")
    assert read_all(r) == [("k", expected_data("Hello", ["k"], target="Hallo", status=TRANSLATED))]
    r = m.JsonReader(path, source_root="en", targets=[("de", path, "de")], selected_target="it")
    assert read_all(r) == [("k", expected_data("Hello", ["k"]))]


def test_monolingual_targets_missing_keys_and_unnamed_locales(m, tmp_path):
    src = write(tmp_path, {"k": "Hello", "j": "Bye"}, "en.json")
    de = write(tmp_path, {"k": "Hallo"}, "de.json")
    r = m.JsonReader(src, targets=[("de", de, None), ("", de, None)])
    assert read_all(r) == [("k", expected_data("Hello", ["k"], {"de": "Hallo"})),
                           ("j", expected_data("Bye", ["j"], {"de": None}))]
    # With a selected target the last target of that locale answers.
    other = write(tmp_path, {"k": "Servus"}, "de2.json")
    r = m.JsonReader(src, targets=[("de", de, None), ("de", other, None)], selected_target="de")
    assert [d.target for _, d in read_all(r)] == ["Servus", None]


def test_source_root_named_string_member_is_the_empty_id(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"en":"top","x":"y","en2":{"a":"b"}}'), source_root="en")
    assert read_all(r) == [("", expected_data("top", []))]


def common_shapes():
    """Resource files as they are found in the wild: nested i18n, flat maps, one object per locale."""
    nested = {
        "common": {"ok": "OK", "cancel": "Cancel", "count": 3, "empty": ""},
        "errors": {"network": {"timeout": "Timed out after {{seconds}}s", "offline": "You are offline"},
                   "codes": [404, 500]},
        "title": "My app ✓",
        "escaped": "Line\nTab\t\"Quote\" \\ \u00e9 \U0001f600",
    }
    flat = {"app.title": "My app", "app.menu.file": "File", "button_ok": "OK", "key with space": "v", "n": None}
    per_locale = {"en": {"hello": "Hello", "bye": {"short": "Bye"}}, "de": {"hello": "Hallo", "bye": {"short": "Tschüss"}},
                  "fr": {"hello": "Bonjour"}}
    return {"nested": nested, "flat": flat, "per_locale": per_locale}


def python_units(doc, root=None):
    """The members the reader must give, walked with the json module: (path, text) in order."""
    out = []

    def walk(obj, path):
        for k, v in obj.items():
            if isinstance(v, str):
                out.append((path + [k], v))
            elif isinstance(v, dict):
                walk(v, path + [k])

    walk(doc, [])
    if root is not None:
        out = [(p[1:], t) for p, t in out if p[0] == root]
    return out


@pytest.mark.parametrize("shape", ["nested", "flat", "per_locale"])
def test_common_resource_shapes_match_a_json_walk(m, tmp_path, shape):
    doc = common_shapes()[shape]
    path = write(tmp_path, json.dumps(doc, indent=2, ensure_ascii=shape != "nested"))
    root = "en" if shape == "per_locale" else None
    targets = [("de", path, "de"), ("fr", path, "fr")] if root else [("xx", path, None)]
    units = read_all(m.JsonReader(path, source_root=root, targets=targets), batch_size=3)
    expected = []
    index = {loc: dict((path_text(p), t) for p, t in python_units(doc, r)) for loc, _, r in targets}
    for p, text in python_units(doc, root):
        tg = {loc: index[loc].get(path_text(p)) for loc, _, _ in targets}
        expected.append((".".join(p), expected_data(text, p, tg)))
    assert units == expected
    if shape == "per_locale":
        assert m.json_object_roots(path) == ["en", "de", "fr"]


def test_index_moved_to_disk_gives_the_same_units(m, tmp_path):
    # 16,385 entries move a target's index to disk, 2 MiB of keys and values too; 16,384 stay.
    def run(n, value_size):
        src = {"s": {f"k{i}": f"source {i}" for i in range(n)}}
        tgt = {"s": {f"k{i}": (f"t{i}-" + "x" * value_size) for i in range(n) if i % 4}}
        sp, tp = write(tmp_path, src, "src.json"), write(tmp_path, tgt, "tgt.json")
        got = read_all(m.JsonReader(sp, targets=[("de", tp, None)]), batch_size=4096)
        want = [(f"s.k{i}", expected_data(f"source {i}", ["s", f"k{i}"], {"de": tgt["s"].get(f"k{i}")}))
                for i in range(n)]
        assert got == want

    run(16384 * 4 // 3 + 2, 0)  # more than 16,384 target entries
    run(600, 5000)  # over 2 MiB of values in few entries
    run(100, 0)  # stays in memory


def test_the_batch_budget_ends_a_batch_after_the_crossing_unit(m, tmp_path):
    big = "x" * (6 * 1024 * 1024)
    r = m.JsonReader(write(tmp_path, {f"k{i}": big for i in range(4)}))
    assert [len(r.read_batch()) for _ in range(3)] == [3, 1, 0]


# --- JsonReader: batches, deferral, closing --------------------------------------------------


def test_batch_sizes_and_self_release(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a":"1","b":"2","c":"3"}'))
    assert [u for u, _ in r.read_batch(batch_size=2)] == ["a", "b"]
    assert r.closed is False
    assert [u for u, _ in r.read_batch(batch_size=2)] == ["c"]
    assert r.closed is True
    assert r.read_batch() == []


def test_batch_size_range(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a":"1"}'))
    for bad in (0, 16385):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            r.read_batch(batch_size=bad)
    with pytest.raises(OverflowError) as e:
        r.read_batch(batch_size=-1)
    assert e.value.__notes__ == ["while processing 'batch_size'"]
    assert [u for u, _ in r.read_batch(batch_size=16384)] == ["a"]


def test_failure_after_units_is_deferred_then_raised_once(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a":"x","b":"y","a":"z"}'))
    assert [u for u, _ in r.read_batch(batch_size=10)] == ["a", "b"]
    assert r.closed is True
    # The argument checks still come first.
    with pytest.raises(ValueError, match="^batch_size must be between"):
        r.read_batch(batch_size=0)
    with pytest.raises(ValueError) as e:
        r.read_batch(batch_size=10)
    assert str(e.value) == 'Duplicate JSON member "a" at JSON byte 20'
    assert r.read_batch(batch_size=10) == []


def test_failure_before_any_unit_is_raised_at_once(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a":[1,],"b":"y"}'))
    with pytest.raises(ValueError, match=r"^EOF while parsing a value at line 1 column 0 at JSON byte 8$"):
        r.read_batch()
    assert r.closed is True
    assert r.read_batch() == []


def test_close_twice_then_read(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a":"1"}'))
    assert r.close() is None
    assert r.close() is None
    assert r.closed is True
    assert r.read_batch() == []


def test_placeholder_options_are_checked_before_the_batch(m, tmp_path):
    r = m.JsonReader(write(tmp_path, '{"a":"%s"}'))
    with pytest.raises(ValueError, match="unknown placeholder syntax"):
        r.read_batch(runtime_placeholders=True, syntaxes=["no-such-syntax"])
    # Nothing was consumed by the refused call.
    assert [u for u, _ in r.read_batch(syntaxes=["c-printf"])] == ["a"]


PROJECTION_SWITCHES = [
    {"runtime_placeholders": True},
    {"inline_placeholders": True},
    {"runtime_placeholders": True, "inline_placeholders": True},
]


@pytest.mark.parametrize("switches", PROJECTION_SWITCHES)
@pytest.mark.parametrize("syntaxes", [None, ["c-printf"], ["python-brace"]])
def test_read_batch_projects_sources_and_targets(m, tmp_path, switches, syntaxes):
    src = write(tmp_path, {"a": "Hello %s", "b": "plain", "c": "{n} of %d"})
    de = write(tmp_path, {"a": "Hallo %s", "c": "{n} von %d"}, "de.json")
    targets = [("de", de, None), ("fr", de, "missing")]
    plain = read_all(m.JsonReader(src, targets=targets), syntaxes=syntaxes)
    got = read_all(m.JsonReader(src, targets=targets), syntaxes=syntaxes, **switches)
    assert [u for u, _ in got] == [u for u, _ in plain] == ["a", "b", "c"]
    # Each unit is what projecting the plain unit on its own gives, targets included.
    for (_, p), (_, g) in zip(plain, got):
        assert g == m.project_data_placeholders(p, project_targets=True, syntaxes=syntaxes,
                                                **{"runtime_placeholders": False, "inline_placeholders": False,
                                                   **switches})
    if switches.get("runtime_placeholders") and syntaxes != ["python-brace"]:
        hello = dict(got)["a"]
        assert (hello.source, hello.targets["de"].text) == ("Hello {QUVEX_P1}", "Hallo {QUVEX_P1}")
        assert hello.tags.source_tag_map["quvex-ph-1"].original_text == "%s"
        assert hello.extensions == {"input_format": "json_i18n", "json_path": '["a"]'}


def test_selected_target_is_projected(m, tmp_path):
    src = write(tmp_path, {"a": "Hello %s"})
    de = write(tmp_path, {"a": "Hallo %s"}, "de.json")
    [(_, d)] = m.JsonReader(src, targets=[("de", de, None)], selected_target="de").read_batch(
        runtime_placeholders=True, syntaxes=["c-printf"])
    assert (d.source, d.target, d.targets) == ("Hello {QUVEX_P1}", "Hallo {QUVEX_P1}", {})


def too_many_occurrences(m):
    """A text over the default occurrence limit, with the engine's own message for it."""
    text = "%s" * 4097
    with pytest.raises(ValueError) as e:
        m.project_placeholders(text, syntaxes=["c-printf"])
    return text, str(e.value)


def test_projection_failure_after_units_is_raised_by_the_next_batch(m, tmp_path):
    bad, message = too_many_occurrences(m)
    r = m.JsonReader(write(tmp_path, {"a": "Hello %s", "b": bad, "c": "z"}))
    first = r.read_batch(runtime_placeholders=True, syntaxes=["c-printf"], batch_size=10)
    assert [(u, d.source) for u, d in first] == [("a", "Hello {QUVEX_P1}")]
    assert r.closed is True
    # Stored: raised even by a call that asks for no projection, and only once.
    with pytest.raises(ValueError) as e:
        r.read_batch()
    assert str(e.value) == message
    assert r.read_batch(runtime_placeholders=True) == []


def test_projection_failure_at_the_first_unit_is_raised_at_once(m, tmp_path):
    bad, message = too_many_occurrences(m)
    r = m.JsonReader(write(tmp_path, {"b": bad, "c": "z"}))
    with pytest.raises(ValueError) as e:
        r.read_batch(runtime_placeholders=True)
    assert str(e.value) == message
    assert r.closed is True
    assert r.read_batch() == []
    # Without projection the same text is an ordinary unit.
    assert [d.source for _, d in m.JsonReader(write(tmp_path, {"b": bad}, "b.json")).read_batch()] == [bad]


# --- JsonReader: construction ----------------------------------------------------------------


def test_constructor_argument_rules(m, tmp_path):
    src = write(tmp_path, '{"a":"1"}')
    cases = [
        ({"targets": "de"}, TypeError, None),
        ({"targets": None}, TypeError, "'None' is not an instance of 'Sequence'"),
        ({"targets": [("de", src)]}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
        ({"targets": [["de", src, None]]}, TypeError, "'list' object is not an instance of 'tuple'"),
        ({"targets": [("de", src, 1)]}, TypeError, None),
        ({"targets": [(1, src, None)]}, TypeError, None),
    ]
    for kw, exc, text in cases:
        with pytest.raises(exc) as e:
            m.JsonReader(src, **kw)
        if text:
            assert str(e.value) == text
        assert e.value.__notes__ == ["while processing 'targets'"], kw
    for kw, name in (({"source_root": 1}, "source_root"), ({"selected_target": b"de"}, "selected_target")):
        with pytest.raises(TypeError) as e:
            m.JsonReader(src, **kw)
        assert e.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        m.JsonReader(tmp_path / "res.json")
    # Any sequence of triples serves.
    assert read_all(m.JsonReader(src, targets=((("de", src, None)),)))[0][1].targets["de"].text == "1"


def test_constructor_failures(m, tmp_path):
    src = write(tmp_path, '{"a":"1"}', "src.json")
    with pytest.raises(FileNotFoundError):
        m.JsonReader(str(tmp_path / "missing.json"))
    # Targets are read before the source: a bad target is reported although the source is missing.
    bad = write(tmp_path, '{"k":"v","k":"w"}', "bad.json")
    with pytest.raises(ValueError, match='^Duplicate JSON member "k" at JSON byte 12$'):
        m.JsonReader(str(tmp_path / "missing.json"), targets=[("de", src, None), ("fr", bad, None)])
    with pytest.raises(TypeError, match="^Expected JSON object at translation root$"):
        m.JsonReader(src, targets=[("de", write(tmp_path, "[1]", "arr.json"), None)])
    with pytest.raises(TypeError, match="^Expected JSON object at translation root$"):
        m.JsonReader(write(tmp_path, "", "empty.json"))
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        m.JsonReader(src + "\0x")


# --- JsonReader: borrowing -------------------------------------------------------------------


def test_a_second_call_while_one_reads_is_refused(m, tmp_path):
    feed = FifoFeed(tmp_path, "src.fifo", b'{"first":"1"')
    r = m.JsonReader(feed.path)  # reads the opening brace, then the pipe stays open
    feed.opened()

    worker, result = hold(lambda: r.read_batch(batch_size=5), lambda: r.closed)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        r.read_batch()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        r.close()
    feed.finish(b',"late":"2"}')
    worker.join(10)
    assert [u for u, _ in result["batch"]] == ["first", "late"]
    assert r.closed is True
