"""project_data_placeholders over 100,000 host Data objects against a pure-Python projection of the
same units with one compiled re pattern per family. Run with PYTHONPATH=<build>/python:
    python3.14 bench/placeholder_data_bench.py [units, default 100000] [rounds, default 3]
The baseline handles less than the module: c-printf conversions (with "%%" skipped) and
python-brace fields of a plain name or number only, no inline codes, no namespace or entry-key
collisions, no limits; it builds the same objects (tokens, seven metadata pairs, parts, tags).

For instruction counts, one side per run under callgrind, with the collector off and the results
alive to the end of the count (as in the timed rounds); a run of the setup alone gives what to
subtract:
    valgrind --tool=callgrind --trace-children=yes python3.14 bench/placeholder_data_bench.py --side S [units]
for S in setup, module, python (the yardstick) and floor (the constructor calls alone); 3,000 units
by default."""

import gc
import os
import re
import sys
import time

import quvex._movaro as m
from quvex.data.structure import CodePart, Data, Tags, TargetData, TargetTags, TextPart
from quvex.data.tag_types import TieData, TieType

PRINTF = re.compile(r"%%|%(?:\d+\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|q|j|z|t)?"
                    r"[diouxXeEfFgGaAcspn]")
BRACE = re.compile(r"\{\{|\}\}|\{([A-Za-z_][A-Za-z0-9_]*|\d*)\}")
VALUE_TYPES = {"d": "integer", "i": "integer", "o": "integer", "u": "integer", "x": "integer", "X": "integer",
               "e": "float", "E": "float", "f": "float", "F": "float", "g": "float", "G": "float", "a": "float",
               "A": "float", "c": "character", "s": "string", "p": "pointer", "n": "count"}


def units(n):
    for i in range(n):
        yield Data(f"Open %s and choose {{count}} of %d items ({i})", None, {
            "de": TargetData(f"Öffnen Sie %s und wählen Sie {{count}} von %d ({i})"),
            "fr": TargetData(f"Ouvrez %s et choisissez {{count}} sur %d ({i})"),
        })


def py_project_text(text):
    found = []
    counters = {"printf": 0, "brace": 0}
    for m_ in PRINTF.finditer(text):
        if m_.group() != "%%":
            found.append((m_.start(), m_.end(), "c-printf", "printf", None, VALUE_TYPES[m_.group()[-1]]))
    for m_ in BRACE.finditer(text):
        if m_.group(1) is not None:
            found.append((m_.start(), m_.end(), "python-brace", "brace", m_.group(1) or None, "any"))
    found.sort()
    out, parts, tag_map, at = [], [], {}, 0
    for seq, (start, end, syntax, family, key, value_type) in enumerate(found, 1):
        if key is None:
            key = f"@{counters[family]}"
            counters[family] += 1
        if start > at:
            parts.append(TextPart(text[at:start]))
            out.append(text[at:start])
        token = f"{{QUVEX_P{seq}}}"
        entry = f"quvex-ph-{seq}"
        out.append(token)
        parts.append(CodePart(entry))
        tag_map[entry] = TieData(entry, TieType.PLACEHOLDER_STANDALONE, {
            "quvex.placeholder.kind": "runtime", "quvex.placeholder.syntax": syntax,
            "quvex.placeholder.key": key, "quvex.placeholder.role": "value",
            "quvex.placeholder.value_type": value_type, "quvex.placeholder.sequence": str(seq),
            "quvex.placeholder.token": token,
        }, "", len(text[:start].encode()), seq - 1, None, None, text[start:end])
        at = end
    if at < len(text):
        parts.append(TextPart(text[at:]))
        out.append(text[at:])
    return "".join(out), tag_map, parts


def py_project_data(d):
    source, smap, sparts = py_project_text(d.source)
    targets = {}
    for loc, t in d.targets.items():
        text, tmap, tparts = py_project_text(t.text)
        targets[loc] = TargetData(text, t.status, TargetTags(tmap, tparts), t.plural, t.meta, t.comments,
                                  t.extensions)
    return Data(source, d.target, targets, d.plural, Tags(smap, {}, sparts, []), d.meta, d.status,
                d.comments, d.previous_context, d.next_context, d.extensions)


def constructors_only(data):
    """The host constructor calls alone that the projected units need (the same classes, dicts and
    lists, with the texts taken as constants): a floor under a builder on one thread."""
    kind = TieType.PLACEHOLDER_STANDALONE

    def text():
        tag_map, parts = {}, []
        for seq, token in ((1, "{QUVEX_P1}"), (2, "{QUVEX_P2}"), (3, "{QUVEX_P3}")):
            parts.append(TextPart("Open "))
            parts.append(CodePart("quvex-ph-1"))
            tag_map[f"quvex-ph-{seq}"] = TieData("quvex-ph-1", kind, {
                "quvex.placeholder.kind": "runtime", "quvex.placeholder.syntax": "c-printf",
                "quvex.placeholder.key": "@0", "quvex.placeholder.role": "value",
                "quvex.placeholder.value_type": "string", "quvex.placeholder.sequence": "1",
                "quvex.placeholder.token": token,
            }, "", 5, 0, None, None, "%s")
        parts.append(TextPart(" items"))
        return tag_map, parts

    out = []
    for d in data:
        smap, sparts = text()
        targets = {}
        for loc, t in d.targets.items():
            tmap, tparts = text()
            targets[loc] = TargetData("t", t.status, TargetTags(tmap, tparts), t.plural, t.meta, t.comments,
                                      t.extensions)
        out.append(Data("s", d.target, targets, d.plural, Tags(smap, {}, sparts, []), d.meta, d.status,
                        d.comments, d.previous_context, d.next_context, d.extensions))
    return out


