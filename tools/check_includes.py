#!/usr/bin/env python3
"""Keeps the include directions of the tree one-way: each folder may include only the folders
listed for it here, every listed folder is one it does include, the tables themselves hold no
cycle, and only native/quvex-format/python includes Python's headers. What a file includes is the
compiler's reading, not ours: every file of a checked tree is preprocessed with each command that
compiles it in the compile database of each configured preset (its compiler, defines and include
roots; keeping the include directives and the tree of files opened), and a header no source opens
with each command of its tree's sources. So a spelling the compiler accepts (digraphs, comments,
continuation lines, macros) is read as the compiler reads it, an include under a macro a preset
defines is seen, and an include is judged by the real path of the file the compiler opens
(through any link). Python's headers are known by their real path, under any name. An include must
name its file from its root as written, so one that climbs (`..`), starts at the filesystem's root
or is not folder-qualified is refused; so is one the compiler cannot find or a file it refuses, a
link in a checked tree, and a file of a kind the check does not know. `--self-test` plants cycles
and stray includes in a scratch tree and expects each refused."""
import collections
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULE = ROOT / "native/quvex-format"
SRC = MODULE / "src"
OFFICE = ROOT / "office"
README = ROOT / "README.md"
PRESETS = ROOT / "CMakePresets.json"
# The CPython headers the module builds with (tools/bootstrap.sh lays them out). Every tree is
# preprocessed with them searched last, after the build's own directories (so they find nothing
# the build would not), so that an include of one is known for what it is in every tree.
PYTHON_INCLUDE = [ROOT / ".deps/python3.14/usr/include/python3.14", ROOT / ".deps/python3.14/usr/include"]

# How the build compiles a file: the command without its input and outputs, run in its directory,
# and the arguments that search the Python headers last.
Command = collections.namedtuple("Command", "argv cwd python")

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

# The worker: "root" is the records, options and failures at the top of core/.
WORKER = {
    "root": set(),
    "Text": set(),
    "Io": {"root"},
    "Xml": {"root", "Io"},
    "Protocol": {"root", "Io", "Text"},
    "Packaging": {"root", "Io", "Text", "Xml"},
    "Paragraph": {"root", "Text", "Xml"},
    "Extraction": {"root", "Io", "Text", "Xml", "Packaging", "Paragraph"},
    "Reinsertion": {"root", "Io", "Text", "Xml", "Packaging", "Paragraph", "Extraction"},
    "worker": {"root", "Protocol", "Extraction", "Reinsertion"},
}

# Files of a checked tree that are no C++: the module's linker version script. Every other file is
# preprocessed, whatever its name; check_tree refuses a kind it does not know.
SOURCE_KINDS = {".hpp", ".cpp", ".h"}
OTHER_KINDS = {".map"}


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


# ---- what the compiler reads ----

# In the preprocessed text: a line marker (# line "file" flags: 1 a file opened, 2 back in the file
# that opened it) and an include directive as -dI repeats it, its operand macro-expanded.
LINE = re.compile(rb"^#[^\n]*", re.M)
MARKER = re.compile(rb'# \d+ "((?:[^"\\]|\\.)*)"((?: \d)*)')
# clang marks the directives it repeats with a comment.
DIRECTIVE = re.compile(rb'#(include|include_next|import) ([<"])(.*)[>"](?: /\* clang -E -dI \*/)?')
# On the error stream: -H's tree of the files opened, one dot a level.
OPENED = re.compile(r"^(\.+) (.*)$", re.M)
IGNORE_LIST = re.compile(r"/share/\w+_ignorelist\.txt$")
ERROR = re.compile(r"^.*\b(?:fatal )?error: .*$", re.M)


def unquoted(name):
    return re.sub(rb"\\(.)", rb"\1", name).decode("utf-8", "surrogateescape")


def compile_args(command, path):
    """The argument list that preprocesses `path` as `command` compiles, the Python headers searched
    last; a header is read as C++, as the sources that open it are."""
    return [*command.argv, *command.python, "-w", "-x", "c++", path]


