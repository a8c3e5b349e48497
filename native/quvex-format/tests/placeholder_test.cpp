/*
 * Checks the placeholder engine through GoogleTest: how options come from syntax names and gettext
 * flags, how single placeholders are scanned, how whole texts are searched, and how the matches
 * become signatures, canonical text and reformed targets. Many cases are table rows run through
 * small helpers, which turn a detection result into a list, or into the text of its error. Two
 * builders supply the option records: one names the syntaxes to look for, the other asks for
 * auto-detection. Where a scanner reuses earlier work or takes a shortcut, random texts from fixed
 * seeds are compared with a slower, plain reading. The tests here keep no state between them, so
 * their order does not matter.
 */
#include "placeholder/placeholder.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "placeholder/scan.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace quvex::placeholder {
namespace {

using S = PlaceholderSyntax;
using R = PlaceholderRole;
using V = PlaceholderValueType;

// Sets the enabled list and nothing else, so limits, the disabled list and the auto-detection flag
// keep the record's own defaults. Tests that need other values change the returned copy.
PlaceholderOptions only(std::vector<S> syntaxes) {
  PlaceholderOptions o;
  o.enabled = std::move(syntaxes);
  return o;
}

// Goes through the real builder with no names, flags or limits and auto-detection requested, so a
// test using it sees what a caller who specifies nothing gets. The result is unwrapped without a
// check, which relies on absent arguments being accepted.
PlaceholderOptions defaults() {
  auto r = build_placeholder_options(std::nullopt, std::nullopt, true, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
  return r.value();
}

// A failed detection is recorded as a non-fatal failure and gives an empty list, so the caller
// goes on running. Callers that index into the result must therefore check its size first.
std::vector<PlaceholderOccurrence> detect_ok(std::string_view text, const PlaceholderOptions& o) {
  auto r = detect_text_placeholders(text, o);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : placeholder_error_message(r.error()));
  return r.ok() ? r.value() : std::vector<PlaceholderOccurrence>{};
}

// Success becomes the text "(no error)", which equals no real message, so a limit that fails to
// trigger shows up as a plain string mismatch in the caller's comparison.
std::string detect_error(std::string_view text, const PlaceholderOptions& o) {
  auto r = detect_text_placeholders(text, o);
  return r.ok() ? "(no error)" : placeholder_error_message(r.error());
}

// ---------------------------------------------------------------------------------------------
// Options and syntax names

TEST(PlaceholderOptions, SyntaxNamesTrimLowerAndMapUnderscores) {
  struct Row {
    const char* name;
    int syntax;  // -1: unknown
  } rows[] = {
      {"python_brace", int(S::PythonBrace)}, {"Python-Brace", int(S::PythonBrace)},
      {" \xC2\xA0Python_Brace\xE3\x80\x80", int(S::PythonBrace)}, {"ICU", int(S::IcuMessageFormat1)},
      {"c", int(S::CPrintf)}, {"c-format", int(S::CPrintf)}, {"sh-format", int(S::ShellParameter)},
      {"shell", int(S::ShellParameter)}, {"C++-Brace", int(S::CxxStdFormat)},
      {"modula-2-format", int(S::Modula2Printf)}, {"kuit", int(S::KdeKuit)},
      {"mf2", int(S::UnicodeMessageFormat2)}, {"swift", int(S::SwiftInterpolation)},
      // gettext flag words are not syntax names
      {"python", -1}, {"qt", -1}, {"go", -1}, {"", -1}, {"  ", -1},
      {"c\xE2\x80\x8B", -1},  // U+200B is not White_Space
  };
  // The error must quote the name exactly as it was passed, not in its trimmed and lowered form.
  // The two-space row therefore expects a message ending in three spaces: the separator and the
  // two from the name.
  for (const Row& row : rows) {
    auto r = parse_syntax_name(row.name);
    if (row.syntax < 0) {
      ASSERT_FALSE(r.ok()) << row.name;
      EXPECT_EQ(placeholder_error_message(r.error()), std::string("unknown placeholder syntax ") + row.name);
    } else {
      ASSERT_TRUE(r.ok()) << row.name;
      EXPECT_EQ(int(r.value()), row.syntax) << row.name;
    }
  }
}

TEST(PlaceholderOptions, EveryCanonicalNameRoundTrips) {
  // Casting the index relies on the enumerators running without gaps from 0 to kSyntaxCount - 1. A
  // new syntax is covered here as soon as the count includes it.
  for (std::size_t i = 0; i < kSyntaxCount; ++i) {
    auto s = static_cast<S>(i);
    auto r = parse_syntax_name(syntax_name(s));
    ASSERT_TRUE(r.ok()) << syntax_name(s);
    EXPECT_EQ(r.value(), s);
  }
  // The loop only proves that the two functions agree with each other. These fixed spellings pin
  // the names themselves, so a change made on both sides at once still fails.
  EXPECT_EQ(syntax_name(S::Ycp), "ycp");
  EXPECT_EQ(syntax_name(S::SwiftInterpolation), "swift-interpolation");
  // The family matters beyond display: generated keys are counted per family, and the family name
  // is written into signatures, so moving a syntax to another family changes stored signatures.
  EXPECT_EQ(family_name(syntax_family(S::Elisp)), "printf");
  EXPECT_EQ(family_name(syntax_family(S::Smalltalk)), "qt");
}

TEST(PlaceholderOptions, GettextFlagNames) {
  // The rows show that one "-format" ending is optional and is removed once: "python-format" and
  // "python" both resolve, while "python-format-format" leaves "python-format", which is no known
  // name. The vocabulary differs from that of syntax names, where "python" alone is unknown.
  struct Row {
    const char* flag;
    int syntax;
  } rows[] = {
      {"python-format", int(S::PythonPercent)}, {"python", int(S::PythonPercent)},
      {"sh-format", int(S::ShellParameter)}, {"sh-printf-format", int(S::ShellPrintf)},
      {"c++-format", int(S::CxxStdFormat)}, {"modula-2", int(S::Modula2Printf)},
      {"kuit-format", int(S::KdeKuit)}, {"format", -1}, {"-format", -1}, {"icu-format", -1},
      {"swift-format", -1}, {"fuzzy", -1}, {"python-format-format", -1},
  };
  for (const Row& row : rows) {
    auto s = gettext_flag_syntax(row.flag);
    // An absent result is folded to -1, the table's mark for a flag that names no syntax, so one
    // comparison covers both outcomes.
    EXPECT_EQ(s ? int(*s) : -1, row.syntax) << row.flag;
  }
}

// The first three fields are arguments of the builder, the last three are the record expected from
// it. The order inside the two syntax lists is compared as well.
struct MergeCase {
  std::vector<std::string> names;
  std::vector<std::string> flags;
  // Only a request: an enabled syntax overrides it, which is why it is kept apart from the
  // expected auto_detect below.
  bool auto_requested;
  std::vector<S> enabled;
  std::vector<S> disabled;
  // In these rows it is true exactly when auto-detection was requested and the enabled list ends
  // up empty. With the name "c" and the flag "no-c-format" the name is taken back out, the list is
  // empty again, and auto-detection stays on.
  bool auto_detect;
};

TEST(PlaceholderOptions, MergeOfNamesAndFlags) {
  // Flags act in the order they are read. "no-c-format c-format" first disables c-printf and then
  // enables it, but the disabled entry stays, so both lists hold it. "qt-format" followed by
  // "no-qt-format" leaves qt-arg only in the disabled list. Commas, tabs, line ends and U+00A0
  // separate words, a repeated name is kept once, and a prefix such as "possible-" or "pass-"
  // counts as enabling, whereas "no-possible-c-format" does nothing.
  const MergeCase cases[] = {
      {{"python_brace", "Python-Brace", "c"}, {}, true, {S::PythonBrace, S::CPrintf}, {}, false},
      {{}, {"fuzzy, c-format"}, true, {S::CPrintf}, {}, false},
      {{}, {"fuzzy"}, true, {}, {}, true},
      {{}, {"fuzzy"}, false, {}, {}, false},
      {{}, {"no-c-format"}, true, {}, {S::CPrintf}, true},
      {{"c"}, {"no-c-format"}, true, {}, {S::CPrintf}, true},
      {{}, {"no-c-format c-format"}, true, {S::CPrintf}, {S::CPrintf}, false},
      {{}, {"possible-python-format"}, true, {S::PythonPercent}, {}, false},
      {{}, {"pass-python-format"}, true, {S::PythonPercent}, {}, false},
      {{}, {"POSSIBLE-PYTHON-FORMAT"}, true, {S::PythonPercent}, {}, false},
      {{}, {"format", "-format"}, true, {}, {}, true},
      {{}, {"c"}, true, {S::CPrintf}, {}, false},
      {{}, {"no-possible-c-format"}, true, {}, {}, true},
      {{}, {"\tqt-format\r\n\xC2\xA0no-qt-format ,kde-format"}, true, {S::Kde}, {S::QtArg}, false},
      {{}, {}, false, {}, {}, false},
  };
  for (const MergeCase& c : cases) {
    auto r = build_placeholder_options(c.names, c.flags, c.auto_requested, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->enabled, c.enabled) << (c.flags.empty() ? "" : c.flags[0]);
    EXPECT_EQ(r->disabled, c.disabled) << (c.flags.empty() ? "" : c.flags[0]);
    EXPECT_EQ(r->auto_detect, c.auto_detect) << (c.flags.empty() ? "" : c.flags[0]);
    // Absent limits must be filled with the defaults whatever names and flags were given, so these
    // two checks run for every row.
    EXPECT_EQ(r->max_input_bytes, kDefaultMaxInputBytes);
    EXPECT_EQ(r->max_nesting, kDefaultMaxNesting);
  }
}

TEST(PlaceholderOptions, FlagsExtendAnExistingRecordAndKeepItsLimits) {
  PlaceholderOptions o = only({S::PythonBrace});
  o.disabled = {S::QtArg};
  o.max_occurrences = 7;
  // The new disabled entry goes behind the existing one, and python-brace leaves the enabled list
  // at the same time. Auto-detection was requested by the last argument but stays off, because
  // c-printf is now enabled.
  apply_gettext_flags(o, {"c-format", "no-python-brace-format"}, true);
  EXPECT_EQ(o.enabled, std::vector<S>{S::CPrintf});
  EXPECT_EQ(o.disabled, (std::vector<S>{S::QtArg, S::PythonBrace}));
  EXPECT_EQ(o.max_occurrences, 7u);
  EXPECT_FALSE(o.auto_detect);
}

TEST(PlaceholderOptions, LimitsAndErrorOrder) {
  auto msg = [](auto r) { return r.ok() ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(msg(build_placeholder_options(std::nullopt, std::nullopt, true, std::nullopt, 0u,
                                          std::nullopt, std::nullopt)),
            "max_occurrences must be greater than zero");
  // With all four limits zero, only the first one checked is reported. Together with the next
  // cases this fixes the order: syntax names, then max_input_bytes, with max_nesting reached only
  // once the other three have passed.
  EXPECT_EQ(msg(build_placeholder_options(std::nullopt, std::nullopt, true, 0u, 0u, 0u, 0u)),
            "max_input_bytes must be greater than zero");
  EXPECT_EQ(msg(build_placeholder_options(std::nullopt, std::nullopt, true, 5u, 6u, 7u, 0u)),
            "max_nesting must be greater than zero");
  // The unknown name wins over the zero input limit, so names are resolved before limits are
  // looked at.
  EXPECT_EQ(msg(build_placeholder_options(std::vector<std::string>{"xyz"}, std::nullopt, true,
                                          0u, std::nullopt, std::nullopt, std::nullopt)),
            "unknown placeholder syntax xyz");
  EXPECT_EQ(msg(build_placeholder_options(std::vector<std::string>{"  "}, std::nullopt, true,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
            "unknown placeholder syntax   ");
  // One is the smallest limit accepted, and the largest 64-bit value must come back unchanged,
  // neither clamped nor wrapped.
  auto r = build_placeholder_options(std::nullopt, std::nullopt, true, 1u, 1u, 1u,
                                     UINT64_MAX);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->max_input_bytes, 1u);
  EXPECT_EQ(r->max_occurrences, 1u);
  EXPECT_EQ(r->max_placeholder_bytes, 1u);
  EXPECT_EQ(r->max_nesting, UINT64_MAX);
}

// ---------------------------------------------------------------------------------------------
// Error messages

TEST(PlaceholderErrors, EveryVariantRendersItsTemplate) {
  using K = PlaceholderErrorKind;
  using E = PlaceholderError;
  // Holds a brace, a double quote and an apostrophe, so any escaping or formatting applied to
  // inserted text would change the message.
  const std::string odd = "{k\"'}";
  // The numbers in a row differ so that swapped arguments are noticed. The output row takes the
  // size first and the limit second, but its sentence names the limit, 100, before the size, 120.
  const std::pair<E, std::string> rows[] = {
      {E::input_too_large(10, 5), "placeholder input is 10 bytes; limit is 5"},
      {E::output_too_large(120, 100), "reformed placeholder output exceeds the 100-byte limit at 120 bytes"},
      {E::too_many_occurrences(2), "placeholder occurrence limit 2 exceeded"},
      {E::placeholder_too_large(0, 4), "placeholder at byte 0 exceeds the 4-byte limit"},
      {E::nesting_too_deep(3, 1), "placeholder at byte 3 exceeds the nesting limit 1"},
      {E::no_token_namespace(), "could not allocate a collision-free placeholder token namespace"},
      {E::with_text(K::DuplicateTagMapKey, odd), "duplicate tag-map key " + odd},
      {E::with_text(K::DuplicateCodePartReference, "r"), "duplicate code-part reference r"},
      {E::with_text(K::MissingTagMapEntry, "r"), "code-part reference r has no tag-map entry"},
      {E::with_text(K::MissingCodePartReference, "k"), "tag-map entry k has no code-part reference"},
      {E::text_parts_mismatch(), "text parts do not reproduce the associated plain text"},
      {E::with_text(K::ProjectionMetadataPresent, "k"), "tag-map entry k already contains Quvex placeholder projection metadata"},
      {E::with_text(K::InvalidProjectedToken, "{Q}"), "invalid projected placeholder token {Q}"},
      {E::projected_sequence_mismatch(1, 2), "projected placeholder sequence expected 1, got 2"},
      {E::with_text(K::RuntimePlaceholderWithoutText, "k"), "runtime placeholder k has no exact original text"},
      {E::with_text(K::UnknownProjectedToken, "t"), "translated target contains unknown projected placeholder token t"},
      {E::with_text(K::RepeatedProjectedToken, "t"), "translated target repeats projected placeholder token t"},
      {E::with_text(K::MissingProjectedToken, "t"), "translated target is missing projected placeholder token t"},
      {E::with_text(K::InlineTokenOrder, "t"), "translated target places projected inline token t in an invalid order"},
      {E::unknown_syntax("xyz"), "unknown placeholder syntax xyz"},
      {E::incompatible_signature("v1|a", "v1|b"), "candidate placeholder signature v1|a is incompatible with query signature v1|b"},
      {E::unmapped_target("0", S::PythonBrace), "target placeholder 0 (python-brace) does not map to the candidate source"},
      {E::incompatible_target("@1", S::CPrintf), "target placeholder @1 (c-printf) has an incompatible role or value type"},
  };
  // The messages are compared whole, so changing a single word of a template means changing its
  // row here too.
  for (const auto& [error, message] : rows) EXPECT_EQ(placeholder_error_message(error), message);
}

// ---------------------------------------------------------------------------------------------
// Scanners, one syntax at offset 0 without auto-detection

struct ScanRow {
  S syntax;
  std::string text;
  // Says whether an occurrence begins at offset 0. A false row does not claim that the rest of the
  // text is empty of placeholders.
  bool match;
  std::string key = "";  // "@..." for generated
  V value_type = V::Any;
  // Exclusive byte offset. Zero can serve as the shorthand because a match is never empty.
  // "$HOME/x" sets 5, since the name stops at the slash.
  std::size_t end = 0;   // 0: the whole text
  R role = R::Value;
  // Byte range of the key inside the text, end excluded: in "{0:.2f}" the key "0" is the range 1
  // to 2. The value -1 demands that no range is reported, as with a placeholder whose key is
  // generated. span_end is read only when this field is zero or more.
  int span_begin = -2;   // -2: not checked, -1: absent
  int span_end = -2;
};

// Runs whole-text detection rather than a scanner directly, then looks only at the first
// occurrence. The given options decide which scanners can answer, so a row means something only if
// its own syntax is enabled in them.
void check_scan(const ScanRow& row, const PlaceholderOptions& o) {
  auto occ = detect_ok(row.text, o);
  // Adds the syntax and the text to the failures reported below; the checks themselves print only
  // the values compared.
  SCOPED_TRACE(std::string(syntax_name(row.syntax)) + " " + row.text);
  bool at_zero = !occ.empty() && occ[0].start == 0;
  // This also guards the access to occ[0]: an empty list makes at_zero false, so a row that
  // expects a match stops here. A fatal assertion leaves only this helper, and the calling loop
  // continues with its next row.
  ASSERT_EQ(at_zero, row.match);
  if (!row.match) return;
  const PlaceholderOccurrence& p = occ[0];
  EXPECT_EQ(p.syntax, row.syntax);
  EXPECT_EQ(p.key, row.key);
  EXPECT_EQ(p.value_type, row.value_type);
  EXPECT_EQ(p.role, row.role);
  EXPECT_EQ(p.end, row.end ? row.end : row.text.size());
  // The stored text must be exactly the bytes covered by the range, without trimming or
  // unescaping.
  EXPECT_EQ(p.text, row.text.substr(0, p.end));
  if (row.span_begin == -1) {
    EXPECT_FALSE(p.key_span);
  }
  if (row.span_begin >= 0) {
    ASSERT_TRUE(p.key_span);
    EXPECT_EQ(p.key_span->first, std::uint64_t(row.span_begin));
    EXPECT_EQ(p.key_span->second, std::uint64_t(row.span_end));
  }
}

TEST(PlaceholderScanners, BraceDollarAndSwiftForms) {
  // The rows fix where a field ends, what its key is and which type its format implies. In
  // "{0!r:\"}\"}" the quoted brace does not close the field. In "{a\\}b}" the backslash escapes
  // the first closing brace, so the name would contain a backslash and is refused. In "{
  // x\xC2\xA0}" the space and U+00A0 are trimmed, leaving the key range 2 to 3. "PLURAL" in
  // capitals still gives a number, but the role stays a value instead of a selector.
  const ScanRow rows[] = {
      {S::PythonBrace, "{0:.2f}", true, "0", V::Number, 0, R::Value, 1, 2},
      {S::PythonBrace, "{:>10}", true, "@0", V::Any, 0, R::Value, -1},
      {S::DotnetComposite, "{}", false},
      {S::DotnetComposite, "{0,-10:D4}", true, "0", V::Integer},
      {S::RustFormat, "{name:?}", true, "name", V::Any},
      {S::IcuMessageFormat1, "{count, plural, one {# item} other {# items}}", true, "count", V::Number, 0, R::Selector},
      {S::IcuMessageFormat1, "{d, date, short}", true, "d", V::Date},
      {S::UnicodeMessageFormat2, "{$count}", true, "count", V::Any, 0, R::Value, 2, 7},
      {S::UnicodeMessageFormat2, "{#b}", true, "b", V::Any, 0, R::Markup},
      {S::Fluent, "{ $n -> [one] one *[other] many }", true, "n", V::Any, 0, R::Selector},
      {S::Fluent, "{ -brand }", false},
      {S::Mustache, "{{#section}}", true, "section", V::Any, 0, R::Markup, 3, 10},
      {S::Mustache, "{{!note}}", false},
      {S::Mustache, "{{{raw}}}", true, "raw", V::Any, 9},
      {S::EcmascriptTemplate, "${user.name}", true, "user.name", V::Any, 0, R::Value, 2, 11},
      {S::EcmascriptTemplate, "${a + b}", false},
      {S::ShellParameter, "${HOME:-/tmp}", true, "HOME"},
      {S::ShellParameter, "$HOME/x", true, "HOME", V::Any, 5, R::Value, 1, 5},
      {S::SwiftInterpolation, "\\(user.name)", true, "user.name", V::Any, 0, R::Value, 2, 11},
      // Details the rows above leave implicit.
      {S::PythonBrace, "{ x\xC2\xA0}", true, "x", V::Any, 0, R::Value, 2, 3},
      {S::PythonBrace, "{\xE0\xA4\xA8\xE0\xA4\xBE\xE0\xA4\xAE}", true, "\xE0\xA4\xA8\xE0\xA4\xBE\xE0\xA4\xAE"},
      {S::PythonBrace, "{a b}", false},
      {S::PythonBrace, "{0:{width}d}", true, "0", V::Integer},
      {S::PythonBrace, "{0:s}", true, "0", V::String},
      {S::PythonBrace, "{0!r:\"}\"}", true, "0", V::Any},
      {S::PythonBrace, "{a\\}b}", false},
      {S::IcuMessageFormat1, "{n, PLURAL, one{#}}", true, "n", V::Number, 0, R::Value},
      {S::IcuMessageFormat1, "{n, plural, one {it's}}", true, "n", V::Number, 0, R::Selector},
      {S::IcuMessageFormat1, "{g, select, a {x} other {y}}", true, "g", V::Any, 0, R::Selector},
      {S::UnicodeMessageFormat2, "{$x :number}", true, "x", V::Any},
      {S::UnicodeMessageFormat2, "{/b}", true, "b", V::Any, 0, R::Markup},
      {S::Fluent, "{\f$n}", true, "n"},
      {S::Fluent, "{\v$n}", false},
      {S::Mustache, "{{& name }}", true, "name", V::Any, 0, R::Value, 4, 8},
      {S::Mustache, "{{#each items}}", false},
      {S::Mustache, "{{}}", false},
      {S::Handlebars, "{{ title }}", true, "title"},
      {S::EcmascriptTemplate, "$name", false},
      {S::ShellParameter, "$1", false},
      {S::SwiftInterpolation, "\\( )", false},
      {S::SwiftInterpolation, "\\(f(x), \")\")", true, "f(x), \")\""},
  };
  // Only the row's own syntax is enabled, because several syntaxes accept the same text and the
  // one tried first would otherwise claim it.
  for (const ScanRow& row : rows) check_scan(row, only({row.syntax}));
}

TEST(PlaceholderScanners, PercentAndTildeForms) {
  // In "%((a)(b))-3d" the bracket at 1 is balanced by the one at 8, so the key is bytes 2 to 8,
  // "(a)(b)", and the flags, width and conversion bring the end to 12. "%((x)s" has two openings
  // and one closing and is refused. Smalltalk takes a single digit, so "%12" ends at 2 with key
  // "1". The same letters can mean different things: "%n" is a pointer for C, a count for Qt
  // plurals and no placeholder for Python.
  const ScanRow rows[] = {
      {S::CPrintf, "%-5.2lf", true, "@0", V::Float, 7, R::Value, -1},
      {S::CPrintf, "%n", true, "@0", V::Pointer},
      {S::PythonPercent, "%n", false},
      {S::CPrintf, "% d", true, "@0", V::Integer},
      {S::PythonPercent, "%(name)-10s", true, "name", V::String, 11, R::Value, 2, 6},
      {S::PythonPercent, "%(na me)s", true, "na me", V::String, 9, R::Value, 2, 7},
      {S::RubyFormat, "%{name}", true, "name", V::Any, 7, R::Value, 2, 6},
      {S::RubyFormat, "%<price>.2f", true, "price", V::Float},
      {S::GoFormat, "%[1]d", true, "1", V::Integer, 0, R::Value, 2, 3},
      {S::JavaFormatter, "%1$tY", true, "1", V::Date, 5, R::Value, 1, 2},
      {S::QtArg, "%L1", true, "1", V::Any, 3, R::Value, 2, 3},
      {S::QtPlural, "%n", true, "n", V::Count, 0, R::Selector},
      {S::Smalltalk, "%12", true, "1", V::Any, 2},
      {S::Boost, "%1%", true, "1", V::Any, 3},
      {S::ObjectPascal, "%0:-8.2f", true, "0", V::Float},
      {S::GccInternal, "%qs", true, "@0", V::String},
      {S::GccInternal, "%<", false},
      {S::GfcInternal, "%L", true, "@0", V::Any},
      {S::Lisp, "~:D", true, "@0", V::Integer, 3},
      {S::Lisp, "~~", false},
      // "t" is a length letter for C but a conversion for Java and D.
      {S::CPrintf, "%td", true, "@0", V::Integer},
      {S::CPrintf, "%tY", false},
      {S::DFormat, "%tY", true, "@0", V::Date, 3},
      {S::DFormat, "%n", false},
      {S::CPrintf, "%1$s", true, "1", V::String, 4, R::Value, 1, 2},
      {S::CPrintf, "%", false},
      {S::CPrintf, "%5", false},
      {S::PythonPercent, "%(name", false},
      {S::PythonPercent, "%()s", false},
      // A key ends at the ")" that balances its "(", whatever it holds.
      {S::PythonPercent, "%((a)(b))-3d", true, "(a)(b)", V::Integer, 12, R::Value, 2, 8},
      {S::PythonPercent, "%(%(x)s)s", true, "%(x)s", V::String, 9, R::Value, 2, 7},
      {S::PythonPercent, "%((x)s", false},
      {S::RubyFormat, "%{na me}", false},
      {S::GoFormat, "%[x]d", false},
      {S::GoFormat, "%T", true, "@0", V::Date},
      {S::JavaFormatter, "%<s", true, "@0", V::String},
      {S::ObjectPascal, "%8d", true, "@0", V::Integer, 0, R::Value, -1},
      {S::ObjectPascal, "%n", true, "@0", V::Pointer},
      {S::ObjectPascal, "%m", true, "@0", V::Any},
      {S::GccInternal, "%ll+#.*s", true, "@0", V::String},
      {S::GccInternal, "%R", true, "@0", V::Any, 0, R::Markup},
      {S::GfcInternal, "%ld", true, "@0", V::Integer},
      {S::Scheme, "~10,2F", true, "@0", V::Float},
      {S::Librep, "%5", false},
      {S::Lisp, "~x", true, "@0", V::Integer},
      {S::QtPlural, "%Ln", true, "n", V::Count, 3, R::Selector},
      {S::QtArg, "%n", false},
  };
  for (const ScanRow& row : rows) check_scan(row, only({row.syntax}));
}

TEST(PlaceholderScanners, AutoDetectionNarrowsPrintfConversions) {
  PlaceholderOptions o = only({S::CPrintf});
  // "% d" and "%n" both match in the table above when c-printf is simply enabled. With the flag
  // set they must not, as ordinary prose can contain such sequences after a percent sign.
  o.auto_detect = true;  // as a scanner flag; the record builder never sets both
  for (const char* text : {"% d", "%n", "%b"}) EXPECT_TRUE(detect_ok(text, o).empty()) << text;
  // A plain conversion still matches, so the flag narrows the accepted conversions and does not
  // switch the syntax off.
  EXPECT_EQ(detect_ok("%x", o).size(), 1u);
}

// One match and one non-match for every syntax, from the rows of the conversion tables.
TEST(PlaceholderScanners, EverySyntaxMatchesAndRefuses) {
  // The miss is checked more strictly than in the tables above: its text must give no occurrence
  // at any offset, not merely none at the start.
  struct Row {
    S syntax;
    const char* match;
    const char* key;
    V vt;
    const char* miss;
  };
  const Row rows[] = {
      {S::CPrintf, "%d", "@0", V::Integer, "%y"},
      {S::ObjectiveCPrintf, "%@", "@0", V::String, "%b"},
      {S::CxxPrintf, "%b", "@0", V::Any, "%@"},
      {S::CxxStdFormat, "{}", "@0", V::Any, "{a b}"},
      {S::PythonPercent, "%(n)d", "n", V::Integer, "%(n"},
      {S::PythonBrace, "{x!r}", "x", V::Any, "{x y}"},
      {S::JavaMessageFormat, "{0,number,#.#}", "0", V::Number, "{}"},
      {S::JavaFormatter, "%2$tH", "2", V::Date, "%y"},
      {S::IcuMessageFormat1, "{t, time}", "t", V::Time, "{ }"},
      {S::UnicodeMessageFormat2, "{$a}", "a", V::Any, "{$}"},
      {S::DotnetComposite, "{1:x}", "1", V::Integer, "{:x}"},
      {S::JavascriptPrintf, "%5j", "@0", V::String, "%e"},
      {S::EcmascriptTemplate, "${ a.b }", "a.b", V::Any, "${a()}"},
      {S::RustFormat, "{:e}", "@0", V::Number, "{a b}"},
      {S::GoFormat, "%v", "@0", V::Any, "%i"},
      {S::RubyFormat, "%-5s", "@0", V::String, "%y"},
      {S::PhpPrintf, "%'*10u", "@0", V::Integer, "%@"},
      {S::ShellPrintf, "%i", "@0", V::Integer, "%p"},
      {S::AwkPrintf, "%c", "@0", V::Character, "%@"},
      {S::LuaPrintf, "%q", "@0", V::String, "%p"},
      {S::ObjectPascal, "%1:s", "1", V::String, "%y"},
      {S::Modula2Printf, "%u", "@0", V::Integer, "%f"},
      {S::DFormat, "%y", "@0", V::Any, "%n"},
      {S::OcamlPrintf, "%B", "@0", V::Any, "%n"},
      {S::QtArg, "%99", "99", V::Any, "%x"},
      {S::QtPlural, "%L2", "2", V::Any, "%x"},
      {S::Kde, "%12", "12", V::Any, "%n"},
      {S::KdeKuit, "%L3", "3", V::Any, "%n"},
      {S::Boost, "%12%", "12", V::Any, "%1"},
      {S::TclPrintf, "%x", "@0", V::Integer, "%n"},
      {S::PerlPrintf, "%vd", "@0", V::String, "%v"},
      {S::PerlBrace, "{name}", "name", V::Any, "{}"},
      {S::Scheme, "~a", "@0", V::String, "~!"},
      {S::Lisp, "~@[", "@0", V::Any, "~~"},
      {S::Elisp, "%S", "@0", V::String, "%n"},
      {S::Librep, "%S", "@0", V::String, "~a"},
      {S::Smalltalk, "%9", "9", V::Any, "%0"},
      {S::Fluent, "{$x}", "x", V::Any, "{ x }"},
      {S::Mustache, "{{^empty}}", "empty", V::Any, "{{a b}}"},
      {S::Handlebars, "{{/list}}", "list", V::Any, "{{!x}}"},
      {S::ShellParameter, "$_a1", "_a1", V::Any, "$-"},
      {S::SwiftInterpolation, "\\(n)", "n", V::Any, "\\()"},
      {S::GccInternal, "%wd", "@0", V::Integer, "%y"},
      {S::GfcInternal, "%C", "@0", V::Character, "%q"},
      {S::Ycp, "%1", "1", V::Any, "%a"},
  };
  // A syntax added to the enumeration without a row here stops the build, so the coverage cannot
  // shrink unnoticed.
  static_assert(std::size(rows) == kSyntaxCount);
  for (std::size_t i = 0; i < kSyntaxCount; ++i) {
    const Row& row = rows[i];
    // The rows must stand in enumeration order. Together with the size check this proves that each
    // syntax has exactly one row, since a duplicate would push another one out of place.
    ASSERT_EQ(row.syntax, static_cast<S>(i));
    auto hit = detect_ok(row.match, only({row.syntax}));
    // Must be fatal, because the checks below read the first element.
    ASSERT_FALSE(hit.empty()) << row.match;
    EXPECT_EQ(hit[0].syntax, row.syntax) << row.match;
    EXPECT_EQ(hit[0].start, 0u) << row.match;
    EXPECT_EQ(hit[0].key, row.key) << row.match;
    EXPECT_EQ(hit[0].value_type, row.vt) << row.match;
    EXPECT_TRUE(detect_ok(row.miss, only({row.syntax})).empty()) << row.miss;
  }
}

// Walks that start inside an earlier walk reuse its result; they must answer as a fresh walk.
TEST(PlaceholderScanners, ReusedBracketWalksMatchFreshOnes) {
  // The seed is fixed and the generator's sequence is defined by the C++ standard, so a failing
  // text comes back on the next run and can be studied.
  std::mt19937 rng(12345);
  // Braces fill half of the eight places, which makes nested and unbalanced walks frequent. The
  // array has no terminating zero, so its sizeof is the number of choices.
  const char alphabet[] = {'{', '{', '}', '}', '\\', '\'', '"', 'a'};
  for (int round = 0; round < 3000; ++round) {
    std::string text(1 + rng() % 40, 'a');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    PlaceholderOptions o;
    // Limits as small as one level and one byte are drawn on purpose: with texts of up to 40
    // bytes, both limit errors and normal ends then occur often.
    o.max_nesting = 1 + rng() % 4;
    o.max_placeholder_bytes = 1 + rng() % 40;
    // One context serves all the braces of a text, so later walks have earlier results to reuse. A
    // context made inside the inner loop would leave nothing to test.
    scan::Context ctx(text, o);
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (text[p] != '{') continue;
      auto got = ctx.bracket_walk(p, '{', '}');
      // The reference walk gets only the text, the position and the options and knows nothing of
      // earlier walks. Agreement is needed on success, on the offset found and on the exact error.
      auto want = scan::bracket_walk_once(text, p, '{', '}', o);
      ASSERT_EQ(got.ok(), want.ok()) << text << " at " << p;
      if (got.ok()) {
        ASSERT_EQ(got.value(), want.value()) << text << " at " << p;
      } else {
        ASSERT_EQ(got.error(), want.error()) << text << " at " << p;
        break;  // detection stops at the first error
      }
    }
  }
}

// Message walks learn the arguments they open; walks from later braces must answer as fresh ones,
// also when the tries jump over an argument an earlier walk closed.
TEST(PlaceholderScanners, ReusedMessageWalksMatchFreshOnes) {
  std::mt19937 rng(2718);
  // Whole keywords with their commas are used as pieces, because single random letters would
  // almost never spell "plural," or "choice," and the quoting rules of those styles would go
  // untested. Repeated braces raise the share of nesting.
  const char* pieces[] = {"{", "{", "}", "}", "'", "''", "#", "|", "a", ",", "plural,", "select,",
                          "choice,", "date,", "0#", " "};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::size_t i = 1 + rng() % 24; i > 0; --i) text += pieces[rng() % std::size(pieces)];
    PlaceholderOptions o;
    o.max_nesting = 1 + rng() % 5;
    o.max_placeholder_bytes = 1 + rng() % 60;
    // Each text is walked under both apostrophe rules, with a fresh context for each, as what is
    // learned under one rule does not hold for the other.
    for (bool java : {false, true}) {
      scan::Context ctx(text, o);
      for (std::size_t p = 0; p < text.size(); ++p) {
        if (text[p] != '{') continue;
        // Unlike the bracket walk this returns a bare offset. Failure is the value kFailed, and
        // the error itself must then be fetched from the context.
        const std::size_t got = ctx.message_walk(p, java);
        auto want = scan::message_walk_once(text, p, java, o);
        // An argument without an end is not a failure: the reference then succeeds with npos,
        // which the comparison below checks like any other offset.
        ASSERT_EQ(got != scan::Context::kFailed, want.ok()) << text << " at " << p;
        if (!want.ok()) {
          ASSERT_EQ(ctx.error(), want.error()) << text << " at " << p;
          break;
        }
        ASSERT_EQ(got, want.value()) << text << " at " << p << (java ? " java" : " icu");
      }
    }
  }
}

