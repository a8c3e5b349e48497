"""LibreOffice as a real writer and reader of packages in the tests.

Each `soffice` call converts many files at once and has a profile directory of its own, so that
calls can run at the same time. What a call makes depends only on its inputs, so it is kept under
$QUVEX_LIBREOFFICE_CACHE (shared by the release and sanitizer runs) by a key of the inputs' bytes
and the LibreOffice build: the second run of the same inputs starts no LibreOffice at all."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile

SOFFICE = shutil.which("soffice")


def installation():
    """The LibreOffice installation folder (holding program/ and share/)."""
    assert SOFFICE, "soffice is not installed: tools/bootstrap.sh --tests installs LibreOffice"
    return pathlib.Path(os.path.realpath(SOFFICE)).parent.parent


def template(relative):
    path = installation() / "share" / "template" / relative
    assert path.is_file(), f"LibreOffice has no template {relative}"
    return path


def _build_id():
    rc = installation() / "program" / "versionrc"
    return rc.read_bytes() if rc.is_file() else b""


def _cache_root():
    root = os.environ.get("QUVEX_LIBREOFFICE_CACHE")
    if root:
        return pathlib.Path(root)
    # Without a shared place the results live as long as the session.
    global _session_root
    if _session_root is None:
        _session_root = pathlib.Path(tempfile.mkdtemp(prefix="quvex-lo-"))
    return _session_root


_session_root = None


def convert(sources, target, timeout=600):
    """Converts every file of `sources` with the filter `target` (as `--convert-to` takes it) in
    one LibreOffice call; returns the converted files in the order of `sources`. Output names
    are the sources' stems, so the stems must differ."""
    sources = [pathlib.Path(s) for s in sources]
    assert len({s.stem for s in sources}) == len(sources), "sources need distinct stems"
    key = hashlib.sha256(_build_id() + target.encode() + b"\0")
    for s in sources:
        key.update(s.name.encode() + b"\0" + hashlib.sha256(s.read_bytes()).digest())
    done = _cache_root() / key.hexdigest()[:32]
    extension = target.split(":", 1)[0]
    outputs = [done / (s.stem + "." + extension) for s in sources]
    if (done / ".complete").is_file():
        return outputs
    done.parent.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix=done.name + ".", dir=done.parent))
    try:
        profile = work / "profile"
        out = work / "out"
        p = subprocess.run([SOFFICE, "--headless", "--norestore", f"-env:UserInstallation={profile.as_uri()}",
                            "--convert-to", target, "--outdir", str(out), *map(str, sources)],
                           capture_output=True, text=True, timeout=timeout)
        missing = [s.name for s in sources if not (out / (s.stem + "." + extension)).is_file()]
        assert p.returncode == 0 and not missing, f"soffice made no {missing}: {p.stdout}{p.stderr}"
        (out / ".complete").touch()
        try:
            os.rename(out, done)
        except OSError:
            # Made meanwhile by another run: theirs is the same.
            assert (done / ".complete").is_file()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return outputs
