"""materialize_interchange of a generated XLIFF 1.2 file against Translate Toolkit's xlifffile
(Debian translate-toolkit, system Python) loading the same file and reading every unit's source,
target and notes. Run with PYTHONPATH=<build>/python:
    python3.14 bench/materialize_bench.py [megabytes, default 50] [rounds, default 3] [native|toolkit|both]
Each side runs in a fresh child process, in turns (native, toolkit, native, ...), timed from inside
after its imports: wall and CPU seconds, best of the rounds. The native child also reports its
memory: what the finished document holds (resident size with the result alive, less the size
before the call) against the peak of the call, whose excess is the transient working set."""

import os
import subprocess
import sys
import tempfile

NATIVE = r"""
import ctypes, gc, resource, sys, time
from quvex._movaro import materialize_interchange
import quvex.data.structure, quvex.data.tag_types

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()

gc.collect()
before = resident()
w, c = time.perf_counter(), time.process_time()
doc = materialize_interchange(sys.argv[1], "xliff")
w, c = time.perf_counter() - w, time.process_time() - c
ctypes.CDLL(None).malloc_trim(0)  # freed native memory back to the system: what stays is the result
held = resident() - before
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
d = next(iter(doc.data.values()))
assert d.source and d.target and d.comments and d.comments[0].context
assert gc.is_tracked(doc.data) and gc.is_tracked(d) and gc.is_tracked(d.comments)
print(w, c, len(doc.data), held, peak)
"""

TOOLKIT = r"""
import sys, time
from translate.storage import xliff
w, c = time.perf_counter(), time.process_time()
with open(sys.argv[1], "rb") as f:
    store = xliff.xlifffile.parsefile(f)
n = 0
for u in store.units:
    u.source, u.target, u.getnotes()
    n += 1
w, c = time.perf_counter() - w, time.process_time() - c
print(w, c, n)
"""


def write_xliff(path, megabytes):
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
                ' <file original="app.po" source-language="en" target-language="de" datatype="po"><body>\n')
        i = 0
        while f.tell() < target:
            f.write(f'  <trans-unit id="app.screen.{i}"><source>Open the settings of &quot;{i}&quot;, then choose'
                    f' an élément</source><target state="translated">Öffnen Sie die Einstellungen von „{i}“'
                    f'</target><note>Shown in the settings dialog {i}</note></trans-unit>\n')
            i += 1
        f.write(" </body></file>\n</xliff>\n")
    return i


def this_interpreter():
    """The command line that started this interpreter, without the script and its arguments (the
    interpreter may be started through its dynamic loader, which sys.executable does not show)."""
    with open("/proc/self/cmdline", "rb") as f:
        words = f.read().split(b"\0")[:-1]
    return [os.fsdecode(w) for w in words[:len(words) - len(sys.argv)]]


def child(python, code, path):
    out = subprocess.run(python + ["-c", code, path], capture_output=True, text=True)
    if out.returncode:
        sys.exit(out.stderr)
    return [float(v) for v in out.stdout.split()]


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    which = sys.argv[3] if len(sys.argv) > 3 else "both"
    native, toolkit = [], []
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bench.xlf")
        units = write_xliff(path, megabytes)
        print(f"{os.path.getsize(path) / 1e6:.1f} MB, {units} units")
        for _ in range(rounds):
            if which in ("native", "both"):
                native.append(child(this_interpreter(), NATIVE, path))
                assert native[-1][2] == units
            if which in ("toolkit", "both"):
                toolkit.append(child(["/usr/bin/python3"], TOOLKIT, path))
                assert toolkit[-1][2] == units
    if native:
        wall, cpu = min(r[0] for r in native), min(r[1] for r in native)
        held, peak = min(r[3] for r in native), min(r[4] for r in native)
        print(f"materialize_interchange: {wall:.3f} s wall, {cpu:.3f} s CPU; result holds {held / 2**20:.0f} MiB, "
              f"peak {peak / 2**20:.0f} MiB (+{(peak - held) / 2**20:.0f} MiB transient)")
    if toolkit:
        tk_wall, tk_cpu = min(r[0] for r in toolkit), min(r[1] for r in toolkit)
        print(f"xlifffile load + source/target/notes: {tk_wall:.3f} s wall, {tk_cpu:.3f} s CPU")
    if native and toolkit:
        print(f"ratio: {tk_wall / wall:.1f}x wall, {tk_cpu / cpu:.1f}x CPU (goal >= 5x)")


if __name__ == "__main__":
    main()
