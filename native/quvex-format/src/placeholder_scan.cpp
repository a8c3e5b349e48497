// Scanners at "{", "$" and the backslash: brace family, message formats, MF2, Fluent,
// Mustache/Handlebars, dollar forms and Swift interpolation.
#include "placeholder_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "placeholder_text.hpp"

namespace quvex::placeholder::scan {

namespace {

using S = PlaceholderSyntax;
using R = PlaceholderRole;
using V = PlaceholderValueType;
using text::Char;

// No match is a successful result that holds an empty optional. The error side is kept for text
// that breaks a size or nesting limit.
ScanResult no_match() { return std::optional<Candidate>{}; }

ScanResult keyed(std::size_t end, std::size_t kb, std::size_t ke, R role, V vt) {
  Candidate c;
  c.end = end;
  c.key_begin = kb;
  c.key_end = ke;
  // An empty key range, as in "{}", still makes a candidate, but one without a span.
  c.has_span = kb < ke;
  c.role = role;
  c.value_type = vt;
  return std::optional<Candidate>{c};
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether s[b, e), ASCII-lowered, begins with `prefix`.
bool starts_lower(std::string_view s, std::size_t b, std::size_t e, std::string_view prefix) {
  // The subtraction is unsigned, so b must not exceed e. Only s is folded, so the prefix has to be
  // given in lower case.
  if (e - b < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[b + i]) != prefix[i]) return false;
  return true;
}

std::size_t trim_start(std::string_view s, std::size_t b, std::size_t e) {
  return text::run_end(s, b, e, text::is_space);
}

// Goes by prefix after leading white space: " Number, percent" gives Number and "date, short"
// gives Date. An empty range gives Any.
V annotation_value_type(std::string_view s, std::size_t b, std::size_t e) {
  b = trim_start(s, b, e);
  if (starts_lower(s, b, e, "number") || starts_lower(s, b, e, "plural") ||
      starts_lower(s, b, e, "selectordinal"))
    return V::Number;
  if (starts_lower(s, b, e, "date")) return V::Date;
  if (starts_lower(s, b, e, "time")) return V::Time;
  return V::Any;
}

// First byte of `stops` in s[b, e) outside quotes and brackets; e when there is none.
std::size_t find_top_level(std::string_view s, std::size_t b, std::size_t e,
                           std::string_view stops) {
  // With the stop ",", the text "[a,b],c" gives 5: the comma at 2 is passed over because square is
  // 1 there.
  std::size_t paren = 0, square = 0, curly = 0;
  char quote = 0;
  bool escaped = false;
  for (std::size_t k = b; k < e; ++k) {
    char c = s[k];
    // A backslash hides the next byte inside quotes as well, so this test and the next come before
    // the quote test. Otherwise an escaped quote would end the quoted part early.
    if (escaped) { escaped = false; continue; }
    if (c == '\\') { escaped = true; continue; }
    if (quote) { if (c == quote) quote = 0; continue; }
    if (paren == 0 && square == 0 && curly == 0)
      for (char stop : stops)
        if (c == stop) return k;
    switch (c) {
      case '"': case '\'': quote = c; break;
      case '(': ++paren; break;
      // A closer without an opener is ignored. Decrementing zero would wrap to a huge depth and
      // hide the stops after it.
      case ')': if (paren) --paren; break;
      case '[': ++square; break;
      case ']': if (square) --square; break;
      case '{': ++curly; break;
      case '}': if (curly) --curly; break;
      default: break;
    }
  }
  return e;
}

// A field [b, f) whose end f is the first top-level byte of `stops` before c (or c), when the
// field is one placeholder name with white space around it, or white space only: the name's range
// and f. The search stops where such a field must end, so fields cost no more than their name.
struct Field {
  std::size_t key_begin, key_end, end;
};
std::optional<Field> name_field(std::string_view s, std::size_t b, std::size_t c,
                                std::string_view stops) {
  std::size_t kb = text::run_end(s, b, c, text::is_space);
  std::size_t ke = text::run_end(s, kb, c, text::is_name);
  std::size_t r = text::run_end(s, ke, c, text::is_space);
  // One byte past the name and its white space is enough to decide. In "{name:>10}", r is 5 and
  // limit 6, so the search sees the ":" at 5. In "{a b}", the byte at r is "b", no stop is found,
  // and the field is refused.
  std::size_t limit = r < c ? r + 1 : c;
  std::size_t f = find_top_level(s, b, limit, stops);
  if (f == limit && r < c) return std::nullopt;  // the field holds more than a name
  if (f < c) {
    // If a stop byte lies within the first runs, f comes before their end, so the name is measured
    // again inside [b, f).
    kb = text::run_end(s, b, f, text::is_space);
    ke = text::run_end(s, kb, f, text::is_name);
    if (text::run_end(s, ke, f, text::is_space) != f) return std::nullopt;
  }
  return Field{kb, ke, f};
}

// `end` bounds only where the hit starts. The search itself may run past it, and find_next
// remembers that result for later calls.
bool occurs_before(Context& ctx, Context::Needle needle, std::size_t from, std::size_t end) {
  std::size_t at = ctx.find_next(needle, from);
  return at != npos && at < end;
}

ScanResult scan_brace(Context& ctx, std::size_t p, S syntax) {
  auto walk = ctx.bracket_walk(p, '{', '}');
  if (!walk) return err(std::move(walk).error());
  std::size_t c = walk.value();
  if (c == npos) return no_match();
  auto field = name_field(ctx.s, p + 1, c, "!:,");
  if (!field) return no_match();
  auto [kb, ke, f] = *field;
  // Only these three syntaxes accept a field without a name, such as "{}" or "{:>8}".
  if (kb == ke && syntax != S::CxxStdFormat && syntax != S::PythonBrace &&
      syntax != S::RustFormat)
    return no_match();
  // The letters are looked for from the field's end to the closing brace, so those of the name do
  // not count. The order of the tests decides, not the order in the text: "{0:d}" gives Integer,
  // "{0:.2f}" gives Number, and "{0}" has f == c and gives Any.
  V vt = occurs_before(ctx, Context::kNumberLetter, f, c)    ? V::Number
         : occurs_before(ctx, Context::kIntegerLetter, f, c) ? V::Integer
         : occurs_before(ctx, Context::kStringLetter, f, c)  ? V::String
                                                             : V::Any;
  return keyed(c + 1, kb, ke, R::Value, vt);
}

ScanResult scan_message(Context& ctx, std::size_t p) {
  auto walk = ctx.bracket_walk(p, '{', '}');
  if (!walk) return err(std::move(walk).error());
  std::size_t c = walk.value();
  if (c == npos) return no_match();
  std::string_view s = ctx.s;
  auto field = name_field(s, p + 1, c, ",");
  if (!field || field->key_begin == field->key_end) return no_match();
  std::size_t a = field->end;
  // Without a comma a equals c, so the type is empty and the result is a plain Value of type Any.
  // For "{n, plural, one {#} other {#}}" the type starts at "plural", which gives Selector and
  // Number.
  std::size_t tb = a < c ? a + 1 : c;
  std::size_t ts = trim_start(s, tb, c);
  std::string_view type = s.substr(ts, c - ts);
  R role = (type.starts_with("plural") || type.starts_with("select")) ? R::Selector : R::Value;
  return keyed(c + 1, field->key_begin, field->key_end, role, annotation_value_type(s, tb, c));
}

ScanResult scan_mf2(Context& ctx, std::size_t p) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size()) return no_match();
  char sigil = s[p + 1];
  // The sigil is tested before the walk, so a brace that cannot match costs no walk and raises no
  // limit error.
  if (sigil != '$' && sigil != '#' && sigil != '/') return no_match();
  auto walk = ctx.bracket_walk(p, '{', '}');
  if (!walk) return err(std::move(walk).error());
  std::size_t c = walk.value();
  if (c == npos) return no_match();
  // The name must follow the sigil directly: "{$user}" has the key "user", while "{$ user}" has an
  // empty run and is no match.
  std::size_t ne = text::run_end(s, p + 2, c, text::is_ident);
  if (ne == p + 2) return no_match();
  // The annotation keeps its leading ":", so a standard ":number" reads as any.
  return keyed(c + 1, p + 2, ne, sigil == '$' ? R::Value : R::Markup,
               annotation_value_type(s, ne, c));
}

