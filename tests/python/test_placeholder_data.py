import copy
import re

import pytest

import quvex._movaro as m
from quvex.data.structure import CodePart, Data, Tags, TargetData, TargetTags, TextPart, TranslationStatus
from quvex.data.tag_types import TieData, TieType


def test_project_placeholders_worked_example():
    text, tag_map, parts, namespace = m.project_placeholders("Hello %s", syntaxes=["c-printf"])
    assert text == "Hello {QUVEX_P1}"
    assert namespace == "QUVEX"
    assert parts == [TextPart("Hello "), CodePart("quvex-ph-1")]
    assert list(tag_map) == ["quvex-ph-1"]
    tie = tag_map["quvex-ph-1"]
    assert isinstance(tie, TieData)
    assert (tie.id, tie.type, tie.attribute_data, tie.position, tie.order, tie.pair_id, tie.original_name,
            tie.original_text) == ("quvex-ph-1", TieType.PLACEHOLDER_STANDALONE, "", 6, 0, None, None, "%s")
    assert list(tie.attributes.items()) == [
        ("quvex.placeholder.kind", "runtime"), ("quvex.placeholder.syntax", "c-printf"),
        ("quvex.placeholder.key", "@0"), ("quvex.placeholder.role", "value"),
        ("quvex.placeholder.value_type", "string"), ("quvex.placeholder.sequence", "1"),
        ("quvex.placeholder.token", "{QUVEX_P1}"),
    ]


def test_project_placeholders_arguments_and_limits():
    assert m.project_placeholders("") == ("", {}, [], "QUVEX")
    with pytest.raises(ValueError, match="^placeholder input is 5 bytes; limit is 4$"):
        m.project_placeholders("%s %s", max_input_bytes=4)
    with pytest.raises(ValueError, match="^max_occurrences must be greater than zero$"):
        m.project_placeholders("x", max_occurrences=0)
    with pytest.raises(TypeError):
        m.project_placeholders("x", syntaxes="c-printf")
    with pytest.raises(ValueError, match="^unknown placeholder syntax nope$"):
        m.project_placeholders("x", syntaxes=["nope"])


def test_data_functions_round_trip_and_leave_their_argument():
    data = Data("Hello %s", "Hallo %s", {"fr": TargetData("Salut %s")})
    before = copy.deepcopy(data)
    p = m.project_data_placeholders(data, syntaxes=["c-printf"])
    assert data == before
    assert p is not data
    assert (p.source, p.target, p.targets["fr"].text) == ("Hello {QUVEX_P1}", "Hallo {QUVEX_P1}", "Salut {QUVEX_P1}")
    assert list(p.tags.source_tag_map) == ["quvex-ph-1"] == list(p.tags.target_tag_map)

    back = m.resolve_data_placeholders(p)
    assert (back.source, back.target, back.targets["fr"].text) == ("Hello %s", "Hallo %s", "Salut %s")
    assert back.tags.source_parts == [TextPart("Hello %s")] and back.tags.source_tag_map == {}

    lit = m.literalize_data_placeholders(p)
    assert lit.source == "Hello {QUVEX_P1}"
    assert lit.tags.source_parts == [TextPart("Hello {QUVEX_P1}")] and lit.tags.source_tag_map == {}

    # Switches: targets left alone, and nothing at all with both kinds off.
    p = m.project_data_placeholders(data, project_targets=False, syntaxes=["c-printf"])
    assert (p.source, p.target, p.targets["fr"].text) == ("Hello {QUVEX_P1}", "Hallo %s", "Salut %s")
    p = m.project_data_placeholders(data, runtime_placeholders=False, inline_placeholders=False)
    assert p == data and p is not data


def test_plain_translations_resolve_against_the_source():
    p = m.project_data_placeholders(Data("Hello %s"), syntaxes=["c-printf"])
    p.targets = {"fr": TargetData("Bonjour {QUVEX_P1} !"), "de": TargetData("Hallo {QUVEX_P2}")}
    with pytest.raises(ValueError, match="^translated target contains unknown projected placeholder token "
                                         r"\{QUVEX_P2\}$"):
        m.resolve_data_placeholders(p)
    del p.targets["de"]
    r = m.resolve_data_placeholders(p)
    assert r.targets["fr"].text == "Bonjour %s !"
    assert r.targets["fr"].tags == TargetTags({}, [TextPart("Bonjour %s !")])


