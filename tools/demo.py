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