def collections():
    return sum(g["collections"] for g in gc.get_stats())


def best_of_pairs(fa, fb, rounds, collector):
    """Best times of the two, run in turn (a b a b ...) so that a drift in the machine's speed
    reaches both, with the cyclic collector on or off; each round starts after a full collection
    and its results are freed after the clock is read. Also gives each side's collections in its
    best round."""
    best = [(float("inf"), 0), (float("inf"), 0)]
    for _ in range(rounds):
        for i, f in enumerate((fa, fb)):
            gc.collect()
            if not collector:
                gc.disable()
            before = collections()
            t = time.perf_counter()
            result = f()
            elapsed = time.perf_counter() - t
            ran = collections() - before
            gc.enable()
            del result
            best[i] = min(best[i], (elapsed, ran))
    return best


class Other:
    """An object of the caller's own, made once per unit."""


SIDES = ("setup", "module", "python", "floor")


def one_side(side, n):
    """Runs one side once over n units after the setup (the setup alone for "setup"); gives the
    units and the results, for the caller to keep to the end. Each side first runs on one unit,
    so that every side meets the module and the host classes warmed alike."""
    data = list(units(n))
    syntaxes = ["c-printf", "python-brace"]
    m.project_data_placeholders(data[0], syntaxes=syntaxes, auto_detect=False)
    py_project_data(data[0])
    constructors_only(data[:1])
    gc.collect()
    gc.disable()
    if side == "module":
        return data, [m.project_data_placeholders(d, syntaxes=syntaxes, auto_detect=False) for d in data]
    if side == "python":
        return data, [py_project_data(d) for d in data]
    if side == "floor":
        return data, constructors_only(data)
    return data, None


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--side":
        if len(sys.argv) < 3 or sys.argv[2] not in SIDES:
            sys.exit(f"--side takes one of {', '.join(SIDES)}")
        kept = one_side(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3000)
        # As in the timed rounds, the results are freed after the count: the process ends here,
        # without the teardown (and its full collection) counting for one side more than another.
        sys.stdout.flush()
        os._exit(0 if kept is not None else 1)
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    data = list(units(n))
    syntaxes = ["c-printf", "python-brace"]
    # The two give the same projection of these units.
    for d in data[:50]:
        a = m.project_data_placeholders(d, syntaxes=syntaxes, auto_detect=False)
        b = py_project_data(d)
        assert (a.source, a.tags, a.targets) == (b.source, b.tags, b.targets), d.source

    def native():
        return [m.project_data_placeholders(d, syntaxes=syntaxes, auto_detect=False) for d in data]

    def python():
        return [py_project_data(d) for d in data]

    # The module makes its objects with the collector paused, so a loop that makes nothing else
    # never starts a collection on the module's side, while the yardstick's allocations start
    # one every 2,000; a loop that makes one object of its own per unit starts them on both
    # sides; with the collector off, both sides do the same work and no collection runs.
    regimes = [
        ("collector on, plain loop", native, python, True),
        ("collector on, one object of the caller's per unit",
         lambda: [(m.project_data_placeholders(d, syntaxes=syntaxes, auto_detect=False), Other()) for d in data],
         lambda: [(py_project_data(d), Other()) for d in data], True),
        ("collector off", native, python, False),
    ]
    print(f"project_data_placeholders, {n} units (3 texts, 3 placeholders each), best of {rounds}:")
    floors, floor_off = [], None
    for label, fa, fb, collector in regimes:
        (tm, cm), (tp, cp) = best_of_pairs(fa, fb, rounds, collector)
        if not collector:
            (floor_off, _), _ = best_of_pairs(lambda: constructors_only(data), lambda: None, rounds, collector)
        print(f"  {label}:")
        print(f"    module      {tm:8.3f} s  {n / tm:10.0f} units/s  {cm:6d} collections")
        print(f"    python + re {tp:8.3f} s  {n / tp:10.0f} units/s  {cp:6d} collections")
        print(f"    speed-up    {tp / tm:8.1f}x")
        floors.append((label, tp))
    # The module builds with the collector paused, so its floor is the calls' with the collector off.
    print(f"  the host constructor calls alone, collector off: {floor_off:.3f} s (best of {rounds}); "
          "so the speed-up can reach at most:")
    for label, tp in floors:
        print(f"    {label}: {tp / floor_off:.1f}x")

if __name__ == "__main__":
    main()
