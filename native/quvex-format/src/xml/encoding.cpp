/*
 * Finds an encoding from its label and turns bytes in that encoding into UTF-8. Decoder::decode
 * picks a routine by encoding: a table row for the single-byte ones, a function of its own for
 * most multi-byte ones. Those functions share one contract: they append as they go and return
 * false at the first malformed, truncated or unmapped sequence, with no substitute character.
 * Decoder::decode then cuts the output back to its former length. Nothing carries over between
 * calls, so a character split across two pieces fails in both the multi-byte tables and UTF-8.
 * Decoder::decode_view avoids the copy where the bytes already are their own UTF-8.
 */
#include "xml/encoding.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "xml/encoding_tables.hpp"

namespace quvex::xml {
namespace {

// Indexed by the numeric value of Encoding, so the order must follow the enum. A name missing at
// the end would compile and leave an empty view.
constexpr std::array<std::string_view, kEncodingCount> kNames = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",    "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};

// Relies on the single-byte encodings being contiguous in the enum. Decoder::decode also subtracts
// Ibm866 to choose the table row, so the enum order and the rows must move together.
bool is_single_byte(Encoding e) { return e >= Encoding::Ibm866 && e <= Encoding::XMacCyrillic; }

bool is_ascii(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return false;
  return true;
}

// A pointer past the table's end gives 0, the same answer as an unmapped entry, so callers need no
// bounds check of their own.
template <class T>
char32_t lookup(const T* table, std::size_t size, std::size_t pointer) {
  return pointer < size ? static_cast<char32_t>(table[pointer]) : 0;
}

// Maps the pointer of a four-byte sequence. Pointers from 189000 to 1237575 run linearly from
// U+10000 to U+10FFFF; the gap below them and anything above give 0.
char32_t gb18030_ranges(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  if (pointer == 7457) return 0xE7C7;
  const tables::Gb18030Range* end = tables::kGb18030Ranges + tables::kGb18030RangesSize;
  // upper_bound finds the first range starting after the pointer, so the one before it is the
  // range that contains it. The table has to stay sorted by pointer.
  const tables::Gb18030Range* r = std::upper_bound(
      tables::kGb18030Ranges, end, pointer,
      [](std::uint32_t p, const tables::Gb18030Range& x) { return p < x.pointer; });
  --r;  // the first range starts at pointer 0
  return r->code_point + pointer - r->pointer;
}

// Each decoder appends code points; a code point of 0 from a table means unmapped.
bool decode_gb18030(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
    if (b == 0x80) { utf8::append(out, 0x20AC); ++i; continue; }
    if (b == 0xFF || i + 1 >= n) return false;
    unsigned b2 = p[i + 1];
    char32_t c = 0;
    // The second byte decides the length: 0x30 to 0x39 means four bytes, while two-byte sequences
    // have a second byte of at least 0x40.
    if (b2 >= 0x30 && b2 <= 0x39) {
      if (i + 3 >= n) return false;
      unsigned b3 = p[i + 2], b4 = p[i + 3];
      if (b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39) return false;
      // A mixed-radix number with digits of 10, 126 and 10 values after the lead. Bytes 90 30 81
      // 30 give 15 * 10 * 126 * 10 = 189000, which is U+10000.
      std::uint32_t pointer = (((b - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
      c = gb18030_ranges(pointer);
      i += 4;
    } else {
      if (b2 < 0x40 || b2 == 0x7F || b2 == 0xFF) return false;
      // The trail skips 0x7F, and the larger offset closes that hole: 0x7E gives 62 and 0x80 gives
      // 63, for 190 trails per lead.
      unsigned offset = b2 < 0x7F ? 0x40 : 0x41;
      c = lookup(tables::kGb18030, tables::kGb18030Size, (b - 0x81) * 190 + (b2 - offset));
      i += 2;
    }
    if (c == 0) return false;
    utf8::append(out, c);
  }
  return true;
}

bool decode_big5(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
    if (b == 0x80 || b == 0xFF || i + 1 >= n) return false;
    unsigned t = p[i + 1];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) return false;
    // The two trail ranges join without a gap: 0x7E gives 62 and 0xA1 - 0x62 gives 63, for 157
    // trails per lead.
    std::size_t pointer = (b - 0x81) * 157 + (t - (t < 0x7F ? 0x40 : 0x62));
    // This must come before the switch, whose cases `continue` the outer loop; advancing later
    // would read the same pair forever.
    i += 2;
    // These pointers stand for a letter plus a combining mark, which a table of single code points
    // cannot hold. Bytes 88 62 give 7 * 157 + 34 = 1133, so U+00CA and U+0304 are written.
    switch (pointer) {
      case 1133: utf8::append(out, 0xCA); utf8::append(out, 0x304); continue;
      case 1135: utf8::append(out, 0xCA); utf8::append(out, 0x30C); continue;
      case 1164: utf8::append(out, 0xEA); utf8::append(out, 0x304); continue;
      case 1166: utf8::append(out, 0xEA); utf8::append(out, 0x30C); continue;
      default: break;
    }
    char32_t c = lookup(tables::kBig5, tables::kBig5Size, pointer);
    if (c == 0) return false;
    utf8::append(out, c);
  }
  return true;
}

bool decode_euc_jp(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
    if (i + 1 >= n) return false;
    unsigned t = p[i + 1];
    if (b == 0x8E) {
      if (t < 0xA1 || t > 0xDF) return false;
      // Half-width katakana in two bytes: trails A1 to DF become U+FF61 to U+FF9F.
      utf8::append(out, 0xFF61 - 0xA1 + t);
      i += 2;
      continue;
    }
    bool jis0212 = false;
    if (b == 0x8F) {
      if (i + 2 >= n) return false;
      jis0212 = true;
      // Drops the 0x8F prefix by moving the next two bytes into b and t, so the range check and
      // pointer formula below serve both tables. The extra ++i and the final i += 2 make up the
      // three bytes.
      b = t;
      t = p[i + 2];
      ++i;
    }
    if (b < 0xA1 || b > 0xFE || t < 0xA1 || t > 0xFE) return false;
    std::size_t pointer = (b - 0xA1) * 94 + (t - 0xA1);
    char32_t c = jis0212 ? lookup(tables::kJis0212, tables::kJis0212Size, pointer)
                         : lookup(tables::kJis0208, tables::kJis0208Size, pointer);
    if (c == 0) return false;
    utf8::append(out, c);
    i += 2;
  }
  return true;
}

