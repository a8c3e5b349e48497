"""A reader kept busy by a read that blocks on a FIFO, for the tests of the borrow claims."""
import os
import threading
import time

import pytest


class FifoFeed:
    """A FIFO whose writer sends `head` as soon as a reader opens it, then waits for `finish`."""

    def __init__(self, tmp_path, name, head):
        self.path = str(tmp_path / name)
        os.mkfifo(self.path)
        self._fd = None
        self._opener = threading.Thread(target=self._open, args=(head,))
        self._opener.start()

    def _open(self, head):
        fd = os.open(self.path, os.O_WRONLY)
        os.write(fd, head)
        self._fd = fd

    def opened(self):
        """Call once the reader has opened the path."""
        self._opener.join()

    def finish(self, tail):
        os.write(self._fd, tail)
        os.close(self._fd)


def hold(call, probe):
    """Runs `call` on a thread and returns (thread, result) once it holds the object, that is once
    `probe` (a getter, which never blocks) fails with "Already mutably borrowed"."""
    result = {}
    worker = threading.Thread(target=lambda: result.setdefault("batch", call()))
    worker.start()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            probe()
        except RuntimeError as e:
            assert str(e) == "Already mutably borrowed"
            return worker, result
        time.sleep(0.001)
    pytest.fail("read_batch never held the reader")
