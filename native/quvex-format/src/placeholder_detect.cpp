// One left-to-right pass over a text: pre-rules at each trigger byte, the scanners in their fixed
// order, and the limits.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr char kTriggerBytes[5] = {'{', '$', '%', '\\', '~'};

// Finds the next byte whose trigger bit is active. Ordinary text is mostly plain words, so the
// search looks at 16 bytes at a time.
class TriggerSearch {
 public:
  TriggerSearch(std::string_view s, std::uint8_t active) : s_(s), active_(active) {
#if defined(__SSE2__)
    for (int i = 0; i < 5; ++i)
      if (active & (1u << i)) needles_[count_++] = _mm_set1_epi8(kTriggerBytes[i]);
#endif
  }

  // First offset >= p holding an active trigger; s.size() when none.
  std::size_t next(std::size_t p) const {
    const std::size_t n = s_.size();
#if defined(__SSE2__)
    const char* d = s_.data();
    while (p + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
      __m128i hit = _mm_cmpeq_epi8(v, needles_[0]);
      for (int i = 1; i < count_; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, needles_[i]));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask) return p + static_cast<std::size_t>(__builtin_ctz(mask));
      p += 16;
    }
#endif
    while (p < n && !(kTriggerBits[static_cast<unsigned char>(s_[p])] & active_)) ++p;
    return p;
  }

 private:
  std::string_view s_;
  std::uint8_t active_;
#if defined(__SSE2__)
  __m128i needles_[5];
  int count_ = 0;
#endif
};

// The pass itself. `emit(p, syntax, candidate, counters)` gets each accepted candidate at its
// start p, with the per-family counters for generated keys (already counting this one when its
// key is generated).
template <class Emit>
Result<std::uint64_t, PlaceholderError> scan_text(std::string_view s,
                                                  const PlaceholderOptions& options, Emit&& emit) {
  if (s.size() > options.max_input_bytes)
    return err(PlaceholderError::input_too_large(s.size(), options.max_input_bytes));
  std::uint64_t count = 0;
  const Plan plan(options);
  const std::uint8_t active =
      (!plan.brace2.empty() || !plan.mf2.empty() || !plan.brace1.empty() ? 1 : 0) |
      (!plan.dollar.empty() ? 2 : 0) | (!plan.percent.empty() ? 4 : 0) |
      (!plan.swift.empty() ? 8 : 0) | (!plan.tilde.empty() ? 16 : 0);
  if (!active) return count;
  const TriggerSearch search(s, active);
  const std::size_t n = s.size();
  std::size_t p = search.next(0);
  if (p >= n) return count;  // most strings hold no trigger at all

  std::optional<scan::Context> ctx;
  AddressTracker address(s);
  // Counters of generated keys, each zeroed at its first use: most texts need none of them.
  std::array<std::uint64_t, kFamilyCount> counters;
  std::uint32_t counting = 0;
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
      if (c.key_begin >= c.key_end) {
        const auto family = static_cast<std::size_t>(syntax_family(syntax));
        if (!(counting & (1u << family))) {
          counting |= 1u << family;
          counters[family] = 0;
        }
        ++counters[family];
      }
      if (++count > options.max_occurrences)
        return err(PlaceholderError::too_many_occurrences(options.max_occurrences));
      emit(p, syntax, c, counters);
      p = c.end;
      return true;
    }
    return false;
  };

  while (true) {
    p = search.next(p);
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

// Fills a record in place; `counters` already counts a generated key.
void fill(PlaceholderOccurrence& occ, std::string_view s, std::size_t p, S syntax,
          const scan::Candidate& c, const std::array<std::uint64_t, kFamilyCount>& counters) {
  if (c.key_begin < c.key_end) {
    occ.key.assign(s.data() + c.key_begin, c.key_end - c.key_begin);
  } else {
    char digits[24];
    digits[0] = '@';
    auto done = std::to_chars(digits + 1, digits + sizeof digits,
                              counters[static_cast<std::size_t>(syntax_family(syntax))] - 1);
    occ.key.assign(digits, done.ptr);
  }
  if (c.has_span) occ.key_span.emplace(c.key_begin, c.key_end);
  occ.text.assign(s.data() + p, c.end - p);
  occ.start = p;
  occ.end = c.end;
  occ.role = c.role;
  occ.value_type = c.value_type;
  occ.syntax = syntax;
}

constexpr std::size_t kHugePageBytes = 2u << 20;

// Asks for huge pages under a large untouched list: far fewer page faults while it is filled.
void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes < 2 * kHugePageBytes) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  std::uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

Result<std::uint64_t, PlaceholderError> visit_text_placeholders(std::string_view s,
                                                                const PlaceholderOptions& options,
                                                                OccurrenceSink& sink) {
  return scan_text(s, options,
                   [&](std::size_t p, S syntax, const scan::Candidate& c, const auto& counters) {
                     PlaceholderOccurrence occ;
                     fill(occ, s, p, syntax, c, counters);
                     sink.accept(std::move(occ));
                   });
}

Result<std::vector<PlaceholderOccurrence>, PlaceholderError> detect_text_placeholders(
    std::string_view text, const PlaceholderOptions& options) {
  std::vector<PlaceholderOccurrence> list;
  // A long text may give hundreds of thousands of records, and growing the list by doubling then
  // costs more than the scan (copies and fresh pages). When the list is full, its final size is
  // estimated from the share of the text scanned so far, so it grows about once.
  auto grow = [&](std::size_t p) {
    const std::size_t k = list.size();
    std::size_t want = 4;
    if (k > 0) {
      const double estimate = static_cast<double>(k) * static_cast<double>(text.size()) /
                                  static_cast<double>(p) * 1.125 + 16;
      want = estimate >= static_cast<double>(text.size()) ? text.size()
                                                          : static_cast<std::size_t>(estimate);
      want = std::max(want, 2 * k);
    }
    // Occurrences are disjoint and never empty, and the limit was checked before this one.
    want = std::min<std::uint64_t>({want, text.size(), options.max_occurrences});
    list.reserve(want);
    advise_huge_pages(list.data(), want * sizeof(PlaceholderOccurrence));
  };
  auto r = scan_text(text, options,
                     [&](std::size_t p, S syntax, const scan::Candidate& c, const auto& counters) {
                       if (list.size() == list.capacity()) grow(p);
                       fill(list.emplace_back(), text, p, syntax, c, counters);
                     });
  if (!r) return err(std::move(r).error());
  return list;
}

}  // namespace quvex::placeholder
