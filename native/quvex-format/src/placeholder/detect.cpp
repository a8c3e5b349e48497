// One left-to-right pass over a text: pre-rules at each trigger byte, the scanners in their fixed
// order, and the limits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/char_classes.hpp"
#include "base/stop_check.hpp"
#include "placeholder/placeholder.hpp"
#include "placeholder/scan.hpp"

namespace quvex::placeholder {

namespace {

using S = PlaceholderSyntax;

using F = PlaceholderFamily;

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
  bool mustache_disabled = false;
  bool message = false;  // a message format is tried: its literal text quotes with apostrophes
  std::uint8_t active = 0;  // trigger bits of the bytes where anything is tried

  explicit Plan(const PlaceholderOptions& o) {
    explicit_group(o, brace2, F::Mustache);
    brace2_explicit = !brace2.empty();
    auto_try(o, brace2, S::Mustache);
    explicit_group(o, mf2, F::Message2);
    explicit_group(o, brace1, F::Fluent);
    auto_try(o, brace1, S::Fluent);
    explicit_group(o, brace1, F::Message);
    explicit_group(o, brace1, F::Brace);
    auto_try(o, brace1, S::PythonBrace);
    explicit_group(o, dollar, F::Ecmascript);
    auto_try(o, dollar, S::EcmascriptTemplate);
    explicit_group(o, dollar, F::Shell);
    explicit_group(o, percent, F::Printf);
    auto_try(o, percent, S::CPrintf);
    explicit_group(o, percent, F::ObjectPascal);
    explicit_group(o, percent, F::Compiler);
    explicit_group(o, percent, F::Boost);
    explicit_group(o, percent, F::Qt);
    auto_try(o, percent, S::QtArg);
    explicit_group(o, swift, F::Swift);
    explicit_group(o, tilde, F::Tilde);
    mustache_disabled = o.is_disabled(S::Mustache);
    for (S s : brace1) message |= syntax_family(s) == F::Message;
    active = (!brace2.empty() || !mf2.empty() || !brace1.empty() ? 1 : 0) |
             (!dollar.empty() ? 2 : 0) | (!percent.empty() ? 4 : 0) | (!swift.empty() ? 8 : 0) |
             (!tilde.empty() ? 16 : 0);
  }

 private:
  // The enabled syntaxes of one family, tried where that family's scanner runs.
  static void explicit_group(const PlaceholderOptions& o, TryList& out, F family) {
    if (o.enabled.empty()) return;
    for (S s : o.enabled)
      if (syntax_family(s) == family && !o.is_disabled(s)) out.push_back(s);
  }
  static void auto_try(const PlaceholderOptions& o, TryList& out, S s) {
    if (o.auto_detect && (o.disabled.empty() || !o.is_disabled(s)) &&
        (o.enabled.empty() || !o.is_enabled(s)))
      out.push_back(s);
  }
};

// What a scan keeps between calls on one thread: the plan of the last options seen (most callers
// pass equal options every time) and the walk buffers. A scan started from within another one
// on the same thread (from a sink) brings its own.
struct ThreadState {
  bool busy = false;
  bool has_plan = false;
  bool auto_detect = false;
  std::vector<S> enabled, disabled;
  std::optional<Plan> plan;
  scan::Scratch scratch;

  static bool same(const std::vector<S>& a, const std::vector<S>& b) {
    return a.size() == b.size() && (a.empty() || std::equal(a.begin(), a.end(), b.begin()));
  }

  const Plan& plan_for(const PlaceholderOptions& o) {
    if (!has_plan || auto_detect != o.auto_detect || !same(enabled, o.enabled) ||
        !same(disabled, o.disabled)) {
      has_plan = false;
      plan.emplace(o);
      auto_detect = o.auto_detect;
      enabled = o.enabled;
      disabled = o.disabled;
      has_plan = true;
    }
    return *plan;
  }
};

// Follows the white-space-separated parts of the text as the scan moves forward, so that the
// last part before any "%" is known without looking back over the text. Between two queries it
// looks back from the "%" to the nearest white space only, so plain text costs nothing.
class AddressTracker {
 public:
  explicit AddressTracker(std::string_view s) : s_(s) {}

