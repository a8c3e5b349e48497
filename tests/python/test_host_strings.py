"""Which host strs a call shares, seen through QuvexReader's units: within one call, equal short
extension keys and values and target locale keys are one object; texts over 128 bytes, texts met
once the call holds 256 of them, and every other text are made afresh; no str is shared between
calls."""

import pytest

HEADER = '@quvex 1\ndocument {\n  source_locale = "en"\n}\n'


def write_units(tmp_path, units):
    """A document of one unit per (unit id, source, [(key, value)], [target locale])."""
    doc = HEADER
    for unit_id, source, pairs, locales in units:
        doc += f'\nunit "{unit_id}" {{\n  source = "{source}"\n'
        doc += "".join(f'  extension "{k}" = "{v}"\n' for k, v in pairs)
        doc += "".join(f'  target "{loc}" {{\n    extension "{k}" = "{v}"\n  }}\n' for loc in locales
                       for k, v in pairs[:1])
        doc += "}\n"
    path = tmp_path / "doc.qvx"
    path.write_text(doc)
    return path


def read_extensions(tmp_path, movaro, units):
    """Each unit's extensions dict, read back from a document of one unit per list of (key, value)."""
    path = write_units(tmp_path, [(f"u{n}", "s", pairs, []) for n, pairs in enumerate(units)])
    return [data.extensions for _, data in movaro.QuvexReader(str(path)).read_batch()]


def test_equal_short_texts_are_one_str_within_a_call(tmp_path, movaro):
    path = write_units(tmp_path, [
        ("first-unit", "same source", [("flags", "c-format"), ("self", "first-unit")], ["de-DE", "fr-FR"]),
        ("second-unit", "same source", [("flags", "c-format"), ("other", "first-unit")], ["de-DE"]),
    ])
    (id_a, a), (id_b, b) = movaro.QuvexReader(str(path)).read_batch()
    key_a, key_b = next(iter(a.extensions)), next(iter(b.extensions))
    assert key_a == key_b == "flags" and key_a is key_b
    assert a.extensions["flags"] is b.extensions["flags"] is a.targets["fr-FR"].extensions["flags"]
    assert list(a.targets)[0] is list(b.targets)[0]
    # A value equal to its unit's id is an extension value like any other; ids and sources are
    # fresh strs each.
    assert a.extensions["self"] is b.extensions["other"]
    assert a.extensions["self"] == id_a and a.extensions["self"] is not id_a
    assert a.source == b.source and a.source is not b.source


@pytest.mark.parametrize("length, shared", [(128, True), (129, False)])
def test_a_text_over_128_bytes_gets_a_str_of_its_own(tmp_path, movaro, length, shared):
    # Measured in UTF-8 bytes: a two-byte character stands at the end.
    text = "k" * (length - 2) + "é"
    got = read_extensions(tmp_path, movaro, [[(text, text)], [(text, "v"), ("x", text)]])
    keys = [next(iter(d)) for d in got]
    values = [got[0][text], got[1]["x"]]
    assert keys == [text, text] and values == [text, text]
    assert (keys[0] is keys[1]) == shared and (values[0] is values[1]) == shared
    assert (keys[0] is values[0]) == shared


def test_no_more_than_256_texts_are_shared(tmp_path, movaro):
    # Targets are built before the unit's extensions: the locale, the first key, the shared value and
    # 253 more keys make 256 texts; every text met after that is made afresh each time, while the
    # 256 are still given out.
    body = '  source = "s"\n' + "".join(f'  extension "k{i}" = "v"\n' for i in range(300))
    target = '  target "de" {\n  }\n'
    doc = HEADER + "".join(f'\nunit "u{n}" {{\n{body}{target}}}\n' for n in range(3))
    path = tmp_path / "doc.qvx"
    path.write_text(doc)
    units = [data for _, data in movaro.QuvexReader(str(path)).read_batch()]
    keys = [list(u.extensions) for u in units]
    assert keys[0] == keys[1] == keys[2] == [f"k{i}" for i in range(300)]
    for other in keys[1:]:
        assert [ka is kb for ka, kb in zip(keys[0], other)] == [True] * 254 + [False] * 46
    assert len({id(k) for u in keys for k in u[254:]}) == 3 * 46
    assert all(u.extensions["k299"] is units[0].extensions["k0"] for u in units)
    assert all(next(iter(u.targets)) is next(iter(units[0].targets)) for u in units)


