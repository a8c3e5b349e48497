"""Host data objects read back into native records (through the test module's round trip: host
object -> record -> fresh host object): reading order, exact errors, dict walks, no kept references."""

import enum
import gc
import sys

import pytest

from quvex.data import structure as st
from quvex.data import tag_types as tt

from utf8_edges import edge_texts
from test_quvex_reader import FULL_UNIT, HEADER, expected_full_unit, many_units, write_doc


def full():
    return expected_full_unit()


# --- round trips -----------------------------------------------------------------------------


def test_every_field_survives_the_round_trip(testmod):
    want = full()
    got = testmod.host_unit_round_trip(full())
    assert got == want
    assert got is not want
    assert list(got.extensions) == ["flags", "a"]


def test_a_reader_batch_reads_back_into_the_parsed_records(tmp_path, testmod, movaro):
    text = HEADER + FULL_UNIT + many_units(300).removeprefix(HEADER)
    path = write_doc(tmp_path, text)
    r = movaro.QuvexReader(path)
    items = r.read_batch(1024)
    assert len(items) == 301
    assert testmod.host_records_match(path, items) is None
    # The comparison can fail: a changed field is found at its index.
    items[7][1].meta.usage_count = 3
    assert testmod.host_records_match(path, items) == 7


class Plain(enum.Enum):
    APPROVED = "approved"


class Str(str):
    def __str__(self):
        return "not this"


class Bare:
    """An object of no host class with exactly the attributes given."""

    def __init__(self, **attrs):
        self.__dict__.update(attrs)


def parts_generator():
    yield st.TextPart("g")


class BothParts:
    value = "text wins"
    ref = "t1"


ACCEPTED = [
    # (change to the full unit, check on the round-tripped object)
    (lambda d: setattr(d, "target", ""), lambda g: g.target == ""),
    (lambda d: setattr(d, "target", None), lambda g: g.target is None),
    (lambda d: setattr(d, "status", "approved"), lambda g: g.status is st.TranslationStatus.APPROVED),
    (lambda d: setattr(d, "source", Str("sub")), lambda g: type(g.source) is str and g.source == "sub"),
    (lambda d: setattr(d, "targets", {"fr_FR": st.TargetData(), "fr-FR": st.TargetData()}),
     lambda g: list(g.targets) == ["fr_FR", "fr-FR"]),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "position", True),
     lambda g: g.tags.source_tag_map["t1"].position == 1),
    (lambda d: setattr(d.tags, "source_parts", (st.TextPart(""), st.TextPart(""))),
     lambda g: g.tags.source_parts == [st.TextPart(""), st.TextPart("")]),
    (lambda d: setattr(d.tags, "target_parts", parts_generator()), lambda g: g.tags.target_parts == [st.TextPart("g")]),
    (lambda d: setattr(d.tags, "source_parts", [BothParts()]), lambda g: g.tags.source_parts == [st.TextPart("text wins")]),
    (lambda d: setattr(d.tags, "source_parts", ""), lambda g: g.tags.source_parts == []),
    (lambda d: setattr(d, "comments", ()), lambda g: g.comments == []),
    (lambda d: setattr(d, "tags", st.Tags({}, {}, [], [])), lambda g: g.tags == st.Tags({}, {}, [], [])),
    (lambda d: setattr(d.comments[0], "origin", st.Origin()), lambda g: g.comments[0].origin == st.Origin()),
    (lambda d: setattr(d, "meta", Bare(usage_count=None, last_used=None, first_used=None, created=None, updated=None,
                                       max_length=None, min_length=None, extensions={})),
     lambda g: g.meta == st.Meta()),
    (lambda d: setattr(d, "extensions", {"b": "1", "a": "2"}), lambda g: list(g.extensions.items()) == [("b", "1"), ("a", "2")]),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "id", "other"),
     lambda g: list(g.tags.source_tag_map) == ["t1"] and g.tags.source_tag_map["t1"].id == "other"),
]


@pytest.mark.parametrize("change,check", ACCEPTED)
def test_accepted_values(testmod, change, check):
    d = full()
    change(d)
    assert check(testmod.host_unit_round_trip(d))


def delete(obj, name):
    def f(d):
        target = obj(d)
        object.__delattr__(target, name)
    return f


