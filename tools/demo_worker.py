"""Runs the Office worker on a small DOCX built here and prints the units it sends back.

Usage: python3.14 tools/demo_worker.py [path/to/Quvex.Office.Worker]
(default: $QUVEX_OFFICE_WORKER, else build/release/bin/Quvex.Office.Worker)."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
TYPES = {1: "Hello", 2: "Ready", 3: "ExtractRequest", 16: "DocumentStart", 17: "Unit", 18: "Warning", 22: "Done"}


def frame(kind, payload):
    body = json.dumps(payload).encode()
    return b"QUV1" + struct.pack(">HHHH", 1, 0, kind, 1) + bytes(range(16)) + struct.pack(">I", len(body)) + body


def frames(data):
    pos = 0
    while pos < len(data):
        kind = struct.unpack(">H", data[pos + 8:pos + 10])[0]
        (length,) = struct.unpack(">I", data[pos + 28:pos + 32])
        yield TYPES.get(kind, kind), json.loads(data[pos + 32:pos + 32 + length])
        pos += 32 + length


def build_docx(path):
    def para(text):
        return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'

    ct = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
          'content-types"><Default Extension="xml" ContentType="application/xml"/><Override '
          'PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
          'wordprocessingml.document.main+xml"/></Types>')
    doc = (f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{W}"><w:body>'
           + para("Welcome to the quarterly report.") + para("   ")
           + para("Revenue grew by 12 % in the third quarter.") + "</w:body></w:document>")
    header = f'<?xml version="1.0" encoding="UTF-8"?><w:hdr xmlns:w="{W}">' + para("Confidential") + "</w:hdr>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("word/document.xml", doc)
        z.writestr("word/header1.xml", header)


def main():
    worker = (sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QUVEX_OFFICE_WORKER")
              or os.path.join(ROOT, "build", "release", "bin", "Quvex.Office.Worker"))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "demo.docx")
        build_docx(path)
        request = {"required": {"format": "docx", "source_path": path, "options": {}}}
        proc = subprocess.run([worker], input=frame(1, {}) + frame(3, request), capture_output=True, timeout=60)
        if proc.returncode != 0:
            sys.stderr.write(proc.stderr.decode())
            return proc.returncode
        print(f"worker: {worker}")
        for kind, payload in frames(proc.stdout):
            req = payload.get("required", {})
            if kind == "Ready":
                print(f"  Ready: {req['worker']} {req['worker_version']}")
            elif kind == "DocumentStart":
                print(f"  DocumentStart: {req['format']} {req['source_fingerprint'][:23]}...")
            elif kind == "Unit":
                print(f"  Unit {req['unit_id']:<22} {req['source']!r}")
            elif kind == "Done":
                print(f"  Done: {req['units']} units")
    return 0


if __name__ == "__main__":
    sys.exit(main())
