import quvex._movaro as m


def test_backend_version():
    assert m.backend_version() == "0.5.4"
