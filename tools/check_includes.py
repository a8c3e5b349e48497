#!/usr/bin/env python3
"""Keeps the include directions of the tree one-way: each folder may include only the folders
listed for it here, every listed folder is one it does include, the tables themselves hold no
cycle, and only native/quvex-format/python includes Python.h. Quoted and angle-bracket includes
of a project folder are checked alike. The module's core is checked from native/quvex-format/src,
its Python surface from native/quvex-format, the worker from office/; the README's Layout states
the same directions as the tables. An include is judged by its path normalised; one that climbs
(`..`) or starts at the filesystem's root is refused, as is one whose operand is a macro (the check
cannot see what it names). Every file of a checked tree is read, and a file of a kind the check does
not know is refused. `--self-test` plants cycles and stray includes in a scratch tree and expects
each refused."""
import pathlib
import re
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULE = ROOT / "native/quvex-format"
SRC = MODULE / "src"
README = ROOT / "README.md"

# What each folder of the module's core builds on. A folder missing here is an error, so a new
# subsystem has to say where it stands; so is a listed folder it never includes.
CORE = {
    "base": set(),
    "model": {"base"},
    "ids": {"base"},
    "placeholder": {"base", "model"},
    "quvex": {"base", "model", "ids"},
    "xml": {"base", "model"},
    "po": {"base", "model", "ids", "placeholder", "xml"},
    "interchange": {"base", "model", "ids", "placeholder", "xml"},
    "gettext_interchange": {"base", "model", "xml", "po", "interchange"},
    "json": {"base", "model", "ids", "placeholder"},
    "csv": {"base", "model", "ids"},
    "detect": {"base"},
}

# The Python surface (native/quvex-format/python/): the binding layer knows no host class, the
# host layer no public class; "module" is the files at python/'s top, one per class or group of
# functions. Core folders are named as in CORE.
PYTHON = {
    "binding": {"base", "model"},
    "host": {"binding", "base", "model", "placeholder", "interchange"},
    "module": {"binding", "host", "model", "ids", "placeholder", "quvex", "xml", "po", "interchange",
               "gettext_interchange", "json", "csv", "detect"},
}

OFFICE = ROOT / "office"
# The worker: "root" is the records, options and failures at the top of core/.
WORKER = {
    "root": set(),
    "Text": set(),
    "Io": {"root"},
    "Xml": {"root", "Io"},
    "Protocol": {"root", "Io", "Text"},
    "Packaging": {"root", "Io", "Text", "Xml"},
    "Extraction": {"root", "Io", "Text", "Xml", "Packaging"},
    "Reinsertion": {"root", "Io", "Text", "Xml", "Packaging", "Extraction"},
    "worker": {"root", "Protocol", "Extraction", "Reinsertion"},
}

# An include directive and its operand. Block comments count as the blanks they stand for.
_BLANK = r"(?:[ \t]|/\*.*?\*/)*"
DIRECTIVE = re.compile(r"^" + _BLANK + "#" + _BLANK + r"(?:include(?:_next)?|import)\b" + _BLANK + r"(.*)$", re.M)
OPERAND = re.compile(r'([<"])([^>"]+)[>"]')

# The kinds of file a checked tree holds: sources, whose includes are checked, and the module's
# linker version script.
SOURCE_KINDS = {".hpp", ".cpp", ".h"}
OTHER_KINDS = {".map"}


def includes(text):
    """(kind, name) of each include of `text`: kind '<' or '"', or None with the operand as written
    when the operand is no literal path. Continuation lines are joined first, as the compiler does."""
    text = text.replace("\\\n", "")
    out = []
    for operand in DIRECTIVE.findall(text):
        m = OPERAND.match(operand)
        out.append((m.group(1), m.group(2)) if m else (None, operand.strip()))
    return out


def normalised(name):
    """`name` with "." and empty parts dropped, or None when it climbs or starts at the root."""
    if name.startswith("/"):
        return None
    parts = name.split("/")
    if ".." in parts:
        return None
    return "/".join(p for p in parts if p not in ("", "."))


def check_table(name, table, problems, outside=frozenset()):
    """Every folder named is in the table (or among `outside`, the folders of another table), and
    no folder reaches itself through the folders it builds on (two folders in both directions
    included)."""
    for folder, deps in sorted(table.items()):
        for d in sorted(deps - table.keys() - outside):
            problems.append(f"{name}: {folder} builds on {d}, which is not in the table")
    state = {}  # folder -> 1 while its dependencies are walked, 2 when done

    def walk(folder, path):
        state[folder] = 1
        for d in sorted(table.get(folder, ())):
            if d == folder or d not in table:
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