def preprocess(path, command):
    """What the compiler reads in `path` under `command`: (directives, opened, faults). Each
    directive is [includer, word, kind, name, file opened], the files as the compiler names them;
    the file opened is None where the compiler skipped a file it had read before (or could not find
    one). `opened` is every file the compiler opened; `faults` what keeps the reading from being
    trusted: the compiler's errors, and line markers that do not follow its own tree of the files
    it opened (a #line directive, or a text that looks like a marker)."""
    try:
        run = subprocess.run(compile_args(command, path)[:-1] + ["-E", "-dI", "-H", path],
                             stdin=subprocess.DEVNULL, capture_output=True, cwd=command.cwd)
    except OSError as e:
        return [], set(), [f"cannot run {command.argv[0]}: {e}"]
    err = run.stderr.decode("utf-8", "replace")
    faults = [m.group().strip() for m in ERROR.finditer(err)]
    if run.returncode and not faults:
        faults.append(f"the compiler failed ({run.returncode})")
    directives, opened, stack, pending, prologue = [], [], None, None, False
    for line in LINE.finditer(run.stdout):
        marker = MARKER.fullmatch(line.group())
        if stack is None:
            # Before the file itself come the compiler's built-in and command-line parts.
            if marker:
                name, flag = unquoted(marker.group(1)), marker.group(2).split()
                prologue |= name in ("<command-line>", "<command line>")
                # g++ names the file afresh after its prologue, clang returns to it.
                if prologue and name == path and flag in ([], [b"2"]):
                    stack = [path]
            continue
        if not marker:
            d = DIRECTIVE.fullmatch(line.group())
            if d:
                pending = [stack[-1], d.group(1).decode(), d.group(2).decode(), unquoted(d.group(3)), None]
                directives.append(pending)
            continue
        name, flag = unquoted(marker.group(1)), marker.group(2).split()
        if b"1" in flag:
            if pending is None:
                faults.append(f"a line marker opens {name} where no include is")
                break
            pending[4] = name
            stack.append(name)
            opened.append((len(stack) - 1, name))
            pending = None
        elif b"2" in flag:
            pending = None
            if len(stack) < 2 or stack[-2] != name:
                faults.append(f"a line marker returns to {name}, which did not open {stack[-1]}")
                break
            stack.pop()
        elif name != stack[-1]:
            faults.append(f"a line marker renames {stack[-1]} {name}")
            break
    if stack is None:
        faults.append("the compiler's output holds no line marker of the file")
    # clang lists the sanitizers' ignore lists it loads among the files it opened.
    tree = [(len(m.group(1)), m.group(2)) for m in OPENED.finditer(err)
            if not (len(m.group(1)) == 1 and IGNORE_LIST.search(m.group(2)))]
    if not faults and tree != opened:
        faults.append("the line markers do not match the files the compiler opened")
    return directives, {p for _, p in tree}, faults


def search_dirs(command):
    """The compiler's own search lists under `command`: (quoted-only directories, angle-bracket ones)."""
    try:
        run = subprocess.run(compile_args(command, "-")[:-1] + ["-E", "-v", "-", "-o", os.devnull],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, cwd=command.cwd)
    except OSError as e:
        raise SystemExit(f"include check: cannot run {command.argv[0]}: {e}")
    quoted, angle, into = [], [], None
    for line in run.stderr.splitlines():
        if line.startswith('#include "..." search starts here'):
            into = quoted
        elif line.startswith("#include <...> search starts here"):
            into = angle
        elif line.startswith("End of search list"):
            into = None
        elif into is not None and line.startswith(" "):
            into.append(os.path.join(command.cwd, line.strip()))
    if not angle:
        raise SystemExit(f"include check: cannot read the search list of {shlex.join(command.argv)}:\n{run.stderr}")
    return quoted, angle


# ---- how the build compiles ----

# Arguments of a compile command that name its outputs or say what to make, not how to read.
OUTPUT_ARGS = {"-o", "-MF", "-MT", "-MQ"}
MODE_ARGS = {"-c", "-MD", "-MMD", "-MP"}


