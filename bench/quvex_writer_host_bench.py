"""QuvexReader -> QuvexWriter against the pure-Python baseline of quvex_reader_bench.py (json.load
and the stand-in objects) writing the same objects back with json.dump. Run with
PYTHONPATH=<build>/python:
    python3.14 bench/quvex_writer_host_bench.py [units] [rounds, default 5]"""

import enum
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quvex_reader_bench as base  # noqa: E402


def run_quvex(path, out):
    from quvex._movaro import QuvexReader, QuvexWriter
    r = QuvexReader(path)
    w = QuvexWriter(out, r.source_locale, r.target_locale, r.target_locales, r.format_version, r.export_origin,
                    r.export_timestamp, r.source_language, r.target_language, r.target_languages, r.extensions)
    n = 0
    while batch := r.read_batch():
        w.write_batch(batch)
        n += len(batch)
    w.close()
    return n


def as_json(value):
    if isinstance(value, enum.Enum):
        return value.value
    return {name: getattr(value, name) for name in type(value)._fields}


def run_json(path, out):
    from quvex.data import structure as st
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    units = []
    for u in doc["units"]:
        targets = {
            loc: st.TargetData(t["text"], st.TranslationStatus(t["status"]), None, None,
                               st.Meta(None, None, None, None, t["updated"], None, None, {}), [], {})
            for loc, t in u["targets"].items()
        }
        units.append((u["id"], st.Data(
            u["source"], None, targets, None, None, st.Meta(u["usage_count"], None, None, None, None, None, None, {}),
            st.TranslationStatus(u["status"]), [st.Comment(u["comment"], None, None, None, {})], None, None,
            dict(u["extensions"]))))
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"source_locale": doc["source_locale"], "units": units}, f, ensure_ascii=False, default=as_json)
    return len(units)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        qvx, js = os.path.join(tmp, "doc.qvx"), os.path.join(tmp, "doc.json")
        base.write_inputs(n, qvx, js)
        best = {"quvex": float("inf"), "json": float("inf")}
        # Best of `rounds`, taken in turns so that a busy machine weighs on both alike.
        for _ in range(rounds):
            for kind, run, src in (("quvex", run_quvex, qvx), ("json", run_json, js)):
                out = os.path.join(tmp, "out." + kind)
                t0 = time.perf_counter()
                units = run(src, out)
                best[kind] = min(best[kind], time.perf_counter() - t0)
                assert units == n
        for kind, seconds in best.items():
            size = os.path.getsize(os.path.join(tmp, "out." + kind)) / 1e6
            print(f"{kind:6}: {n} units read and written ({size:.1f} MB out) in {seconds:.3f} s (best of {rounds})")
        print(f"QuvexReader -> QuvexWriter is {best['json'] / best['quvex']:.2f} times as fast as the json "
              "baseline (goal >= 3)")


if __name__ == "__main__":
    main()