  // Whether the "%" at `p` belongs to an address, judged from the last part before it. Queries
  // come with increasing `p`.
  bool suppressed(std::size_t p) {
    advance(p);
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

  // Whether the character ending at `i` (pos_ < i) is White_Space; `start` gets its first byte.
  bool space_before(std::size_t i, std::size_t& start) const {
    const auto b = static_cast<unsigned char>(s_[i - 1]);
    if (b < 0x80) {
      start = i - 1;
      return b == ' ' || (b >= 0x09 && b <= 0x0D);
    }
    // pos_ starts a character, so none ends past it having begun before it.
    start = std::max(text::char_before(s_, i), pos_);
    return text::is_space(text::char_at(s_, start));
  }

  // The lowest j <= k (j >= pos_) such that s_[j, k) holds only ASCII bytes that are not white
  // space; 16 bytes at a time.
  std::size_t skip_back_plain(std::size_t k) const {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8(0x09), four = _mm_set1_epi8(4);
    while (k - pos_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + k - 16));
      // 0x09..0x0D: v - 9 is at most 4 (unsigned); bytes from 0x80 show in the sign mask.
      const __m128i d = _mm_sub_epi8(v, tab);
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(d, four), d);
      const unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), low), v)));
      if (mask) return k - 16 + (32 - static_cast<std::size_t>(__builtin_clz(mask)));
      k -= 16;
    }
#endif
    while (k > pos_) {
      const auto b = static_cast<unsigned char>(s_[k - 1]);
      if (b >= 0x80 || b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
      --k;
    }
    return k;
  }

  // `w` continued by the characters of [b, e).
  Word extended(Word w, std::size_t b, std::size_t e) const {
    while (b < e) {
      text::Char ch = text::char_at(s_, b);
      w.add(ch.c);
      b += ch.len;
    }
    return w;
  }

  // The part [b, e), which holds no white space, as extended() from an empty part would give
  // it, in one pass over bytes: every character the tests look at is ASCII. prev1 and prev2 stay
  // empty: the next byte added is the "%" at the query, which ends any "://" in progress.
  Word part(std::size_t b, std::size_t e) const {
    Word w;
    if (b == e) return w;
    w.nonempty = true;
    while (b < e && (s_[b] == '"' || s_[b] == '\'' || s_[b] == '(' || s_[b] == '<')) ++b;
    if (b == e) return w;
    w.leading = false;
    w.rest_nonempty = true;
    w.slash_first = s_[b] == '/';
    for (std::size_t k = b; k < e; ++k) {
      const char c = s_[k];
      w.query |= c == '?' || c == '#';
      w.scheme |= c == ':' && e - k >= 3 && s_[k + 1] == '/' && s_[k + 2] == '/';
    }
    return w;
  }

  // Brings cur_ (the part ending at the scan position) and, when cur_ is empty, last_ (the last
  // nonempty part before it) from pos_ to p. Each byte in between is looked at a bounded number
  // of times.
  void advance(std::size_t p) {
    if (p <= pos_) return;
    std::size_t k = p, start = 0;
    while (k > pos_) {
      k = skip_back_plain(k);
      if (k == pos_ || space_before(k, start)) break;
      k = start;
    }
    if (k == pos_) {
      cur_ = extended(cur_, pos_, p);
    } else {
      // White space ends at k: the current part begins there. last_ only matters while the
      // current part is empty.
      if (k == p) {
        std::size_t e = k;
        while (e > pos_ && space_before(e, start)) e = start;
        if (e == pos_) {
          if (cur_.nonempty) last_ = cur_;
        } else {
          std::size_t b = e;
          while (b > pos_ && !space_before(b, start)) b = start;
          last_ = b == pos_ ? extended(cur_, b, e) : part(b, e);
        }
      }
      cur_ = part(k, p);
    }
    pos_ = p;
  }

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
constexpr std::uint8_t kAllTriggers = 31;

// Finds the next byte whose trigger bit is active. Ordinary text is mostly plain words, so the
// search looks at 16 bytes at a time.
class TriggerSearch {
 public:
  TriggerSearch(std::string_view s, std::uint8_t active) : s_(s), active_(active) {
#if defined(__SSE2__)
    if (active == kAllTriggers) {
      for (int i = 0; i < 5; ++i) needles_[i] = _mm_set1_epi8(kTriggerBytes[i]);
      return;
    }
    // Slots of inactive triggers repeat an active one, so that every search makes the same five
    // comparisons.
    char first = 0;
    for (int i = 4; i >= 0; --i)
      if (active & (1u << i)) first = kTriggerBytes[i];
    for (int i = 0; i < 5; ++i)
      needles_[i] = _mm_set1_epi8((active & (1u << i)) ? kTriggerBytes[i] : first);
#endif
  }

  // First offset in [p, end) holding an active trigger; end when none. `end` <= s.size().
  std::size_t next(std::size_t p, std::size_t end) const {
#if defined(__SSE2__)
    const char* d = s_.data();
    while (p + 16 <= end) {
      const unsigned mask = hits(d + p);
      if (mask) return p + static_cast<std::size_t>(__builtin_ctz(mask));
      p += 16;
    }
    // The last bytes, read as the final 16 before `end` when there are that many.
    if (p < end && end >= 16) {
      const unsigned mask = hits(d + end - 16) >> (p - (end - 16));
      return mask ? p + static_cast<std::size_t>(__builtin_ctz(mask)) : end;
    }
#endif
    while (p < end && !(kTriggerBits[static_cast<unsigned char>(s_[p])] & active_)) ++p;
    return p;
  }