// Where a message-format argument ends: apostrophes quote as the format says, quotation marks
// and backslashes are text.
TEST(PlaceholderScanners, MessageWalksQuoteAsTheFormat) {
  struct Row {
    bool java;
    const char* text;
    // Offset of the closing brace itself, not the one after it. In the first row the apostrophe of
    // "it's" is plain text, the inner message closes at 23 and the argument at 24. The trailing "
    // y}" in the rows offers one more brace, so a walk that runs too far finds a wrong offset
    // instead of the end of the text.
    std::size_t close;  // npos: no end
  } rows[] = {
      {false, "{a, select, other {it's}} y}", 24},
      {false, "{a, select, other {'}'}} y}", 23},   // a quoted brace
      {false, "{a, select, other {''}} y}", 22},    // one apostrophe
      {false, "{n, plural, other {'#}'}} y}", 24},  // "#" is syntax in plural text
      {false, "{d, date, 'x}'} y}", 14},            // a style quotes up to the next apostrophe
      {false, "{n, choice, 0#a'|'b|1#c} y}", 23},
      {false, "{n, choice, 0#a'}'} y}", 18},
      {false, "{a, select, other {say \"x}} y}", 26},  // quotation marks are text
      {false, "{a, select, other {a\\}} y}", 22},      // and so is the backslash
      {false, "{a, select, other {it's {b}}", scan::npos},
      {true, "{0,number,'}'} y}", 13},
      {true, "{0,choice,0#it''s|1#{1}} y}", 23},
      {true, "{0,choice,0#it's|1#{1}} y}", scan::npos},  // every apostrophe quotes
  };
  for (const Row& row : rows) {
    // Default options keep the limits out of the way, so a row can only differ through quoting. An
    // apostrophe before a letter is text under one rule but opens a quotation under the other,
    // which is why "it's" in the last row hides every later brace.
    auto got = scan::message_walk_once(row.text, 0, row.java, PlaceholderOptions{});
    ASSERT_TRUE(got.ok()) << row.text;
    EXPECT_EQ(got.value(), row.close) << row.text;
  }
  PlaceholderOptions o;
  // The text opens three levels, the argument, the message and "{b}", and is refused at the third.
  // The error names offset 0, where the walk began, not the brace that went too deep.
  o.max_nesting = 2;
  auto deep = scan::message_walk_once("{a, select, other {{b}}}", 0, false, o);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), PlaceholderError::nesting_too_deep(0, 2));
  // Resetting the record removes the nesting limit of 2, so the next error can come only from the
  // size. The text has 25 bytes against a limit of 10.
  o = PlaceholderOptions{};
  o.max_placeholder_bytes = 10;
  auto large = scan::message_walk_once("{a, select, other {it's}}", 0, false, o);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), PlaceholderError::placeholder_too_large(0, 10));
}

