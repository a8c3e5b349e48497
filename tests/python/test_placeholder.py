import pytest

import quvex._movaro as m


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


def test_detect_python_percent_tuple():
    assert m.detect_placeholders("%(name)s", syntaxes=["python-percent"]) == [
        ("python-percent", "value", "string", "name", 0, 8, 2, 6, "%(name)s")
    ]


def test_many_occurrences_keep_their_own_keys_and_texts():
    # Enough distinct short keys and texts that the strings shared within one call must collide.
    names = [f"k{i}" for i in range(600)] + ["k1", "x" * 24, "x" * 25, "é" * 12, "é" * 13]
    text = "".join(f"{{{n}}}." for n in names)
    found = m.detect_placeholders(text, syntaxes=["python-brace"], auto_detect=False,
                                  max_occurrences=10_000)
    assert [(key, t) for _, _, _, key, _, _, _, _, t in found] == [(n, f"{{{n}}}") for n in names]
    raw = text.encode()
    assert all(raw[start:end].decode() == t for _, _, _, _, start, end, _, _, t in found)
    # One occurrence at a time gives the same tuples (offsets moved by the string's start).
    at = 0
    for n, occ in zip(names, found):
        alone = m.detect_placeholders(f"{{{n}}}", syntaxes=["python-brace"], auto_detect=False)
        assert len(alone) == 1 and alone[0][:4] == occ[:4] and alone[0][4] + at == occ[4]
        at += len(f"{{{n}}}.".encode())


def test_detect_default_options_and_byte_offsets():
    assert m.detect_placeholders("é %s and {count}") == [
        ("c-printf", "value", "string", "@0", 3, 5, None, None, "%s"),
        ("python-brace", "value", "any", "count", 10, 17, 11, 16, "{count}"),
    ]
    assert m.detect_placeholders("%1 of %2") == [
        ("qt-arg", "value", "any", "1", 0, 2, 1, 2, "%1"),
        ("qt-arg", "value", "any", "2", 6, 8, 7, 8, "%2"),
    ]
    assert m.detect_placeholders("see /docs/a%20b") == []
    assert m.detect_placeholders("%s", auto_detect=False) == []
    assert m.detect_placeholders("%s", gettext_flags=["no-c-format c-format"]) == []
    # positional and keyword binding agree
    assert m.detect_placeholders("{x}", ["python-brace"], None, False) == m.detect_placeholders(
        "{x}", syntaxes=("python-brace",), auto_detect=False
    )


def test_detect_limits_raise_value_error():
    with pytest.raises(ValueError) as e:
        m.detect_placeholders("%s %d %x", max_occurrences=2)
    assert str(e.value) == "placeholder occurrence limit 2 exceeded"
    assert len(m.detect_placeholders("%s %d", max_occurrences=2)) == 2
    with pytest.raises(ValueError) as e:
        m.detect_placeholders("123456789", max_input_bytes=8)
    assert str(e.value) == "placeholder input is 9 bytes; limit is 8"
    assert m.detect_placeholders("12345678", max_input_bytes=8) == []
    # the limit counts UTF-8 bytes, not characters
    with pytest.raises(ValueError, match="placeholder input is 4 bytes; limit is 3"):
        m.detect_placeholders("éé", max_input_bytes=3)
    with pytest.raises(ValueError) as e:
        m.detect_placeholders("{abc}", syntaxes=["python-brace"], max_placeholder_bytes=4)
    assert str(e.value) == "placeholder at byte 0 exceeds the 4-byte limit"
    with pytest.raises(ValueError) as e:
        m.detect_placeholders("{a:{b}}", syntaxes=["python-brace"], max_nesting=1)
    assert str(e.value) == "placeholder at byte 0 exceeds the nesting limit 1"
    assert m.detect_placeholders("%s", max_input_bytes=2**64 - 1) != []


@pytest.mark.parametrize(
    "kwargs, exc, message, note",
    [
        ({"syntaxes": "c-printf"}, TypeError, None, "syntaxes"),
        ({"gettext_flags": "c-format"}, TypeError, None, "gettext_flags"),
        ({"syntaxes": [1]}, TypeError, None, "syntaxes"),
        ({"auto_detect": 1}, TypeError, None, "auto_detect"),
        ({"max_input_bytes": -1}, OverflowError, None, "max_input_bytes"),
        ({"max_occurrences": 2**64}, OverflowError, None, "max_occurrences"),
        ({"max_placeholder_bytes": "1"}, TypeError, None, "max_placeholder_bytes"),
        ({"max_nesting": 1.5}, TypeError, None, "max_nesting"),
        ({"max_input_bytes": 0}, ValueError, "max_input_bytes must be greater than zero", None),
        ({"max_nesting": 0}, ValueError, "max_nesting must be greater than zero", None),
        ({"syntaxes": ["xyz"]}, ValueError, "unknown placeholder syntax xyz", None),
        ({"syntaxes": ["  "]}, ValueError, "unknown placeholder syntax   ", None),
        # an unknown name is reported before a zero limit
        ({"syntaxes": ["python"], "max_occurrences": 0}, ValueError, "unknown placeholder syntax python", None),
    ],
)
def test_argument_errors(kwargs, exc, message, note):
    for fn, texts in (
        (m.detect_placeholders, ("x",)),
        (m.canonicalize_placeholders, ("x",)),
        (m.reform_placeholders, ("x", "y", "z")),
    ):
        with pytest.raises(exc) as e:
            fn(*texts, **kwargs)
        if message is not None:
            assert str(e.value) == message
        if note is None:
            assert notes(e) == []
        else:
            assert notes(e) == [f"while processing '{note}'"]


