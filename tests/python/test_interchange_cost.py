"""XLIFF and TMX reading whose cost follows the input: what an ancestor of many units carries is made
once and shared, not copied into each unit; a unit's notes, groups and original data, and a header's
properties, cost their number."""

import json
import subprocess

import pytest

from quvex import _movaro as m
from interpreter import interpreter

XLIFF_NS = 'xmlns="urn:oasis:names:tc:xliff:document:1.2"'


def x12(body, header=""):
    return (f'<xliff version="1.2" {XLIFF_NS}><file original="f" source-language="en" target-language="de">'
            f'{header}<body>{body}</body></file></xliff>')


def units12(n):
    return "".join(f'<trans-unit id="u{i}"><source>s{i}</source><target>t{i}</target></trans-unit>' for i in range(n))


def x2(body):
    return ('<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de">'
            f'<file id="f">{body}</file></xliff>')


def skeleton_header(n):
    return x12(units12(n), f'<header><skl><internal-file form="base64">{"QUJD" * (64 * n)}</internal-file></skl></header>')


def deep_groups(n):
    depth = n // 20
    return x12("".join(f'<group id="g{i}" restype="x-r{i}">' for i in range(depth)) + units12(1000) + "</group>" * depth)


def unit_notes(n):
    return x12('<trans-unit id="u"><source>s</source><target>t</target>'
               + "".join(f"<note>note {i}</note>" for i in range(20 * n)) + "</trans-unit>")


def shared_original_data(n):
    # n segments of one unit, whose original data (ten data of n * 64 bytes, and the short one the
    # segments use) is read once for all of them.
    data = '<data id="d">{0}</data>' + "".join(f'<data id="d{k}">{"x" * (64 * n)}</data>' for k in range(10))
    segments = "".join(f'<segment id="s{i}"><source>a<ph id="p{i}" dataRef="d"/></source></segment>' for i in range(n))
    return x2(f'<unit id="u"><originalData>{data}</originalData>{segments}</unit>')


def file_notes(n):
    # The notes of a file, which each of its 200 units carries besides its own.
    notes = "".join(f'<note category="c{i % 3}">file note {i}</note>' for i in range(n))
    units = "".join(f'<unit id="u{i}"><notes><note>unit note {i}</note></notes>'
                    f'<segment><source>s{i}</source><target>t{i}</target></segment></unit>' for i in range(200))
    return x2(f"<notes>{notes}</notes>{units}")


def file_notes_and_units(n):
    # As many units as file notes: every unit carries them all.
    notes = "".join(f'<note category="c{i % 3}">file note {i}</note>' for i in range(n))
    units = "".join(f'<unit id="u{i}"><segment><source>s{i}</source><target>t{i}</target></segment></unit>'
                    for i in range(n))
    return x2(f"<notes>{notes}</notes>{units}")


def group_notes_and_units(n):
    notes = "".join(f"<note>group note {i}</note>" for i in range(n))
    return x12(f'<group id="g">{notes}{units12(n)}</group>')


def long_file_note(n):
    # One file note of n * 64 bytes and n units that all carry it: a copy per unit grows with the square.
    units = "".join(f'<unit id="u{i}"><segment><source>s{i}</source><target>t{i}</target></segment></unit>'
                    for i in range(n))
    return x2(f'<notes><note>{"note " * (13 * n)}</note></notes>{units}')


def tmx_header_properties(n):
    props = "".join(f'<prop type="x-p{i}">v{i}</prop>' for i in range(n))
    return (f'<tmx version="1.4"><header srclang="en" creationtool="t" datatype="plaintext">{props}</header>'
            '<body><tu><tuv xml:lang="en"><seg>s</seg></tuv><tuv xml:lang="de"><seg>t</seg></tuv></tu></body></tmx>')


def data_per_segment(n):
    # n data and n segments of one unit, each segment taking one data.
    data = "".join(f'<data id="d{i}">&lt;b{i}/&gt;</data>' for i in range(n))
    segments = "".join(f'<segment id="s{i}"><source>a<ph id="p{i}" dataRef="d{i}"/></source>'
                       f'<target>b<ph id="p{i}" dataRef="d{i}"/></target></segment>' for i in range(n))
    return x2(f'<unit id="u"><originalData>{data}</originalData>{segments}</unit>')


def locations(n, first=0):
    return "".join(f'<context-group name="po-reference" purpose="location"><context context-type="sourcefile">'
                   f'src/f{i}.c</context><context context-type="linenumber">{i}</context></context-group>'
                   for i in range(first, first + n))


