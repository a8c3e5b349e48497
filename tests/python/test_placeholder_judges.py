"""Placeholders as each format's own tools read them: gettext's format checks (msgfmt -c with the
entry's flag), Python's % operator, and ICU's MessagePattern (python3-icu in the system python3)."""

import json
import os
import shutil
import subprocess

import pytest

import quvex._movaro as m

SYSTEM_PYTHON = "/usr/bin/python3"

HEADER = ('msgid ""\nmsgstr ""\n"Project-Id-Version: t\\n"\n"PO-Revision-Date: 2020-01-01 00:00+0000\\n"\n'
          '"Last-Translator: t\\n"\n"Language-Team: t\\n"\n"Language: de\\n"\n"MIME-Version: 1.0\\n"\n'
          '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n\n')


def po_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gettext_accepts(tmp_path, flag, msgid, msgstr):
    assert shutil.which("msgfmt"), "gettext's msgfmt is needed (tools/bootstrap.sh installs it)"
    po = tmp_path / "judge.po"
    po.write_text(HEADER + f"#, {flag}\nmsgid {po_string(msgid)}\nmsgstr {po_string(msgstr)}\n", encoding="utf-8")
    r = subprocess.run(["msgfmt", "-c", "-o", os.devnull, str(po)], capture_output=True, text=True)
    return r.returncode == 0


def detect(text, syntax):
    return m.detect_placeholders(text, syntaxes=[syntax])


def signature(text, syntax):
    return m.canonicalize_placeholders(text, syntaxes=[syntax])[1]


def without(text, occ):
    return text[:occ[4]] + text[occ[5]:]


def swapped(text, a, b):
    return text[:a[4]] + b[8] + text[a[5]:b[4]] + a[8] + text[b[5]:]


# (gettext flag, syntax, texts). Each text is a valid format string of that flag.
GETTEXT_CASES = [
    ("c-format", "c-printf", [
        "%<PRIuMAX> of %<PRIuMAX> files", "size %-8<PRId64>|%.3<PRIx32>x", "%<PRIXLEAST16> %<PRIoFAST8>",
        "%1$<PRIdMAX> in %2$s", "%s: %.*s", "%.*s: %s", "%*d and %-*.*f", "%zu %ls %hhx %'d %5.2Lf",
        "w %2$*1$d", "100%% of %s", "%Zu of %qd", "%qu|%Zx|%qZd", "%-8qd%s",
    ]),
    ("objc-format", "objective-c-printf", ["%qd of %Zu", "%@ has %qd"]),
    ("java-printf-format", "java-formatter", [
        "%,d files", "%(,.2f due", "%-,10d|%(d", "%1$,d of %2$s", "%s: %,.1f%%",
    ]),
    ("lua-format", "lua-printf", ["%a and %A", "%5.2a of %s"]),
    ("scheme-format", "scheme", ["~a ~* ~a", "~a ~2* ~s"]),
    ("lisp-format", "lisp", ["~a ~* ~a"]),
    ("python-brace-format", "python-brace", ["$variant${discr}", "${a} and {b}"]),
    ("perl-brace-format", "perl-brace", ["$variant${discr}"]),
    ("gfc-internal-format", "gfc-internal", ["%2$d of %1$s"]),
    ("python-format", "python-percent", [
        "got %r", "got %(x)r", "%(n)d of %(m)r", "%5.1f%% of %s", "%-*d|%.*s", "%c%i%o%x%X%e%E%g%G%u",
        "%(a)-10s and %(b)#x", "% d %+d %05.1f %r", "got %(%s)s", "%((a))s of %(b)d", "%(na me)s items",
    ]),
    ("perl-format", "perl-printf", [
        "ver %vd", "%s is %vd", "%*vd here", "bits %0*v8b", "v %-v10d", "%#vo and %s", "%s: %.*s",
    ]),
    ("gcc-internal-format", "gcc-internal", [
        "%qs: %m", "%<%s%> is %qD", "%' %s", "%s %m %d", "%lu %ld %wd", "%.*s: %s", "%s: %.*s",
        "%K: %s", "%J %qD", "%2$s %1$qD", "%1$s: %3$.*2$s",
    ]),
    ("boost-format", "boost", [
        "%s of %d", "%1$s %2$d", "%|1$s| and %|2$-5d|", "%1% of %2%", "%*d %s", "%|s| %|1| x",
    ]),
    ("librep-format", "librep", ["%s of %d", "%2$s %1$d", "%-5S|%^x|%03o|%c"]),
    ("java-format", "java-message-format", [
        "'{0}' is {1}", "it''s {0}", "{0} isn''t {1}", "'{0}' and '{1}' but {2}",
        "{0,choice,0#no '{1}'|1#{1}} and {2}", "'{'{0}'}'",
    ]),
]


