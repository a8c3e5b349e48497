"""The module inside someone else's process: no threads of its own, the collector pause (nested,
concurrent, across forks), sub-interpreters beside it, and readers open across a fork."""

import gc
import json
import subprocess
import threading

import pytest
from interpreter import interpreter

import quvex.data.structure as structure
from quvex import _movaro as m

# Shared by the scripts that run in an interpreter of their own.
PRELUDE = r"""
import gc, json, os, sys, threading, time, traceback, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # forks with a second thread alive
import quvex.data.structure as structure
from quvex import _movaro as m

def document(units):
    body = "".join(f'<trans-unit id="u{i}"><source>source text {i}</source>'
                   f'<target state="translated">target text {i}</target></trans-unit>' for i in range(units))
    return ('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
            f'<file original="app.po" source-language="en" target-language="de"><body>{body}</body></file></xliff>').encode()

def whole(s, units):
    return len(s.data) == units and s.data[f"u{units - 1}"].target == f"target text {units - 1}"

def threads():
    return len(os.listdir("/proc/self/task")), threading.active_count()
"""


def run_script(body, *args, timeout=120, first=""):
    # `first` runs before the module is imported.
    out = subprocess.run([interpreter(), "-c", first + PRELUDE + body, *args], capture_output=True, text=True,
                         timeout=timeout)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout


def xliff(units):
    body = "".join(f'<trans-unit id="u{i}"><source>s{i}</source><target state="translated">t{i}</target></trans-unit>'
                   for i in range(units))
    return ('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"><file original="a" '
            f'source-language="en" target-language="de"><body>{body}</body></file></xliff>').encode()


def test_no_thread_exists_during_or_after_large_builds():
    out = run_script(r"""
import tempfile
seen = [threads()]

class Counts(structure.Data):
    def __init__(self, source, *rest):
        super().__init__(source, *rest)
        if source.endswith("000"):
            seen.append(threads())

structure.Data = Counts
doc = document(20000)
kept = [m.materialize_interchange_bytes(doc, "xliff")]
with tempfile.NamedTemporaryFile(suffix=".xlf") as f:
    f.write(doc)
    f.flush()
    kept.append(m.materialize_interchange(f.name, "xliff"))
    r = m.Reader(f.name, "xliff")
    while batch := r.read_data_batch(256):
        kept.append(batch)
d = structure.Data("Open %s and choose %d", None, {"de": structure.TargetData("Öffnen %s, %d")})
kept += [m.project_data_placeholders(d, syntaxes=["c-printf"], auto_detect=False) for _ in range(3000)]
assert all(whole(s, 20000) for s in kept[:2]) and len(seen) > 40
time.sleep(0.1)
seen.append(threads())
print(json.dumps(seen))
""")
    assert set(map(tuple, json.loads(out))) == {(1, 1)}


def test_sub_interpreters_with_their_own_gil_churn_beside_a_materialize_loop():
    # Three isolated interpreters, none importing the module, make and drop objects for 10 s while
    # the main one builds documents: nothing of the module may reach into their allocators.
    out = run_script(r"""
from concurrent import interpreters
CHURN = '''
import time
end = time.monotonic() + 10
while time.monotonic() < end:
    kept = [[i, str(i), (i, i)] for i in range(100_000)]
    del kept
'''
subs = [interpreters.create() for _ in range(3)]
churners = [threading.Thread(target=s.exec, args=(CHURN,)) for s in subs]
for t in churners:
    t.start()
doc, builds = document(3000), 0
end = time.monotonic() + 10
while time.monotonic() < end:
    assert whole(m.materialize_interchange_bytes(doc, "xliff"), 3000)
    builds += 1
for t in churners:
    t.join()
for s in subs:
    s.close()
print(builds)
""", timeout=180)
    assert int(out) > 0


