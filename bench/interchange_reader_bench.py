"""Reader.read_batch against Translate Toolkit's xlifffile / tmxfile loading the same file and reading
what read_batch returns of every unit (id, source, target, and the XLIFF state) in system
/usr/bin/python3; rounds alternate the two, each side's best wall and CPU time is kept, and the
spread of the per-round CPU ratios is shown. Then four threads reading four files against reading them one after another.
Run with PYTHONPATH=<build>/python:
    python3.14 bench/interchange_reader_bench.py [MB, default 50] [dir, default a new temporary one] [rounds, default 3]"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from quvex import _movaro as m

XLIFF_UNIT = (
    '<trans-unit id="app/settings.{i}" resname="settings_{i}">\n'
    '  <source>Open the <g id="1" ctype="x-html-b">settings</g> of &quot;{i}&quot; and choose an élément.</source>\n'
    '  <target state="translated">Öffnen Sie die <g id="1" ctype="x-html-b">Einstellungen</g> von „{i}“.</target>\n'
    '  <note from="developer">Shown in the settings dialog; see src/settings.c:{i}</note>\n'
    '</trans-unit>\n')
TMX_UNIT = (
    '<tu tuid="settings.{i}" creationdate="20240101T000000Z"><prop type="x-context">dialog {i}</prop>'
    '<note>Shown in the settings dialog</note>\n'
    '  <tuv xml:lang="en"><seg>Open the settings of &quot;{i}&quot; and choose an élément.</seg></tuv>\n'
    '  <tuv xml:lang="de"><seg>Öffnen Sie die Einstellungen von „{i}“.</seg></tuv>\n</tu>\n')


def generate(path, kind, megabytes):
    head, unit, tail = (
        ('<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
         '<file original="messages.po" source-language="en" target-language="de" datatype="po"><body>\n',
         XLIFF_UNIT, '</body></file></xliff>\n') if kind == "xliff" else
        ('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="bench" srclang="en" '
         'adminlang="en" datatype="plaintext" segtype="sentence" o-tmf="x"/><body>\n', TMX_UNIT, '</body></tmx>\n'))
    limit = megabytes * 1000000
    with open(path, "w", encoding="utf-8") as f:
        f.write(head)
        i = 0
        while f.tell() < limit:
            f.write("".join(unit.format(i=i + k) for k in range(1000)))
            i += 1000
        f.write(tail)
    return i


def read_all(path, kind, batch_size=256):
    """Units read; 256 is read_batch's own default, the batch a caller gets without asking."""
    r = m.Reader(path, kind)
    n = 0
    while not r.closed:
        n += len(r.read_batch(batch_size))
    return n


# The load alone is timed too, to show what the reading of the fields adds.
TOOLKIT = """import resource, sys, time
from translate.storage import {mod}
t, c = time.perf_counter(), time.process_time()
with open(sys.argv[1], "rb") as f:
    store = {mod}.{cls}(f)
units = [u for u in store.units if not u.isheader()]
t_load, c_load = time.perf_counter() - t, time.process_time() - c
for u in units:
    u.getid(), u.source, u.target{state}
print(t_load, c_load, time.perf_counter() - t, time.process_time() - c, len(units),
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def toolkit(path, kind):
    """(load wall, load CPU, load and read wall, load and read CPU, units, peak RSS KiB)."""
    # TMX has no state of its own (read_batch gives "unknown"), so none is asked of the toolkit there.
    code = TOOLKIT.format(mod="xliff" if kind == "xliff" else "tmx", cls="xlifffile" if kind == "xliff" else "tmxfile",
                          state=", u.get_state_n()" if kind == "xliff" else "")
    out = subprocess.run(["/usr/bin/python3", "-c", code, path], check=True, capture_output=True, text=True)
    *times, n, rss = out.stdout.split()
    return (*map(float, times), int(n), int(rss))


def timed(f):
    t = time.perf_counter()
    v = f()
    return time.perf_counter() - t, v


def best_of(n, f):
    """(wall, cpu, value) of the run with the least wall time."""
    runs = []
    for _ in range(n):
        t, c = time.perf_counter(), time.process_time()
        v = f()
        runs.append((time.perf_counter() - t, time.process_time() - c, v))
    return min(runs, key=lambda r: r[0])


def main():
    mb = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    own_dir = len(sys.argv) <= 2 or sys.argv[2] == ""
    d = tempfile.mkdtemp(prefix="reader_bench.") if own_dir else sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    try:
        run(mb, d, rounds)
    finally:
        if own_dir:
            shutil.rmtree(d)


def run(mb, d, rounds):
    for kind, ext in (("xliff", "xlf"), ("tmx", "tmx")):
        path = os.path.join(d, f"reader_bench.{ext}")
        generate(path, kind, mb)
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(best_of(1, lambda: read_all(path, kind)))
            theirs.append(toolkit(path, kind))
        rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        wall, cpu, n = min(r[0] for r in ours), min(r[1] for r in ours), ours[0][2]
        lwall, lcpu, twall, tcpu = (min(t[i] for t in theirs) for i in range(4))
        tn, trss = theirs[0][4], max(t[5] for t in theirs)
        pairs = sorted(t[3] / o[1] for o, t in zip(ours, theirs))
        print(f"{kind}: {n} units, Reader.read_batch {wall:.3f} s wall {cpu:.3f} s CPU, peak RSS so far {rss} KiB; "
              f"Translate Toolkit loading and reading {twall:.3f} s wall {tcpu:.3f} s CPU (loading alone "
              f"{lwall:.3f} s / {lcpu:.3f} s; {tn} units), peak RSS {trss} KiB; best of {rounds}: "
              f"{twall / wall:.1f}x wall, {tcpu / cpu:.1f}x CPU ({lcpu / cpu:.1f}x against loading alone); "
              f"per-round CPU ratios {pairs[0]:.1f}x to {pairs[-1]:.1f}x")
    paths = []
    for k in range(4):
        p = os.path.join(d, f"reader_bench_thread{k}.xlf")
        generate(p, "xliff", max(1, mb // 4))
        paths.append(p)
    def threaded():
        threads = [threading.Thread(target=read_all, args=(p, "xliff")) for p in paths]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    seq = par = float("inf")
    for _ in range(3):
        seq = min(seq, timed(lambda: [read_all(p, "xliff") for p in paths])[0])
        par = min(par, timed(threaded)[0])
    print(f"four files, best of three: one after another {seq:.3f} s, four threads {par:.3f} s, ratio {par / seq:.2f}")


if __name__ == "__main__":
    main()