REFUSED = [
    # (change, exception class, exact text or None when the host's own wording)
    (lambda d: setattr(d, "source", None), TypeError, "'None' is not an instance of 'str'"),
    (lambda d: setattr(d, "source", 1), TypeError, "'int' object is not an instance of 'str'"),
    (lambda d: setattr(d, "target", b"x"), TypeError, "'bytes' object is not an instance of 'str'"),
    (lambda d: setattr(d, "targets", None), ValueError, "targets must be a dict"),
    (lambda d: setattr(d, "targets", [("fr", st.TargetData())]), ValueError, "targets must be a dict"),
    (lambda d: setattr(d, "targets", {1: st.TargetData()}), TypeError, "'int' object is not an instance of 'str'"),
    (lambda d: setattr(d.targets["fr"], "status", "Translated"), ValueError, 'invalid translation status: "Translated"'),
    (lambda d: setattr(d, "status", "Approved"), ValueError, 'invalid translation status: "Approved"'),
    (lambda d: setattr(d, "status", "a\tb\"c"), ValueError, 'invalid translation status: "a\\tb\\"c"'),
    (lambda d: setattr(d, "status", None), TypeError, "'None' is not an instance of 'str'"),
    (lambda d: setattr(d, "status", Plain.APPROVED), TypeError, "'Plain' object is not an instance of 'str'"),
    (lambda d: setattr(d, "meta", None), AttributeError, None),
    (lambda d: setattr(d, "comments", None), TypeError, None),
    (lambda d: setattr(d, "extensions", None), ValueError, "extensions must be a dict"),
    (lambda d: setattr(d, "extensions", {"k": None}), TypeError, "'None' is not an instance of 'str'"),
    (delete(lambda d: d, "previous_context"), AttributeError, None),
    (delete(lambda d: d.meta, "min_length"), AttributeError, None),
    (delete(lambda d: d.tags.source_tag_map["t1"], "original_text"), AttributeError, None),
    (lambda d: setattr(d.plural, "count", 1.5), TypeError, None),
    (lambda d: setattr(d.plural, "category", "Few"), ValueError, 'invalid plural category: "Few"'),
    (lambda d: setattr(d.tags, "source_parts", "ab"), ValueError, "segment part must be a TextPart or CodePart"),
    (lambda d: setattr(d.tags, "target_parts", [st.TextPart(None)]), TypeError, "'None' is not an instance of 'str'"),
    (lambda d: setattr(d.tags, "target_parts", 5), TypeError, None),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "type", "B.open"), ValueError, 'invalid tie type: "B.open"'),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "type", "b"), ValueError, 'invalid tie type: "b"'),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "position", None), TypeError, None),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "order", 2**63), OverflowError, None),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "attribute_data", None), TypeError,
     "'None' is not an instance of 'str'"),
    (lambda d: setattr(d.tags.source_tag_map["t1"], "attributes", None), ValueError, "attributes must be a dict"),
    (lambda d: setattr(d.tags, "source_tag_map", [("t1", None)]), ValueError, "source_tag_map must be a dict"),
    (lambda d: setattr(d.tags, "target_tag_map", None), ValueError, "target_tag_map must be a dict"),
    (lambda d: setattr(d.tags, "source_tag_map", {2: None}), TypeError, "'int' object is not an instance of 'str'"),
    (lambda d: setattr(d.targets["fr"].tags, "tag_map", []), ValueError, "tag_map must be a dict"),
    (lambda d: setattr(d.comments[1], "context", None), TypeError, "'None' is not an instance of 'str'"),
    (lambda d: setattr(d.comments[0].origin, "extensions", []), ValueError, "extensions must be a dict"),
    (lambda d: setattr(d, "source", "\ud800"), UnicodeEncodeError, None),
    (lambda d: setattr(d, "target", "\u20ac\udfff"), UnicodeEncodeError, None),
    (lambda d: setattr(d, "target", "\U0001f600\ud800x"), UnicodeEncodeError, None),
    (lambda d: setattr(d, "extensions", {"k\ud800": "v"}), UnicodeEncodeError, None),
    # The first failure in reading order wins.
    (lambda d: (setattr(d, "status", "x"), setattr(d, "source", None)), TypeError, "'None' is not an instance of 'str'"),
    (lambda d: (setattr(d, "status", "x"), setattr(d, "extensions", None)), ValueError, 'invalid translation status: "x"'),
    (lambda d: (setattr(d, "meta", None), setattr(d, "tags", 1)), AttributeError, None),
    (lambda d: (setattr(d.plural, "category", "Few"), delete(lambda d: d.plural, "variant")(d)), ValueError,
     'invalid plural category: "Few"'),
    (lambda d: (setattr(d.targets["fr"], "text", 1), setattr(d, "plural", 1)), TypeError,
     "'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("change,exc,text", REFUSED)
def test_refused_values(testmod, change, exc, text):
    d = full()
    change(d)
    with pytest.raises(exc) as info:
        testmod.host_unit_round_trip(d)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    assert not getattr(info.value, "__notes__", None)


# Each storage width of a str, and the code points at the edges of each UTF-8 length.
TEXTS = ["", "plain", "caf\xe9 \xff", "\x7f\x80", "\u07ff\u0800", "\u20ac \ufffd\uffff", "\U00010000 \U0010ffff",
         "mixed \xe9 \u4e2d \U0001f600", Str("sub \u4e2d")]


@pytest.mark.parametrize("text", TEXTS)
def test_texts_of_every_width_are_read_exactly_and_left_unchanged(testmod, text):
    d = full()
    d.source, d.target = text, text + "!"
    d.extensions = {text: text}
    sizes = [sys.getsizeof(t) for t in (d.source, d.target)]
    got = testmod.host_unit_round_trip(d)
    plain = str.__str__(text)
    assert (got.source, got.target, got.extensions) == (plain, plain + "!", {plain: plain})
    assert type(got.source) is str
    # No UTF-8 copy is made and kept inside the host's strings.
    assert [sys.getsizeof(t) for t in (d.source, d.target)] == sizes


def test_texts_of_each_kind_at_every_offset_of_the_reading_steps_are_read_exactly(testmod):
    # Latin-1 is read sixteen units at a time, the others eight: each kind and UTF-8 length at
    # every place around those steps, as keys and values.
    texts = edge_texts()
    d = full()
    d.source = texts[-1]
    d.extensions = {t: t[::-1] for t in texts}
    got = testmod.host_unit_round_trip(d)
    assert got.source == texts[-1]
    assert got.extensions == d.extensions


def test_attribute_lookups_run_host_code_in_reading_order(testmod):
    seen = []

    class Watched(st.Data):
        def __getattribute__(self, name):
            if not name.startswith("_"):
                seen.append(name)
            return object.__getattribute__(self, name)

    d = full()
    w = Watched.__new__(Watched)
    w.__dict__.update(d.__dict__)
    seen.clear()
    testmod.host_unit_round_trip(w)
    assert seen == list(st.Data._fields)

    class Part:
        reads = 0

        @property
        def value(self):
            Part.reads += 1
            return "p"

    d = full()
    d.tags.source_parts = [Part()]
    assert testmod.host_unit_round_trip(d).tags.source_parts == [st.TextPart("p")]
    assert Part.reads == 2  # tested, then read


class RaisingTarget(st.Data):
    error = AttributeError("boom")

    @property
    def target(self):
        raise RaisingTarget.error

    @target.setter
    def target(self, value):
        pass


class LookupHook(st.Data):
    def __getattr__(self, name):
        raise AttributeError("hooked")


def without_meta(cls):
    d = cls("s")
    del d.meta
    return d


def named_error(name, obj):
    e = AttributeError("named elsewhere")
    e.name, e.obj = name, obj
    return e


@pytest.mark.parametrize("unit,error,name,same_object", [
    # A property's error names the attribute and the unit, as the interpreter's own lookup would.
    (lambda: RaisingTarget("s"), lambda: AttributeError("boom"), "target", True),
    (lambda: without_meta(st.Data), None, "meta", True),
    (lambda: without_meta(LookupHook), None, "meta", True),
    # An error that names something already keeps what it names.
    (lambda: RaisingTarget("s"), lambda: named_error("other", "elsewhere"), "other", False),
])
def test_an_attribute_error_names_the_attribute_and_the_unit(testmod, unit, error, name, same_object):
    d = unit()
    if error:
        RaisingTarget.error = error()
    with pytest.raises(AttributeError) as info:
        testmod.host_unit_round_trip(d)
    assert info.value.name == name
    assert (info.value.obj is d) == same_object


def test_plural_category_is_read_before_variant(testmod):
    order = []

    class P:
        def __getattr__(self, name):
            order.append(name)
            return {"category": None, "variant": "v", "count": None, "extensions": {}}[name]

    d = full()
    d.plural = P()
    testmod.host_unit_round_trip(d)
    assert order == ["category", "variant", "count", "extensions"]


class Reordered(dict):
    def __iter__(self):
        return iter(sorted(super().keys(), reverse=True))

    def items(self):
        raise AssertionError("the dict's own storage is walked")

    def keys(self):
        raise AssertionError("the dict's own storage is walked")


def test_dict_subclasses_are_walked_in_insertion_order(testmod):
    d = full()
    d.extensions = Reordered(a="1", b="2")
    d.targets = Reordered(fr=st.TargetData("x"), de=st.TargetData("y"))
    got = testmod.host_unit_round_trip(d)
    assert list(got.extensions.items()) == [("a", "1"), ("b", "2")]
    assert list(got.targets) == ["fr", "de"]
    assert testmod.host_extensions(Reordered(z="1", y="2")) == [("z", "1"), ("y", "2")]


def mutating_target(targets, change):
    class T(st.TargetData):
        @property
        def text(self):
            change(targets)
            return "t"

        @text.setter
        def text(self, value):
            pass

    return T()


@pytest.mark.parametrize("change,text", [
    (lambda t: t.__setitem__("new", st.TargetData()), "dictionary changed size during iteration"),
    (lambda t: t.pop("b"), "dictionary changed size during iteration"),
    (lambda t: (t.pop("a"), t.__setitem__("c", st.TargetData())), "dictionary keys changed during iteration"),
])
def test_a_dict_changed_during_the_walk_raises_the_invariant_exception(testmod, change, text):
    d = full()
    targets = {}
    targets["a"] = mutating_target(targets, change)
    targets["b"] = st.TargetData()
    d.targets = targets
    cls = testmod.invariant_class()
    with pytest.raises(BaseException) as info:
        testmod.host_unit_round_trip(d)
    assert type(info.value) is cls and not isinstance(info.value, Exception)
    assert str(info.value) == text


class HintedComments:
    def __init__(self, items, hint):
        self.items = list(items)
        self.hint = hint

    def __iter__(self):
        return self

    def __next__(self):
        if not self.items:
            raise StopIteration
        return self.items.pop(0)

    def __length_hint__(self):
        if isinstance(self.hint, Exception):
            raise self.hint
        return self.hint


def test_comment_length_hints_are_bounded_and_a_failing_hint_is_unraisable(testmod, monkeypatch):
    comments = [st.Comment(f"c{i}") for i in range(9)]
    d = full()
    d.comments = HintedComments(comments, 10**18)
    assert testmod.host_unit_round_trip(d).comments == comments

    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(u.exc_type))
    d = full()
    d.comments = HintedComments(comments, RuntimeError("no hint"))
    assert testmod.host_unit_round_trip(d).comments == comments
    # Asked after the first item and at each growth (4 -> 8 -> 16).
    assert reported == [RuntimeError, RuntimeError, RuntimeError]