def unit_locations(n):
    # One message found in n places, as po2xliff writes them.
    return x12(f'<trans-unit id="u"><source>s</source><target>t</target>{locations(n)}</trans-unit>')


def plural_group_locations(n):
    # The same for a plural message: the group's places and each form's own.
    forms = "".join(f'<trans-unit id="p[{i}]"><source>s{i}</source><target>t{i}</target>{locations(n // 2)}'
                    "</trans-unit>" for i in range(2))
    return x12(f'<group restype="x-gettext-plurals" id="p">{locations(n, n // 4)}{forms}</group>')


SHAPES = {"skeleton header": skeleton_header, "deep groups": deep_groups, "unit notes": unit_notes,
          "shared original data": shared_original_data, "file notes": file_notes,
          "file notes and units": file_notes_and_units, "group notes and units": group_notes_and_units,
          "long file note": long_file_note, "tmx header properties": tmx_header_properties,
          "data per segment": data_per_segment, "unit locations": unit_locations,
          "plural group locations": plural_group_locations}
FORMATS = {"tmx header properties": "tmx"}

# Runs one route over a file in a process of its own: CPU time and peak memory growth of the call.
MEASURE = r"""
import json, resource, sys, time
from quvex import _movaro as m
path, route, fmt = sys.argv[1], sys.argv[2], sys.argv[3]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.process_time()
if route == "materialize":
    n = len(m.materialize_interchange(path, fmt).data)
elif route == "data":
    r, n = m.Reader(path, fmt), 0
    while (batch := r.read_data_batch(256)):
        n += len(batch)
elif route == "rows":
    r, n = m.Reader(path, fmt), 0
    while (batch := r.read_row_batch(["unit_id", "source", "target"], "en", "de")):
        n += len(batch)
else:
    n = m.convert_interchange(path, path + ".po", fmt, "po")
cpu = time.process_time() - t
print(json.dumps([cpu, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024, n]))
"""