// The brace scanner stops its field search where a name must end; it must agree with the plain
// reading: the first top-level "!", ":" or "," (or the closing brace), trimmed, as the name.
TEST(PlaceholderScanners, BraceFieldsMatchThePlainReading) {
  // An independent reading used as the reference. It returns the key and the value type of a field
  // starting at offset 0, or nothing if the field does not close or its name holds a character
  // that is not allowed.
  auto plain = [](const std::string& t) -> std::optional<std::pair<std::string, V>> {
    auto walk = scan::bracket_walk_once(t, 0, '{', '}', PlaceholderOptions{});
    if (!walk.ok() || walk.value() == scan::npos) return std::nullopt;
    // The end of the name starts out as the closing brace, so a field without a separator is all
    // name and its format part is empty.
    std::size_t c = walk.value(), f = c;
    // One counter per bracket kind. They are independent, so a "]" does not close a "(", and a
    // closing bracket without an opening one is ignored instead of making the count wrap below
    // zero.
    std::size_t depth[3] = {0, 0, 0};
    char quote = 0;
    bool esc = false;
    for (std::size_t k = 1; k < c; ++k) {
      char ch = t[k];
      // Escapes are handled before quotes, so a backslash also protects the next byte inside
      // quotation marks, and an escaped quote neither opens nor closes anything.
      if (esc) { esc = false; continue; }
      if (ch == '\\') { esc = true; continue; }
      if (quote) { if (ch == quote) quote = 0; continue; }
      // A separator counts only outside quotes and with all three counters at zero. In "{a[:]:d}"
      // the first colon sits inside the brackets, so the name ends at the second one.
      if (!depth[0] && !depth[1] && !depth[2] && (ch == '!' || ch == ':' || ch == ',')) { f = k; break; }
      const char* opens = "([{";
      const char* closes = ")]}";
      if (ch == '"' || ch == '\'') quote = ch;
      for (int i = 0; i < 3; ++i) {
        if (ch == opens[i]) ++depth[i];
        if (ch == closes[i] && depth[i]) --depth[i];
      }
    }
    // Takes the bytes between the opening brace and the separator; spaces at both ends are then
    // dropped. The random alphabet has no other white space, so this plain trim is enough.
    std::string name = t.substr(1, f - 1);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The cast is needed because passing a negative char to isalnum is undefined. An empty name
    // passes the loop without a check and later gets a generated key.
    for (char ch : name)
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || std::string_view("_\"'-./:[]").find(ch) != std::string_view::npos))
        return std::nullopt;
    // The format part includes its separator and is searched as a whole, in a fixed priority:
    // float letters or "%" first, then integer letters, then "s". ":sd" is therefore an integer,
    // although the "s" comes earlier.
    std::string spec = t.substr(f, c - f);
    V vt = spec.find_first_of("%fFeE") != std::string::npos   ? V::Number
           : spec.find_first_of("dDxXoO") != std::string::npos ? V::Integer
           : spec.find_first_of("sS") != std::string::npos     ? V::String
                                                                : V::Any;
    // A nameless field at offset 0 is the first of its family, so its generated key can only be
    // "@0".
    return std::make_pair(name.empty() ? std::string("@0") : name, vt);
  };
  std::mt19937 rng(777);
  const char alphabet[] = "{}:!,'\"\\a1 sdf[]()";
  for (int round = 0; round < 20000; ++round) {
    std::string text = "{";
    std::size_t len = rng() % 12;
    // The alphabet is a string literal, so its size includes the terminating zero, which the
    // subtraction keeps out of the texts.
    for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    // About one text in four gets no final brace, so fields that never close are tried too, unless
    // a random brace closes them.
    text += rng() % 4 ? "}" : "";
    auto want = plain(text);
    auto got = detect_text_placeholders(text, only({S::PythonBrace}));
    // A text has at most 13 bytes, far below the default limits, so no input of this loop may give
    // an error, only a match or none.
    ASSERT_TRUE(got.ok()) << text;
    bool at_zero = !got.value().empty() && got.value()[0].start == 0;
    ASSERT_EQ(at_zero, want.has_value()) << text;
    // The reference reads only the field at offset 0. If both sides agree that there is none, a
    // later match is of no interest.
    if (!at_zero) continue;
    EXPECT_EQ(got.value()[0].key, want->first) << text;
    EXPECT_EQ(got.value()[0].value_type, want->second) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Detection

struct Expect {
  S syntax;
  std::string key;
  // Byte offsets with the end excluded: "Hello %s" gives 6 and 8. They count bytes and not
  // characters, so a two-byte letter followed by a space moves the next placeholder to 3.
  std::uint64_t start, end;
};

// Compares the complete list in order, so an extra occurrence fails just as a missing one does.
// The size check must be fatal, as the loop indexes both lists together.
void expect_occurrences(std::string_view text, const PlaceholderOptions& o,
                        const std::vector<Expect>& want) {
  auto got = detect_ok(text, o);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].syntax, want[i].syntax) << text << " #" << i;
    EXPECT_EQ(got[i].key, want[i].key) << text << " #" << i;
    EXPECT_EQ(got[i].start, want[i].start) << text << " #" << i;
    EXPECT_EQ(got[i].end, want[i].end) << text << " #" << i;
    EXPECT_EQ(got[i].text, text.substr(got[i].start, got[i].end - got[i].start));
  }
}

