"""Reinsertion cost of the Office worker on generated packages: a DOCX of one large document part (the
extraction benchmark's) and a PPTX of many small slides.

For each package and each share of its units translated (every unit, half of them, none), extracts the
units, sends a translation for each chosen one (the source reversed), and prints the reinsertion's time
beside, in the same run, `unzip` plus `zip` of the same package with the Debian tools (goal: at most 2
times that), in wall and in CPU time (user and system, from the kernel's accounting); each side is the
best of three runs taken in turns. It also prints the worker's peak memory (from /usr/bin/time) beside
the largest part and the translations' own bytes (the UTF-8 of their ids and targets): the goal is a peak
of at most 2 times the largest part plus those bytes, counted above the floor of a worker that only
answers hello (its program and libraries).
Usage: python3.14 bench/office_reinsert.py [worker] [megabytes ...] (default: 5 20)"""

import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import office_extract as base  # noqa: E402

OPTIONS = {"max_unit_bytes": 1 << 30, "max_compression_ratio": 1e6, "max_zip_entries": 1 << 20}
SHARES = (("every", 1), ("half", 2), ("none", 0))  # translate each n-th unit; 0: none

A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PR = "http://schemas.openxmlformats.org/package/2006/relationships"
RT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PPTX_CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
           'content-types"><Default Extension="xml" ContentType="application/xml"/><Override PartName='
           '"/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.'
           'presentation.main+xml"/></Types>')
PPTX_RELS = (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PR}"><Relationship Id="rId1" '
             f'Type="{RT}officeDocument" Target="ppt/presentation.xml"/></Relationships>')


