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

// The first byte in [p, limit) that ends an unquoted run, or limit; sixteen bytes at a time.
inline const char* find_unquoted_end(const char* p, const char* limit) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (limit - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < limit && !ends_unquoted(*p)) ++p;
  return p;
}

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
  std::size_t w = 0;
  std::size_t n = 0;
  std::size_t split = npos;
  auto stop = [&](Outcome o) { return Step{o, static_cast<std::size_t>(p - begin), w, n, split}; };

  if (in.empty()) {
    if (state_ == State::RowStart) return stop(Outcome::End);
    ends[n++] = 0;  // the field open at the end of the input, quoted or not, ends with it
    state_ = State::RowStart;
    return stop(Outcome::Row);
  }
  while (p < e) {
    switch (state_) {
      case State::RowStart:
        while (p < e && (*p == '\r' || *p == '\n')) ++p;
        if (p == e) return stop(Outcome::InputEmpty);
        state_ = State::FieldStart;
        [[fallthrough]];
      case State::FieldStart:
        if (*p == '"') {
          ++p;
          state_ = State::Quoted;
          break;
        }
        state_ = State::Unquoted;
        [[fallthrough]];
      case State::Unquoted: {
        const char* limit = p + std::min<std::size_t>(static_cast<std::size_t>(e - p), text_cap - w);
        const char* q = find_unquoted_end(p, limit);
        std::memcpy(text + w, p, static_cast<std::size_t>(q - p));
        w += static_cast<std::size_t>(q - p);
        p = q;
        if (p == e) return stop(Outcome::InputEmpty);
        if (!ends_unquoted(*p)) return stop(Outcome::OutputFull);
        if (n == ends_cap) return stop(Outcome::EndsFull);
        ends[n++] = w;
        if (*p++ == ',') {
          state_ = State::FieldStart;
          break;
        }
        state_ = State::RowStart;
        return stop(Outcome::Row);
      }
      case State::Quoted: {
        const std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(e - p), text_cap - w);
        const void* quote = std::memchr(p, '"', span);
        const char* q = quote ? static_cast<const char*>(quote) : p + span;
        std::memcpy(text + w, p, static_cast<std::size_t>(q - p));
        w += static_cast<std::size_t>(q - p);
        p = q;
        if (p == e) return stop(Outcome::InputEmpty);
        if (*p != '"') return stop(Outcome::OutputFull);
        ++p;
        state_ = State::QuoteInQuoted;
        break;
      }
      case State::QuoteInQuoted:
        if (*p == '"') {
          if (w == text_cap) return stop(Outcome::OutputFull);
          text[w++] = '"';
          ++p;
          state_ = State::Quoted;
          break;
        }
        // The quoting has ended; what follows up to the delimiter or line end is plain text.
        if (split == npos && utf8::is_continuation(static_cast<unsigned char>(*p))) split = w;
        state_ = State::Unquoted;
        break;
    }
  }
  return stop(Outcome::InputEmpty);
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
      return err(InterchangeError::message(std::string(kRowTooLarge)));
    if (quote_split == CsvTokenizer::npos && step.quote_split != CsvTokenizer::npos) quote_split = base + step.quote_split;
    if (base != 0)
      for (std::size_t i = 0; i < step.ends; ++i) ends_area[i] += base;
    text_.grow(step.written);
    ends_.grow(step.ends);
    if (step.outcome == CsvTokenizer::Outcome::End) return std::optional<CsvFields>();
    if (step.outcome == CsvTokenizer::Outcome::Row) {
      const CsvFields row(std::string_view(text_.data(), text_.size()),
                          std::span<const std::size_t>(ends_.data(), ends_.size()));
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

}  // namespace quvex::csv