@pytest.mark.parametrize("forker", ["second thread", "building thread"])
def test_a_fork_mid_build_gives_a_child_with_the_collector_on(forker):
    # The child builds and frees a million reference cycles: with the collector left off they
    # would keep some 100 MiB.
    run_script(r"""
forker = sys.argv[1]
reached, forked = threading.Event(), threading.Event()
child = None

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

def child_checks(built):
    try:
        if not gc.isenabled():
            return 2
        if built is not None and not whole(built, 20000):
            return 3
        if not whole(m.materialize_interchange_bytes(document(2000), "xliff"), 2000) or not gc.isenabled():
            return 4
        before = rss()
        for _ in range(1_000_000):
            cycle = []
            cycle.append(cycle)
        del cycle
        return 0 if rss() - before < 32 << 20 else 5
    except BaseException:
        traceback.print_exc()
        return 6

def fork():
    global child
    child = os.fork()

class Forks(structure.Data):
    def __init__(self, source, *rest):
        super().__init__(source, *rest)
        if source != "source text 5000":
            return
        if forker == "building thread":
            fork()
        else:
            reached.set()
            forked.wait(30)  # the GIL is free meanwhile

def second_thread():
    reached.wait(30)
    fork()
    if child == 0:
        os._exit(child_checks(None))
    forked.set()

if forker == "second thread":
    threading.Thread(target=second_thread).start()
structure.Data = Forks
assert gc.isenabled()
built = m.materialize_interchange_bytes(document(20000), "xliff")
if child == 0:
    os._exit(child_checks(built))
assert child, "no fork happened"
code = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
assert code == 0, f"the child failed its check {code}"
assert whole(built, 20000) and gc.isenabled()
""", forker)


@pytest.fixture
def collector():
    was = gc.isenabled()
    yield
    (gc.enable if was else gc.disable)()


class SeesCollector(structure.Data):
    seen = []
    nested = False

    def __init__(self, source, *rest):
        super().__init__(source, *rest)
        SeesCollector.seen.append(gc.isenabled())
        if SeesCollector.nested:
            # A build started by host code within a build.
            SeesCollector.nested = False
            m.materialize_interchange_bytes(xliff(3), "xliff")


class Refuses(structure.Data):
    def __init__(self, source, *rest):
        raise LookupError(source)


def read_batches(tmp_path):
    path = tmp_path / "doc.xlf"
    path.write_bytes(xliff(600))
    r = m.Reader(str(path), "xliff")
    return r.read_data_batch(256) + r.read_data_batch(256)


PROJECTED = structure.Data("a %s")
BUILDS = {
    "materialize": lambda tmp_path: m.materialize_interchange_bytes(xliff(600), "xliff"),
    "reader": read_batches,
    "project": lambda tmp_path: m.project_data_placeholders(PROJECTED, syntaxes=["c-printf"]),
}


@pytest.mark.parametrize("build", BUILDS)
@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("nested", [False, True])
def test_builds_pause_the_collector_and_leave_the_applications_setting(tmp_path, monkeypatch, collector, build,
                                                                       enabled, nested):
    monkeypatch.setattr(structure, "Data", SeesCollector)
    (gc.enable if enabled else gc.disable)()
    SeesCollector.seen, SeesCollector.nested = [], nested
    BUILDS[build](tmp_path)
    assert SeesCollector.seen and not any(SeesCollector.seen)
    assert gc.isenabled() == enabled
    monkeypatch.setattr(structure, "Data", Refuses)
    with pytest.raises(LookupError):
        BUILDS[build](tmp_path)
    assert gc.isenabled() == enabled


