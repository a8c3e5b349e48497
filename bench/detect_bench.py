"""Format detection against libmagic in one run: the four detection functions over a mixed set of
files, beside `file --mime-type --files-from` over the same files, then the cost of one file
against its size. Method: CPU time (user + system; `file`'s from the kernel's accounting of the
finished child, which includes its start), best of `rounds` taken in turns, every file read once
before; wall time shown beside it. Run with PYTHONPATH=<build>/python:
    taskset -c 2,3 python3.14 bench/detect_bench.py [files, default 10000] [big file MiB, default 1024] [rounds, default 5]"""

import io
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import quvex._movaro as m

CT = {
    "docx": "wordprocessingml.document.main+xml",
    "pptx": "presentationml.presentation.main+xml",
    "xlsx": "spreadsheetml.sheet.main+xml",
}
MAIN = {"docx": "word/document.xml", "pptx": "ppt/presentation.xml", "xlsx": "xl/workbook.xml"}


def package(kind, paragraphs):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types><Override PartName="/main" ContentType='
                   f'"application/vnd.openxmlformats-officedocument.{CT[kind]}"/></Types>')
        z.writestr("_rels/.rels", "<Relationships/>")
        body = "".join(f"<p>Paragraph {i} of the document</p>" for i in range(paragraphs))
        z.writestr(MAIN[kind], f"<doc>{body}</doc>")
        for i in range(paragraphs // 50):
            z.writestr(f"media/image{i}.bin", os.urandom(256))
    return buf.getvalue()


def text_file(kind, n):
    if kind == "quvex":
        return "@quvex 1\n" + "".join(f'unit "u{i}" {{\n  source = "Text {i}"\n}}\n' for i in range(n))
    if kind == "quvex_json":
        return '{"source_locale":"en","data":{' + ",".join(f'"u{i}":{{"source":"Text {i}"}}' for i in range(n)) + "}}"
    if kind == "json":
        return "{" + ",".join(f'"key.{i}":"Text {i}"' for i in range(n)) + "}"
    if kind == "xliff":
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2"><file><body>'
                + "".join(f"<trans-unit id='{i}'><source>Text {i}</source></trans-unit>" for i in range(n))
                + "</body></file></xliff>")
    if kind == "tmx":
        return '<?xml version="1.0"?><tmx version="1.4"><body>' + "<tu><tuv><seg>x</seg></tuv></tu>" * n + "</body></tmx>"
    if kind == "html":
        return "<!DOCTYPE html><html><body>" + "<p>Paragraph text.</p>" * n + "</body></html>"
    if kind == "po":
        return 'msgid ""\nmsgstr ""\n\n' + "".join(f'msgid "Text {i}"\nmsgstr "Texte {i}"\n\n' for i in range(n))
    if kind == "csv":
        return "id,source,target\n" + "".join(f"{i},Text {i},Texte {i}\n" for i in range(n))
    return "".join(f"Plain prose line {i} without any delimiter\n" for i in range(n))


KINDS = ["quvex", "quvex_json", "json", "xliff", "tmx", "html", "po", "csv", "text", "docx", "pptx", "xlsx"]