def check_tree(problems, label, files, table, folder_of, target_of, is_project, forbidden=lambda name: False):
    """The includes of `files` (path, name relative to the tree's root) against `table`.
    `folder_of(name)` is a file's table key (None: outside every folder), `target_of(include)`
    the key an include reaches (None: not folder-qualified), `is_project(include)` whether an
    angle-bracket include names a project file. Answers nothing; appends to `problems`."""
    used = {folder: set() for folder in table}
    seen = set()
    for path, rel in files:
        folder = folder_of(rel)
        if folder not in table:
            problems.append(f"{label}{rel}: not in a known folder")
            continue
        seen.add(folder)
        if path.suffix not in SOURCE_KINDS | OTHER_KINDS:
            problems.append(f"{label}{rel}: a file of a kind the check does not know ({path.suffix or 'no suffix'})")
        allowed = table[folder] | {folder}
        for kind, written in includes(path.read_text(encoding="utf-8", errors="replace")):
            if kind is None:
                problems.append(f"{label}{rel}: include {written} names no literal path")
                continue
            shown = f'"{written}"' if kind == '"' else f"<{written}>"
            name = normalised(written)
            if name is None:
                problems.append(f"{label}{rel}: include {shown} climbs out of its root")
                continue
            if forbidden(name):
                problems.append(f"{label}{rel}: includes {name}")
                continue
            if kind != '"' and not is_project(name):
                continue
            target = target_of(name)
            if target is None:
                problems.append(f"{label}{rel}: include {shown} is not folder-qualified")
            elif target not in allowed:
                problems.append(f"{label}{rel}: {folder}/ may not include {name}")
            elif target != folder:
                used[folder].add(target)
    for folder in sorted(table):
        if folder not in seen:
            problems.append(f"{label}: the table lists {folder}/, which holds no file")
            continue
        for d in sorted(table[folder] - used[folder]):
            problems.append(f"{label}: {folder}/ is listed as building on {d}/ but includes nothing of it")


def sources(top):
    """Every file under `top`, whatever its kind: check_tree refuses a kind it does not know."""
    return [(p, p.relative_to(top).as_posix()) for p in sorted(top.rglob("*")) if p.is_file()]


def check_core(problems, src=SRC, table=CORE):
    def folder_of(rel):
        parts = rel.split("/")
        return parts[0] if len(parts) > 1 else None

    def is_project(name):
        return "/" in name and (name.split("/")[0] in table or (src / name.split("/")[0]).is_dir())

    check_tree(problems, "src/", sources(src), table, folder_of, folder_of, is_project,
               forbidden=lambda name: name == "Python.h" or name.split("/")[0] == "python")


def python_folder(rel, core):
    """The PYTHON key of a path relative to native/quvex-format (a file or an include), or None."""
    parts = rel.split("/")
    if parts[0] == "python" and len(parts) >= 2:
        if len(parts) == 2:
            return "module"
        return parts[1]
    if len(parts) > 1 and parts[0] in core:
        return parts[0]
    return None


def check_python(problems, module=MODULE, table=PYTHON, core=CORE):
    files = [(p, "python/" + rel) for p, rel in sources(module / "python")]

    def is_project(name):
        return "/" in name and (name.split("/")[0] in core or name.split("/")[0] == "python")

    # The core's folders are checked as include targets only; they hold none of these files.
    check_tree(problems, "", files, table, lambda rel: python_folder(rel, core), lambda name: python_folder(name, core),
               is_project)


def worker_folder(rel):
    """The WORKER key of a path relative to office/ (a file or an include), or None."""
    parts = rel.split("/")
    if parts[0] == "worker":
        return "worker"
    if parts[0] == "core":
        return "root" if len(parts) == 2 else parts[1]
    return None


def check_worker(problems, office=OFFICE, table=WORKER):
    files = [f for top in ("core", "worker") for f in
             [(p, f"{top}/{rel}") for p, rel in sources(office / top)]]
    check_tree(problems, "office/", files, table, worker_folder, worker_folder,
               lambda name: name.split("/")[0] in ("core", "worker"))


# ---- the README's Layout ----

BULLET = re.compile(r"^( *)- (.*)$")
BUILDS_ON = re.compile(r"\bBuilds? on ([^.;]*)")
NAMED = re.compile(r"`([A-Za-z_]+(?:/[A-Za-z_]+)*)/`")