def build_pptx(path, megabytes):
    """Slides of a few short paragraphs each (about 3 KB of XML), until the slides hold the megabytes."""
    target = megabytes * 1_000_000
    words = base.WORDS
    slides = []
    size, i = 0, 0
    while size < target:
        shapes = []
        for s in range(4):
            paras = []
            for k in range(3):
                text = " ".join(words[(i + s + k + j) % len(words)] for j in range(5))
                paras.append(f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{text}</a:t></a:r></a:p>')
            shapes.append(f'<p:sp><p:nvSpPr><p:cNvPr id="{s + 2}" name="Text {s}"/><p:cNvSpPr/><p:nvPr/>'
                          f'</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>{"".join(paras)}</p:txBody></p:sp>')
        xml = (f'<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="{A}" xmlns:p="{P}" xmlns:r="{R}"><p:cSld>'
               f'<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
               f'{"".join(shapes)}</p:spTree></p:cSld></p:sld>')
        slides.append(xml)
        size += len(xml)
        i += 1
    ids = "".join(f'<p:sldId id="{256 + n}" r:id="rId{n + 2}"/>' for n in range(len(slides)))
    pres = (f'<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:a="{A}" xmlns:p="{P}" xmlns:r="{R}">'
            f'<p:sldIdLst>{ids}</p:sldIdLst></p:presentation>')
    rels = "".join(f'<Relationship Id="rId{n + 2}" Type="{RT}slide" Target="slides/slide{n + 1}.xml"/>'
                   for n in range(len(slides)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", PPTX_CT)
        z.writestr("_rels/.rels", PPTX_RELS)
        z.writestr("ppt/presentation.xml", pres)
        z.writestr("ppt/_rels/presentation.xml.rels",
                   f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PR}">{rels}</Relationships>')
        for n, xml in enumerate(slides):
            z.writestr(f"ppt/slides/slide{n + 1}.xml", xml)


def frames(data):
    pos = 0
    while pos < len(data):
        kind = struct.unpack(">H", data[pos + 8:pos + 10])[0]
        (length,) = struct.unpack(">I", data[pos + 28:pos + 32])
        yield kind, data[pos + 32:pos + 32 + length]
        pos += 32 + length


def measured(worker, data):
    """Wall and CPU seconds and peak memory of one worker fed `data` from a thread of its own, in large
    writes, its answer read in bulk, so that the client's own pace is not what is measured."""
    start = time.perf_counter()
    p = subprocess.Popen(base.peak_measured([worker]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)

    def feed():
        p.stdin.write(data)
        p.stdin.close()

    feeder = threading.Thread(target=feed)
    feeder.start()
    out = p.stdout.read()
    p.stderr.read()
    feeder.join()
    timing = base.finish(p, start, measured=True)
    return timing, out


def tools(tmp, path):
    work = os.path.join(tmp, "x")
    os.mkdir(work)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["unzip", "-q", path, "-d", work], check=True)
    subprocess.run(["zip", "-q", "-r", os.path.join(tmp, "re.zip"), "."], cwd=work, check=True)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    shutil.rmtree(work)
    os.remove(os.path.join(tmp, "re.zip"))
    return elapsed, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def bench(worker, tmp, fmt, megabytes, floor):
    path = os.path.join(tmp, f"bench.{fmt}")
    (base.build if fmt == "docx" else build_pptx)(path, megabytes)
    with zipfile.ZipFile(path) as z:
        largest = max(i.file_size for i in z.infolist())
    req = {"required": {"format": fmt, "source_path": path, "options": OPTIONS}}
    _, out = measured(worker, base.frame(1, {}) + base.frame(3, req))
    units = [json.loads(body)["required"] for kind, body in frames(out) if kind == 17]
    output = os.path.join(tmp, f"out.{fmt}")
    req = {"required": {"format": fmt, "source_path": path, "output_path": output, "options": OPTIONS}}
    for name, every in SHARES:
        chosen = units[::every] if every else []
        stream = bytearray()
        own = 0
        for u in chosen:
            target = u["source"][::-1]
            own += len(u["unit_id"].encode()) + len(target.encode())
            stream += base.frame(5, {"required": {"unit_id": u["unit_id"], "target": target}})
        data = base.frame(1, {}) + base.frame(4, req) + bytes(stream) + base.frame(6, {})
        # Other work shares the machine: the best of three runs of each side, taken in turns.
        inf = (float("inf"), float("inf"))
        worker_s, tools_s, peak = inf, inf, 0
        for _ in range(3):
            timing, _ = measured(worker, data)
            worker_s = tuple(map(min, worker_s, (timing.wall, timing.cpu)))
            peak = max(peak, timing.peak)
            tools_s = tuple(map(min, tools_s, tools(tmp, path)))
        goal = 2 * largest + own
        print(f"{fmt} {megabytes} MB, {name} ({len(chosen)} of {len(units)} units, {len(stream) / 1e6:.1f} MB of "
              f"frames): {worker_s[0]:.2f} s wall, {worker_s[1]:.2f} s CPU; unzip + zip {tools_s[0]:.2f} s wall, "
              f"{tools_s[1]:.2f} s CPU; ratio {worker_s[0] / tools_s[0]:.2f} wall, {worker_s[1] / tools_s[1]:.2f} CPU "
              f"(goal <= 2)")
        print(f"  peak memory {peak / 1e6:.1f} MB, {(peak - floor) / 1e6:.1f} MB above the floor; largest part "
              f"{largest / 1e6:.2f} MB, translations' own bytes {own / 1e6:.2f} MB; peak above the floor / "
              f"(2 x largest + own bytes) = {(peak - floor) / goal:.2f} (goal <= 1)", flush=True)


def main():
    worker = sys.argv[1] if len(sys.argv) > 1 else os.path.join(base.ROOT, "build", "release", "bin",
                                                                "Quvex.Office.Worker")
    sizes = [int(a) for a in sys.argv[2:]] or [5, 20]
    floor = min(measured(worker, base.frame(1, {}))[0].peak for _ in range(3))
    print(f"worker floor (hello only): {floor / 1e6:.1f} MB")
    with tempfile.TemporaryDirectory() as tmp:
        for fmt in ("docx", "pptx"):
            for megabytes in sizes:
                bench(worker, tmp, fmt, megabytes, floor)


if __name__ == "__main__":
    main()