def build_dirs(presets=PRESETS, root=ROOT):
    """(name, build directory) of each configure preset of CMakePresets.json."""
    out = []
    for p in json.loads(presets.read_text(encoding="utf-8")).get("configurePresets", []):
        if p.get("hidden"):
            continue
        d = p.get("binaryDir", "").replace("${sourceDir}", str(root)).replace("${presetName}", p["name"])
        out.append((p["name"], pathlib.Path(d) if d else None))
    return out


def compile_commands(builds, python_include, problems):
    """Each file's compile commands over every build: {real path: {Command}}. `builds` is
    (name, build directory) each; one without a compile database is a problem, as the files it
    compiles could not be read as it compiles them."""
    python = tuple(f for d in python_include for f in ("-idirafter", os.path.realpath(d)))
    commands = {}
    for name, build in builds:
        database = build / "compile_commands.json" if build else None
        if database is None or not database.is_file():
            problems.append(f"preset {name}: no compile database ({database or 'no binaryDir'}); "
                            f"configure it first: cmake --preset {name}")
            continue
        for entry in json.loads(database.read_text(encoding="utf-8")):
            cwd = entry["directory"]
            real = os.path.realpath(os.path.join(cwd, entry["file"]))
            args = entry.get("arguments") or shlex.split(entry["command"])
            argv, skip = [], False
            for a in args:
                if skip:
                    skip = False
                elif a in OUTPUT_ARGS:
                    skip = True
                elif a in MODE_ARGS or a.startswith("-o") and len(a) > 2 or \
                        not a.startswith("-") and os.path.realpath(os.path.join(cwd, a)) == real:
                    pass
                else:
                    argv.append(a)
            command = Command(tuple(argv), cwd, python)
            # A unity build compiles its sources through a generated file; each is read by itself
            # under that file's command, as a build without unity would read it.
            for source in unity_sources(real, build) or [real]:
                commands.setdefault(source, set()).add(command)
    return commands


UNITY_INCLUDE = re.compile(r'#include "([^"]+)"')


def unity_sources(real, build):
    """The sources a CMake unity file of `build` gathers, or None where `real` is no such file."""
    path = pathlib.Path(real)
    if path.parent.name != "Unity" or not path.name.startswith("unity_") or \
            not under(real, os.path.realpath(build)):
        return None
    try:
        text = path.read_text(encoding="utf-8")
    except OSError:
        return None
    if not text.startswith("/* generated by CMake */"):
        return None
    return [os.path.realpath(m.group(1)) for m in UNITY_INCLUDE.finditer(text)]


def lookup(kind, name, includer, dirs):
    """The file an include names, found as the compiler finds it (the includer's directory first for a
    quoted one, then the search lists), or None. Used for the includes the compiler skipped as read
    before; it gives the compiler's own answer for every include the compiler opened (checked)."""
    quoted, angle = dirs
    if name.startswith("/"):
        return name if os.path.isfile(name) else None
    for d in ([os.path.dirname(includer)] + quoted + angle if kind == '"' else angle):
        candidate = os.path.join(d, name)
        if os.path.isfile(candidate):
            return candidate
    return None


def is_python(real, repo):
    """Whether a real path is one of Python's headers: under a directory that holds Python.h or is
    named for a Python version (pyconfig.h lies beside the others, in one of these). Inside the
    repository only its own folders count, not the folders it lies in."""
    parents = pathlib.Path(real).parents
    if real.startswith(repo + os.sep):
        parents = [d for d in parents if str(d).startswith(repo + os.sep)]
    return any((d / "Python.h").is_file() or re.fullmatch(r"python\d+\.\d+\w*", d.name) for d in parents)


def normalised(name):
    """`name` with "." and empty parts dropped, or None when it climbs or starts at the root."""
    if name.startswith("/"):
        return None
    parts = name.split("/")
    if ".." in parts:
        return None
    return "/".join(p for p in parts if p not in ("", "."))


