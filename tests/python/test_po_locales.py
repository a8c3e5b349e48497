"""Which target a chosen locale takes, on every route to a catalog (convert_interchange, a reader's
target_language, export_base_po's target_locale), and which variant is a TMX unit's source."""

import copy
import shutil
import subprocess

import pytest

from quvex import _movaro as m
from test_po_from_interchange import checked_po, language, polib_entries, tmx, xliff

pytestmark = pytest.mark.skipif(not shutil.which("msgfmt"), reason="gettext is not installed")


def tu(tuid, *variants):
    return f'<tu tuid="{tuid}">' + "".join(f'<tuv xml:lang="{lang}"><seg>{text}</seg></tuv>'
                                           for lang, text in variants) + "</tu>"


def routes(tmp_path, text, fmt, chosen):
    """The msgstrs of each route to a catalog with `chosen` as the target locale, each catalog
    accepted by msgfmt -c, or the refusal's message."""
    src = tmp_path / f"in.{fmt}"
    src.write_text(text)
    out = {}

    def run(name, make):
        po = tmp_path / f"{name}.po"
        po.unlink(missing_ok=True)
        try:
            written = make(po)
        except ValueError as e:
            out[name] = str(e)
            assert not po.exists(), name
            return
        if written is None:  # a document of several target locales and none chosen
            assert not po.exists(), name
            out[name] = None
            return
        checked_po(po)
        out[name] = [e[3] for e in polib_entries(po)]

    run("convert", lambda po: m.convert_interchange(str(src), str(po), fmt, "po", target_language=chosen))
    run("reader", lambda po: m.export_base_po(m.materialize_interchange(str(src), fmt, target_language=chosen), str(po)))

    def host(po):
        doc = m.materialize_interchange(str(src), fmt)
        doc.target_locale = chosen
        return m.export_base_po(doc, str(po))
    run("host", host)
    return out


# A unit with a German target and one with German and French targets, chosen by every spelling.
GERMAN = tmx(tu("hello", ("en", "Hello"), ("de-DE", "Hallo"), ("fr-FR", "Bonjour")) +
             tu("bye", ("en", "Bye"), ("de-DE", "Tschuess")))


@pytest.mark.parametrize("chosen, want", [
    ("de-DE", ["Hallo", "Tschuess"]), ("de_DE", ["Hallo", "Tschuess"]), ("DE-de", ["Hallo", "Tschuess"]),
    ("de", ["Hallo", "Tschuess"]), ("DE", ["Hallo", "Tschuess"]), ("de-DE-1996", ["Hallo", "Tschuess"]),
    ("de-AT", ["", ""]), ("d", ["", ""]), ("fr", ["Bonjour", ""]), ("fr_fr", ["Bonjour", ""]),
])
def test_a_chosen_locale_takes_the_same_targets_on_every_route(tmp_path, chosen, want):
    assert routes(tmp_path, GERMAN, "tmx", chosen) == {"convert": want, "reader": want, "host": want}


def test_an_exact_match_wins_and_an_equal_one_is_refused(tmp_path):
    unit = tmx(tu("u", ("en", "Color"), ("de-AT", "Farbe AT"), ("de", "Farbe"), ("de-CH", "Farbe CH")))
    for chosen, want in (("de", "Farbe"), ("de_at", "Farbe AT"), ("DE-ch", "Farbe CH")):
        assert routes(tmp_path, unit, "tmx", chosen) == dict.fromkeys(("convert", "reader", "host"), [want])
    # de-AT and de-CH are each de with a subtag more: neither is closer to de than the other.
    unit = tmx(tu("u", ("en", "Color"), ("de-AT", "Farbe AT"), ("de-CH", "Farbe CH")))
    refusal = ('translation unit "u" has targets "de-AT" and "de-CH" that both match the target locale "de"; '
               'select one of them')
    assert routes(tmp_path, unit, "tmx", "de") == dict.fromkeys(("convert", "reader", "host"), refusal)


# Locales whose first subtags agree and which still are not one language.
DISTINCT_PAIRS = [("pt-PT", "pt-BR"), ("zh-Hans", "zh-Hant"), ("sr-Latn", "sr-Cyrl"), ("x-one", "x-two"),
                  ("i-ami", "i-bnn"), ("de-DE", "de-AT")]


