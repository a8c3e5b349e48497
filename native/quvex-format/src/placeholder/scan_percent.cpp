// Scanners at "%" (printf family, Qt family, Boost, Object Pascal, compiler diagnostics) and at
// "~" (tilde directives). None of them raises: limits are checked when detection accepts.
#include <array>

#include "base/char_classes.hpp"
#include "placeholder/scan.hpp"

namespace quvex::placeholder::scan {

namespace {

using S = PlaceholderSyntax;
using R = PlaceholderRole;
using V = PlaceholderValueType;

using ByteSet = std::array<bool, 128>;

constexpr ByteSet set_of(std::string_view chars) {
  ByteSet set{};
  for (char c : chars) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet kAutoConversions = set_of("ACEFGSXacdefgiopsux");
constexpr ByteSet kObjcConversions = set_of("@ACEFGSXacdefgiopsux");
constexpr ByteSet kJavascriptConversions = set_of("Xbcdfjosx");
constexpr ByteSet kGoConversions = set_of("EFGOTUXbcdefgopqstvx");
constexpr ByteSet kShellConversions = set_of("AEFGXacdefgiosux");
constexpr ByteSet kLuaConversions = set_of("AEGXacdefgioqsux");
constexpr ByteSet kModula2Conversions = set_of("cdsux");
constexpr ByteSet kLetterConversions =
    set_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
constexpr ByteSet kDefaultConversions = set_of("ACEFGSTXabcdefgiopqstuvx");
constexpr ByteSet kGroupingConversions = set_of("EGdefg");
constexpr ByteSet kParenthesizedConversions = set_of("EGXdefgox");
constexpr ByteSet kGfcConversions = set_of("CLcdisu");
// "%<", "%>" and "%'" are quote marks, not directives; "%m" (the error text) takes no argument.
constexpr ByteSet kGccConversions = set_of("@ACDEFHIJKLOPQRSTVXZcdefioprsuvx{}");
constexpr ByteSet kGccMarkup = set_of("Rr{}");
// The flags of Python's "%" operator, also those that may stand before Perl's vector flag.
constexpr ByteSet kPlainFlags = set_of("#0- +");
constexpr ByteSet kPythonConversions = set_of("diouxXeEfFgGcrsa");
// The conversions that take Perl's vector flag.
constexpr ByteSet kPerlVectorConversions = set_of("diouxXbBDUO");
constexpr ByteSet kLibrepConversions = set_of("dsSxXoc");
constexpr ByteSet kLibrepFlags = set_of("-^0+ ");
// Flags, width, precision and length bytes of every printf syntax.
constexpr ByteSet kFieldBytes = set_of("0123456789#'+-I$*.Lhjlz");

constexpr std::array<V, 128> make_printf_types() {
  std::array<V, 128> t{};
  auto put = [&t](std::string_view chars, V v) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = v;
  };
  put("@Ssjq", V::String);
  put("AEFGaefg", V::Float);
  put("Cc", V::Character);
  put("Tt", V::Date);
  put("Xdiuox", V::Integer);
  put("np", V::Pointer);
  return t;
}
constexpr std::array<V, 128> kPrintfTypes = make_printf_types();

V printf_type(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 128 ? kPrintfTypes[b] : V::Any;
}

bool in(const ByteSet& set, char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 128 && set[b];
}

Found candidate(Candidate& c, std::size_t end, std::size_t kb, std::size_t ke, bool span, R role,
                V vt) {
  c.end = end;
  c.key_begin = kb;
  c.key_end = ke;
  c.has_span = span;
  c.role = role;
  c.value_type = vt;
  return Found::kYes;
}

std::size_t digits_end(std::string_view s, std::size_t i) {
  while (i < s.size() && text::is_ascii_digit(s[i])) ++i;
  return i;
}

bool accepts_conversion(S syntax, bool auto_detect, char c) {
  if (auto_detect) return in(kAutoConversions, c);
  if (c == 'n') return syntax == S::CPrintf || syntax == S::ObjectiveCPrintf || syntax == S::CxxPrintf;
  switch (syntax) {
    case S::ObjectiveCPrintf: return in(kObjcConversions, c);
    case S::JavascriptPrintf: return in(kJavascriptConversions, c);
    case S::GoFormat: return in(kGoConversions, c);
    case S::ShellPrintf: return in(kShellConversions, c);
    case S::LuaPrintf: return in(kLuaConversions, c);
    case S::Modula2Printf: return in(kModula2Conversions, c);
    case S::DFormat: case S::OcamlPrintf: return in(kLetterConversions, c);
    default: return in(kDefaultConversions, c);
  }
}

// A key written between `open` and `close` right after the "%": a name (digits for go-format).
// The closing byte is never a name character, so the name run decides where it must stand.
std::optional<std::size_t> bracketed_key_end(std::string_view s, std::size_t b, char close,
                                             bool digits_only) {
  std::size_t e = digits_only ? digits_end(s, b) : text::name_end(s, b, s.size());
  if (e >= s.size() || s[e] != close) return std::nullopt;
  if (!digits_only && e == b) return std::nullopt;
  return e;
}

// Past the digits and "$" of an argument number at i, or i when there is none.
std::size_t positional_end(std::string_view s, std::size_t i) {
  std::size_t d = digits_end(s, i);
  return d > i && d < s.size() && s[d] == '$' ? d + 1 : i;
}

bool c_family(S syntax) {
  return syntax == S::CPrintf || syntax == S::ObjectiveCPrintf || syntax == S::CxxPrintf;
}

// An <inttypes.h> macro written in the conversion's place ("%<PRIuMAX>", "%-8<PRId64>"), which
// gettext reads as one integer conversion: the end past its ">", or 0. `i` is at the "<".
std::size_t inttypes_macro_end(std::string_view s, std::size_t i) {
  std::string_view rest = s.substr(i);
  if (rest.size() < 7 || !rest.starts_with("<PRI")) return 0;
  const char conv = rest[4];
  if (conv != 'd' && conv != 'i' && conv != 'o' && conv != 'u' && conv != 'x' && conv != 'X')
    return 0;
  std::size_t k = 5;
  auto take = [&](std::string_view word) {
    if (!rest.substr(k).starts_with(word)) return false;
    k += word.size();
    return true;
  };
  if (!take("MAX") && !take("PTR")) {
    if (!take("LEAST")) take("FAST");
    if (!take("8") && !take("16") && !take("32") && !take("64")) return 0;
  }
  return k < rest.size() && rest[k] == '>' ? i + k + 1 : 0;
}

// A width or precision at i: "*" with an optional argument number, or digits.
std::size_t field_end(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '*') return positional_end(s, i + 1);
  return digits_end(s, i);
}

// Perl's vector flag, at the "v" that ends the flags: [flags][*[N$]] v [width][.precision]
// [size] and an integer conversion. The argument is the string whose characters are printed.
Found perl_vector(std::string_view s, std::size_t spec, std::size_t v, std::size_t kb,
                  std::size_t ke, bool span, Candidate& out) {
  std::size_t i = spec;
  while (i < v && in(kPlainFlags, s[i])) ++i;
  if (i < v && s[i] == '*') i = positional_end(s, i + 1);
  if (i != v) return Found::kNo;
  i = field_end(s, v + 1);
  if (i < s.size() && s[i] == '.') i = field_end(s, i + 1);
  while (i < s.size() && (s[i] == 'h' || s[i] == 'l' || s[i] == 'q' || s[i] == 'L' || s[i] == 'V'))
    ++i;
  if (i >= s.size() || !in(kPerlVectorConversions, s[i])) return Found::kNo;
  return candidate(out, i + 1, kb, ke, span, R::Value, V::String);
}

__attribute__((always_inline)) inline Found scan_printf(const Context& ctx, std::size_t p, S syntax,
                                                        Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  const bool auto_detect = ctx.o.auto_detect;
  std::size_t q = p + 1;
  if (q >= n) return Found::kNo;
  std::size_t kb = 0, ke = 0;
  bool span = false;
  std::size_t spec = q;
  char next = s[q];
  bool keyed = false;
  if (syntax == S::RubyFormat && next == '{') {
    if (auto e = bracketed_key_end(s, q + 1, '}', false))
      return candidate(out, *e + 1, q + 1, *e, true, R::Value, V::Any);
  }
  if (syntax == S::RubyFormat && next == '<') {
    auto e = bracketed_key_end(s, q + 1, '>', false);
    if (!e) return Found::kNo;
    kb = q + 1, ke = *e, span = true, spec = *e + 1, keyed = true;
  } else if (syntax == S::GoFormat && next == '[') {
    // Empty brackets keep an empty span; detection generates the key.
    auto e = bracketed_key_end(s, q + 1, ']', true);
    if (!e) return Found::kNo;
    kb = q + 1, ke = *e, span = true, spec = *e + 1, keyed = true;
  }
  if (!keyed) {
    std::size_t d = digits_end(s, q);
    if (d > q && d < n && s[d] == '$') kb = q, ke = d, span = true, spec = d + 1;
  }
  const bool t_is_length = syntax != S::JavaFormatter && syntax != S::GoFormat &&
                           syntax != S::DFormat && syntax != S::OcamlPrintf;
  bool length = false, grouping = false, parenthesized = false;
  std::size_t i = spec;
  for (; i < n; ++i) {
    const char c = s[i];
    // "j" is JSON there, not a length letter; the syntax has no length letters.
    if (c == 'j' && syntax == S::JavascriptPrintf) break;
    if (in(kFieldBytes, c)) {
      length |= c == 'h' || c == 'j' || c == 'l' || c == 'z' || c == 'L';
      continue;
    }
    if (c == 't' && t_is_length) {
      length = true;
      continue;
    }
    // gettext's C checks also read the old length letters "q" (long long) and "Z" (size_t).
    if ((c == 'q' || c == 'Z') && c_family(syntax)) {
      length = true;
      continue;
    }
    // Java's grouping and negative-in-parentheses flags.
    if ((c == ',' || c == '(') && syntax == S::JavaFormatter) {
      grouping |= c == ',';
      parenthesized |= c == '(';
      continue;
    }
    if ((c == ' ' && !auto_detect) || (c == '<' && syntax == S::JavaFormatter)) continue;
    break;
  }
  if (i >= n) return Found::kNo;
  char conv = s[i];
  if (conv == '<' && c_family(syntax) && !length) {
    if (std::size_t e = inttypes_macro_end(s, i))
      return candidate(out, e, kb, ke, span, R::Value, V::Integer);
    return Found::kNo;
  }
  if (conv == 'v' && syntax == S::PerlPrintf) return perl_vector(s, spec, i, kb, ke, span, out);
  if (!accepts_conversion(syntax, auto_detect, conv)) return Found::kNo;
  // Those flags go with numbers only, as gettext's Java check reads them.
  if ((grouping && !in(kGroupingConversions, conv)) ||
      (parenthesized && !in(kParenthesizedConversions, conv)))
    return Found::kNo;
  std::size_t end = i + 1;
  if ((conv == 't' || conv == 'T') && end < n && text::is_ascii_letter(s[end])) ++end;
  return candidate(out, end, kb, ke, span, R::Value, printf_type(conv));
}

// Python's "%" operator: %[(key)][flags][width][.precision][length]conversion.
Found scan_python(Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  std::size_t i = p + 1;
  if (i >= n) return Found::kNo;
  std::size_t kb = 0, ke = 0;
  bool span = false;
  if (s[i] == '(') {
    // The key is any text up to the ")" that balances the "(", as Python reads it ("%(%s)s",
    // "%((a))s"). A plain name is the usual case and needs no sweep.
    std::size_t e = text::name_end(s, i + 1, n);
    if (e == i + 1 || e >= n || s[e] != ')') {
      e = ctx.key_paren_close(i);
      if (e == Context::kFailed) return Found::kError;
      if (e == npos || e == i + 1) return Found::kNo;
    }
    kb = i + 1, ke = e, span = true, i = e + 1;
  }
  while (i < n && in(kPlainFlags, s[i])) ++i;
  i = i < n && s[i] == '*' ? i + 1 : digits_end(s, i);
  if (i < n && s[i] == '.') i = i + 1 < n && s[i + 1] == '*' ? i + 2 : digits_end(s, i + 1);
  if (i < n && (s[i] == 'h' || s[i] == 'l' || s[i] == 'L')) ++i;
  if (i >= n || !in(kPythonConversions, s[i])) return Found::kNo;
  const char conv = s[i];
  // "%r" and "%a" print repr() and ascii() of any object.
  const V vt = conv == 'r' || conv == 'a' ? V::String : printf_type(conv);
  return candidate(out, i + 1, kb, ke, span, R::Value, vt);
}

// librep's format: %[N$][flags][width][.precision]conversion.
Found scan_librep(const Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  std::size_t kb = 0, ke = 0;
  bool span = false;
  std::size_t i = positional_end(s, p + 1);
  if (i > p + 1) kb = p + 1, ke = i - 1, span = true;
  while (i < n && in(kLibrepFlags, s[i])) ++i;
  i = digits_end(s, i);
  if (i < n && s[i] == '.') i = digits_end(s, i + 1);
  if (i >= n || !in(kLibrepConversions, s[i])) return Found::kNo;
  return candidate(out, i + 1, kb, ke, span, R::Value, printf_type(s[i]));
}

Found scan_qt(const Context& ctx, std::size_t p, S syntax, Candidate& out) {
  std::string_view s = ctx.s;
  std::size_t q = p + 1;
  if (q >= s.size()) return Found::kNo;
  if (syntax == S::Smalltalk || syntax == S::Ycp) {
    if (s[q] < '1' || s[q] > '9') return Found::kNo;
    return candidate(out, q + 1, q, q + 1, true, R::Value, V::Any);
  }
  if (s[q] == 'L') ++q;
  std::size_t d = digits_end(s, q);
  if (d > q) return candidate(out, d, q, d, true, R::Value, V::Any);
  if (syntax == S::QtPlural && q < s.size() && s[q] == 'n')
    return candidate(out, q + 1, q, q + 1, true, R::Selector, V::Count);
  return Found::kNo;
}

// Boost.Format: "%N%", "%|spec|" (a printf specification without its conversion, or with it),
// and the printf directives themselves.
Found scan_boost(const Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  std::size_t d = digits_end(s, p + 1);
  if (d > p + 1 && d < n && s[d] == '%') return candidate(out, d + 1, p + 1, d, true, R::Value, V::Any);
  if (p + 1 < n && s[p + 1] == '|') {
    std::size_t kb = 0, ke = 0;
    bool span = false;
    std::size_t i = positional_end(s, p + 2);
    if (i > p + 2) kb = p + 2, ke = i - 1, span = true;
    while (i < n && (in(kFieldBytes, s[i]) || s[i] == ' ' || s[i] == 't')) ++i;
    V vt = V::Any;
    if (i < n && s[i] != '|') {
      if (!in(kDefaultConversions, s[i])) return Found::kNo;
      vt = printf_type(s[i]);
      ++i;
    }
    if (i >= n || s[i] != '|') return Found::kNo;
    return candidate(out, i + 1, kb, ke, span, R::Value, vt);
  }
  return scan_printf(ctx, p, S::Boost, out);
}

Found scan_pascal(const Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  std::size_t i = p + 1;
  std::size_t kb = 0, ke = 0;
  bool span = false;
  std::size_t d = digits_end(s, i);
  if (d > i && d < n && s[d] == ':') kb = i, ke = d, span = true, i = d + 1;
  if (i < n && s[i] == '-') ++i;
  while (i < n && (s[i] == '*' || s[i] == '.' || text::is_ascii_digit(s[i]))) ++i;
  if (i >= n) return Found::kNo;
  V vt;
  switch (s[i]) {
    case 'd': case 'u': case 'x': case 'X': vt = V::Integer; break;
    case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': vt = V::Float; break;
    case 'n': case 'p': vt = V::Pointer; break;
    case 's': vt = V::String; break;
    case 'm': vt = V::Any; break;
    default: return Found::kNo;
  }
  return candidate(out, i + 1, kb, ke, span, R::Value, vt);
}

Found scan_compiler(const Context& ctx, std::size_t p, S syntax, Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) { return k < n ? s[k] : '\0'; };
  // Both take an argument number, "%2$s".
  std::size_t i = positional_end(s, p + 1);
  const bool numbered = i > p + 1;
  const std::size_t kb = numbered ? p + 1 : 0, ke = numbered ? i - 1 : 0;
  if (syntax == S::GfcInternal) {
    if (at(i) == 'l') ++i;
    if (i >= n || !in(kGfcConversions, s[i])) return Found::kNo;
    return candidate(out, i + 1, kb, ke, numbered, R::Value, printf_type(s[i]));
  }
  // "%m" prints the error text; it takes no argument, so it names itself.
  if (!numbered && at(i) == 'm') return candidate(out, i + 1, i, i + 1, true, R::Value, V::Any);
  if (at(i) == 'l') {
    ++i;
    if (at(i) == 'l') ++i;
  } else if (at(i) == 't' || at(i) == 'w' || at(i) == 'z') {
    ++i;
  }
  if (at(i) == 'q') ++i;
  if (at(i) == '+') ++i;
  if (at(i) == '#') ++i;
  if (at(i) == '.' && at(i + 1) == '*') {
    // The precision's own argument number, "%3$.*2$s".
    std::size_t j = positional_end(s, i + 2);
    if (at(j) == 's') i = j;
  }
  if (i >= n || !in(kGccConversions, s[i])) return Found::kNo;
  R role = in(kGccMarkup, s[i]) ? R::Markup : R::Value;
  return candidate(out, i + 1, kb, ke, numbered, role, printf_type(s[i]));
}

}  // namespace

