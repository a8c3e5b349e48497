"""Test-side client of the worker program: frame encoding, a pipe driver and package builders.

Written from the wire format alone, independently of the worker's own codec."""

import json
import os
import struct
import subprocess
import zipfile

WORKER = os.environ.get("QUVEX_OFFICE_WORKER", "")

TYPES = {
    "Hello": 1, "Ready": 2, "ExtractRequest": 3, "ReinsertRequest": 4, "TranslationUnit": 5,
    "TranslationEnd": 6, "Cancel": 7, "DocumentStart": 16, "Unit": 17, "Warning": 18,
    "Progress": 19, "Result": 20, "Error": 21, "Done": 22,
}
NAMES = {v: k for k, v in TYPES.items()}
RID = bytes(range(16))


def frame(kind, payload=None, rid=RID, major=1, minor=0, flags=1, raw=None):
    body = raw if raw is not None else json.dumps({} if payload is None else payload).encode()
    t = TYPES[kind] if isinstance(kind, str) else kind
    return b"QUV1" + struct.pack(">HHHH", major, minor, t, flags) + rid + struct.pack(">I", len(body)) + body


def parse_frames(data):
    frames, pos = [], 0
    while pos < len(data):
        assert data[pos:pos + 4] == b"QUV1", data[pos:pos + 40]
        major, minor, t, flags = struct.unpack(">HHHH", data[pos + 4:pos + 12])
        rid = data[pos + 12:pos + 28]
        (length,) = struct.unpack(">I", data[pos + 28:pos + 32])
        body = data[pos + 32:pos + 32 + length]
        assert len(body) == length
        frames.append({"type": NAMES.get(t, t), "rid": rid, "flags": flags, "major": major, "minor": minor,
                       "raw": body, "payload": json.loads(body)})
        pos += 32 + length
    return frames


class Run:
    def __init__(self, proc_result):
        self.status = proc_result.returncode
        self.stdout = proc_result.stdout
        self.stderr = proc_result.stderr.decode("utf-8", "replace")
        self.frames = parse_frames(self.stdout)

    def types(self):
        return [f["type"] for f in self.frames]


def run(data, timeout=120):
    assert WORKER, "QUVEX_OFFICE_WORKER is not set"
    return Run(subprocess.run([WORKER], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout))


def extract(path, fmt="docx", options=None, rid=RID):
    req = {"format": fmt, "source_path": str(path)}
    if options is not None:
        req["options"] = options
    return run(frame("Hello") + frame("ExtractRequest", {"required": req}, rid=rid))


def units(result):
    assert result.status == 0, result.stderr
    return [f["payload"] for f in result.frames if f["type"] == "Unit"]


def reinsert_request(source, output, translations, fmt="docx", options=None, rid=RID, end=True):
    req = {"format": fmt, "source_path": str(source), "output_path": str(output)}
    if options is not None:
        req["options"] = options
    data = frame("Hello") + frame("ReinsertRequest", {"required": req}, rid=rid)
    for uid, target in translations:
        data += frame("TranslationUnit", {"required": {"unit_id": uid, "target": target}}, rid=rid)
    if end:
        data += frame("TranslationEnd", rid=rid)
    return data


def reinsert(source, output, translations, fmt="docx", options=None, rid=RID, end=True):
    return run(reinsert_request(source, output, translations, fmt, options, rid, end))


# --- packages ----------------------------------------------------------------------------------

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PR = "http://schemas.openxmlformats.org/package/2006/relationships"
RT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DOCX_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
PPTX_MAIN = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def content_types(main_part, main_type, extra=""):
    return (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/{main_part}" ContentType="{main_type}"/>{extra}</Types>')


def rels(items):
    out = []
    for item in items:
        rid, kind, target = item[:3]
        mode = f' TargetMode="{item[3]}"' if len(item) > 3 else ""
        out.append(f'<Relationship Id="{rid}" Type="{RT}{kind}" Target="{target}"{mode}/>')
    return DECL + f'<Relationships xmlns="{PR}">{"".join(out)}</Relationships>'


def write_zip(path, entries, compression=zipfile.ZIP_DEFLATED):
    """entries: list of (name, text or bytes) in order."""
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = compression
            info.external_attr = 0o100644 << 16
            z.writestr(info, data.encode() if isinstance(data, str) else data)
    return path


def wdoc(body):
    return DECL + f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}</w:body></w:document>'


def wpart(root, body):
    return DECL + f'<w:{root} xmlns:w="{W}">{body}</w:{root}>'


def wp(*runs, ppr=""):
    return "<w:p>" + ppr + "".join(runs) + "</w:p>"


def wr(text, rpr=""):
    return f'<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r>'


def docx_entries(body, extra=()):
    return [
        ("[Content_Types].xml", content_types("word/document.xml", DOCX_MAIN)),
        ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")])),
        ("word/document.xml", wdoc(body)),
        *extra,
    ]


def pslide(shapes, root="sld", attrs=""):
    return (DECL + f'<p:{root} xmlns:a="{A}" xmlns:p="{P}" xmlns:r="{R}"{attrs}><p:cSld><p:spTree>'
            f'{shapes}</p:spTree></p:cSld></p:{root}>')


def pptx_entries(shapes):
    """A presentation of one slide holding the shapes."""
    pres = (DECL + f'<p:presentation xmlns:a="{A}" xmlns:p="{P}" xmlns:r="{R}"><p:sldIdLst>'
            '<p:sldId id="256" r:id="rId2"/></p:sldIdLst></p:presentation>')
    return [("[Content_Types].xml", content_types("ppt/presentation.xml", PPTX_MAIN)),
            ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml")])),
            ("ppt/presentation.xml", pres),
            ("ppt/_rels/presentation.xml.rels", rels([("rId2", "slide", "slides/slide1.xml")])),
            ("ppt/slides/slide1.xml", pslide(shapes))]


def ptext(*paras, descr=None, title=None):
    nv = "<p:cNvPr id=\"2\" name=\"T\""
    if title is not None:
        nv += f' title="{title}"'
    if descr is not None:
        nv += f' descr="{descr}"'
    nv += "/>"
    return f"<p:sp><p:nvSpPr>{nv}</p:nvSpPr><p:txBody>{''.join(paras)}</p:txBody></p:sp>"


def ap(*items):
    return "<a:p>" + "".join(items) + "</a:p>"


def ar(text):
    return f"<a:r><a:t>{text}</a:t></a:r>"