@pytest.mark.parametrize("first, second", DISTINCT_PAIRS)
@pytest.mark.parametrize("fmt", ["tmx", "xliff"])
def test_locales_that_do_not_match_are_several_languages(tmp_path, fmt, first, second):
    if fmt == "tmx":
        text = tmx(tu("a", ("en", "Open"), (first, "One")) + tu("b", ("en", "Close"), (second, "Two")))
    else:
        text = (xliff('<trans-unit id="a"><source>Open</source><target>One</target></trans-unit>', target=first)
                .replace("</file>", f'</file><file original="g" datatype="po" source-language="en" '
                         f'target-language="{second}"><body><trans-unit id="b"><source>Close</source>'
                         "<target>Two</target></trans-unit></body></file>"))
    src, out = tmp_path / f"in.{fmt}", tmp_path / "out.po"
    src.write_text(text)
    with pytest.raises(ValueError, match=r"^document has targets in several languages \(") as refused:
        m.convert_interchange(str(src), str(out), fmt, "po")
    assert f'"{first}"' in str(refused.value) and f'"{second}"' in str(refused.value)
    assert not out.exists()
    # Chosen, each is written alone, under its own Language.
    for chosen, want in ((first, ["One", ""]), (second, ["", "Two"])):
        for spelling in (chosen, chosen.lower().replace("-", "_")):
            got = routes(tmp_path, text, fmt, spelling)
            # A reader's target language is the document's choice, also where its files name others.
            assert got == {"convert": want, "reader": want, "host": want}, (spelling, got)
            m.convert_interchange(str(src), str(out), fmt, "po", target_language=spelling)
            assert len(language(checked_po(out))) == 1


@pytest.mark.parametrize("fmt", ["tmx", "xliff"])
def test_a_locale_and_its_language_are_one_language(tmp_path, fmt):
    if fmt == "tmx":
        text = tmx(tu("a", ("en", "Open"), ("de", "Offen")) + tu("b", ("en", "Close"), ("de-CH", "Zu")))
    else:
        text = (xliff('<trans-unit id="a"><source>Open</source><target>Offen</target></trans-unit>', target="de")
                .replace("</file>", '</file><file original="g" datatype="po" source-language="en" '
                         'target-language="de-CH"><body><trans-unit id="b"><source>Close</source>'
                         "<target>Zu</target></trans-unit></body></file>"))
    src, out = tmp_path / f"in.{fmt}", tmp_path / "out.po"
    src.write_text(text)
    assert m.convert_interchange(str(src), str(out), fmt, "po") == 2
    assert [e[3] for e in polib_entries(out)] == ["Offen", "Zu"]
    checked_po(out)


def tt_tmx_pairs(path):
    """(source, target) of each unit as Translate Toolkit (system Python) reads a TMX file."""
    code = ("import sys,json\nfrom translate.storage import tmx\n"
            "print(json.dumps([[u.source, u.target] for u in tmx.tmxfile.parsefile(sys.argv[1]).units]))")
    out = subprocess.run(["/usr/bin/python3", "-c", code, str(path)], check=True, capture_output=True, text=True)
    import json
    return [tuple(p) for p in json.loads(out.stdout)]


# The header's source locale and a unit's variants; the source each route takes, its target, the
# document's target locales without a target language, and whether Translate Toolkit (which takes
# the first variant) is a judge.
NOTE = '<note>checked</note>'
SOURCE_BY_LANGUAGE = [
    ("en-US", [("en", "Short"), ("de", "Kurz")], "Short", "Kurz", ["de"], True),
    ("en", [("en-US", "Short"), ("de", "Kurz")], "Short", "Kurz", ["de"], True),
    ("EN_us", [("de", "Kurz"), ("en", "Short")], "Short", "Kurz", ["de"], False),
    # The source locale itself wins wherever it stands; the source's language beside it is no
    # target, a regional variant is.
    ("en-US", [("en", "Brief"), ("en-US", "Short"), ("de", "Kurz")], "Short", "Kurz", ["de"], False),
    ("en-US", [("en-US", "Short"), ("EN", "Brief"), ("de", "Kurz")], "Short", "Kurz", ["de"], False),
    ("en", [("en-GB", "Brief"), ("en", "Short"), ("de", "Kurz")], "Short", "Kurz", ["de", "en-GB"], False),
    ("en-US", [("en-US", "Short"), ("en_gb", "Brief"), ("de", "Kurz")], "Short", "Kurz", ["de", "en-GB"], False),
    # The locale standing in for the source again (the source's locale again is refused).
    ("en-US", [("en", "Short"), ("EN", "Brief"), ("de", "Kurz")], "Short", "Kurz", ["de"], False),
    ("en-US", [("en-GB", "Short"), ("de", "Kurz")], "", "Kurz", ["de", "en-GB"], False),
]


