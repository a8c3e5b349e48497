#include "csv/csv_row.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quvex::csv {
namespace {

// Bytes that end an unquoted run: the delimiter and the two line-end bytes.
constexpr std::array<bool, 256> kEndsUnquoted = [] {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  return t;
}();

inline bool ends_unquoted(char c) { return kEndsUnquoted[static_cast<unsigned char>(c)]; }

inline bool is_quote(char c) { return c == '"'; }

// Length of the well-formed sequence that starts at q (q[0] >= 0x80, q < end), or 0.
inline unsigned sequence_at(const unsigned char* q, const unsigned char* end) {
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char c = q[0];
  const std::ptrdiff_t left = end - q;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return left >= 2 && cont(q[1]) ? 2 : 0;
  if (c < 0xF0) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && q[1] >= lo && q[1] <= hi && cont(q[2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && q[1] >= lo && q[1] <= hi && cont(q[2]) && cont(q[3]) ? 4 : 0;
  }
  return 0;
}

// Copies [p, limit) to `out` up to the first byte that `stops`, and answers where that byte is (or
// limit). Sixteen bytes at a time, each window stored before it is searched: the area has room for
// limit - p more bytes. Each copied byte with its top bit set that does not start a well-formed
// sequence ending before the stop and the limit sets `bad`; continuation bytes of a checked
// sequence are skipped. A stop is ASCII, so no sequence passes one.
template <class Stops>
inline const char* copy_run(const char* p, const char* limit, char*& out, bool& bad, Stops stops) {
  const auto* const bound = reinterpret_cast<const unsigned char*>(limit);
  unsigned skip = 0;  // leading bytes of this window that belong to a sequence checked before it
#if defined(__SSE2__)
  while (limit - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned hit = stops(v);
    // A window with top bits has the skipped bytes among them: skip is spent here.
    if (unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v))) {
      high &= (hit ^ (hit - 1)) & (~0u << skip);  // up to the first stop, if any
      skip = 0;
      while (high != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(high));
        const unsigned len = sequence_at(reinterpret_cast<const unsigned char*>(p) + at, bound);
        if (len == 0) {
          bad = true;
          break;
        }
        const unsigned past = at + len;
        high &= ~0u << past;
        if (past > 16) skip = past - 16;
      }
    }
    if (hit != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(hit));
      out += k;
      return p + k;
    }
    p += 16;
    out += 16;
  }
#endif
  const char* checked = p + skip;
  while (p < limit && !stops(*p)) {
    if (p >= checked && static_cast<unsigned char>(*p) >= 0x80) {
      const unsigned len = sequence_at(reinterpret_cast<const unsigned char*>(p), bound);
      if (len == 0) bad = true;
      checked = len == 0 ? limit : p + len;
    }
    *out++ = *p++;
  }
  return p;
}

// What ends an unquoted run: the delimiter and the two line-end bytes.
struct UnquotedEnd {
  bool operator()(char c) const { return ends_unquoted(c); }
#if defined(__SSE2__)
  unsigned operator()(__m128i v) const {
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
#endif
};

// What ends a quoted run: the quotation mark.
struct QuotedEnd {
  bool operator()(char c) const { return is_quote(c); }
#if defined(__SSE2__)
  unsigned operator()(__m128i v) const {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
  }
#endif
};

InterchangeError row_error(std::string_view detail) {
  std::string text(kRowInvalidUtf8);
  text += detail;
  return InterchangeError::message(std::move(text));
}

}  // namespace