@pytest.mark.parametrize("enabled", [True, False])
def test_concurrent_builds_share_one_pause(collector, enabled):
    # The builds overlap (each releases the GIL while it reads): the collector stays off until the
    # last ends, and is on after it only when it was on before.
    (gc.enable if enabled else gc.disable)()
    doc, errors = xliff(3000), []

    def run():
        try:
            for _ in range(5):
                m.materialize_interchange_bytes(doc, "xliff")
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    workers = [threading.Thread(target=run) for _ in range(3)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    assert not errors and gc.isenabled() == enabled


def test_the_application_switching_the_collector_on_within_a_build_is_kept(monkeypatch, collector):
    # The collector is off when the outer build begins; host code turns it on, then starts a build
    # of its own: the collector is on once both have ended, as the application last set it.
    class SwitchesOn(structure.Data):
        done = False

        def __init__(self, source, *rest):
            super().__init__(source, *rest)
            if not SwitchesOn.done:
                SwitchesOn.done = True
                gc.enable()
                m.materialize_interchange_bytes(xliff(3), "xliff")

    gc.disable()
    monkeypatch.setattr(structure, "Data", SwitchesOn)
    m.materialize_interchange_bytes(xliff(10), "xliff")
    assert gc.isenabled()


@pytest.mark.parametrize("reader", ["Reader", "materialize_interchange", "PoReader", "CsvReader"])
def test_a_reader_open_across_a_fork_reads_the_same_units_in_parent_and_child(reader):
    # The child reads to the end first, then the parent: a shared file offset would leave the
    # parent at the end of the file, or in the middle of a unit.
    out = run_script(r"""
import csv, tempfile
reader, units = sys.argv[1], 20000
folder = tempfile.mkdtemp()
path = os.path.join(folder, "doc")
if reader == "PoReader":
    with open(path, "w") as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        f.write("".join(f'msgid "source text {i}"\nmsgstr "target text {i}"\n\n' for i in range(units)))
elif reader == "CsvReader":
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows([["id", "source", "target"]] + [[f"u{i}", f"source text {i}", f"target text {i}"]
                                                                for i in range(units)])
else:
    with open(path, "wb") as f:
        f.write(document(units))

child = None

def fork_and_wait():
    # In the parent: returns once the child has read everything.
    global child
    child = os.fork()
    if child:
        code = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
        assert code == 0, f"the child failed: {code}"

def finish(seen):
    if child == 0:
        with open(path + ".child", "w") as f:
            json.dump(seen, f)
        os._exit(0)
    with open(path + ".child") as f:
        print(json.dumps([seen, json.load(f)]))

def texts(batch):
    return [repr(item) for item in batch]

if reader == "materialize_interchange":
    class Forks(structure.Data):
        def __init__(self, source, *rest):
            super().__init__(source, *rest)
            if source == "source text 5000":
                fork_and_wait()
    structure.Data = Forks
    s = m.materialize_interchange(path, "xliff")
    finish([len(s.data), s.data["u19999"].target])
else:
    if reader == "Reader":
        r = m.Reader(path, "xliff")
        read = lambda: r.read_data_batch(256)
    elif reader == "PoReader":
        r = m.PoReader(path)
        read = lambda: r.read_batch(256)
    else:
        class Layout:
            source_column, target_columns, id_column, status_column, comment_column = 1, {"de": 2}, 0, -1, -1
            extra_columns, has_header, include_header_as_data = {}, True, False
        r = m.CsvReader(path)
        r.configure(Layout())
        read = lambda: r.read_batch(batch_size=256)
    seen = [texts(read()), texts(read())]
    fork_and_wait()
    while batch := read():
        seen.append(texts(batch))
    finish(seen)
""", reader)
    parent, child = json.loads(out)
    assert parent == child
    if reader == "materialize_interchange":
        assert parent == [20000, "target text 19999"]
    else:
        assert sum(map(len, parent)) >= 20000


def test_the_module_exports_its_init_function_only_and_links_no_allocator_library():
    defined = subprocess.run(["nm", "-D", "--defined-only", m.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in defined.stdout.splitlines()] == ["PyInit__movaro"]
    libraries = subprocess.run(["ldd", m.__file__], capture_output=True, text=True, check=True).stdout
    assert not any(name in libraries for name in ("mimalloc", "jemalloc", "tcmalloc")), libraries


# What a fork child says when it uses what the parent's files belong to.
FORK_REFUSAL = "belongs to the process that created it, not to this fork child"

# Run in a script: `report(seen)` in the child ends it with its observations kept in child.json;
# in the parent it answers them once the child has ended normally.
FORK_HELPERS = r"""
import tempfile
folder = tempfile.mkdtemp()

def outcome(step):
    try:
        step()
        return "returned"
    except Exception as e:
        return f"{type(e).__name__}: {e}"

def report(child, seen=None):
    if child == 0:
        with open(os.path.join(folder, "child.json"), "w") as f:
            json.dump(seen, f)
        os._exit(0)
    assert os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0
    with open(os.path.join(folder, "child.json")) as f:
        return json.load(f)

def read(path):
    with open(path, "rb") as f:
        return f.read()
"""


def test_a_writer_open_across_a_fork_writes_removes_and_closes_in_the_parent_only():
    out = run_script(FORK_HELPERS + r"""
def write(path, fork):
    w = m.QuvexWriter(path, "en", None, ["de"], "0.1", "", "", None, None, [], {})
    seen = None
    for i in range(100):
        if fork and i == 50:
            child = os.fork()
            if child == 0:
                steps = [lambda: w.write("c", structure.Data("child")), lambda: w.write_batch([]), w.close, w.abort]
                seen = [outcome(step) for step in steps]
                del w
                gc.collect()
                # A normal exit drops whatever else of the parent the child holds.
                with open(os.path.join(folder, "child.json"), "w") as f:
                    json.dump(seen, f)
                sys.exit(0)
            seen = report(child)
        w.write(f"u{i}", structure.Data(f"source {i}"))
    w.close()
    return seen

write(os.path.join(folder, "expected.qvx"), False)
seen = write(os.path.join(folder, "out.qvx"), True)
print(json.dumps([seen, read(os.path.join(folder, "out.qvx")) == read(os.path.join(folder, "expected.qvx")),
                  sorted(os.listdir(folder))]))
""")
    seen, same, names = json.loads(out)
    assert seen == [f"RuntimeError: Quvex writer {FORK_REFUSAL}"] * 4
    assert same
    assert names == ["child.json", "expected.qvx", "out.qvx"]


# A call that runs long enough for a timer's signal to come in its middle; each writes `dst`. A call
# that runs without the GIL looks at the signals every 50 ms, so it is given units for several times that.
MID_CALL = {
    "convert_interchange": ("xliff", 'm.convert_interchange(src, dst, "xliff", "po")', 200000),
    "export_base_po": ("po", "m.export_base_po(doc, dst)", 30000),
    "export_base_po_interchange": ("po", 'm.export_base_po_interchange(doc, dst, "xliff")', 30000),
}


@pytest.mark.parametrize("call", MID_CALL)
def test_a_fork_in_a_signal_handler_mid_call_leaves_the_call_to_the_parent(call):
    source, body, units = MID_CALL[call]
    out = run_script(FORK_HELPERS + r"""
import signal
source, body, units = sys.argv[1], sys.argv[2], int(sys.argv[3])
src = os.path.join(folder, "in." + source)
with open(src, "wb") as f:
    if source == "po":
        f.write(('msgid ""\nmsgstr "Language: de\\n"\n' +
                 "".join(f'\nmsgid "m{i}"\nmsgstr "s{i}"\n' for i in range(units))).encode())
    else:
        f.write(document(units))
doc = m.materialize_po(src) if source == "po" else None
child, running = None, False

def fork_once(signum, frame):
    global child
    if running and child is None:
        child = os.fork()

signal.signal(signal.SIGALRM, fork_once)

def run(dst, timer):
    global running
    running = True
    if timer:
        signal.setitimer(signal.ITIMER_REAL, 0.01)
    try:
        return outcome(lambda: eval(body, {"m": m, "src": src, "dst": dst, "doc": doc}))
    finally:
        running = False

run(os.path.join(folder, "expected"), False)
seen = run(os.path.join(folder, "out"), True)
assert child is not None, "the timer came after the call"
print(json.dumps([report(child, seen), seen, read(os.path.join(folder, "out")) == read(os.path.join(folder, "expected")),
                  sorted(os.listdir(folder))]))
""", source, body, str(units))
    in_child, in_parent, same, names = json.loads(out)
    # Refused by its output file, or first by its registry of unit ids when that went to disk before.
    assert in_child.startswith("OSError: ") and in_child.endswith(FORK_REFUSAL), in_child
    assert in_parent == "returned" and same
    assert names == sorted(["child.json", "expected", "out", "in." + source])


# A host document's export: a BaseStructure's units read in chunks, an Office document's stream one
# item at a time holding the GIL (its first item read before the file is made).
HOST_EXPORTS = {
    "export_base_interchange": 'm.export_base_interchange(structure.BaseStructure("en", "de", data, ["de"]), path, "xliff")',
    "export_stream_interchange": 'm.export_stream_interchange(Office(data.items()), path, "xliff")',
}


@pytest.mark.parametrize("export", HOST_EXPORTS)
@pytest.mark.parametrize("at", [20000, 0])
def test_a_fork_in_a_host_callback_leaves_the_export_to_the_parent(export, at):
    out = run_script(FORK_HELPERS + r"""
body, at = sys.argv[1], f"source {sys.argv[2]}"
child = None

class Forks(structure.Data):
    def __getattribute__(self, name):
        global child
        if name == "source" and child is None and object.__getattribute__(self, "source") == at:
            child = os.fork()
        return super().__getattribute__(name)

class Office(structure.BaseStructure):
    def __init__(self, items):
        super().__init__("en", "de", {}, ["de"])
        self.extensions = {"input_format": "docx"}
        self.items = iter(items)

def export(path, cls):
    data = {f"u{i}": cls(f"source {i}", f"target {i}") for i in range(40000)}
    return outcome(lambda: eval(body, {"m": m, "structure": structure, "Office": Office, "data": data, "path": path}))

export(os.path.join(folder, "expected.xlf"), structure.Data)
seen = export(os.path.join(folder, "out.xlf"), Forks)
print(json.dumps([report(child, seen), seen,
                  read(os.path.join(folder, "out.xlf")) == read(os.path.join(folder, "expected.xlf")),
                  sorted(os.listdir(folder))]))
""", HOST_EXPORTS[export], str(at))
    in_child, in_parent, same, names = json.loads(out)
    assert in_child == f"OSError: output file in progress {FORK_REFUSAL}"
    assert in_parent == "returned" and same
    assert names == ["child.json", "expected.xlf", "out.xlf"]


# Each reads `units` units in batches; the registry of unit ids moves to disk past 16,384 of them.
PAST_THE_MOVE = ["PoReader", "Reader", "CsvReader", "JsonReader", "QuvexReader", "IdentityRegistry"]


@pytest.mark.parametrize("reader", PAST_THE_MOVE)
def test_a_reader_past_the_move_of_its_ids_to_disk_is_the_parents_across_a_fork(reader):
    out = run_script(FORK_HELPERS + r"""
import csv
reader, units = sys.argv[1], 20000
path = os.path.join(folder, "doc")
if reader == "PoReader":
    with open(path, "w") as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        f.write("".join(f'msgid "source text {i}"\nmsgstr "target text {i}"\n\n' for i in range(units)))
elif reader == "CsvReader":
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows([["id", "source", "target"]] + [[f"u{i}", f"source text {i}", f"target text {i}"]
                                                                for i in range(units)])
elif reader == "JsonReader":
    with open(path, "w") as f:
        json.dump({f"key{i}": f"source text {i}" for i in range(units)}, f)
elif reader == "QuvexReader":
    w = m.QuvexWriter(path, "en", None, ["de"], "0.1", "", "", None, None, [], {})
    w.write_batch([(f"u{i}", structure.Data(f"source text {i}")) for i in range(units)])
    w.close()
elif reader == "Reader":
    with open(path, "wb") as f:
        f.write(document(units))

def batches():
    # Batches of 3,500 units, each a list of texts: five of them pass the move.
    if reader == "IdentityRegistry":
        r = m.IdentityRegistry()
        names = [f"u{i % 15000}" for i in range(units)]
        return lambda: [r.resolve(n) for n in [names.pop() for _ in range(min(3500, len(names)))]]
    if reader == "Reader":
        r = m.Reader(path, "xliff")
        return lambda: [repr(u) for u in r.read_batch(3500)]
    if reader == "CsvReader":
        class Layout:
            source_column, target_columns, id_column, status_column, comment_column = 1, {"de": 2}, 0, -1, -1
            extra_columns, has_header, include_header_as_data = {}, True, False
        r = m.CsvReader(path)
        r.configure(Layout())
        return lambda: [repr(u) for u in r.read_batch(batch_size=3500)]
    r = getattr(m, reader)(path)
    return lambda: [repr(u) for u in r.read_batch(batch_size=3500)]

def read_all(read):
    seen = []
    while batch := read():
        seen.append(batch)
    return seen

expected = read_all(batches())
read = batches()
seen = [read() for _ in range(5)]
child = os.fork()
if child == 0:
    report(0, outcome(lambda: read_all(read)))
in_child = report(child)
seen += read_all(read)
print(json.dumps([in_child, seen == expected, sum(map(len, seen))]))
""", reader)
    in_child, same, read = json.loads(out)
    # The refusal as itself, never dressed as a fault of the document's text.
    assert in_child == f"OSError: unit ID registry disk table {FORK_REFUSAL}"
    assert same and read == 20000


WRITER_REFUSAL = f"RuntimeError: Quvex writer {FORK_REFUSAL}"

# Writes `units` units to a new file `path` (one write_batch, or a write a unit), then closes it:
# the outcome of the writing and of the close. In a fork child made meanwhile, the outcomes of
# the calls after it too, then the child ends normally, dropping the writer.
WRITE_RUN = r"""
def write_run(path, items, call):
    w = m.QuvexWriter(path, "en", None, ["de"], "0.1", "", "", None, None, [], {})
    if call == "write_batch":
        seen = [outcome(lambda: w.write_batch(items))]
    else:
        seen = [outcome(lambda: [w.write(i, d) for i, d in items])]
    if child == 0:
        seen += [outcome(step) for step in (lambda: w.write("c", structure.Data("c")), w.close, w.abort)]
        del w, items
        gc.collect()
        with open(os.path.join(folder, "child.json"), "w") as f:
            json.dump(seen, f)
        sys.exit(0)
    return seen + [outcome(w.close)]
"""

# Where the fork comes, inside the call: in host code the call runs (the module's read of a unit's
# `source`), or in a signal handler (raised by that read, or by a timer during one long batch, when
# the module runs the handlers between chunks or while it writes them).
WRITER_FORKS = {
    "host read in write": ("host", "write"),
    "host read in write_batch": ("host", "write_batch"),
    "handler in write": ("raised signal", "write"),
    "handler in write_batch": ("raised signal", "write_batch"),
    "timer in write_batch": ("timer", "write_batch"),
}


@pytest.mark.parametrize("shape", WRITER_FORKS)
def test_a_fork_in_the_middle_of_a_writers_call_leaves_the_file_to_the_parent(shape):
    fork_by, call = WRITER_FORKS[shape]
    out = run_script(FORK_HELPERS + WRITE_RUN + r"""
import signal
fork_by, call = sys.argv[1], sys.argv[2]
# Past 16,384 units the writer's ids are on disk: the child must not touch that table either.
units = 300_000 if fork_by == "timer" else 30_000
child, armed = None, False

def fork_once(*_):
    global child
    if armed and child is None:
        child = os.fork()

signal.signal(signal.SIGALRM, fork_once)

class Forks(structure.Data):
    def __getattribute__(self, name):
        if name == "source" and armed and child is None and object.__getattribute__(self, "source") == "s 20000":
            if fork_by == "host":
                fork_once()
            else:
                signal.raise_signal(signal.SIGALRM)
        return super().__getattribute__(name)

def run(name, forking):
    global armed
    cls = Forks if forking and fork_by != "timer" else structure.Data
    items = [(f"u{i}", cls(f"s {i}", None, {"de": structure.TargetData(f"t {i}")})) for i in range(units)]
    armed = forking
    if forking and fork_by == "timer":
        signal.setitimer(signal.ITIMER_REAL, 0.02)
    try:
        return write_run(os.path.join(folder, name), items, call)
    finally:
        armed = False

expected = run("expected.qvx", False)
in_parent = run("out.qvx", True)
assert child is not None, "no fork happened"
print(json.dumps([report(child), expected, in_parent,
                  read(os.path.join(folder, "out.qvx")) == read(os.path.join(folder, "expected.qvx")),
                  sorted(os.listdir(folder))]))
""", fork_by, call, timeout=300)
    in_child, expected, in_parent, same, names = json.loads(out)
    assert in_child == [WRITER_REFUSAL] * 4
    assert in_parent == expected == ["returned", "returned"]
    assert same
    assert names == ["child.json", "expected.qvx", "out.qvx"]


# Registered before the module is imported, so it runs before any hook of the module's: in the
# fork child it uses the writer and the registry the parent holds open.
EARLY_HOOK = r"""
assert "quvex._movaro" not in sys.modules
hook_seen = []

def early_hook():
    hook_seen.append([outcome(step) for step in HOOK_STEPS[sys.argv[1]]])

os.register_at_fork(after_in_child=early_hook)
"""

HOOK_ACTIONS = {
    "close": [WRITER_REFUSAL],
    "abort": [WRITER_REFUSAL],
    "write": [WRITER_REFUSAL],
    "resolve": [f"OSError: unit ID registry disk table {FORK_REFUSAL}"],
}


@pytest.mark.parametrize("action", HOOK_ACTIONS)
def test_an_after_fork_hook_that_runs_first_finds_the_parents_files_refused(action):
    out = run_script(r"""
w = registry = None
HOOK_STEPS = {
    "close": [lambda: w.close()],
    "abort": [lambda: w.abort()],
    "write": [lambda: w.write("child", structure.Data("child"))],
    # Claims the next suffix of a name the registry holds, past the move of its ids to disk.
    "resolve": [lambda: registry.resolve("n7")],
}

def run(name, fork):
    global w, registry
    w = m.QuvexWriter(os.path.join(folder, name), "en", None, ["de"], "0.1", "", "", None, None, [], {})
    registry = m.IdentityRegistry()
    claims = [registry.resolve(f"n{i % 18000}") for i in range(20000)]
    for i in range(100):
        if fork and i == 50:
            child = os.fork()
            if child == 0:
                report(0, hook_seen)
            seen = report(child)
        w.write(f"u{i}", structure.Data(f"source {i}"))
        claims.append(registry.resolve("n7"))
    w.close()
    return claims, seen if fork else None

expected, _ = run("expected.qvx", False)
claims, seen = run("out.qvx", True)
print(json.dumps([seen, claims == expected, read(os.path.join(folder, "out.qvx")) == read(os.path.join(folder, "expected.qvx")),
                  sorted(os.listdir(folder))]))
""", action, first="import sys, json\n" + FORK_HELPERS.replace("import tempfile", "import os, tempfile") + EARLY_HOOK)
    seen, same_claims, same_file, names = json.loads(out)
    assert seen == [HOOK_ACTIONS[action]]
    assert same_claims and same_file
    assert names == ["child.json", "expected.qvx", "out.qvx"]
