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


# Exact tuples, byte offsets and argument handling.

@pytest.mark.parametrize(
    "text, kwargs, want",
    [
        (
            "{{#list}}",
            {"syntaxes": ["mustache"]},
            [("mustache", "markup", "any", "list", 0, 9, 3, 7, "{{#list}}")],
        ),
        (
            "{n, plural, other {#}}",
            {"syntaxes": ["ICU"]},
            [("icu-message-format-1", "selector", "number", "n", 0, 22, 1, 2, "{n, plural, other {#}}")],
        ),
        (
            "%Ln files",
            {"syntaxes": ["qt_plural"]},
            [("qt-plural", "selector", "count", "n", 0, 3, 2, 3, "%Ln")],
        ),
        (
            "x \\( a.b ) y",
            {"syntaxes": ["swift"]},
            [("swift-interpolation", "value", "any", "a.b", 2, 10, 5, 8, "\\( a.b )")],
        ),
        (
            "%<%qs%>: %m",
            {"syntaxes": ["gcc-internal"]},
            [
                ("gcc-internal", "value", "string", "@0", 2, 5, None, None, "%qs"),
                ("gcc-internal", "value", "any", "m", 9, 11, 10, 11, "%m"),
            ],
        ),
        (
            "~~ ~:d",
            {"syntaxes": ["lisp"]},
            [("lisp", "value", "integer", "@0", 3, 6, None, None, "~:d")],
        ),
        (
            "${HOME:-/tmp} $PATH",
            {"syntaxes": ["shell"]},
            [
                ("shell-parameter", "value", "any", "HOME", 0, 13, 2, 6, "${HOME:-/tmp}"),
                ("shell-parameter", "value", "any", "PATH", 14, 19, 15, 19, "$PATH"),
            ],
        ),
        (
            "%1:-8.2f",
            {"syntaxes": ["object-pascal-format"]},
            [("object-pascal", "value", "float", "1", 0, 8, 1, 2, "%1:-8.2f")],
        ),
        # Go's empty brackets keep their empty span while the key is generated.
        ("%[]d", {"syntaxes": ["go-format"]}, [("go-format", "value", "integer", "@0", 0, 4, 2, 2, "%[]d")]),
    ],
)
def test_exact_tuples(text, kwargs, want):
    assert m.detect_placeholders(text, **kwargs) == want


def test_offsets_count_utf8_bytes_of_every_width():
    # 2-, 3- and 4-byte characters before and inside the placeholder.
    text = "é€😀 {nom_é} %s"
    got = m.detect_placeholders(text)
    assert got == [
        ("python-brace", "value", "any", "nom_é", 10, 18, 11, 17, "{nom_é}"),
        ("c-printf", "value", "string", "@0", 19, 21, None, None, "%s"),
    ]
    data = text.encode()
    for item in got:
        assert data[item[4] : item[5]].decode() == item[8]
        if item[6] is not None:
            assert data[item[6] : item[7]].decode() == item[3]


CORPUS = [
    "Hello %s, you have %d new %(kind)s",
    "{0} of {1:>5} {name!r} {{literal}} ${tpl} {{ user }}",
    "%1 of %2, %L3 and 100%% done; see https://e.org/a%41b",
    "{ $n -> [one] one *[other] many } é {$x} {#b} {/b}",
    "~a ~~ ~:d \\(x) $HOME ${a:-b} %1$s %2$d",
]

ALL_SYNTAXES = [
    "c-printf", "python-percent", "python-brace", "icu", "mf2", "fluent", "mustache",
    "ecmascript-template", "shell-parameter", "swift", "qt-arg", "boost", "lisp", "go-format",
]


@pytest.mark.parametrize("text", CORPUS)
@pytest.mark.parametrize("syntaxes", [None, ["c-printf", "python-brace"], ALL_SYNTAXES])
def test_tuple_invariants(text, syntaxes):
    data = text.encode()
    got = m.detect_placeholders(text, syntaxes=syntaxes)
    assert type(got) is list
    previous_end = 0
    for t in got:
        assert type(t) is tuple and len(t) == 9
        syntax, role, value_type, key, start, end, kstart, kend, ptext = t
        assert role in {"value", "width", "precision", "selector", "markup"}
        assert value_type in {"any", "string", "integer", "number", "float", "character", "date",
                              "time", "pointer", "count"}
        assert previous_end <= start < end <= len(data)
        previous_end = end
        assert data[start:end].decode() == ptext
        assert (kstart is None) == (kend is None)
        if kstart is not None and kstart < kend:
            assert start <= kstart <= kend <= end
            assert data[kstart:kend].decode() == key
        elif kstart is None:
            assert key.startswith("@")
        if syntaxes is not None:
            assert m.detect_placeholders(ptext, syntaxes=[syntax])[0][0] == syntax


def test_each_call_returns_new_objects():
    a = m.detect_placeholders("%s")
    b = m.detect_placeholders("%s")
    assert a == b and a is not b
    assert m.detect_placeholders("") == []
    assert m.canonicalize_placeholders("") == ("", "v1|")


def test_flags_and_names_reach_detection():
    # "no-c-format" keeps auto-detection but never tries c-printf.
    assert m.detect_placeholders("%s %1", gettext_flags=["no-c-format"]) == [
        ("qt-arg", "value", "any", "1", 3, 5, 4, 5, "%1")
    ]
    # A name and a flag that disables it: auto-detection takes over, without c-printf.
    assert [t[0] for t in m.detect_placeholders("%s {x}", syntaxes=["c"], gettext_flags=["no-c-format"])] == [
        "python-brace"
    ]
    assert m.detect_placeholders("%(a)s", gettext_flags=("possible-python-format",))[0][0] == "python-percent"
    # A later positive flag enables again but the syntax stays disabled.
    assert m.detect_placeholders("%d", gettext_flags=["no-c-format", "c-format"]) == []
    # Names are trimmed with Unicode white space and folded in ASCII only.
    assert m.detect_placeholders("{x}", syntaxes=["\u3000Python_Brace\u00a0"])[0][0] == "python-brace"
    with pytest.raises(ValueError) as e:
        m.detect_placeholders("{x}", syntaxes=["python-brace", "PYTHON_BRACE ", "\u0130cu"])
    assert str(e.value) == "unknown placeholder syntax \u0130cu"