@pytest.mark.parametrize("srclang, variants, source, target, targets, judged", SOURCE_BY_LANGUAGE)
@pytest.mark.parametrize("rich", [False, True])
def test_a_tmx_variant_of_the_source_language_is_the_source(tmp_path, srclang, variants, source, target, targets,
                                                            judged, rich):
    unit = tu("u", *variants)
    if rich:
        unit = unit.replace('<tu tuid="u">', f'<tu tuid="u">{NOTE}')
    src = tmp_path / "in.tmx"
    src.write_text(tmx(unit, srclang=srclang))
    if judged:
        assert tt_tmx_pairs(src) == [(source, target)]
    for mode in ("full", "text"):
        (u,) = m.Reader(str(src), "tmx", target_language="de", mode=mode).read_batch()
        assert u[2:4] == (source, target), mode
    (d,) = m.materialize_interchange(str(src), "tmx", target_language="de").data.values()
    assert (d.source, d.target) == (source, target)
    out = tmp_path / "out.po"
    if source:
        m.convert_interchange(str(src), str(out), "tmx", "po", target_language="de")
        assert [e[1:4] for e in polib_entries(out)] == [(source, "", target)]
        checked_po(out)
        m.export_base_po(m.materialize_interchange(str(src), "tmx", target_language="de"), str(out))
        assert [e[1:4] for e in polib_entries(out)] == [(source, "", target)]
    # Without a target language the document's targets are the variants that are no source.
    reader = m.Reader(str(src), "tmx")
    (u,) = reader.read_batch()
    assert u[2] == source
    assert sorted(reader.target_locales) == targets
    assert sorted(l for l, t in u[4]) == targets
    doc = m.materialize_interchange(str(src), "tmx")
    assert doc.data["u"].source == source
    # One target language: a catalog of it on both routes, without a choice.
    if source and len(targets) == 1:
        m.convert_interchange(str(src), str(out), "tmx", "po")
        assert [e[1:4] for e in polib_entries(out)] == [(source, "", target)]
        assert m.export_base_po(doc, str(out)) == 1
        assert [e[1:4] for e in polib_entries(out)] == [(source, "", target)]


def document(fmt, units):
    """A TMX file of one tu per unit, or an XLIFF file of one file per unit (a unit of one target,
    or of none in a file that names no target locale), each unit's targets (locale, text) beside
    its English source."""
    if fmt == "tmx":
        return tmx("".join(tu(f"u{i}", ("en", f"S{i}"), *targets) for i, targets in enumerate(units)))

    def file(i, targets):
        language, target = (f' target-language="{targets[0][0]}"', f"<target>{targets[0][1]}</target>") if targets else ("", "")
        return (f'<file original="f{i}" datatype="po" source-language="en"{language}><body>'
                f'<trans-unit id="u{i}"><source>S{i}</source>{target}</trans-unit></body></file>')
    files = "".join(file(i, targets) for i, targets in enumerate(units))
    return f'<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">{files}</xliff>'


def tie(first, second, chosen, unit=None):
    owner = f'translation unit "{unit}"' if unit else "document"
    return f'{owner} has targets "{first}" and "{second}" that both match the target locale "{chosen}"; select one of them'


# The targets of each unit of a document and the locale chosen (None: none) -> the texts a catalog
# takes with its Language, or the refusal. A row of units of two targets is a TMX one only.
DECISIONS = [
    ([[("pt-PT", "PT")], [("pt-BR", "BR")]], "pt", tie("pt-PT", "pt-BR", "pt")),
    ([[("pt-PT", "PT"), ("pt-BR", "BR")]], "pt", tie("pt-PT", "pt-BR", "pt", "u0")),
    ([[("pt-PT", "PT")], [("pt-BR", "BR")]], "pt_br", (["", "BR"], "pt_BR")),
    ([[("de-AT", "AT")], [("de-CH", "CH")], [("de", "D")]], "de", tie("de-AT", "de-CH", "de")),
    ([[("de-AT", "AT"), ("de", "D"), ("de-CH", "CH")]], "de", (["D"], "de")),
    # A locale and its language are one language, chosen or not.
    ([[("de", "D")], [("de-DE", "DD")]], None, (["D", "DD"], "de")),
    ([[("de_DE", "D")], [("de-de", "DD")]], None, (["D", "DD"], "de_DE")),
    ([[("de", "D")], [("de-DE", "DD")]], "de-DE-x-y", (["D", "DD"], "de_DE_x_y")),
    ([[("de-DE-1996", "D")], [("de", "DD")]], "de-DE", (["D", "DD"], "de_DE")),
    # The closest match of a unit wins: exact, then the longer shortening of the chosen locale.
    ([[("de", "D"), ("de-DE", "DD")]], "de-DE-x-y", (["DD"], "de_DE_x_y")),
    ([[("de", "D"), ("de-DE-1996", "DD")]], "de-DE", (["DD"], "de_DE")),
    ([[("de-CH", "C")]], None, (["C"], "de_CH")),
    ([[("de-CH", "C")]], "DE-ch", (["C"], "de_CH")),
    ([[("de-CH", "C")]], "de-DE", ([""], "de_DE")),
    ([[("de-DE", "D")], [("fr", "F")]], "fr", (["", "F"], "fr")),
    # The first target comes after more units than a conversion reads at once: the Language is
    # still the document's.
    ([[]] * 300 + [[("de-CH", "C")]], None, ([""] * 300 + ["C"], "de_CH")),
    ([[]] * 300 + [[("de-CH", "C")], [("de", "D")]], None, ([""] * 300 + ["C", "D"], "de_CH")),
]