ScanResult scan_fluent(Context& ctx, std::size_t p) {
  auto walk = ctx.bracket_walk(p, '{', '}');
  if (!walk) return err(std::move(walk).error());
  std::size_t c = walk.value();
  if (c == npos) return no_match();
  std::string_view s = ctx.s;
  std::size_t i = p + 1;
  while (i < c && (s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r' || s[i] == ' '))
    ++i;
  if (i >= c || s[i] != '$') return no_match();
  std::size_t ne = text::run_end(s, i + 1, c, text::is_ident);
  if (ne == i + 1) return no_match();
  // The arrow is two bytes long, so it must start before c - 1 to lie wholly inside the braces. In
  // "{ $n -> }" ne is 4, the arrow is at 5 and c is 8, which makes a Selector.
  R role = c - ne >= 2 && occurs_before(ctx, Context::kArrow, ne, c - 1) ? R::Selector : R::Value;
  return keyed(c + 1, i + 1, ne, role, V::Any);
}

ScanResult scan_mustache(Context& ctx, std::size_t p) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size() || s[p + 1] != '{') return no_match();
  bool triple = p + 2 < s.size() && s[p + 2] == '{';
  std::size_t open_len = triple ? 3 : 2;
  // Takes the first closing run after the opening and counts no nesting. A triple opening needs a
  // triple close and does not fall back to "}}".
  std::size_t close = ctx.find_next(triple ? Context::kCloseTriple : Context::kCloseDouble, p + open_len);
  if (close == npos) return no_match();
  std::size_t end = close + open_len;
  // There is no bracket walk here to enforce the size limit, so it is checked on the whole tag,
  // braces included, before the content is judged.
  if (end - p > ctx.o.max_placeholder_bytes)
    return err(PlaceholderError::placeholder_too_large(p, ctx.o.max_placeholder_bytes));
  std::size_t kb = text::run_end(s, p + open_len, close, text::is_space);
  if (kb == close || s[kb] == '!') return no_match();
  R role = R::Value;
  char first = s[kb];
  // "{{#items}}" is Markup with the key "items". "&" also stands before the name but leaves the
  // role at Value. The key starts after the sigil and any white space.
  if (first == '#' || first == '/' || first == '>' || first == '^' || first == '&') {
    if (first != '&') role = R::Markup;
    kb = text::run_end(s, kb + 1, close, text::is_space);
  }
  std::size_t ke = text::run_end(s, kb, close, text::is_name);
  // The name must fill the rest of the tag, so "{{user name}}" and a lone sigil as in "{{#}}" are
  // no match.
  if (ke == kb || text::run_end(s, ke, close, text::is_space) != close) return no_match();
  return keyed(end, kb, ke, role, V::Any);
}

