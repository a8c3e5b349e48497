// Cross-checks of the placeholder engine against its rule tables: names, families, every
// conversion character of every percent syntax, trigger order and pre-rules, limits at their
// boundaries, and reform.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "placeholder/placeholder.hpp"

namespace quvex::placeholder {
namespace {

using S = PlaceholderSyntax;
using R = PlaceholderRole;
using V = PlaceholderValueType;

// The list is taken by value and moved in, and everything else keeps its default, so a test can
// adjust limits or the disabled list on the returned copy without affecting other tests.
PlaceholderOptions only(std::vector<S> syntaxes) {
  PlaceholderOptions o;
  o.enabled = std::move(syntaxes);
  return o;
}

// Leaves the explicit list as default-constructed, so whatever matches comes from auto-detection
// alone.
PlaceholderOptions automatic() {
  PlaceholderOptions o;
  o.auto_detect = true;
  return o;
}

// Uses EXPECT because gtest's fatal assertions need a function returning void. On a detection
// error the test is already marked as failed, and the empty vector lets the caller go on without
// reading a missing value. A caller that expects zero matches therefore cannot pass by accident
// when detection failed.
std::vector<PlaceholderOccurrence> found(std::string_view text, const PlaceholderOptions& o) {
  auto r = detect_text_placeholders(text, o);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : placeholder_error_message(r.error()));
  return r.ok() ? r.value() : std::vector<PlaceholderOccurrence>{};
}

// The counterpart of found() for texts that must be refused. When detection succeeds it returns a
// marker that equals none of the expected messages, so the comparison fails with readable output
// instead of touching an error that is not there.
std::string failure(std::string_view text, const PlaceholderOptions& o) {
  auto r = detect_text_placeholders(text, o);
  return r.ok() ? "(no error)" : placeholder_error_message(r.error());
}

// ---------------------------------------------------------------------------------------------
// Names, aliases, gettext flags and families of all 45 syntaxes

struct NameRow {
  // The exact spelling syntax_name() must return; parse_syntax_name() must accept it as well.
  const char* canonical;
  // Further spellings that parse_syntax_name() must resolve to the same syntax.
  std::vector<const char*> aliases;
  // Flag stems without the "-format" suffix. The test tries each stem both bare and with the
  // suffix, so "c" also covers "c-format". An empty list only means that no flag is checked for
  // that syntax here.
  std::vector<const char*> flags;
  // Several syntaxes share a family. Signatures and generated keys work per family, so a wrong
  // value here would mean different grouping there too.
  const char* family;
};

// Row order is part of the data: the names test casts the row index to the syntax enum, so each
// row must stand at the position of its enumerator. A new syntax needs its row at the matching
// place, not simply at the end. The table is built once on first use and handed out by reference.
const std::vector<NameRow>& name_rows() {
  static const std::vector<NameRow> rows = {
      {"c-printf", {"c", "printf", "c-format"}, {"c"}, "printf"},
      {"objective-c-printf", {"objc", "objc-format", "objective-c"}, {"objc"}, "printf"},
      {"cxx-printf", {}, {}, "printf"},
      {"cxx-std-format", {"c++-brace", "c++-format", "cxx-format", "std-format"}, {"c++"}, "brace"},
      {"python-percent", {"python-format"}, {"python"}, "printf"},
      {"python-brace", {"python-brace-format"}, {"python-brace"}, "brace"},
      {"java-message-format", {"java-format"}, {"java"}, "message"},
      {"java-formatter", {"java-printf-format"}, {"java-printf"}, "printf"},
      {"icu-message-format-1", {"icu", "icu-message-format"}, {}, "message"},
      {"unicode-message-format-2", {"mf2", "message-format-2"}, {}, "message2"},
      {"dotnet-composite", {"dotnet", "csharp-format"}, {"csharp"}, "brace"},
      {"javascript-printf", {"javascript-format"}, {"javascript"}, "printf"},
      {"ecmascript-template", {"javascript-template"}, {}, "ecmascript"},
      {"rust-format", {}, {"rust"}, "brace"},
      {"go-format", {}, {"go"}, "printf"},
      {"ruby-format", {}, {"ruby"}, "printf"},
      {"php-printf", {"php-format"}, {"php"}, "printf"},
      {"shell-printf", {"sh-printf-format"}, {"sh-printf"}, "printf"},
      {"awk-printf", {"awk-format"}, {"awk"}, "printf"},
      {"lua-printf", {"lua-format"}, {"lua"}, "printf"},
      {"object-pascal", {"object-pascal-format"}, {"object-pascal"}, "object-pascal"},
      {"modula2-printf", {"modula2-format", "modula-2-format"}, {"modula2", "modula-2"}, "printf"},
      {"d-format", {}, {"d"}, "printf"},
      {"ocaml-printf", {"ocaml-format"}, {"ocaml"}, "printf"},
      {"qt-arg", {"qt-format"}, {"qt"}, "qt"},
      {"qt-plural", {"qt-plural-format"}, {"qt-plural"}, "qt"},
      {"kde", {"kde-format"}, {"kde"}, "qt"},
      {"kde-kuit", {"kuit", "kde-kuit-format"}, {"kuit", "kde-kuit"}, "qt"},
      {"boost", {"boost-format"}, {"boost"}, "boost"},
      {"tcl-printf", {"tcl-format"}, {"tcl"}, "printf"},
      {"perl-printf", {"perl-format"}, {"perl"}, "printf"},
      {"perl-brace", {"perl-brace-format"}, {"perl-brace"}, "brace"},
      {"scheme", {"scheme-format"}, {"scheme"}, "tilde"},
      {"lisp", {"lisp-format"}, {"lisp"}, "tilde"},
      {"elisp", {"elisp-format"}, {"elisp"}, "printf"},
      {"librep", {"librep-format"}, {"librep"}, "printf"},
      {"smalltalk", {"smalltalk-format"}, {"smalltalk"}, "qt"},
      {"fluent", {}, {}, "fluent"},
      {"mustache", {}, {}, "mustache"},
      {"handlebars", {}, {}, "mustache"},
      {"shell-parameter", {"shell", "sh-format"}, {"sh"}, "shell"},
      {"swift-interpolation", {"swift"}, {}, "swift"},
      {"gcc-internal", {"gcc-internal-format"}, {"gcc-internal"}, "compiler"},
      {"gfc-internal", {"gfc-internal-format"}, {"gfc-internal"}, "compiler"},
      {"ycp", {"ycp-format"}, {"ycp"}, "qt"},
  };
  return rows;
}

TEST(PlaceholderAuditNames, EveryNameAliasAndFlagOfTheTable) {
  const auto& rows = name_rows();
  // Must be fatal: with a missing or surplus row the index cast below would pair names with the
  // wrong enumerators and bury the real cause under follow-up failures.
  ASSERT_EQ(rows.size(), kSyntaxCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NameRow& row = rows[i];
    const S want = static_cast<S>(i);
    EXPECT_EQ(syntax_name(want), row.canonical);
    EXPECT_EQ(family_name(syntax_family(want)), row.family) << row.canonical;
    std::vector<std::string> names = {row.canonical};
    for (const char* a : row.aliases) names.emplace_back(a);
    for (const std::string& name : names) {
      // Upper case and underscores are folded before the comparison.
      std::string shouted = name;
      // Only lower-case ASCII letters and hyphens change, so "c++-format" becomes "C++_FORMAT" and
      // must still parse to the same syntax.
      for (char& c : shouted) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '-') c = '_';
      }
      // The third spelling puts a tab in front and a non-ASCII space behind, so trimming has to
      // know more than ASCII white space.
      for (const std::string& spelled : {name, shouted, "\t" + name + "\xE2\x80\x82"}) {
        auto r = parse_syntax_name(spelled);
        ASSERT_TRUE(r.ok()) << spelled;
        EXPECT_EQ(r.value(), want) << spelled;
      }
    }
    for (const char* flag : row.flags) {
      for (const std::string& f : {std::string(flag), std::string(flag) + "-format"}) {
        auto s = gettext_flag_syntax(f);
        ASSERT_TRUE(s.has_value()) << f;
        EXPECT_EQ(*s, want) << f;
        // The flag text goes through the merge: lower-cased, with its prefixes.
        for (const std::string& text : {"POSSIBLE-" + f, "pass-" + f, " , " + f + "\n"}) {
          // The last argument is the auto-detect setting going in. It is passed as true so that
          // the check below proves something: once a flag selects a syntax explicitly,
          // auto-detection has to be switched off.
          PlaceholderOptions o = merge_gettext_flags({}, {text}, true);
          EXPECT_EQ(o.enabled, std::vector<S>{want}) << text;
          EXPECT_FALSE(o.auto_detect) << text;
        }
        // Starts with the syntax already enabled. A "no-" flag must take it out of the enabled
        // list and also record it as disabled, yet leave auto-detection on, since excluding one
        // syntax selects no other.
        PlaceholderOptions off = merge_gettext_flags({want}, {"no-" + f}, true);
        EXPECT_TRUE(off.enabled.empty()) << f;
        EXPECT_EQ(off.disabled, std::vector<S>{want}) << f;
        EXPECT_TRUE(off.auto_detect) << f;
      }
    }
  }
}