@pytest.mark.parametrize("flag,syntax,text", [(f, s, t) for f, s, ts in GETTEXT_CASES for t in ts],
                         ids=[f"{f}:{t}" for f, _, ts in GETTEXT_CASES for t in ts])
def test_placeholders_are_what_gettext_counts(tmp_path, flag, syntax, text):
    occ = detect(text, syntax)
    assert occ, "every text holds a placeholder"
    # Nothing missed: a translation made of the found placeholders alone keeps every directive.
    assert gettext_accepts(tmp_path, flag, text, " ".join(o[8] for o in occ))
    sig = signature(text, syntax)
    for o in occ:
        # Nothing invented: each one dropped is a directive gettext misses (which also shows the
        # text is a valid format string, as gettext checks none other).
        dropped = without(text, o)
        assert not gettext_accepts(tmp_path, flag, text, dropped), o
        assert signature(dropped, syntax) != sig
    # A swap that gettext refuses changes the signature, where roles and value types tell the two
    # apart (sizes of integers are not told apart) or a "*" takes an argument.
    for a, b in zip(occ, occ[1:]):
        if a[1:3] == b[1:3] and a[8].count("*") == b[8].count("*"):
            continue
        other = swapped(text, a, b)
        if not gettext_accepts(tmp_path, flag, text, other):
            assert signature(other, syntax) != sig, other


# Texts with no placeholder for that format; a sentinel directive in front shows gettext reads the
# text as a valid format string.
GETTEXT_EMPTY = [
    ("java-format", "java-message-format", "{9} ", ["it's {0}", "a '{0} b", "x '{1}'"]),
    ("gcc-internal-format", "gcc-internal", "%s ", ["%<quoted%>", "%'"]),
    ("c-format", "c-printf", "%s ", ["50%%", "100%% sure"]),
]


@pytest.mark.parametrize("flag,syntax,sentinel,text",
                         [(f, s, x, t) for f, s, x, ts in GETTEXT_EMPTY for t in ts])
def test_texts_without_placeholders_for_gettext(tmp_path, flag, syntax, sentinel, text):
    assert detect(text, syntax) == []
    assert detect(sentinel + text, syntax)[0][8] == sentinel.strip()
    assert not gettext_accepts(tmp_path, flag, sentinel + text, "x")
    assert gettext_accepts(tmp_path, flag, sentinel + text, sentinel.strip())


# Shapes gettext reads as no directive (it counts none, or refuses the whole text as a format
# string), and detection finds nothing there either.
GETTEXT_NONE = [
    ("java-printf-format", "java-formatter", ["%,s", "%(a", "%,x", "%,tY"]),
    ("c-format", "c-printf", ["%q", "%Z"]),
]


@pytest.mark.parametrize("flag,syntax,text", [(f, s, t) for f, s, ts in GETTEXT_NONE for t in ts])
def test_no_placeholder_where_gettext_reads_no_directive(tmp_path, flag, syntax, text):
    assert gettext_accepts(tmp_path, flag, text, "x")
    assert detect(text, syntax) == []


PYTHON_CASES = [
    "got %r", "got %(x)r", "%(n)d of %(m)r", "x %a and %5.3a", "%-*d|%.*s", "% d %+d %#o %05.1f%%",
    "%c%i%o%x%X%e%E%g%G%u%F", "%ld %hd %Ls", "%(a)s %(a)r %(b)d", "%(%s)s", "%((a))s of %(b)d",
    "%(na me)-5s|%(x)d",
]
# Python refuses these, and detection finds nothing there.
PYTHON_REFUSED = ["%1$s", "%p", "%'d", "%lld", "%b", "%S", "%1 d"]

