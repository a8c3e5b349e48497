"""The bounded string cache of the host class table, seen through QuvexReader's dicts."""

import pytest

HEADER = '@quvex 1\ndocument {\n  source_locale = "en"\n}\n'


def test_short_texts_are_shared_until_the_cache_is_full(tmp_path, movaro):
    # Targets are built before the unit's extensions: the locale, the first key, the shared value and
    # 253 more keys fill the 256 entries.
    body = '  source = "s"\n' + "".join(f'  extension "k{i}" = "v"\n' for i in range(300))
    target = '  target "de" {\n  }\n'
    doc = HEADER + "".join(f'\nunit "u{n}" {{\n{body}{target}}}\n' for n in range(2))
    path = tmp_path / "doc.qvx"
    path.write_text(doc)
    r = movaro.QuvexReader(str(path))
    (_, a), (_, b) = r.read_batch()
    keys_a, keys_b = list(a.extensions), list(b.extensions)
    assert keys_a == keys_b == [f"k{i}" for i in range(300)]
    shared = [ka is kb for ka, kb in zip(keys_a, keys_b)]
    assert shared == [True] * 254 + [False] * 46
    assert a.extensions["k0"] is b.extensions["k299"]
    assert next(iter(a.targets)) is next(iter(b.targets))

    # Across calls the objects are distinct: nothing survives the call that built them.
    r2 = movaro.QuvexReader(str(path))
    (_, c) = r2.read_batch(1)[0]
    assert next(iter(c.extensions)) is not keys_a[0]


def read_extensions(tmp_path, movaro, units):
    """Each unit's extensions dict, read back from a document of one unit per list of (key, value)."""
    doc = HEADER + "".join(
        f'\nunit "u{n}" {{\n  source = "s"\n' + "".join(f'  extension "{k}" = "{v}"\n' for k, v in pairs) + "}\n"
        for n, pairs in enumerate(units))
    path = tmp_path / "doc.qvx"
    path.write_text(doc)
    return [data.extensions for _, data in movaro.QuvexReader(str(path)).read_batch()]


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