ScanResult scan_dollar(Context& ctx, std::size_t p, S syntax) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size()) return no_match();
  if (s[p + 1] == '{') {
    auto walk = ctx.bracket_walk(p + 1, '{', '}');
    if (!walk) return err(std::move(walk).error());
    std::size_t c = walk.value();
    if (c == npos) return no_match();
    std::size_t cb = text::run_end(s, p + 2, c, text::is_space);
    if (cb == c) return no_match();
    std::size_t ne =
        text::run_end(s, cb, c, [](Char ch) { return ch.c == '.' || text::is_ident(ch); });
    if (ne == cb) return no_match();
    // A template literal can hold any expression, and only a plain dotted name is taken:
    // "${user.name}" matches, "${a + b}" does not. For the shell the rest is left alone, so
    // "${HOME:-x}" has the key "HOME".
    if (syntax == S::EcmascriptTemplate && text::run_end(s, ne, c, text::is_space) != c)
      return no_match();
    return keyed(c + 1, cb, ne, R::Value, V::Any);
  }
  if (syntax != S::ShellParameter) return no_match();
  char first = s[p + 1];
  // A bare name cannot start with a digit, so "$1" is no match. The name has no closer and ends at
  // the first byte that is not an ASCII letter, digit or underscore.
  if (first != '_' && !text::is_ascii_letter(first)) return no_match();
  std::size_t e = p + 2;
  while (e < s.size() && (s[e] == '_' || text::is_ascii_letter(s[e]) || text::is_ascii_digit(s[e])))
    ++e;
  return keyed(e, p + 1, e, R::Value, V::Any);
}

