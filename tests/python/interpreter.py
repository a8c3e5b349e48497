"""The command that starts this interpreter afresh, for tests that need a process of their own."""
import os
import sys


def interpreter():
    """The private interpreter runs through its wrapper, which sets up its own loader."""
    wrapper = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(sys.executable))), "python3.14")
    return wrapper if os.path.exists(wrapper) else sys.executable
