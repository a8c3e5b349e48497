"""JsonReader against json.load plus a pure-Python walk that builds the same host objects (ids
with their "#n" suffixes, the "json_path" text, Data and Meta). Run with PYTHONPATH=<build>/python:
    python3.14 bench/json_reader_bench.py [megabytes, default 100] [rounds, default 3]
JsonReader runs first, so the peak RSS after its first run is its own; the baseline's comes after."""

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


def run_reader(path):
    from quvex._movaro import JsonReader
    r = JsonReader(path)
    n = 0
    while batch := r.read_batch():
        n += len(batch)
    return n


def run_baseline(path):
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
                    batch = []
            elif isinstance(value, dict):
                walk(value, path + [name])

    walk(doc, [])
    return n + len(batch)


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "resources.json")
        write_source(path, megabytes)
        size = os.path.getsize(path) / 1e6
        before = peak_mb()
        print(f"peak RSS before reading (input generated): {before:.1f} MB")
        results = {k: {"units": 0, "seconds": float("inf"), "cpu": float("inf"), "peak_mb": 0.0}
                   for k in ("JsonReader", "json")}
        # Best of `rounds`, taken in turns so that a busy machine weighs on both alike.
        for _ in range(rounds):
            for kind, run in (("JsonReader", run_reader), ("json", run_baseline)):
                c0, t0 = time.process_time(), time.perf_counter()
                units = run(path)
                seconds, cpu = time.perf_counter() - t0, time.process_time() - c0
                r = results[kind]
                r["units"], r["seconds"], r["cpu"] = units, min(r["seconds"], seconds), min(r["cpu"], cpu)
                if not r["peak_mb"]:
                    r["peak_mb"] = peak_mb()
        assert results["JsonReader"]["units"] == results["json"]["units"]
        for kind, r in results.items():
            print(f"{kind:10}: {r['units']} units from {size:.1f} MB in {r['seconds']:.3f} s, {r['cpu']:.3f} s CPU "
                  f"(best of {rounds}), peak RSS {r['peak_mb']:.1f} MB")
        speedup = results["json"]["seconds"] / results["JsonReader"]["seconds"]
        cpu_speedup = results["json"]["cpu"] / results["JsonReader"]["cpu"]
        print(f"JsonReader is {speedup:.2f} times as fast as json.load plus a Python walk (goal >= 3), "
              f"{cpu_speedup:.2f} times in CPU time; "
              f"its peak RSS rose {results['JsonReader']['peak_mb'] - before:.1f} MB over the generated input")


if __name__ == "__main__":
    main()