def test_inline_codes_through_the_data_functions():
    b1 = TieData("b1", TieType.B_OPEN, {"x": "1"}, "", 0, 0, "p")
    b2 = TieData("b2", TieType.B_CLOSE, {}, "", 0, 0, "p")
    data = Data("Hi there", None, None, None, Tags({"b1": b1, "b2": b2}, {},
                                      [CodePart("b1"), TextPart("Hi"), CodePart("b2"), TextPart(" there")], []))
    p = m.project_data_placeholders(data)
    assert p.source == "{QUVEX_P1}Hi{QUVEX_P2} there"
    assert p.tags.source_tag_map["b1"].attributes["quvex.placeholder.token"] == "{QUVEX_P1}"
    assert m.resolve_data_placeholders(p) == data
    p.targets = {"fr": TargetData("{QUVEX_P2}Salut{QUVEX_P1}")}
    with pytest.raises(ValueError, match="invalid order"):
        m.resolve_data_placeholders(p)


def test_data_errors_come_in_argument_order():
    class NotData:
        pass

    # A bad `data` is reported before an option value is checked.
    with pytest.raises(AttributeError):
        m.project_data_placeholders(NotData(), max_nesting=0)
    # A conversion failure of an option comes before reading `data`.
    with pytest.raises(TypeError) as e:
        m.project_data_placeholders(NotData(), project_targets=1)
    assert e.value.__notes__ == ["while processing 'project_targets'"]
    with pytest.raises(ValueError, match="^max_nesting must be greater than zero$"):
        m.project_data_placeholders(Data("x"), max_nesting=0)
    with pytest.raises(AttributeError):
        m.resolve_data_placeholders(None)
    with pytest.raises(TypeError):
        m.resolve_data_placeholders(Data("x"), syntaxes=None)
    bad = Data("x", None, {"fr": TargetData(None, TranslationStatus.UNKNOWN, TargetTags({}, [TextPart("x")]))})
    for f in (m.resolve_data_placeholders, m.literalize_data_placeholders):
        with pytest.raises(ValueError, match="^text parts do not reproduce the associated plain text$"):
            f(bad)


def _host_class_cases():
    """Host classes the builders must call exactly as `cls(*args)` would: (name, class, what is seen)
    where what is seen is the exception raised or a function of (text parts, calls recorded)."""
    made = []

    class ReturnsValue(TextPart):
        def __init__(self, value, /):
            super().__init__(value)
            return 7  # type.__call__ refuses this

    class OwnNew(TextPart):
        def __new__(cls, value, /):
            made.append(value)
            return super().__new__(cls)

    class Meta_(type):
        def __call__(cls, *args):
            made.append(args)
            return super().__call__(*args)

    class WithMeta(TextPart, metaclass=Meta_):
        pass

    class Replaces(TextPart):
        # Replaces its own __init__ on the first call: the next object must see the new one.
        def __init__(self, value, /):
            super().__init__(value)
            type(self).__init__ = lambda s, v, /: setattr(s, "value", "second:" + v)

    class Raises(TextPart):
        def __init__(self, value, /):
            raise LookupError(f"refused {value!r}")

    class Slotted(TextPart):
        # Slots beside the base's dict: the object must be made at the subclass's size.
        __slots__ = ("first", "second")

        def __init__(self, value, /):
            super().__init__(value)
            self.first, self.second = value.strip(), len(value)

    def plain(value):
        return ("made", value)

    return made, [
        ("__init__ returning a value", ReturnsValue, TypeError("__init__() should return None, not 'int'")),
        ("own __new__", OwnNew, (["a ", " b"], lambda texts: made)),
        ("metaclass __call__", WithMeta, ([("a ",), (" b",)], lambda texts: made)),
        ("__init__ replaced mid-call", Replaces, (["a ", "second: b"], lambda texts: [t.value for t in texts])),
        ("plain function", plain, ([("made", "a "), ("made", " b")], lambda texts: texts)),
        ("__init__ raising", Raises, LookupError("refused 'a '")),
        ("__slots__", Slotted, ([("a", 2), ("b", 2)], lambda texts: [(t.first, t.second) for t in texts])),
    ]


