"""The PO side against gettext and polib, on one catalog of >= 100 MB built from this machine's
German catalogs (msgunfmt of every .mo file, copied with a distinct msgctxt per copy), in one run:
  - native parse into unit records vs `msgfmt -c`;
  - PoReader into host objects (and its peak memory) vs polib.pofile (system python3);
  - the export core writing the catalog, and export_base_po writing the materialized document,
    vs polib's save of the same catalog.
Each side runs RUNS times (default 3) and its best wall-clock and best CPU (user + system) times
are printed; the ratios are taken from both, since the machine may be shared.
Run from the checkout after a release build:
    PYTHONPATH=build/release/python .deps/python3.14/python3.14 bench/po_bench.py [MB, default 100] [RUNS]
With PO_BENCH_BASELINE set to the module directory of another build, export_base_po of that build is
run beside in each run as well, on the same catalog, and its output compared byte for byte."""

import glob
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build/release/bench/bench_po_catalog_bench")
PY314 = os.path.join(ROOT, ".deps/python3.14/python3.14")


def entry_blocks(po_text):
    """The entries of a msgunfmt output as lists of lines, header and comments dropped."""
    blocks = []
    for block in po_text.split("\n\n"):
        lines = [l for l in block.split("\n") if l and not l.startswith("#")]
        plural = any(l.startswith("msgid_plural") for l in lines)
        # Two forms each, as the one header of the big catalog says.
        if plural and sum(l.startswith("msgstr[") for l in lines) != 2:
            continue
        if lines and not (lines[0] == 'msgid ""' and lines[1].startswith("msgstr")):
            blocks.append(lines)
    return blocks


def build_catalog(path, megabytes):
    pieces = []
    for mo in sorted(glob.glob("/usr/share/locale/de/LC_MESSAGES/*.mo")):
        r = subprocess.run(["msgunfmt", "--no-wrap", mo], capture_output=True)
        if r.returncode or b"charset=UTF-8" not in r.stdout[:4000]:
            continue
        text = r.stdout.decode("utf-8")
        if "msgid_plural" in text and "nplurals=2;" not in text.replace(" ", ""):
            continue
        pieces.append((os.path.basename(mo), entry_blocks(text)))
    with open(path, "w", encoding="utf-8") as f:
        f.write('msgid ""\nmsgstr ""\n"Project-Id-Version: bench\\n"\n"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
                '"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n')
        copy = 0
        while f.tell() < megabytes * 1000 * 1000:
            for domain, blocks in pieces:
                ctxt = f"copy{copy}/{domain}"
                for lines in blocks:
                    f.write(f"#: src/{domain}.c:{copy}\n")
                    if lines[0].startswith('msgctxt "'):
                        f.write(f'msgctxt "{ctxt}/' + lines[0][9:] + "\n")
                        lines = lines[1:]
                    else:
                        f.write(f'msgctxt "{ctxt}"\n')
                    f.write("\n".join(lines) + "\n\n")
            copy += 1
    return os.path.getsize(path)


class Best:
    """The best wall and CPU seconds over runs."""

    def __init__(self):
        self.wall = self.cpu = float("inf")

    def add(self, wall, cpu):
        self.wall, self.cpu = min(self.wall, wall), min(self.cpu, cpu)

    def __str__(self):
        return f"{self.wall:.2f} s wall / {self.cpu:.2f} s CPU"


def ratio(yardstick, ours):
    return f"-> {yardstick.wall / ours.wall:.1f}x wall, {yardstick.cpu / ours.cpu:.1f}x CPU"


def run(cmd, env=None):
    """(wall, cpu, stdout) of one run; cpu from the kernel's accounting of the finished child."""
    before = os.times()
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - t
    after = os.times()
    if r.returncode:
        raise SystemExit(f"{cmd[0]} failed: {r.stderr[-2000:]}")
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu, r.stdout


POREADER = r"""
import sys, time
from quvex._movaro import PoReader
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"): return int(line.split()[1]) * 1024
base = hwm()
t = time.perf_counter(); c = time.process_time()
r = PoReader(sys.argv[1]); n = 0
while b := r.read_batch(256):
    n += len(b)
print(n, time.perf_counter() - t, time.process_time() - c, hwm(), base)
"""

