"""QuvexReader over documents the tests write: batches, budget, projection, failures, borrowing."""

import gc
import sys

import pytest

from quvex.data import structure as st
from quvex.data import tag_types as tt
from borrowing import FifoFeed, hold

HEADER = '@quvex 1\ndocument {\n  source_locale = "en"\n}\n'


def q(text):
    """The document format's quoted form of a plain test string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t") + '"'


def unit_block(uid, body='  source = "s"\n'):
    return f"\nunit {q(uid)} {{\n{body}}}\n"


def write_doc(tmp_path, text, name="doc.qvx"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


@pytest.fixture
def reader_cls(movaro):
    return movaro.QuvexReader


def many_units(n, prefix="u"):
    return HEADER + "".join(unit_block(f"{prefix}{i}", f'  source = "text {i}"\n') for i in range(n))


# --- batches ---------------------------------------------------------------------------------


def test_batches_of_the_default_size_then_empty_lists(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, many_units(600)))
    sizes = [len(r.read_batch()) for _ in range(5)]
    assert sizes == [256, 256, 88, 0, 0]
    assert r.closed is False
    r.close()
    assert r.closed is True
    r.close()  # a second close does nothing


def test_units_come_in_document_order_once_across_both_batch_methods(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, many_units(7)))
    ids = [u for u, _ in r.read_batch(batch_size=2)]
    ids += [u for u, _ in r.read_target_batch("de", batch_size=3)]
    ids += [u for u, _ in r.read_batch(1)]
    ids += [u for u, _ in r.read_batch()]
    assert ids == [f"u{i}" for i in range(7)]


def test_batch_ends_early_on_the_memory_budget(tmp_path, reader_cls):
    # Each unit carries six 1,000,000-byte extension values: about 6 MB charged per unit, so the
    # third unit brings a batch past 16 MiB and is its last.
    value = "x" * 1_000_000
    body = '  source = "s"\n' + "".join(f'  extension "k{i}" = "{value}"\n' for i in range(6))
    doc = HEADER + "".join(unit_block(f"big{i}", body) for i in range(4))
    r = reader_cls(write_doc(tmp_path, doc))
    first = r.read_batch()
    assert [u for u, _ in first] == ["big0", "big1", "big2"]
    assert first[0][1].extensions["k5"] == value
    assert [u for u, _ in r.read_batch()] == ["big3"]
    assert r.read_batch() == []


@pytest.mark.parametrize("size", [0, 16385, 1 << 40])
def test_batch_size_out_of_range(tmp_path, reader_cls, size):
    r = reader_cls(write_doc(tmp_path, many_units(2)))
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        r.read_batch(size)
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        r.read_target_batch("de", batch_size=size)
    assert len(r.read_batch(16384)) == 2  # the reader is untouched


def test_batch_size_that_does_not_convert_names_the_argument(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, many_units(1)))
    with pytest.raises(OverflowError) as info:
        r.read_batch(-1)
    assert "while processing 'batch_size'" in info.value.__notes__
    with pytest.raises(TypeError):
        r.read_batch("1")
    with pytest.raises(TypeError):
        r.read_target_batch(None)
    assert len(r.read_batch()) == 1


# --- objects built ---------------------------------------------------------------------------

FULL_UNIT = r"""
unit "menu.file" {
  source = "Open \"File\"\n"
  target = "legacy"
  target "fr" {
    text = "Ouvrir"
    status = translated
    tags {
      tag "x" {
        id = "9"
        type = placeholder.standalone
        original_text = "{0}"
      }
      parts {
        code = "x"
      }
    }
    plural {
      variant = "fv"
    }
    meta {
      min_length = 1
    }
    comment {
      context = "fc"
    }
    extension "fe" = "1"
  }
  plural {
    variant = ""
    count = 0
    category = other
    extension "pe" = "p"
  }
  tags {
    source_tag "t1" {
      id = "1"
      type = b.open
      attribute "class" = "x"
      position = 5
      order = -2
      pair_id = "t2"
      original_name = "b"
    }
    target_tag "t1" {
      id = "1"
      type = b.close
    }
    source_parts {
      text = "Open "
      code = "t1"
    }
    target_parts {
      text = "Ouvrir"
    }
  }
  meta {
    max_length = 5
    last_used = "l"
    first_used = "f"
    created = "c"
    updated = "u"
    extension "me" = "m"
  }
  status = draft
  comment {
    context = "tab\there\u0007"
    timestamp = "ts"
    context_key = "ck"
    origin {
      system = "po"
      project = "p"
      creator_id = "me"
      extension "oe" = "o"
    }
    extension "ce" = "c"
  }
  comment {
    context = "second"
  }
  previous_context {
    unit_id = "prev"
    source = "ps"
    target = "pt"
    extension "xe" = "x"
  }
  next_context {
  }
  extension "flags" = "fuzzy"
  extension "a" = "1"
}
"""


def expected_full_unit():
    return st.Data(
        'Open "File"\n',
        "legacy",
        {
            "fr": st.TargetData(
                "Ouvrir",
                st.TranslationStatus.TRANSLATED,
                st.TargetTags({"x": tt.TieData("9", tt.TieType("placeholder.standalone"), {}, "", 0, 0, None, None,
                                               "{0}")}, [st.CodePart("x")]),
                st.Plural("fv", None, None, {}),
                st.Meta(None, None, None, None, None, None, 1, {}),
                [st.Comment("fc", None, None, None, {})],
                {"fe": "1"},
            )
        },
        st.Plural("", 0, st.PluralCategory("other"), {"pe": "p"}),
        st.Tags(
            {"t1": tt.TieData("1", tt.TieType("b.open"), {"class": "x"}, "", 5, -2, "t2", "b", None)},
            {"t1": tt.TieData("1", tt.TieType("b.close"), {}, "", 0, 0, None, None, None)},
            [st.TextPart("Open "), st.CodePart("t1")],
            [st.TextPart("Ouvrir")],
        ),
        st.Meta(None, "l", "f", "c", "u", 5, None, {"me": "m"}),
        st.TranslationStatus.DRAFT,
        [
            st.Comment("tab\there\x07", "ts", st.Origin("po", "p", "me", {"oe": "o"}), "ck", {"ce": "c"}),
            st.Comment("second", None, None, None, {}),
        ],
        st.AdjacentContext("prev", "ps", "pt", {"xe": "x"}),
        st.AdjacentContext(None, None, None, {}),
        {"flags": "fuzzy", "a": "1"},
    )


def tie_fields(tie):
    return tuple(getattr(tie, f) for f in tt.TieData._fields)


def assert_data_equal(got, want):
    # TieData of the stand-in has no __eq__; compare tag maps field by field.
    def norm(tags):
        if tags is None:
            return None
        if isinstance(tags, st.Tags):
            return ({k: tie_fields(v) for k, v in tags.source_tag_map.items()},
                    {k: tie_fields(v) for k, v in tags.target_tag_map.items()}, tags.source_parts, tags.target_parts)
        return ({k: tie_fields(v) for k, v in tags.tag_map.items()}, tags.parts)

    assert norm(got.tags) == norm(want.tags)
    assert list(got.targets) == list(want.targets)
    for loc in want.targets:
        g, w = got.targets[loc], want.targets[loc]
        assert norm(g.tags) == norm(w.tags)
        for f in st.TargetData._fields:
            if f != "tags":
                assert getattr(g, f) == getattr(w, f), f
    for f in st.Data._fields:
        if f not in ("tags", "targets"):
            assert getattr(got, f) == getattr(want, f), f
    assert list(got.extensions) == list(want.extensions)


def test_every_field_is_built_with_the_stand_in_classes(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, HEADER + FULL_UNIT))
    [(uid, data)] = r.read_batch()
    assert uid == "menu.file"
    assert type(data) is st.Data
    assert_data_equal(data, expected_full_unit())
    assert data.status is st.TranslationStatus.DRAFT
    assert type(data.tags.source_tag_map["t1"]) is tt.TieData
    assert data.tags.source_tag_map["t1"].type is tt.TieType.B_OPEN


def test_defaults_and_shared_strings(tmp_path, reader_cls):
    long_value = "v" * 129
    edge_value = "e" * 128
    body = f'  source = ""\n  extension "flags" = "{long_value}"\n  extension "edge" = "{edge_value}"\n'
    r = reader_cls(write_doc(tmp_path, HEADER + unit_block("a", body) + unit_block("b", body)))
    (_, a), (_, b) = r.read_batch()
    assert a == st.Data("", None, {}, None, None, st.Meta(), st.TranslationStatus.UNKNOWN, [], None, None,
                        {"flags": long_value, "edge": edge_value})
    assert a.status is b.status is st.TranslationStatus.UNKNOWN
    # Short keys are one str object within a call; texts over 128 bytes are made afresh.
    ka, kb = next(iter(a.extensions)), next(iter(b.extensions))
    assert ka is kb
    assert a.extensions["flags"] is not b.extensions["flags"]
    assert a.extensions["edge"] is b.extensions["edge"]


@pytest.mark.parametrize("text", [
    "", "a", "\u00e9", "ab", "caf\u00e9", "\u0080\u00bf\u00c0\u00ff", "x" * 17 + "\u00ff" + "y" * 9,
    "\u20ac", "\u00e9\u20ac", "\u00e9\U0001f600", "a\u0100", "plain ascii text of some length",
])
def test_texts_read_back_as_the_same_str(tmp_path, reader_cls, text):
    # The texts cross the ASCII, Latin-1 and wider ranges; each must equal, hash and compare
    # as the str the document was written from.
    r = reader_cls(write_doc(tmp_path, HEADER + unit_block("u", f"  source = {q(text)}\n  extension {q(text)} = {q(text)}\n")))
    [(_, data)] = r.read_batch()
    assert type(data.source) is str
    assert data.source == text and len(data.source) == len(text) and hash(data.source) == hash(text)
    assert data.source.isascii() == text.isascii()
    assert data.extensions == {text: text}
    assert (data.source + "\u0100")[:-1] == text


def test_header_attributes(tmp_path, reader_cls):
    doc = ('@quvex 1\ndocument {\n  extension "z" = "1"\n  source_locale = "en"\n  target_locale = "fr"\n'
           '  target_locales = ["fr", "de"]\n  format_version = "0.10"\n  export_origin = "o"\n'
           '  export_timestamp = "t"\n  source_language = "en"\n  target_language = "fr"\n'
           '  target_languages = ["fr"]\n  extension "a" = "2"\n}\n')
    r = reader_cls(write_doc(tmp_path, doc))
    want = {"source_locale": "en", "target_locale": "fr", "target_locales": ["fr", "de"], "format_version": "0.10",
            "export_origin": "o", "export_timestamp": "t", "source_language": "en", "target_language": "fr",
            "target_languages": ["fr"], "extensions": {"z": "1", "a": "2"}}
    for name, value in want.items():
        assert getattr(r, name) == value, name
    assert list(r.extensions) == ["z", "a"]
    assert r.extensions is not r.extensions
    r.target_locales.append("x")
    assert r.target_locales == ["fr", "de"]
    r.close()
    assert r.source_locale == "en" and r.extensions == {"z": "1", "a": "2"}
    with pytest.raises(AttributeError):
        r.source_locale = "x"

    minimal = reader_cls(write_doc(tmp_path, HEADER, "min.qvx"))
    assert (minimal.target_locale, minimal.target_locales, minimal.format_version, minimal.export_origin,
            minimal.source_language, minimal.target_languages, minimal.extensions) == (None, [], "0.1", "", None, [], {})


# --- projection onto one locale --------------------------------------------------------------

PROJECTION_DOC = HEADER + r"""
unit "found" {
  source = "s"
  target = "unit text"
  status = approved
  plural {
    variant = "unit"
  }
  tags {
    source_tag "s1" {
      id = "1"
      type = b.open
    }
    target_tag "old" {
      id = "2"
      type = b.open
    }
    source_parts {
      code = "s1"
    }
    target_parts {
      text = "old"
    }
  }
  meta {
    usage_count = 1
    created = "unit"
    updated = "unit"
    extension "m" = "unit"
  }
  comment {
    context = "unit comment"
  }
  target "de-DE" {
    text = "regional"
  }
  target "de" {
    status = unknown
    meta {
      updated = "target"
      max_length = 9
      extension "m" = "target"
      extension "n" = "new"
    }
    extension "b" = "3"
    extension "c" = "4"
  }
  extension "a" = "1"
  extension "b" = "2"
}

