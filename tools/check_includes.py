#!/usr/bin/env python3
"""Keeps the include directions of the tree one-way: each folder may include only the folders
listed for it here, and nothing under native/quvex-format/src includes Python.h."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "native/quvex-format/src"

# What each folder of the module's core builds on. A folder missing here is an error, so a new
# subsystem has to say where it stands.
CORE = {
    "base": set(),
    "model": {"base"},
    "ids": {"base", "model"},
    "placeholder": {"base", "model"},
    "quvex": {"base", "model", "ids", "placeholder"},
    "xml": {"base", "model"},
    "po": {"base", "model", "ids", "placeholder", "xml"},
    "interchange": {"base", "model", "ids", "placeholder", "xml", "po"},
    "json": {"base", "model", "ids", "placeholder"},
    "csv": {"base", "model", "ids", "placeholder"},
    "detect": {"base", "model", "xml", "json"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def check_core(problems):
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        rel = path.relative_to(SRC)
        folder = rel.parts[0] if len(rel.parts) > 1 else None
        if folder not in CORE:
            problems.append(f"{rel}: not in a known folder of src/")
            continue
        allowed = CORE[folder] | {folder}
        for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if name in ("Python.h",) or name.startswith("python"):
                problems.append(f"src/{rel}: includes {name}")
                continue
            if kind != '"':
                continue
            target = name.split("/")[0] if "/" in name else None
            if target is None:
                problems.append(f"src/{rel}: include \"{name}\" is not folder-qualified")
            elif target not in allowed:
                problems.append(f"src/{rel}: {folder}/ may not include {name}")


def main():
    problems = []
    check_core(problems)
    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    print("include check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
