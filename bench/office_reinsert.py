"""Reinsertion speed of the Office worker on the generated DOCX of the extraction benchmark.

Extracts the units, sends a translation for each (the source reversed), and prints the time of the
reinsertion beside, in the same run, `unzip` plus `zip` of the same package with the Debian tools
(goal: at most 2 times that), in wall and in CPU time (user and system, from the kernel's accounting),
and the worker's peak memory beside the largest part (goal: at most 2 times); each side is the best of
three runs taken in turns. Usage: python3.14 bench/office_reinsert.py [worker] [megabytes]"""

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

OPTIONS = {"max_unit_bytes": 1 << 30, "max_compression_ratio": 1e6}


def frames(data):
    pos = 0
    while pos < len(data):
        kind = struct.unpack(">H", data[pos + 8:pos + 10])[0]
        (length,) = struct.unpack(">I", data[pos + 28:pos + 32])
        yield kind, data[pos + 32:pos + 32 + length]
        pos += 32 + length


def main():
    worker = sys.argv[1] if len(sys.argv) > 1 else os.path.join(base.ROOT, "build", "release", "bin",
                                                                "Quvex.Office.Worker")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.docx")
        base.build(path, megabytes)
        req = {"required": {"format": "docx", "source_path": path, "options": OPTIONS}}
        out = subprocess.run([worker], input=base.frame(1, {}) + base.frame(3, req), capture_output=True, check=True)
        stream = bytearray()
        for kind, body in frames(out.stdout):
            if kind == 17:
                u = json.loads(body)["required"]
                stream += base.frame(5, {"required": {"unit_id": u["unit_id"], "target": u["source"][::-1]}})
        output = os.path.join(tmp, "out.docx")
        req = {"required": {"format": "docx", "source_path": path, "output_path": output, "options": OPTIONS}}
        data = base.frame(1, {}) + base.frame(4, req) + bytes(stream) + base.frame(6, {})

        def reinsert():
            # The request goes down the pipe in large writes from a thread of its own and the
            # answer is read in bulk, so the client's own pace is not what is measured.
            start = time.perf_counter()
            p = subprocess.Popen(base.peak_measured([worker]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)

            def feed():
                p.stdin.write(data)
                p.stdin.close()

            feeder = threading.Thread(target=feed)
            feeder.start()
            p.stdout.read()
            err = p.stderr.read()
            feeder.join()
            timing = base.finish(p, start, measured=True)
            peak[0] = max(peak[0], timing.peak)
            return timing.wall, timing.cpu

        def tools():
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

        peak = [0]
        with zipfile.ZipFile(path) as z:
            largest = max(i.file_size for i in z.infolist())
        # Other work shares the machine: the best of three runs of each side, taken in turns.
        inf = (float("inf"), float("inf"))
        worker_s, tools_s = inf, inf
        for _ in range(3):
            worker_s = tuple(map(min, worker_s, reinsert()))
            tools_s = tuple(map(min, tools_s, tools()))
    print(f"office reinsert: {len(stream) and sum(1 for _ in frames(bytes(stream)))} translations in "
          f"{worker_s[0]:.2f} s wall, {worker_s[1]:.2f} s CPU")
    print(f"unzip + zip: {tools_s[0]:.2f} s wall, {tools_s[1]:.2f} s CPU; ratio {worker_s[0] / tools_s[0]:.2f} wall, "
          f"{worker_s[1] / tools_s[1]:.2f} CPU (goal <= 2)")
    print(f"peak memory {peak[0] / 1e6:.0f} MB, largest part {largest / 1e6:.0f} MB; ratio {peak[0] / largest:.2f}"
          " (goal <= 2)")


if __name__ == "__main__":
    main()