bool decode_shift_jis(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b <= 0x80) { utf8::append(out, b); ++i; continue; }
    if (b >= 0xA1 && b <= 0xDF) { utf8::append(out, 0xFF61 - 0xA1 + b); ++i; continue; }
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || i + 1 >= n) return false;
    unsigned t = p[i + 1];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
    // The lead ranges join up, as 0x9F gives 30 and 0xE0 - 0xC1 gives 31. Trails skip 0x7F,
    // leaving 188 per lead.
    std::size_t pointer = (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + (t - (t < 0x7F ? 0x40 : 0x41));
    // Pointers 8836 to 10715 are computed as private use characters U+E000 to U+E757 instead of
    // being looked up. Bytes F0 40 give 47 * 188 = 8836, hence U+E000.
    char32_t c = pointer >= 8836 && pointer <= 10715 ? static_cast<char32_t>(0xE000 - 8836 + pointer)
                                                     : lookup(tables::kJis0208, tables::kJis0208Size, pointer);
    if (c == 0) return false;
    utf8::append(out, c);
    i += 2;
  }
  return true;
}

bool decode_euc_kr(const unsigned char* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
    if (b == 0x80 || b == 0xFF || i + 1 >= n) return false;
    unsigned t = p[i + 1];
    if (t < 0x41 || t > 0xFE) return false;
    // Trails start at 0x41, so the second byte may be in the ASCII range. Trails that stand for
    // nothing are left to the table's 0.
    char32_t c = lookup(tables::kEucKr, tables::kEucKrSize, (b - 0x81) * 190 + (t - 0x41));
    if (c == 0) return false;
    utf8::append(out, c);
    i += 2;
  }
  return true;
}

// Each piece starts in the ASCII state, as every piece is decoded on its own.
bool decode_iso_2022_jp(const unsigned char* p, std::size_t n, std::string& out) {
  enum { Ascii, Roman, Katakana, Jis } state = Ascii;
  bool escaped = false;  // two escape sequences in a row are an error
  for (std::size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b == 0x1B) {
      // Any character between two escapes clears `escaped`. One escape at the very end of a piece
      // is accepted, with no output.
      if (i + 2 >= n || escaped) return false;
      unsigned a = p[i + 1], c = p[i + 2];
      if (a == 0x28 && c == 0x42) state = Ascii;
      else if (a == 0x28 && c == 0x4A) state = Roman;
      else if (a == 0x28 && c == 0x49) state = Katakana;
      else if (a == 0x24 && (c == 0x40 || c == 0x42)) state = Jis;
      else return false;
      escaped = true;
      i += 3;
      continue;
    }
    escaped = false;
    switch (state) {
      case Ascii:
      case Roman:
        if (b == 0x0E || b == 0x0F || b > 0x7F) return false;
        // Roman differs from ASCII at two bytes: 0x5C becomes U+00A5 and 0x7E becomes U+203E.
        utf8::append(out, state == Roman && b == 0x5C ? 0xA5 : state == Roman && b == 0x7E ? 0x203E : b);
        ++i;
        break;
      case Katakana:
        if (b < 0x21 || b > 0x5F) return false;
        utf8::append(out, 0xFF61 - 0x21 + b);
        ++i;
        break;
      case Jis: {
        // A line feed is allowed between two-byte characters and returns to ASCII, so the next
        // line needs a new escape to go on in JIS.
        if (b == 0x0A) {
          state = Ascii;
          out.push_back('\n');
          ++i;
          break;
        }
        if (b < 0x21 || b > 0x7E || i + 1 >= n) return false;
        unsigned t = p[i + 1];
        if (t < 0x21 || t > 0x7E) return false;
        char32_t c = lookup(tables::kJis0208, tables::kJis0208Size, (b - 0x21) * 94 + (t - 0x21));
        if (c == 0) return false;
        utf8::append(out, c);
        i += 2;
        break;
      }
    }
  }
  return true;
}

}  // namespace