def test_document_extensions_table(testmod):
    ext = {"input_format": "po", "tool": "x"}
    assert testmod.host_document_extension(ext, "input_format") == "po"
    assert testmod.host_document_extension(ext, "absent") is None
    with pytest.raises(ValueError, match="^extensions must be a dict$"):
        testmod.host_document_extension([("input_format", "po")], "input_format")
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'$"):
        testmod.host_document_extension({"a": 1}, "a")
    with pytest.raises(ValueError, match="^attributes must be a dict$"):
        testmod.host_extensions(None, "attributes")


def test_no_host_reference_is_kept_and_nothing_leaks(testmod):
    d = full()
    ext = d.extensions
    before = sys.getrefcount(d), sys.getrefcount(ext)
    testmod.host_unit_round_trip(d)
    assert (sys.getrefcount(d), sys.getrefcount(ext)) == before

    bad = full()
    bad.next_context.extensions = {"k": 1}
    for _ in range(200):
        testmod.host_unit_round_trip(d)
        with pytest.raises(TypeError):
            testmod.host_unit_round_trip(bad)
    gc.collect()
    start = sys.getallocatedblocks()
    for _ in range(10_000):
        testmod.host_unit_round_trip(d)
        try:
            testmod.host_unit_round_trip(bad)
        except TypeError:
            pass
    gc.collect()
    # One leaked object per read would show as 20,000 blocks.
    assert sys.getallocatedblocks() - start < 1000


