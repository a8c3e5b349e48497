/*
 * Reads the small text forms of a PO catalog: references, flags, lines, header pairs and plural
 * numbers. Splitting works on views of the caller's text, and strings are filled when a finished
 * piece is stored. Both reference scanners end in put_reference, which writes at a running index
 * so that records already in the output can be refilled. Looking up a plural text needs a list
 * that normalize_plural_texts has put in order.
 */
#include "po/po_text.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/char_classes.hpp"
#include "base/text.hpp"

namespace quvex::po {

namespace pt = text;

void normalize_plural_texts(PoPluralTexts& texts) {
  if (std::is_sorted(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first <= b.first; }) &&
      std::adjacent_find(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first == b.first; }) ==
          texts.end())
    return;
  // The sort must be stable, since the pass below takes the last of equal indices. For example
  // (1,a) (0,b) (1,c) sorts to (0,b) (1,a) (1,c), and (1,a) is then dropped.
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a run of equal indices the last one (in arrival order) wins.
  std::size_t out = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i + 1 < texts.size() && texts[i + 1].first == texts[i].first) continue;
    // A string moved onto itself may lose its content, so an element already in place is left
    // alone.
    if (out != i) texts[out] = std::move(texts[i]);
    ++out;
  }
  texts.resize(out);
}

// Binary search, so `texts` must be sorted by index. The result points into `texts` and lasts
// until that list changes.
const std::string* find_plural_text(const PoPluralTexts& texts, std::uint32_t index) {
  auto it = std::lower_bound(texts.begin(), texts.end(), index, [](const auto& p, std::uint32_t i) { return p.first < i; });
  return it != texts.end() && it->first == index ? &it->second : nullptr;
}

namespace {

// An ASCII byte that is not white space: nothing to trim on that side.
bool solid_ascii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && !(pt::kAsciiClasses[b] & pt::kSpaceBit);
}

// One reference token, "path:line" when all after its last colon are digits, into the next record.
void put_reference(std::string_view token, std::vector<PoReference>& out, std::size_t& used) {
  // "a.c:12:5" gives path "a.c:12" and line "5". "a.c:" gives path "a.c" and an empty line, as
  // all_of holds for no characters, while "a:b" stays whole as a path.
  const std::size_t colon = token.rfind(':');
  std::string_view path = token, line;
  if (colon != std::string_view::npos &&
      std::all_of(token.begin() + colon + 1, token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    path = token.substr(0, colon);
    line = token.substr(colon + 1);
  }
  // `used` must not exceed out.size(). Below it an old record is overwritten, which keeps the
  // capacity of its strings.
  if (used == out.size()) out.emplace_back();
  PoReference& r = out[used++];
  r.path.assign(path);
  r.line.assign(line);
}

}  // namespace

std::string_view po_trim(std::string_view s) {
  // With solid ASCII at both ends the view is returned at once; empty text and an end byte above
  // ASCII take the full Unicode trim.
  if (!s.empty() && solid_ascii(s.front()) && solid_ascii(s.back())) return s;
  return pt::trim(s);
}

std::string_view po_left_trim(std::string_view s) {
  if (!s.empty() && solid_ascii(s.front())) return s;
  return s.substr(pt::space_end(s, 0, s.size()));
}

void parse_po_references(std::string_view text, std::vector<PoReference>& out) {
  std::size_t used = out.size();
  parse_po_references(text, out, used);
}

void parse_po_references(std::string_view text, std::vector<PoReference>& out, std::size_t& used) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    i = pt::space_end(text, i, n);
    if (i >= n) break;
    std::size_t j = i;
    while (j < n) {
      const auto b = static_cast<unsigned char>(text[j]);
      if (b < 0x80) {
        if (pt::kAsciiClasses[b] & pt::kSpaceBit) break;
        ++j;
        continue;
      }
      // A character above ASCII is decoded whole, because Unicode white space ends a token too and
      // other characters must be stepped over by their full length.
      const pt::Char ch = pt::char_at(text, j);
      if (pt::is_space(ch)) break;
      j += ch.len;
    }
    put_reference(text.substr(i, j - i), out, used);
    i = j;
  }
}