def measure(tmp_path, shape, n, route):
    path = tmp_path / f"{n}.xlf"
    path.write_text(SHAPES[shape](n))
    run = subprocess.run([interpreter(), "-c", MEASURE, str(path), route, FORMATS.get(shape, "xliff")],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    cpu, grown, _ = json.loads(run.stdout)
    return cpu, grown, path.stat().st_size


@pytest.mark.parametrize("shape, n, route", [
    ("skeleton header", 1000, "materialize"),
    ("skeleton header", 1000, "data"),
    ("deep groups", 1000, "data"),
    ("unit notes", 1000, "po"),
    ("shared original data", 500, "materialize"),
    ("file notes", 2000, "po"),
    # Rows read no notes: the notes every unit carries must cost their number once, not per unit.
    ("file notes and units", 1000, "rows"),
    ("group notes and units", 1000, "rows"),
    ("long file note", 500, "materialize"),
    # A header's properties are keys of one map: setting each must not look through all before it.
    ("tmx header properties", 15000, "data"),
    ("tmx header properties", 15000, "materialize"),
    ("tmx header properties", 15000, "po"),
    # PO writes no original data but where codes take it: a segment need not carry all of its unit's.
    ("data per segment", 2000, "po"),
    # A message's places each once, without a look through those before it.
    ("unit locations", 16000, "po"),
    ("plural group locations", 8000, "po"),
])
def test_cost_grows_with_the_input_not_its_square(tmp_path, shape, n, route):
    # Four times the input: a copy per unit, or a walk of all before it per item, costs sixteen
    # times as much; what follows the input, four times. The margin is for a busy machine.
    cpu, grown, size = measure(tmp_path, shape, n, route)
    cpu4, grown4, size4 = measure(tmp_path, shape, 4 * n, route)
    assert cpu4 < 8 * max(cpu, 0.2), (cpu, cpu4)
    # Peak memory: a bounded multiple of the input, where copies make it grow with its square.
    assert grown4 < 64 * size4 + (64 << 20), (grown, grown4, size4)


def write(tmp_path, text, name="doc.xlf"):
    p = tmp_path / name
    p.write_text(text)
    return str(p)


def test_what_an_ancestor_carries_is_one_str_for_all_its_units(tmp_path):
    # Texts longer than the host's cache of short strs keeps, so that only sharing makes them one.
    skeleton = "QUJD" * 100
    header = f'<header><skl><internal-file form="base64">{skeleton}</internal-file></skl></header>'
    groups = '<group id="g" restype="x-a"><group id="h" resname="inner">'
    path = write(tmp_path, x12(groups + units12(3) + "</group></group>", header))
    key = "xliff.module.header.3"
    for units in ([d for _, d in m.Reader(path, "xliff").read_data_batch()],
                  list(m.materialize_interchange(path, "xliff").data.values())):
        assert [list(d.extensions)[:9] for d in units] == [
            ["xliff.file.original", "xliff.file.source-language", "xliff.file.target-language", key,
             "xliff.group.0.id", "xliff.group.0.restype", "xliff.group.id", "xliff.group.restype",
             "xliff.group.1.id"]] * 3
        assert all(d.extensions["xliff.group.id"] == "h" and d.extensions["xliff.group.resname"] == "inner"
                   for d in units)
        headers = [d.extensions[key] for d in units]
        assert headers[0].startswith("<header") and headers[0].endswith(f'<internal-file form="base64">{skeleton}</internal-file></skl></header>')
        assert headers[1] is headers[0] and headers[2] is headers[0]


def test_original_data_of_a_unit_is_shared_by_its_segments(tmp_path):
    segments = "".join(f'<segment id="s{i}"><source>a<ph id="p" dataRef="d{i % 2}"/></source></segment>' for i in range(4))
    path = write(tmp_path, x2(f'<unit id="u"><originalData><data id="d0">{{0}}</data><data id="d1">&lt;b/&gt;{"x" * 200}</data>'
                              f'</originalData>{segments}</unit>'))
    units = [d for _, d in m.Reader(path, "xliff").read_data_batch()]
    long = "<b/>" + "x" * 200
    assert [d.tags.source_tag_map["c0"].original_text for d in units] == ["{0}", long, "{0}", long]
    assert all(d.extensions["xliff.originalData.d0"] == "{0}" and d.extensions["xliff.originalData.d1"] == long
               for d in units)
    assert all(d.extensions["xliff.originalData.d1"] is units[0].extensions["xliff.originalData.d1"] for d in units)


@pytest.mark.parametrize("segments, fails", [(15, False), (17, True)])
def test_original_data_the_segments_of_a_unit_take_is_budgeted_together(tmp_path, segments, fails):
    # One 1 MiB data that each segment takes twice (source and target): every segment alone is far
    # inside its own budget, but the unit's segments together may take no more than 64 MiB of it
    # (each reference charged twice, as a segment charges it).
    refs = '<ph id="p" dataRef="d"/>'
    body = "".join(f'<segment id="s{i}"><source>a{refs}</source><target>b{refs}</target></segment>'
                   for i in range(segments))
    path = write(tmp_path, x2(f'<unit id="u"><originalData><data id="d">{"x" * (1 << 20)}</data></originalData>'
                              f'{body}</unit><unit id="v"><segment><source>{refs}</source></segment></unit>'))
    routes = [lambda: m.materialize_interchange(path, "xliff"),
              lambda: m.convert_interchange(path, path + ".po", "xliff", "po")]
    for route in routes:
        if fails:
            with pytest.raises(ValueError, match="XML expanded semantic data exceeds 64 MiB"):
                route()
        else:
            route()


@pytest.mark.parametrize("shape", ["xliff 2 file", "xliff 1.2 group"])
def test_the_notes_of_an_ancestor_are_one_str_each_in_comments_of_each_units_own(tmp_path, shape):
    # Texts longer than the host's cache of short strs keeps, so that only sharing makes them one.
    texts = [f"{'the note of the file ' * 8}{i}" for i in range(3)]
    if shape == "xliff 2 file":
        notes = "".join(f'<note category="c">{t}</note>' for t in texts)
        units = "".join(f'<unit id="u{i}"><notes><note>own {i}</note></notes><segment><source>s{i}</source></segment></unit>'
                        for i in range(3))
        path = write(tmp_path, x2(f"<notes>{notes}</notes>{units}"))
    else:
        notes = "".join(f"<note>{t}</note>" for t in texts)
        units = "".join(f'<trans-unit id="u{i}"><source>s{i}</source><note>own {i}</note></trans-unit>' for i in range(3))
        path = write(tmp_path, x12(f'<group id="g">{notes}{units}</group>'))
    for units in ([d for _, d in m.Reader(path, "xliff").read_data_batch()],
                  list(m.materialize_interchange(path, "xliff").data.values())):
        assert [[c.context for c in d.comments] for d in units] == [texts + [f"own {i}"] for i in range(3)]
        first, *others = units
        for d in others:
            assert all(c.context is f.context for c, f in zip(d.comments[:3], first.comments))
            assert all(c is not f and c.extensions is not f.extensions for c, f in zip(d.comments, first.comments))
        # Each unit's comments are its own to change.
        first.comments[0].context_key = "k"
        first.comments[0].extensions["x"] = "y"
        assert all(d.comments[0].context_key is None and "x" not in d.comments[0].extensions for d in others)