CsvTokenizer::Step CsvTokenizer::feed(std::string_view in, char* text, std::size_t text_cap, std::size_t* ends,
                                      std::size_t ends_cap) {
  const char* const begin = in.data();
  const char* p = begin;
  const char* const e = begin + in.size();
  char* out = text;
  char* const out_end = text + text_cap;
  std::size_t n = 0;
  std::size_t split = npos;
  // Some copied run is not whole well-formed sequences on its own. A row whose runs all are is
  // valid, and no field end or closing quote falls inside one of its characters: only other rows
  // need check_row.
  bool bad = false;
  // Each exit keeps the state it leaves in; inside one call the states are plain jumps.
  auto stop = [&](State s, Outcome o) {
    state_ = s;
    return Step{o, static_cast<std::size_t>(p - begin), static_cast<std::size_t>(out - text), n, split,
                bad || split != npos};
  };
  // How far a scan may go: the input's end, or text_cap bytes in. Each byte written was consumed,
  // so the text area has room for every byte up to there.
  const char* const limit = begin + std::min(in.size(), text_cap);

  if (in.empty()) {
    if (state_ == State::RowStart) return stop(State::RowStart, Outcome::End);
    ends[n++] = 0;  // the field open at the end of the input, quoted or not, ends with it
    return stop(State::RowStart, Outcome::Row);
  }
  switch (state_) {
    case State::RowStart: goto row_start;
    case State::FieldStart: goto field_start;
    case State::Unquoted: goto unquoted;
    case State::Quoted: goto quoted;
    case State::QuoteInQuoted: goto quote_in_quoted;
  }
row_start:
  while (p < e && (*p == '\r' || *p == '\n')) ++p;
  if (p == e) return stop(State::RowStart, Outcome::InputEmpty);
field_start:
  if (p == e) return stop(State::FieldStart, Outcome::InputEmpty);
  if (*p == '"') {
    ++p;
    goto quoted;
  }
unquoted:
  p = copy_run(p, limit, out, bad, UnquotedEnd{});
  if (p >= limit) {  // short of it, the run stopped at its end
    if (p == e) return stop(State::Unquoted, Outcome::InputEmpty);
    if (!ends_unquoted(*p)) return stop(State::Unquoted, Outcome::OutputFull);
  }
  if (n == ends_cap) return stop(State::Unquoted, Outcome::EndsFull);
  ends[n++] = static_cast<std::size_t>(out - text);
  if (*p++ == ',') goto field_start;
  return stop(State::RowStart, Outcome::Row);
quoted:
  p = copy_run(p, limit, out, bad, QuotedEnd{});
  if (p >= limit) {
    if (p == e) return stop(State::Quoted, Outcome::InputEmpty);
    if (*p != '"') return stop(State::Quoted, Outcome::OutputFull);
  }
  ++p;
quote_in_quoted:
  if (p == e) return stop(State::QuoteInQuoted, Outcome::InputEmpty);
  if (*p == '"') {
    if (out == out_end) return stop(State::QuoteInQuoted, Outcome::OutputFull);
    *out++ = '"';
    ++p;
    goto quoted;
  }
  // The quoting has ended; what follows up to the delimiter or line end is plain text.
  if (split == npos && utf8::is_continuation(static_cast<unsigned char>(*p))) split = static_cast<std::size_t>(out - text);
  goto unquoted;
}

IoResult<CsvRowSource> CsvRowSource::open(const std::string& path, CsvRowLimits limits) {
  auto file = FileReader::open(path);
  if (!file) return err(std::move(file).error());
  return CsvRowSource(std::move(*file), limits);
}

CsvRowSource::CsvRowSource(FileReader file, CsvRowLimits limits) : file_(std::move(file)), limits_(limits) {}

InterchangeResult<std::optional<CsvRow>> CsvRowSource::read_row() {
  auto fields = next_fields();
  if (!fields) return err(std::move(fields).error());
  if (!*fields) return std::optional<CsvRow>();
  return std::optional<CsvRow>((*fields)->to_row());
}

