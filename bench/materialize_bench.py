"""materialize_interchange of a generated XLIFF 1.2 file against Translate Toolkit's xlifffile
(Debian translate-toolkit, system Python) loading the same file and reading every unit's source,
target and notes. Run with PYTHONPATH=<build>/python:
    python3.14 bench/materialize_bench.py [megabytes, default 50] [rounds, default 3] [native|toolkit|both]
The native side runs in this process (its peak RSS is printed beside the size of the host objects);
the toolkit in a child process timed from inside."""

import os
import resource
import subprocess
import sys
import tempfile
import time

TOOLKIT = r"""
import sys, time
from translate.storage import xliff
t = time.perf_counter()
with open(sys.argv[1], "rb") as f:
    store = xliff.xlifffile.parsefile(f)
n = 0
for u in store.units:
    u.source, u.target, u.getnotes()
    n += 1
print(time.perf_counter() - t, n)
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


def run_native(path):
    from quvex._movaro import materialize_interchange
    t = time.perf_counter()
    doc = materialize_interchange(path, "xliff")
    return time.perf_counter() - t, len(doc.data), doc


def run_toolkit(path):
    out = subprocess.run(["/usr/bin/python3", "-c", TOOLKIT, path], check=True, capture_output=True, text=True)
    seconds, n = out.stdout.split()
    return float(seconds), int(n)


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    which = sys.argv[3] if len(sys.argv) > 3 else "both"
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bench.xlf")
        units = write_xliff(path, megabytes)
        print(f"{os.path.getsize(path) / 1e6:.1f} MB, {units} units")
        if which in ("native", "both"):
            rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            best, n, doc = min((run_native(path) for _ in range(rounds)), key=lambda r: r[0])
            rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            assert n == units
            del doc
            print(f"materialize_interchange: {best:.3f} s, peak RSS {rss / 1024:.0f} MiB "
                  f"(+{(rss - rss_before) / 1024:.0f} MiB over the process before)")
        if which in ("toolkit", "both"):
            tk = min(run_toolkit(path)[0] for _ in range(rounds))
            print(f"xlifffile load + source/target/notes: {tk:.3f} s")
        if which == "both":
            print(f"ratio: {tk / best:.1f}x (goal >= 5x)")


if __name__ == "__main__":
    main()
