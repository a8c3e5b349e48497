"""XLIFF -> PO: the native conversion against Translate Toolkit's xliff2po on the same file, in
one run. The XLIFF is po2xliff's output for this machine's German catalogs, its units copied
until the file has the size asked for (ids made distinct per copy). Prints wall-clock seconds,
their ratio, instructions (perf stat -e instructions:u, when perf is present) and the native
peak RSS for the file and for one a quarter of its size (memory independent of the size).
Run from the checkout after a release build:
    python3 bench/interchange_to_po_bench.py [MB, default 50]"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build/release/bench/bench_interchange_to_po_bench")


def units_of_catalogs(tmp):
    units = []
    for mo in sorted(glob.glob("/usr/share/locale/de/LC_MESSAGES/*.mo"))[:40]:
        po, xlf = os.path.join(tmp, "c.po"), os.path.join(tmp, "c.xlf")
        r = subprocess.run(["msgunfmt", "--no-wrap", "-o", po, mo], capture_output=True)
        if r.returncode or b"charset=UTF-8" not in open(po, "rb").read(4000):
            continue
        if subprocess.run(["po2xliff", "--progress=none", po, xlf], capture_output=True).returncode:
            continue
        text = open(xlf, encoding="utf-8").read()
        body = text[text.index("<body>") + 6 : text.rindex("</body>")]
        # Drop the domain header: the big file gets one of its own.
        body = re.sub(r'<trans-unit[^>]*restype="x-gettext-domain-header".*?</trans-unit>', "", body, flags=re.S)
        units.append(body)
    return units


def build_xliff(path, megabytes, units):
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.1" version="1.1">\n'
                '<file original="bench.po" source-language="en-US" datatype="po"><body>\n'
                '<trans-unit xml:space="preserve" id="h" restype="x-gettext-domain-header"><source>Project-Id-Version: bench\n'
                'Language: de\nContent-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n</source></trans-unit>\n')
        copy = 0
        while f.tell() < megabytes * 1000 * 1000:
            for i, body in enumerate(units):
                f.write(re.sub(r'id="([^"]*)"', lambda m: f'id="c{copy}-{i}-{m.group(1)}"', body))
            copy += 1
        f.write("</body></file></xliff>\n")
    return os.path.getsize(path)


def timed(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode:
        raise SystemExit(f"{cmd[0]} failed: {r.stderr[-2000:]}")
    return time.perf_counter() - t, r.stdout


def instructions(cmd):
    if not shutil.which("perf"):
        return None
    r = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u"] + cmd, capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if "instructions" in line and line.split(",")[0].isdigit():
            return int(line.split(",")[0])
    return None


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 50
    with tempfile.TemporaryDirectory() as tmp:
        units = units_of_catalogs(tmp)
        big, small = os.path.join(tmp, "big.xlf"), os.path.join(tmp, "small.xlf")
        size = build_xliff(big, megabytes, units)
        build_xliff(small, megabytes / 4, units)
        out_native, out_tt = os.path.join(tmp, "native.po"), os.path.join(tmp, "tt.po")
        native = [NATIVE, "xliff", big, out_native]
        toolkit = ["xliff2po", "--progress=none", big, out_tt]
        t_native, line = timed(native)
        entries, _, rss = line.split()
        _, small_line = timed([NATIVE, "xliff", small, out_native])
        t_tt, _ = timed(toolkit)
        print(f"XLIFF of {size / 1e6:.1f} MB, {entries} entries")
        print(f"  native convert_interchange_to_po  {t_native:8.2f} s   peak RSS {int(rss) / 2**20:.1f} MiB"
              f" (quarter-size file: {int(small_line.split()[2]) / 2**20:.1f} MiB)")
        print(f"  Translate Toolkit xliff2po        {t_tt:8.2f} s")
        print(f"  ratio (wall clock)                {t_tt / t_native:8.1f} x   (goal >= 20)")
        i_native, i_tt = instructions(native), instructions(toolkit)
        if i_native and i_tt:
            print(f"  instructions:u native {i_native:.3e}, xliff2po {i_tt:.3e}, ratio {i_tt / i_native:.1f} x")


if __name__ == "__main__":
    main()
