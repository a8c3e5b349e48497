"""Reader.read_batch against Translate Toolkit's xlifffile / tmxfile loading the same file and reading
what read_batch returns of every unit (id, source, target, and the XLIFF state) in system
/usr/bin/python3. Like for like, two ways, both sides holding every unit until they end (the
toolkit's store holds the whole document, so Reader's batches are kept too):
- whole process: each side a process of its own, from interpreter start to exit, its CPU time
  (user + system, from the kernel's accounting of the finished child); each interpreter's start
  with its imports alone is measured as well, and the ratio above it shown;
- in process: each side timed inside its own interpreter after its imports, CPU time.
Rounds alternate the sides and the best of each is kept; the spread of the per-round CPU ratios is
shown. Reader with its batches dropped is shown alone, beside no yardstick. Then four threads reading
four files against reading them one after another. Run with PYTHONPATH=<build>/python:
    taskset -c 2,3 python3.14 bench/interchange_reader_bench.py [MB, default 50] [dir, default a new temporary one] [rounds, default 5]"""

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


def read_all(path, kind, batch_size=256, keep=False):
    """Units read; 256 is read_batch's own default, the batch a caller gets without asking."""
    r = m.Reader(path, kind)
    n = 0
    kept = []
    while not r.closed:
        batch = r.read_batch(batch_size)
        n += len(batch)
        if keep:
            kept.append(batch)
    return n


# Reader as a process of its own, holding every batch until it exits.
OURS = """import sys
from quvex import _movaro as m
r = m.Reader(sys.argv[1], sys.argv[2])
kept = []
while not r.closed:
    kept.append(r.read_batch(256))
print(sum(map(len, kept)))
"""
OURS_START = "from quvex import _movaro\nfrom quvex.data import structure\n"
TOOLKIT_START = "from translate.storage import {mod}\n"


def this_interpreter():
    """The command line that started this interpreter, without the script and its arguments (the
    interpreter may be started through its dynamic loader, which sys.executable does not show)."""
    with open("/proc/self/cmdline", "rb") as f:
        words = f.read().split(b"\0")[:-1]
    return [os.fsdecode(w) for w in words[:len(words) - len(sys.argv)]]


def process_cpu(argv, env=None):
    """(CPU seconds, user + system, of the finished child; its standard output)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(argv, check=True, capture_output=True, text=True, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), out.stdout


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


def toolkit_code(kind):
    # TMX has no state of its own (read_batch gives "unknown"), so none is asked of the toolkit there.
    return TOOLKIT.format(mod="xliff" if kind == "xliff" else "tmx", cls="xlifffile" if kind == "xliff" else "tmxfile",
                          state=", u.get_state_n()" if kind == "xliff" else "")


def toolkit(path, kind):
    """(load wall, load CPU, load and read wall, load and read CPU, units, peak RSS KiB)."""
    out = subprocess.run(["/usr/bin/python3", "-c", toolkit_code(kind), path], check=True, capture_output=True,
                         text=True)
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
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    try:
        run(mb, d, rounds)
    finally:
        if own_dir:
            shutil.rmtree(d)


def run(mb, d, rounds):
    print(f"method: CPU time (user + system), best of {rounds} rounds alternating the sides; processors "
          f"{sorted(os.sched_getaffinity(0))}; both sides hold every unit until they end; whole process = start "
          f"to exit of each side's own interpreter, in process = timed after the imports")
    env = dict(os.environ)
    python = this_interpreter()
    for kind, ext in (("xliff", "xlf"), ("tmx", "tmx")):
        path = os.path.join(d, f"reader_bench.{ext}")
        generate(path, kind, mb)
        mod = "xliff" if kind == "xliff" else "tmx"
        ours, theirs, ours_proc, theirs_proc, ours_start, theirs_start, dropped = [], [], [], [], [], [], []
        for _ in range(rounds):
            ours.append(best_of(1, lambda: read_all(path, kind, keep=True)))
            theirs.append(toolkit(path, kind))
            dropped.append(best_of(1, lambda: read_all(path, kind)))
            cpu, out = process_cpu(python + ["-c", OURS, path, kind], env)
            ours_proc.append(cpu)
            n_proc = int(out.split()[0])
            theirs_proc.append(process_cpu(["/usr/bin/python3", "-c", toolkit_code(kind), path])[0])
            ours_start.append(process_cpu(python + ["-c", OURS_START], env)[0])
            theirs_start.append(process_cpu(["/usr/bin/python3", "-c", TOOLKIT_START.format(mod=mod)])[0])
        rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        wall, cpu, n = min(r[0] for r in ours), min(r[1] for r in ours), ours[0][2]
        lwall, lcpu, twall, tcpu = (min(t[i] for t in theirs) for i in range(4))
        tn, trss = theirs[0][4], max(t[5] for t in theirs)
        assert n == tn == n_proc, (n, tn, n_proc)
        pairs = sorted(t[3] / o[1] for o, t in zip(ours, theirs))
        print(f"{kind}: {n} units; in process, both holding every unit: Reader.read_batch {cpu:.3f} s CPU "
              f"{wall:.3f} s wall, peak RSS so far {rss} KiB; Translate Toolkit loading and reading {tcpu:.3f} s CPU "
              f"{twall:.3f} s wall (loading alone {lcpu:.3f} s CPU), peak RSS {trss} KiB: {tcpu / cpu:.1f}x CPU, "
              f"{twall / wall:.1f}x wall ({lcpu / cpu:.1f}x against loading alone); per-round CPU ratios "
              f"{pairs[0]:.1f}x to {pairs[-1]:.1f}x")
        op, tp, os_, ts = min(ours_proc), min(theirs_proc), min(ours_start), min(theirs_start)
        print(f"{kind}: whole process, both holding every unit: Reader {op:.3f} s CPU (start and imports "
              f"{os_:.3f} s), Translate Toolkit {tp:.3f} s CPU (start and imports {ts:.3f} s): {tp / op:.1f}x, "
              f"{(tp - ts) / (op - os_):.1f}x above each start")
        print(f"{kind}: Reader with its batches dropped, in process: {min(r[1] for r in dropped):.3f} s CPU "
              f"(alone, beside no yardstick)")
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