@pytest.mark.parametrize("fmt, units, chosen, want", [
    (fmt, *row) for fmt in ("tmx", "xliff") for row in DECISIONS if fmt == "tmx" or all(len(u) <= 1 for u in row[0])])
def test_one_locale_decision_per_document_on_every_route(tmp_path, fmt, units, chosen, want):
    src, po = tmp_path / f"in.{fmt}", tmp_path / "out.po"
    src.write_text(document(fmt, units))
    kw = {} if chosen is None else {"target_language": chosen}

    def catalog(write):
        po.unlink(missing_ok=True)
        try:
            write()
        except ValueError as e:
            assert not po.exists()
            return str(e)
        text = checked_po(po)
        return [e[3] for e in polib_entries(po)], language(text)[0][len('"Language: '):-len('\\n"')]

    def host():
        doc = m.materialize_interchange(str(src), fmt)
        doc.target_locale = chosen
        assert m.export_base_po(doc, str(po)) is not None
    got = {
        "convert": catalog(lambda: m.convert_interchange(str(src), str(po), fmt, "po", **kw)),
        "materialize": catalog(lambda: m.export_base_po(m.materialize_interchange(str(src), fmt, **kw), str(po))),
        "host": catalog(host),
    }
    if fmt == "tmx" and chosen is not None:
        for mode in ("full", "text"):
            try:
                r, texts = m.Reader(str(src), fmt, mode=mode, **kw), []
                while batch := r.read_batch():
                    texts += [u[3] or "" for u in batch]
                got[mode] = (texts, want[1]) if isinstance(want, tuple) else texts
            except ValueError as e:
                got[mode] = str(e)
    assert got == dict.fromkeys(got, want)


# A gettext TMX whose first target comes after more units than a conversion reads at once, behind
# an untranslated plural entry: the Language, the Plural-Forms and the forms the plural entry
# gets are those of export_base_po, whether the header has its Plural-Forms or waits for them.
@pytest.mark.parametrize("fmt", ["tmx", "xliff"])
@pytest.mark.parametrize("plural_forms", ["", '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'])
def test_a_late_first_target_names_the_catalog_language_on_both_routes(tmp_path, fmt, plural_forms):
    po, mid = tmp_path / "in.po", tmp_path / f"in.{fmt}"
    po.write_text('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n' + plural_forms +
                  '\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] ""\nmsgstr[1] ""\n' +
                  "".join(f'\nmsgid "m{i}"\nmsgstr ""\n' for i in range(300)) + '\nmsgid "Open"\nmsgstr "Otkryt"\n')
    m.convert_interchange(str(po), str(mid), "po", fmt, mode="gettext", target_language="ru")
    got = {}
    for name, write in [("convert", lambda out: m.convert_interchange(str(mid), str(out), fmt, "po")),
                        ("export", lambda out: m.export_base_po(m.materialize_interchange(str(mid), fmt), str(out)))]:
        out = tmp_path / f"{name}.po"
        write(out)
        text = checked_po(out)
        got[name] = (language(text), [line for line in text.splitlines() if line.startswith('"Plural-Forms:')],
                     polib_entries(out)[0][3], polib_entries(out)[-1][3])
    assert got["convert"] == got["export"]
    assert got["convert"][0] == ['"Language: ru\\n"'] and got["convert"][3] == "Otkryt"


def test_a_host_unit_with_two_targets_of_one_locale_is_refused(tmp_path):
    src, po = tmp_path / "in.tmx", tmp_path / "out.po"
    src.write_text(document("tmx", [[("de_DE", "Eins")]]))
    doc = m.materialize_interchange(str(src), "tmx")
    targets = doc.data["u0"].targets
    targets["de-de"] = copy.copy(targets["de-DE"])
    targets["de-de"].text = "Zwei"
    doc.target_locale = "de-DE"
    with pytest.raises(ValueError, match=r'^translation unit "u0" has targets "de-DE" and "de-de" that both match'):
        m.export_base_po(doc, str(po))
    assert not po.exists()
