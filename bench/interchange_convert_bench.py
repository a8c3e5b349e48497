"""convert_interchange beside its yardsticks, in one run:
  - a synthetic XLIFF (--xliff-mb, default 50) to TMX vs expat's raw parse of the same file through
    pyexpat (goal: within 2x); the native reader alone and expat in C are shown beside it, so the
    reader's share of the conversion can be told from the writer's;
  - PO -> XLIFF of a catalog (--po-mb, default 100; built as bench/po_bench.py builds it) vs
    Translate Toolkit's po2xliff, and XLIFF -> PO vs its xliff2po (goal: >= 20x each); our peak RSS
    is also taken on a catalog a quarter of the size (memory independent of the size).
Our commands run best of --repeat (default 3), Translate Toolkit's once: each in its own process,
its wall and CPU seconds taken from wait4 and its peak RSS (VmHWM) reported by itself. A Translate Toolkit run is stopped when it
passes --tt-timeout seconds or --tt-max-rss-gb of RSS, and then reported with how far it got.
Files of this size: run one big benchmark at a time.
    PYTHONPATH=build/release/python .deps/python3.14/python3.14 bench/interchange_convert_bench.py \\
        [--xliff-mb 50] [--po-mb 100] [--repeat 3] [--skip-tt]"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from po_bench import build_catalog  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY = os.path.join(ROOT, ".deps/python3.14/python3.14")
NATIVE = os.path.join(ROOT, "build/release/bench/bench_interchange_convert_bench")
ENV = dict(os.environ)
# Every measured process reports its own high-water RSS on stderr at exit: a child's wait4
# ru_maxrss counts the forked parent's pages from before exec.
PEAK = ("import atexit, sys; atexit.register(lambda: sys.stderr.write('PEAK ' + next(l.split()[1] for l in "
        "open('/proc/self/status') if l.startswith('VmHWM:')) + chr(10)))")


def py_script(script, *args):
    """A Python console script (Translate Toolkit's) under the system interpreter, reporting its peak."""
    return ["/usr/bin/python3", "-c", PEAK + "; import runpy; sys.argv = sys.argv[1:]; "
            "runpy.run_path(sys.argv[0], run_name='__main__')", shutil.which(script) or script, *args]


class Run:
    def __init__(self, wall, cpu, rss, note=""):
        self.wall, self.cpu, self.rss, self.note = wall, cpu, rss, note

    def __str__(self):
        return f"{self.wall:.2f} s wall, {self.cpu:.2f} s CPU, {self.rss / 2**20:.0f} MiB peak{self.note}"


def run_once(cmd, timeout=None, max_rss=None):
    """One process; wall, user+system CPU and peak RSS. Stopped past `timeout` or `max_rss` bytes."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=ENV)
    watched, stopped = 0, ""
    while True:
        pid, status, ru = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        try:
            with open(f"/proc/{p.pid}/status") as f:
                rss = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
            watched = max(watched, rss)
        except (OSError, StopIteration):
            pass
        elapsed = time.perf_counter() - t
        if (timeout and elapsed > timeout) or (max_rss and watched > max_rss):
            stopped = f" (STOPPED after {elapsed:.0f} s at {watched / 2**30:.1f} GiB RSS)"
            p.send_signal(signal.SIGKILL)
        time.sleep(0.05 if elapsed < 5 else 1.0)
    wall = time.perf_counter() - t
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if not stopped and (not os.WIFEXITED(status) or os.WEXITSTATUS(status)):
        sys.exit(f"failed: {' '.join(cmd)}\n{err[-2000:]}")
    peaks = [int(line.split()[1]) * 1024 for line in err.splitlines() if line.startswith("PEAK ")]
    if not peaks and not stopped:
        sys.exit(f"no peak reported by: {' '.join(cmd)}")
    return Run(wall, ru.ru_utime + ru.ru_stime, peaks[-1] if peaks else watched, stopped)


def best(cmd, n):
    runs = [run_once(cmd) for _ in range(n)]
    return Run(min(r.wall for r in runs), min(r.cpu for r in runs), max(r.rss for r in runs))


def show(name, ours, theirs, goal):
    """goal "faster": theirs / ours; "slower": ours / theirs."""
    wall = theirs.wall / ours.wall if goal == "faster" else ours.wall / theirs.wall
    cpu = theirs.cpu / ours.cpu if goal == "faster" else ours.cpu / theirs.cpu
    print(f"{name}\n  ours:   {ours}\n  theirs: {theirs}\n  ratio:  wall {wall:.2f}, CPU {cpu:.2f}")


def synthetic_xliff(path, megabytes):
    unit = ('<trans-unit id="u{0}"><source>Source text number {0} with some &amp; words</source>'
            '<target state="translated">Zieltext Nummer {0} mit ein paar W\u00f6rtern</target></trans-unit>\n')
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" '
                'version="1.2"><file original="b" datatype="plaintext" source-language="en" '
                'target-language="de"><body>\n')
        i = 0
        while f.tell() < megabytes * 1_000_000:
            f.write("".join(unit.format(i + k) for k in range(1000)))
            i += 1000
        f.write("</body></file></xliff>\n")


def drop_non_xml_entries(path):
    """Some real entries hold controls (\\a, \\v ...) that XML 1.0 cannot carry; both tools would refuse them."""
    bad = re.compile(r'(?<!\\)(?:\\\\)*\\[abvf]|[\x00-\x08\x0b\x0c\x0e-\x1f]')
    with open(path, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n\n".join(b for b in blocks if not bad.search(b)))


def cut_catalog(path, megabytes):
    """build_catalog writes whole copies of this machine's catalogs; cut at the first entry end past the size."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"\n\n", megabytes * 1_000_000)
    if end >= 0:
        with open(path, "wb") as f:
            f.write(data[: end + 2])


def convert(src, dst, fin, fout, **kw):
    return [PY, "-c", PEAK + "; import quvex._movaro as m; "
            f"assert m.convert_interchange(sys.argv[1], sys.argv[2], {fin!r}, {fout!r}, **{kw!r}) is not None",
            src, dst]


def mib(path):
    return os.path.getsize(path) / 2**20


def xliff_to_tmx(d, megabytes, repeat):
    xlf = os.path.join(d, "big.xlf")
    synthetic_xliff(xlf, megabytes)
    expat = [PY, "-c", PEAK + "; import xml.parsers.expat as e; p = e.ParserCreate(); "
             "p.ParseFile(open(sys.argv[1], 'rb'))", xlf]
    tmx = os.path.join(d, "big.tmx")
    ours = best(convert(xlf, tmx, "xliff", "tmx"), repeat)
    show(f"XLIFF {mib(xlf):.0f} MiB -> TMX vs expat parse through pyexpat (goal <= 2)", ours, best(expat, repeat),
         "slower")
    if os.path.exists(NATIVE):
        reader = best([NATIVE, "read", "xliff", xlf, "tmx"], repeat)  # as the conversion to TMX reads
        native = best([NATIVE, "convert", "xliff", "tmx", xlf, tmx], repeat)
        c_expat = best([NATIVE, "expat", xlf], repeat)
        print(f"  native, no Python: conversion {native}\n"
              f"                     reader alone {reader}\n"
              f"                     expat in C {c_expat}\n"
              f"  reader share of the conversion: {reader.cpu / native.cpu:.0%} of its CPU; "
              f"reader / C expat {reader.cpu / c_expat.cpu:.2f}, conversion / C expat {native.cpu / c_expat.cpu:.2f}")
    os.remove(xlf)
    os.remove(tmx)


def po_rounds(d, megabytes, repeat, skip_tt, timeout, max_rss):
    def catalog(name, size):
        po = os.path.join(d, name)
        build_catalog(po, size)
        drop_non_xml_entries(po)
        cut_catalog(po, size)
        return po

    # Memory independent of the size: our peak on a quarter of the catalog beside the whole one.
    small = catalog("small.po", max(1, megabytes // 4))
    small_xlf = os.path.join(d, "small.xlf")
    small_run = best(convert(small, small_xlf, "po", "xliff", mode="gettext", source_language="en"), 1)
    small_back = best(convert(small_xlf, os.path.join(d, "small-back.po"), "xliff", "po"), 1)
    small_size = mib(small)
    for f in ("small.po", "small.xlf", "small-back.po"):
        os.remove(os.path.join(d, f))

    po = catalog("big.po", megabytes)
    ours_xlf = os.path.join(d, "ours.xlf")
    ours = best(convert(po, ours_xlf, "po", "xliff", mode="gettext", source_language="en"), repeat)
    back = best(convert(ours_xlf, os.path.join(d, "ours.po"), "xliff", "po"), repeat)
    print(f"PO {mib(po):.0f} MiB -> XLIFF {mib(ours_xlf):.0f} MiB -> PO, ours: {ours} / {back}\n"
          f"  peak RSS on a {small_size:.0f} MiB catalog: {small_run.rss / 2**20:.0f} / {small_back.rss / 2**20:.0f} MiB")
    if skip_tt:
        return
    tt_xlf = os.path.join(d, "tt.xlf")
    theirs = run_once(py_script("po2xliff", "--progress=none", po, tt_xlf), timeout, max_rss)
    show(f"PO {mib(po):.0f} MiB -> XLIFF vs po2xliff (goal >= 20)", ours, theirs, "faster")
    if theirs.note:
        print("  po2xliff did not finish: the ratio above is a lower bound")
        return
    # The same file on both sides: po2xliff's XLIFF.
    ours_back = best(convert(tt_xlf, os.path.join(d, "ours-tt.po"), "xliff", "po"), repeat)
    theirs = run_once(py_script("xliff2po", "--progress=none", tt_xlf, os.path.join(d, "tt.po")), timeout, max_rss)
    show(f"po2xliff's XLIFF {mib(tt_xlf):.0f} MiB -> PO vs xliff2po (goal >= 20)", ours_back, theirs, "faster")
    if theirs.note:
        print("  xliff2po did not finish: the ratio above is a lower bound")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--xliff-mb", type=int, default=50)
    ap.add_argument("--po-mb", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--skip-xliff", action="store_true")
    ap.add_argument("--skip-po", action="store_true")
    ap.add_argument("--skip-tt", action="store_true", help="no Translate Toolkit runs")
    ap.add_argument("--tt-timeout", type=float, default=3600)
    ap.add_argument("--tt-max-rss-gb", type=float, default=12)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        if not a.skip_xliff:
            xliff_to_tmx(d, a.xliff_mb, a.repeat)
        if not a.skip_po:
            po_rounds(d, a.po_mb, a.repeat, a.skip_tt, a.tt_timeout, a.tt_max_rss_gb * 2**30)


if __name__ == "__main__":
    main()
