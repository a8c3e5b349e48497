"""Extraction speed of the Office worker on a generated DOCX of about 50 MB of text, and on a
document of 60,000 paragraphs written by python-docx.

Prints units per second and, from the same run, the time of `unzip -p` of the document part piped
into `xmllint --stream --noout`; for the python-docx document also the time python-docx (Debian's
python3-docx, run by /usr/bin/python3) takes to read the same paragraph texts. Whole processes, each
side's best wall time and best CPU time (user and system, from the kernel's accounting) of five.
Usage: python3.14 bench/office_extract.py [worker] [megabytes] [paragraphs]"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
      'content-types"><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml"'
      ' ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
        'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split()


def build(path, megabytes):
    target = megabytes * 1_000_000
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels", RELS)
        with z.open("word/document.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{W}"><w:body>'.encode())
            text, i = 0, 0
            while text < target:
                runs = []
                for k in range(8):  # a paragraph in many runs, some with properties
                    words = " ".join(WORDS[(i + k + j) % len(WORDS)] for j in range(6)) + " "
                    rpr = "<w:rPr><w:b/></w:rPr>" if k % 3 == 0 else ""
                    runs.append(f'<w:r>{rpr}<w:t xml:space="preserve">{words}</w:t></w:r>')
                    text += len(words)
                f.write(("<w:p>" + "".join(runs) + "</w:p>").encode())
                i += 1
            f.write(b"</w:body></w:document>")


def frame(kind, payload):
    body = json.dumps(payload).encode()
    return b"QUV1" + struct.pack(">HHHH", 1, 0, kind, 1) + bytes(16) + struct.pack(">I", len(body)) + body


class Timing:
    """Wall seconds from start to exit of a process, and its CPU seconds (user and system, its
    waited-for children included), from the kernel's accounting of the reaped process."""

    def __init__(self, wall, cpu, peak):
        self.wall, self.cpu, self.peak = wall, cpu, peak


PEAK_FILE = os.path.join(tempfile.gettempdir(), f"office-bench-peak-{os.getpid()}")


def peak_measured(argv):
    """The command under /usr/bin/time, which reports its peak memory: the kernel counts a child's
    peak from its parent's size at the fork, and this Python process is larger than the worker."""
    return ["/usr/bin/time", "-f", "%M", "-o", PEAK_FILE] + argv


def finish(p, start, measured=False):
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    assert p.returncode == 0, p.args
    peak = usage.ru_maxrss * 1024
    if measured:
        with open(PEAK_FILE) as f:
            peak = int(f.read().split()[-1]) * 1024
    return Timing(time.perf_counter() - start, usage.ru_utime + usage.ru_stime, peak)


HEAD = struct.Struct(">H18xI")  # a frame's kind and payload length, from its ninth byte