VALUES = {"integer": 7, "float": 1.5, "character": 65, "string": "w", "number": 2.5, "any": "q"}


def python_arguments(text, occ):
    named = {o[3]: VALUES[o[2]] for o in occ if not o[3].startswith("@")}
    if named:
        return named
    args = []
    for o in occ:
        args += [3] * o[8].count("*")
        args.append(VALUES[o[2]])
    return tuple(args)


@pytest.mark.parametrize("text", PYTHON_CASES)
def test_python_percent_is_pythons_operator(text):
    occ = detect(text, "python-percent")
    args = python_arguments(text, occ)
    out = text % args
    # The literal text between the placeholders prints as itself ("%%" as "%"), each placeholder
    # as its own text with its own argument.
    want, at = "", 0
    for o in occ:
        want += text[at:o[4]].replace("%%", "%")
        own = {o[3]: args[o[3]]} if isinstance(args, dict) else tuple(
            args[sum(p[8].count("*") + 1 for p in occ[:occ.index(o)]):][:o[8].count("*") + 1])
        want += o[8] % own
        at = o[5]
    want += text[at:].replace("%%", "%")
    assert out == want
    if isinstance(args, tuple):
        with pytest.raises(TypeError):
            text % args[:-1]
        with pytest.raises(TypeError):
            text % (args + (1,))


@pytest.mark.parametrize("text", PYTHON_REFUSED)
def test_python_percent_refused_by_python(text):
    with pytest.raises((ValueError, TypeError)):
        text % (1, 2)
    assert detect(text, "python-percent") == []


ICU_SCRIPT = r"""
import icu, json, sys
out = []
for pattern in json.loads(sys.stdin.read()):
    icu.MessageFormat(pattern, icu.Locale("en"))  # ICU accepts the message
    mp = icu.MessagePattern(pattern)
    args, depth = [], 0
    for i in range(mp.countParts()):
        part = mp.getPart(i)
        kind = part.getType()
        if kind == icu.UMessagePatternPartType.ARG_START:
            depth += 1
            if depth == 1:
                limit = mp.getPart(mp.getLimitPartIndex(i))
                name = mp.getPart(i + 1)
                args.append([part.getIndex(), limit.getIndex() + limit.getLength(),
                             pattern[name.getIndex():name.getIndex() + name.getLength()]])
        elif kind == icu.UMessagePatternPartType.ARG_LIMIT:
            depth -= 1
    out.append(args)
print(json.dumps(out))
"""

ICU_CASES = [
    "{name, select, other {It's {name}}}",
    "{n, plural, one {it's} other {x}}",
    "'{name}' is literal",
    "it's {a} and it''s {b}",
    "'{' {b} '}' {c}",
    "{n, plural, one {'#' is # and it's} other {{x} '{y}'}}",
    "{n, selectordinal, one {#st} other {#th}} of {total}",
    "{d, date, 'at' HH:mm} {e}",
    "{n, choice, 0#none '|' x|1#one {n}} {m}",
    "'it''s {a}' {b}",
    "{g, select, female {she's {x}} other {they're}} '{z}",
]


def icu_arguments(patterns):
    assert os.path.exists(SYSTEM_PYTHON)
    r = subprocess.run([SYSTEM_PYTHON, "-c", ICU_SCRIPT], input=json.dumps(patterns), capture_output=True,
                       text=True)
    assert r.returncode == 0, "ICU's MessageFormat (python3-icu, installed by tools/bootstrap.sh --tests): " + r.stderr
    return json.loads(r.stdout)


def test_icu_message_format_is_icus():
    # ICU offsets count UTF-16 units; the patterns are ASCII, where they are bytes.
    for pattern, want in zip(ICU_CASES, icu_arguments(ICU_CASES)):
        got = [[o[4], o[5], o[3]] for o in detect(pattern, "icu-message-format-1")]
        assert got == want, pattern


