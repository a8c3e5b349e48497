"""QuvexReader against a pure-Python baseline that builds the same stand-in objects from an
equivalent JSON file with the json module. Run with PYTHONPATH=<build>/python:
    python3.14 bench/quvex_reader_bench.py [units] [rounds, default 5]
QuvexReader runs first, so the peak RSS after its first run is its own; the baseline's peak comes after."""

import json
import os
import resource
import sys
import tempfile
import time


def unit(i):
    return {
        "id": f"app/screen.{i}",
        "source": f"Open the settings of \"{i}\" and choose an élément",
        "status": "translated",
        "targets": {
            "de": {"text": f"Öffnen Sie die Einstellungen von \"{i}\"", "status": "reviewed", "updated": "2026-12-15"},
            "fr": {"text": f"Ouvrez les paramètres de \"{i}\"", "status": "translated", "updated": "2026-12-14"},
        },
        "usage_count": i % 100,
        "comment": "Shown in the settings dialog",
        "extensions": {"flags": "c-format", "references": f"src/settings.c:{i}"},
    }


def q(text):
    return json.dumps(text, ensure_ascii=False)


def write_inputs(n, qvx_path, json_path):
    with open(qvx_path, "w", encoding="utf-8") as f:
        f.write('@quvex 1\ndocument {\n  source_locale = "en"\n  target_locales = ["de", "fr"]\n}\n')
        for i in range(n):
            u = unit(i)
            f.write(f"\nunit {q(u['id'])} {{\n  source = {q(u['source'])}\n")
            for loc, t in u["targets"].items():
                f.write(f"  target {q(loc)} {{\n    text = {q(t['text'])}\n    status = {t['status']}\n"
                        f"    meta {{\n      updated = {q(t['updated'])}\n    }}\n  }}\n")
            f.write(f"  meta {{\n    usage_count = {u['usage_count']}\n  }}\n  status = {u['status']}\n")
            f.write(f"  comment {{\n    context = {q(u['comment'])}\n  }}\n")
            for k, v in u["extensions"].items():
                f.write(f"  extension {q(k)} = {q(v)}\n")
            f.write("}\n")
    with open(json_path, "w", encoding="utf-8") as f:
        f.write('{"source_locale": "en", "units": [')
        for i in range(n):
            f.write((", " if i else "") + json.dumps(unit(i), ensure_ascii=False))
        f.write("]}")


def run_quvex(path):
    from quvex._movaro import QuvexReader
    r = QuvexReader(path)
    n = 0
    while batch := r.read_batch():
        n += len(batch)
    return n


def run_json(path):
    from quvex.data import structure as st
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    n = 0
    for u in doc["units"]:
        targets = {
            loc: st.TargetData(t["text"], st.TranslationStatus(t["status"]), None, None,
                               st.Meta(None, None, None, None, t["updated"], None, None, {}), [], {})
            for loc, t in u["targets"].items()
        }
        st.Data(u["source"], None, targets, None, None, st.Meta(u["usage_count"], None, None, None, None, None, None, {}),
                st.TranslationStatus(u["status"]), [st.Comment(u["comment"], None, None, None, {})], None, None,
                dict(u["extensions"]))
        n += 1
    return n


def timed(kind, path):
    t0 = time.perf_counter()
    n = (run_quvex if kind == "quvex" else run_json)(path)
    return n, time.perf_counter() - t0


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        qvx, js = os.path.join(tmp, "doc.qvx"), os.path.join(tmp, "doc.json")
        write_inputs(n, qvx, js)
        print(f"peak RSS before reading (inputs generated): {peak_mb():.1f} MB")
        # Best of `rounds` for both sides, taken in turns so that a busy machine weighs on both alike.
        # QuvexReader goes first, so the peak RSS after its first run is its own.
        results = {kind: {"units": 0, "seconds": float("inf"), "peak_mb": 0.0} for kind in ("quvex", "json")}
        for _ in range(rounds):
            for kind, path in (("quvex", qvx), ("json", js)):
                units, seconds = timed(kind, path)
                r = results[kind]
                r["units"], r["seconds"] = units, min(r["seconds"], seconds)
                if not r["peak_mb"]:
                    r["peak_mb"] = peak_mb()
        for kind, r in results.items():
            size = os.path.getsize(qvx if kind == "quvex" else js) / 1e6
            print(f"{kind:6}: {r['units']} units from {size:.1f} MB in {r['seconds']:.3f} s (best of {rounds}), "
                  f"peak RSS {r['peak_mb']:.1f} MB")
        speedup = results["json"]["seconds"] / results["quvex"]["seconds"]
        print(f"QuvexReader is {speedup:.2f} times as fast as the json baseline (goal >= 3)")


if __name__ == "__main__":
    main()