TEST(PlaceholderDetection, ExampleTexts) {
  const PlaceholderOptions d = defaults();
  // c-printf is enabled and disabled at once, which flags can produce. The disabled list wins, and
  // "%d" gives nothing.
  PlaceholderOptions both = only({S::CPrintf});
  both.disabled = {S::CPrintf};
  // The rows cover escapes, order and counting. In "%%%d" the first two bytes are a pair, so the
  // placeholder is 2 to 4, while "%%d" holds none. "{{{x}}}" skips the doubled brace and matches
  // the field at 2 to 5. For "${x}" the dollar syntax, when enabled, claims the text from 0; with
  // python-brace alone the match begins at the brace.
  struct Row {
    PlaceholderOptions o;
    std::string text;
    std::vector<Expect> want;
  } rows[] = {
      {d, "", {}},
      {only({S::CPrintf}), "", {}},
      {d, "Hello %s", {{S::CPrintf, "@0", 6, 8}}},
      {d, "%1 of %2", {{S::QtArg, "1", 0, 2}, {S::QtArg, "2", 6, 8}}},
      {d, "%1$s", {{S::CPrintf, "1", 0, 4}}},
      {d, "see /docs/a%20b", {}},
      {d, "100%", {}},
      {d, "{count} items", {{S::PythonBrace, "count", 0, 7}}},
      {d, "${name}", {{S::EcmascriptTemplate, "name", 0, 7}}},
      {d, "{{name}}", {{S::Mustache, "name", 0, 8}}},
      {d, "{ $n }", {{S::Fluent, "n", 0, 6}}},
      {only({S::PythonBrace}), "{{x}}", {}},
      {only({S::PythonBrace}), "{0}{1}", {{S::PythonBrace, "0", 0, 3}, {S::PythonBrace, "1", 3, 6}}},
      {only({S::CPrintf}), "%%d", {}},
      {only({S::CPrintf}), "%%%d", {{S::CPrintf, "@0", 2, 4}}},
      {both, "%d", {}},
      {d, "\xC3\xA9 %s", {{S::CPrintf, "@0", 3, 5}}},
      // A failed "{{" moves one byte, so the second brace is tried on its own.
      {d, "{{x}", {{S::PythonBrace, "x", 1, 4}}},
      {only({S::PythonBrace}), "{{{x}}}", {{S::PythonBrace, "x", 2, 5}}},
      {only({S::PythonBrace}), "${x}", {{S::PythonBrace, "x", 1, 4}}},
      {only({S::PythonBrace, S::EcmascriptTemplate}), "${x}", {{S::EcmascriptTemplate, "x", 0, 4}}},
      {d, "$${x}", {{S::EcmascriptTemplate, "x", 1, 5}}},
      // Keyless placeholders count per family.
      {d, "%s %d", {{S::CPrintf, "@0", 0, 2}, {S::CPrintf, "@1", 3, 5}}},
      {d, "{} %s", {{S::PythonBrace, "@0", 0, 2}, {S::CPrintf, "@0", 3, 5}}},
      // The groups are fixed: c-printf is tried before qt-arg whatever the order given.
      {only({S::QtArg, S::CPrintf}), "%1$s %1", {{S::CPrintf, "1", 0, 4}, {S::QtArg, "1", 5, 7}}},
      {only({S::Kde, S::QtArg}), "%1", {{S::Kde, "1", 0, 2}}},
      // An escaped tilde is a pair, not the start of a directive.
      {only({S::Lisp}), "~~D ~D", {{S::Lisp, "@0", 4, 6}}},
      {only({S::SwiftInterpolation}), "a \\(x) \\y", {{S::SwiftInterpolation, "x", 2, 6}}},
      {only({S::UnicodeMessageFormat2, S::PythonBrace}), "{$x} {y}",
       {{S::UnicodeMessageFormat2, "x", 0, 4}, {S::PythonBrace, "y", 5, 8}}},
  };
  for (const Row& row : rows) expect_occurrences(row.text, row.o, row.want);
}

