"""Audit of QuvexReader: registry failures, budget on projected records, argument order, the
builders' step order for targets, and None against empty values."""

import pytest

from quvex.data import structure as st

HEADER = '@quvex 1\ndocument {\n  source_locale = "en"\n}\n'


def unit_block(uid, body='  source = "s"\n'):
    return f'\nunit "{uid}" {{\n{body}}}\n'


def write_doc(tmp_path, text, name="audit.qvx"):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.fixture
def reader_cls(movaro):
    return movaro.QuvexReader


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


@pytest.mark.skip(reason="build_base_structure has no caller or test-module entry point yet")
def test_build_base_structure():
    pass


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
    uid = r"a\u0000\t\u0301\u00a0'"
    doc = HEADER + unit_block(uid) + unit_block(uid)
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
