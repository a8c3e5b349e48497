"""convert_interchange beside its yardsticks, in one run:
  - a synthetic XLIFF of >= 50 MB to TMX vs expat's raw parse of the same file (goal: within 2x);
  - PO -> XLIFF of a catalog of >= 100 MB (built as bench/po_bench.py builds it) vs Translate
    Toolkit's po2xliff, and XLIFF -> PO vs its xliff2po (goal: >= 20x each).
Each step runs in its own process; with `perf` present its user-space instruction count is shown
beside the wall-clock time (the machine is shared, so wall-clock ratios are noisy).
    PYTHONPATH=build/release/python .deps/python3.14/python3.14 bench/interchange_convert_bench.py [XLIFF MB] [PO MB]"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from po_bench import build_catalog  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY = os.path.join(ROOT, ".deps/python3.14/python3.14")
ENV = dict(os.environ)


def run(cmd):
    """Wall seconds and, with perf, user-space instructions of one command."""
    perf = shutil.which("perf")
    full = ([perf, "stat", "-x", ",", "-e", "instructions:u", "--"] if perf else []) + cmd
    t = time.perf_counter()
    r = subprocess.run(full, capture_output=True, text=True, env=ENV)
    wall = time.perf_counter() - t
    if r.returncode:
        sys.exit(f"failed: {' '.join(cmd)}\n{r.stderr[-2000:]}")
    instructions = None
    if perf:
        for line in r.stderr.splitlines():
            if "instructions" in line and line.split(",")[0].isdigit():
                instructions = int(line.split(",")[0])
    return wall, instructions


def show(name, ours, theirs, goal):
    (tw, ti), (yw, yi) = ours, theirs
    ratio = yw / tw if goal == "faster" else tw / yw
    line = f"{name}: {tw:.2f} s vs {yw:.2f} s (wall ratio {ratio:.2f})"
    if ti and yi:
        line += f"; instructions {ti / 1e9:.2f} G vs {yi / 1e9:.2f} G (ratio {(yi / ti if goal == 'faster' else ti / yi):.2f})"
    print(line)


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


def convert(src, dst, fin, fout, **kw):
    return [PY, "-c", "import sys, quvex._movaro as m; "
            f"print(m.convert_interchange(sys.argv[1], sys.argv[2], {fin!r}, {fout!r}, **{kw!r}))", src, dst]


def main():
    xliff_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    po_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with tempfile.TemporaryDirectory() as d:
        xlf = os.path.join(d, "big.xlf")
        synthetic_xliff(xlf, xliff_mb)
        expat = [PY, "-c", "import sys, xml.parsers.expat as e; p = e.ParserCreate(); "
                 "p.ParseFile(open(sys.argv[1], 'rb'))", xlf]
        show(f"XLIFF {os.path.getsize(xlf) >> 20} MiB -> TMX vs expat parse (goal <= 2)",
             run(convert(xlf, os.path.join(d, "big.tmx"), "xliff", "tmx")), run(expat), "slower")

        po = os.path.join(d, "big.po")
        build_catalog(po, po_mb)
        drop_non_xml_entries(po)
        ours_xlf = os.path.join(d, "ours.xlf")
        ours = run(convert(po, ours_xlf, "po", "xliff", mode="gettext", source_language="en"))
        theirs = run(["po2xliff", "--progress=none", po, os.path.join(d, "tt.xlf")])
        show(f"PO {os.path.getsize(po) >> 20} MiB -> XLIFF vs po2xliff (goal >= 20)", ours, theirs, "faster")
        ours = run(convert(ours_xlf, os.path.join(d, "ours.po"), "xliff", "po"))
        theirs = run(["xliff2po", "--progress=none", os.path.join(d, "tt.xlf"), os.path.join(d, "tt.po")])
        show("XLIFF -> PO vs xliff2po (goal >= 20)", ours, theirs, "faster")


if __name__ == "__main__":
    main()
