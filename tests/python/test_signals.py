"""Signals during calls that run without the GIL: a call blocked on a pipe or busy with a large file
ends soon with the handler's exception and leaves the target as it was; a handler that does not
raise runs during the call, which then goes on as if nothing had happened."""

import os
import signal
import subprocess
import time

import pytest
from interpreter import interpreter

import quvex.data.structure as structure
from quvex import _movaro as m

XLIFF_HEAD = ('<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2"><file original="a" '
              'source-language="en" target-language="de"><body>')
XLIFF_TAIL = "</body></file></xliff>"


def xliff(n):
    units = "".join(f'<trans-unit id="u{i}"><source>source text number {i}</source>'
                    f'<target state="translated">target text {i}</target></trans-unit>' for i in range(n))
    return XLIFF_HEAD + units + XLIFF_TAIL


def po(n):
    return 'msgid ""\nmsgstr "Language: de\\n"\n' + "".join(f'\nmsgid "m{i}"\nmsgstr "s{i}"\n' for i in range(n))


# The child reports how its call ended on one line: the exception's class name, or "returned".
CHILD = r"""
import os, signal, sys, time
from quvex import _movaro as m
src, dst, handler = sys.argv[1], sys.argv[2], sys.argv[3]
seen = []
def note(signum, frame):
    seen.append(time.monotonic())
def stop(signum, frame):
    raise TimeoutError("stopped by the handler")
if handler == "note":
    signal.signal(signal.SIGUSR1, note)
elif handler == "raise":
    signal.signal(signal.SIGUSR1, stop)
def call():
{call}
print("ready", flush=True)
try:
    result = call()
except BaseException as e:
    print(type(e).__name__, flush=True)
else:
    ended = time.monotonic()
    print("returned", len(seen), all(t < ended for t in seen), repr(result)[:200], flush=True)
"""

SYSCALLS = {"read": 0, "write": 1, "pread64": 17, "openat": 257}