EXPORT = r"""
import sys, time
from quvex._movaro import materialize_po, export_base_po
doc = materialize_po(sys.argv[1])
t = time.perf_counter(); c = time.process_time()
n = export_base_po(doc, sys.argv[2])
print(n, time.perf_counter() - t, time.process_time() - c)
"""

POLIB = r"""
import sys, time, polib
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"): return int(line.split()[1]) * 1024
t = time.perf_counter(); c = time.process_time()
po = polib.pofile(sys.argv[1], wrapwidth=0)
w_read, c_read = time.perf_counter() - t, time.process_time() - c
peak = hwm()
t = time.perf_counter(); c = time.process_time()
po.save(sys.argv[2])
print(len(po), w_read, c_read, time.perf_counter() - t, time.process_time() - c, peak)
"""


def main():
    mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as d:
        cat = os.path.join(d, "big.po")
        size = build_catalog(cat, mb)
        print(f"catalog: {size / 1e6:.1f} MB, best of {runs} runs")
        print("method: each side a process of its own, the sides in turns in each run; msgfmt timed whole by"
              " the kernel's accounting of the child, the native parse and export core by the program's own"
              " timing of the work; PoReader, polib.pofile, polib save and"
              " export_base_po timed in process around the call (wall and process CPU), each writer's output"
              " going to a file; best wall and best CPU of the runs")
        msgfmt, parse, reader, pofile, save, core, host, baseline = (Best() for _ in range(8))
        peak = polib_peak = base = 0
        out = {k: os.path.join(d, k + ".po") for k in ("polib", "core", "host")}
        baseline_path = os.environ.get("PO_BENCH_BASELINE")
        baseline_env = dict(os.environ, PYTHONPATH=baseline_path) if baseline_path else None
        for _ in range(runs):
            w, c, _ = run(["msgfmt", "-c", "-o", "/dev/null", cat])
            msgfmt.add(w, c)
            _, _, o = run([NATIVE, "parse", cat])
            units, w, c = o.split()
            parse.add(float(w), float(c))
            _, _, o = run([PY314, "-c", POREADER, cat])
            n, w, c, p, base = o.split()
            reader.add(float(w), float(c))
            peak = max(peak, int(p))
            _, _, o = run(["/usr/bin/python3", "-c", POLIB, cat, out["polib"]])
            pn, w, c, ws, cs, pp = o.split()
            pofile.add(float(w), float(c))
            save.add(float(ws), float(cs))
            polib_peak = max(polib_peak, int(pp))
            _, _, o = run([NATIVE, "export", cat, out["core"]])
            entries, w, c = o.split()
            core.add(float(w), float(c))
            _, _, o = run([PY314, "-c", EXPORT, cat, out["host"]])
            host_entries, w, c = o.split()
            host.add(float(w), float(c))
            if baseline_env:
                _, _, o = run([PY314, "-c", EXPORT, cat, os.path.join(d, "baseline.po")], env=baseline_env)
                _, w, c = o.split()
                baseline.add(float(w), float(c))
        sizes = ", ".join(f"{k} {os.path.getsize(v) / 1e6:.1f} MB" for k, v in out.items())
        print(f"native parse into {units} unit records: {parse}   msgfmt -c: {msgfmt}   {ratio(msgfmt, parse)}")
        print(f"PoReader into {n} host units: {reader}, peak RSS {peak / 2**20:.0f} MiB"
              f" (interpreter alone {int(base) / 2**20:.0f} MiB)   polib.pofile ({pn} entries): {pofile},"
              f" peak RSS {polib_peak / 2**20:.0f} MiB   {ratio(pofile, reader)}")
        print(f"export core writing {entries} entries: {core}   polib save: {save}   {ratio(save, core)}")
        print(f"export_base_po of the materialized document ({host_entries} entries): {host}"
              f"   polib save: {save}   {ratio(save, host)}")
        if baseline_env:
            same = open(os.path.join(d, "baseline.po"), "rb").read() == open(out["host"], "rb").read()
            print(f"export_base_po of the baseline build {baseline_path}: {baseline}   polib save: {save}"
                  f"   {ratio(save, baseline)}   output {'identical' if same else 'DIFFERS'}")
        print(f"files written: {sizes}")


if __name__ == "__main__":
    main()