TEST(PlaceholderDetection, AutoLineRunsOnlyForASyntaxInNeitherList) {
  PlaceholderOptions o = defaults();
  // Taking c-printf away removes "%s" but leaves the other auto-detected syntaxes in place, so
  // "%1" is still found for qt-arg.
  o.disabled = {S::CPrintf};
  expect_occurrences("%s %1", o, {{S::QtArg, "1", 3, 5}});
  o.disabled = {S::Mustache};
  // With mustache disabled the doubled brace is literal and skipped as a pair.
  expect_occurrences("{{x}}", o, {});
  // "{x}" is not passed on to another syntax once python-brace is disabled, while "{$y}" still
  // belongs to fluent.
  o.disabled = {S::PythonBrace};
  expect_occurrences("{x} {$y}", o, {{S::Fluent, "y", 4, 8}});
  // The flags leave c-printf in both lists. It is blocked by the disabled one, yet its presence in
  // the enabled one turns auto-detection off, so even "%1" is not found.
  PlaceholderOptions flags = build_placeholder_options(
      std::nullopt, std::vector<std::string>{"no-c-format c-format"}, true, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt).value();
  expect_occurrences("%d %s %1", flags, {});
  // No syntax is enabled and auto-detection was not requested, so the record is valid but can
  // match nothing.
  PlaceholderOptions off = build_placeholder_options(std::nullopt, std::nullopt, false,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
  expect_occurrences("%s {x} ${y} {{z}}", off, {});
}

TEST(PlaceholderDetection, AddressHeuristic) {
  const PlaceholderOptions d = defaults();
  struct Row {
    const char* text;
    std::size_t count;
  } rows[] = {
      {"see /docs/a%20b", 0},
      {"http://x.org/a%41b", 0},
      {"\"(<q?a=%41", 0},
      {"x#%41", 0},
      {"plain%41", 1},        // qt-arg %41
      {"/path %41", 0},       // the last word before the "%" is "/path"
      {"/path x %41", 1},
      {"%41", 1},
      {"'/x%41", 0},
      {"a://%41 b %41", 1},
      {"\xE2\x80\x83/p\xE2\x80\x83%41", 0},  // U+2003 separates words
      {"/p%4g", 1},           // not two hex digits: tried as usual
      {"/p%d", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(detect_ok(row.text, d).size(), row.count) << row.text;
  // The same kind of text gives an occurrence once the syntaxes are named explicitly, so the
  // address rule must not be applied to syntaxes the caller asked for.
  EXPECT_EQ(detect_ok("/docs/a%20b", only({S::CPrintf, S::QtArg})).size(), 1u);
}

TEST(PlaceholderDetection, Limits) {
  PlaceholderOptions o = defaults();
  o.max_input_bytes = 8;
  // The limit is inclusive: eight bytes pass and nine are refused. The same holds for the
  // occurrence count below, where the third match and not the second raises the error.
  EXPECT_EQ(detect_ok("12345678", o).size(), 0u);
  EXPECT_EQ(detect_error("123456789", o), "placeholder input is 9 bytes; limit is 8");

  o = defaults();
  o.max_occurrences = 2;
  EXPECT_EQ(detect_ok("%s %d", o).size(), 2u);
  EXPECT_EQ(detect_error("%s %d %x", o), "placeholder occurrence limit 2 exceeded");

  o = only({S::PythonBrace});
  o.max_placeholder_bytes = 4;
  // The size counts the whole placeholder with its braces, so "{ab}" fills the limit of 4 and
  // "{abc}" exceeds it by one byte.
  EXPECT_EQ(detect_ok("{ab}", o).size(), 1u);
  EXPECT_EQ(detect_error("x {abc}", o), "placeholder at byte 2 exceeds the 4-byte limit");

  o = only({S::PythonBrace});
  // The outer brace is already level one, so a limit of 1 allows no nested field at all.
  o.max_nesting = 1;
  EXPECT_EQ(detect_error("{a:{b}}", o), "placeholder at byte 0 exceeds the nesting limit 1");
  o.max_nesting = 2;
  EXPECT_EQ(detect_error("{a:{b:{c}}}", o), "placeholder at byte 0 exceeds the nesting limit 2");
  EXPECT_EQ(detect_ok("{a:{b}}", o).size(), 1u);

  o = only({S::PythonBrace});
  o.max_placeholder_bytes = 10;
  // The brace never closes, but the walk passes the limit before it reaches the end of the text,
  // and that is an error and not a missing match.
  EXPECT_EQ(detect_error("{" + std::string(20, 'a'), o), "placeholder at byte 0 exceeds the 10-byte limit");
  // Here the text ends before the limit, so the unclosed brace is simply no placeholder.
  EXPECT_EQ(detect_ok("{" + std::string(5, 'a'), o).size(), 0u);
  // Eleven bytes put the last one at offset 10, which equals the limit without passing it, so the
  // walk ends quietly.
  EXPECT_EQ(detect_ok("{" + std::string(10, 'a'), o).size(), 0u);
  // The walk's size check runs before each byte: a closing brace at offset 10 is reached.
  EXPECT_EQ(detect_error("{" + std::string(9, 'a') + "}", o), "placeholder at byte 0 exceeds the 10-byte limit");
  // Opening brace, eight letters and closing brace make exactly 10 bytes, the longest field
  // accepted here.
  EXPECT_EQ(detect_ok("{" + std::string(8, 'a') + "}", o).size(), 1u);

  // Dollar-brace and Swift report their bracket; acceptance reports the trigger.
  o = only({S::EcmascriptTemplate});
  o.max_placeholder_bytes = 10;
  EXPECT_EQ(detect_error("${" + std::string(20, 'a'), o), "placeholder at byte 1 exceeds the 10-byte limit");
  // From the brace to the closing one there are 10 bytes, so the walk succeeds. Acceptance then
  // measures from the "$", finds 11, and reports byte 0 instead of byte 1.
  EXPECT_EQ(detect_error("${" + std::string(8, 'a') + "}", o), "placeholder at byte 0 exceeds the 10-byte limit");
  // So does a key of Python's "%": the check runs before each byte from its "(".
  o = only({S::PythonPercent});
  o.max_placeholder_bytes = 10;
  EXPECT_EQ(detect_error("%(a b" + std::string(20, 'c'), o), "placeholder at byte 1 exceeds the 10-byte limit");
  // The bracket stands at 3 and the closing one at 14, a distance of 11, so the walk itself fails
  // and names the bracket.
  EXPECT_EQ(detect_error("x %(a b" + std::string(7, 'c') + ")s", o),
            "placeholder at byte 3 exceeds the 10-byte limit");
  // With one letter less the closing bracket is at distance 10 and the walk passes. The whole
  // placeholder runs from 2 to 15, which is 13 bytes, so acceptance refuses it and names the
  // percent sign.
  EXPECT_EQ(detect_error("x %(a b" + std::string(6, 'c') + ")s", o),
            "placeholder at byte 2 exceeds the 10-byte limit");
  // The key closes in time, but no conversion follows, so there is no placeholder whose size could
  // be checked.
  EXPECT_EQ(detect_ok("x %(a b" + std::string(5, 'c') + ")", o).size(), 0u);
  EXPECT_EQ(detect_ok("%(a (b)c)s", o).size(), 1u);
  o = only({S::SwiftInterpolation});
  o.max_nesting = 1;
  // The bracket after the backslash is level one and stands at byte 3; the one around "x" is level
  // two. The error names the bracket, not the backslash at 2.
  EXPECT_EQ(detect_error("ab\\((x))", o), "placeholder at byte 3 exceeds the nesting limit 1");

  // Mustache: a closing past the limit is an error even for a comment.
  o = defaults();
  EXPECT_EQ(detect_error("{{!" + std::string(70000, 'a') + "}}", o),
            "placeholder at byte 0 exceeds the 65536-byte limit");
  o.max_placeholder_bytes = 8;
  // The four marker bytes count towards the size, so four letters fill the limit of 8.
  EXPECT_EQ(detect_ok("{{abcd}}", o).size(), 1u);
  EXPECT_EQ(detect_error("{{abcde}}", o), "placeholder at byte 0 exceeds the 8-byte limit");

  // Printf scanners never raise; an over-long run fails at acceptance.
  o = only({S::CPrintf});
  o.max_placeholder_bytes = 4;
  EXPECT_EQ(detect_ok("%10d", o).size(), 1u);
  // Percent sign, three digits and the letter make five bytes. The error names byte 3, where the
  // sequence begins.
  EXPECT_EQ(detect_error("ab %100d", o), "placeholder at byte 3 exceeds the 4-byte limit");
}

TEST(PlaceholderDetection, DefaultLimitsAtTheirBoundaries) {
  const PlaceholderOptions d = defaults();
  std::string big(kDefaultMaxInputBytes, 'a');
  // The placeholder takes the last two bytes of a text of exactly the permitted size, so the scan
  // must reach the very end.
  big.replace(big.size() - 2, 2, "%s");
  EXPECT_EQ(detect_ok(big, d).size(), 1u);
  big.push_back('a');
  EXPECT_EQ(detect_error(big, d), "placeholder input is 67108865 bytes; limit is 67108864");
  // clear() alone keeps the capacity, so shrink_to_fit() is called to ask for the 64 MiB back
  // before the next parts build their texts.
  big.clear();
  big.shrink_to_fit();

  std::string many;
  for (int i = 0; i < 4096; ++i) many += "%d ";
  EXPECT_EQ(detect_ok(many, d).size(), 4096u);
  // The 4096 occurrences before it are accepted; the appended one is the first beyond the limit.
  EXPECT_EQ(detect_error(many + "%d", d), "placeholder occurrence limit 4096 exceeded");

  // {{ name }} of exactly 65,536 bytes, then one byte more.
  std::string name(kDefaultMaxPlaceholderBytes - 4, 'n');
  EXPECT_EQ(detect_ok("{{" + name + "}}", d).size(), 1u);
  EXPECT_EQ(detect_error("{{" + name + "n}}", d), "placeholder at byte 0 exceeds the 65536-byte limit");

  const PlaceholderOptions brace = only({S::PythonBrace});
  // One named field followed by 63 bare braces gives 64 open levels, and 64 closing ones balance
  // them. The next case puts one more pair inside, which makes 65 levels against a limit of 64.
  std::string nested = "{a:" ;
  for (int i = 1; i < 64; ++i) nested += "{";
  std::string closing(64, '}');
  EXPECT_EQ(detect_ok(nested + closing, brace).size(), 1u);
  EXPECT_EQ(detect_error(nested + "{" + closing + "}", brace),
            "placeholder at byte 0 exceeds the nesting limit 64");
}

TEST(PlaceholderDetection, ErrorsAbortAtOnce) {
  // Fluent runs first at "{" and its walk fails, although python-brace would match later.
  PlaceholderOptions o = defaults();
  o.max_nesting = 1;
  EXPECT_EQ(detect_error("%s {a:{b}}", o), "placeholder at byte 3 exceeds the nesting limit 1");
  // An error in the middle returns no partial list, and an unclosed brace is an error once the
  // walk passes the limit, even with earlier matches.
  o = defaults();
  o.max_placeholder_bytes = 16;
  EXPECT_EQ(detect_error("%s {" + std::string(40, 'x'), o), "placeholder at byte 3 exceeds the 16-byte limit");
}

TEST(PlaceholderDetection, OccurrenceFieldsForPythonPercent) {
  auto occ = detect_ok("%(name)s", only({S::PythonPercent}));
  ASSERT_EQ(occ.size(), 1u);
  // A complete record is built and compared in one step, so a wrong value in any compared field
  // fails. The key range 2 to 6 leaves out the brackets.
  PlaceholderOccurrence want;
  want.key_span = std::make_pair(2u, 6u);
  want.key = "name";
  want.text = "%(name)s";
  want.start = 0;
  want.end = 8;
  want.role = R::Value;
  want.value_type = V::String;
  want.syntax = S::PythonPercent;
  EXPECT_EQ(occ[0], want);
}

// An empty pair of brackets has no key of its own and gets a generated one, yet it reports the
// empty range 2 to 2. That is different from the plain "%s" after it, which has no range: the
// empty range marks where a key could be written.
TEST(PlaceholderDetection, GoEmptyBracketsKeepAnEmptySpan) {
  auto occ = detect_ok("%[]d %s", only({S::GoFormat}));
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_EQ(occ[0].key, "@0");
  ASSERT_TRUE(occ[0].key_span);
  EXPECT_EQ(occ[0].key_span->first, 2u);
  EXPECT_EQ(occ[0].key_span->second, 2u);
  EXPECT_EQ(occ[1].key, "@1");
  EXPECT_FALSE(occ[1].key_span);
}

TEST(PlaceholderDetection, MalformedUtf8IsScannedByteWise) {
  // Holds a stray lead byte, a brace field whose name is a broken sequence, and a sequence cut off
  // at the end. The field is refused, and scanning still finds "%s" at byte 4, so bad encoding is
  // neither an error nor a reason to stop.
  std::string text = "\xFF{\xC3}%s\xE2\x82";
  auto occ = detect_ok(text, defaults());
  ASSERT_EQ(occ.size(), 1u);
  EXPECT_EQ(occ[0].start, 4u);
}

TEST(PlaceholderDetection, TriggerFoundAtEveryOffset) {
  struct Row {
    const char* placeholder;
    S syntax;
  } rows[] = {{"%s", S::CPrintf}, {"{a}", S::PythonBrace}, {"$a", S::ShellParameter},
              {"\\(a)", S::SwiftInterpolation}, {"~a", S::Lisp}};
  for (const Row& row : rows) {
    // Offsets 0 to 47 carry the trigger through three runs of 16 bytes, and the filler behind it
    // varies from 1 to 20 bytes, so a search that handles several bytes together is tried with
    // many alignments and tails.
    for (std::size_t at = 0; at < 48; ++at) {
      // Filler with bytes above 0x7F, so that a search that treats bytes as signed shows.
      std::string text;
      for (std::size_t i = 0; i < at; ++i) text += (i % 3 == 0) ? '\xE9' : 'a';
      text += row.placeholder;
      text += ' ' + std::string(at % 20, 'b');
      auto occ = detect_ok(text, only({row.syntax}));
      ASSERT_EQ(occ.size(), 1u) << row.placeholder << " at " << at;
      EXPECT_EQ(occ[0].start, at);
      EXPECT_EQ(occ[0].text, row.placeholder);
    }
  }
}

TEST(PlaceholderDetection, LongTextsMatchTheirLinesAndTheSink) {
  const char* lines[] = {"Delete %d files?", "{count} items", "%(name)s joined %(group)s", "x",
                         "Page %1 of %2", "{{ user }} and {0}", "${a} costs $%.2f", "100%% sure",
                         "see https://e.org/a%41b", "caf\xC3\xA9 %s"};
  std::string text;
  std::vector<PlaceholderOccurrence> want;
  const PlaceholderOptions o = defaults();
  for (std::size_t i = 0; text.size() < 40000; ++i) {
    std::string_view line = lines[i % (sizeof lines / sizeof *lines)];
    // The occurrences are taken by value because their line-relative offsets are moved to the
    // position the line will have in the long text. That position is the text's size before the
    // line is appended.
    for (PlaceholderOccurrence occ : detect_ok(line, o)) {
      occ.start += text.size();
      occ.end += text.size();
      if (occ.key_span) {
        occ.key_span->first += text.size();
        occ.key_span->second += text.size();
      }
      want.push_back(std::move(occ));
    }
    text += line;
    // The newline is white space, so it ends the current word and the address rule cannot look
    // back into the previous line.
    text += '\n';
  }
  auto got = detect_ok(text, o);
  ASSERT_EQ(got.size(), want.size());
  std::size_t generated = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Generated keys count on across the lines; everything else is the line's own result.
    if (want[i].key[0] == '@') {
      ++generated;
      EXPECT_EQ(got[i].key[0], '@');
      // After the check that the key is a generated one, it is replaced by the line's own, so that
      // the comparison of the whole record below is not disturbed by the running number.
      got[i].key = want[i].key;
    }
    ASSERT_EQ(got[i], want[i]) << i;
  }
  // Makes sure that the branch above was really taken; without generated keys the loop would prove
  // nothing about them.
  EXPECT_GT(generated, 0u);

  // Receives the occurrences one by one instead of as a list. Each is handed over as an rvalue, so
  // the sink may keep it by moving.
  struct Collect final : OccurrenceSink {
    std::vector<PlaceholderOccurrence> list;
    void accept(PlaceholderOccurrence&& occ) override { list.push_back(std::move(occ)); }
  } sink;
  auto visited = visit_text_placeholders(text, o, sink);
  ASSERT_TRUE(visited.ok());
  // The visiting call returns the number of occurrences passed on, and the sink must have received
  // the same records in the same order as the list form gives.
  EXPECT_EQ(visited.value(), want.size());
  EXPECT_EQ(sink.list, detect_ok(text, o));

  PlaceholderOptions few = o;
  // One less than the true number must fail and exactly that number must pass, which tests the
  // boundary on a long text as well.
  few.max_occurrences = want.size() - 1;
  EXPECT_EQ(detect_error(text, few),
            "placeholder occurrence limit " + std::to_string(want.size() - 1) + " exceeded");
  few.max_occurrences = want.size();
  EXPECT_EQ(detect_ok(text, few).size(), want.size());
}

// The heuristic follows the text from one "%" to the next; each answer must be the one read off
// the whole text before that "%": its last White_Space-separated word, leading quotes, "(" and
// "<" dropped, tested for "://", a leading "/", "?" or "#".
TEST(PlaceholderDetection, AddressWordsFollowTheTextAcrossQueries) {
  // The reference for the address rule. It splits everything before the percent sign into words
  // from the beginning, keeping nothing from earlier questions, and is slow but easy to verify.
  auto suppressed = [](std::string_view before) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < before.size();) {
      utf8::Decoded d = utf8::decode(before, i);
      // A byte that does not decode counts as a single byte and joins the current word, so broken
      // text never separates words and the loop always moves on.
      std::size_t len = d.valid && d.length ? d.length : 1;
      if (d.valid && d.length && unicode::is_white_space(d.scalar)) {
        // A new word is started only when the current one has content, so a run of spaces does not
        // produce empty words.
        if (!words.back().empty()) words.emplace_back();
      } else {
        words.back().append(before.substr(i, len));
      }
      i += len;
    }
    // White space directly before the percent sign leaves one empty word at the end. Dropping it
    // makes the word before the spaces count, which is why "/path %41" is suppressed.
    if (words.back().empty()) words.pop_back();
    if (words.empty()) return false;
    std::string_view w = words.back();
    while (!w.empty() && std::string_view("\"'(<").find(w[0]) != std::string_view::npos)
      w.remove_prefix(1);
    return w.find("://") != std::string_view::npos ||
           (!w.empty() && (w[0] == '/' || w.find_first_of("?#") != std::string_view::npos));
  };
  // No other trigger bytes, so that every "%41" not suppressed gives an occurrence at its "%".
  const char* pieces[] = {"%41", "%41", " ", "  ", "\t", "\n", "\r", "\x0b", "\xC2\xA0", "\xE2\x80\x83",
                          "\xE2\x80\x8B", "\xE2\x80", "\xFF", "\xC3\xA9", "/", "?", "#", ":",
                          "//", "\"", "'", "(", "<", "a", "b",
                          // runs longer than the 16 bytes looked at together
                          "abcdefghijklmnopqrstu", "example.org/help?q=1", "caf\xC3\xA9-au-lait-et-cr\xC3\xA8me"};
  std::mt19937 rng(2024);
  PlaceholderOptions o = defaults();
  o.max_occurrences = 1000;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int i = 0, n = 1 + rng() % 40; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    std::vector<std::uint64_t> want;
    // Searching on from p + 1 visits every "%41", and the reference is given the text up to that
    // sign only.
    for (std::size_t p = text.find("%41"); p != std::string::npos; p = text.find("%41", p + 1))
      if (!suppressed(std::string_view(text).substr(0, p))) want.push_back(p);
    std::vector<std::uint64_t> got;
    for (const PlaceholderOccurrence& occ : detect_ok(text, o)) got.push_back(occ.start);
    ASSERT_EQ(got, want) << text;
  }
}