unit "translated" {
  source = "s"
  status = new
  comment {
    context = "unit comment"
  }
  target "de" {
    text = "Hallo"
    status = reviewed
    plural {
      variant = "target"
    }
    comment {
      context = "target comment"
    }
    tags {
      parts {
        text = "Hallo"
      }
    }
  }
}

unit "legacy" {
  source = "s"
  target = "legacy text"
  tags {
    target_parts {
      text = "kept"
    }
  }
  target "DE" {
    text = "upper"
  }
}

unit "none" {
  source = "s"
}
"""


def test_projection_of_present_missing_and_legacy_targets(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, PROJECTION_DOC))
    units = dict(r.read_target_batch("de"))
    assert list(units) == ["found", "translated", "legacy", "none"]

    found = units["found"]
    assert found.targets == {}
    assert found.target is None  # the target's text, absent, replaces the unit's
    assert found.status is st.TranslationStatus.APPROVED  # an unknown target status keeps the unit's
    assert found.plural == st.Plural("unit", None, None, {})
    assert found.comments == [st.Comment("unit comment", None, None, None, {})]
    assert found.meta == st.Meta(1, None, None, "unit", "target", 9, None, {"m": "target", "n": "new"})
    assert list(found.extensions.items()) == [("a", "1"), ("b", "3"), ("c", "4")]
    assert list(found.tags.source_tag_map) == ["s1"]
    assert found.tags.source_parts == [st.CodePart("s1")]
    assert found.tags.target_tag_map == {} and found.tags.target_parts == []

    translated = units["translated"]
    assert translated.target == "Hallo"
    assert translated.status is st.TranslationStatus.REVIEWED
    assert translated.plural == st.Plural("target", None, None, {})
    assert translated.comments == [st.Comment("target comment", None, None, None, {})]
    assert translated.tags.source_tag_map == {} and translated.tags.source_parts == []
    assert translated.tags.target_parts == [st.TextPart("Hallo")]

    # No legacy locale given: the unit's own text goes, and so does its target side of the tags.
    assert units["legacy"].target is None
    assert units["legacy"].tags.target_parts == []
    assert units["none"].target is None and units["none"].tags is None


def test_projection_with_a_legacy_locale_and_without_missing_units(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, PROJECTION_DOC))
    units = dict(r.read_target_batch("de", legacy_locale="de", include_missing=False))
    assert list(units) == ["found", "translated", "legacy"]
    assert units["legacy"].target == "legacy text"
    assert units["legacy"].tags.target_parts == [st.TextPart("kept")]
    assert units["legacy"].targets == {}

    other = reader_cls(write_doc(tmp_path, PROJECTION_DOC, "other.qvx"))
    units = dict(other.read_target_batch("de", "fr", False))
    assert list(units) == ["found", "translated"]

    # A region tag never falls back to its language, nor the other way round.
    exact = reader_cls(write_doc(tmp_path, PROJECTION_DOC, "exact.qvx"))
    units = dict(exact.read_target_batch("de-DE", include_missing=False))
    assert list(units) == ["found"] and units["found"].target == "regional"


def test_dropped_units_do_not_count_towards_batch_size(tmp_path, reader_cls):
    doc = HEADER + "".join(
        unit_block(f"u{i}", '  source = "s"\n' + ('  target "de" {\n    text = "t"\n  }\n' if i % 3 == 0 else ""))
        for i in range(30))
    r = reader_cls(write_doc(tmp_path, doc))
    batch = r.read_target_batch("de", include_missing=False, batch_size=4)
    assert [u for u, _ in batch] == ["u0", "u3", "u6", "u9"]
    assert [u for u, _ in r.read_batch(2)] == ["u10", "u11"]


# --- failures --------------------------------------------------------------------------------


def test_repeated_unit_id_gives_batch_then_error_then_closed(tmp_path, reader_cls):
    doc = HEADER + unit_block("u1") + unit_block("u2") + unit_block("u1") + unit_block("u3")
    r = reader_cls(write_doc(tmp_path, doc))
    assert [u for u, _ in r.read_batch()] == ["u1", "u2"]
    assert r.closed is False
    with pytest.raises(ValueError) as info:
        r.read_batch()
    assert type(info.value) is ValueError
    assert str(info.value) == 'QVX009 at line 14, column 1: duplicate unit id "u1"'
    assert r.closed is True
    with pytest.raises(RuntimeError, match="^Quvex reader is closed$"):
        r.read_batch()
    with pytest.raises(RuntimeError, match="^Quvex reader is closed$"):
        r.read_target_batch("de")


def test_first_fault_raises_at_once_and_close_discards_a_pending_one(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, HEADER + '\nunit "a" {\n  source = 1\n}\n'))
    with pytest.raises(ValueError, match=r"^QVX017 at line 7, column 3: source requires a quoted string$"):
        r.read_batch()
    assert r.closed

    r = reader_cls(write_doc(tmp_path, HEADER + unit_block("a") + "  stray\n", "pending.qvx"))
    assert len(r.read_batch()) == 1
    r.close()
    with pytest.raises(RuntimeError, match="^Quvex reader is closed$"):
        r.read_batch()

    # A batch whose arguments fail leaves the pending fault in place.
    r = reader_cls(write_doc(tmp_path, HEADER + unit_block("a") + "document {\n", "kept.qvx"))
    assert len(r.read_batch()) == 1
    with pytest.raises(ValueError, match="batch_size"):
        r.read_batch(0)
    with pytest.raises(ValueError, match=r"^QVX014 at line 9, column 1: expected a top-level `unit \"id\" \{` block$"):
        r.read_target_batch("de")


@pytest.mark.parametrize(
    "doc, text",
    [
        ("@quvex 1\n\tdocument {\n", "QVX004 at line 2, column 1: tab characters are not permitted in indentation"),
        ('@quvex 1\ndocument {\n  foo = 1\n', 'QVX010 at line 3, column 3: unknown field or block "foo" in document'),
        ("", "QVX005 at line 1, column 1: missing Quvex magic line"),
        ("@quvex 1\n\xff\n".encode("latin-1"), "QVX002 at line 2, column 1: input is not valid UTF-8"),
    ],
)
def test_constructor_raises_header_faults(tmp_path, reader_cls, doc, text):
    with pytest.raises(ValueError) as info:
        reader_cls(write_doc(tmp_path, doc))
    assert type(info.value) is ValueError
    assert info.value.args == (text,)


def test_open_and_read_failures(tmp_path, reader_cls):
    with pytest.raises(OSError) as info:
        reader_cls(str(tmp_path))
    assert type(info.value) is OSError
    assert str(info.value).startswith("QVX001 at line 1, column 1: ")
    assert info.value.errno is None and info.value.filename is None

    missing = str(tmp_path / "missing.qvx")
    with pytest.raises(FileNotFoundError) as info:
        reader_cls(missing)
    assert info.value.errno == 2
    assert info.value.filename == missing
    assert info.value.strerror == "No such file or directory (os error 2)"

    with pytest.raises(TypeError):
        reader_cls(b"/tmp/x")
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        reader_cls("bad\0path")


def test_host_classes_that_are_other_callables_get_the_same_arguments(tmp_path, reader_cls, monkeypatch):
    # A class of Python code is called through its type's call slot, anything else through its
    # own vectorcall (a partial has one): both build the same unit, and a call that fails midway
    # gives its arguments back without leaking them.
    import functools

    path = write_doc(tmp_path, HEADER + FULL_UNIT)
    names = ["Data", "TargetData", "Meta", "Comment", "Origin", "Plural", "Tags", "TargetTags", "AdjacentContext"]
    for name in names:
        monkeypatch.setattr(st, name, functools.partial(getattr(st, name)))
    [(_, data)] = reader_cls(path).read_batch()
    monkeypatch.undo()
    assert_data_equal(data, expected_full_unit())

    marker = "a text only the refusing class sees" * 3
    seen = []

    class Refuses(st.Comment):
        def __init__(self, *args):
            seen.append(args)
            raise ValueError("refused")

    doc = HEADER + "".join(f'\nunit "u{n}" {{\n  source = "s"\n  comment {{\n    context = "{marker}"\n  }}\n}}\n'
                           for n in range(3))
    path = write_doc(tmp_path, doc, "refused.qvx")
    for cls in (Refuses, functools.partial(Refuses)):
        monkeypatch.setattr(st, "Comment", cls)
        with pytest.raises(ValueError, match="refused"):
            reader_cls(path).read_batch()
        monkeypatch.undo()
    assert [args[0] for args in seen] == [marker, marker]
    context, alone = seen[0][0], marker[:-1] + marker[-1:]
    seen.clear()
    gc.collect()
    assert sys.getrefcount(context) == sys.getrefcount(alone)


def test_host_classes_failures_lose_the_batch_but_keep_the_reader(tmp_path, reader_cls, monkeypatch):
    r = reader_cls(write_doc(tmp_path, many_units(6)))

    monkeypatch.delattr(st, "Data")
    with pytest.raises(AttributeError, match="Data"):
        r.read_batch(2)
    monkeypatch.undo()

    class NoUnknown(str, __import__("enum").Enum):
        NEW = "new"
        DRAFT = "draft"
        TRANSLATED = "translated"
        REVIEWED = "reviewed"
        APPROVED = "approved"
        REJECTED = "rejected"

    monkeypatch.setattr(st, "TranslationStatus", NoUnknown)
    with pytest.raises(AttributeError, match="UNKNOWN"):
        r.read_batch(1)
    monkeypatch.undo()

    monkeypatch.setitem(sys.modules, "quvex.data.tag_types", None)
    with pytest.raises(ImportError):
        r.read_batch(1)
    monkeypatch.undo()

    assert r.closed is False
    assert [u for u, _ in r.read_batch()] == ["u4", "u5"]
    # The empty end-of-document batch still imports the classes.
    monkeypatch.setitem(sys.modules, "quvex.data.structure", None)
    with pytest.raises(ImportError):
        r.read_batch()


def test_classes_are_looked_up_on_every_call(tmp_path, reader_cls, monkeypatch):
    r = reader_cls(write_doc(tmp_path, many_units(2)))

    class OtherData(st.Data):
        pass

    monkeypatch.setattr(st, "Data", OtherData)
    assert type(r.read_batch(1)[0][1]) is OtherData
    monkeypatch.undo()
    assert type(r.read_batch(1)[0][1]) is st.Data


def test_a_second_call_while_one_reads_is_refused(tmp_path, reader_cls):
    feed = FifoFeed(tmp_path, "doc.fifo", HEADER.encode())
    r = reader_cls(feed.path)  # reads the header, then the pipe stays open and empty
    feed.opened()
    assert r.source_locale == "en"

    worker, result = hold(r.read_batch, lambda: r.source_locale)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        r.read_batch()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        r.read_target_batch("de")
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        r.close()

    feed.finish(unit_block("late").encode())
    worker.join(10)
    assert [u for u, _ in result["batch"]] == ["late"]


def test_reading_leaves_no_references_behind(tmp_path, reader_cls):
    body = ('  source = "s"\n  target "de" {\n    text = "t"\n    extension "e" = "v"\n  }\n'
            '  tags {\n    source_tag "t" {\n      id = "1"\n      type = b.open\n    }\n'
            '    source_parts {\n      code = "t"\n    }\n  }\n  plural {\n    variant = "v"\n    category = one\n  }\n'
            '  comment {\n    context = "c"\n    origin {\n    }\n  }\n  next_context {\n  }\n  extension "k" = "v"\n')
    path = write_doc(tmp_path, HEADER + "".join(unit_block(f"u{i}", body) for i in range(10_000)))

    def read_all():
        r = reader_cls(path)
        n = 0
        while batch := r.read_batch():
            n += len(batch)
        r.close()
        return n

    for _ in range(3):  # let free lists and caches settle
        read_all()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(20):
        assert read_all() == 10_000
    gc.collect()
    # One leaked object per unit would show as 200,000 blocks.
    assert sys.getallocatedblocks() - before < 1000


def test_builder_step_order_decides_which_exception_is_seen(tmp_path, reader_cls, monkeypatch):
    body = ('  source = "s"\n  plural {\n    variant = "v"\n    category = one\n  }\n'
            '  tags {\n  }\n  comment {\n    context = "c"\n  }\n')
    r = reader_cls(write_doc(tmp_path, HEADER + "".join(unit_block(f"u{i}", body) for i in range(4))))

    def failing(name):
        def make(*args):
            raise LookupError(name)
        return make

    # The unit's plural is built before its tags, the tags before its comments.
    monkeypatch.setattr(st, "PluralCategory", failing("category"))
    monkeypatch.setattr(st, "Tags", failing("tags"))
    monkeypatch.setattr(st, "Comment", failing("comment"))
    with pytest.raises(LookupError, match="^category$"):
        r.read_batch(1)
    monkeypatch.undo()
    monkeypatch.setattr(st, "Tags", failing("tags"))
    monkeypatch.setattr(st, "Comment", failing("comment"))
    with pytest.raises(LookupError, match="^tags$"):
        r.read_batch(1)
    monkeypatch.undo()
    monkeypatch.setattr(st, "Comment", failing("comment"))
    with pytest.raises(LookupError, match="^comment$"):
        r.read_batch(1)
    monkeypatch.undo()
    # Each failed batch was lost; the reader goes on with the next unit.
    assert [u for u, _ in r.read_batch()] == ["u3"]


def test_collector_state_is_restored_after_a_batch(tmp_path, reader_cls, monkeypatch):
    # Building a batch pauses the cyclic collector; the caller's setting must come back unchanged,
    # also when a host constructor fails half-way through the batch.
    r = reader_cls(write_doc(tmp_path, many_units(6)))
    seen = []

    class Watching(st.Data):
        def __init__(self, *args):
            seen.append(gc.isenabled())
            super().__init__(*args)

    assert gc.isenabled()
    monkeypatch.setattr(st, "Data", Watching)
    assert len(r.read_batch(2)) == 2 and gc.isenabled()
    gc.disable()
    try:
        assert len(r.read_batch(2)) == 2 and not gc.isenabled()
    finally:
        gc.enable()
    monkeypatch.setattr(st, "Data", lambda *a: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        r.read_batch(2)
    assert gc.isenabled()
    assert seen == [False] * 4


# Registry failures, the budget on projected records, argument order, builder order for targets, None against empty values.

def test_registry_failure_while_reading_units_is_qvx001(tmp_path, reader_cls, monkeypatch):
    n = 16384
    doc = HEADER + "".join(unit_block(f"u{i}") for i in range(n + 2))
    r = reader_cls(write_doc(tmp_path, doc))
    assert len(r.read_batch(16384)) == n
    # The next new id moves the registry to temporary files, which cannot be created.
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    line = 5 + 4 * n + 1
    with pytest.raises(OSError) as info:
        r.read_batch()
    assert type(info.value) is OSError
    assert str(info.value).startswith(f"QVX001 at line {line}, column 1: ")
    assert info.value.errno is None
    assert r.closed
    with pytest.raises(RuntimeError, match="^Quvex reader is closed$"):
        r.read_batch()


def test_registry_failure_after_collected_units_is_pending(tmp_path, reader_cls, monkeypatch):
    n = 16384
    doc = HEADER + "".join(unit_block(f"u{i}") for i in range(n + 1))
    r = reader_cls(write_doc(tmp_path, doc))
    assert len(r.read_batch(16383)) == 16383
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    assert [u for u, _ in r.read_batch(5)] == ["u16383"]
    with pytest.raises(OSError, match=r"^QVX001 at line "):
        r.read_target_batch("de")
    with pytest.raises(RuntimeError, match="^Quvex reader is closed$"):
        r.read_batch()


def test_budget_is_charged_on_the_projected_record(tmp_path, reader_cls):
    # Each target holds three 1,000,000-byte comments: about 6 MB per unit as read, about 3 MB once
    # projected onto one locale (the other target goes).
    big = "x" * 1_000_000
    comments = "".join(f'    comment {{\n      context = "{big}"\n    }}\n' for _ in range(3))
    body = '  source = "s"\n' + "".join(f'  target "{loc}" {{\n{comments}  }}\n' for loc in ("de", "fr"))
    doc = HEADER + "".join(unit_block(f"u{i}", body) for i in range(7))
    path = write_doc(tmp_path, doc)
    plain = reader_cls(path)
    assert [len(plain.read_batch()) for _ in range(4)] == [3, 3, 1, 0]
    projected = reader_cls(path)
    first = projected.read_target_batch("de")
    assert len(first) == 6
    assert len(first[0][1].comments) == 3 and first[0][1].targets == {}
    assert len(projected.read_target_batch("de")) == 1


def test_arguments_convert_in_order_before_the_reader_state(tmp_path, reader_cls):
    r = reader_cls(write_doc(tmp_path, HEADER + unit_block("a") + "stray\n"))
    assert len(r.read_batch()) == 1  # the stray line is now a pending fault
    cases = [
        ((1, 2), {}, TypeError, "locale"),
        (("de", 2), {}, TypeError, "legacy_locale"),
        (("de", None, 1), {}, TypeError, "include_missing"),
        (("de", None, True, -1), {}, OverflowError, "batch_size"),
        (("de",), {"include_missing": "no", "batch_size": 0}, TypeError, "include_missing"),
    ]
    for args, kwargs, exc, name in cases:
        with pytest.raises(exc) as info:
            r.read_target_batch(*args, **kwargs)
        assert f"while processing '{name}'" in getattr(info.value, "__notes__", []), (args, kwargs)
    # None passed for legacy_locale is the same as leaving it out; the pending fault is still there.
    with pytest.raises(ValueError, match=r"^QVX014 at line 9, column 6: expected `\{`, `=`, or a quoted key$"):
        r.read_target_batch("de", None)
    # On a closed reader the argument checks still come first.
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        r.read_batch(0)
    with pytest.raises(RuntimeError, match="^Quvex reader is closed$"):
        r.read_target_batch("de", None, False, 1)


def test_duplicate_unit_id_is_shown_in_quoted_form(tmp_path, reader_cls):
    quoted = '"' + r"a\u0000\t\u0301\u00a0'" + '"'
    block = f'\nunit {quoted} {{\n  source = "s"\n}}\n'
    doc = HEADER + block + block
    r = reader_cls(write_doc(tmp_path, doc))
    batch = r.read_batch()
    assert batch[0][0] == "a\0\t\u0301\xa0'"
    with pytest.raises(ValueError) as info:
        r.read_batch()
    assert str(info.value) == "QVX009 at line 10, column 1: duplicate unit id \"a\\0\\t\\u{301}\\u{a0}'\""


def test_target_builders_run_in_order_and_before_the_unit_parts(tmp_path, reader_cls, monkeypatch):
    body = ('  source = "s"\n  target "de" {\n    tags {\n    }\n    plural {\n      variant = "v"\n'
            '      category = one\n    }\n    comment {\n      context = "c"\n    }\n  }\n'
            '  plural {\n    variant = "u"\n  }\n  next_context {\n  }\n')
    r = reader_cls(write_doc(tmp_path, HEADER + "".join(unit_block(f"u{i}", body) for i in range(9))))

    def failing(name):
        def make(*args):
            raise LookupError(name)
        return make

    # The target (tags, plural with its category, meta, comments) comes before the unit's own parts.
    order = ["TargetTags", "PluralCategory", "Plural", "Meta", "Comment", "TargetData", "AdjacentContext", "Data"]
    for i, expected in enumerate(order):
        with monkeypatch.context() as m:
            for name in order[i:]:
                m.setattr(st, name, failing(name))
            with pytest.raises(LookupError, match=f"^{expected}$"):
                r.read_batch(1)
    assert [u for u, _ in r.read_batch()] == ["u8"]


def test_absent_values_are_none_and_empty_values_stay_empty(tmp_path, reader_cls):
    doc = ('@quvex 1\ndocument {\n  source_locale = ""\n  target_locale = ""\n  source_language = ""\n}\n'
           + unit_block("e", '  source = ""\n  target = ""\n  target "" {\n    text = ""\n  }\n'
                             '  plural {\n    variant = ""\n    count = 0\n  }\n  meta {\n    usage_count = 0\n    created = ""\n  }\n'
                             '  comment {\n    context = ""\n    timestamp = ""\n  }\n  previous_context {\n    unit_id = ""\n  }\n'
                             '  extension "" = ""\n'))
    r = reader_cls(write_doc(tmp_path, doc))
    assert (r.source_locale, r.target_locale, r.source_language, r.target_language) == ("", "", "", None)
    assert (r.export_origin, r.export_timestamp, r.format_version) == ("", "", "0.1")
    assert r.target_locales == [] and r.target_locales is not r.target_locales
    [(uid, d)] = r.read_batch()
    assert uid == "e"
    assert d.source == "" and d.target == ""
    assert d.targets[""].text == "" and d.targets[""].tags is None and d.targets[""].plural is None
    assert d.plural == st.Plural("", 0, None, {})
    assert d.meta == st.Meta(0, None, None, "", None, None, None, {})
    assert d.comments == [st.Comment("", "", None, None, {})]
    assert d.previous_context == st.AdjacentContext("", None, None, {}) and d.next_context is None
    assert d.tags is None and d.extensions == {"": ""}
    r.close()
    assert r.target_locale == "" and r.extensions == {}