# Reordered translations in each syntax that numbers its arguments: a written position names the
# source's unnumbered argument that counts to it, and the other way round. (syntax, gettext flag
# or None where gettext has no check, candidate source, candidate target, query source, reformed).
REFORM_POSITIONS = [
    ("c-printf", "c-format", "line %u in %s", "%2$s: Zeile %1$u", "line %u in %s", "%2$s: Zeile %1$u"),
    ("c-printf", "c-format", "%1$u in %2$s", "Zeile %u in %s", "%1$u of %2$s", "Zeile %u in %s"),
    ("c-printf", "c-format", "%*d %s", "%3$s %2$*1$d", "%*d: %s", "%3$s %2$*1$d"),
    ("c-printf", "c-format", "%u in %s", "%2$s: %1$u", "%2$u in %1$s", "%1$s: %2$u"),
    ("objective-c-printf", "objc-format", "%@ of %d", "%2$d de %1$@", "%@ in %d", "%2$d de %1$@"),
    ("cxx-printf", None, "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("java-formatter", "java-printf-format", "%s of %,d", "%2$,d de %1$s", "%s in %,d", "%2$,d de %1$s"),
    ("javascript-printf", "javascript-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("go-format", None, "%s of %d", "%[2]d de %[1]s", "%s in %d", "%[2]d de %[1]s"),
    ("go-format", None, "%[1]s of %d", "%[2]d de %[1]s", "%s in %d", "%[2]d de %[1]s"),
    ("ruby-format", "ruby-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("php-printf", "php-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("shell-printf", None, "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("awk-printf", "awk-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("tcl-printf", "tcl-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("perl-printf", "perl-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("elisp", "elisp-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("d-format", None, "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("boost", "boost-format", "%s of %d", "%|2$d| de %|1$s|", "%s in %d", "%|2$d| de %|1$s|"),
    ("librep", "librep-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("gcc-internal", "gcc-internal-format", "%s of %qD", "%2$qD de %1$s", "%s in %qD", "%2$qD de %1$s"),
    ("gfc-internal", "gfc-internal-format", "%s of %d", "%2$d de %1$s", "%s in %d", "%2$d de %1$s"),
    ("object-pascal", "object-pascal-format", "%s of %d", "%1:d de %0:s", "%s in %d", "%1:d de %0:s"),
    ("python-brace", None, "{} of {}", "{1} de {0}", "{} in {}", "{1} de {0}"),
    ("python-brace", None, "{} of {}", "{1} de {0}", "{a} of {b}", "{b} de {a}"),
    ("python-brace", None, "{0} of {1}", "{} de {}", "{} in {}", "{} de {}"),
    ("cxx-std-format", None, "{} of {}", "{1} de {0}", "{} in {}", "{1} de {0}"),
    ("rust-format", None, "{} of {}", "{1} de {0}", "{} in {}", "{1} de {0}"),
]


@pytest.mark.parametrize("syntax,flag,source,target,query,want", REFORM_POSITIONS,
                         ids=[f"{r[0]}:{r[3]}<-{r[4]}" for r in REFORM_POSITIONS])
def test_reform_maps_positions_to_unnumbered_arguments(tmp_path, syntax, flag, source, target, query, want):
    if flag:
        assert gettext_accepts(tmp_path, flag, source, target)
        assert gettext_accepts(tmp_path, flag, query, want)
    elif syntax == "python-brace":
        assert source.format("A", "B") and target.format("A", "B") and want.format("A", "B", a=1, b=2)
    text, changed, sig = m.reform_placeholders(source, target, query, syntaxes=[syntax])
    assert (text, changed, sig) == (want, want != target, signature(query, syntax))


def test_reform_refuses_a_position_the_source_lacks(tmp_path):
    # gettext refuses the third argument of a source with two; so does reform, and a written
    # position keeps its own number (base 1 for printf, 0 for braces).
    assert not gettext_accepts(tmp_path, "c-format", "%u in %s", "%3$s %1$u")
    with pytest.raises(ValueError, match=r"^target placeholder 3 \(c-printf\) does not map"):
        m.reform_placeholders("%u in %s", "%3$s %1$u", "%u in %s")
    with pytest.raises(ValueError, match=r"^target placeholder 2 \(python-brace\) does not map"):
        m.reform_placeholders("{} of {}", "{2} de {0}", "{} of {}", syntaxes=["python-brace"])
    # Ruby's names are no positions, even when they are digits.
    with pytest.raises(ValueError, match=r"^target placeholder 1 \(ruby-format\) does not map"):
        m.reform_placeholders("%s", "%<1>s", "%s", syntaxes=["ruby-format"])