// Spans with their keys are the records; a kept span list is emptied by each call.
TEST(PlaceholderDetection, SpansGiveTheRecords) {
  const char* texts[] = {"%s {} %1$d {0} %x {} ~a", "{{ user }} and {0} ${a} $%.2f \\(x)",
                         "%(name)s %[]d %[2]d {{{x}}}", "", "no triggers", "%", "{{{{{{",
                         "%s %s %s %s %s %s %s %s %s"};
  std::vector<PlaceholderOptions> options = {defaults(), only({S::CPrintf, S::PythonBrace, S::Lisp}),
                                             only({S::PythonPercent, S::GoFormat, S::Handlebars}),
                                             only({S::Mustache, S::EcmascriptTemplate,
                                                   S::SwiftInterpolation})};
  // With at most three occurrences some of the texts fail and others do not, so both outcomes are
  // compared between the two forms of detection.
  PlaceholderOptions few = defaults();
  few.max_occurrences = 3;
  options.push_back(few);
  std::vector<OccurrenceSpan> spans(7);  // stale entries must go
  for (const PlaceholderOptions& o : options) {
    for (const char* text : texts) {
      auto records = detect_text_placeholders(text, o);
      // The same vector is passed to every call, so each one has to remove what the previous text
      // left behind.
      auto n = detect_placeholder_spans(text, o, spans);
      ASSERT_EQ(n.ok(), records.ok()) << text;
      if (!n.ok()) {
        EXPECT_EQ(n.error(), records.error()) << text;
        // After the limit is passed, the spans found before it are still in the list, exactly as
        // many as were allowed. Unlike the record form, a failed call here leaves a partial result
        // that the caller must not take as complete.
        EXPECT_EQ(spans.size(), few.max_occurrences) << text;
        continue;
      }
      ASSERT_EQ(n.value(), spans.size());
      ASSERT_EQ(spans.size(), records.value().size()) << text;
      // Spans alone carry no keys. This object is made once for each text and turns the spans,
      // taken in order, back into full records that must equal those of the direct call.
      SpanKeys keys(text);
      for (std::size_t i = 0; i < spans.size(); ++i)
        EXPECT_EQ(keys.occurrence(spans[i]), records.value()[i]) << text << " #" << i;
    }
  }
}

