"""The main job's worker demo: it runs against the built worker, and what it makes is a package
a word processor opens, before and after translation."""

import importlib.util
import pathlib
import re
import subprocess
import sys

import libreoffice
from worker_client import WORKER

DEMO = pathlib.Path(__file__).resolve().parents[2] / "tools" / "demo_worker.py"


def interpreter():
    # The private interpreter runs through its prefix's own loader: its wrapper, not the binary.
    wrapper = pathlib.Path(sys.executable).parents[2] / "python3.14"
    return str(wrapper) if wrapper.exists() else sys.executable


def load_demo():
    spec = importlib.util.spec_from_file_location("demo_worker", DEMO)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_demo_runs_every_step_on_the_worker():
    proc = subprocess.run([interpreter(), str(DEMO), WORKER], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    demo = load_demo()
    count = len(demo.BODY) + len(demo.HEADER)
    out = proc.stdout
    assert re.search(rf"^extract report\.docx: {count} units$", out, re.M), out
    assert re.search(rf"^reinsert into report\.de\.docx: {count} units written, [1-9][0-9]* bytes$", out, re.M), out
    assert re.search(rf"^read back report\.de\.docx: {count} units$", out, re.M), out
    for source, target in demo.BODY + demo.HEADER:
        assert f"{source!r} -> {target!r}" in out, out


def test_demo_packages_open_in_a_word_processor(tmp_path):
    demo = load_demo()
    extracted, translations, back, _ = demo.run(WORKER, str(tmp_path))
    assert back == translations
    assert sorted(text for _, text in extracted) == sorted(s for s, _ in demo.BODY + demo.HEADER)
    shown = libreoffice.convert([tmp_path / "report.docx", tmp_path / "report.de.docx"], "txt:Text (encoded):UTF8")
    source_text, copy_text = (p.read_text(encoding="utf-8-sig") for p in shown)
    for source, target in demo.BODY:
        assert source in source_text and target not in source_text
        assert target in copy_text and source not in copy_text