  // First offset >= p holding an active trigger; s.size() when none.
  std::size_t next(std::size_t p) const { return next(p, s_.size()); }

 private:
#if defined(__SSE2__)
  unsigned hits(const char* at) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, needles_[0]), _mm_cmpeq_epi8(v, needles_[1]));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, needles_[2]),
                                         _mm_cmpeq_epi8(v, needles_[3])));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, needles_[4]));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#endif

  std::string_view s_;
  std::uint8_t active_;
#if defined(__SSE2__)
  __m128i needles_[5];
#endif
};

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
constexpr std::size_t kSearchStretch = std::size_t{1} << 20;

// The next trigger of a search, or kNotFound when the call was stopped: a text of megabytes is
// searched a stretch at a time, the stop check asked between stretches.
std::size_t next_trigger(const TriggerSearch& search, std::size_t p, std::size_t n) {
  while (n - p > kSearchStretch) {
    const std::size_t end = p + kSearchStretch;
    const std::size_t q = search.next(p, end);
    if (q < end) return q;
    if (stop_requested(false)) return kNotFound;
    p = end;
  }
  return search.next(p);
}

// The pass itself. `emit(p, syntax, candidate, counters)` gets each accepted candidate at its
// start p, with the per-family counters for generated keys (already counting this one when its
// key is generated).
template <class Emit>
Result<std::uint64_t, PlaceholderError> scan_text(std::string_view s,
                                                  const PlaceholderOptions& options, Emit&& emit) {
  if (s.size() > options.max_input_bytes)
    return err(PlaceholderError::input_too_large(s.size(), options.max_input_bytes));
  std::uint64_t count = 0;
  const std::size_t n = s.size();
  // Most strings hold no trigger byte at all.
  const TriggerSearch any(s, kAllTriggers);
  std::size_t p = next_trigger(any, 0, n);
  if (p == kNotFound) return err(PlaceholderError::stopped());
  if (p >= n) return count;

  thread_local ThreadState state;
  std::unique_ptr<ThreadState> nested;
  ThreadState* st = &state;
  if (st->busy) {
    nested = std::make_unique<ThreadState>();
    st = nested.get();
  }
  struct Release {
    ThreadState* st;
    ~Release() {
      st->busy = false;
      st->scratch.trim();
    }
  } release{st};
  st->busy = true;
  const Plan& plan = st->plan_for(options);
  if (!plan.active) return count;
  const TriggerSearch search(s, plan.active);
  if (plan.active != kAllTriggers) {
    p = next_trigger(search, p, n);
    if (p == kNotFound) return err(PlaceholderError::stopped());
    if (p >= n) return count;
  }

  scan::Context ctx(s, options, st->scratch);
  AddressTracker address(s);
  // Counters of generated keys, each zeroed at its first use: most texts need none of them.
  std::array<std::uint64_t, kFamilyCount> counters;
  std::uint32_t counting = 0;
  const bool auto_detect = options.auto_detect;
  const bool mustache_disabled = plan.mustache_disabled;
  const bool message = plan.message;
  // A "{" right after "$" is left to the syntaxes tried at "$", which all read "${...}"; with
  // none of them tried, it opens a brace placeholder like any other.
  const bool dollar_brace = !plan.dollar.empty();
  enum class Tried : std::uint8_t { kNone, kAccepted, kError };
  scan::Candidate c;

  // kAccepted moves p to the end of the accepted candidate. Every syntax tried at "%" has its
  // scanner there.
  auto run = [&](const TryList& tries, std::size_t& p, bool percent)
                 __attribute__((always_inline)) -> Tried {
    for (S syntax : tries) {
      const scan::Found f = percent ? scan::scan_percent(ctx, p, syntax, c)
                                    : scan::try_syntax(ctx, p, syntax, c);
      if (f == scan::Found::kNo) continue;
      if (f == scan::Found::kError) return Tried::kError;
      if (c.end - p > options.max_placeholder_bytes) {
        ctx.fail(PlaceholderError::placeholder_too_large(p, options.max_placeholder_bytes));
        return Tried::kError;
      }
      if (c.key_begin >= c.key_end) {
        const auto family = static_cast<std::size_t>(syntax_family(syntax));
        if (!(counting & (1u << family))) {
          counting |= 1u << family;
          counters[family] = 0;
        }
        ++counters[family];
      }
      if (++count > options.max_occurrences) {
        ctx.fail(PlaceholderError::too_many_occurrences(options.max_occurrences));
        return Tried::kError;
      }
      emit(p, syntax, c, counters);
      if (message) ctx.passed(p, c.end);
      p = c.end;
      return Tried::kAccepted;
    }
    return Tried::kNone;
  };

  // A text of megabytes may hold millions of triggers that are no placeholder.
  StopPoll<256> poll;
  while (true) {
    p = next_trigger(search, p, n);
    if (p == kNotFound || (p < n && poll())) return err(PlaceholderError::stopped());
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
          if (dollar_brace && p > 0 && s[p - 1] == '$') break;
          tries = &plan.brace2;
        } else {
          if (dollar_brace && p > 0 && s[p - 1] == '$') break;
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
    Tried t = Tried::kNone;
    if (first_tries) t = run(*first_tries, p, false);
    if (t == Tried::kNone && tries) t = run(*tries, p, b == '%');
    if (t == Tried::kError) return err(std::move(ctx.error()));
    if (t == Tried::kNone) ++p;  // triggers are ASCII: one byte is one character
  }
  return count;
}