// Spans hold 32-bit offsets: a longer text within the input limit is refused, against that bound,
// before any byte is read; the input limit keeps its own error first. The text is a reserved
// region of zero pages, never touched.
TEST(PlaceholderDetection, SpansRefuseTextsBeyondTheirOffsets) {
  // One byte more than the offsets can cover, the smallest size that has to be refused.
  const std::size_t size = static_cast<std::size_t>(kMaxSpanTextBytes) + 1;
  // An anonymous private mapping without reserved swap costs address space only, as pages are
  // supplied when touched. Allocating and filling a string of this size would need several
  // gigabytes.
  void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Lack of address space says nothing about the code under test, so the test is skipped and not
  // failed.
  if (region == MAP_FAILED) GTEST_SKIP() << "no address space for the text";
  const std::string_view text(static_cast<const char*>(region), size);
  PlaceholderOptions o = defaults();
  std::vector<OccurrenceSpan> spans(3);
  // The input limit is set to the full size so that it cannot be the cause of the refusal. The
  // error must then quote the span bound as its limit.
  o.max_input_bytes = size;
  auto r = detect_placeholder_spans(text, o, spans);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), PlaceholderError::input_too_large(size, kMaxSpanTextBytes));
  // The three stale entries must be gone even though the text was refused before scanning.
  EXPECT_TRUE(spans.empty());
  o.max_input_bytes = size - 1;
  r = detect_placeholder_spans(text, o, spans);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), PlaceholderError::input_too_large(size, size - 1));
  munmap(region, size);
}

