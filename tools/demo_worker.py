"""The Office worker's whole job on a small DOCX built here: its units extracted, a translation of
every unit written into a copy, and the copy's units read back.

Usage: python3.14 tools/demo_worker.py [path/to/Quvex.Office.Worker]
(default: $QUVEX_OFFICE_WORKER, else build/release/bin/Quvex.Office.Worker).
Exits 0 when the copy reads back as the translations sent, else 1."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TYPES = {"Hello": 1, "Ready": 2, "ExtractRequest": 3, "ReinsertRequest": 4, "TranslationUnit": 5,
         "TranslationEnd": 6, "DocumentStart": 16, "Unit": 17, "Warning": 18, "Progress": 19,
         "Result": 20, "Error": 21, "Done": 22}
NAMES = {v: k for k, v in TYPES.items()}
REQUEST_ID = bytes(range(16))

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
DOC_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml"
REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

# The sample's paragraphs and the translation the demo sends for each.
BODY = [
    ("Quarterly report", "Quartalsbericht"),
    ("Welcome to the quarterly report.", "Willkommen zum Quartalsbericht."),
    ("Revenue grew by 12 % in the third quarter.", "Der Umsatz wuchs im dritten Quartal um 12 %."),
]
HEADER = [("Confidential", "Vertraulich")]


def frame(kind, payload):
    body = json.dumps(payload).encode()
    return b"QUV1" + struct.pack(">HHHH", 1, 0, TYPES[kind], 1) + REQUEST_ID + struct.pack(">I", len(body)) + body


def frames(data):
    pos = 0
    while pos < len(data):
        kind = struct.unpack(">H", data[pos + 8:pos + 10])[0]
        (length,) = struct.unpack(">I", data[pos + 28:pos + 32])
        yield NAMES.get(kind, kind), json.loads(data[pos + 32:pos + 32 + length])
        pos += 32 + length


def para(text):
    return f'<w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def build_docx(path):
    """A package as word processors write one: content types with the `rels` default, the package's
    relationships naming the main part, the main part's own relationships for its header and styles."""
    types = (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             f'<Override PartName="/word/document.xml" ContentType="{DOC_TYPE}.document.main+xml"/>'
             f'<Override PartName="/word/styles.xml" ContentType="{DOC_TYPE}.styles+xml"/>'
             f'<Override PartName="/word/header1.xml" ContentType="{DOC_TYPE}.header+xml"/>'
             '</Types>')
    package_rels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                    f'<Relationship Id="rId1" Type="{REL_TYPE}/officeDocument" Target="word/document.xml"/>'
                    '</Relationships>')
    document_rels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                     f'<Relationship Id="rId1" Type="{REL_TYPE}/styles" Target="styles.xml"/>'
                     f'<Relationship Id="rId2" Type="{REL_TYPE}/header" Target="header1.xml"/>'
                     '</Relationships>')
    styles = (DECL + f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:default="1" w:styleId="Normal">'
              '<w:name w:val="Normal"/></w:style></w:styles>')
    section = ('<w:sectPr><w:headerReference w:type="default" r:id="rId2"/>'
               '<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1417" w:right="1417" w:bottom="1134" '
               'w:left="1417" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>')
    document = (DECL + f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>'
                + "".join(para(source) for source, _ in BODY) + section + "</w:body></w:document>")
    header = DECL + f'<w:hdr xmlns:w="{W}" xmlns:r="{R}">' + para(HEADER[0][0]) + "</w:hdr>"
    entries = [("[Content_Types].xml", types), ("_rels/.rels", package_rels),
               ("word/document.xml", document), ("word/_rels/document.xml.rels", document_rels),
               ("word/styles.xml", styles), ("word/header1.xml", header)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode())


def call(worker, request_kind, request, translations=()):
    data = frame("Hello", {}) + frame(request_kind, {"required": request})
    if request_kind == "ReinsertRequest":
        for unit_id, target in translations:
            data += frame("TranslationUnit", {"required": {"unit_id": unit_id, "target": target}})
        data += frame("TranslationEnd", {})
    proc = subprocess.run([worker], input=data, capture_output=True, timeout=120)
    replies = list(frames(proc.stdout))
    for kind, payload in replies:
        if kind == "Error":
            raise RuntimeError(f"worker error: {payload.get('required', payload)}")
        if kind == "Warning":
            print(f"  warning: {payload.get('required', payload)}")
    if proc.returncode != 0:
        raise RuntimeError(f"worker exited with status {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return replies


def units_of(replies):
    return [(p["required"]["unit_id"], p["required"]["source"]) for kind, p in replies if kind == "Unit"]


def run(worker, workdir):
    """Runs the three steps in `workdir`; returns (source units, translations sent, units read back)."""
    source = os.path.join(workdir, "report.docx")
    copy = os.path.join(workdir, "report.de.docx")
    build_docx(source)
    print(f"worker: {worker}")

    replies = call(worker, "ExtractRequest", {"format": "docx", "source_path": source, "options": {}})
    ready = next(p["required"] for kind, p in replies if kind == "Ready")
    print(f"  {ready['worker']} {ready['worker_version']}")
    extracted = units_of(replies)
    print(f"extract {os.path.basename(source)}: {len(extracted)} units")
    for unit_id, text in extracted:
        print(f"  {unit_id:<22} {text!r}")

    wanted = dict(BODY + HEADER)
    translations = [(unit_id, wanted.get(text, text)) for unit_id, text in extracted]
    replies = call(worker, "ReinsertRequest",
                   {"format": "docx", "source_path": source, "output_path": copy, "options": {}}, translations)
    result = next(p["required"] for kind, p in replies if kind == "Result")
    print(f"reinsert into {os.path.basename(copy)}: {result['units_written']} units written, "
          f"{result['output_bytes']} bytes")

    replies = call(worker, "ExtractRequest", {"format": "docx", "source_path": copy, "options": {}})
    back = units_of(replies)
    print(f"read back {os.path.basename(copy)}: {len(back)} units")
    sources = dict(extracted)
    for unit_id, text in back:
        print(f"  {unit_id:<22} {sources.get(unit_id, '?')!r} -> {text!r}")
    return extracted, translations, back, result


def main():
    worker = (sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QUVEX_OFFICE_WORKER")
              or os.path.join(ROOT, "build", "release", "bin", "Quvex.Office.Worker"))
    with tempfile.TemporaryDirectory() as tmp:
        try:
            extracted, translations, back, result = run(worker, tmp)
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
            print(f"demo failed: {e}", file=sys.stderr)
            return 1
    if not extracted or back != translations or result["units_written"] != len(translations):
        print("demo failed: the copy does not read back as the translations sent", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
