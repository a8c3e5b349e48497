"""How the module's writers replace their target: the new file has no name until it is complete,
and a symbolic link is written through."""

import os
import subprocess

import pytest

from interpreter import interpreter
from quvex.data import structure as st


class OfficeDoc(st.BaseStructure):
    def __init__(self, items):
        super().__init__("en", "de", {}, ["de"])
        self.extensions = {"input_format": "docx"}
        self.items = items


def units(n, text="s"):
    return ((f"u{i}", st.Data(f"{text}{i} " + "x" * 100)) for i in range(n))


def test_no_file_has_a_name_while_the_export_runs(movaro, tmp_path):
    out = tmp_path / "o.xlf"
    out.write_text("old")
    seen = []

    def watched():
        for i, item in enumerate(units(20000)):
            if i in (1, 10000, 19999):  # the buffer has gone to the file many times by the last
                seen.append(sorted(os.listdir(tmp_path)))
            yield item

    assert movaro.export_stream_interchange(OfficeDoc(watched()), str(out), "xliff") == 20000
    assert seen == [["o.xlf"]] * 3
    assert os.listdir(tmp_path) == ["o.xlf"] and out.read_text().count("<trans-unit ") == 20000


KILLED = """
import os, signal, sys
from quvex import _movaro
from quvex.data import structure as st

class OfficeDoc(st.BaseStructure):
    def __init__(self, items):
        super().__init__("en", "de", {}, ["de"])
        self.extensions = {"input_format": "docx"}
        self.items = items

def items():
    for i in range(100000):
        if i == 50000:
            os.kill(os.getpid(), signal.SIGKILL)
        yield (f"u{i}", st.Data(f"s{i} " + "x" * 100))

_movaro.export_stream_interchange(OfficeDoc(items()), sys.argv[1], "xliff")
"""


@pytest.mark.parametrize("existing", [False, True])
def test_a_killed_export_leaves_the_folder_as_it_was(tmp_path, existing):
    out = tmp_path / "o.xlf"
    if existing:
        out.write_text("old")
    run = subprocess.run([interpreter(), "-c", KILLED, str(out)], capture_output=True, text=True, timeout=120)
    assert run.returncode == -9, run.stderr
    assert os.listdir(tmp_path) == (["o.xlf"] if existing else [])
    if existing:
        assert out.read_text() == "old"


def write_po(movaro, target):
    data = {"k": st.Data("Open", "Offnen", None)}
    return movaro.export_base_po(st.BaseStructure("en", "de", data, ["de"]), str(target))


def write_xliff(movaro, target):
    return movaro.export_base_interchange(st.BaseStructure("en", "de", {"k": st.Data("Open")}, ["de"]),
                                          str(target), "xliff")


@pytest.mark.parametrize("write", [write_po, write_xliff])
def test_a_linked_target_is_written_through(movaro, tmp_path, write):
    real = tmp_path / "data" / "real.out"
    real.parent.mkdir()
    real.write_text("old")
    os.chmod(real, 0o640)
    # An absolute link, a relative one in another folder, a chain, and a link to nothing yet.
    (tmp_path / "abs").symlink_to(real)
    (tmp_path / "links").mkdir()
    (tmp_path / "links" / "rel").symlink_to("../data/real.out")
    (tmp_path / "chain").symlink_to("links/rel")
    (tmp_path / "dangling").symlink_to("data/new.out")
    for name in ["abs", "links/rel", "chain"]:
        real.write_text("old")
        assert write(movaro, tmp_path / name) == 1
        assert (tmp_path / name).is_symlink() and "Open" in real.read_text(), name
        assert os.stat(real).st_mode & 0o777 == 0o640
    assert write(movaro, tmp_path / "dangling") == 1
    assert (tmp_path / "dangling").is_symlink() and "Open" in (tmp_path / "data" / "new.out").read_text()
    assert sorted(os.listdir(tmp_path / "data")) == ["new.out", "real.out"]
    assert sorted(os.listdir(tmp_path / "links")) == ["rel"]
    (tmp_path / "loop").symlink_to("loop")
    with pytest.raises(OSError):
        write(movaro, tmp_path / "loop")
    assert (tmp_path / "loop").is_symlink()
