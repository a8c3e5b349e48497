// One left-to-right pass over a text: pre-rules at each trigger byte, the scanners in their fixed
// order, and the limits.
#include <array>
#include <charconv>
#include <optional>

#include "placeholder.hpp"
#include "placeholder_scan.hpp"
#include "placeholder_text.hpp"

namespace quvex::placeholder {

namespace {

using S = PlaceholderSyntax;

enum Group : std::uint8_t {
  kMustache, kMf2, kFluent, kMessage, kBrace, kEcma, kShell, kPrintf, kPascal, kCompiler,
  kBoost, kQt, kSwift, kTilde,
};

constexpr std::array<Group, kSyntaxCount> make_groups() {
  std::array<Group, kSyntaxCount> g{};
  for (auto& x : g) x = kPrintf;
  auto set = [&g](S s, Group v) { g[static_cast<std::size_t>(s)] = v; };
  for (S s : {S::CxxStdFormat, S::PythonBrace, S::DotnetComposite, S::RustFormat, S::PerlBrace})
    set(s, kBrace);
  set(S::JavaMessageFormat, kMessage);
  set(S::IcuMessageFormat1, kMessage);
  set(S::UnicodeMessageFormat2, kMf2);
  set(S::Fluent, kFluent);
  set(S::Mustache, kMustache);
  set(S::Handlebars, kMustache);
  set(S::EcmascriptTemplate, kEcma);
  set(S::ShellParameter, kShell);
  set(S::ObjectPascal, kPascal);
  set(S::GccInternal, kCompiler);
  set(S::GfcInternal, kCompiler);
  set(S::Boost, kBoost);
  for (S s : {S::QtArg, S::QtPlural, S::Kde, S::KdeKuit, S::Smalltalk, S::Ycp}) set(s, kQt);
  set(S::SwiftInterpolation, kSwift);
  for (S s : {S::Scheme, S::Lisp, S::Librep}) set(s, kTilde);
  return g;
}
constexpr std::array<Group, kSyntaxCount> kGroups = make_groups();

// A short list of syntaxes without allocation; a syntax appears at most once per trigger list.
struct TryList {
  std::array<S, kSyntaxCount> items;
  std::size_t count = 0;
  void push_back(S s) {
    for (std::size_t i = 0; i < count; ++i)
      if (items[i] == s) return;  // a record made by hand may repeat a syntax
    items[count++] = s;
  }
  bool empty() const { return count == 0; }
  const S* begin() const { return items.data(); }
  const S* end() const { return items.data() + count; }
};

// The syntaxes tried at each trigger, in order, for one options record.
struct Plan {
  TryList brace2, mf2, brace1, dollar, percent, swift, tilde;
  bool brace2_explicit = false;

  explicit Plan(const PlaceholderOptions& o) : o_(o) {
    explicit_group(brace2, kMustache);
    brace2_explicit = !brace2.empty();
    auto_try(brace2, S::Mustache);
    explicit_group(mf2, kMf2);
    explicit_group(brace1, kFluent);
    auto_try(brace1, S::Fluent);
    explicit_group(brace1, kMessage);
    explicit_group(brace1, kBrace);
    auto_try(brace1, S::PythonBrace);
    explicit_group(dollar, kEcma);
    auto_try(dollar, S::EcmascriptTemplate);
    explicit_group(dollar, kShell);
    explicit_group(percent, kPrintf);
    auto_try(percent, S::CPrintf);
    explicit_group(percent, kPascal);
    explicit_group(percent, kCompiler);
    explicit_group(percent, kBoost);
    explicit_group(percent, kQt);
    auto_try(percent, S::QtArg);
    explicit_group(swift, kSwift);
    explicit_group(tilde, kTilde);
  }

 private:
  void explicit_group(TryList& out, Group g) {
    if (o_.enabled.empty()) return;
    for (S s : o_.enabled)
      if (kGroups[static_cast<std::size_t>(s)] == g && !o_.is_disabled(s)) out.push_back(s);
  }
  void auto_try(TryList& out, S s) {
    if (o_.auto_detect && (o_.disabled.empty() || !o_.is_disabled(s)) &&
        (o_.enabled.empty() || !o_.is_enabled(s)))
      out.push_back(s);
  }
  const PlaceholderOptions& o_;
};

// Follows the white-space-separated parts of the text as the scan moves forward, so that the
// last part before any "%" is known without looking back over the text.
class AddressTracker {
 public:
  explicit AddressTracker(std::string_view s) : s_(s) {}

  // Whether the "%" at `p` belongs to an address, judged from the last part before it.
  bool suppressed(std::size_t p) {
    while (pos_ < p) {
      text::Char ch = text::char_at(s_, pos_);
      pos_ += ch.len;
      if (text::is_space(ch)) {
        if (cur_.nonempty) last_ = cur_;
        cur_ = Word{};
      } else {
        cur_.add(ch.c);
      }
    }
    const Word& w = cur_.nonempty ? cur_ : last_;
    if (!w.nonempty) return false;
    return w.scheme || (w.rest_nonempty && (w.slash_first || w.query));
  }

 private:
  struct Word {
    bool nonempty = false;
    bool leading = true;  // still dropping quotes, "(" and "<"
    bool rest_nonempty = false;
    bool slash_first = false;
    bool query = false;
    bool scheme = false;
    char prev1 = 0, prev2 = 0;

    void add(char32_t c) {
      nonempty = true;
      if (leading && (c == '"' || c == '\'' || c == '(' || c == '<')) return;
      if (leading) {
        leading = false;
        rest_nonempty = true;
        slash_first = c == '/';
      }
      if (c == '?' || c == '#') query = true;
      char b = c < 0x80 ? static_cast<char>(c) : 0;
      if (prev2 == ':' && prev1 == '/' && b == '/') scheme = true;
      prev2 = prev1;
      prev1 = b;
    }
  };