bool counts_star_arguments(PlaceholderSyntax syntax) {
  switch (syntax) {
    case S::CPrintf: case S::ObjectiveCPrintf: case S::CxxPrintf: case S::PythonPercent:
    case S::RubyFormat: case S::AwkPrintf: case S::TclPrintf: case S::PerlPrintf: case S::Elisp:
    case S::Boost: case S::GccInternal: case S::ObjectPascal:
      return true;
    default:
      return false;
  }
}

// Past the "%" and a key written in brackets, whose name holds no "*" that counts.
std::size_t star_region_begin(std::string_view text, PlaceholderSyntax syntax) {
  const char next = text.size() > 1 ? text[1] : '\0';
  if (syntax == S::PythonPercent && next == '(') {
    std::size_t depth = 0;
    for (std::size_t k = 2; k < text.size(); ++k) {
      if (text[k] == '(') ++depth;
      if (text[k] == ')' && depth-- == 0) return k + 1;
    }
    return text.size();
  }
  char close = 0;
  if (syntax == S::RubyFormat && next == '<') close = '>';
  if (syntax == S::RubyFormat && next == '{') close = '}';
  if (close) {
    std::size_t e = text.find(close, 2);
    return e == npos ? text.size() : e + 1;
  }
  return 1;
}

Found scan_percent(Context& ctx, std::size_t p, PlaceholderSyntax syntax, Candidate& c) {
  switch (syntax) {
    case S::ObjectPascal: return scan_pascal(ctx, p, c);
    case S::GccInternal: case S::GfcInternal: return scan_compiler(ctx, p, syntax, c);
    case S::Boost: return scan_boost(ctx, p, c);
    case S::PythonPercent: return scan_python(ctx, p, c);
    case S::Librep: return scan_librep(ctx, p, c);
    case S::QtArg: case S::QtPlural: case S::Kde: case S::KdeKuit: case S::Smalltalk: case S::Ycp:
      return scan_qt(ctx, p, syntax, c);
    // The usual syntax at "%", with its tests on the syntax settled at compile time.
    case S::CPrintf: return scan_printf(ctx, p, S::CPrintf, c);
    default: return scan_printf(ctx, p, syntax, c);
  }
}

Found scan_tilde(Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  const std::size_t n = s.size();
  std::size_t i = p + 1;
  while (i < n) {
    char c = s[i];
    if (!(text::is_ascii_digit(c) || c == '#' || c == '\'' || c == '+' || c == ',' || c == '-' ||
          c == ':' || c == '@'))
      break;
    ++i;
  }
  if (i >= n) return Found::kNo;
  char d = s[i];
  V vt = V::Any;
  if (text::is_ascii_letter(d)) {
    switch (d | 0x20) {
      case 'a': case 's': case 'w': vt = V::String; break;
      case 'b': case 'd': case 'o': case 'r': case 'x': vt = V::Integer; break;
      case 'c': vt = V::Character; break;
      case 'e': case 'f': case 'g': vt = V::Float; break;
      default: break;
    }
  } else if (d != '<' && d != '[' && d != '{' && d != '(' && d != '*') {
    // "~*" moves over the arguments: it skips one, backs up with ":", goes to one with "@".
    return Found::kNo;
  }
  return candidate(out, i + 1, 0, 0, false, R::Value, vt);
}

}  // namespace quvex::placeholder::scan