def make_files(root, count):
    paths = []
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        n = (10, 100, 1000, 5000)[(i // len(KINDS)) % 4]  # from a few hundred bytes to a few hundred KiB
        data = package(kind, n) if kind in MAIN else text_file(kind, n).encode()
        p = os.path.join(root, f"f{i:05d}.{kind}")
        with open(p, "wb") as f:
            f.write(data)
        paths.append(p)
    return paths


def timed(fn, items):
    """(wall, CPU) seconds of fn over every item."""
    t, c = time.perf_counter(), time.process_time()
    for x in items:
        try:
            fn(x)
        except ValueError:
            pass
    return time.perf_counter() - t, time.process_time() - c


def timed_child(argv):
    """(wall, CPU) seconds of a child process run to its end."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def best_per_call(fn, arg, rounds=200):
    best = float("inf")
    for _ in range(5):
        t = time.process_time()
        for _ in range(rounds):
            fn(arg)
        best = min(best, (time.process_time() - t) / rounds)
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    big_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if shutil.which("file") is None:
        sys.exit("file(1) is not installed (tools/bootstrap.sh installs it)")
    root = tempfile.mkdtemp(prefix="detect-bench-")
    try:
        paths = make_files(root, count)
        listing = os.path.join(root, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(paths) + "\n")
        total = sum(os.path.getsize(p) for p in paths)
        print(f"{count} files of {len(KINDS)} kinds, {total / 2**20:.1f} MiB, sizes "
              f"{min(map(os.path.getsize, paths))} B to {max(map(os.path.getsize, paths)) // 1024} KiB")

        # Everything runs from the page cache: each side reads the files once before it is timed.
        magic = ["file", "--mime-type", "--files-from", listing]
        subprocess.run(magic, stdout=subprocess.DEVNULL, check=True)
        contents = []
        for p in paths:
            with open(p, "rb") as f:
                contents.append(f.read())
        timed(m.detect_text_path, paths)
        sides = {
            "detect_text_path": (m.detect_text_path, paths),
            "detect_archive_path": (m.detect_archive_path, paths),
            "detect_text_bytes": (m.detect_text_bytes, contents),
            "detect_archive_bytes": (m.detect_archive_bytes, contents),
        }
        best = {name: (float("inf"), float("inf")) for name in ["file"] + list(sides)}
        for _ in range(rounds):
            got = {"file": timed_child(magic)}
            for name, (fn, items) in sides.items():
                got[name] = timed(fn, items)
            for name, (wall, cpu) in got.items():
                best[name] = (min(best[name][0], wall), min(best[name][1], cpu))
        print(f"method: CPU time (user + system), best of {rounds} rounds taken in turns, wall beside it; "
              f"processors {sorted(os.sched_getaffinity(0))}; `file` as a whole process, its start included")
        w_magic, c_magic = best.pop("file")
        print(f"  file --mime-type --files-from  {c_magic * 1e3:9.1f} ms CPU {w_magic * 1e3:9.1f} ms wall  "
              f"{c_magic / count * 1e6:7.1f} us/file CPU")
        for name, (wall, cpu) in best.items():
            print(f"  {name:30} {cpu * 1e3:9.1f} ms CPU {wall * 1e3:9.1f} ms wall  {cpu / count * 1e6:7.1f} us/file "
                  f"CPU  {c_magic / cpu:6.1f}x faster in CPU, {w_magic / wall:6.1f}x in wall")
        both = best["detect_text_path"][1] + best["detect_archive_path"][1]
        print(f"  text + archive path, together  {both * 1e3:9.1f} ms CPU  {both / count * 1e6:7.1f} us/file  "
              f"{c_magic / both:6.1f}x faster in CPU")

        # One file's cost against its size: a 1 KiB text and a big one (real lines, not sparse).
        small = os.path.join(root, "small.csv")
        big = os.path.join(root, "big.csv")
        line = b"id,source,target,comment\n"
        with open(small, "wb") as f:
            f.write(line * (1024 // len(line)))
        chunk = line * (2**20 // len(line))
        with open(big, "wb") as f:
            for _ in range(big_mib):
                f.write(chunk)
        with open(big, "rb") as f:  # warm the head and the tail
            f.read(65536)
            f.seek(-65557, 2)
            f.read()
        big_size = os.path.getsize(big)
        print(f"one file, {os.path.getsize(small)} B against {big_size / 2**20:.0f} MiB (CPU per call, best of 5):")
        for fn in (m.detect_text_path, m.detect_archive_path):
            a, b = best_per_call(fn, small), best_per_call(fn, big)
            print(f"  {fn.__name__:30} {a * 1e6:7.1f} us  {b * 1e6:7.1f} us")
        with open(small, "rb") as f:
            small_bytes = f.read()
        big_bytes = chunk * min(big_mib, 256)
        for fn in (m.detect_text_bytes, m.detect_archive_bytes):
            a, b = best_per_call(fn, small_bytes), best_per_call(fn, big_bytes)
            print(f"  {fn.__name__:30} {a * 1e6:7.1f} us  {b * 1e6:7.1f} us  ({len(big_bytes) // 2**20} MiB in memory)")
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
