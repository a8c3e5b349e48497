#!/usr/bin/env python3
"""Keeps the include directions of the tree one-way: each folder may include only the folders
listed for it here, the tables themselves hold no cycle, and nothing under native/quvex-format/src
includes Python.h. The module's core is checked from native/quvex-format/src, the worker from
office/. `--self-test` plants cycles and stray includes in a scratch tree and expects each refused."""
import pathlib
import re
import sys
import tempfile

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
    "interchange": {"base", "model", "ids", "placeholder", "xml"},
    "gettext_interchange": {"base", "model", "ids", "placeholder", "xml", "po", "interchange"},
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


def check_table(name, table, problems):
    """Every folder named is in the table, and no folder reaches itself through the folders it
    builds on (two folders in both directions included)."""
    for folder, deps in sorted(table.items()):
        for d in sorted(deps - table.keys()):
            problems.append(f"{name}: {folder} builds on {d}, which is not in the table")
    state = {}  # folder -> 1 while its dependencies are walked, 2 when done

    def walk(folder, path):
        state[folder] = 1
        for d in sorted(table.get(folder, ())):
            if d == folder:
                continue
            if state.get(d) == 1:
                cycle = path[path.index(d):] + [d]
                problems.append(f"{name}: folders include each other: {' -> '.join(cycle)}")
            elif d not in state:
                walk(d, path + [d])
        state[folder] = 2

    for folder in sorted(table):
        if folder not in state:
            walk(folder, [folder])


def check_core(problems, src=SRC, table=CORE):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        rel = path.relative_to(src)
        folder = rel.parts[0] if len(rel.parts) > 1 else None
        if folder not in table:
            problems.append(f"{rel}: not in a known folder of src/")
            continue
        allowed = table[folder] | {folder}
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


def self_test():
    """The checks refuse what they are there to refuse; answers the failures."""
    failures = []

    def expect(what, table, files, wanted):
        with tempfile.TemporaryDirectory() as tmp:
            src = pathlib.Path(tmp)
            for rel, text in files.items():
                (src / rel).parent.mkdir(parents=True, exist_ok=True)
                (src / rel).write_text(text, encoding="utf-8")
            problems = []
            check_table("planted", table, problems)
            check_core(problems, src, table)
        if not wanted:
            if problems:
                failures.append(f"{what}: expected no problem, got {problems}")
        elif not any(wanted in p for p in problems):
            failures.append(f"{what}: expected a problem with {wanted!r}, got {problems}")

    one_way = {"base": set(), "po": {"base"}, "interchange": {"base"}, "bridge": {"base", "po", "interchange"}}
    files = {
        "po/a.hpp": '#include "base/x.hpp"\n',
        "interchange/b.hpp": '#include "base/x.hpp"\n',
        "bridge/c.cpp": '#include "po/a.hpp"\n#include "interchange/b.hpp"\n',
        "base/x.hpp": "#include <string>\n",
    }
    expect("a one-way tree", one_way, files, "")
    pair = dict(one_way, po={"base", "interchange"}, interchange={"base", "po"})
    expect("two folders in both directions", pair, files, "folders include each other")
    ring = dict(one_way, base={"bridge"})
    expect("a longer cycle", ring, files, "folders include each other")
    expect("an unknown folder in the table", dict(one_way, po={"base", "nowhere"}), files, "not in the table")
    stray = dict(files, **{"po/d.cpp": '#include "interchange/b.hpp"\n'})
    expect("an include against the table", one_way, stray, "po/ may not include interchange/b.hpp")
    expect("Python.h in the core", one_way, dict(files, **{"po/e.cpp": "#include <Python.h>\n"}), "includes Python.h")
    problems = []
    check_table("CORE", CORE, problems)
    check_table("WORKER", WORKER, problems)
    failures += problems
    return failures


def main():
    if sys.argv[1:] == ["--self-test"]:
        failures = self_test()
        for f in failures:
            print(f)
        print("include check self-test: " + ("ok" if not failures else f"{len(failures)} failure(s)"))
        return 1 if failures else 0
    problems = []
    check_table("CORE", CORE, problems)
    check_table("WORKER", WORKER, problems)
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