def test_no_str_is_shared_between_calls(tmp_path, movaro):
    path = write_units(tmp_path, [(f"u{n}", "s", [("flags", "c-format")], ["de-DE"]) for n in range(4)])
    reader = movaro.QuvexReader(str(path))
    calls = [reader.read_batch(2), reader.read_batch(2), movaro.QuvexReader(str(path)).read_batch(2)]
    # Per call: the extension key, its value and the locale key of each of its two units.
    texts = [[x for _, d in call for x in (*next(iter(d.extensions.items())), next(iter(d.targets)))]
             for call in calls]
    for t in texts:
        assert t[:3] == ["flags", "c-format", "de-DE"] and all(x is y for x, y in zip(t[:3], t[3:]))
    assert len({id(x) for t in texts for x in t}) == 9


# Each case's dicts hold their texts at other places than the dict before: texts moved between
# places, texts of one length at one place, a dict of the same size with another first key, a key
# followed by other keys or holding other values, and a text met as a key and as a value. Every
# dict still reads as written, and each text is one object.
MOVED_TEXTS = [
    [
        [("ka", "v1"), ("kb", "v2")],
        [("kb", "v1"), ("ka", "v3")],
        [("kc", "ka"), ("ka", "kb"), ("kb", "v2")],
    ],
    [
        [("a", "1"), ("b", "2")],
        [("c", "1"), ("b", "2")],
        [("a", "2"), ("c", "1")],
        [("a", "1"), ("b", "2"), ("d", "b")],
        [("b", "a"), ("a", "b")],
        [("a", "1"), ("b", "2")],
    ],
    # Dicts of one size and first key: another later key, then values changed at copied places.
    [
        [("a", "1"), ("b", "2"), ("c", "3")],
        [("a", "1"), ("b", "2"), ("d", "3")],
        [("a", "1"), ("b", "2"), ("d", "3")],
        [("a", "4"), ("b", "2"), ("d", "1")],
        [("a", "1"), ("b", "2"), ("d", "3")],
        [("a", "1"), ("b", "2"), ("c", "3")],
    ],
]


@pytest.mark.parametrize("units", MOVED_TEXTS)
def test_texts_moved_between_places_keep_their_values_and_sharing(tmp_path, movaro, units):
    got = read_extensions(tmp_path, movaro, units)
    assert [list(d.items()) for d in got] == units
    objects = {}
    for d in got:
        for k, v in d.items():
            for text in (k, v):
                assert objects.setdefault(text, text) is text


def test_a_place_cycling_through_more_texts_than_it_remembers_reads_as_written(tmp_path, movaro):
    # One place sees six texts of one length in turn, twice over, and texts the module also writes
    # itself (attribute keys and names of projected placeholders) come from the document.
    units = [[("k", f"{{QUVEX_P{n % 6}}}"), ("quvex.placeholder.kind", "runtime"), ("c-printf", "v")]
             for n in range(12)]
    got = read_extensions(tmp_path, movaro, units)
    assert [list(d.items()) for d in got] == units
    assert got[0]["k"] is got[6]["k"] and got[0]["k"] is not got[1]["k"]


def test_dicts_of_one_shape_stay_apart_from_each_other_and_from_the_host(tmp_path, movaro, monkeypatch):
    # The host changes each extensions dict it is given; a value too long to share comes and goes
    # at one place. Every dict still reads as written, and long texts are never shared.
    import quvex.data.structure as st

    class Changes(st.Data):
        def __init__(self, *args):
            super().__init__(*args)
            self.extensions["a"] = "changed"
            self.extensions["extra"] = "x"

    monkeypatch.setattr(st, "Data", Changes)
    long_value = "y" * 129
    units = [[("a", "1"), ("b", long_value)], [("a", "1"), ("b", long_value)], [("a", "1"), ("b", "y")],
             [("a", "2"), ("b", long_value)]]
    got = read_extensions(tmp_path, movaro, units)
    assert [list(d.items()) for d in got] == [[("a", "changed"), *pairs[1:], ("extra", "x")] for pairs in units]
    assert got[0]["b"] is not got[1]["b"] and got[1]["b"] is not got[3]["b"]
    assert len({id(d) for d in got}) == len(got)