ScanResult scan_swift(Context& ctx, std::size_t p) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size() || s[p + 1] != '(') return no_match();
  // The walk starts at the parenthesis, not at p: from the backslash it would take the "(" as
  // escaped and never count it.
  auto walk = ctx.bracket_walk(p + 1, '(', ')');
  if (!walk) return err(std::move(walk).error());
  std::size_t c = walk.value();
  if (c == npos) return no_match();
  auto [kb, ke] = text::trim_range(s, p + 2, c);
  if (kb == ke) return no_match();
  return keyed(c + 1, kb, ke, R::Value, V::Any);
}

}  // namespace

// Gives the position of the bracket that closes s[o], npos when the text ends first, or an error
// past a limit. s[o] must be `open`, else the first closer would wrap depth below zero. The opens
// met on the way are recorded with their closers, so a later walk from one of them is a lookup.
Result<std::size_t, PlaceholderError> Context::bracket_walk(std::size_t o, char open, char close) {
  if (failed_ && failed_at_ == o && failed_open_ == open) return err(*failed_);
  for (const WalkTrace& t : traces_) {
    if (t.open != open || t.records.empty() || o < t.records.front().at || o > t.records.back().at)
      continue;
    // Records are appended in scan order, so they are sorted by position and can be searched by
    // halves. An open that was not recorded, such as one inside quotes, falls through to a new
    // walk.
    auto it = std::lower_bound(t.records.begin(), t.records.end(), o,
                               [](const WalkRecord& r, std::size_t at) { return r.at < at; });
    if (it != t.records.end() && it->at == o) return it->close;
  }
  auto fail = [&](PlaceholderError e) -> Result<std::size_t, PlaceholderError> {
    failed_at_ = o;
    failed_open_ = open;
    failed_ = e;
    return err(std::move(e));
  };
  // The two traces take turns, so a new walk overwrites the older one and keeps the latest.
  WalkTrace& trace = traces_[next_trace_];
  next_trace_ ^= 1;
  trace.open = open;
  trace.records.clear();
  pending_.clear();
  levels_.clear();
  auto record = [&](std::size_t at, std::uint64_t level) {
    pending_.push_back(trace.records.size());
    levels_.push_back(static_cast<std::size_t>(level));
    trace.records.push_back(WalkRecord{at, npos});
  };

  const std::size_t n = s.size();
  const std::uint64_t max = this->o.max_placeholder_bytes;
  const std::uint64_t max_nesting = this->o.max_nesting;
  // Reaching a byte past o + max is an error; reaching the end first is no match.
  const bool capped = n - o - 1 > max;
  // With o = 0, a limit of 4 and 10 bytes of text, stop is 5: a closer at 4 is accepted, and none
  // by then is an error.
  const std::size_t stop = capped ? o + static_cast<std::size_t>(max) + 1 : n;
  std::uint64_t depth = 0;
  char quote = 0;
  bool escaped = false;
  for (std::size_t k = o; k < stop; ++k) {
    char c = s[k];
    if (escaped) {
      escaped = false;
      // A walk that begins at this bracket would not see the backslash before it and would count
      // it as an open. It shares the closer of the level around it: in "{a \{ b}" the opens at 0
      // and 4 both close at 7.
      if (c == open && !quote) record(k, depth);
      continue;
    }
    if (c == '\\') { escaped = true; continue; }
    if (quote) { if (c == quote) quote = 0; continue; }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == open) {
      if (++depth > max_nesting) {
        // An inner open may stay within the limits where the outer one does not, so the partial
        // records are dropped; their npos would read as "no closer".
        trace.records.clear();
        return fail(PlaceholderError::nesting_too_deep(o, max_nesting));
      }
      record(k, depth);
    } else if (c == close) {
      // A loop, since escaped opens can wait at the same level as the real one.
      while (!levels_.empty() && levels_.back() == depth) {
        trace.records[pending_.back()].close = k;
        pending_.pop_back();
        levels_.pop_back();
      }
      if (--depth == 0) return k;
    }
  }
  if (capped) {
    trace.records.clear();
    return fail(PlaceholderError::placeholder_too_large(o, max));
  }
  // Opens still pending keep npos, which is right for them too: a walk from any of them would also
  // reach the end of the text.
  return npos;
}

