// Scanners at "{", "$" and the backslash: brace family, message formats, MF2, Fluent,
// Mustache/Handlebars, dollar forms and Swift interpolation.
#include "placeholder/scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/char_classes.hpp"

namespace quvex::placeholder::scan {

namespace {

using S = PlaceholderSyntax;
using R = PlaceholderRole;
using V = PlaceholderValueType;
using text::Char;

constexpr Found no_match() { return Found::kNo; }

Found keyed(Candidate& c, std::size_t end, std::size_t kb, std::size_t ke, R role, V vt) {
  c.end = end;
  c.key_begin = kb;
  c.key_end = ke;
  c.has_span = kb < ke;
  c.role = role;
  c.value_type = vt;
  return Found::kYes;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether s[b, e), ASCII-lowered, begins with `prefix`.
bool starts_lower(std::string_view s, std::size_t b, std::size_t e, std::string_view prefix) {
  if (e - b < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[b + i]) != prefix[i]) return false;
  return true;
}

std::size_t trim_start(std::string_view s, std::size_t b, std::size_t e) {
  return text::space_end(s, b, e);
}

V annotation_value_type(std::string_view s, std::size_t b, std::size_t e) {
  b = trim_start(s, b, e);
  if (starts_lower(s, b, e, "number") || starts_lower(s, b, e, "plural") ||
      starts_lower(s, b, e, "selectordinal"))
    return V::Number;
  if (starts_lower(s, b, e, "date")) return V::Date;
  if (starts_lower(s, b, e, "time")) return V::Time;
  return V::Any;
}

// Bytes that the top-level search below must look at, for each set of stops.
using ByteTable = std::array<bool, 256>;
constexpr ByteTable special_for(std::string_view stops) {
  ByteTable t{};
  for (char c : std::string_view("\\\"'()[]{}")) t[static_cast<unsigned char>(c)] = true;
  for (char c : stops) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr ByteTable kFieldStops = special_for("!:,");
constexpr ByteTable kCommaStops = special_for(",");

// First byte of `stops` in s[b, e) outside quotes and brackets; e when there is none.
// `special` marks the stops with the quote, escape and bracket bytes.
std::size_t find_top_level(std::string_view s, std::size_t b, std::size_t e,
                           std::string_view stops, const ByteTable& special) {
  // Up to the first special byte nothing changes the state.
  while (b < e && !special[static_cast<unsigned char>(s[b])]) ++b;
  std::size_t paren = 0, square = 0, curly = 0;
  char quote = 0;
  bool escaped = false;
  for (std::size_t k = b; k < e; ++k) {
    char c = s[k];
    if (escaped) { escaped = false; continue; }
    if (c == '\\') { escaped = true; continue; }
    if (quote) { if (c == quote) quote = 0; continue; }
    if (paren == 0 && square == 0 && curly == 0)
      for (char stop : stops)
        if (c == stop) return k;
    switch (c) {
      case '"': case '\'': quote = c; break;
      case '(': ++paren; break;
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
                                std::string_view stops, const ByteTable& special) {
  std::size_t kb = text::space_end(s, b, c);
  std::size_t ke = text::name_end(s, kb, c);
  std::size_t r = text::space_end(s, ke, c);
  std::size_t limit = r < c ? r + 1 : c;
  std::size_t f = find_top_level(s, b, limit, stops, special);
  if (f == limit && r < c) return std::nullopt;  // the field holds more than a name
  if (f < c) {
    kb = text::space_end(s, b, f);
    ke = text::name_end(s, kb, f);
    if (text::space_end(s, ke, f) != f) return std::nullopt;
  }
  return Field{kb, ke, f};
}

bool occurs_before(Context& ctx, Context::Needle needle, std::size_t from, std::size_t end) {
  if (from >= end) return false;  // most fields have no specification
  std::size_t at = ctx.find_next(needle, from);
  return at != npos && at < end;
}

Found scan_brace(Context& ctx, std::size_t p, S syntax, Candidate& out) {
  const std::size_t c = ctx.walk(p, '{', '}');
  if (c == Context::kFailed) return Found::kError;
  if (c == npos) return no_match();
  auto field = name_field(ctx.s, p + 1, c, "!:,", kFieldStops);
  if (!field) return no_match();
  auto [kb, ke, f] = *field;
  if (kb == ke && syntax != S::CxxStdFormat && syntax != S::PythonBrace &&
      syntax != S::RustFormat)
    return no_match();
  V vt = occurs_before(ctx, Context::kNumberLetter, f, c)    ? V::Number
         : occurs_before(ctx, Context::kIntegerLetter, f, c) ? V::Integer
         : occurs_before(ctx, Context::kStringLetter, f, c)  ? V::String
                                                             : V::Any;
  return keyed(out, c + 1, kb, ke, R::Value, vt);
}

Found scan_message(Context& ctx, std::size_t p, S syntax, Candidate& out) {
  const bool java = syntax == S::JavaMessageFormat;
  if (ctx.message_quoted(p, java)) return no_match();
  const std::size_t c = ctx.message_walk(p, java);
  if (c == Context::kFailed) return Found::kError;
  if (c == npos) return no_match();
  std::string_view s = ctx.s;
  auto field = name_field(s, p + 1, c, ",", kCommaStops);
  if (!field || field->key_begin == field->key_end) return no_match();
  std::size_t a = field->end;
  std::size_t tb = a < c ? a + 1 : c;
  std::size_t ts = trim_start(s, tb, c);
  std::string_view type = s.substr(ts, c - ts);
  R role = (type.starts_with("plural") || type.starts_with("select")) ? R::Selector : R::Value;
  return keyed(out, c + 1, field->key_begin, field->key_end, role, annotation_value_type(s, tb, c));
}

Found scan_mf2(Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size()) return no_match();
  char sigil = s[p + 1];
  if (sigil != '$' && sigil != '#' && sigil != '/') return no_match();
  const std::size_t c = ctx.walk(p, '{', '}');
  if (c == Context::kFailed) return Found::kError;
  if (c == npos) return no_match();
  std::size_t ne = text::ident_end(s, p + 2, c);
  if (ne == p + 2) return no_match();
  // The annotation keeps its leading ":", so a standard ":number" reads as any.
  return keyed(out, c + 1, p + 2, ne, sigil == '$' ? R::Value : R::Markup,
               annotation_value_type(s, ne, c));
}

Found scan_fluent(Context& ctx, std::size_t p, Candidate& out) {
  const std::size_t c = ctx.walk(p, '{', '}');
  if (c == Context::kFailed) return Found::kError;
  if (c == npos) return no_match();
  std::string_view s = ctx.s;
  std::size_t i = p + 1;
  while (i < c && (s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r' || s[i] == ' '))
    ++i;
  if (i >= c || s[i] != '$') return no_match();
  std::size_t ne = text::ident_end(s, i + 1, c);
  if (ne == i + 1) return no_match();
  R role = c - ne >= 2 && occurs_before(ctx, Context::kArrow, ne, c - 1) ? R::Selector : R::Value;
  return keyed(out, c + 1, i + 1, ne, role, V::Any);
}

Found scan_mustache(Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size() || s[p + 1] != '{') return no_match();
  bool triple = p + 2 < s.size() && s[p + 2] == '{';
  std::size_t open_len = triple ? 3 : 2;
  std::size_t close = ctx.find_next(triple ? Context::kCloseTriple : Context::kCloseDouble, p + open_len);
  if (close == npos) return no_match();
  std::size_t end = close + open_len;
  if (end - p > ctx.o.max_placeholder_bytes)
    return ctx.fail(PlaceholderError::placeholder_too_large(p, ctx.o.max_placeholder_bytes));
  std::size_t kb = text::space_end(s, p + open_len, close);
  if (kb == close || s[kb] == '!') return no_match();
  R role = R::Value;
  char first = s[kb];
  if (first == '#' || first == '/' || first == '>' || first == '^' || first == '&') {
    if (first != '&') role = R::Markup;
    kb = text::space_end(s, kb + 1, close);
  }
  std::size_t ke = text::name_end(s, kb, close);
  if (ke == kb || text::space_end(s, ke, close) != close) return no_match();
  return keyed(out, end, kb, ke, role, V::Any);
}

Found scan_dollar(Context& ctx, std::size_t p, S syntax, Candidate& out) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size()) return no_match();
  if (s[p + 1] == '{') {
    const std::size_t c = ctx.walk(p + 1, '{', '}');
    if (c == Context::kFailed) return Found::kError;
    if (c == npos) return no_match();
    std::size_t cb = text::space_end(s, p + 2, c);
    if (cb == c) return no_match();
    std::size_t ne =
        text::run_end(s, cb, c, [](Char ch) { return ch.c == '.' || text::is_ident(ch); });
    if (ne == cb) return no_match();
    if (syntax == S::EcmascriptTemplate && text::space_end(s, ne, c) != c)
      return no_match();
    return keyed(out, c + 1, cb, ne, R::Value, V::Any);
  }
  if (syntax != S::ShellParameter) return no_match();
  char first = s[p + 1];
  if (first != '_' && !text::is_ascii_letter(first)) return no_match();
  std::size_t e = p + 2;
  while (e < s.size() && (s[e] == '_' || text::is_ascii_letter(s[e]) || text::is_ascii_digit(s[e])))
    ++e;
  return keyed(out, e, p + 1, e, R::Value, V::Any);
}

Found scan_swift(Context& ctx, std::size_t p, Candidate& out) {
  std::string_view s = ctx.s;
  if (p + 1 >= s.size() || s[p + 1] != '(') return no_match();
  const std::size_t c = ctx.walk(p + 1, '(', ')');
  if (c == Context::kFailed) return Found::kError;
  if (c == npos) return no_match();
  auto [kb, ke] = text::trim_range(s, p + 2, c);
  if (kb == ke) return no_match();
  return keyed(out, c + 1, kb, ke, R::Value, V::Any);
}

}  // namespace

namespace {

// The bytes a walk must look at outside quotes.
constexpr ByteTable walk_table(char open, char close) {
  ByteTable t{};
  for (char c : {'\\', '"', '\'', open, close}) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr ByteTable kBraceWalk = walk_table('{', '}');
constexpr ByteTable kParenWalk = walk_table('(', ')');
constexpr ByteTable kEveryByte = [] {
  ByteTable t{};
  for (bool& b : t) b = true;
  return t;
}();

const ByteTable& walk_bytes(char open, char close) {
  if (open == '{' && close == '}') return kBraceWalk;
  if (open == '(' && close == ')') return kParenWalk;
  return kEveryByte;
}

}  // namespace

void Scratch::release() {
  for (WalkTrace& t : traces)
    if (t.records.capacity() > kKeep) std::vector<WalkRecord>().swap(t.records);
  if (pending.capacity() > kKeep) std::vector<std::size_t>().swap(pending);
  if (parens.capacity() > kKeep) std::vector<ParenRecord>().swap(parens);
  if (paren_stack.capacity() > kKeep) std::vector<OpenParen>().swap(paren_stack);
  if (levels.capacity() > kKeep) std::vector<std::size_t>().swap(levels);
  if (arguments.capacity() > kKeep) arguments.release();
  if (message_levels.capacity() > kKeep) std::vector<MessageLevel>().swap(message_levels);
}

Context::Context(std::string_view text, const PlaceholderOptions& options)
    : s(text), o(options), own_(std::make_unique<Scratch>()), sc_(*own_) {}

Context::Context(std::string_view text, const PlaceholderOptions& options, Scratch& scratch)
    : s(text), o(options), sc_(scratch) {
  for (WalkTrace& t : sc_.traces) t.records.clear();  // walks of an earlier text
  sc_.arguments.clear();
  sc_.parens.clear();
}

std::size_t Context::key_paren_close(std::size_t at) {
  std::vector<ParenRecord>& records = sc_.parens;
  while (paren_head_ < records.size() && records[paren_head_].open < at) ++paren_head_;
  if (paren_head_ < records.size() && records[paren_head_].open == at)
    return records[paren_head_].close;
  // No earlier sweep passed this key. The ones before it are done with: their keys were all
  // closed, or the text ended inside them.
  records.clear();
  paren_head_ = 0;
  std::vector<OpenParen>& open = sc_.paren_stack;
  open.clear();
  for (std::size_t k = at; k < s.size(); ++k) {
    if (k - at > o.max_placeholder_bytes) {
      fail(PlaceholderError::placeholder_too_large(at, o.max_placeholder_bytes));
      return kFailed;
    }
    const char c = s[k];
    if (c == '(') {
      if (s[k - 1] == '%') {
        open.push_back(OpenParen{records.size(), 0});
        records.push_back(ParenRecord{k, npos});
      } else {
        ++open.back().nested;
      }
    } else if (c == ')') {
      OpenParen& top = open.back();
      if (top.nested > 0) {
        --top.nested;
        continue;
      }
      records[top.record].close = k;
      open.pop_back();
      if (open.empty()) return k;
    }
  }
  return npos;  // the keys still open stay without a close
}

Result<std::size_t, PlaceholderError> Context::bracket_walk(std::size_t o, char open, char close) {
  std::size_t c = walk(o, open, close);
  if (c == kFailed) return err(error());
  return c;
}

std::size_t Context::walk(std::size_t o, char open, char close) {
  if (failed_ != WalkFailure::kNone && failed_at_ == o && failed_open_ == open) {
    fail(failed_ == WalkFailure::kNesting
             ? PlaceholderError::nesting_too_deep(o, this->o.max_nesting)
             : PlaceholderError::placeholder_too_large(o, this->o.max_placeholder_bytes));
    return kFailed;
  }
  // Most repeated walks are the tries of several syntaxes at one bracket.
  if (last_open_ == open && last_at_ == o) return last_close_;
  for (const WalkTrace& t : sc_.traces) {
    if (t.open != open || t.records.empty() || o < t.records.front().at || o > t.records.back().at)
      continue;
    auto it = std::lower_bound(t.records.begin(), t.records.end(), o,
                               [](const WalkRecord& r, std::size_t at) { return r.at < at; });
    if (it != t.records.end() && it->at == o) return it->close;
  }
  WalkTrace& trace = sc_.traces[next_trace_];
  next_trace_ ^= 1;
  std::vector<std::size_t>& pending = sc_.pending;
  std::vector<std::size_t>& levels = sc_.levels;
  auto give_up = [&](WalkFailure why, PlaceholderError e) {
    trace.records.clear();
    failed_ = why;
    failed_at_ = o;
    failed_open_ = open;
    fail(std::move(e));
    return kFailed;
  };
  trace.open = open;
  trace.records.clear();
  pending.clear();
  levels.clear();
  auto record = [&](std::size_t at, std::uint64_t level) {
    pending.push_back(trace.records.size());
    levels.push_back(static_cast<std::size_t>(level));
    trace.records.push_back(WalkRecord{at, npos});
  };

  const std::size_t n = s.size();
  const std::uint64_t max = this->o.max_placeholder_bytes;
  const std::uint64_t max_nesting = this->o.max_nesting;
  // Reaching a byte past o + max is an error; reaching the end first is no match.
  const bool capped = n - o - 1 > max;
  const std::size_t stop = capped ? o + static_cast<std::size_t>(max) + 1 : n;
  const ByteTable& special = walk_bytes(open, close);
  auto answer = [&](std::size_t close_at) {
    last_open_ = open;
    last_at_ = o;
    last_close_ = close_at;
    return close_at;
  };
  std::uint64_t depth = 0;
  char quote = 0;
  bool escaped = false;
  std::size_t k = o;
  if (s[o] == open && max_nesting >= 1) {
    // The usual field is closed before any other byte that matters; otherwise the walk goes on
    // from that byte with the first bracket open.
    std::size_t j = o + 1;
    while (j < stop && !special[static_cast<unsigned char>(s[j])]) ++j;
    if (j < stop && s[j] == close) {
      trace.records.push_back(WalkRecord{o, j});
      return answer(j);
    }
    depth = 1;
    record(o, depth);
    k = j;
  }
  for (; k < stop; ++k) {
    // Bytes that change nothing are passed over.
    if (!escaped) {
      if (quote) {
        while (k < stop && s[k] != quote && s[k] != '\\') ++k;
      } else {
        while (k < stop && !special[static_cast<unsigned char>(s[k])]) ++k;
      }
      if (k >= stop) break;
    }
    char c = s[k];
    if (escaped) {
      escaped = false;
      if (c == open && !quote) record(k, depth);
      continue;
    }
    if (c == '\\') { escaped = true; continue; }
    if (quote) { if (c == quote) quote = 0; continue; }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == open) {
      if (++depth > max_nesting)
        return give_up(WalkFailure::kNesting, PlaceholderError::nesting_too_deep(o, max_nesting));
      record(k, depth);
    } else if (c == close) {
      while (!levels.empty() && levels.back() == depth) {
        trace.records[pending.back()].close = k;
        pending.pop_back();
        levels.pop_back();
      }
      if (--depth == 0) return answer(k);
    }
  }
  if (capped) return give_up(WalkFailure::kTooLarge, PlaceholderError::placeholder_too_large(o, max));
  return answer(npos);
}

// Apostrophes in the literal text of a message. ICU (its default mode) quotes only from an
// apostrophe before a syntax character, "''" being one apostrophe everywhere; in Java every
// single apostrophe opens or closes a quote.
void Context::QuoteTracker::advance(std::string_view s, std::size_t p) {
  while (pos < p) {
    const void* hit = std::memchr(s.data() + pos, '\'', p - pos);
    if (!hit) {
      pos = p;
      return;
    }
    std::size_t j = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    const char next = j + 1 < s.size() ? s[j + 1] : '\0';
    if (next == '\'') {
      pos = j + 2;  // one apostrophe, quoted or not
    } else if (java || quoted) {
      quoted = !quoted;
      pos = j + 1;
    } else if (next == '{' || next == '}') {
      quoted = true;
      pos = j + 2;  // the syntax character is quoted text
    } else {
      pos = j + 1;
    }
  }
}

bool Context::message_quoted(std::size_t p, bool java) {
  QuoteTracker& t = quotes_[java ? 1 : 0];
  t.advance(s, p);
  return t.quoted;
}

namespace {

// What the bytes at one brace level of an ICU message are, and so which of them are syntax.
enum Level : std::uint8_t {
  kArgName,      // an argument's name, up to its first ","
  kArgType,      // its type word
  kArgSimple,    // after a type without sub-messages
  kStyle,        // the style of such a type: apostrophes quote up to the next one
  kArgPlural,    // plural and selectordinal: the selectors and their sub-messages
  kArgSelect,    // select
  kChoiceLimit,  // choice: the number before "#", "<" or "≤"
  kChoiceText,   // choice: a sub-message, up to "|" or the closing brace
  kPluralText,   // a sub-message of plural or selectordinal: "#" is syntax
  kSelectText,   // a sub-message of select
};

bool message_text(std::uint8_t level) {
  return level == kChoiceText || level == kPluralText || level == kSelectText;
}

// Whether an apostrophe before `c` opens a quote in message text at `level`.
bool quotes_before(std::uint8_t level, char c) {
  return c == '{' || c == '}' || (c == '#' && level == kPluralText) ||
         (c == '|' && level == kChoiceText);
}

// The level after an argument's type word `word` (lower-cased, at most 16 bytes kept).
std::uint8_t after_type(std::string_view word) {
  if (word == "plural" || word == "selectordinal") return kArgPlural;
  if (word == "select") return kArgSelect;
  if (word == "choice") return kChoiceLimit;
  return kArgSimple;
}

}  // namespace

std::size_t ArgumentTable::slot(std::size_t key) const {
  const std::size_t mask = slots_.size() - 1;
  // The high bits of the product: offsets close together spread over the whole table.
  std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  while (slots_[i].stamp == stamp_ && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

const ArgumentRecord* ArgumentTable::find(std::size_t key) const {
  if (used_ == 0) return nullptr;
  const ArgumentRecord& r = slots_[slot(key)];
  return r.stamp == stamp_ && r.key == key ? &r : nullptr;
}

void ArgumentTable::put(std::size_t key, std::size_t close, std::size_t depth) {
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<ArgumentRecord> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots_.size()));
    const std::uint32_t live = stamp_;
    stamp_ = 1;  // the new slots are all free
    used_ = 0;
    for (const ArgumentRecord& r : old)
      if (r.stamp == live) put(r.key, r.close, r.depth);
  }
  ArgumentRecord& r = slots_[slot(key)];
  if (r.stamp != stamp_) ++used_;
  const auto kept = static_cast<std::uint32_t>(std::min<std::size_t>(depth, UINT32_MAX));
  r = ArgumentRecord{key, close, kept, stamp_};
}

void ArgumentTable::clear() {
  if (used_ == 0) return;
  used_ = 0;
  // A new stamp frees every slot; only when the stamps run out are the slots rewritten.
  if (++stamp_ == 0) {
    for (ArgumentRecord& r : slots_) r.stamp = 0;
    stamp_ = 1;
  }
}

std::size_t Context::message_walk(std::size_t o, bool java) {
  ArgumentTable& table = sc_.arguments;
  const std::size_t tag = java ? 1 : 0;
  if (const ArgumentRecord* r = table.find(2 * o + tag)) return r->close;
  std::vector<MessageLevel>& levels = sc_.message_levels;
  levels.clear();
  const std::size_t n = s.size();
  const std::uint64_t max = this->o.max_placeholder_bytes;
  const std::uint64_t max_nesting = this->o.max_nesting;
  const bool capped = n - o - 1 > max;
  const std::size_t stop = capped ? o + static_cast<std::size_t>(max) + 1 : n;
  auto give_up = [&](PlaceholderError e) {
    fail(std::move(e));
    return kFailed;
  };
  // The arguments still open when the text ends close nowhere.
  auto unclosed = [&](std::size_t deepest) {
    while (!levels.empty()) {
      MessageLevel& l = levels.back();
      deepest = std::max(deepest, l.deepest);
      if (l.recorded) table.put(2 * l.at + tag, npos, deepest - levels.size() + 1);
      levels.pop_back();
    }
    return npos;
  };
  enum class Opened : std::uint8_t { kPushed, kPassed, kEnded, kTooDeep };
  // Opens the brace at k, or passes over an argument whose way an earlier walk knows, when this
  // walk would go as that one did up to its end (a walk that fails on a limit goes on itself).
  auto open = [&](std::size_t& k, std::uint8_t level) {
    const std::size_t depth = levels.size() + 1;
    if (depth > max_nesting) return Opened::kTooDeep;
    const bool recorded = level == kArgName;
    if (recorded && depth > 1) {
      if (const ArgumentRecord* r = table.find(2 * k + tag); r && r->depth < UINT32_MAX) {
        const std::size_t deepest = levels.size() + r->depth;
        if (deepest <= max_nesting) {
          if (r->close != npos && r->close < stop) {
            levels.back().deepest = std::max(levels.back().deepest, deepest);
            k = r->close;
            return Opened::kPassed;
          }
          if (r->close == npos && !capped) {
            unclosed(deepest);
            return Opened::kEnded;
          }
        }
      }
    }
    levels.push_back(MessageLevel{level, recorded, k, depth});
    return Opened::kPushed;
  };
  // Closes the innermost brace at k; gives true when that was the walk's first.
  auto close = [&](std::size_t k) {
    const MessageLevel l = levels.back();
    if (l.recorded) table.put(2 * l.at + tag, k, l.deepest - levels.size() + 1);
    levels.pop_back();
    if (levels.empty()) return true;
    levels.back().deepest = std::max(levels.back().deepest, l.deepest);
    return false;
  };
  char word[16];
  std::size_t word_len = 0;
  // 0: no quote; 1: quoted message text ("''" is an apostrophe in it); 2: quoted style or Java.
  int quote = 0;
  std::size_t start = o;
  if (open(start, kArgName) == Opened::kTooDeep)
    return give_up(PlaceholderError::nesting_too_deep(o, max_nesting));
  for (std::size_t k = o + 1; k < stop; ++k) {
    const char c = s[k];
    if (quote) {
      if (c != '\'') continue;
      if (quote == 1 && k + 1 < n && s[k + 1] == '\'') {
        ++k;
        continue;
      }
      quote = 0;
      continue;
    }
    if (java) {
      if (c == '\'') {
        quote = 2;
      } else if (c == '{') {
        const Opened opened = open(k, kArgName);
        if (opened == Opened::kTooDeep)
          return give_up(PlaceholderError::nesting_too_deep(o, max_nesting));
        if (opened == Opened::kEnded) return npos;
      } else if (c == '}' && close(k)) {
        return k;
      }
      continue;
    }
    std::uint8_t level = levels.back().level;
    if (message_text(level) && c == '\'') {
      const char next = k + 1 < n ? s[k + 1] : '\0';
      if (next == '\'') {
        ++k;
      } else if (quotes_before(level, next)) {
        quote = 1;
        ++k;  // the syntax character is quoted text
      }
      continue;
    }
    if (level == kStyle && c == '\'') {
      quote = 2;
      continue;
    }
    if (c == '{') {
      // In message text a brace opens an argument; after plural and select selectors, a
      // sub-message; anywhere else it only nests (a style, or text ICU refuses).
      std::uint8_t inner = level == kArgPlural  ? kPluralText
                           : level == kArgSelect ? kSelectText
                           : level == kStyle     ? kStyle
                                                 : kArgName;
      const Opened opened = open(k, inner);
      if (opened == Opened::kTooDeep)
        return give_up(PlaceholderError::nesting_too_deep(o, max_nesting));
      if (opened == Opened::kEnded) return npos;
      continue;
    }
    if (c == '}') {
      // The brace closing a choice's last sub-message is its argument's.
      if (close(k)) return k;
      continue;
    }
    switch (level) {
      case kArgName:
        if (c == ',') {
          level = kArgType;
          word_len = 0;
        }
        break;
      case kArgType:
        if (text::is_ascii_letter(c)) {
          if (word_len < sizeof word) word[word_len++] = lower(c);
        } else if (word_len > 0 || !(c == ' ' || (c >= '\t' && c <= '\r'))) {
          level = after_type(std::string_view(word, word_len));
          if (c == ',' && level == kArgSimple) level = kStyle;
        }
        break;
      case kChoiceLimit:
        if (c == '#' || c == '<') {
          level = kChoiceText;
        } else if (c == '\xE2' && k + 2 < n && s[k + 1] == '\x89' && s[k + 2] == '\xA4') {
          level = kChoiceText;  // "≤"
          k += 2;
        }
        break;
      case kChoiceText:
        if (c == '|') level = kChoiceLimit;
        break;
      case kArgSimple:
        if (c == ',') level = kStyle;
        break;
      default:
        break;
    }
    levels.back().level = level;
  }
  if (capped) return give_up(PlaceholderError::placeholder_too_large(o, max));
  return unclosed(0);
}

Result<std::size_t, PlaceholderError> message_walk_once(std::string_view s, std::size_t o, bool java,
                                                        const PlaceholderOptions& opt) {
  Context fresh(s, opt);
  std::size_t c = fresh.message_walk(o, java);
  if (c == Context::kFailed) return err(fresh.error());
  return c;
}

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

Found try_syntax(Context& ctx, std::size_t p, PlaceholderSyntax syntax, Candidate& c) {
  switch (syntax) {
    case S::CxxStdFormat: case S::PythonBrace: case S::DotnetComposite: case S::RustFormat:
    case S::PerlBrace:
      return scan_brace(ctx, p, syntax, c);
    case S::JavaMessageFormat: case S::IcuMessageFormat1:
      return scan_message(ctx, p, syntax, c);
    case S::UnicodeMessageFormat2: return scan_mf2(ctx, p, c);
    case S::Fluent: return scan_fluent(ctx, p, c);
    case S::Mustache: case S::Handlebars: return scan_mustache(ctx, p, c);
    case S::EcmascriptTemplate: case S::ShellParameter: return scan_dollar(ctx, p, syntax, c);
    case S::SwiftInterpolation: return scan_swift(ctx, p, c);
    case S::Scheme: case S::Lisp: return scan_tilde(ctx, p, c);
    default: return scan_percent(ctx, p, syntax, c);
  }
}

}  // namespace quvex::placeholder::scan