std::string_view encoding_name(Encoding e) { return kNames[static_cast<std::size_t>(e)]; }

std::size_t encoding_label_count() { return tables::kLabelCount; }
const EncodingLabel& encoding_label_at(std::size_t i) { return tables::kLabels[i]; }

std::optional<Encoding> encoding_for_label(std::string_view label) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && ws(label.back())) label.remove_suffix(1);
  // The length test protects the fixed buffer below; a longer label is unknown without being
  // copied.
  if (label.empty() || label.size() > 32) return std::nullopt;
  char lower[32];
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, label.size());
  const EncodingLabel* end = tables::kLabels + tables::kLabelCount;
  // The binary search needs kLabels sorted by byte order with lower-case labels. It returns the
  // next greater entry when the key is absent, which is why equality is tested afterwards.
  const EncodingLabel* it =
      std::lower_bound(tables::kLabels, end, key, [](const EncodingLabel& e, std::string_view k) { return e.label < k; });
  if (it == end || it->label != key) return std::nullopt;
  return it->encoding;
}

std::string Decoder::error_text() const {
  std::string s = "cannot decode input using ";
  s.append(name());
  return s;
}

// Appends to `out`, keeping what it held. On failure the text is cut back to `mark`, because the
// multi-byte routines may have written characters before reaching the bad one.
bool Decoder::decode(std::string_view bytes, std::string& out) const {
  const std::size_t mark = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  bool ok = true;
  if (is_single_byte(encoding_)) {
    const char16_t* row = tables::kSingleByte[static_cast<int>(encoding_) - static_cast<int>(Encoding::Ibm866)];
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n && ok; ++i) {
      if (p[i] < 0x80) out.push_back(static_cast<char>(p[i]));
      else if (char16_t c = row[p[i] - 0x80]) utf8::append(out, c);
      else ok = false;
    }
  } else {
    switch (encoding_) {
      case Encoding::Utf8:
        ok = utf8::is_valid(bytes);
        if (ok) out.append(bytes);
        break;
      case Encoding::Gbk:
      case Encoding::Gb18030: ok = decode_gb18030(p, n, out); break;
      case Encoding::Big5: ok = decode_big5(p, n, out); break;
      case Encoding::EucJp: ok = decode_euc_jp(p, n, out); break;
      case Encoding::Iso2022Jp: ok = decode_iso_2022_jp(p, n, out); break;
      case Encoding::ShiftJis: ok = decode_shift_jis(p, n, out); break;
      case Encoding::EucKr: ok = decode_euc_kr(p, n, out); break;
      case Encoding::XUserDefined:
        // Bytes 0x80 to 0xFF map to U+F780 to U+F7FF, so this case cannot fail.
        for (std::size_t i = 0; i < n; ++i) utf8::append(out, p[i] < 0x80 ? p[i] : 0xF780 + p[i] - 0x80);
        break;
      case Encoding::Replacement: ok = n == 0; break;
      // Never decoded: the tokenizer reads bytes as ASCII-compatible text.
      case Encoding::Utf16Be:
      case Encoding::Utf16Le: ok = false; break;
      default: ok = false; break;
    }
  }
  if (!ok) out.resize(mark);
  return ok;
}

// The view returned points into `bytes` or into `scratch`, so it holds only while that storage
// lives unchanged.
std::optional<std::string_view> Decoder::decode_view(std::string_view bytes, std::string& scratch) const {
  if (encoding_ == Encoding::Utf8) {
    if (!utf8::is_valid(bytes)) return std::nullopt;
    return bytes;
  }
  // ASCII bytes stand for themselves in the encodings not listed here. In ISO-2022-JP they may be
  // escape sequences or halves of JIS characters, so such input must go through decode.
  if (encoding_ != Encoding::Utf16Be && encoding_ != Encoding::Utf16Le && encoding_ != Encoding::Replacement &&
      encoding_ != Encoding::Iso2022Jp && is_ascii(bytes))
    return bytes;
  // decode appends, so text left from an earlier call would otherwise become part of the result.
  scratch.clear();
  if (!decode(bytes, scratch)) return std::nullopt;
  return std::string_view(scratch);
}

}  // namespace quvex::xml