def layout_bullets(text, heading):
    """The sub-bullets under the Layout bullet that starts with `heading`: (names before the
    first ":", the whole bullet's text) each, continuation lines joined."""
    lines = text.split("\n")
    try:
        start = lines.index("## Layout")
    except ValueError:
        return None
    out, inside, current = [], False, None
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        m = BULLET.match(line)
        if m and not m.group(1):
            inside = m.group(2).startswith(heading)
            current = None
            continue
        if not inside:
            continue
        if m and len(m.group(1)) == 2:
            current = [m.group(2)]
            out.append(current)
        elif current is not None and line.startswith("    "):
            current.append(line.strip())
    bullets = []
    for parts in out:
        body = " ".join(parts)
        label = body.split(":", 1)[0]
        bullets.append((NAMED.findall(label) or [label.strip()], body))
    return bullets


def check_readme(problems, text, heading, table, aliases=None):
    """Each folder of `table` has its bullet, and the bullet's "Builds on ..." (or "Includes
    nothing of the project") names exactly the folders the table lists."""
    bullets = layout_bullets(text, heading)
    if bullets is None:
        problems.append("README.md: no Layout section")
        return
    aliases = aliases or {}
    found = {}
    for names, body in bullets:
        m = BUILDS_ON.search(body)
        deps = ({aliases.get(d, d) for d in NAMED.findall(m.group(1))} if m
                else set() if "Includes nothing of the project" in body else None)
        for name in names:
            found[aliases.get(name, name)] = deps
    for folder in sorted(table):
        if folder not in found:
            problems.append(f"README.md: Layout has no bullet for {folder}/ under {heading}")
        elif found[folder] is None:
            problems.append(f"README.md: Layout does not say what {folder}/ builds on")
        elif found[folder] != table[folder]:
            shown = ", ".join(f"{d}/" for d in sorted(table[folder])) or "nothing"
            problems.append(f"README.md: Layout says {folder}/ builds on "
                            f"{', '.join(f'{d}/' for d in sorted(found[folder])) or 'nothing'}; the table: {shown}")


PYTHON_README_ALIASES = {"the files at its top": "module"}
# The worker's bullets name its folders from office/: "the top of `core/`" is "root".
WORKER_README_ALIASES = {"core": "root", **{f"core/{k}": k for k in WORKER if k not in ("root", "worker")}}


def check_all_readme(problems, text):
    check_readme(problems, text, "`native/quvex-format/src/`", CORE)
    check_readme(problems, text, "`native/quvex-format/python/`", PYTHON, PYTHON_README_ALIASES)
    check_readme(problems, text, "`office/`", WORKER, WORKER_README_ALIASES)


# ---- self-test ----

