"""Our gettext XLIFF as the peers' tools read it (Translate Toolkit's xliff2po), and as our own
readers read it back."""

import json
import os
import shutil
import subprocess

import pytest

from quvex import _movaro as m
from test_po_from_interchange import checked_po, polib_entries, regional_catalogs

pytestmark = pytest.mark.skipif(not (shutil.which("xgettext") and shutil.which("xliff2po")),
                                reason="gettext or Translate Toolkit is not installed")


def flagged(path):
    """msgid (and the plural) of each entry to (fuzzy, sorted references), as polib reads them."""
    code = ("import json,sys,polib\n"
            "print(json.dumps([[e.msgid, e.msgid_plural, 'fuzzy' in e.flags, sorted(e.occurrences)]"
            " for e in polib.pofile(sys.argv[1]) if not e.obsolete]))")
    out = subprocess.run(["/usr/bin/python3", "-c", code, str(path)], check=True, capture_output=True, text=True)
    return {(a, b): (f, [tuple(o) for o in r]) for a, b, f, r in json.loads(out.stdout)}


def xgettext_catalog(tmp_path):
    """A catalog as xgettext and msginit make it, translated as a translator would: one entry fuzzy,
    one untranslated, a plural, messages found in several places."""
    (tmp_path / "main.c").write_text(
        '#include <libintl.h>\n#include <stdio.h>\n#define _(s) gettext(s)\n\n'
        'int main(int argc, char **argv) {\n  puts(_("Open"));\n  puts(_("Close"));\n'
        '  printf(ngettext("%d file", "%d files", argc), argc);\n  puts(_("Open"));\n  puts(_("Later"));\n'
        '  puts(_("Save"));\n  return 0;\n}\n')
    (tmp_path / "util.c").write_text('#include <libintl.h>\n#define _(s) gettext(s)\n\n'
                                     'const char *label(void) {\n  return _("Close");\n}\n')
    pot, po = tmp_path / "t.pot", tmp_path / "pl.po"
    subprocess.run(["xgettext", "-k_", "--from-code=UTF-8", "-o", str(pot), "main.c", "util.c"],
                   cwd=tmp_path, check=True, capture_output=True)
    subprocess.run(["msginit", "--no-translator", "-l", "pl", "-i", str(pot), "-o", str(po)], check=True,
                   capture_output=True)
    code = ("import sys,polib\np = polib.pofile(sys.argv[1])\n"
            "t = {'Open': 'Otworz', 'Close': 'Zamknij', 'Save': 'Zapisz'}\n"
            "for e in p:\n"
            "    if e.msgid_plural: e.msgstr_plural = {0: '%d plik', 1: '%d pliki', 2: '%d plikow'}\n"
            "    elif e.msgid in t: e.msgstr = t[e.msgid]\n"
            "    if e.msgid == 'Save': e.flags.append('fuzzy')\n"
            "p.save()\n")
    subprocess.run(["/usr/bin/python3", "-c", code, str(po)], check=True)
    return po


def catalogs(tmp_path):
    yield xgettext_catalog(tmp_path)
    for _, mo in regional_catalogs(1):
        po = tmp_path / "real.po"
        subprocess.run(["msgunfmt", mo, "-o", str(po)], check=True)
        yield po


def test_xliff2po_reads_our_catalog_as_it_is(tmp_path):
    seen = 0
    for po in catalogs(tmp_path):
        seen += 1
        want = flagged(po)
        xlf, tt, back = tmp_path / "c.xlf", tmp_path / "tt.po", tmp_path / "back.po"
        assert m.convert_interchange(str(po), str(xlf), "po", "xliff", mode="gettext") >= len(want)
        subprocess.run(["xliff2po", str(xlf), str(tt)], check=True, capture_output=True)
        # No entry the catalog has as final is fuzzy there, and each keeps its references.
        got = flagged(tt)
        assert {k: v for k, v in got.items() if k[0]} == want, po.name
        # Our readers: the catalog again, each reference once.
        m.convert_interchange(str(xlf), str(back), "xliff", "po")
        checked_po(back)
        assert polib_entries(back) == polib_entries(po), po.name
        assert m.export_base_po(m.materialize_interchange(str(xlf), "xliff"), str(back)) == len(want)
        assert polib_entries(back) == polib_entries(po), po.name
        doc = m.materialize_interchange(str(xlf), "xliff")
        for d in doc.data.values():
            refs = d.extensions.get("references", "").replace(",", " ").split()
            assert len(refs) == len(set(refs)), refs
    assert seen == 2, "no real catalog with plural entries on this machine"


def one_form_catalogs():
    """This machine's catalogs with plural entries of languages of one form, one per language."""
    found = []
    for lang in ("zh_CN", "ja"):
        folder = f"/usr/share/locale/{lang}/LC_MESSAGES"
        for mo in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            text = subprocess.run(["msgunfmt", os.path.join(folder, mo)], capture_output=True, text=True).stdout
            if "msgid_plural" in text and "nplurals=1;" in text:
                found.append(os.path.join(folder, mo))
                break
    return found


# Plural entries untranslated and translated in part, in a language of two forms.
PARTLY_TRANSLATED = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    'msgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] ""\nmsgstr[1] ""\n\n'
    'msgid "%d folder"\nmsgid_plural "%d folders"\nmsgstr[0] "%d Ordner"\nmsgstr[1] ""\n')


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_plural_entries_keep_their_forms_through_our_xliff(tmp_path, fmt):
    from test_convert_interchange import msgcat_parts
    catalogs = one_form_catalogs()
    assert len(catalogs) == 2, "no zh_CN and ja catalogs with plural entries on this machine"
    for mo in catalogs + [None]:
        po, mid, tt, back = (tmp_path / n for n in ("c.po", f"c.{fmt}", "tt.po", "back.po"))
        if mo:
            subprocess.run(["msgunfmt", mo, "-o", str(po)], check=True)
        else:
            po.write_text(PARTLY_TRANSLATED)
        m.convert_interchange(str(po), str(mid), "po", fmt, mode="gettext")
        if fmt == "xliff":
            # Translate Toolkit reads each plural entry as one, each form as the catalog has it
            # (the forms past the language's count empty), and msgcat takes both catalogs as one.
            subprocess.run(["xliff2po", str(mid), str(tt)], check=True, capture_output=True)
            ours = {e[:3]: e[3] for e in polib_entries(po)}
            theirs = {e[:3]: e[3] for e in polib_entries(tt)}
            assert theirs.keys() == ours.keys(), mo
            for key, texts in ours.items():
                if key[2]:
                    assert theirs[key][:len(texts)] == texts and set(theirs[key][len(texts):]) <= {""}, key
                else:
                    assert theirs[key] == texts, key
            subprocess.run(["msgcat", "-o", str(tmp_path / "both.po"), str(po), str(tt)], check=True,
                           capture_output=True)
        # Our readers write the forms the catalog's Plural-Forms has (one for zh and ja).
        m.convert_interchange(str(mid), str(back), fmt, "po")
        checked_po(back)
        assert msgcat_parts(back)[1] == msgcat_parts(po)[1], mo
        m.export_base_po(m.materialize_interchange(str(mid), fmt), str(back))
        checked_po(back)
        assert msgcat_parts(back)[1] == msgcat_parts(po)[1], mo