@pytest.mark.parametrize("fn, texts", [
    (m.detect_placeholders, ("x",)),
    (m.canonicalize_placeholders, ("x",)),
    (m.reform_placeholders, ("x", "y", "z")),
])
def test_limits_accept_one_and_the_largest_value(fn, texts):
    big = 2**64 - 1
    fn(*texts, max_input_bytes=big, max_occurrences=big, max_placeholder_bytes=big, max_nesting=big)
    fn(*texts, max_input_bytes=1, max_occurrences=1, max_placeholder_bytes=1, max_nesting=1)
    fn(*texts, None, None, True, None, None, None, None)
    for name in ("max_input_bytes", "max_occurrences", "max_placeholder_bytes", "max_nesting"):
        with pytest.raises(ValueError) as e:
            fn(*texts, **{name: 0})
        assert str(e.value) == f"{name} must be greater than zero"
        with pytest.raises(OverflowError):
            fn(*texts, **{name: -1})
    # The limits are checked in their order.
    with pytest.raises(ValueError, match="^max_placeholder_bytes must be greater than zero$"):
        fn(*texts, max_nesting=0, max_placeholder_bytes=0)


def test_reform_query_source_is_the_third_text():
    with pytest.raises(TypeError) as e:
        m.reform_placeholders("a", "b", 3)
    assert getattr(e.value, "__notes__", []) == ["while processing 'query_source'"]
    with pytest.raises(TypeError) as e:
        m.canonicalize_placeholders("a", auto_detect=None)
    assert getattr(e.value, "__notes__", []) == ["while processing 'auto_detect'"]


def test_reform_results():
    got = m.reform_placeholders("%1$s / %2$s", "%2$s \u2192 %1$s", "%2$s / %1$s")
    assert got == ("%1$s \u2192 %2$s", True, "v1|printf:0:value:string;printf:1:value:string")
    assert type(got[1]) is bool
    # A keyless target stays as written, whatever the query spells.
    assert m.reform_placeholders("%s", "[%s]", "%1$s") == ("[%s]", False, "v1|printf:0:value:string")
    with pytest.raises(ValueError) as e:
        m.reform_placeholders("{0:f}", "{0:s}", "{a:f}")
    assert str(e.value) == "target placeholder 0 (python-brace) has an incompatible role or value type"
    assert m.reform_placeholders("{0:f}", "{0:d}", "{a:f}")[0] == "{a:d}"


def test_reform_output_limit_counts_utf8_bytes():
    # The rewritten target is "{bb} éé": 4 + 1 + 4 bytes.
    args = ("{a}", "{a} éé", "{bb}")
    assert m.reform_placeholders(*args, max_input_bytes=9) == ("{bb} éé", True, "v1|brace:0:value:any")
    with pytest.raises(ValueError) as e:
        m.reform_placeholders(*args, max_input_bytes=8)
    assert str(e.value) == "reformed placeholder output exceeds the 8-byte limit at 9 bytes"


@pytest.mark.parametrize("text, found", [
    ("%j", [("%j", "string")]),
    ("%-8j and %5.2f", [("%-8j", "string"), ("%5.2f", "float")]),
    ("%1$j %2$d", [("%1$j", "string"), ("%2$d", "integer")]),
    ("%jd", [("%j", "string")]),  # no length letters: "j" ends the placeholder
    ("%i %n", []),
])
def test_javascript_printf_json_conversion(text, found):
    got = m.detect_placeholders(text, syntaxes=["javascript-printf"])
    assert [(t, vt) for _, _, vt, _, _, _, _, _, t in got] == found
    assert {s for s, *_ in got} <= {"javascript-printf"}
    # Elsewhere "j" stays a length letter.
    assert [t for *_, t in m.detect_placeholders("%jd", syntaxes=["c-printf"])] == ["%jd"]


@pytest.mark.parametrize("syntaxes, placeholder", [
    (["python-brace"], "{discr}"),
    (["perl-brace"], "{discr}"),
    # A syntax that reads "${...}" takes the brace with its dollar sign.
    (["python-brace", "ecmascript-template"], "${discr}"),
    (["perl-brace", "shell-parameter"], "${discr}"),
    (None, "${discr}"),
])
def test_brace_after_dollar_on_every_route(syntaxes, placeholder):
    text = "$variant${discr}"
    kw = {"syntaxes": syntaxes} if syntaxes else {}
    occ = m.detect_placeholders(text, **kw)
    assert occ[-1][8] == placeholder and occ[-1][5] == len(text)
    # Each route sees the same placeholders: the canonical text and the projection replace them.
    want, at = "", 0
    for n, o in enumerate(occ, 1):
        want += text[at:o[4]] + "{QUVEX_P%d}" % n
        at = o[5]
    assert m.project_placeholders(text, **kw)[0] == want
    canonical, signature = m.canonicalize_placeholders(text, **kw)
    assert canonical.count("\x1fquvex:") == len(occ) and canonical.startswith(text[:occ[0][4]] + "\x1f")
    assert m.reform_placeholders(text, "x" + placeholder, text, **kw) == ("x" + placeholder, False, signature)