@pytest.mark.parametrize("case", range(7))
def test_host_classes_are_called_as_the_host_would(monkeypatch, case):
    import gc
    import quvex.data.structure as st

    _, cases = _host_class_cases()
    name, cls, expected = cases[case]
    monkeypatch.setattr(st, "TextPart", cls)
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match="^" + re.escape(str(expected)) + "$"):
            m.project_placeholders("a %s b", syntaxes=["c-printf"])
        return
    _, _, parts, _ = m.project_placeholders("a %s b", syntaxes=["c-printf"])
    texts = [p for p in parts if not isinstance(p, CodePart)]
    want, observe = expected
    assert observe(texts) == want, name
    if isinstance(cls, type):
        assert all(type(p) is cls for p in texts), name
        # Objects made for the host are tracked by the collector as the host's own are.
        assert all(gc.is_tracked(p) for p in parts), name

def test_enumeration_members_come_from_the_current_class(monkeypatch):
    # One call asks the enumeration once per value; the next call asks the class it then finds.
    import quvex.data.tag_types as tt

    _, tags, _, _ = m.project_placeholders("%s %d", syntaxes=["c-printf"])
    assert [t.type for t in tags.values()] == [TieType.PLACEHOLDER_STANDALONE] * 2
    calls = []
    monkeypatch.setattr(tt, "TieType", lambda word: calls.append(word) or ("kind", word))
    _, tags, _, _ = m.project_placeholders("%s %d", syntaxes=["c-printf"])
    assert [t.type for t in tags.values()] == [("kind", "placeholder.standalone")] * 2
    assert calls == ["placeholder.standalone"]


def _registry_cases():
    """Ways the host's module registry can hold "quvex.data.structure": (name, make, expected) where
    make(original module, Marked) gives the object to register and expected is the class the text
    parts must have, or the exception the import raises."""
    import types

    def copy_of(st, **changes):
        new = types.ModuleType(st.__name__)
        new.__dict__.update(vars(st))
        new.__dict__.update(changes)
        return new

    def lazy(st, marked):
        new = copy_of(st)
        del new.TextPart
        new.__getattr__ = lambda name: marked if name == "TextPart" else (_ for _ in ()).throw(AttributeError(name))
        return new

    def with_property(st, marked):
        class Module(types.ModuleType):
            TextPart = property(lambda self: marked)  # a data descriptor wins over the dict entry

        new = Module(st.__name__)
        new.__dict__.update(vars(st))
        return new

    def initializing(st, marked):
        return copy_of(st, TextPart=marked, __spec__=types.SimpleNamespace(name=st.__name__, _initializing=True))

    return [
        ("another module object", lambda st, marked: copy_of(st, TextPart=marked), "marked"),
        ("module __getattr__", lazy, "marked"),
        ("module subclass with a property", with_property, "marked"),
        ("spec still initializing", initializing, "marked"),
        ("None registered", lambda st, marked: None,
         ModuleNotFoundError("import of quvex.data.structure halted; None in sys.modules")),
    ]


@pytest.mark.parametrize("case", range(5))
def test_host_modules_are_taken_from_the_registry_as_the_import_gives_them(monkeypatch, case):
    import sys
    import quvex.data.structure as st

    class Marked(TextPart):
        pass

    name, make, expected = _registry_cases()[case]
    monkeypatch.setitem(sys.modules, st.__name__, make(st, Marked))
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match="^" + re.escape(str(expected)) + "$"):
            m.project_placeholders("a %s b", syntaxes=["c-printf"])
        return
    _, _, parts, _ = m.project_placeholders("a %s b", syntaxes=["c-printf"])
    assert [type(p) for p in parts if not isinstance(p, CodePart)] == [Marked, Marked], name
    # The next call finds the original module again once it is back.
    monkeypatch.undo()
    _, _, parts, _ = m.project_placeholders("a %s b", syntaxes=["c-printf"])
    assert [type(p) for p in parts if not isinstance(p, CodePart)] == [TextPart, TextPart], name


