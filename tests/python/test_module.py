"""The real module: its names, their order, and the agreement of every entry with its signature."""

import importlib
import inspect
import re
import sys

import pytest

import quvex._movaro as m

FUNCTIONS = {
    "detect_archive_path": "(path)",
    "detect_archive_bytes": "(data)",
    "convert_interchange": '(source_path, target_path, input_format, output_format, source_language=None, '
                           'target_language=None, mode="full", copy_if_same=False)',
    "export_base_interchange": "(document, target_path, output_format)",
    "export_stream_interchange": "(document, target_path, output_format)",
    "detect_text_path": "(path, json_hint=False)",
    "detect_text_bytes": "(data)",
    "structural_json_path": "(path)",
    "json_object_roots": "(path)",
    "materialize_interchange": '(path, format_name, source_language=None, target_language=None, domain=None, '
                               'mode="full", runtime_placeholders=False, inline_placeholders=False, syntaxes=None)',
    "materialize_interchange_bytes": '(data, format_name, source_language=None, target_language=None, domain=None, '
                                     'mode="full", runtime_placeholders=True, inline_placeholders=True, '
                                     'syntaxes=None)',
    "detect_placeholders": "(text, syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, "
                           "max_occurrences=None, max_placeholder_bytes=None, max_nesting=None)",
    "project_placeholders": "(text, syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, "
                            "max_occurrences=None, max_placeholder_bytes=None, max_nesting=None)",
    "project_data_placeholders": "(data, runtime_placeholders=True, inline_placeholders=True, project_targets=True, "
                                 "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, "
                                 "max_occurrences=None, max_placeholder_bytes=None, max_nesting=None)",
    "resolve_data_placeholders": "(data)",
    "literalize_data_placeholders": "(data)",
    "canonicalize_placeholders": "(text, syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, "
                                 "max_occurrences=None, max_placeholder_bytes=None, max_nesting=None)",
    "reform_placeholders": "(candidate_source, candidate_target, query_source, syntaxes=None, gettext_flags=None, "
                           "auto_detect=True, max_input_bytes=None, max_occurrences=None, "
                           "max_placeholder_bytes=None, max_nesting=None)",
    "materialize_po": '(path, source_locale=None, target_locale=None, mode="auto")',
    "export_base_po": '(document, target_path, mode="auto")',
    "export_base_po_interchange": "(document, target_path, output_format)",
    "xliff_plural": "(extensions)",
    "backend_version": "()",
}

HEADER = ["source_locale", "target_locale", "target_locales", "export_origin", "export_timestamp",
          "source_language", "target_language", "target_languages", "extensions"]

# class: (constructor signature, {method: signature}, attributes)
CLASSES = {
    "Reader": (
        '(path, format_name, source_language=None, target_language=None, mode="full")',
        {
            "read_batch": "($self, batch_size=...)",
            "read_data_batch": "($self, batch_size=..., runtime_placeholders=False, inline_placeholders=False, "
                               "syntaxes=None, domain=None)",
            "read_row_batch": '($self, fields, source_language="", target_language="", domain="", '
                              "runtime_placeholders=True, inline_placeholders=True, syntaxes=None, batch_size=...)",
            "close": "($self)",
        },
        ["closed", "version"] + HEADER,
    ),
    "IdentityRegistry": (
        "()",
        {
            "resolve": "($self, preferred)",
            "resolve_path": "($self, path)",
            "tmx": "($self, raw)",
            "xliff": "($self, raw, parent, resource, v2)",
            "resolve_tabular": "($self, row, index, id_column, format_label)",
        },
        [],
    ),
    "JsonReader": (
        "(path, source_root=None, targets=..., selected_target=None)",
        {
            "read_batch": "($self, runtime_placeholders=False, inline_placeholders=False, syntaxes=None, "
                          "batch_size=256)",
            "close": "($self)",
        },
        ["closed"],
    ),
    "QuvexReader": (
        "(path)",
        {
            "read_batch": "($self, batch_size=...)",
            "read_target_batch": "($self, locale, legacy_locale=None, include_missing=True, batch_size=...)",
            "close": "($self)",
        },
        ["closed", "format_version"] + HEADER,
    ),
    "QuvexWriter": (
        "(path, source_locale, target_locale, target_locales, format_version, export_origin, export_timestamp, "
        "source_language, target_language, target_languages, extensions)",
        {
            "write": "($self, unit_id, data)",
            "write_batch": "($self, items, resolve_placeholders=True)",
            "close": "($self)",
            "abort": "($self)",
        },
        ["closed"],
    ),
    "PoReader": (
        '(path, source_locale=None, target_locale=None, mode="auto")',
        {"read_batch": "($self, batch_size=...)", "close": "($self)"},
        ["closed"] + HEADER,
    ),
    "CsvReader": (
        "(path)",
        {
            "configure": "($self, layout)",
            "read_batch": "($self, target_locale=None, runtime_placeholders=False, inline_placeholders=False, "
                          "syntaxes=None, batch_size=256)",
            "read_target_batch": "($self, batch_size=256)",
            "close": "($self)",
        },
        ["first_row", "closed"],
    ),
}