def walk(top, prefix, problems, label):
    """(real path, name) of every file under `top`, its name `prefix` + its path from `top`. A link
    is refused and not followed: a file of the tree is where it is."""
    out = []
    for folder, dirs, files in os.walk(top):
        for d in list(dirs):
            if os.path.islink(os.path.join(folder, d)):
                problems.append(f"{label}{prefix}{os.path.relpath(os.path.join(folder, d), top)}: a link")
                dirs.remove(d)
        for f in files:
            path = os.path.join(folder, f)
            rel = prefix + pathlib.Path(os.path.relpath(path, top)).as_posix()
            if os.path.islink(path):
                problems.append(f"{label}{rel}: a link")
            else:
                out.append((os.path.realpath(path), rel))
    return sorted(out, key=lambda f: f[1])


def jobs():
    return max(1, len(os.sched_getaffinity(0)))


def check_tree(problems, label, files, table, folder_of, place, commands, repo, python_allowed=False):
    """The includes of `files` (real path, name from the tree's root) against `table`, as the
    compiler reads them under each of `commands` ({real path: {Command}}, see compile_commands)
    that compiles them. `folder_of(name)` is a file's table key (None: outside every
    folder); `place(real)` the (key, name from its root) of a file this tree's includes may reach,
    or None; `repo` the real path of the repository, whose other files no include reaches.
    Answers nothing; appends to `problems`."""
    names = dict(files)
    edges = {real: set() for real in names}
    # A source is read as each build compiles it; a header where a source opens it, in the
    # source's context. A header no source opens, and a source no build compiles, is read by
    # itself under each command of the tree's sources.
    texts = {real for real, rel in files if pathlib.Path(rel).suffix not in OTHER_KINDS}
    sources = [(real, c) for real in sorted(texts) for c in sorted(commands.get(real, ()))]
    tree_commands = sorted({c for _, c in sources})
    if not tree_commands:
        problems.append(f"{label}: no compile database compiles a file of this tree")
    with concurrent.futures.ThreadPoolExecutor(jobs()) as pool:
        dirs = dict(zip(tree_commands, pool.map(search_dirs, tree_commands)))
        read = list(pool.map(lambda job: preprocess(*job), sources))
        reached = {os.path.realpath(p) for _, opened, _ in read for p in opened} | {real for real, _ in sources}
        alone = [(real, c) for real in sorted(texts - reached) for c in tree_commands]
        read += pool.map(lambda job: preprocess(*job), alone)
    faulted = set()
    for (real, command), (directives, opened, faults) in zip(sources + alone, read):
        for fault in faults:
            if (real, fault) not in faulted:
                faulted.add((real, fault))
                problems.append(f"{label}{names[real]}: {fault}")
        opened_real = {os.path.realpath(p) for p in opened} | {real}
        for includer, word, kind, name, target in directives:
            real_includer = os.path.realpath(includer)
            if real_includer not in names:
                continue
            # The includer's directory as the compiler has it (through any link) starts a quoted search.
            found = lookup(kind, name, includer, dirs[command])
            includer = real_includer
            if target is not None:
                target = os.path.realpath(target)
                if word != "include_next" and (found is None or os.path.realpath(found) != target):
                    problems.append(f"{label}{names[includer]}: the check finds {name} elsewhere than the compiler")
            elif found is not None:
                target = os.path.realpath(found)
                if target not in opened_real:
                    problems.append(f"{label}{names[includer]}: cannot tell which file {name} opens")
            edges[includer].add((kind, name, target))

    used = {folder: set() for folder in table}
    seen = set()
    for real, rel in files:
        folder = folder_of(rel)
        if folder not in table:
            problems.append(f"{label}{rel}: not in a known folder")
            continue
        seen.add(folder)
        if pathlib.Path(rel).suffix not in SOURCE_KINDS | OTHER_KINDS:
            suffix = pathlib.Path(rel).suffix or "no suffix"
            problems.append(f"{label}{rel}: a file of a kind the check does not know ({suffix})")
        allowed = table[folder] | {folder}
        for kind, written, target in sorted(edges[real], key=lambda e: (e[1], e[0])):
            shown = f'"{written}"' if kind == '"' else f"<{written}>"
            name = normalised(written)
            if name is None:
                problems.append(f"{label}{rel}: include {shown} climbs out of its root")
                continue
            if target is None:
                problems.append(f"{label}{rel}: include {shown} names no file the compiler finds")
                continue
            placed = place(target)
            if placed is None:
                if is_python(target, repo):
                    if not python_allowed:
                        problems.append(f"{label}{rel}: includes Python.h or one of its headers: {shown}")
                elif target == repo or target.startswith(repo + os.sep):
                    problems.append(f"{label}{rel}: include {shown} opens {os.path.relpath(target, repo)}, "
                                    "which is no file this tree may include")
                elif kind == '"':
                    problems.append(f"{label}{rel}: include {shown} is not folder-qualified (it opens {target})")
                continue
            key, opens = placed
            if name != opens:
                problems.append(f"{label}{rel}: include {shown} "
                                + ("is not folder-qualified" if "/" not in name else f"opens {opens}"))
            if key is None:
                problems.append(f"{label}{rel}: include {shown} opens {opens}, which is in no folder")
            elif key not in allowed:
                problems.append(f"{label}{rel}: {folder}/ may not include {opens}")
            elif key != folder:
                used[folder].add(key)
    for folder in sorted(table):
        if folder not in seen:
            problems.append(f"{label}: the table lists {folder}/, which holds no file")
            continue
        for d in sorted(table[folder] - used[folder]):
            problems.append(f"{label}: {folder}/ is listed as building on {d}/ but includes nothing of it")


