"""Host-facing checks of detect/canonicalize/reform: exact tuples, byte offsets, argument handling."""

import pytest

import quvex._movaro as m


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
            "%<%qs%>",
            {"syntaxes": ["gcc-internal"]},
            [
                ("gcc-internal", "markup", "any", "@0", 0, 2, None, None, "%<"),
                ("gcc-internal", "value", "string", "@1", 2, 5, None, None, "%qs"),
                ("gcc-internal", "markup", "any", "@2", 5, 7, None, None, "%>"),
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