// Fills a record in place; `counters` already counts a generated key.
void fill(PlaceholderOccurrence& occ, std::string_view s, std::size_t p, S syntax,
          const scan::Candidate& c, const std::array<std::uint64_t, kFamilyCount>& counters) {
  if (c.key_begin < c.key_end)
    occ.key.assign(s.data() + c.key_begin, c.key_end - c.key_begin);
  else
    occ.key = GeneratedKey(counters[static_cast<std::size_t>(syntax_family(syntax))] - 1).view();
  if (c.has_span) occ.key_span.emplace(c.key_begin, c.key_end);
  occ.text.assign(s.data() + p, c.end - p);
  occ.start = p;
  occ.end = c.end;
  occ.role = c.role;
  occ.value_type = c.value_type;
  occ.syntax = syntax;
}

// Fills `list` (emptied first) with the records of one text, one per accepted candidate made by
// `make`.
template <class Record, class Make>
Result<std::uint64_t, PlaceholderError> collect(std::string_view text,
                                                const PlaceholderOptions& options,
                                                std::vector<Record>& list, Make&& make) {
  list.clear();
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
  };
  return scan_text(text, options,
                   [&](std::size_t p, S syntax, const scan::Candidate& c, const auto& counters) {
                     if (list.size() == list.capacity()) grow(p);
                     make(list.emplace_back(), p, syntax, c, counters);
                   });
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
  auto r = collect(text, options, list,
                   [&](PlaceholderOccurrence& occ, std::size_t p, S syntax, const scan::Candidate& c,
                       const auto& counters) { fill(occ, text, p, syntax, c, counters); });
  if (!r) return err(std::move(r).error());
  return list;
}

Result<std::uint64_t, PlaceholderError> detect_placeholder_spans(std::string_view text,
                                                                 const PlaceholderOptions& options,
                                                                 std::vector<OccurrenceSpan>& out) {
  if (text.size() > kMaxSpanTextBytes && text.size() <= options.max_input_bytes) {
    out.clear();
    return err(PlaceholderError::input_too_large(text.size(), kMaxSpanTextBytes));
  }
  // Every offset is at most the text's size.
  return collect(text, options, out,
                 [](OccurrenceSpan& span, std::size_t p, S syntax, const scan::Candidate& c,
                    const auto&) {
                   span.start = static_cast<std::uint32_t>(p);
                   span.end = static_cast<std::uint32_t>(c.end);
                   span.key_begin = static_cast<std::uint32_t>(c.key_begin);
                   span.key_end = static_cast<std::uint32_t>(c.key_end);
                   span.has_key_span = c.has_span;
                   span.role = c.role;
                   span.value_type = c.value_type;
                   span.syntax = syntax;
                 });
}

std::string_view SpanKeys::key(const OccurrenceSpan& span) {
  if (span.key_begin < span.key_end)
    return text_.substr(span.key_begin, span.key_end - span.key_begin);
  key_ = GeneratedKey(next_[static_cast<std::size_t>(syntax_family(span.syntax))]++);
  return key_.view();
}

PlaceholderOccurrence SpanKeys::occurrence(const OccurrenceSpan& span) {
  PlaceholderOccurrence occ;
  occ.key = std::string(key(span));
  if (span.has_key_span) occ.key_span.emplace(span.key_begin, span.key_end);
  occ.text = std::string(text_.substr(span.start, span.end - span.start));
  occ.start = span.start;
  occ.end = span.end;
  occ.role = span.role;
  occ.value_type = span.value_type;
  occ.syntax = span.syntax;
  return occ;
}

}  // namespace quvex::placeholder