  std::string_view s_;
  std::size_t pos_ = 0;
  Word cur_, last_;
};

// Bit of each trigger byte; 0 for every other byte.
constexpr std::array<std::uint8_t, 256> make_trigger_bits() {
  std::array<std::uint8_t, 256> t{};
  t['{'] = 1;
  t['$'] = 2;
  t['%'] = 4;
  t['\\'] = 8;
  t['~'] = 16;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTriggerBits = make_trigger_bits();

}  // namespace

Result<std::uint64_t, PlaceholderError> visit_text_placeholders(std::string_view s,
                                                                const PlaceholderOptions& options,
                                                                OccurrenceSink& sink) {
  if (s.size() > options.max_input_bytes)
    return err(PlaceholderError::input_too_large(s.size(), options.max_input_bytes));
  std::uint64_t count = 0;
  const Plan plan(options);
  const std::uint8_t active =
      (!plan.brace2.empty() || !plan.mf2.empty() || !plan.brace1.empty() ? 1 : 0) |
      (!plan.dollar.empty() ? 2 : 0) | (!plan.percent.empty() ? 4 : 0) |
      (!plan.swift.empty() ? 8 : 0) | (!plan.tilde.empty() ? 16 : 0);
  if (!active) return count;

  // Made at the first try: most strings hold no trigger at all.
  std::optional<scan::Context> ctx;
  AddressTracker address(s);
  std::array<std::uint64_t, kFamilyCount> counters{};
  const std::size_t n = s.size();
  const bool auto_detect = options.auto_detect;
  const bool mustache_disabled = options.is_disabled(S::Mustache);

  // Returns true when a candidate was accepted (p then moved to its end).
  auto run = [&](const TryList& tries, std::size_t& p) -> Result<bool, PlaceholderError> {
    for (S syntax : tries) {
      if (!ctx) ctx.emplace(s, options);
      auto r = scan::try_syntax(*ctx, p, syntax);
      if (!r) return err(std::move(r).error());
      if (!r.value()) continue;
      const scan::Candidate& c = *r.value();
      if (c.end - p > options.max_placeholder_bytes)
        return err(PlaceholderError::placeholder_too_large(p, options.max_placeholder_bytes));
      PlaceholderOccurrence occ;
      if (c.key_begin < c.key_end) {
        occ.key.assign(s.substr(c.key_begin, c.key_end - c.key_begin));
      } else {
        char digits[24];
        digits[0] = '@';
        auto counter = counters[static_cast<std::size_t>(syntax_family(syntax))]++;
        auto done = std::to_chars(digits + 1, digits + sizeof digits, counter);
        occ.key.assign(digits, done.ptr);
      }
      if (c.has_span) occ.key_span.emplace(c.key_begin, c.key_end);
      occ.text.assign(s.substr(p, c.end - p));
      occ.start = p;
      occ.end = c.end;
      occ.role = c.role;
      occ.value_type = c.value_type;
      occ.syntax = syntax;
      if (++count > options.max_occurrences)
        return err(PlaceholderError::too_many_occurrences(options.max_occurrences));
      sink.accept(std::move(occ));
      p = c.end;
      return true;
    }
    return false;
  };

  std::size_t p = 0;
  while (true) {
    while (p < n && !(kTriggerBits[static_cast<unsigned char>(s[p])] & active)) ++p;
    if (p >= n) break;
    const char b = s[p];
    const char next = p + 1 < n ? s[p + 1] : '\0';
    const bool has_next = p + 1 < n;
    const TryList* tries = nullptr;
    const TryList* first_tries = nullptr;
    switch (b) {
      case '{':
        if (has_next && next == '{') {
          if (!plan.brace2_explicit && (!auto_detect || mustache_disabled)) {
            p += 2;
            continue;
          }
          if (p > 0 && s[p - 1] == '$') break;
          tries = &plan.brace2;
        } else {
          if (p > 0 && s[p - 1] == '$') break;
          if (has_next && (next == '#' || next == '$' || next == '/')) first_tries = &plan.mf2;
          tries = &plan.brace1;
        }
        break;
      case '$':
        tries = &plan.dollar;
        break;
      case '%':
        if (has_next && next == '%') {
          p += 2;
          continue;
        }
        if (auto_detect && p + 2 < n && text::is_hex_digit(next) && text::is_hex_digit(s[p + 2]) &&
            address.suppressed(p))
          break;
        tries = &plan.percent;
        break;
      case '\\':
        if (has_next && next == '(') tries = &plan.swift;
        break;
      case '~':
        // "~~" is an escaped tilde, skipped as a pair like "%%".
        if (has_next && next == '~') {
          p += 2;
          continue;
        }
        if (has_next) tries = &plan.tilde;
        break;
      default:
        break;
    }
    bool accepted = false;
    for (const TryList* list : {first_tries, tries}) {
      if (!list || accepted) continue;
      auto r = run(*list, p);
      if (!r) return err(std::move(r).error());
      accepted = r.value();
    }
    if (!accepted) ++p;  // triggers are ASCII: one byte is one character
  }
  return count;
}

Result<std::vector<PlaceholderOccurrence>, PlaceholderError> detect_text_placeholders(
    std::string_view text, const PlaceholderOptions& options) {
  struct Collect final : OccurrenceSink {
    std::vector<PlaceholderOccurrence> list;
    void accept(PlaceholderOccurrence&& occ) override { list.push_back(std::move(occ)); }
  } collect;
  auto r = visit_text_placeholders(text, options, collect);
  if (!r) return err(std::move(r).error());
  return std::move(collect.list);
}

}  // namespace quvex::placeholder