class Child:
    def __init__(self, call, src, dst, handler="default"):
        body = "\n".join("    " + line for line in call.splitlines())
        self.p = subprocess.Popen([interpreter(), "-c", CHILD.replace("{call}", body), str(src), str(dst), handler],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert self.p.stdout.readline() == "ready\n", self.p.stderr.read()

    def wait_in(self, *names, timeout=20):
        """Until the child's main thread sits in one of these system calls."""
        wanted = {SYSCALLS[n] for n in names}
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            assert self.p.poll() is None, self.p.stdout.read() + self.p.stderr.read()
            with open(f"/proc/{self.p.pid}/syscall") as f:
                number = f.read().split()[0]
            if number.isdigit() and int(number) in wanted:
                return
            time.sleep(0.01)
        raise AssertionError(f"the child never blocked in {names}")

    def read_bytes(self):
        with open(f"/proc/{self.p.pid}/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))

    def signal_and_wait(self, signum=signal.SIGINT, limit=2.0):
        """Sends the signal; answers the child's report and how long it took to end."""
        start = time.monotonic()
        self.p.send_signal(signum)
        try:
            out, err = self.p.communicate(timeout=limit + 5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            out, err = self.p.communicate()
            raise AssertionError(f"the call went on after the signal: {out!r} {err[-2000:]!r}") from None
        return out.strip(), time.monotonic() - start, err

    def finish(self):
        out, err = self.p.communicate(timeout=60)
        assert self.p.returncode == 0, err
        return out.strip()


def open_peer(path, flags, timeout=20):
    """Opens the other end of a FIFO once the child has opened its end."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return os.open(path, flags | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


OLD = "old target\n"


# (id, the call, the FIFO's role, whether its other end is opened)
BLOCKED = [
    ("convert-xliff-po", 'm.convert_interchange(src, dst, "xliff", "po")', "source", True),
    ("convert-po-xliff", 'm.convert_interchange(src, dst, "po", "xliff", mode="auto")', "source", True),
    ("convert-open", 'm.convert_interchange(src, dst, "xliff", "tmx")', "source", False),
    ("materialize", 'm.materialize_interchange(src, "xliff")', "source", True),
    ("reader", 'm.Reader(src, "xliff").read_batch(10)', "source", True),
    ("materialize-po", "m.materialize_po(src)", "source", True),
    ("po-reader", "m.PoReader(src).read_batch(10)", "source", True),
    ("quvex-reader", "m.QuvexReader(src).read_batch(10)", "source", True),
    ("json-reader", "m.JsonReader(src).read_batch()", "source", True),
    ("json-roots", "m.json_object_roots(src)", "source", True),
    ("csv-reader", "m.CsvReader(src)", "source", True),
    ("target-open", 'm.convert_interchange(src, dst, "xliff", "po")', "target", False),
    ("target-full", 'm.convert_interchange(src, dst, "xliff", "tmx")', "target", True),
    ("export-po-open", 'm.export_base_po(m.materialize_po(src), dst)', "target", False),
    ("quvex-writer-open", 'm.QuvexWriter(dst, "en", None, [], "0.1", "", "", None, None, [], {})', "target", False),
]


@pytest.mark.parametrize("call,role,peer", [c[1:] for c in BLOCKED], ids=[c[0] for c in BLOCKED])
def test_sigint_ends_a_call_blocked_on_a_pipe(tmp_path, call, role, peer):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    if role == "source":
        src, dst = fifo, tmp_path / "out"
        dst.write_text(OLD)
    else:
        src, dst = tmp_path / "src", fifo
        src.write_text(po(20) if "materialize_po" in call else xliff(20000))
    before = sorted(os.listdir(tmp_path))
    child = Child(call, src, dst)
    held = None
    if peer:
        held = open_peer(fifo, os.O_WRONLY if role == "source" else os.O_RDONLY)
        if role == "source":
            os.set_blocking(held, True)
            os.write(held, XLIFF_HEAD[:40].encode() if "xliff" in call else b"")
    try:
        child.wait_in(*({"source": ("read", "pread64"), "target": ("write",)}[role] if peer else ("openat",)))
        out, took, err = child.signal_and_wait()
    finally:
        if held is not None:
            os.close(held)
    assert out == "KeyboardInterrupt", err
    assert took < 2.0
    assert sorted(os.listdir(tmp_path)) == before
    if role == "source":
        assert dst.read_text() == OLD


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """An XLIFF file that takes far longer to convert than a signal may take to end the call."""
    path = tmp_path_factory.mktemp("large") / "large.xlf"
    path.write_text(xliff(400_000))
    return path


@pytest.mark.parametrize("call", [
    'm.convert_interchange(src, dst, "xliff", "po")',
    'm.convert_interchange(src, dst, "xliff", "tmx")',
    'm.materialize_interchange(src, "xliff")',
], ids=["po", "tmx", "materialize"])
def test_sigint_ends_a_long_conversion_midway(tmp_path, large, call):
    dst = tmp_path / "out"
    dst.write_text(OLD)
    child = Child(call, large, dst)
    start = child.read_bytes()
    size = large.stat().st_size
    deadline = time.monotonic() + 20
    while child.read_bytes() - start < size // 20:
        assert time.monotonic() < deadline and child.p.poll() is None
        time.sleep(0.005)
    out, took, err = child.signal_and_wait()
    assert out == "KeyboardInterrupt", err
    assert took < 2.0
    assert sorted(os.listdir(tmp_path)) == ["out"]
    assert dst.read_text() == OLD


def test_a_handler_that_does_not_raise_runs_during_the_call_and_the_call_goes_on(tmp_path):
    text = xliff(3000).encode()
    expected = tmp_path / "expected.po"
    (tmp_path / "whole.xlf").write_bytes(text)
    check = Child('m.convert_interchange(src, dst, "xliff", "po")', tmp_path / "whole.xlf", expected)
    assert check.finish().startswith("returned")

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    dst = tmp_path / "out.po"
    child = Child('m.convert_interchange(src, dst, "xliff", "po")', fifo, dst, handler="note")
    w = open_peer(fifo, os.O_WRONLY)
    os.set_blocking(w, True)
    pieces = [text[i:i + len(text) // 4] for i in range(0, len(text), len(text) // 4)]
    for piece in pieces:
        child.wait_in("read", "pread64")
        child.p.send_signal(signal.SIGUSR1)
        time.sleep(0.05)
        os.write(w, piece)
    child.wait_in("read", "pread64")
    child.p.send_signal(signal.SIGUSR1)
    time.sleep(0.05)
    os.close(w)
    report = child.finish().split(" ", 3)
    assert report[:3] == ["returned", str(len(pieces) + 1), "True"]
    assert dst.read_bytes() == expected.read_bytes()


def test_the_exception_a_handler_raises_is_the_one_the_call_ends_with(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    dst = tmp_path / "out.po"
    child = Child('m.convert_interchange(src, dst, "xliff", "po")', fifo, dst, handler="raise")
    w = open_peer(fifo, os.O_WRONLY)
    try:
        child.wait_in("read", "pread64")
        out, took, err = child.signal_and_wait(signal.SIGUSR1)
    finally:
        os.close(w)
    assert out == "TimeoutError", err
    assert took < 2.0
    assert sorted(os.listdir(tmp_path)) == ["pipe"]


# The child of a call busy without I/O: it sets up, reports ready, makes the call, and reports how
# it ended with the time on the monotonic clock (the same clock in both processes), before any
# teardown of its large inputs.
BUSY = r"""
import os, sys, time
from quvex import _movaro as m
import quvex.data.structure as structure
folder = sys.argv[1]
{setup}
print("ready", flush=True)
try:
    {call}
except BaseException as e:
    print(type(e).__name__, time.monotonic(), flush=True)
else:
    print("returned", time.monotonic(), flush=True)
os._exit(0)
"""

CATALOG = r"""
src, dst = os.path.join(folder, "in.po"), os.path.join(folder, "out.xlf")
with open(src, "w") as f:
    f.write('msgid ""\nmsgstr "Language: de\\n"\n' + "".join(f'\nmsgid "m{i}"\nmsgstr "s{i}"\n' for i in range(200_000)))
doc = m.materialize_po(src)
"""
# The sanitizers' runtime makes every free of the large inputs a stopped call drops far slower.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
BUSY_BOUND = 1.5 if SANITIZED else 0.5

# 64 MiB of triggers that start no placeholder: every one is looked at.
TEXT = 'text = "% " * (32 * 1024 * 1024)'

BUSY_CALLS = [
    ("export_base_po_interchange", CATALOG, 'm.export_base_po_interchange(doc, dst, "xliff")'),
    ("detect_placeholders", TEXT, "m.detect_placeholders(text)"),
    ("canonicalize_placeholders", TEXT, "m.canonicalize_placeholders(text)"),
    ("reform_placeholders", TEXT, 'm.reform_placeholders(text, "%s", "%s")'),
    ("project_placeholders", TEXT, "m.project_placeholders(text)"),
    ("project_data_placeholders", TEXT, "m.project_data_placeholders(structure.Data(text, text))"),
    ("resolve_data_placeholders", TEXT, "m.resolve_data_placeholders(structure.Data(text, text))"),
    ("literalize_data_placeholders", TEXT, "m.literalize_data_placeholders(structure.Data(text, text))"),
]


@pytest.mark.parametrize("setup,call", [c[1:] for c in BUSY_CALLS], ids=[c[0] for c in BUSY_CALLS])
def test_sigint_ends_a_call_busy_without_io_soon(tmp_path, setup, call):
    p = subprocess.Popen([interpreter(), "-c", BUSY.replace("{setup}", setup).replace("{call}", call), str(tmp_path)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline() == "ready\n", p.stderr.read()
        time.sleep(0.05)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        how, ended = p.stdout.readline().split()
    finally:
        p.kill()
        p.communicate()
    assert how == "KeyboardInterrupt"
    assert float(ended) - sent < BUSY_BOUND
    assert [n for n in os.listdir(tmp_path) if n != "in.po"] == []


def write_units(path, reader, units):
    if reader == "PoReader":
        path.write_text('msgid ""\nmsgstr "Language: de\\n"\n' +
                        "".join(f'\nmsgid "m{i}"\nmsgstr "s{i}"\n' for i in range(units)))
    elif reader == "Reader":
        path.write_text(xliff(units))
    elif reader == "CsvReader":
        path.write_text("id,source,target\n" + "".join(f"u{i},s{i},t{i}\n" for i in range(units)))
    elif reader == "JsonReader":
        path.write_text("{" + ",".join(f'"k{i}": "s{i}"' for i in range(units)) + "}")
    else:
        w = m.QuvexWriter(str(path), "en", None, ["de"], "0.1", "", "", None, None, [], {})
        w.write_batch([(f"u{i}", structure.Data(f"s{i}")) for i in range(units)])
        w.close()


class Layout:
    source_column, target_columns, id_column, status_column, comment_column = 1, {"de": 2}, 0, -1, -1
    extra_columns, has_header, include_header_as_data = {}, True, False


def batch_reader(reader, path):
    if reader == "Reader":
        r = m.Reader(str(path), "xliff")
        return lambda: r.read_data_batch(50)
    r = getattr(m, reader)(str(path))
    if reader == "CsvReader":
        r.configure(Layout())
    return lambda: r.read_batch(batch_size=50)


# (reader, what a later call raises)
LOST_BATCH = [
    ("PoReader", "native PO reader is closed after a lost batch"),
    ("Reader", "native interchange reader is closed after a lost batch"),
    ("CsvReader", "CSV reader is closed after a lost batch"),
    ("JsonReader", "JSON reader is closed after a lost batch"),
    ("QuvexReader", "Quvex reader is closed after a lost batch"),
]


@pytest.mark.parametrize("reader,message", LOST_BATCH, ids=[c[0] for c in LOST_BATCH])
def test_a_reader_whose_batch_a_signal_interrupted_while_built_reads_no_further(tmp_path, monkeypatch, reader,
                                                                                 message):
    # Reading on would start past the lost units, as if they had never been there. (A fault of a
    # host class loses its batch and keeps the reader.)
    path = tmp_path / "units"
    write_units(path, reader, 200)

    class SignalledOnce(structure.Data):
        made, at = 0, None

        def __init__(self, *args):
            super().__init__(*args)
            SignalledOnce.made += 1
            if SignalledOnce.made == SignalledOnce.at:
                signal.raise_signal(signal.SIGINT)  # Ctrl-C

    monkeypatch.setattr(structure, "Data", SignalledOnce)
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        read = batch_reader(reader, path)
        assert len(read()) == 50
        SignalledOnce.at = SignalledOnce.made + 10
        with pytest.raises(KeyboardInterrupt):
            read()
        with pytest.raises(RuntimeError) as later:
            read()
    finally:
        signal.signal(signal.SIGINT, old)
    assert str(later.value) == message


def batch_calls(reader, r):
    """Every batch method of the reader, each asking for more units than a pipe's first bytes hold."""
    if reader == "Reader":
        return [lambda: r.read_batch(1000), lambda: r.read_data_batch(1000),
                lambda: r.read_row_batch(["unit_id", "source"], batch_size=1000)]
    if reader == "QuvexReader":
        return [lambda: r.read_batch(1000), lambda: r.read_target_batch("de", batch_size=1000)]
    if reader == "CsvReader":
        return [lambda: r.read_batch(batch_size=1000), lambda: r.read_target_batch(batch_size=1000)]
    return [lambda: r.read_batch(batch_size=1000)]


INTERRUPTED_READS = [(reader, message, i) for reader, message in LOST_BATCH
                     for i in range(len(batch_calls(reader, None)))]


@pytest.mark.parametrize("reader,message,interrupted", INTERRUPTED_READS,
                         ids=[f"{c[0]}-{c[2]}" for c in INTERRUPTED_READS])
def test_a_reader_whose_native_read_a_timer_interrupted_reads_no_further(tmp_path, reader, message, interrupted):
    # The read blocks on a pipe that holds the document's first units; the timer's exception ends
    # the call there. The units it had read are gone, so neither an empty batch (the end) nor the
    # read's own EINTR (which a caller would retry) may follow.
    whole = tmp_path / "whole"
    write_units(whole, reader, 300)
    text = whole.read_bytes()
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)  # the reader's open then finds a writer at once
    try:
        os.write(writer, text[:2000])
        r = m.Reader(str(fifo), "xliff") if reader == "Reader" else getattr(m, reader)(str(fifo))
        if reader == "CsvReader":
            r.configure(Layout())
        calls = batch_calls(reader, r)

        def stop(signum, frame):
            raise TimeoutError("stopped by the timer")

        old = signal.signal(signal.SIGALRM, stop)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            with pytest.raises(TimeoutError):
                calls[interrupted]()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)
        os.write(writer, text[2000:])  # what a reader that went on would read
    finally:
        os.close(writer)
    assert r.closed
    for call in calls * 2:
        with pytest.raises(RuntimeError) as later:
            call()
        assert str(later.value) == message