// The name literal split before "cu" is deliberate: a hex escape runs on over every hex digit that
// follows, and "c" is one, so joined together it would no longer be the intended byte. That entry
// resembles the alias "icu" except for a non-ASCII first letter and must stay unknown.
TEST(PlaceholderAuditNames, WordsThatAreNotNames) {
  // Flag words are not syntax names, names with "-format" are not all flags, and no folding
  // beyond ASCII happens.
  for (const char* name : {"python", "java", "rust", "sh", "kuit-format", "objc-printf", "c-",
                           "c--printf", "cxx_std_format_", "\xC4\xB0" "cu", "printf\xC2\xAD"}) {
    auto r = parse_syntax_name(name);
    ASSERT_FALSE(r.ok()) << name;
    // The message has to quote the name as it was passed in. For "cxx_std_format_" it keeps the
    // underscores, although the lookup folds them to hyphens.
    EXPECT_EQ(placeholder_error_message(r.error()), std::string("unknown placeholder syntax ") + name);
  }
  // Being a syntax name is not enough to be a flag: "c-printf" and "mf2" parse as names but select
  // nothing here. Of a doubled suffix, as in "c-format-format", only one may be stripped, which
  // leaves a word that is still no flag stem.
  for (const char* flag : {"c-printf", "cxx", "icu", "mf2", "fluent", "mustache", "swift",
                           "javascript-template", "shell", "c-format-format", "python-brace-"}) {
    EXPECT_FALSE(gettext_flag_syntax(flag).has_value()) << flag;
  }
  // A flag item is cut at commas and white space only; other punctuation stays inside it.
  PlaceholderOptions o = merge_gettext_flags({}, {"c-format;python-format", "no-"}, true);
  // The semicolon leaves one unknown item instead of two known flags, and "no-" has nothing after
  // it to disable. Unknown items change nothing, so auto-detection keeps the value that was passed
  // in.
  EXPECT_TRUE(o.enabled.empty());
  EXPECT_TRUE(o.disabled.empty());
  EXPECT_TRUE(o.auto_detect);
}

// ---------------------------------------------------------------------------------------------
// Every ASCII conversion character of every percent syntax, from the conversion tables

V printf_table(char c) {
  // Expected value type by conversion letter alone, whatever the syntax. Letters that some
  // syntaxes accept without a fixed type, such as "b" or "v", fall to the default. The
  // compiler-internal and librep expectations below reuse this table, so a change here affects
  // them as well.
  switch (c) {
    case '@': case 'S': case 'j': case 'q': case 's': return V::String;
    case 'A': case 'E': case 'F': case 'G': case 'a': case 'e': case 'f': case 'g': return V::Float;
    case 'C': case 'c': return V::Character;
    case 'T': case 't': return V::Date;
    case 'X': case 'd': case 'i': case 'o': case 'u': case 'x': return V::Integer;
    case 'n': case 'p': return V::Pointer;
    default: return V::Any;
  }
}

// Plain ASCII ranges rather than isalpha(), so the answer does not depend on the locale.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The accepted conversions of one printf-family syntax with auto-detection off.
bool printf_accepts(S s, char c) {
  // Decided before the sets are looked at. The D and OCaml case takes any letter and would
  // otherwise let "n" through, while the default set leaves "n" out and would refuse it for C.
  if (c == 'n') return s == S::CPrintf || s == S::ObjectiveCPrintf || s == S::CxxPrintf;
  // strchr() also finds the terminating zero, so a zero character would count as a member of every
  // set. Callers pass only printable characters from 0x20 up.
  auto in = [c](const char* set) { return std::strchr(set, c) != nullptr; };
  switch (s) {
    case S::ObjectiveCPrintf: return in("@ACEFGSXacdefgiopsux");
    case S::JavascriptPrintf: return in("Xbcdfjosx");
    case S::GoFormat: return in("EFGOTUXbcdefgopqstvx");
    case S::ShellPrintf: return in("AEFGXacdefgiosux");
    case S::LuaPrintf: return in("AEGXacdefgioqsux");
    case S::Modula2Printf: return in("cdsux");
    case S::DFormat: case S::OcamlPrintf: return is_letter(c) || c == '@';
    case S::PythonPercent: return in("diouxXeEfFgGcrsa");
    case S::PerlPrintf: return c != 'v' && in("ACEFGSTXabcdefgiopqstuxv");  // "v" is a flag
    default: return in("ACEFGSTXabcdefgiopqstuvx");
  }
}