ORDER = [
    "detect_archive_path", "detect_archive_bytes", "Reader", "convert_interchange", "export_base_interchange",
    "export_stream_interchange", "detect_text_path", "detect_text_bytes", "IdentityRegistry",
    "structural_json_path", "JsonReader", "json_object_roots", "QuvexReader", "QuvexWriter",
    "materialize_interchange", "materialize_interchange_bytes", "detect_placeholders", "project_placeholders",
    "project_data_placeholders", "resolve_data_placeholders", "literalize_data_placeholders",
    "canonicalize_placeholders", "reform_placeholders", "PoReader", "materialize_po", "export_base_po",
    "export_base_po_interchange", "xliff_plural", "CsvReader", "backend_version",
]

BUILT_FUNCTIONS = [n for n in m.__all__ if n in FUNCTIONS]
BUILT_CLASSES = [n for n in m.__all__ if n in CLASSES]


def test_module_surface():
    assert m.__doc__ == ""
    assert m.__name__ == "quvex._movaro"
    assert set(FUNCTIONS) | set(CLASSES) == set(ORDER)
    # The fixed order, restricted to what is built; nothing else is listed.
    assert m.__all__ == [n for n in ORDER if n in m.__all__]
    assert "backend_version" in m.__all__
    for name in m.__all__:
        assert getattr(m, name).__name__ == name


def test_backend_version():
    assert m.backend_version() == "0.5.4"
    with pytest.raises(TypeError):
        m.backend_version(1)
    with pytest.raises(TypeError):
        m.backend_version(x=1)
    assert m.backend_version.__self__ is None


@pytest.mark.parametrize("name", BUILT_FUNCTIONS)
def test_function_entry(name):
    f = getattr(m, name)
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__self__ is None
    assert f.__module__ == "quvex._movaro"
    assert f.__text_signature__ == FUNCTIONS[name]
    assert not f.__doc__  # nothing beyond the signature
    sig = inspect.signature(f)
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())


def _binding_agrees(f, display, params, takes_self=False):
    """The binder refuses exactly what the signature says, in Python's words, before any body runs."""
    if not params:
        return
    required = [p.name for p in params if p.default is p.empty]
    if required:
        with pytest.raises(TypeError) as e:
            f()
        n = len(required)
        assert str(e.value).startswith(f"{display}() missing {n} required positional argument{'s' if n > 1 else ''}: ")
        for p in required:
            assert f"'{p}'" in str(e.value)
    with pytest.raises(TypeError) as e:
        f(*range(len(params) + 1))
    given = len(params) + 1 + takes_self
    assert str(e.value).startswith(f"{display}() takes ")
    assert str(e.value).endswith(f" but {given} were given")
    with pytest.raises(TypeError) as e:
        f(**{p.name: None for p in params}, zz_not_a_parameter=1)
    assert str(e.value) == f"{display}() got an unexpected keyword argument 'zz_not_a_parameter'"
    with pytest.raises(TypeError) as e:
        f(0, **{params[0].name: 0})
    assert str(e.value) == f"{display}() got multiple values for argument '{params[0].name}'"


@pytest.mark.parametrize("name", BUILT_FUNCTIONS)
def test_function_binding_agrees_with_signature(name):
    f = getattr(m, name)
    _binding_agrees(f, name, list(inspect.signature(f).parameters.values()))


@pytest.mark.parametrize("name", BUILT_CLASSES)
def test_class_entry(name):
    cls = getattr(m, name)
    ctor, methods, attributes = CLASSES[name]
    assert cls.__module__ == "quvex._movaro"
    assert cls.__qualname__ == name
    assert cls.__text_signature__ == ctor
    params = list(inspect.signature(cls).parameters.values())
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in params)
    _binding_agrees(cls, name, params)
    for method, text in methods.items():
        assert getattr(cls, method).__text_signature__ == text
        assert not getattr(cls, method).__doc__
    own = {k for k, v in vars(cls).items() if inspect.isgetsetdescriptor(v) or inspect.ismethoddescriptor(v)}
    assert own == set(methods) | set(attributes)
    for attribute in attributes:
        assert inspect.isgetsetdescriptor(vars(cls)[attribute])
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Derived", (cls,), {})


def test_reimport_gives_new_functions_and_the_same_classes():
    first = sys.modules.pop("quvex._movaro")
    try:
        second = importlib.import_module("quvex._movaro")
        assert second is not first
        assert second.__all__ == first.__all__
        assert second.backend_version is not first.backend_version
        for name in BUILT_CLASSES:
            assert getattr(second, name) is getattr(first, name)
    finally:
        sys.modules["quvex._movaro"] = first


def test_subinterpreters_are_refused():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed, match="subinterpreter"):
            interp.exec("import quvex._movaro")
    finally:
        interp.close()