def run_worker(worker, path):
    """The worker's timing, and the units it sent."""
    start = time.perf_counter()
    p = subprocess.Popen(peak_measured([worker]), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    opts = {"max_unit_bytes": 1 << 30, "max_compression_ratio": 1e6}
    p.stdin.write(frame(1, {}) + frame(3, {"required": {"format": "docx", "source_path": path, "options": opts}}))
    p.stdin.close()
    # Walk the frames as they arrive through one reused buffer, as a peer would: holding the whole
    # output first would time the client's page faults, not the worker.
    fd, buf, have, units = p.stdout.fileno(), bytearray(4 << 20), 0, 0
    while True:
        with memoryview(buf) as view, view[have:] as free:
            got = os.readv(fd, [free])
        if got == 0:
            break
        have += got
        at = 0
        while at + 32 <= have:
            kind, length = HEAD.unpack_from(buf, at + 8)
            end = at + 32 + length
            if end > have:
                break
            units += kind == 17
            at = end
        buf[: have - at] = buf[at:have]
        have -= at
        need = 32 + struct.unpack_from(">I", buf, 28)[0] if have >= 32 else 32
        if need > len(buf):
            buf.extend(bytes(need - len(buf)))
    assert have == 0, "output ends inside a frame"
    timing = finish(p, start, measured=True)
    return timing, units


PYDOCX_WRITE = """
import sys, docx
d = docx.Document()
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
for i in range(int(sys.argv[2])):
    p = d.add_paragraph(" ".join(words[(i + j) % len(words)] for j in range(12)))
    p.add_run(" bold part").bold = True
    if i % 10 == 0:
        p.add_run("\\tafter a tab")
d.save(sys.argv[1])
"""
PYDOCX_READ = "import sys, docx; t = [p.text for p in docx.Document(sys.argv[1]).paragraphs]"
SYSTEM_PYTHON = "/usr/bin/python3"


def run_python_docx(path):
    start = time.perf_counter()
    return finish(subprocess.Popen([SYSTEM_PYTHON, "-c", PYDOCX_READ, path]), start)


def run_pipeline(path):
    start = time.perf_counter()
    return finish(subprocess.Popen(f"unzip -p '{path}' word/document.xml | xmllint --stream --noout -", shell=True),
                  start)


def best(timings):
    """Best wall and best CPU seconds of the runs."""
    return min(t.wall for t in timings), min(t.cpu for t in timings)


def main():
    worker = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "bin", "Quvex.Office.Worker")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    runs = 5  # best of five for every side, alternating, since the machine is shared
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.docx")
        build(path, megabytes)
        worker_t, pipe_t = [], []
        for _ in range(runs):
            timing, units = run_worker(worker, path)
            worker_t.append(timing)
            pipe_t.append(run_pipeline(path))
        with zipfile.ZipFile(path) as z:
            largest = max(i.file_size for i in z.infolist())
    (worker_s, worker_c), (pipe_s, pipe_c) = best(worker_t), best(pipe_t)
    peak = max(t.peak for t in worker_t)
    print(f"office extract: {units} units in {worker_s:.2f} s ({units / worker_s:,.0f} units/s), {worker_c:.2f} s CPU,"
          f" best of {runs}")
    print(f"unzip -p | xmllint --stream: {pipe_s:.2f} s, {pipe_c:.2f} s CPU, best of {runs};"
          f" ratio {worker_s / pipe_s:.2f} wall, {worker_c / pipe_c:.2f} CPU (goal <= 3)")
    print(f"worker peak memory {peak / 1e6:.0f} MB for a largest part of {largest / 1e6:.0f} MB"
          f" ({peak / largest:.1f} times)")

    paragraphs = int(sys.argv[3]) if len(sys.argv) > 3 else 60_000
    if subprocess.run([SYSTEM_PYTHON, "-c", "import docx"], capture_output=True).returncode != 0:
        print("python-docx comparison skipped: /usr/bin/python3 cannot import docx (tools/bootstrap.sh installs it)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pydocx.docx")
        subprocess.run([SYSTEM_PYTHON, "-c", PYDOCX_WRITE, path, str(paragraphs)], check=True)
        worker_t, pipe_t, docx_t = [], [], []
        for _ in range(runs):
            timing, units = run_worker(worker, path)
            worker_t.append(timing)
            pipe_t.append(run_pipeline(path))
            docx_t.append(run_python_docx(path))
    (worker_s, worker_c), (pipe_s, pipe_c), (docx_s, docx_c) = best(worker_t), best(pipe_t), best(docx_t)
    print(f"python-docx document of {paragraphs} paragraphs ({units} units), best of {runs}, wall / CPU s:"
          f" worker {worker_s:.3f} / {worker_c:.3f}, python-docx {docx_s:.3f} / {docx_c:.3f},"
          f" unzip -p | xmllint --stream {pipe_s:.3f} / {pipe_c:.3f}")
    print(f"  python-docx / worker {docx_s / worker_s:.1f} wall, {docx_c / worker_c:.1f} CPU (goal >= 10);"
          f" worker / pipeline {worker_s / pipe_s:.2f} wall, {worker_c / pipe_c:.2f} CPU (goal <= 1.5)")


if __name__ == "__main__":
    main()
