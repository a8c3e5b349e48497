#!/usr/bin/env python3
"""Keeps the include directions of the tree one-way: each folder may include only the folders
listed for it here, and nothing under native/quvex-format/src includes Python.h. The module's core
is checked from native/quvex-format/src, the worker from office/."""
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
    "po": {"base", "model", "ids", "placeholder", "xml", "interchange"},
    "interchange": {"base", "model", "ids", "placeholder", "xml", "po"},
    "json": {"base", "model", "ids", "placeholder"},
    "csv": {"base", "model", "ids", "placeholder"},
    "detect": {"base", "model", "xml", "json"},
}

OFFICE = ROOT / "office"
# The worker: "root" is the records, options and failures at the top of core/.
WORKER = {
    "root": set(),
    "Text": set(),
    "Io": {"root"},
    "Xml": {"root", "Io", "Text"},
    "Protocol": {"root", "Io", "Text"},
    "Packaging": {"root", "Io", "Text", "Xml"},
    "Extraction": {"root", "Io", "Text", "Xml", "Packaging"},
    "Reinsertion": {"root", "Io", "Text", "Xml", "Packaging", "Extraction"},
    "worker": {"root", "Io", "Text", "Xml", "Protocol", "Packaging", "Extraction", "Reinsertion"},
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


def worker_folder(rel):
    """The WORKER key of a path relative to office/ (a file or an include), or None."""
    parts = rel.split("/")
    if parts[0] == "worker":
        return "worker"
    if parts[0] == "core":
        return "root" if len(parts) == 2 else parts[1]
    return None


def check_worker(problems):
    for top in ("core", "worker"):
        for path in sorted((OFFICE / top).rglob("*")):
            if path.suffix not in (".hpp", ".cpp"):
                continue
            rel = path.relative_to(OFFICE).as_posix()
            folder = worker_folder(rel)
            if folder not in WORKER:
                problems.append(f"office/{rel}: not in a known folder")
                continue
            allowed = WORKER[folder] | {folder}
            for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if kind != '"':
                    continue
                target = worker_folder(name)
                if target is None:
                    problems.append(f"office/{rel}: include \"{name}\" is not qualified from office/")
                elif target not in allowed:
                    problems.append(f"office/{rel}: {folder} may not include {name}")


def main():
    problems = []
    check_core(problems)
    check_worker(problems)
    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    print("include check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