InterchangeResult<std::optional<CsvFields>> CsvRowSource::next_fields() {
  // A huge row's buffers are not kept for the rows after it.
  constexpr std::size_t kKeepCapacity = std::size_t{1} << 20;
  text_.shrink_to(kKeepCapacity);
  ends_.shrink_to(kKeepCapacity / sizeof(std::size_t));

  std::uint64_t raw = 0;
  std::size_t quote_split = CsvTokenizer::npos;
  bool needs_check = false;
  for (;;) {
    std::string_view in = file_.buffered();
    if (in.empty() && !at_eof_) {
      auto more = file_.fill();
      if (!more) return err(InterchangeError::io(std::move(more).error()));
      if (!*more) at_eof_ = true;
      in = file_.buffered();
    }
    // The tokenizer writes straight into the row's buffers, a bounded step at a time.
    const std::size_t base = text_.size();
    std::size_t* const ends_area = ends_.room(kEndsStep);
    const CsvTokenizer::Step step = tokenizer_.feed(in, text_.room(kTextStep), kTextStep, ends_area, kEndsStep);
    file_.consume(step.consumed);
    raw = saturating_add(raw, step.consumed);
    const std::uint64_t bytes = saturating_add(base, step.written);
    const std::uint64_t fields = saturating_add(ends_.size(), step.ends);
    const std::uint64_t retained = saturating_add(saturating_mul(CsvRowLimits::kTextFactor, bytes),
                                                  saturating_mul(CsvRowLimits::kFieldCost, fields));
    if (raw > limits_.max_raw_bytes || retained > limits_.max_retained)
      return err(InterchangeError::message(
          row_too_large_message(raw > limits_.max_raw_bytes ? limits_.max_raw_bytes : limits_.max_retained)));
    if (quote_split == CsvTokenizer::npos && step.quote_split != CsvTokenizer::npos) quote_split = base + step.quote_split;
    if (base != 0)
      for (std::size_t i = 0; i < step.ends; ++i) ends_area[i] += base;
    needs_check = needs_check || step.needs_check;
    text_.grow(step.written);
    ends_.grow(step.ends);
    if (step.outcome == CsvTokenizer::Outcome::End) return std::optional<CsvFields>();
    if (step.outcome == CsvTokenizer::Outcome::Row) {
      const CsvFields row(std::string_view(text_.data(), text_.size()),
                          std::span<const std::size_t>(ends_.data(), ends_.size()));
      if (needs_check)
        if (auto checked = check_row(row.text(), row.ends(), quote_split); !checked) return err(std::move(checked).error());
      return std::optional<CsvFields>(row);
    }
  }
}

InterchangeResult<void> check_row(std::string_view text, std::span<const std::size_t> ends, std::size_t quote_split) {
  const std::size_t valid = utf8::valid_prefix(text);
  if (valid != text.size()) return err(row_error(utf8::error_description(text, valid)));
  // Valid as a whole, a field boundary or a closing quote may still fall inside a character: the
  // text before it then ends in a truncated sequence, described as the decoder would describe
  // that text alone (from the start of its field).
  auto split_at = [&](std::size_t start, std::size_t cut) {
    const std::string_view part = text.substr(start, cut - start);
    return err(row_error(utf8::error_description(part, utf8::valid_prefix(part), start)));
  };
  std::size_t start = 0;
  for (std::size_t end : ends) {
    if (quote_split < end) return split_at(start, quote_split);
    if (end < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[end]))) return split_at(start, end);
    start = end;
  }
  return {};
}

CsvRow CsvFields::to_row() const {
  CsvRow row;
  row.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) row.emplace_back((*this)[i]);
  return row;
}

CsvRowText CsvRowText::of(CsvFields fields) {
  return CsvRowText{std::string(fields.text()), std::vector<std::size_t>(fields.ends().begin(), fields.ends().end())};
}

InterchangeResult<CsvRow> finish_row(std::string_view text, std::span<const std::size_t> ends,
                                     std::size_t quote_split) {
  if (auto checked = check_row(text, ends, quote_split); !checked) return err(std::move(checked).error());
  return CsvFields(text, ends).to_row();
}

std::string row_too_large_message(std::uint64_t limit) {
  return limit_message("CSV row exceeds the ", limit, " safety limit");
}

}  // namespace quvex::csv
