"""Plural forms of catalogs whose header says less or more than their entries: a header merged
from two catalogs, and plural groups of fewer forms than their language has."""

import shutil
import subprocess

import pytest

from quvex import _movaro as m
from test_po_from_interchange import (checked_po, header_field, msginit_plural_forms, plural_group, polib_entries,
                                      to_po, via_host, xliff)

pytestmark = pytest.mark.skipif(not (shutil.which("msgfmt") and shutil.which("msgcat")),
                                reason="gettext is not installed")

SLOVENE = ('msgid ""\nmsgstr ""\n"Project-Id-Version: a\\n"\n"Language: sl\\n"\n'
           '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
           '"Plural-Forms: nplurals=4; plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);\\n"\n\n'
           'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "datoteka"\nmsgstr[1] "datoteki"\n'
           'msgstr[2] "datoteke"\nmsgstr[3] "datotek"\n')
CZECH = ('msgid ""\nmsgstr ""\n"Project-Id-Version: b\\n"\n"Language: cs\\n"\n'
         '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
         '"Plural-Forms: nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;\\n"\n\n'
         'msgid "Open"\nmsgstr "Otevrit"\n')


def merged_catalog(tmp_path):
    (tmp_path / "a_sl.po").write_text(SLOVENE)
    (tmp_path / "b_cs.po").write_text(CZECH)
    merged = tmp_path / "merged.po"
    subprocess.run(["msgcat", "-o", str(merged), str(tmp_path / "a_sl.po"), str(tmp_path / "b_cs.po")], check=True)
    return merged


def test_a_merged_header_is_read_by_its_first_fields(tmp_path):
    merged = merged_catalog(tmp_path)
    text = merged.read_text()
    assert text.count('"Plural-Forms:') == 2 and text.index("nplurals=4") < text.index("nplurals=3")
    want = [e for e in polib_entries(merged)]
    checked_po(merged)
    out = tmp_path / "out.po"

    def host():
        return m.export_base_po(m.materialize_po(str(merged)), str(out))

    def through(fmt):
        def run():
            mid = tmp_path / f"mid.{fmt}"
            m.convert_interchange(str(merged), str(mid), "po", fmt, mode="gettext")
            return m.convert_interchange(str(mid), str(out), fmt, "po")
        return run

    def through_host(fmt):
        def run():
            mid = tmp_path / f"mid.{fmt}"
            m.convert_interchange(str(merged), str(mid), "po", fmt, mode="gettext")
            return m.export_base_po(m.materialize_interchange(str(mid), fmt), str(out))
        return run

    for name, route in (("host", host), ("xliff", through("xliff")), ("tmx", through("tmx")),
                        ("xliff host", through_host("xliff")), ("tmx host", through_host("tmx"))):
        assert route() == 2, name
        po = checked_po(out)
        assert header_field(po, "Plural-Forms")[0].startswith('"Plural-Forms: nplurals=4;'), name
        assert header_field(po, "Language") == ['"Language: sl\\n"'], name
        assert polib_entries(out) == want, name


def test_a_domain_header_unit_with_a_field_twice(tmp_path):
    header = ('<trans-unit id="h" restype="x-gettext-domain-header"><source>Language: sl\nPlural-Forms: nplurals=4; '
              'plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);\nLanguage: cs\n'
              'Plural-Forms: nplurals=3; plural=(n==1) ? 0 : (n>=2 &amp;&amp; n&lt;=4) ? 1 : 2;\n</source></trans-unit>')
    for convert in (to_po, via_host):
        po = convert(tmp_path, xliff(header + plural_group(4), target="sl"), "xliff")[1]
        assert header_field(po, "Plural-Forms")[0].startswith('"Plural-Forms: nplurals=4;'), convert
        assert [e[3] for e in polib_entries(tmp_path / ("out.po" if convert is to_po else "host.po"))] == \
            [["T0", "T1", "T2", "T3"]], convert


@pytest.mark.skipif(not shutil.which("msginit"), reason="gettext is not installed")
@pytest.mark.parametrize("language, given, forms", [("ru", 2, 3), ("pl", 2, 3), ("cs", 2, 3), ("sl", 3, 4),
                                                    ("ar", 2, 6), ("ar", 4, 6)])
def test_a_group_of_fewer_forms_than_its_language_gets_the_rest_empty(tmp_path, language, given, forms):
    # msginit's own formula where it has one for the language.
    want = msginit_plural_forms(tmp_path, language) or [f'"Plural-Forms: nplurals={forms};']
    # A second entry with all its forms, and one with a form missing inside.
    gap = plural_group(3, name="q").replace('<trans-unit id="q[1]">', '<trans-unit id="q[1]" translate="no">')
    gap = gap[:gap.index('<trans-unit id="q[1]"')] + gap[gap.index('<trans-unit id="q[2]"'):]
    units = plural_group(given) + plural_group(forms, name="r") + gap
    for convert in (to_po, via_host):
        po = convert(tmp_path, xliff(units, target=language), "xliff")[1]  # msgfmt -c accepts it
        (field,) = header_field(po, "Plural-Forms")
        assert field.startswith(want[0]) and f"nplurals={forms};" in field, (convert, field)
        got = polib_entries(tmp_path / ("out.po" if convert is to_po else "host.po"))
        assert [e[3] for e in got] == [
            [f"T{i}" if i < given else "" for i in range(forms)],
            [f"T{i}" for i in range(forms)],
            [f"T{i}" if i in (0, 2) else "" for i in range(forms)],
        ], convert


def test_groups_of_more_and_fewer_forms_than_gettexts_table(tmp_path):
    # Irish in five forms beside one in two: the catalog has five, the shorter group the rest empty.
    po = via_host(tmp_path, xliff(plural_group(5) + plural_group(2, name="q"), target="ga"), "xliff")[1]
    assert header_field(po, "Plural-Forms")[0].startswith('"Plural-Forms: nplurals=5;')
    assert [e[3] for e in polib_entries(tmp_path / "host.po")] == [[f"T{i}" for i in range(5)],
                                                                   ["T0", "T1", "", "", ""]]
