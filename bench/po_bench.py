"""The PO side against gettext and polib, on one catalog of >= 100 MB built from this machine's
German catalogs (msgunfmt of every .mo file, copied with a distinct msgctxt per copy), in one run:
  - native parse into unit records vs `msgfmt -c`;
  - PoReader into host objects (and its peak memory) vs polib.pofile (system python3);
  - the export core writing the catalog, and export_base_po writing the materialized document,
    vs polib's save of the same catalog.
Run from the checkout after a release build:
    PYTHONPATH=build/release/python .deps/python3.14/python3.14 bench/po_bench.py [MB, default 100]"""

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


def timed(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode:
        raise SystemExit(f"{cmd[0]} failed: {r.stderr[-2000:]}")
    return time.perf_counter() - t, r.stdout


POREADER = r"""
import sys, time
from quvex._movaro import PoReader
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"): return int(line.split()[1]) * 1024
base = hwm()
t = time.perf_counter()
r = PoReader(sys.argv[1]); n = 0
while b := r.read_batch(256):
    n += len(b)
print(n, time.perf_counter() - t, hwm(), base)
"""

EXPORT = r"""
import sys, time
from quvex._movaro import materialize_po, export_base_po
doc = materialize_po(sys.argv[1])
t = time.perf_counter()
n = export_base_po(doc, sys.argv[2])
print(n, time.perf_counter() - t)
"""

POLIB = r"""
import sys, time, polib
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"): return int(line.split()[1]) * 1024
t = time.perf_counter()
po = polib.pofile(sys.argv[1], wrapwidth=0)
t_read = time.perf_counter() - t
peak = hwm()
t = time.perf_counter()
po.save(sys.argv[2])
print(len(po), t_read, time.perf_counter() - t, peak)
"""


def main():
    mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    with tempfile.TemporaryDirectory() as d:
        cat = os.path.join(d, "big.po")
        size = build_catalog(cat, mb)
        print(f"catalog: {size / 1e6:.1f} MB")
        t_msgfmt, _ = timed(["msgfmt", "-c", "-o", "/dev/null", cat])
        _, out = timed([NATIVE, "parse", cat])
        units, t_parse = out.split()
        t_parse = float(t_parse)
        print(f"native parse into {units} unit records: {t_parse:.2f} s   msgfmt -c: {t_msgfmt:.2f} s"
              f"   -> {t_msgfmt / t_parse:.1f}x")
        _, out = timed([PY314, "-c", POREADER, cat])
        n, t_reader, peak, base = out.split()
        _, out = timed(["/usr/bin/python3", "-c", POLIB, cat, os.path.join(d, "polib.po")])
        pn, t_pofile, t_save, polib_peak = out.split()
        print(f"PoReader into {n} host units: {float(t_reader):.2f} s, peak RSS {int(peak) / 2**20:.0f} MiB"
              f" (interpreter alone {int(base) / 2**20:.0f} MiB)   polib.pofile ({pn} entries): {float(t_pofile):.2f} s,"
              f" peak RSS {int(polib_peak) / 2**20:.0f} MiB   -> {float(t_pofile) / float(t_reader):.1f}x")
        _, out = timed([NATIVE, "export", cat, os.path.join(d, "out.po")])
        entries, t_export = out.split()
        print(f"export core writing {entries} entries: {float(t_export):.2f} s   polib save: {float(t_save):.2f} s"
              f"   -> {float(t_save) / float(t_export):.1f}x")
        _, out = timed([PY314, "-c", EXPORT, cat, os.path.join(d, "host.po")])
        entries, t_host = out.split()
        print(f"export_base_po of the materialized document ({entries} entries): {float(t_host):.2f} s"
              f"   polib save: {float(t_save):.2f} s   -> {float(t_save) / float(t_host):.1f}x")


if __name__ == "__main__":
    main()
