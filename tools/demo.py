"""What a new user sees first: the module imported, and what it offers, then a Quvex document
written from a small sample and read back."""
import os
import tempfile

import quvex._movaro as movaro

print("backend_version:", movaro.backend_version())
print("module exports:", ", ".join(movaro.__all__))

SAMPLE = [
    ("menu.open", "Open", {"de": "Öffnen", "fr": "Ouvrir"}),
    ("menu.save", "Save \"draft\"", {"de": "Speichern"}),
    ("menu.quit", "Quit", {}),
]


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def write_document(path):
    lines = ["@quvex 1", "document {", '  source_locale = "en"', '  target_locales = ["de", "fr"]',
             '  extension "input_format" = "demo"', "}"]
    for unit_id, source, targets in SAMPLE:
        lines += ["", f"unit {quoted(unit_id)} {{", f"  source = {quoted(source)}"]
        for locale, text in targets.items():
            lines += [f"  target {quoted(locale)} {{", f"    text = {quoted(text)}", "    status = translated", "  }"]
        lines.append("}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "sample.qvx")
    write_document(path)
    reader = movaro.QuvexReader(path)
    print(f"quvex document: source locale {reader.source_locale}, target locales {', '.join(reader.target_locales)}")
    units = reader.read_batch()
    for unit_id, data in units:
        found = ", ".join(f"{loc}={t.text!r}" for loc, t in data.targets.items()) or "no targets"
        print(f"  unit {unit_id}: {data.source!r} -> {found}")
    reader.close()
    german = movaro.QuvexReader(path).read_target_batch("de", include_missing=False)
    print(f"  {len(units)} units read; {len(german)} translated into de:",
          ", ".join(f"{u}={d.target!r}" for u, d in german))


# A real catalog of this machine: a .mo file turned back into PO by gettext, then carried through
# XLIFF and through TMX and back to PO by the module; gettext checks what comes back.
import glob
import shutil
import subprocess


def find_catalog():
    for name in ("de/LC_MESSAGES/apt.mo", "de/LC_MESSAGES/coreutils.mo", "de/LC_MESSAGES/bash.mo"):
        path = os.path.join("/usr/share/locale", name)
        if os.path.exists(path):
            return path
    found = sorted(glob.glob("/usr/share/locale/*/LC_MESSAGES/*.mo"))
    return found[0] if found else None


def msgid_count(path):
    out = subprocess.run(["msgcat", "--no-wrap", path], capture_output=True, text=True, check=True).stdout
    return sum(1 for line in out.splitlines() if line.startswith("msgid "))


mo = find_catalog()
if mo is None or shutil.which("msgunfmt") is None:
    print("\nno .mo catalog or msgunfmt on this machine: the conversion demo is skipped")
else:
    locale = mo.split("/")[4]
    with tempfile.TemporaryDirectory() as tmp:
        po = os.path.join(tmp, "catalog.po")
        subprocess.run(["msgunfmt", "-o", po, mo], check=True)
        print(f"\ncatalog {mo} ({locale}): {msgid_count(po)} entries as msgcat prints them")
        for fmt in ("xliff", "tmx"):
            doc, back = os.path.join(tmp, "catalog." + fmt), os.path.join(tmp, fmt + ".po")
            n = movaro.convert_interchange(po, doc, "po", fmt, "en", locale, "gettext")
            print(f"  PO -> {fmt}: {n} units, {os.path.getsize(doc)} bytes")
            reader = movaro.Reader(doc, fmt)
            unit = reader.read_batch(1)[0]
            reader.close()
            target = unit[3] if unit[3] is not None else (unit[4][0][1] if unit[4] else "")
            print(f"    first unit {unit[1]}: {unit[2][:40]!r} -> {target[:40]!r}")
            n = movaro.convert_interchange(doc, back, fmt, "po")
            check = subprocess.run(["msgfmt", "-c", "-o", os.devnull, back], capture_output=True, text=True)
            verdict = "accepted by msgfmt -c" if check.returncode == 0 else check.stderr.strip()
            print(f"  {fmt} -> PO: {n} entries, {msgid_count(back)} as msgcat prints them, {verdict}")