def _texts_of(unit):
    """The extension and attribute keys and values and the targets' locale keys of a projected unit,
    in order, as the objects the call made."""
    texts = [*unit.targets]
    for d in (unit.extensions, *(t.extensions for t in unit.targets.values())):
        texts += [x for pair in d.items() for x in pair]
    for tie in unit.tags.source_tag_map.values():
        texts += [x for pair in tie.attributes.items() for x in pair]
    return texts


def test_each_call_makes_strs_of_its_own():
    # Equal short texts are one object within a call, but a second call on the same unit gives
    # objects of its own for all of them: nothing made for one call is handed out by the next.
    unit = Data("Open %s and %s", None, {"de-DE": TargetData("Öffne %s", TranslationStatus.NEW, None, None, None,
                                                             [], {"flags": "c-format"})},
                None, None, None, TranslationStatus.NEW, [], None, None, {"flags": "c-format"})
    first, second = (m.project_data_placeholders(unit, syntaxes=["c-printf"]) for _ in range(2))
    assert first == second
    # One-character texts may be the interpreter's own singletons, whoever makes them.
    a, b = ([x for x in _texts_of(unit) if len(x) > 1] for unit in (first, second))
    assert a == b and a.count("c-format") == 2 and a.count("quvex.placeholder.kind") == 2
    assert all(x is a[a.index(x)] for x in a)
    assert not {id(x) for x in a} & {id(x) for x in b}


def test_a_module_that_changes_its_class_without_its_dict_is_asked_again(monkeypatch):
    # The module object stays in the registry and its dict is untouched; only what its attribute
    # answers changes, between two calls.
    import types
    import quvex.data.structure as st

    class Marked(TextPart):
        pass

    answer = {"TextPart": Marked}

    class Answering(types.ModuleType):
        TextPart = property(lambda self: answer["TextPart"])

    def text_part_types():
        _, _, parts, _ = m.project_placeholders("a %s b", syntaxes=["c-printf"])
        return [type(p) for p in parts if not isinstance(p, CodePart)]

    assert text_part_types() == [TextPart, TextPart]
    monkeypatch.setattr(st, "__class__", Answering)
    assert text_part_types() == [Marked, Marked]
    answer["TextPart"] = TextPart
    assert text_part_types() == [TextPart, TextPart]
    answer["TextPart"] = Marked
    assert type(m.project_data_placeholders(Data("a %s b"), syntaxes=["c-printf"]).tags.source_parts[0]) is Marked


def _varied_units():
    """Units of different shapes, so that each call's record differs from the one read before it:
    more or fewer targets, optional parts present or absent, tag maps of several kinds."""
    from quvex.data.structure import AdjacentContext, Comment, Meta, Plural, PluralCategory

    projected = m.project_data_placeholders(Data("was %s and %d", "war %s"), syntaxes=["c-printf"])
    # As many attributes as the projection writes, under other keys.
    other_keys = {f"k{i}": f"v{i}" for i in range(7)}
    code = lambda attributes: TieData("c1", TieType.PLACEHOLDER_STANDALONE, attributes, "", 0, 0, None, None, "<x/>")
    return [
        Data("Open %s and {n} (%d)", "Ouvrir %s", {
            "de": TargetData("Öffnen %s {n} %d", TranslationStatus.DRAFT, None, Plural("one", 1, PluralCategory.ONE),
                             Meta(3, "a", "b", "c", "d", 9, 1, {"mx": "my"}), [Comment("note")], {"e": "f"}),
            "fr": TargetData("Ouvrez %s"), "it": TargetData(None)},
            Plural("other", 2, PluralCategory.OTHER), None, Meta(1, None, None, None, None, None, None, {"a": "b"}),
            TranslationStatus.REVIEWED, [Comment("c1"), Comment("c2")], AdjacentContext("p", "ps", "pt"),
            AdjacentContext("n"), {"x": "y", "flags": "c-format"}),
        Data("plain"),
        Data("a  %s", None, {"fr": TargetData("b  %s", TranslationStatus.NEW,
                                                  TargetTags({"c1": code(dict(other_keys))},
                                                             [TextPart("b "), CodePart("c1"), TextPart(" %s")]))},
             None, Tags({"c1": code({"x": "1"})}, {}, [TextPart("a "), CodePart("c1"), TextPart(" %s")], [])),
        projected,
        Data("%s " * 40, "%d", {"de": TargetData("x"), "fr": TargetData("%s"), "es": TargetData("%d %s")}),
        Data("", None, {}, None, None, Meta(None, "only", None, None, None, None, None, {})),
    ]


