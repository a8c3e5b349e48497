import importlib

import pytest


@pytest.fixture(scope="session")
def testmod():
    """The test-only module that drives the C-API layer directly."""
    try:
        return importlib.import_module("_movaro_testmod")
    except ImportError:
        pytest.skip("the test-only module is not built")


@pytest.fixture(scope="session")
def movaro():
    return importlib.import_module("quvex._movaro")