def under(real, top):
    """`real`'s path from the real directory `top` as a name, or None when it lies elsewhere."""
    top = os.path.realpath(top)
    return pathlib.Path(os.path.relpath(real, top)).as_posix() if real.startswith(top + os.sep) else None


def core_folder(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else None


def check_core(problems, commands, src=SRC, table=CORE, repo=ROOT):
    def place(real):
        rel = under(real, src)
        return None if rel is None else (core_folder(rel), rel)

    check_tree(problems, "src/", walk(src, "", problems, "src/"), table, core_folder, place, commands,
               os.path.realpath(repo))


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


def check_python(problems, commands, module=MODULE, table=PYTHON, core=CORE, repo=ROOT):
    src = module / "src"

    def place(real):
        rel = under(real, module / "python")
        if rel is not None:
            return python_folder("python/" + rel, core), "python/" + rel
        rel = under(real, src)
        return None if rel is None else (python_folder(rel, core), rel)

    # The core's folders are checked as include targets only; they hold none of these files.
    check_tree(problems, "", walk(module / "python", "python/", problems, ""), table,
               lambda rel: python_folder(rel, core), place, commands, os.path.realpath(repo), python_allowed=True)


def worker_folder(rel):
    """The WORKER key of a path relative to office/ (a file or an include), or None."""
    parts = rel.split("/")
    if parts[0] == "worker":
        return "worker"
    if parts[0] == "core":
        return "root" if len(parts) == 2 else parts[1]
    return None


def check_worker(problems, commands, office=OFFICE, table=WORKER, repo=ROOT):
    def place(real):
        rel = under(real, office)
        return None if rel is None or rel.split("/")[0] not in ("core", "worker") else (worker_folder(rel), rel)

    files = [f for top in ("core", "worker") for f in walk(office / top, top + "/", problems, "office/")]
    check_tree(problems, "office/", files, table, worker_folder, place, commands, os.path.realpath(repo))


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

    class Link(str):
        """A planted symbolic link to the path it holds."""

    def planted(files, under=""):
        """A scratch repository: `files` under its folder `under` ("{src}" in a text: the real path
        of that folder), and a Python prefix of its own (answered: the directory, the top of the
        files, the Python include directories)."""
        tmp = tempfile.TemporaryDirectory()
        repo = pathlib.Path(tmp.name)
        top = repo / under
        python_include = [repo / "py/include/python3.14", repo / "py/include"]
        # The compiler takes two files that say the same under #pragma once for one: each says its own.
        for rel, text in dict(files, **{"../py/include/python3.14/Python.h": "#pragma once\n// Python\n",
                                        "../py/include/python3.14/object.h": "#pragma once\n// object\n"}).items():
            path = top / rel if not rel.startswith("../py/") else repo / rel[3:]
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(text, Link):
                path.symlink_to(text)
            else:
                path.write_text(text.replace("{src}", os.path.realpath(top)), encoding="utf-8")
        return tmp, top, python_include

    # The flags of a planted preset's compile commands, beside the include roots.
    release = (("release", ["-O2", "-DNDEBUG"]),)

    def planted_commands(tmp, top, roots, python_include, problems, presets=release, system=()):
        """A compile database for each of `presets` in the scratch repository: every source under
        `top` compiled with the include `roots` (from `top`), the `system` include directories and
        the preset's flags; answers compile_commands of them."""
        repo = pathlib.Path(tmp.name)
        builds = []
        for name, flags, *unity in presets:
            build = repo / "build" / name
            build.mkdir(parents=True, exist_ok=True)
            entries, gathered = [], []
            for folder, _, names in os.walk(top):
                for f in sorted(names):
                    path = os.path.join(folder, f)
                    if f.endswith(".cpp") and not os.path.islink(path):
                        gathered.append(path)
            # A unity preset compiles its sources through one file CMake generates.
            if unity:
                unity_file = build / "CMakeFiles/t.dir/Unity/unity_0_cxx.cxx"
                unity_file.parent.mkdir(parents=True)
                unity_file.write_text("/* generated by CMake */\n\n" + "".join(f'#include "{p}"\n' for p in gathered),
                                      encoding="utf-8")
                gathered = [str(unity_file)]
            for path in gathered:
                argv = ["g++", *flags, *(f"-I{top / r}" for r in roots),
                        *(a for d in system for a in ("-isystem", str(d))), "-std=c++20", "-o", "x.o", "-c", path]
                entries.append({"directory": str(build), "command": shlex.join(argv), "file": path})
            (build / "compile_commands.json").write_text(json.dumps(entries), encoding="utf-8")
            builds.append((name, build))
        return compile_commands(builds, python_include, problems)

    def judge(what, problems, wanted):
        """`wanted`: a part of the problem expected, a tuple of them (each expected), or "" for none."""
        if not wanted:
            if problems:
                failures.append(f"{what}: expected no problem, got {problems}")
            return
        for w in (wanted,) if isinstance(wanted, str) else wanted:
            if not any(w in p for p in problems):
                failures.append(f"{what}: expected a problem with {w!r}, got {problems}")

    def expect(what, table, files, wanted, presets=release):
        tmp, src, python_include = planted(files, "src")
        with tmp:
            problems = []
            check_table("planted", table, problems)
            commands = planted_commands(tmp, src, [""], python_include, problems, presets)
            check_core(problems, commands, src, table, tmp.name)
        judge(what, problems, wanted)

    one_way = {"base": set(), "po": {"base"}, "interchange": {"base"}, "bridge": {"base", "po", "interchange"}}
    files = {
        "po/a.hpp": '#include "base/x.hpp"\n',
        "interchange/b.hpp": '#include "base/x.hpp"\n',
        "bridge/c.cpp": '#include "po/a.hpp"\n#include "interchange/b.hpp"\n#include <base/x.hpp>\n',
        "base/x.hpp": "#pragma once\n#include <stddef.h>\n#include <sys/types.h>\n",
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
    for include in ("<Python.h>", "<python3.14/Python.h>", "<object.h>"):
        expect(f"Python.h in the core: {include}", one_way, dict(files, **{"po/e.cpp": f"#include {include}\n"}),
               "includes Python.h")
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
    # What the compiler reads as an include directive, whatever the spelling.
    for text in ('%:include "interchange/b.hpp"\n', '\f#include "interchange/b.hpp"\n',
                 '/* a note */ #include "interchange/b.hpp"\n', '#define PO_HEADER "interchange/b.hpp"\n#include PO_HEADER\n',
                 "#define QUOTED(x) #x\n#include QUOTED(interchange/b.hpp)\n",
                 '#include "po/a.hpp"\n#include "base/x.hpp"\n#include "interchange/b.hpp"\n'):
        expect(f"an include in a spelling the compiler reads: {text!r}", one_way, dict(files, **{"po/d.cpp": text}),
               "po/ may not include interchange/b.hpp")
    for text in ("#include PO_HEADER\n", "#include QUOTED(interchange/b.hpp)\n", "#  include\tPATH /* po */\n"):
        expect(f"a macro include that names nothing: {text!r}", one_way, dict(files, **{"po/d.cpp": text}),
               "#include expects")
    expect("an include the compiler cannot find", one_way, dict(files, **{"po/d.cpp": '#include "po/nowhere.hpp"\n'}),
           ('include "po/nowhere.hpp" names no file the compiler finds', "No such file"))
    # The compiler skips a file it has read: the include is still one of the file's own.
    skipped = dict(files, **{"base/x.hpp": '#pragma once\n#include "interchange/b.hpp"\n',
                             "interchange/b.hpp": "#pragma once\nint b;\n",
                             "po/d.cpp": '#include "base/x.hpp"\n#include "interchange/b.hpp"\n'})
    expect("an include of a file already read through another", dict(one_way, base={"interchange"}, interchange=set()),
           skipped, "po/ may not include interchange/b.hpp")
    # A link is followed to the file it is.
    for what, links, include in (("a linked header", {"interchange/alias.hpp": Link("../po/a.hpp")}, "interchange/alias.hpp"),
                                 ("a linked folder", {"interchange/pox": Link("../po")}, "interchange/pox/a.hpp")):
        expect(what, one_way, dict(files, **links, **{"interchange/e.cpp": f'#include "{include}"\n'}),
               (f"{next(iter(links))}: a link", "interchange/ may not include po/a.hpp", f'include "{include}" opens po/a.hpp'))
    expect("a file outside the tree", one_way, dict(files, **{"../elsewhere/f.hpp": "\n",
                                                               "po/d.cpp": '#include "po/f.hpp"\n',
                                                               "po/f.hpp": Link("../../elsewhere/f.hpp")}),
           ('opens elsewhere/f.hpp, which is no file this tree may include', "po/f.hpp: a link"))
    # Line markers are the compiler's account of which file a line is in; one of the file's own
    # making does not move an include into another file.
    for text in ('#line 1 "{src}/base/x.hpp"\n#include "interchange/b.hpp"\n',
                 '# 1 "{src}/base/x.hpp" 1\n#include "interchange/b.hpp"\n',
                 'const char* s = R"(\n#include "base/x.hpp"\n# 1 "{src}/base/x.hpp" 1\n)";\n#include "interchange/b.hpp"\n'):
        expect(f"a line marker of the file's own: {text!r}", one_way, dict(files, **{"po/d.cpp": text}),
               "line marker")
    expect("an include in a file of an unknown kind", one_way,
           dict(files, **{"po/table.inc": '#include "interchange/b.hpp"\n'}),
           ("po/table.inc: a file of a kind the check does not know (.inc)", "po/ may not include interchange/b.hpp"))
    expect("a file without a suffix", one_way, dict(files, **{"po/notes": "text\n"}), "does not know (no suffix)")
    expect("an unqualified include", one_way, dict(files, **{"po/e.cpp": '#include "a.hpp"\n'}), "not folder-qualified")
    expect("an allowance no include uses", dict(one_way, po={"base", "interchange"}), files,
           "po/ is listed as building on interchange/ but includes nothing of it")
    expect("a listed folder without files", dict(one_way, extra={"base"}), files, "extra/, which holds no file")
    # The build's flags decide what a file includes: an include under a macro a preset defines is
    # seen, whether a source opens the header or no source does, and whichever preset defines it.
    conditional = dict(files, **{"base/char_classes.hpp": '#pragma once\n#ifdef NDEBUG\n#include "po/po_document.hpp"\n#endif\n',
                                 "po/po_document.hpp": '#pragma once\n#include "base/x.hpp"\n'})
    opened = dict(conditional, **{"base/char_classes.cpp": '#include "base/char_classes.hpp"\n'})
    debug_release = (("debug", ["-O0"]), ("release", ["-O2", "-DNDEBUG"]))
    for what, tree in (("opened by a source", opened), ("read by itself", conditional)):
        for presets in (release, debug_release):
            expect(f"an include under NDEBUG, {what}, presets {[p for p, _ in presets]}", one_way, tree,
                   "base/ may not include po/po_document.hpp", presets)
    expect("an include under a macro no preset defines", one_way, opened, "", (("debug", ["-O0"]),))
    # A unity build's sources are read one by one under its generated file's command.
    unity = (("unity", ["-O2", "-DNDEBUG"], True),)
    expect("a unity preset, a clean tree", one_way, files, "", unity)
    expect("a unity preset, an include under NDEBUG", one_way, opened, "base/ may not include po/po_document.hpp",
           unity)
    tmp, src, python_include = planted(files, "src")
    with tmp:
        problems = []
        compile_commands([("release", pathlib.Path(tmp.name) / "build/release")], python_include, problems)
    judge("a preset not configured", problems, "preset release: no compile database")

    def expect_python(what, files, wanted):
        core = {"base": set(), "model": {"base"}}
        table = {"binding": {"base"}, "host": {"binding", "model"}, "module": {"binding", "host", "model"}}
        tmp, top, python_include = planted(files)
        with tmp:
            problems = []
            check_table("planted", table, problems, core.keys())
            commands = planted_commands(tmp, top, ["", "src"], python_include, problems, system=python_include)
            check_python(problems, commands, top, table, core, tmp.name)
        judge(what, problems, wanted)

    surface = {
        "python/binding/api.hpp": '#include <Python.h>\n#include "base/x.hpp"\n',
        "python/host/classes.hpp": '#include "python/binding/api.hpp"\n#include "model/r.hpp"\n',
        "python/reader.cpp": '#include "python/binding/api.hpp"\n#include "python/host/classes.hpp"\n'
                             '#include "python/units.hpp"\n#include "model/r.hpp"\n',
        "python/units.hpp": '#include "python/binding/api.hpp"\n',
        "python/binding/module.map": "{ global: PyInit_*; local: *; };\n",
        "src/base/x.hpp": "#pragma once\nint x;\n",
        "src/model/r.hpp": '#pragma once\n#include "base/x.hpp"\n',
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
        tmp, top, python_include = planted(files)
        with tmp:
            problems = []
            check_table("planted", table, problems)
            commands = planted_commands(tmp, top, [""], python_include, problems)
            check_worker(problems, commands, top, table, tmp.name)
        judge(what, problems, wanted)

    worker = {
        "core/Records.hpp": "#include <string>\n",
        "core/Io/Stream.hpp": '#include "core/Records.hpp"\n',
        "core/Extraction/Units.cpp": '#include "core/Io/Stream.hpp"\n#include <core/Records.hpp>\n',
        "core/Extraction/Units.hpp": '#include "core/Records.hpp"\n',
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
    if not (PYTHON_INCLUDE[0] / "Python.h").is_file():
        problems.append(f"no Python.h in {PYTHON_INCLUDE[0]} (tools/bootstrap.sh lays it out)")
    check_table("CORE", CORE, problems)
    check_table("PYTHON", PYTHON, problems, CORE.keys())
    check_table("WORKER", WORKER, problems)
    commands = compile_commands(build_dirs(), PYTHON_INCLUDE, problems)
    check_core(problems, commands)
    check_python(problems, commands)
    check_worker(problems, commands)
    check_all_readme(problems, README.read_text(encoding="utf-8"))
    problems = list(dict.fromkeys(problems))
    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    print("include check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