@pytest.mark.parametrize("step", ["project", "project, no inline", "resolve", "literalize"])
def test_data_calls_do_not_depend_on_the_unit_before(step):
    # Each call reads into a record kept from the call before, whose buffers are reused: the units
    # in two orders, with other data calls in between, give the same objects unit by unit.
    calls = {
        "project": lambda d: m.project_data_placeholders(d, syntaxes=["c-printf", "python-brace"]),
        "project, no inline": lambda d: m.project_data_placeholders(d, inline_placeholders=False,
                                                                    syntaxes=["c-printf", "python-brace"]),
        "resolve": m.resolve_data_placeholders,
        "literalize": m.literalize_data_placeholders,
    }
    f = calls[step]
    units = _varied_units()
    if step in ("resolve", "literalize"):
        units = [calls["project"](d) for d in units]
    forward = [f(d) for d in units]
    backward = []
    for d in reversed(units):
        backward.append(f(d))
        calls["project"](units[0])
    assert forward == backward[::-1]
    if step.startswith("project"):
        # Texts projected after units of every shape still get the projection's own metadata.
        keys = ["quvex.placeholder." + k for k in ("kind", "syntax", "key", "role", "value_type", "sequence", "token")]
        entries = list(forward[4].tags.source_tag_map.values())
        assert [list(t.attributes.items()) for t in entries] == [
            list(zip(keys, ["runtime", "c-printf", f"@{i}", "value", "string", str(i + 1), f"{{QUVEX_P{i + 1}}}"]))
            for i in range(40)]


def test_status_members_follow_changes_to_the_status_class(monkeypatch):
    # Each call asks the status class for its members: a status class written to after a call
    # gives its new members to the next one.
    import quvex.data.structure as st

    class StatusMeta(type):
        pass

    class Status(metaclass=StatusMeta):
        NEW, DRAFT, TRANSLATED, REVIEWED, APPROVED, REJECTED, UNKNOWN = (f"s-{i}" for i in range(7))

    monkeypatch.setattr(st, "TranslationStatus", Status)
    assert m.project_data_placeholders(Data("x", None, {}, None, None, None, "draft")).status == "s-1"
    monkeypatch.setattr(Status, "DRAFT", "changed")
    assert m.project_data_placeholders(Data("x", None, {}, None, None, None, "draft")).status == "changed"
    # A data descriptor of the metaclass comes before the class's own attribute.
    monkeypatch.setattr(StatusMeta, "DRAFT", property(lambda cls: "from the metaclass"), raising=False)
    assert m.project_data_placeholders(Data("x", None, {}, None, None, None, "draft")).status == "from the metaclass"
    monkeypatch.undo()
    assert m.project_data_placeholders(Data("x", None, {}, None, None, None, "draft")).status is TranslationStatus.DRAFT


@pytest.mark.parametrize("keyword, error", [
    ("syntaxes", None),
    ("".join(["syn", "taxes"]), None),  # made at run time: not the interned name
    ("syntax", "unexpected"),
    ("syntaxes_", "unexpected"),
    ("syntaxes\0", "unexpected"),
    ("sýntaxes", "unexpected"),
    ("data", "multiple"),
])
def test_keywords_match_parameter_names_exactly(keyword, error):
    call = lambda: m.project_data_placeholders(Data("a %s"), **{keyword: ["c-printf"]})
    if error is None:
        assert call().source == "a {QUVEX_P1}"
    else:
        with pytest.raises(TypeError, match=error):
            call()