// Calls with changing options, and a call made from within another one's sink, see their own
// options and text.
TEST(PlaceholderDetection, CallsWithOtherOptionsAndNestedCalls) {
  // The two option records pick different parts: auto-detection takes both brace fields, "%s" and
  // "%1", while the explicit list takes the brace fields, "$b" and "~d". Both give four, so equal
  // counts alone would not show a mix-up and the records are compared in full.
  const std::string text = "{a} %s $b {c} %1 ~d";
  const PlaceholderOptions a = defaults(), b = only({S::ShellParameter, S::Lisp, S::PythonBrace});
  const auto with_a = detect_ok(text, a), with_b = detect_ok(text, b);
  ASSERT_EQ(with_a.size(), 4u);
  ASSERT_EQ(with_b.size(), 4u);
  // Alternating the options makes any state kept from the previous call visible: a table left over
  // from one record would give the other's matches.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(detect_ok(text, a), with_a);
    EXPECT_EQ(detect_ok(text, b), with_b);
  }
  struct Nested final : OccurrenceSink {
    // Must be set before the sink is used, since accept() reads it without a check.
    const PlaceholderOptions* inner;
    std::vector<PlaceholderOccurrence> outer_seen, inner_seen;
    // Starts a complete second detection, with other options and another text, while the outer one
    // is still between two matches. The outer scan has to continue with its own text and options
    // afterwards.
    void accept(PlaceholderOccurrence&& occ) override {
      for (PlaceholderOccurrence& x : detect_ok("{x} $y {z}", *inner))
        inner_seen.push_back(std::move(x));
      outer_seen.push_back(std::move(occ));
    }
  } sink;
  sink.inner = &b;
  ASSERT_TRUE(visit_text_placeholders(text, a, sink).ok());
  EXPECT_EQ(sink.outer_seen, with_a);
  // The inner text has three placeholders under these options, and it is scanned once for each of
  // the four outer ones.
  EXPECT_EQ(sink.inner_seen.size(), 4 * 3u);
  EXPECT_EQ(detect_ok(text, a), with_a);
}

// ---------------------------------------------------------------------------------------------
// Signatures and canonical text

TEST(PlaceholderSignature, SlotsFollowFirstAppearancePerFamily) {
  const PlaceholderOptions c = only({S::CPrintf});
  // A slot is the number of a key in order of first appearance. In "%2$d %1$s" the key "2" comes
  // first and gets slot 0, so the signature does not depend on the numbers written. A repeated key
  // keeps its slot. In "%1$s {1}" the two keys look alike but belong to different families, so
  // they get slots 0 and 1 from one common count.
  struct Row {
    PlaceholderOptions o;
    std::string text;
    std::string signature;
  } rows[] = {
      {c, "no placeholders", "v1|"},
      {c, "%s %d", "v1|printf:0:value:string;printf:1:value:integer"},
      {c, "%1$s %2$d", "v1|printf:0:value:string;printf:1:value:integer"},
      {c, "%2$d %1$s", "v1|printf:0:value:integer;printf:1:value:string"},
      {c, "%1$s and %1$s", "v1|printf:0:value:string;printf:0:value:string"},
      {only({S::CPrintf, S::PythonBrace}), "%1$s {1}", "v1|printf:0:value:string;brace:1:value:any"},
      {only({S::IcuMessageFormat1}), "{n, plural, one {#} other {#}}", "v1|message:0:selector:number"},
  };
  for (const Row& row : rows) {
    auto r = canonicalize_text_placeholders(row.text, row.o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->signature, row.signature) << row.text;
  }
}

TEST(PlaceholderSignature, CanonicalTextEscapesUnitSeparators) {
  const PlaceholderOptions c = only({S::CPrintf});
  auto a = canonicalize_text_placeholders("%s", c);
  ASSERT_TRUE(a.ok());
  // A placeholder becomes a marker between two unit separators, holding the family, slot, role and
  // type. Separators already in the text are doubled, so that text cannot pass for a marker.
  EXPECT_EQ(a->canonical_text, "\x1fquvex:printf:0:value:string\x1f");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  auto b = canonicalize_text_placeholders("a\x1f" "b\x1f\x1f", c);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->canonical_text, "a\x1f\x1f" "b\x1f\x1f\x1f\x1f");
  EXPECT_EQ(b->signature, "v1|");
  auto m = canonicalize_text_placeholders("\x1f%d x %s\x1f", c);
  ASSERT_TRUE(m.ok());
  // The run of three separators at the start is the doubled one from the text followed by the one
  // that opens the marker. The end of the text mirrors this.
  EXPECT_EQ(m->canonical_text,
            "\x1f\x1f\x1fquvex:printf:0:value:integer\x1f x \x1fquvex:printf:1:value:string\x1f\x1f\x1f");
  // The lambda builds the changed options in place. The text has two bytes and the limit is one,
  // so the detection error must come through unchanged.
  auto e = canonicalize_text_placeholders("%s", [] { auto o = only({S::CPrintf}); o.max_input_bytes = 1; return o; }());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, PlaceholderErrorKind::InputTooLarge);
}

// ---------------------------------------------------------------------------------------------
// Reform

struct ReformRow {
  PlaceholderOptions o;
  // Source and target are a stored pair of original and translation; the query is the new original
  // whose keys the target should take over.
  std::string source, target, query;
  std::string want;  // reformed text, or the error message when `fails`
  // In the succeeding rows it is true exactly when the expected text differs from the target.
  bool changed = false;
  bool fails = false;
};

TEST(PlaceholderReform, Examples) {
  const PlaceholderOptions brace = only({S::PythonBrace});
  const PlaceholderOptions c = only({S::CPrintf});
  // Source and query keys are paired by slot, and the target's keys are replaced accordingly. For
  // "{0} of {1}" and "{a} of {b}" this pairs 0 with a and 1 with b, so "{1} de {0}" becomes "{b}
  // de {a}". The target keeps its own format: "{0:d}" becomes "{x:d}". An integer may stand for a
  // number and a string for an untyped value, but a string not for an integer. A target key that
  // the source lacks is an error.
  const ReformRow rows[] = {
      {brace, "{0} of {1}", "{1} de {0}", "{a} of {b}", "{b} de {a}", true},
      {c, "%s of %s", "%s de %s", "%s of %s", "%s de %s", false},
      {c, "%s %d", "%d %s", "%d %s",
       "candidate placeholder signature v1|printf:0:value:string;printf:1:value:integer is incompatible with query signature v1|printf:0:value:integer;printf:1:value:string",
       false, true},
      {c, "%1$s %2$s", "%2$s, %1$s", "%2$s %1$s", "%1$s, %2$s", true},
      {brace, "{0}", "{0} {1}", "{1}", "target placeholder 1 (python-brace) does not map to the candidate source", false, true},
      {brace, "{0:f}", "{0:d}", "{x:f}", "{x:d}", true},
      {brace, "{0:d}", "{0:s}", "{x:d}", "target placeholder 0 (python-brace) has an incompatible role or value type", false, true},
      {brace, "{0}", "{0:s}", "{x}", "{x:s}", true},
      {only({S::IcuMessageFormat1}), "{n, plural, other {#}}", "{n}", "{m, plural, other {#}}",
       "target placeholder n (icu-message-format-1) has an incompatible role or value type", false, true},
      {c, "plain", "simple", "other", "simple", false},
      {brace, "{0} {0}", "{0}!", "{a} {a}", "{a}!", true},
      // Go's empty brackets: the query's key is written as it stands, never as "@0".
      {only({S::GoFormat}), "%[1]d", "x %[1]d", "%[]d", "x %[]d", true},
      {only({S::GoFormat}), "%[]d", "%[]d", "%[2]d", "%[2]d", true},
      // A key is only written into a placeholder of its own syntax.
      {only({S::CPrintf, S::PythonPercent}), "%1$s", "%1$s", "%(name)s", "%1$s", false},
  };
  for (const ReformRow& row : rows) {
    auto r = reform_text_placeholders(row.source, row.target, row.query, row.o);
    SCOPED_TRACE(row.source + " | " + row.target + " | " + row.query);
    if (row.fails) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(placeholder_error_message(r.error()), row.want);
      continue;
    }
    ASSERT_TRUE(r.ok()) << placeholder_error_message(r.error());
    EXPECT_EQ(r->text, row.want);
    EXPECT_EQ(r->changed, row.changed);
    // The result carries the signature of the query. It is computed separately here, so a
    // signature taken from the target, which may order its placeholders differently, would be
    // noticed.
    auto sig = canonicalize_text_placeholders(row.query, row.o);
    EXPECT_EQ(r->signature, sig->signature);
  }
}

TEST(PlaceholderReform, OutputLimit) {
  PlaceholderOptions o = only({S::PythonBrace});
  // The target grows from 10 to 13 bytes once "{a}" names "{bbbb}".
  o.max_input_bytes = 13;
  // The six letters and the space stay as they are and the field grows from 3 to 6 bytes, which
  // fills the limit exactly. max_input_bytes therefore bounds the output as well as the inputs.
  auto ok = reform_text_placeholders("{a}", "{a} xxxxxx", "{bbbb}", o);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->text.size(), 13u);
  o.max_input_bytes = 12;
  // With one letter less the result has 12 bytes and passes; the call after it goes one byte over
  // and must report both the limit and the size reached.
  auto r = reform_text_placeholders("{a}", "{a} xxxxx", "{bbbb}", o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text.size(), 12u);
  r = reform_text_placeholders("{a}", "{a} xxxxxx", "{bbbb}", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(placeholder_error_message(r.error()),
            "reformed placeholder output exceeds the 12-byte limit at 13 bytes");
  // Detection of any of the three texts fails first with its own error.
  o.max_input_bytes = 3;
  r = reform_text_placeholders("{a}", "{a}", "{bbbb}", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PlaceholderErrorKind::InputTooLarge);
}

}  // namespace
}  // namespace quvex::placeholder