// Tells whether a character directly after "%" is consumed as a flag, width, precision or length
// instead of ending the directive. It takes precedence over printf_accepts(): "q" is in the
// default accepted set, but for c-printf it is a length, so "%q" alone is no match, while for
// ruby-format it converts as a string.
bool printf_skips(S s, char c, bool auto_detect) {
  if (c >= '0' && c <= '9') return true;
  // Python has its own short list and returns here, so the shared rules below never apply to it.
  // An apostrophe or "$" therefore ends the attempt, in line with the refused "%'d" and "%1$s"
  // further down.
  if (s == S::PythonPercent) return std::strchr("#0- +*.hlL", c) != nullptr;
  if (c == 'j') return s != S::JavascriptPrintf;  // there a conversion (JSON)
  if (std::strchr("#'+-I$*.Lhlz", c)) return true;
  if (c == 'q' || c == 'Z') return s == S::CPrintf || s == S::ObjectiveCPrintf || s == S::CxxPrintf;
  if (c == ',' || c == '(') return s == S::JavaFormatter;
  // A space is a flag only with auto-detection off, where "% 5d" is one directive of 4 bytes. In
  // automatic mode it is neither skipped nor accepted, so a percent sign followed by a space, as
  // in running text, yields nothing.
  if (c == ' ') return !auto_detect;
  // In these four syntaxes "t" is itself a conversion; in the others that reach this line it is a
  // length modifier and needs a conversion after it.
  if (c == 't')
    return s != S::JavaFormatter && s != S::GoFormat && s != S::DFormat && s != S::OcamlPrintf;
  if (c == '<') return s == S::JavaFormatter;
  return false;
}

// By its row in the name table librep belongs to the printf family too, but it is absent here
// because its accepted set is far smaller. The table of other percent scanners below covers it.
const S kPrintfFamily[] = {
    S::CPrintf, S::ObjectiveCPrintf, S::CxxPrintf, S::PythonPercent, S::JavaFormatter,
    S::JavascriptPrintf, S::GoFormat, S::RubyFormat, S::PhpPrintf, S::ShellPrintf, S::AwkPrintf,
    S::LuaPrintf, S::Modula2Printf, S::DFormat, S::OcamlPrintf, S::TclPrintf, S::PerlPrintf,
    S::Elisp,
};

// Builds each two-byte text "%" plus one printable character and compares the engine with the two
// model functions above. The expected match is "accepted and not skipped", so a new conversion or
// flag in the engine has to be entered in the model as well.
TEST(PlaceholderAuditPercent, EveryConversionOfEveryPrintfSyntax) {
  for (S s : kPrintfFamily) {
    for (int b = 0x20; b < 0x7F; ++b) {
      const char c = static_cast<char>(b);
      if (c == '%') continue;  // "%%" is the literal pair
      const std::string text = std::string("%") + c;
      SCOPED_TRACE(std::string(syntax_name(s)) + " " + text);
      auto occ = found(text, only({s}));
      const bool want = !printf_skips(s, c, false) && printf_accepts(s, c);
      // Fatal because the checks after it read occ[0]. The first mismatch ends the whole test; the
      // scoped trace names the syntax and the text.
      ASSERT_EQ(occ.size(), want ? 1u : 0u);
      if (!want) continue;
      // Python prints repr() and ascii() of any object.
      EXPECT_EQ(occ[0].value_type,
                s == S::PythonPercent && (c == 'r' || c == 'a') ? V::String : printf_table(c));
      EXPECT_EQ(occ[0].end, 2u);
      // A directive without a name or number gets a generated key. There is no key text in the
      // input, so there is also no span to report.
      EXPECT_EQ(occ[0].key, "@0");
      EXPECT_FALSE(occ[0].key_span);
      // Two-character date and time conversions take the letter after them.
      auto two = found(text + "Qz", only({s}));
      ASSERT_EQ(two.size(), 1u);
      // For java-formatter "%tQz" ends at 3, after the "Q", while "%sQz" ends at 2. The letter is
      // optional: the bare "%t" checked above already matched with end 2.
      EXPECT_EQ(two[0].end, (c == 't' || c == 'T') ? 3u : 2u);
    }
    // Non-ASCII bytes never convert.
    EXPECT_TRUE(found("%\xC3\xA9", only({s})).empty());
  }
}

TEST(PlaceholderAuditPercent, AutoDetectionConversionsForEveryByte) {
  // Narrower than what explicit c-printf takes: "T", "b", "n" and "v" convert there but not in
  // automatic mode.
  const char* accepted = "ACEFGSXacdefgiopsux";
  for (int b = 0x20; b < 0x7F; ++b) {
    const char c = static_cast<char>(b);
    if (c == '%') continue;
    // The leading "x" keeps the word before the percent sign from looking like an address, which
    // automatic mode treats specially, as a later test shows.
    const std::string text = std::string("x%") + c;
    auto occ = found(text, automatic());
    // Testing for any match would be wrong, because a digit does produce one, only from another
    // syntax.
    const bool printf_hit = !occ.empty() && occ[0].syntax == S::CPrintf;
    const bool want = !printf_skips(S::CPrintf, c, true) && std::strchr(accepted, c) != nullptr;
    EXPECT_EQ(printf_hit, want) << text;
    // Digits fall through to qt-arg; nothing else is tried at "%".
    if (c >= '0' && c <= '9') {
      // In "x%5" c-printf consumes the digit as a width and finds no conversion after it, so the
      // same percent sign is offered to qt-arg, which reads 5 as its argument.
      ASSERT_EQ(occ.size(), 1u) << text;
      EXPECT_EQ(occ[0].syntax, S::QtArg);
    } else if (!want) {
      EXPECT_TRUE(occ.empty()) << text;
    }
  }
}