class MeddlingComment(st.Comment):
    """A comment whose text, once read, changes the list it stands in."""

    def __init__(self, context, change):
        super().__init__(context)
        self.change = change

    def __getattribute__(self, name):
        if name == "context" and object.__getattribute__(self, "change"):
            change, self.change = object.__getattribute__(self, "change"), None
            change()
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("change", ["append", "pop", "clear", "insert", "replace"])
def test_a_comment_list_changed_while_read_gives_what_iterating_it_gives(testmod, change):
    def fixture():
        comments = []
        edits = {
            "append": lambda: comments.append(st.Comment("late")),
            "pop": lambda: comments.pop(),
            "clear": lambda: comments.clear(),
            "insert": lambda: comments.insert(0, st.Comment("front")),
            "replace": lambda: comments.__setitem__(1, st.Comment("other")),
        }
        comments += [MeddlingComment("a", edits[change]), st.Comment("b"), st.Comment("c")]
        return comments

    seen = []
    for c in fixture():
        seen.append(c.context)
    d = full()
    d.comments = fixture()
    assert [c.context for c in testmod.host_unit_round_trip(d).comments] == seen
    # A list subclass goes by its own iteration.
    class Backwards(list):
        def __iter__(self):
            return reversed(list(super().__iter__()))

    d = full()
    d.comments = Backwards([st.Comment("x"), st.Comment("y")])
    assert [c.context for c in testmod.host_unit_round_trip(d).comments] == ["y", "x"]