def test_data_options_follow_each_call():
    # Options built for one call are kept for the next one with the same arguments: calls that
    # change any one of them, in either order, project as the text function does with them.
    text = "%s {name} %1 ${x} %d"
    option_sets = [
        {"syntaxes": ["c-printf"]},
        {"syntaxes": ["python-brace"]},
        {"syntaxes": ["c-printf"], "auto_detect": False},
        {"syntaxes": ["python-brace", "c-printf"], "auto_detect": False},
        {},
        {"gettext_flags": ["no-c-format"]},
        {"max_occurrences": 2},
        {"max_placeholder_bytes": 2},
        {"max_input_bytes": 5},
    ]

    def outcome(f, options):
        try:
            return f(options)
        except ValueError as e:
            return str(e)

    data = lambda o: m.project_data_placeholders(Data(text), **o).source
    plain = lambda o: m.project_placeholders(text, **o)[0]
    expected = [outcome(plain, o) for o in option_sets]
    assert len(set(expected)) > 5  # the sets differ in what they give
    for order in (option_sets, option_sets[::-1]):
        for o in order:
            assert outcome(data, o) == expected[option_sets.index(o)], o


def test_calls_after_many_distinct_texts_give_the_same_objects():
    # The texts of one call are kept for the next ones on the same thread, up to a bound; calls
    # past it, and the calls from a second thread meanwhile, still give what a first call gives.
    import threading

    def project(i):
        return m.project_data_placeholders(Data(f"u{i} %s", None, {"de": TargetData(f"d{i} %s")}, None, None,
                                                None, TranslationStatus.UNKNOWN, [], None, None, {f"k{i}": f"v{i}"}),
                                           syntaxes=["c-printf"])

    first = {i: project(i) for i in (0, 1, 999)}
    others = []
    worker = threading.Thread(target=lambda: others.extend(project(i) for i in range(500)))
    worker.start()
    for i in range(1000):
        got = project(i)
        assert got.source == "u{} {{QUVEX_P1}}".format(i) and got.extensions == {f"k{i}": f"v{i}"}
        assert [p.value for p in got.tags.source_parts if isinstance(p, TextPart)] == [f"u{i} "]
        assert got.targets["de"].text == f"d{i} {{QUVEX_P1}}"
        if i in first:
            assert got == first[i]
    worker.join()
    assert others == [project(i) for i in range(500)]


def test_metadata_dicts_are_the_callers_own(monkeypatch):
    # Units whose entries repeat one another's metadata, with sequence numbers and keys that end
    # alike (1, 11, 21), while the host changes every attributes dict it is given: each entry
    # still holds its own metadata, in order, in a dict of its own shaped as seven inserts shape
    # one.
    import sys
    import quvex.data.tag_types as tt

    class Changes(tt.TieData):
        def __init__(self, *args):
            super().__init__(*args)
            self.attributes["quvex.placeholder.kind"] = "changed"
            self.attributes["extra"] = "x"

    text = " ".join(["%s {x1} %d"] * 8)
    names = ["kind", "syntax", "key", "role", "value_type", "sequence", "token"]
    expected = []
    for seq in range(1, 25):
        syntax, key, value_type = [("c-printf", f"@{(seq - 1) // 3 * 2}", "string"),
                                   ("python-brace", "x1", "any"),
                                   ("c-printf", f"@{(seq - 1) // 3 * 2 + 1}", "integer")][(seq - 1) % 3]
        expected.append(dict(zip(["quvex.placeholder." + n for n in names],
                                 ["runtime", syntax, key, "value", value_type, str(seq), f"{{QUVEX_P{seq}}}"])))
    project = lambda: m.project_data_placeholders(Data(text, None, {"de": TargetData(text)}),
                                                  syntaxes=["c-printf", "python-brace"])
    changed_expected = [{**e, "quvex.placeholder.kind": "changed", "extra": "x"} for e in expected]
    runs = [(project(), expected) for _ in range(2)]
    monkeypatch.setattr(tt, "TieData", Changes)
    runs += [(project(), changed_expected) for _ in range(3)]
    monkeypatch.undo()
    runs += [(project(), expected) for _ in range(2)]
    seen = set()
    for unit, want in runs:
        for tag_map in (unit.tags.source_tag_map, unit.targets["de"].tags.tag_map):
            got = [t.attributes for t in tag_map.values()]
            assert [list(d.items()) for d in got] == [list(d.items()) for d in want]
            seen.update(id(d) for d in got)
            if want is expected:
                assert [sys.getsizeof(d) for d in got] == [sys.getsizeof(dict(d.items())) for d in want]
    assert len(seen) == len(runs) * 2 * len(expected)