TEST(PlaceholderAuditPercent, EveryDirectiveOfTheOtherPercentAndTildeScanners) {
  struct Family {
    std::vector<S> syntaxes;
    // One character; only trigger[0] is compared when the doubled literal form is left out.
    const char* trigger;
    // Expected for the text trigger + c: no match (nullopt) or value type and role.
    std::optional<std::pair<V, R>> (*expect)(S, char);
  };
  // The lambdas capture nothing and so convert to the plain function pointer in the struct. The
  // syntax is passed as an argument because some entries cover several syntaxes that differ in a
  // single character.
  const Family families[] = {
      {{S::GccInternal}, "%",
       [](S, char c) -> std::optional<std::pair<V, R>> {
         // "%<", "%>" and "%'" quote; "%m" is the error text.
         if (c == 'm') return std::make_pair(V::Any, R::Value);
         if (!std::strchr("@ACDEFHIJKLOPQRSTVXZcdefioprsuvx{}", c)) return std::nullopt;
         // "R", "r" and the two braces are expected as markup instead of values. The role is part
         // of a signature item, so a text with such a directive never has the same signature as
         // one with a plain value in that place.
         return std::make_pair(printf_table(c), std::strchr("Rr{}", c) ? R::Markup : R::Value);
       }},
      {{S::GfcInternal}, "%",
       [](S, char c) -> std::optional<std::pair<V, R>> {
         if (!std::strchr("CLcdisu", c)) return std::nullopt;
         return std::make_pair(printf_table(c), R::Value);
       }},
      {{S::ObjectPascal}, "%",
       [](S, char c) -> std::optional<std::pair<V, R>> {
         if (std::strchr("duxX", c)) return std::make_pair(V::Integer, R::Value);
         if (std::strchr("efgEFG", c)) return std::make_pair(V::Float, R::Value);
         if (c == 'n' || c == 'p') return std::make_pair(V::Pointer, R::Value);
         if (c == 's') return std::make_pair(V::String, R::Value);
         if (c == 'm') return std::make_pair(V::Any, R::Value);
         return std::nullopt;
       }},
      {{S::Scheme, S::Lisp}, "~",
       [](S, char c) -> std::optional<std::pair<V, R>> {
         // Only these opening characters and the star match. Their closing partners, such as ")"
         // or "]", fail the letter test below and are no placeholders.
         if (std::strchr("<[{(*", c)) return std::make_pair(V::Any, R::Value);
         if (!is_letter(c)) return std::nullopt;
         // Setting this bit lowers an ASCII letter: "D" is 0x44 and becomes 0x64, "d". It has to
         // come after the letter check, since the same step would turn "[" into "{".
         char l = static_cast<char>(c | 0x20);
         if (std::strchr("asw", l)) return std::make_pair(V::String, R::Value);
         if (std::strchr("bdorx", l)) return std::make_pair(V::Integer, R::Value);
         if (l == 'c') return std::make_pair(V::Character, R::Value);
         if (std::strchr("efg", l)) return std::make_pair(V::Float, R::Value);
         // Letters without a known type still match; they are not refused.
         return std::make_pair(V::Any, R::Value);
       }},
      {{S::QtArg, S::Kde, S::KdeKuit, S::QtPlural}, "%",
       [](S s, char c) -> std::optional<std::pair<V, R>> {
         if (c >= '0' && c <= '9') return std::make_pair(V::Any, R::Value);
         // Among the four syntaxes of this entry only qt-plural knows "%n", and it is a count that
         // selects the plural form, not an inserted value.
         if (s == S::QtPlural && c == 'n') return std::make_pair(V::Count, R::Selector);
         return std::nullopt;
       }},
      {{S::Smalltalk, S::Ycp}, "%",
       [](S, char c) -> std::optional<std::pair<V, R>> {
         // Zero is no argument number here, unlike in the entry above, where "%0" matches.
         if (c >= '1' && c <= '9') return std::make_pair(V::Any, R::Value);
         return std::nullopt;
       }},
      {{S::Boost}, "%",
       [](S s, char c) -> std::optional<std::pair<V, R>> {
         // Boost takes ordinary printf directives under the default conversion set. Digits count
         // as skipped, so "%1" without a closing "%" or a conversion is no match.
         if (printf_skips(s, c, false) || !printf_accepts(s, c)) return std::nullopt;
         return std::make_pair(printf_table(c), R::Value);
       }},
      {{S::Librep}, "%",
       [](S, char c) -> std::optional<std::pair<V, R>> {
         if (!std::strchr("dsSxXoc", c)) return std::nullopt;
         return std::make_pair(printf_table(c), R::Value);
       }},
  };
  for (const Family& f : families) {
    for (S s : f.syntaxes) {
      for (int b = 0x20; b < 0x7F; ++b) {
        const char c = static_cast<char>(b);
        if (c == f.trigger[0]) continue;  // the literal pairs
        const std::string text = std::string(f.trigger) + c;
        SCOPED_TRACE(std::string(syntax_name(s)) + " " + text);
        auto occ = found(text, only({s}));
        auto want = f.expect(s, c);
        ASSERT_EQ(occ.size(), want ? 1u : 0u);
        if (!want) continue;
        EXPECT_EQ(occ[0].value_type, want->first);
        EXPECT_EQ(occ[0].role, want->second);
        EXPECT_EQ(occ[0].end, 2u);
      }
    }
  }
}