def self_test():
    """The checks refuse what they are there to refuse; answers the failures."""
    failures = []

    def planted(files):
        tmp = tempfile.TemporaryDirectory()
        top = pathlib.Path(tmp.name)
        for rel, text in files.items():
            (top / rel).parent.mkdir(parents=True, exist_ok=True)
            (top / rel).write_text(text, encoding="utf-8")
        return tmp, top

    def judge(what, problems, wanted):
        """`wanted`: a part of the problem expected, a tuple of them (each expected), or "" for none."""
        if not wanted:
            if problems:
                failures.append(f"{what}: expected no problem, got {problems}")
            return
        for w in (wanted,) if isinstance(wanted, str) else wanted:
            if not any(w in p for p in problems):
                failures.append(f"{what}: expected a problem with {w!r}, got {problems}")

    def expect(what, table, files, wanted):
        tmp, src = planted(files)
        with tmp:
            problems = []
            check_table("planted", table, problems)
            check_core(problems, src, table)
        judge(what, problems, wanted)

    one_way = {"base": set(), "po": {"base"}, "interchange": {"base"}, "bridge": {"base", "po", "interchange"}}
    files = {
        "po/a.hpp": '#include "base/x.hpp"\n',
        "interchange/b.hpp": '#include "base/x.hpp"\n',
        "bridge/c.cpp": '#include "po/a.hpp"\n#include "interchange/b.hpp"\n#include <base/x.hpp>\n',
        "base/x.hpp": "#include <string>\n#include <sys/types.h>\n",
    }
    expect("a one-way tree", one_way, files, "")
    pair = dict(one_way, po={"base", "interchange"}, interchange={"base", "po"})
    expect("two folders in both directions", pair, files, "folders include each other")
    ring = dict(one_way, base={"bridge"})
    expect("a longer cycle", ring, files, "folders include each other")
    expect("an unknown folder in the table", dict(one_way, po={"base", "nowhere"}), files, "not in the table")
    stray = dict(files, **{"po/d.cpp": '#include "interchange/b.hpp"\n'})
    expect("an include against the table", one_way, stray, "po/ may not include interchange/b.hpp")
    angle = dict(files, **{"po/d.cpp": "#include <interchange/b.hpp>\n"})
    expect("an angle-bracket include against the table", one_way, angle, "po/ may not include interchange/b.hpp")
    expect("Python.h in the core", one_way, dict(files, **{"po/e.cpp": "#include <Python.h>\n"}), "includes Python.h")
    # The compiler finds each of these through the one include root; the check must not take the
    # first part of the path as written for the folder reached.
    for written in ("base/../interchange/b.hpp", "../interchange/b.hpp", "po/../../src/interchange/b.hpp",
                    "/abs/src/interchange/b.hpp"):
        for kind in ('"{}"', "<{}>"):
            include = kind.format(written)
            expect(f"an include that climbs or starts at the root: {include}", one_way,
                   dict(files, **{"po/d.cpp": f"#include {include}\n"}), f"include {include} climbs out of its root")
    for text in ('#include "./interchange/b.hpp"\n', '#include "interchange//b.hpp"\n',
                 '#include \\\n  "interchange/b.hpp"\n', '#inc\\\nlude "interchange/b.hpp"\n',
                 '# /* spliced */ include /**/ <interchange/b.hpp>\n', '#include_next "interchange/b.hpp"\n',
                 '  #  import "interchange/b.hpp"\n'):
        expect(f"an include written out of the common form: {text!r}", one_way, dict(files, **{"po/d.cpp": text}),
               "po/ may not include interchange/b.hpp")
    for text in ("#include PO_HEADER\n", "#include QUOTED(interchange/b.hpp)\n", "#  include\tPATH /* po */\n"):
        expect(f"a macro include: {text!r}", one_way, dict(files, **{"po/d.cpp": text}), "names no literal path")
    expect("an include in a file of an unknown kind", one_way,
           dict(files, **{"po/table.inc": '#include "interchange/b.hpp"\n'}),
           ("po/table.inc: a file of a kind the check does not know (.inc)", "po/ may not include interchange/b.hpp"))
    expect("a file without a suffix", one_way, dict(files, **{"po/notes": "text\n"}), "does not know (no suffix)")
    expect("an unqualified include", one_way, dict(files, **{"po/e.cpp": '#include "a.hpp"\n'}), "not folder-qualified")
    expect("an allowance no include uses", dict(one_way, po={"base", "interchange"}), files,
           "po/ is listed as building on interchange/ but includes nothing of it")
    expect("a listed folder without files", dict(one_way, extra={"base"}), files, "extra/, which holds no file")

    def expect_python(what, files, wanted):
        core = {"base": set(), "model": {"base"}}
        table = {"binding": {"base"}, "host": {"binding", "model"}, "module": {"binding", "host", "model"}}
        tmp, top = planted(files)
        with tmp:
            problems = []
            check_table("planted", table, problems, core.keys())
            check_python(problems, top, table, core)
        judge(what, problems, wanted)

    surface = {
        "python/binding/api.hpp": '#include <Python.h>\n#include "base/x.hpp"\n',
        "python/host/classes.hpp": '#include "python/binding/api.hpp"\n#include "model/r.hpp"\n',
        "python/reader.cpp": '#include "python/binding/api.hpp"\n#include "python/host/classes.hpp"\n'
                             '#include "python/units.hpp"\n#include "model/r.hpp"\n',
        "python/units.hpp": '#include "python/binding/api.hpp"\n',
        "python/binding/module.map": "{ global: PyInit_*; local: *; };\n",
    }
    expect_python("a layered surface", surface, "")
    expect_python("binding reaching host through ..",
                  dict(surface, **{"python/binding/b.cpp": '#include "python/binding/../host/classes.hpp"\n'}),
                  'include "python/binding/../host/classes.hpp" climbs out of its root')
    expect_python("binding including host", dict(surface, **{"python/binding/b.cpp": '#include "python/host/classes.hpp"\n'}),
                  "binding/ may not include python/host/classes.hpp")
    expect_python("host including a class file", dict(surface, **{"python/host/c.cpp": "#include <python/units.hpp>\n"}),
                  "host/ may not include python/units.hpp")
    expect_python("binding including a core folder it is not listed for",
                  dict(surface, **{"python/binding/b.cpp": '#include "model/r.hpp"\n'}), "binding/ may not include model/r.hpp")

    def expect_worker(what, files, wanted):
        table = {"root": set(), "Io": {"root"}, "Extraction": {"root", "Io"}, "Reinsertion": {"root", "Io"},
                 "worker": {"root", "Reinsertion"}}
        tmp, top = planted(files)
        with tmp:
            problems = []
            check_table("planted", table, problems)
            check_worker(problems, top, table)
        judge(what, problems, wanted)

    worker = {
        "core/Records.hpp": "#include <string>\n",
        "core/Io/Stream.hpp": '#include "core/Records.hpp"\n',
        "core/Extraction/Units.cpp": '#include "core/Io/Stream.hpp"\n#include <core/Records.hpp>\n',
        "core/Reinsertion/Rewriter.h": '#include "core/Io/Stream.hpp"\n#include "core/Records.hpp"\n',
        "worker/main.cpp": '#include "core/Records.hpp"\n#include "core/Reinsertion/Rewriter.h"\n',
    }
    expect_worker("a one-way worker", worker, "")
    expect_worker("a worker folder reaching another through ..",
                  dict(worker, **{"core/Reinsertion/Map.cpp": '#include "core/Io/../Extraction/Units.hpp"\n'}),
                  'include "core/Io/../Extraction/Units.hpp" climbs out of its root')
    expect_worker("a worker include against the table",
                  dict(worker, **{"core/Reinsertion/Map.cpp": '#include "core/./Extraction/Units.hpp"\n'}),
                  "Reinsertion/ may not include core/Extraction/Units.hpp")
    expect_worker("a worker header of an unknown kind", dict(worker, **{"core/Io/Stream.inl": "\n"}),
                  "core/Io/Stream.inl: a file of a kind the check does not know")

    def expect_readme(what, text, wanted, heading="`src/`", table=None, aliases=None):
        problems = []
        check_readme(problems, text, heading, table or {"base": set(), "po": {"base"}, "bridge": {"base", "po"}}, aliases)
        judge(what, problems, wanted)

    layout = ("## Layout\n\n- `src/`: the core.\n  - `base/`: helpers. Includes nothing of the project.\n"
              "  - `po/`: catalogs.\n    Builds on `base/`.\n  - `bridge/`: both. Builds on `po/`, `base/`; not on x.\n"
              "- `other/`: Builds on `po/`.\n\n## Next\n")
    expect_readme("a README that agrees", layout, "")
    expect_readme("a README that names a folder the table does not",
                  layout.replace("Builds on `base/`.", "Builds on `base/`, `bridge/`."), "Layout says po/ builds on base/, bridge/")
    expect_readme("a README without a folder", layout.replace("`bridge/`: both", "both"), "no bullet for bridge/")
    office = ("## Layout\n\n- `office/`: the worker.\n  - the top of `core/`: records. Includes nothing of the project.\n"
              "  - `core/Io/`: streams. Builds on the top of `core/`.\n"
              "  - `worker/`: the loop. Builds on the top of `core/`,\n    `core/Io/`.\n  - `tests/`: tests.\n")
    office_table = {"root": set(), "Io": {"root"}, "worker": {"root", "Io"}}
    office_aliases = {"core": "root", "core/Io": "Io"}
    for what, text, wanted in (
            ("a worker README that agrees", office, ""),
            ("a worker README with a folder more than the table",
             office.replace("`core/`,\n    `core/Io/`.", "`core/`,\n    `core/Io/`, `core/Text/`."),
             "Layout says worker/ builds on Io/, core/Text/, root/"),
            ("a worker README with a folder less than the table", office.replace("Builds on the top of `core/`.", "Builds on x."),
             "Layout says Io/ builds on nothing; the table: root/"),
            ("a worker README without a folder", office.replace("  - `core/Io/`: streams.", "  - streams:"), "no bullet for Io/")):
        expect_readme(what, text, wanted, "`office/`", office_table, office_aliases)

    problems = []
    check_table("CORE", CORE, problems)
    check_table("PYTHON", PYTHON, problems, CORE.keys())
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
    check_table("PYTHON", PYTHON, problems, CORE.keys())
    check_table("WORKER", WORKER, problems)
    check_core(problems)
    check_python(problems)
    check_worker(problems)
    check_all_readme(problems, README.read_text(encoding="utf-8"))
    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    print("include check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
