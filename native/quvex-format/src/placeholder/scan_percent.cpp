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
constexpr ByteSet kLuaConversions = set_of("EGXcdefgioqsux");
constexpr ByteSet kModula2Conversions = set_of("cdsux");
constexpr ByteSet kLetterConversions =
    set_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
constexpr ByteSet kDefaultConversions = set_of("ACEFGSTXabcdefgiopqstuvx");
constexpr ByteSet kGfcConversions = set_of("CLcdisu");
constexpr ByteSet kGccConversions = set_of("'<>@ACDEFHILOPQRSTVXZcdefioprsuvx{}");
constexpr ByteSet kGccMarkup = set_of("'<>Rr{}");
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
  if (syntax == S::PythonPercent && next == '(') {
    auto e = bracketed_key_end(s, q + 1, ')', false);
    if (!e) return Found::kNo;
    kb = q + 1, ke = *e, span = true, spec = *e + 1, keyed = true;
  } else if (syntax == S::RubyFormat && next == '<') {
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
  std::size_t i = spec;
  for (; i < n; ++i) {
    const char c = s[i];
    // "j" is JSON there, not a length letter; the syntax has no length letters.
    if (c == 'j' && syntax == S::JavascriptPrintf) break;
    if (in(kFieldBytes, c)) continue;
    if ((c == ' ' && !auto_detect) || (c == 't' && t_is_length) ||
        (c == '<' && syntax == S::JavaFormatter))
      continue;
    break;
  }
  if (i >= n) return Found::kNo;
  char conv = s[i];
  if (!accepts_conversion(syntax, auto_detect, conv)) return Found::kNo;
  std::size_t end = i + 1;
  if ((conv == 't' || conv == 'T') && end < n && text::is_ascii_letter(s[end])) ++end;
  return candidate(out, end, kb, ke, span, R::Value, printf_type(conv));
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

Found scan_boost(const Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  std::size_t d = digits_end(s, p + 1);
  if (d == p + 1 || d >= s.size() || s[d] != '%') return Found::kNo;
  return candidate(out, d + 1, p + 1, d, true, R::Value, V::Any);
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
  std::size_t i = p + 1;
  auto at = [&](std::size_t k) { return k < n ? s[k] : '\0'; };
  if (syntax == S::GfcInternal) {
    if (at(i) == 'l') ++i;
    if (i >= n || !in(kGfcConversions, s[i])) return Found::kNo;
    return candidate(out, i + 1, 0, 0, false, R::Value, printf_type(s[i]));
  }
  if (at(i) == 'l') {
    ++i;
    if (at(i) == 'l') ++i;
  } else if (at(i) == 't' || at(i) == 'w' || at(i) == 'z') {
    ++i;
  }
  if (at(i) == 'q') ++i;
  if (at(i) == '+') ++i;
  if (at(i) == '#') ++i;
  if (at(i) == '.' && at(i + 1) == '*' && at(i + 2) == 's') i += 2;
  if (i >= n || !in(kGccConversions, s[i])) return Found::kNo;
  R role = in(kGccMarkup, s[i]) ? R::Markup : R::Value;
  return candidate(out, i + 1, 0, 0, false, role, printf_type(s[i]));
}

}  // namespace

Found scan_percent(Context& ctx, std::size_t p, PlaceholderSyntax syntax, Candidate& c) {
  switch (syntax) {
    case S::ObjectPascal: return scan_pascal(ctx, p, c);
    case S::GccInternal: case S::GfcInternal: return scan_compiler(ctx, p, syntax, c);
    case S::Boost: return scan_boost(ctx, p, c);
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
  } else if (d != '<' && d != '[' && d != '{' && d != '(') {
    return Found::kNo;
  }
  return candidate(out, i + 1, 0, 0, false, R::Value, vt);
}

}  // namespace quvex::placeholder::scan
