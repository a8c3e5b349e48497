"""JsonReader against json.load plus a pure-Python walk that builds the same host objects (ids
with their "#n" suffixes, the "json_path" text, Data and Meta). Run with PYTHONPATH=<build>/python:
    taskset -c 2,3 python3.14 bench/json_reader_bench.py [megabytes, default 100] [rounds, default 5]
Method: CPU time of this process (user + system), best of `rounds` taken in turns, for two like
pairs: both sides dropping their batches, and both keeping every batch to the end of the run.
json.load's tree is the yardstick's parse itself: it lives until its walk ends on both lines.
JsonReader runs first, so the peak RSS after its first run is its own; the baseline's comes after.

For instruction counts, one side per run under callgrind, less a run of the setup alone:
    valgrind --tool=callgrind python3.14 bench/json_reader_bench.py --side S MEGABYTES [--keep]
for S in setup, module, json; --keep keeps every batch (the tree too) until the side ends."""

import json
import os
import resource
import sys
import tempfile
import time


def write_source(path, megabytes):
    """Nested i18n resources: namespaces of sections of keys, with numbers and arrays skipped."""
    target = megabytes * 1_000_000
    written = 0
    with open(path, "w", encoding="utf-8") as f:
        f.write("{\n")
        ns = 0
        while written < target:
            sections = {
                f"section_{s}": {
                    **{f"key_{k}": f"Öffnen Sie die Einstellungen von „{ns}.{s}.{k}“ und wählen Sie ein Element"
                       for k in range(40)},
                    "count": ns, "sizes": [1, 2, 3],
                }
                for s in range(20)
            }
            chunk = ("," if ns else "") + json.dumps(f"namespace_{ns}") + ":" + json.dumps(sections, ensure_ascii=False, indent=1)
            f.write(chunk)
            written += len(chunk.encode("utf-8"))
            ns += 1
        f.write("\n}\n")


def run_reader(path, keep=False):
    from quvex._movaro import JsonReader
    r = JsonReader(path)
    n = 0
    kept = []
    while batch := r.read_batch():
        n += len(batch)
        if keep:
            kept.append(batch)
    return n


def run_baseline(path, keep=False):
    from quvex.data import structure as st
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    claimed = {}
    new = st.TranslationStatus.NEW
    dumps = json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode
    n = 0
    batch = []

    def walk(obj, path):
        nonlocal n, batch
        for name, value in obj.items():
            if isinstance(value, str):
                names = path + [name]
                uid = ".".join(names)
                if uid in claimed:
                    k = claimed[uid]
                    while f"{uid}#{k}" in claimed:
                        k += 1
                    claimed[uid] = k + 1
                    uid = f"{uid}#{k}"
                claimed[uid] = 2
                data = st.Data(value, None, {}, None, None, st.Meta(None, None, None, None, None, None, None, {}),
                               new, [], None, None, {"input_format": "json_i18n", "json_path": dumps(names)})
                batch.append((uid, data))
                if len(batch) == 256:
                    n += len(batch)
                    if keep:
                        kept.append(batch)
                    batch = []
            elif isinstance(value, dict):
                walk(value, path + [name])

    kept = []
    walk(doc, [])
    return n + len(batch)


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


SIDES = {"setup": None, "module": run_reader, "json": run_baseline}


def one_side(side, megabytes, keep):
    from quvex.data import structure  # noqa: F401  (both sides import the host's classes)
    import quvex._movaro  # noqa: F401
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "resources.json")
        write_source(path, megabytes)
        run = SIDES[side]
        units = run(path, keep) if run else 0
    print(f"{side}: {units} units, batches {'kept' if keep else 'dropped'}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--side":
        if len(sys.argv) < 3 or sys.argv[2] not in SIDES:
            sys.exit(f"--side takes one of {', '.join(SIDES)}")
        one_side(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1, "--keep" in sys.argv[4:])
        return
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "resources.json")
        write_source(path, megabytes)
        size = os.path.getsize(path) / 1e6
        before = peak_mb()
        print(f"method: CPU time (user + system) of this process, best of {rounds} rounds taken in turns; "
              f"processors {sorted(os.sched_getaffinity(0))}; both sides drop their batches, then both keep "
              f"every batch to the end of the run (json.load's tree lives until its walk ends on both lines)")
        print(f"peak RSS before reading (input generated): {before:.1f} MB")
        sides = (("JsonReader", run_reader, False), ("json", run_baseline, False),
                 ("JsonReader kept", run_reader, True), ("json kept", run_baseline, True))
        results = {k: {"units": 0, "seconds": float("inf"), "cpu": float("inf"), "peak_mb": 0.0}
                   for k, _, _ in sides}
        # Best of `rounds`, taken in turns so that a busy machine weighs on both alike.
        for _ in range(rounds):
            for kind, run, keep in sides:
                c0, t0 = time.process_time(), time.perf_counter()
                units = run(path, keep)
                seconds, cpu = time.perf_counter() - t0, time.process_time() - c0
                r = results[kind]
                r["units"], r["seconds"], r["cpu"] = units, min(r["seconds"], seconds), min(r["cpu"], cpu)
                if not r["peak_mb"]:
                    r["peak_mb"] = peak_mb()
        assert len({r["units"] for r in results.values()}) == 1
        for kind, r in results.items():
            print(f"{kind:15}: {r['units']} units from {size:.1f} MB in {r['cpu']:.3f} s CPU, {r['seconds']:.3f} s "
                  f"wall (best of {rounds}), peak RSS after its first run {r['peak_mb']:.1f} MB")
        for line, ours, theirs in (("batches dropped on both sides", "JsonReader", "json"),
                                   ("batches kept on both sides", "JsonReader kept", "json kept")):
            print(f"{line}: JsonReader is {results[theirs]['cpu'] / results[ours]['cpu']:.2f} times as fast as "
                  f"json.load plus a Python walk in CPU time (goal >= 3), "
                  f"{results[theirs]['seconds'] / results[ours]['seconds']:.2f} in wall time")
        print(f"JsonReader's peak RSS rose {results['JsonReader']['peak_mb'] - before:.1f} MB over the generated "
              f"input with its batches dropped")


if __name__ == "__main__":
    main()