TEST(PlaceholderAuditPercent, KeysSpansAndEndsOfTheLongerForms) {
  struct Row {
    S syntax;
    const char* text;
    const char* key;  // nullptr: no match
    // Byte offset just past the directive, not the length of the text. "%{a}d" has 5 bytes but
    // ends at 4, because the brace already completes it, while "%<a>-5d" needs its conversion and
    // ends at 7. Left at 0 in rows without a match, where it is not read.
    std::size_t end = 0;
    V vt = V::Any;
    // Bytes of the key inside the text, with the end excluded. In "%(a.b[0])s" the key runs from 2
    // to 8, without the parentheses.
    int span_begin = -1;  // -1: no span
    int span_end = -1;
  } rows[] = {
      {S::RubyFormat, "%{a}d", "a", 4, V::Any, 2, 3},  // complete without a conversion
      {S::RubyFormat, "%<a>", nullptr},
      {S::RubyFormat, "%<a>-5d", "a", 7, V::Integer, 2, 3},
      {S::RubyFormat, "%{a b}s", nullptr},
      {S::PythonPercent, "%(a)", nullptr},
      {S::PythonPercent, "%(a.b[0])s", "a.b[0]", 10, V::String, 2, 8},
      {S::PythonPercent, "%(a)r", "a", 5, V::String, 2, 3},
      {S::PythonPercent, "%(a)-*.*a", "a", 9, V::String, 2, 3},
      {S::PythonPercent, "%1$s", nullptr},  // no argument numbers in Python
      {S::PythonPercent, "%'d", nullptr},
      {S::PythonPercent, "%lld", nullptr},  // one length letter, which Python ignores
      {S::CPrintf, "%<PRIuMAX>", "@0", 10, V::Integer},
      {S::CPrintf, "%1$-08.3<PRIxLEAST16>", "1", 21, V::Integer, 1, 2},
      {S::CPrintf, "%<PRId64", nullptr},
      {S::CPrintf, "%<PRIdFAST>", nullptr},
      {S::CPrintf, "%<PRIs64>", nullptr},
      {S::CPrintf, "%l<PRId64>", nullptr},  // the macro holds the length
      {S::CxxPrintf, "%<PRIXPTR>", "@0", 10, V::Integer},
      {S::PerlPrintf, "%vd", "@0", 3, V::String},
      {S::PerlPrintf, "%1$#-*2$v02x", "1", 12, V::String, 1, 2},
      {S::PerlPrintf, "%-10vd", nullptr},  // the vector flag comes before the width
      {S::PerlPrintf, "%vs", nullptr},
      {S::Boost, "%|1$-5d|", "1", 8, V::Integer, 2, 3},
      {S::Boost, "%|5|", "@0", 4, V::Any},
      {S::Boost, "%|s", nullptr},
      {S::Boost, "%2$s", "2", 4, V::String, 1, 2},
      {S::Librep, "%2$-^5.2S", "2", 9, V::String, 1, 2},
      {S::Librep, "%f", nullptr},
      {S::CPrintf, "%12$s", "12", 5, V::String, 1, 3},
      {S::CPrintf, "%2$*1$d", "2", 7, V::Integer, 1, 2},
      {S::CPrintf, "%$d", "@0", 3, V::Integer},
      {S::CPrintf, "% 5d", "@0", 4, V::Integer},
      {S::CPrintf, "%hhd", "@0", 4, V::Integer},
      {S::CPrintf, "%'Id", "@0", 4, V::Integer},
      {S::CPrintf, "%Lf", "@0", 3, V::Float},
      {S::CPrintf, "%lc", "@0", 3, V::Character},
      {S::CPrintf, "%<s", nullptr},
      {S::JavaFormatter, "%tY", "@0", 3, V::Date},
      {S::JavaFormatter, "%1$<tB", "1", 6, V::Date, 1, 2},
      {S::GoFormat, "%tx", "@0", 3, V::Date},
      {S::GoFormat, "%[12]*d", "12", 7, V::Integer, 2, 4},
      {S::GoFormat, "%[1", nullptr},
      {S::ObjectPascal, "%10d", "@0", 4, V::Integer},
      {S::ObjectPascal, "%1:-*.*f", "1", 8, V::Float, 1, 2},
      {S::ObjectPascal, "%1:", nullptr},
      {S::ObjectPascal, "%-x", "@0", 3, V::Integer},
      {S::QtArg, "%0", "0", 2, V::Any, 1, 2},
      {S::QtArg, "%L", nullptr},
      {S::Kde, "%L12x", "12", 4, V::Any, 2, 4},
      {S::Ycp, "%10", "1", 2, V::Any, 1, 2},
      {S::Boost, "%10%", "10", 4, V::Any, 1, 3},
      {S::Boost, "%1", nullptr},
      {S::Boost, "%a%", "@0", 2, V::Float},  // a printf directive, then "%"
      {S::GccInternal, "%lld", "@0", 4, V::Integer},
      {S::GccInternal, "%qlld", nullptr},  // the length comes before "q"
      {S::GccInternal, "%.*s", "@0", 4, V::String},
      {S::GccInternal, "%q+#D", "@0", 5, V::Any},
      {S::GccInternal, "%zu", "@0", 3, V::Integer},
      {S::GccInternal, "%.s", nullptr},
      {S::GfcInternal, "%lC", "@0", 3, V::Character},
      {S::GfcInternal, "%ll", nullptr},
      {S::Lisp, "~5,3@:D", "@0", 7, V::Integer},
      {S::Lisp, "~'xD", "@0", 3, V::Integer},
      {S::Scheme, "~#[", "@0", 3, V::Any},
      {S::Librep, "~a", nullptr},
  };
  // Some rows separate the argument's own number from others nearby. In "%2$*1$d" the key is "2",
  // since the 1 only names the width argument. "%$d" has no digits before the dollar and gets the
  // generated "@0". For ycp "%10" ends at 2 with key "1", as one digit is taken, while for kde
  // "%L12x" gives "12".
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(syntax_name(row.syntax)) + " " + row.text);
    auto occ = found(row.text, only({row.syntax}));
    // Only a match that begins at byte 0 counts. A refused directive may still contain a later
    // start that matches by itself, and that must not make the row look accepted.
    const bool at_zero = !occ.empty() && occ[0].start == 0;
    ASSERT_EQ(at_zero, row.key != nullptr);
    if (!row.key) continue;
    EXPECT_EQ(occ[0].key, row.key);
    EXPECT_EQ(occ[0].end, row.end);
    EXPECT_EQ(occ[0].value_type, row.vt);
    if (row.span_begin < 0) {
      EXPECT_FALSE(occ[0].key_span);
    } else {
      ASSERT_TRUE(occ[0].key_span);
      // The row fields are signed so that -1 can mean "no span". They are converted here, after
      // that case has been handled above.
      EXPECT_EQ(occ[0].key_span->first, std::uint64_t(row.span_begin));
      EXPECT_EQ(occ[0].key_span->second, std::uint64_t(row.span_end));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Brace-like scanners: value types, roles and closings

TEST(PlaceholderAuditBraces, ValueTypesRolesAndClosings) {
  // Rows worth knowing: in "{0:ds}" and "{0:sf}" a numeric letter wins over the "s" in either
  // order, giving integer and number. "{{a}}}" ends at 5, at the first closing pair, while
  // "{{{a}}}}" needs three closing braces and ends at 7.
  struct Row {
    S syntax;
    const char* text;
    const char* key;  // nullptr: no match at 0
    V vt = V::Any;
    R role = R::Value;
    std::size_t end = 0;  // 0: whole text
  } rows[] = {
      {S::PythonBrace, "{0:%}", "0", V::Number},
      {S::PythonBrace, "{0:o}", "0", V::Integer},
      {S::PythonBrace, "{0:X}", "0", V::Integer},
      {S::PythonBrace, "{0:E}", "0", V::Number},
      {S::PythonBrace, "{0:S}", "0", V::String},
      {S::PythonBrace, "{0!s}", "0", V::String},
      {S::PythonBrace, "{0:ds}", "0", V::Integer},
      {S::PythonBrace, "{0:sf}", "0", V::Number},
      {S::PythonBrace, "{0:>10}", "0", V::Any},
      {S::PythonBrace, "{s}", "s", V::Any},  // letters of the name are no specification
      {S::CxxStdFormat, "{:d}", "@0", V::Integer},
      {S::DotnetComposite, "{0,5}", "0", V::Any},
      {S::PerlBrace, "{:x}", nullptr},
      {S::RustFormat, "{x:#?}", "x", V::Any},
      {S::JavaMessageFormat, "{0,number,integer}", "0", V::Number},
      {S::JavaMessageFormat, "{0, time}", "0", V::Time},
      {S::JavaMessageFormat, "{d,DATE}", "d", V::Date},
      {S::JavaMessageFormat, "{0,choice,0#a|1#b}", "0", V::Any},
      {S::JavaMessageFormat, "{0,Select,a{x}}", "0", V::Any, R::Value},
      {S::IcuMessageFormat1, "{n,selectordinal,one{#}}", "n", V::Number, R::Selector},
      {S::IcuMessageFormat1, "{ n }", "n"},
      {S::IcuMessageFormat1, "{n m}", nullptr},
      {S::UnicodeMessageFormat2, "{#b/}", "b", V::Any, R::Markup},
      {S::UnicodeMessageFormat2, "{$x date}", "x", V::Date},
      {S::UnicodeMessageFormat2, "{x}", nullptr},
      {S::Fluent, "{$x->y}", "x", V::Any, R::Selector},
      {S::Fluent, "{$x-}", "x", V::Any, R::Value},
      {S::Mustache, "{{a}}}", "a", V::Any, R::Value, 5},
      {S::Mustache, "{{{a}}}}", "a", V::Any, R::Value, 7},
      {S::Mustache, "{{ > partial }}", "partial", V::Any, R::Markup},
      {S::Mustache, "{{&}}", nullptr},
      {S::Mustache, "{{'a'}}", "'a'"},
      {S::Handlebars, "{{a.b/c}}", "a.b/c"},
      {S::EcmascriptTemplate, "${a.}", "a."},
      {S::EcmascriptTemplate, "${ a\t}", "a"},
      {S::ShellParameter, "${#x}", nullptr},
      {S::ShellParameter, "$a-b", "a", V::Any, R::Value, 2},
      {S::ShellParameter, "$a1_b2!", "a1_b2", V::Any, R::Value, 6},
      {S::SwiftInterpolation, "\\((a))", "(a)"},
      {S::SwiftInterpolation, "\\(a", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(syntax_name(row.syntax)) + " " + row.text);
    auto occ = found(row.text, only({row.syntax}));
    const bool at_zero = !occ.empty() && occ[0].start == 0;
    ASSERT_EQ(at_zero, row.key != nullptr);
    if (!row.key) continue;
    EXPECT_EQ(occ[0].key, row.key);
    EXPECT_EQ(occ[0].value_type, row.vt);
    EXPECT_EQ(occ[0].role, row.role);
    // A zero in the row stands for the length of the text, so only rows with trailing text spell
    // out an end.
    EXPECT_EQ(occ[0].end, row.end ? row.end : std::strlen(row.text));
    // Generated keys such as "@0" have no text to point at, so a span is optional here. If there
    // is one it must cover exactly the key without surrounding blanks: for "{ n }" that means
    // bytes 2 to 3.
    if (occ[0].key_span) {
      EXPECT_EQ(std::string_view(row.text).substr(occ[0].key_span->first,
                                                  occ[0].key_span->second - occ[0].key_span->first),
                row.key);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Trigger order, auto lines and pre-rules

struct Hit {
  S syntax;
  std::string key;
  // Byte offsets into the text, with the end excluded.
  std::uint64_t start, end;
};

// Checks the complete list of matches in order, so an unexpected extra match fails as well. The
// fatal size check returns from this helper only; a caller that loops over rows carries on with
// the next one.
void expect_hits(std::string_view text, const PlaceholderOptions& o, const std::vector<Hit>& want) {
  auto got = found(text, o);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Compares names instead of enum values so that a failure prints readable text.
    EXPECT_EQ(syntax_name(got[i].syntax), syntax_name(want[i].syntax)) << text << " #" << i;
    EXPECT_EQ(got[i].key, want[i].key) << text << " #" << i;
    EXPECT_EQ(got[i].start, want[i].start) << text << " #" << i;
    EXPECT_EQ(got[i].end, want[i].end) << text << " #" << i;
  }
}

TEST(PlaceholderAuditDetection, GroupsAreTriedInTheirFixedOrder) {
  // Listed in a different order from the one in which they win. "{$x}" goes to
  // unicode-message-format-2 although it is last here, which shows that the order of the enabled
  // list does not decide.
  const std::vector<S> braces = {S::PythonBrace, S::IcuMessageFormat1, S::Fluent,
                                 S::UnicodeMessageFormat2};
  // Puts mustache in both lists. Python-brace is then the only syntax left and must read "{{x}}"
  // as escaped braces, with no match. Compare the row where handlebars stays active: "{{x}" is
  // refused at byte 0, the scan moves on by one, and python-brace finds "{x}" from 1 to 4.
  PlaceholderOptions mustache_off = only({S::Mustache, S::PythonBrace});
  mustache_off.disabled = {S::Mustache};
  struct Row {
    PlaceholderOptions o;
    std::string text;
    std::vector<Hit> want;
  } rows[] = {
      {only(braces), "{$x}", {{S::UnicodeMessageFormat2, "x", 0, 4}}},
      {only(braces), "{ $x }", {{S::Fluent, "x", 0, 6}}},
      {only(braces), "{n, plural, other {#}}", {{S::IcuMessageFormat1, "n", 0, 22}}},
      {only({S::PythonBrace, S::JavaMessageFormat}), "{0,number}", {{S::JavaMessageFormat, "0", 0, 10}}},
      {only({S::DotnetComposite, S::PythonBrace}), "{}", {{S::PythonBrace, "@0", 0, 2}}},
      {only({S::ShellParameter, S::EcmascriptTemplate}), "${a:-b} ${a}",
       {{S::ShellParameter, "a", 0, 7}, {S::EcmascriptTemplate, "a", 8, 12}}},
      {only({S::QtArg, S::Boost}), "%1%", {{S::Boost, "1", 0, 3}}},
      {only({S::QtArg, S::ObjectPascal}), "%1:s", {{S::ObjectPascal, "1", 0, 4}}},
      {only({S::GccInternal, S::ObjectPascal}), "%qs %s",
       {{S::GccInternal, "@0", 0, 3}, {S::ObjectPascal, "@0", 4, 6}}},
      {only({S::ObjectPascal, S::CPrintf}), "%5d", {{S::CPrintf, "@0", 0, 3}}},
      {only({S::Boost, S::GccInternal}), "%1%", {{S::Boost, "1", 0, 3}}},
      {only({S::Ycp, S::Smalltalk}), "%1", {{S::Ycp, "1", 0, 2}}},
      // An explicit syntax that is also disabled is never tried, and mustache no longer
      // counts as explicit for the doubled-brace rule.
      {mustache_off, "{{x}}", {}},
      {only({S::Handlebars}), "{{x}", {}},
      {only({S::Handlebars, S::PythonBrace}), "{{x}", {{S::PythonBrace, "x", 1, 4}}},
      {only({S::Mustache}), "{{x}}}", {{S::Mustache, "x", 0, 5}}},
      {only({S::PythonBrace}), "{{{{x}}}}", {}},
      {only({S::Lisp}), "~~~a ~", {{S::Lisp, "@0", 2, 4}}},
      {only({S::CPrintf}), "%%%%d %%%%%d", {{S::CPrintf, "@0", 10, 12}}},
      // With nothing tried at "$", the brace after it is a placeholder of its own.
      {only({S::Fluent, S::PythonBrace}), "${$x}", {{S::Fluent, "x", 1, 5}}},
      {only({S::Fluent, S::ShellParameter}), "${$x}", {{S::ShellParameter, "x", 2, 4}}},
      // Auto-detection: only the six default syntaxes are ever tried.
      {automatic(), "$x ~a \\(x) %1%", {{S::QtArg, "1", 11, 13}}},
      {automatic(), "{0,number}", {{S::PythonBrace, "0", 0, 10}}},
      {automatic(), "${{x}}", {{S::PythonBrace, "x", 2, 5}}},
      // A refused "{{" moves one byte: the next brace is tried alone.
      {automatic(), "{{!c}}", {{S::PythonBrace, "@0", 1, 5}}},
      {automatic(), "100%%s", {}},
  };
  // Literal pairs are consumed from the left, which decides the row with repeated percent signs.
  // In "%%%%d" two pairs use up all four signs and the "d" is text. The second group starts at 6;
  // its pairs cover 6 to 10, and the fifth sign opens "%d" from 10 to 12.
  for (const Row& row : rows) expect_hits(row.text, row.o, row.want);
}

TEST(PlaceholderAuditDetection, AddressHeuristicWords) {
  struct Row {
    const char* text;
    std::size_t count;
  } rows[] = {
      {"a?b %41", 0},      // the last word before the "%" decides, even across a space
      {"x://%41", 0},
      {"x:/%41", 1},
      {"a\"/x%41", 1},     // only leading quotes are dropped
      {"<</x%41", 0},
      {"\"\"%41", 1},      // nothing is left after the quotes
      {"/x%FF", 0},
      {"x%FF", 1},         // c-printf %F
      {"/x%4", 1},         // one digit only: qt-arg
      {"/x%%41", 0},
      {"/x\t%41", 0},
      {"/x\n\n%41 y%41", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(found(row.text, automatic()).size(), row.count) << row.text;
}

TEST(PlaceholderAuditDetection, GeneratedKeysCountPerFamilyAcrossSyntaxes) {
  // Each family has its own counter; keyed placeholders move none.
  expect_hits("%s %1$d %x {} {0} {}", only({S::CPrintf, S::PythonBrace}),
              {{S::CPrintf, "@0", 0, 2}, {S::CPrintf, "1", 3, 7}, {S::CPrintf, "@1", 8, 10},
               {S::PythonBrace, "@0", 11, 13}, {S::PythonBrace, "0", 14, 17},
               {S::PythonBrace, "@1", 18, 20}});
  // "%qs" is claimed by c-printf, for which "q" is a length, so it takes the next printf key "@1"
  // although gcc-internal is enabled too. The tilde directives in between count separately.
  expect_hits("%s ~a %qs ~d", only({S::CPrintf, S::Lisp, S::GccInternal}),
              {{S::CPrintf, "@0", 0, 2}, {S::Lisp, "@0", 3, 5}, {S::CPrintf, "@1", 6, 9},
               {S::Lisp, "@1", 10, 12}});
}

// ---------------------------------------------------------------------------------------------
// Limits at their boundaries and the order of the checks

TEST(PlaceholderAuditLimits, BoundariesOfEachScanner) {
  // The limit is inclusive: "\(ab)" has 5 bytes and passes, while "\(abc)" has 6 and fails. The
  // size also applies to a placeholder that never closes, and the error then names the parenthesis
  // at byte 3, not the backslash at 2.
  PlaceholderOptions o = only({S::SwiftInterpolation});
  o.max_placeholder_bytes = 5;
  EXPECT_EQ(failure("\\(abc)", o), "placeholder at byte 0 exceeds the 5-byte limit");
  EXPECT_EQ(found("\\(ab)", o).size(), 1u);
  EXPECT_EQ(failure("ab\\(" + std::string(10, 'x'), o), "placeholder at byte 3 exceeds the 5-byte limit");

  // Each block starts from fresh options so that a limit set for one scanner does not carry over
  // to the next.
  o = only({S::EcmascriptTemplate});
  o.max_nesting = 1;
  // The outer brace counts as level 1, so the inner one reaches level 2 and exceeds the limit. The
  // reported byte is the brace at 1, not the dollar sign at 0.
  EXPECT_EQ(failure("${a{b}}", o), "placeholder at byte 1 exceeds the nesting limit 1");
  o.max_nesting = 2;
  EXPECT_EQ(found("${a{b}}", o).size(), 0u);  // "a{b}" is not a plain name

  o = only({S::Mustache});
  o.max_placeholder_bytes = 8;
  // "{{{ab}}}" is exactly 8 bytes, so the limit covers the braces as well as the name.
  EXPECT_EQ(found("{{{ab}}}", o).size(), 1u);
  o.max_placeholder_bytes = 7;
  EXPECT_EQ(failure("{{{ab}}}", o), "placeholder at byte 0 exceeds the 7-byte limit");
  // No nesting limit applies to mustache; a refused opening moves one byte.
  o.max_nesting = 1;
  // Raised well above the text length, so that only the nesting limit could still cause a failure.
  o.max_placeholder_bytes = 100;
  auto inner = found("{{a{{b}}", o);
  ASSERT_EQ(inner.size(), 1u);
  // The opening at byte 0 finds no valid name, and the scan reaches the second opening at 3; the
  // bytes before it stay plain text.
  EXPECT_EQ(inner[0].start, 3u);

  o = only({S::IcuMessageFormat1});
  o.max_nesting = 1;
  // The reported byte is the outermost brace at 2, even though the inner one is what exceeds the
  // limit.
  EXPECT_EQ(failure("x {n, plural, one {#}}", o), "placeholder at byte 2 exceeds the nesting limit 1");
  o.max_nesting = 2;
  EXPECT_EQ(found("x {n, plural, one {#}}", o).size(), 1u);

  // Quoted and escaped braces do not nest; an unclosed walk still fails on nesting.
  o = only({S::PythonBrace});
  o.max_nesting = 1;
  EXPECT_EQ(found("{a:'{'}", o).size(), 1u);
  EXPECT_EQ(found("{a:\\{}", o).size(), 1u);
  EXPECT_EQ(failure("{a:{b", o), "placeholder at byte 0 exceeds the nesting limit 1");
  // An unclosed quote swallows the rest: no match, no error while within the size limit.
  EXPECT_EQ(found("{a:'}", o).size(), 0u);

  // Size is checked at acceptance before the occurrence count.
  o = only({S::CPrintf});
  o.max_occurrences = 1;
  o.max_placeholder_bytes = 2;
  // "%10d" breaks both limits at once: it has 4 bytes where 2 are allowed, and it is the second
  // match where 1 is allowed. The size error has to win. In the next line "%d" fits the size, so
  // the count is reported.
  EXPECT_EQ(failure("%s %10d", o), "placeholder at byte 3 exceeds the 2-byte limit");
  EXPECT_EQ(failure("%s %d", o), "placeholder occurrence limit 1 exceeded");
  // The input limit comes before everything, even with nothing to find.
  o = PlaceholderOptions{};
  o.max_input_bytes = 1;
  EXPECT_EQ(failure("ab", o), "placeholder input is 2 bytes; limit is 1");
  // One byte is exactly the limit and passes; a lone percent sign is not a placeholder.
  EXPECT_EQ(found("%", o).size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Signatures and canonical text

TEST(PlaceholderAuditSignature, ItemsNameFamilyRoleAndValueType) {
  struct Row {
    PlaceholderOptions o;
    std::string text;
    // The number in an item stands for a distinct pair of family and key, counted in order of
    // first appearance across families. "{{#a}}{{a}}" uses 0 twice because the key repeats, even
    // though the roles differ. "{$a} { $a }" gets 0 and 1, because the same key belongs to two
    // families there.
    std::string signature;
  } rows[] = {
      {only({S::QtPlural}), "%n %1", "v1|qt:0:selector:count;qt:1:value:any"},
      {only({S::Mustache}), "{{#a}}{{a}}", "v1|mustache:0:markup:any;mustache:0:value:any"},
      {only({S::GccInternal}), "%<%s%> %m", "v1|compiler:0:value:string;compiler:1:value:any"},
      {only({S::PythonBrace, S::CPrintf}), "{} %s {}", "v1|brace:0:value:any;printf:1:value:string;brace:2:value:any"},
      {only({S::Boost, S::ObjectPascal}), "%1% %1:d", "v1|boost:0:value:any;object-pascal:1:value:integer"},
      {only({S::Fluent, S::UnicodeMessageFormat2}), "{$a} { $a }", "v1|message2:0:value:any;fluent:1:value:any"},
      {only({S::EcmascriptTemplate, S::ShellParameter, S::SwiftInterpolation}), "${a} $a \\(a)",
       "v1|ecmascript:0:value:any;shell:1:value:any;swift:2:value:any"},
      {only({S::Scheme, S::Lisp}), "~d ~s", "v1|tilde:0:value:integer;tilde:1:value:string"},
      {only({S::JavaFormatter}), "%1$tH %1$s", "v1|printf:0:value:date;printf:0:value:string"},
  };
  for (const Row& row : rows) {
    auto r = canonicalize_text_placeholders(row.text, row.o);
    ASSERT_TRUE(r.ok()) << row.text;
    EXPECT_EQ(r->signature, row.signature) << row.text;
  }
  auto c = canonicalize_text_placeholders("a {{#x}} b", only({S::Mustache}));
  ASSERT_TRUE(c.ok());
  // The placeholder is replaced by its signature item between two 0x1F control bytes, and the text
  // around it stays as it was. The hex escape in the literal stops before "quvex" because "q" is
  // not a hex digit.
  EXPECT_EQ(c->canonical_text, "a \x1fquvex:mustache:0:markup:any\x1f b");
  // Detection errors come back as they are.
  PlaceholderOptions small = only({S::PythonBrace});
  // "{a:{b}}" opens a second level, one more than allowed here.
  small.max_nesting = 1;
  auto e = canonicalize_text_placeholders("{a:{b}}", small);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, PlaceholderErrorKind::NestingTooDeep);
}

// ---------------------------------------------------------------------------------------------
// Reform

TEST(PlaceholderAuditReform, MappingChecksAndOrder) {
  const PlaceholderOptions c = only({S::CPrintf});
  const PlaceholderOptions brace = only({S::PythonBrace});
  struct Row {
    PlaceholderOptions o;
    // A stored source text with its translation, and the new source text being looked up. The call
    // rewrites the translation so that its placeholders carry the keys spelled in the query.
    std::string source, target, query;
    std::string want;  // reformed text or error message
    // Tells whether the text differs from the target, not whether a key was mapped: rewriting
    // "{a}" to "{a}" counts as unchanged.
    bool changed = false;
    bool fails = false;
  } rows[] = {
      // Keyless targets stay as written whatever the query spells.
      {c, "%s", "<%s>", "%1$s", "<%s>", false},
      {c, "%1$s", "<%1$s>", "%s", "<%1$s>", false},
      {brace, "{a}", "{a}", "{a}", "{a}", false},
      {brace, "{0:e}", "{0:x}", "{n:e}", "{n:x}", true},
      {brace, "{0} {1}", "{1}", "{a} {b}", "{b}", true},  // unused source placeholders add nothing
      {brace, "{0!r}", "[{0!r:>5}]", "{name!r}", "[{name!r:>5}]", true},
      {only({S::CPrintf, S::PythonBrace}), "%1$s", "{1}", "%1$s",
       "target placeholder 1 (python-brace) does not map to the candidate source", false, true},
      // The signature check comes before the mapping of the target.
      {brace, "{0}", "{9}", "{0} {1}",
       "candidate placeholder signature v1|brace:0:value:any is incompatible with query signature v1|brace:0:value:any;brace:1:value:any",
       false, true},
      {only({S::Mustache}), "{{#a}}", "{{a}}", "{{#b}}",
       "target placeholder a (mustache) has an incompatible role or value type", false, true},
      {only({S::Lisp}), "~d", "~s", "~d",
       "target placeholder @0 (lisp) has an incompatible role or value type", false, true},
      {only({S::Lisp}), "~d", "~f", "~x", "~f", false},
  };
  // Only the key is replaced: "[{0!r:>5}]" becomes "[{name!r:>5}]" and keeps its conversion and
  // width. Numeric types are compatible with each other, so a target "~f" is accepted for "~d",
  // while "~s" is refused. Equal key text does not map across families, which is why "{1}" fails
  // against "%1$s".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source + " | " + row.target + " | " + row.query);
    auto r = reform_text_placeholders(row.source, row.target, row.query, row.o);
    // For these rows the expected text is the error message. The continue keeps the checks below
    // from reading a result that does not exist.
    if (row.fails) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(placeholder_error_message(r.error()), row.want);
      continue;
    }
    ASSERT_TRUE(r.ok()) << placeholder_error_message(r.error());
    EXPECT_EQ(r->text, row.want);
    EXPECT_EQ(r->changed, row.changed);
  }
}

TEST(PlaceholderAuditReform, DetectionErrorsInTextOrderAndTheOutputLimit) {
  PlaceholderOptions o = only({S::PythonBrace});
  // Limits the output as well as each input, which the second half relies on. The three texts have
  // 6, 9 and 7 bytes, so the size in a message shows which one was rejected. The target is the
  // second argument but is examined last.
  o.max_input_bytes = 5;
  // Candidate source, then query source, then candidate target.
  auto r = reform_text_placeholders("aaaaaa", "ccccccccc", "bbbbbbb", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(placeholder_error_message(r.error()), "placeholder input is 6 bytes; limit is 5");
  // Shortening the source to one byte lets its check pass. The query error must then come up
  // before the target error, although the target is longer.
  r = reform_text_placeholders("a", "ccccccccc", "bbbbbbb", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(placeholder_error_message(r.error()), "placeholder input is 7 bytes; limit is 5");
  r = reform_text_placeholders("a", "ccccccccc", "b", o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(placeholder_error_message(r.error()), "placeholder input is 9 bytes; limit is 5");

  // An unchanged target of exactly the limit passes; a rewrite that shrinks it passes too,
  // and one that grows past the limit fails with the running total.
  r = reform_text_placeholders("{a}", "{a}xx", "{b}", o);
  // "{a}xx" and the result "{b}xx" both have 5 bytes, so a size equal to the limit is allowed.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "{b}xx");
  r = reform_text_placeholders("{abc}", "{abc}", "{b}", o);
  // The target fills the limit with 5 bytes, and the shorter key brings the result down to 3.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "{b}");
  r = reform_text_placeholders("{a}", "{a}x", "{bcd}", o);
  // The target "{a}x" has 4 bytes and passes as input. Replacing the one-byte key with three bytes
  // gives "{bcd}x", which is 6 bytes, the size named in the message.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(placeholder_error_message(r.error()),
            "reformed placeholder output exceeds the 5-byte limit at 6 bytes");
}

}  // namespace
}  // namespace quvex::placeholder