// Follows the same quote, escape and limit rules as Context::bracket_walk, but keeps no records
// and needs no Context. Here too s[o] must be `open`.
Result<std::size_t, PlaceholderError> bracket_walk_once(std::string_view s, std::size_t o, char open,
                                                        char close, const PlaceholderOptions& opt) {
  std::uint64_t depth = 0;
  char quote = 0;
  bool escaped = false;
  for (std::size_t k = o; k < s.size(); ++k) {
    if (k - o > opt.max_placeholder_bytes)
      return err(PlaceholderError::placeholder_too_large(o, opt.max_placeholder_bytes));
    char c = s[k];
    if (escaped) { escaped = false; continue; }
    if (c == '\\') { escaped = true; continue; }
    if (quote) { if (c == quote) quote = 0; continue; }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == open) {
      if (++depth > opt.max_nesting) return err(PlaceholderError::nesting_too_deep(o, opt.max_nesting));
    } else if (c == close && --depth == 0) {
      return k;
    }
  }
  return npos;
}

namespace {

constexpr std::array<std::uint8_t, 256> make_letter_classes() {
  // One bit per class lets find_class test a byte with a single lookup: 1 for number, 2 for
  // integer and 4 for string letters.
  std::array<std::uint8_t, 256> t{};
  for (char c : std::string_view("%fFeE")) t[static_cast<unsigned char>(c)] |= 1;
  for (char c : std::string_view("dDxXoO")) t[static_cast<unsigned char>(c)] |= 2;
  for (char c : std::string_view("sS")) t[static_cast<unsigned char>(c)] |= 4;
  return t;
}
constexpr std::array<std::uint8_t, 256> kLetterClasses = make_letter_classes();

std::size_t find_class(std::string_view s, std::size_t from, std::uint8_t bit) {
  for (std::size_t k = from; k < s.size(); ++k)
    if (kLetterClasses[static_cast<unsigned char>(s[k])] & bit) return k;
  return npos;
}

}  // namespace

std::size_t Context::find_next(Needle needle, std::size_t from) {
  // If "->" was found at 40 from 10, a query from 25 returns 40 at once, and one from 41 or from 5
  // searches again. Queries that move forward therefore do not rescan the same bytes.
  FindMemo& m = found_[needle];
  const unsigned bit = 1u << needle;
  // A hit at or after `from` found from an earlier point is still the first one.
  if ((found_valid_ & bit) && m.from <= from && (m.pos == npos || m.pos >= from)) return m.pos;
  found_valid_ |= bit;
  m.from = from;
  m.pos = npos;
  if (from >= s.size()) return npos;
  switch (needle) {
    case kCloseDouble: m.pos = s.find("}}", from); break;
    case kCloseTriple: m.pos = s.find("}}}", from); break;
    case kArrow: m.pos = s.find("->", from); break;
    case kNumberLetter: m.pos = find_class(s, from, 1); break;
    case kIntegerLetter: m.pos = find_class(s, from, 2); break;
    case kStringLetter: m.pos = find_class(s, from, 4); break;
    default: break;
  }
  return m.pos;
}

// The scanners for braces, dollars and backslashes do not all check s[p] themselves, so p must
// already stand at the syntax's opening byte.
ScanResult try_syntax(Context& ctx, std::size_t p, PlaceholderSyntax syntax) {
  switch (syntax) {
    case S::CxxStdFormat: case S::PythonBrace: case S::DotnetComposite: case S::RustFormat:
    case S::PerlBrace:
      return scan_brace(ctx, p, syntax);
    case S::JavaMessageFormat: case S::IcuMessageFormat1:
      return scan_message(ctx, p);
    case S::UnicodeMessageFormat2: return scan_mf2(ctx, p);
    case S::Fluent: return scan_fluent(ctx, p);
    case S::Mustache: case S::Handlebars: return scan_mustache(ctx, p);
    case S::EcmascriptTemplate: case S::ShellParameter: return scan_dollar(ctx, p, syntax);
    case S::SwiftInterpolation: return scan_swift(ctx, p);
    case S::Scheme: case S::Lisp: case S::Librep: return scan_tilde(ctx, p);
    default: return scan_percent(ctx, p, syntax);
  }
}

}  // namespace quvex::placeholder::scan