namespace {

// Whether the byte at `i` starts a separator: white space, or with `commas` a comma; `len` is
// the separator's length.
bool separator_at(std::string_view text, std::size_t i, bool commas, std::size_t& len) {
  const auto b = static_cast<unsigned char>(text[i]);
  // `len` is set for a character that is no separator as well, as the caller uses it to step over
  // that character.
  len = 1;
  if (b < 0x80) return (commas && b == ',') || (pt::kAsciiClasses[b] & pt::kSpaceBit);
  const pt::Char ch = pt::char_at(text, i);
  len = ch.len;
  return pt::is_space(ch);
}

// The first place at or after `i` that may start a separator (a byte up to a space, a comma or a
// byte above ASCII), or the end: sixteen bytes at a time, the last sixteen of the text for the
// bytes past the last full sixteen.
std::size_t next_candidate(std::string_view text, std::size_t i) {
  const char* p = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), comma = _mm_set1_epi8(',');
    // Flipping the top bit makes the signed compare follow unsigned order: a space becomes -96,
    // below the limit of -95, while '!' equals the limit and is no hit.
    const __m128i past_space = _mm_set1_epi8(static_cast<char>('!' ^ 0x80));
    auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      // Bytes up to a space, compared in signed order; bytes above ASCII have their top bit.
      const __m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, flip), past_space);
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(v, comma)), v)));
    };
    for (; i + 16 <= n; i += 16)
      if (const unsigned m = hits(i)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    if (i < n) {
      // The last sixteen bytes overlap ones already passed, so their bits are cleared. With n = 20
      // and i = 16, last is 4 and the low 12 bits go; bit 12 then stands for byte 16.
      const std::size_t last = n - 16;
      if (const unsigned m = hits(last) & ~((1u << (i - last)) - 1))
        return last + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return n;
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b <= ' ' || b == ',' || b >= 0x80) return i;
  }
  return n;
}

}  // namespace

namespace {

void parse_reference_text(std::string_view text, std::vector<PoReference>& out, std::size_t& used) {
  const std::size_t n = text.size();
  std::size_t i = 0, len = 0;
  while (i < n) {
    while (i < n && separator_at(text, i, true, len)) i += len;
    if (i >= n) break;
    std::size_t j = i;
    for (;;) {
      j = next_candidate(text, j);
      // A candidate may turn out to be a control byte or a letter above ASCII; it then belongs to
      // the token and the search goes on after it.
      if (j >= n || separator_at(text, j, true, len)) break;
      j += len;
    }
    put_reference(text.substr(i, j - i), out, used);
    i = j;
  }
}

}  // namespace

void parse_po_reference_text(std::string_view text, std::vector<PoReference>& out) {
  std::size_t used = out.size();
  parse_reference_text(text, out, used);
}

void assign_po_reference_text(std::string_view text, std::vector<PoReference>& out) {
  std::size_t used = 0;
  parse_reference_text(text, out, used);
  // Records past the last one refilled are left from the earlier content and must go.
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(used), out.end());
}

std::vector<PoReference> parse_po_references(std::string_view text) {
  std::vector<PoReference> out;
  parse_po_references(text, out);
  return out;
}

namespace {

template <class F>
void for_each_flag(std::string_view text, F&& f) {
  std::size_t start = 0;
  // The index runs one past the last byte so that the end of the text closes the final piece as a
  // comma would.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') continue;
    std::string_view piece = po_trim(text.substr(start, i - start));
    if (!piece.empty()) f(piece);
    start = i + 1;
  }
}

}  // namespace

void split_po_flags(std::string_view text, std::vector<std::string>& out) {
  for_each_flag(text, [&](std::string_view piece) { out.emplace_back(piece); });
}

std::vector<std::string> non_fuzzy_po_flags(std::string_view text) {
  std::vector<std::string> out;
  for_each_flag(text, [&](std::string_view piece) {
    if (piece != "fuzzy") out.emplace_back(piece);
  });
  return out;
}

namespace {

// "a\n\nb\n" gives "a", an empty line and "b", with nothing after the last LF. A CR at the very
// end of the text, with no LF behind it, stays in the line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::vector<std::string> po_text_lines(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

StringMap po_header_pairs(std::string_view text) {
  StringMap out;
  for_each_line(text, [&](std::string_view line) {
    // Later colons stay in the value, so "X: a:b" gives "X" and "a:b".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    out.emplace_back(std::string(po_trim(line.substr(0, colon))), std::string(po_trim(line.substr(colon + 1))));
  });
  return out;
}

std::optional<std::string> utf8_fault_text(std::string_view bytes) {
  // The length of the valid prefix is also the index of the first faulty byte.
  std::size_t i = utf8::valid_prefix(bytes);
  if (i == bytes.size()) return std::nullopt;
  return utf8::error_description(bytes, i);
}

std::optional<std::uint32_t> parse_po_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the text is. "4294967295" passes and "4294967296"
    // gives nothing, as does a lone "+".
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace quvex::po