def test_text_arguments_are_converted_first():
    with pytest.raises(TypeError) as e:
        m.detect_placeholders(b"%s", max_nesting=0)
    assert notes(e) == ["while processing 'text'"]
    with pytest.raises(TypeError) as e:
        m.reform_placeholders("a", None, "c", syntaxes="x")
    assert notes(e) == ["while processing 'candidate_target'"]
    with pytest.raises(TypeError):
        m.detect_placeholders()
    with pytest.raises(TypeError):
        m.detect_placeholders("x", bogus=1)


def test_unknown_flags_are_ignored():
    assert m.detect_placeholders("%s", gettext_flags=["fuzzy", "no-such-format"]) != []


@pytest.mark.parametrize(
    "text, syntaxes, canonical, signature",
    [
        ("%s", ["c-printf"], "\x1fquvex:printf:0:value:string\x1f", "v1|printf:0:value:string"),
        ("plain \x1f text", None, "plain \x1f\x1f text", "v1|"),
        ("%s %d", ["c-printf"], None, "v1|printf:0:value:string;printf:1:value:integer"),
        ("%1$s %2$d", ["c-printf"], None, "v1|printf:0:value:string;printf:1:value:integer"),
        ("%2$d %1$s", ["c-printf"], None, "v1|printf:0:value:integer;printf:1:value:string"),
        ("%1$s and %1$s", ["c-printf"], None, "v1|printf:0:value:string;printf:0:value:string"),
        (
            "Hi {name}, %s",
            None,
            "Hi \x1fquvex:brace:0:value:any\x1f, \x1fquvex:printf:1:value:string\x1f",
            "v1|brace:0:value:any;printf:1:value:string",
        ),
    ],
)
def test_canonicalize(text, syntaxes, canonical, signature):
    got = m.canonicalize_placeholders(text, syntaxes=syntaxes)
    assert type(got) is tuple
    if canonical is not None:
        assert got[0] == canonical
    assert got[1] == signature


def test_reform_examples():
    assert m.reform_placeholders("{0} of {1}", "{1} de {0}", "{a} of {b}", syntaxes=["python-brace"]) == (
        "{b} de {a}",
        True,
        "v1|brace:0:value:any;brace:1:value:any",
    )
    assert m.reform_placeholders("%s of %s", "%s de %s", "%s of %s") == (
        "%s de %s",
        False,
        "v1|printf:0:value:string;printf:1:value:string",
    )
    assert m.reform_placeholders("plain", "simple", "other") == ("simple", False, "v1|")
    with pytest.raises(ValueError) as e:
        m.reform_placeholders("%s %d", "%d %s", "%d %s")
    assert str(e.value) == (
        "candidate placeholder signature v1|printf:0:value:string;printf:1:value:integer "
        "is incompatible with query signature v1|printf:0:value:integer;printf:1:value:string"
    )
    with pytest.raises(ValueError) as e:
        m.reform_placeholders("{0}", "{0} {1}", "{1}", syntaxes=["python-brace"])
    assert str(e.value) == "target placeholder 1 (python-brace) does not map to the candidate source"
    with pytest.raises(ValueError) as e:
        m.reform_placeholders("{0:d}", "{0:s}", "{x:d}", syntaxes=["python-brace"])
    assert str(e.value) == "target placeholder 0 (python-brace) has an incompatible role or value type"
    # go's empty brackets: the query's key is written as it stands
    assert m.reform_placeholders("%[1]d", "%[1]d!", "%[]d", syntaxes=["go-format"])[0] == "%[]d!"


def test_reform_output_limit():
    # "{a} xxxxxx" grows by three bytes when "{a}" becomes "{bbbb}".
    args = ("{a}", "{a} xxxxxx", "{bbbb}")
    text, changed, _ = m.reform_placeholders(*args, max_input_bytes=13)
    assert (text, changed) == ("{bbbb} xxxxxx", True)
    assert len(text.encode()) == 13
    with pytest.raises(ValueError) as e:
        m.reform_placeholders(*args, max_input_bytes=12)
    assert str(e.value) == "reformed placeholder output exceeds the 12-byte limit at 13 bytes"
