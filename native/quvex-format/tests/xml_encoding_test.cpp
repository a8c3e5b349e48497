/*
 * Checks the byte decoders by building input from the lookup tables themselves: each table
 * position is turned into the bytes that encode it, decoded, and compared with the table's entry.
 * Where a table walk cannot reach, as with four-byte GB18030, stateful ISO-2022-JP or malformed
 * input, hand-written bytes are used instead. Label lookup is tested separately, with changed case
 * and padding. The last test runs whole documents through the system's iconv command as an
 * independent judge, so it needs that program and a writable /tmp.
 */
#include "xml/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/utf8.hpp"
#include "xml/encoding_tables.hpp"

namespace {

using namespace quvex::xml;
namespace tables = quvex::xml::tables;

std::string u8(char32_t c) {
  std::string s;
  quvex::utf8::append(s, c);
  return s;
}

// Decodes the bytes of one pointer and compares with the index entry (0 = unmapped).
void walk_index(Encoding e, std::size_t size, const std::function<char32_t(std::size_t)>& entry,
                const std::function<std::string(std::size_t)>& bytes_of) {
  // One decoder serves the whole walk, so a failed or stateful decode must leave nothing behind
  // that changes the next call.
  Decoder d(e);
  std::size_t mapped = 0, unmapped = 0;
  for (std::size_t p = 0; p < size; ++p) {
    std::string bytes = bytes_of(p);
    if (bytes.empty()) continue;
    // The leading "x" shows two rules at once: a successful decode appends to what the string
    // holds, and a failed one leaves the string as it was.
    std::string out = "x";
    bool ok = d.decode(bytes, out);
    char32_t want = entry(p);
    if (want == 0) {
      ++unmapped;
      EXPECT_FALSE(ok) << d.name() << " pointer " << p;
      EXPECT_EQ(out, "x");
    } else {
      ++mapped;
      ASSERT_TRUE(ok) << d.name() << " pointer " << p;
      EXPECT_EQ(out, std::string("x") + u8(want)) << d.name() << " pointer " << p;
    }
  }
  // Without this, a table of zeros, or a bytes_of that returns only empty strings, would pass
  // having compared nothing.
  EXPECT_GT(mapped, 0u);
}

std::string two(unsigned a, unsigned b) { return {static_cast<char>(a), static_cast<char>(b)}; }

TEST(XmlEncoding, EveryPointerOfEveryIndexDecodes) {
  for (int i = 0; i < 28; ++i) {
    // Relies on the 28 single-byte encodings being consecutive enumerators from Ibm866 on, in the
    // same order as the rows of kSingleByte. Reordering either one breaks the pairing.
    auto e = static_cast<Encoding>(static_cast<int>(Encoding::Ibm866) + i);
    walk_index(e, 128, [i](std::size_t p) { return char32_t{tables::kSingleByte[i][p]}; },
               [](std::size_t p) { return std::string(1, static_cast<char>(0x80 + p)); });
  }
  auto jis = [](std::size_t p) { return char32_t{tables::kJis0208[p]}; };
  // A pointer is row * 94 + cell, both counted from 0xA1: pointer 94 is row 1, cell 0, so the
  // bytes are A2 A1.
  walk_index(Encoding::EucJp, 94 * 94, jis, [](std::size_t p) { return two(0xA1 + p / 94, 0xA1 + p % 94); });
  // Same table in 7-bit form. The escape comes first in each string because decoding starts in
  // ASCII, where the two bytes would be plain characters.
  walk_index(Encoding::Iso2022Jp, 94 * 94, jis,
             [](std::size_t p) { return std::string("\x1B$B") + two(0x21 + p / 94, 0x21 + p % 94); });
  // The 0x8F prefix makes EUC-JP read the next two bytes from the JIS X 0212 table instead of JIS
  // X 0208.
  walk_index(Encoding::EucJp, 94 * 94, [](std::size_t p) { return char32_t{tables::kJis0212[p]}; },
             [](std::size_t p) { return std::string("\x8F") + two(0xA1 + p / 94, 0xA1 + p % 94); });
  // Pointers 8836 to 10715 are computed rather than looked up: they run straight through the
  // private use area, from U+E000 up to U+E757.
  walk_index(
      Encoding::ShiftJis, tables::kJis0208Size,
      [](std::size_t p) { return p >= 8836 && p <= 10715 ? char32_t(0xE000 - 8836 + p) : char32_t{tables::kJis0208[p]}; },
      [](std::size_t p) {
        unsigned lead = static_cast<unsigned>(p / 188), trail = static_cast<unsigned>(p % 188);
        // Lead bytes skip 0xA0 to 0xDF: quotient 0x1E gives 0x9F and 0x1F gives 0xE0.
        lead += lead < 0x1F ? 0x81 : 0xC1;
        // Quotients of 60 and above would need a lead byte past 0xFC, so those pointers have no
        // Shift_JIS form and are skipped.
        if (lead > 0xFC) return std::string();
        // The trail byte skips 0x7F: remainder 62 gives 0x7E, 63 gives 0x80, and the last one,
        // 187, gives 0xFC.
        return two(lead, trail + (trail < 0x3F ? 0x40 : 0x41));
      });
  walk_index(Encoding::EucKr, tables::kEucKrSize, [](std::size_t p) { return char32_t{tables::kEucKr[p]}; },
             [](std::size_t p) { return two(0x81 + p / 190, 0x41 + p % 190); });
  // Both names must decode two-byte sequences through the same table.
  for (Encoding e : {Encoding::Gb18030, Encoding::Gbk}) {
    walk_index(e, tables::kGb18030Size, [](std::size_t p) { return char32_t{tables::kGb18030[p]}; },
               [](std::size_t p) {
                 unsigned t = static_cast<unsigned>(p % 190);
                 // Remainder 63 becomes 0x80, stepping over 0x7F, and the last, 189, becomes 0xFE.
                 return two(0x81 + p / 190, t + (t < 0x3F ? 0x40 : 0x41));
               });
  }
  // The four pointers listed here have no single code point to compare. The empty byte string
  // makes the walk skip them, so the placeholder 1 is never compared.
  walk_index(
      Encoding::Big5, tables::kBig5Size,
      [](std::size_t p) { return p == 1133 || p == 1135 || p == 1164 || p == 1166 ? char32_t{1} : tables::kBig5[p]; },
      [](std::size_t p) {
        if (p == 1133 || p == 1135 || p == 1164 || p == 1166) return std::string();
        unsigned t = static_cast<unsigned>(p % 157);
        // Trail bytes come in two runs, 0x40 to 0x7E and 0xA1 to 0xFE: remainder 62 gives 0x7E and
        // 63 gives 0xA1.
        return two(0x81 + p / 157, t + (t < 0x3F ? 0x40 : 0x62));
      });
  // The four Big5 pointers that give two code points.
  std::string out;
  // Pointer 1133 is 7 * 157 + 34, hence lead 0x88 and trail 0x62; 1164 has remainder 65, hence
  // trail 0xA3.
  ASSERT_TRUE(Decoder(Encoding::Big5).decode("\x88\x62\x88\x64\x88\xA3\x88\xA5", out));
  EXPECT_EQ(out, u8(0xCA) + u8(0x304) + u8(0xCA) + u8(0x30C) + u8(0xEA) + u8(0x304) + u8(0xEA) + u8(0x30C));
}

TEST(XmlEncoding, Gb18030FourByteRanges) {
  // Writes a pointer as four bytes by peeling off mixed-radix digits from the last byte up, with
  // radices 10, 126 and 10. For 7457 the digits are 7, 115, 5 and 0, giving 81 35 F4 37.
  auto four = [](std::uint32_t p) {
    std::string s(4, '\0');
    s[3] = static_cast<char>(0x30 + p % 10);
    p /= 10;
    s[2] = static_cast<char>(0x81 + p % 126);
    p /= 126;
    s[1] = static_cast<char>(0x30 + p % 10);
    s[0] = static_cast<char>(0x81 + p / 10);
    return s;
  };
  Decoder d(Encoding::Gb18030);
  for (std::size_t i = 0; i < tables::kGb18030RangesSize; ++i) {
    const auto& r = tables::kGb18030Ranges[i];
    std::string out;
    ASSERT_TRUE(d.decode(four(r.pointer), out)) << r.pointer;
    EXPECT_EQ(out, u8(r.code_point)) << r.pointer;
  }
  std::string out;
  // Covers the pointer with its own code point, both ends of the supplementary planes, and the
  // single byte 0x80, which stands for the euro sign.
  ASSERT_TRUE(d.decode(four(7457) + four(189000) + four(1237575) + "\x80", out));
  EXPECT_EQ(out, u8(0xE7C7) + u8(0x10000) + u8(0x10FFFF) + u8(0x20AC));
  // 39420 falls in the gap below 189000, where U+10000 starts, and 1237576 is one past U+10FFFF.
  EXPECT_FALSE(d.decode(four(39420), out));
  EXPECT_FALSE(d.decode(four(1237576), out));
  EXPECT_FALSE(d.decode("\xFF", out));
}

TEST(XmlEncoding, EveryLabelResolves) {
  ASSERT_GT(encoding_label_count(), 0u);
  for (std::size_t i = 0; i < encoding_label_count(); ++i) {
    const EncodingLabel& l = encoding_label_at(i);
    EXPECT_EQ(encoding_for_label(l.label), l.encoding) << l.label;
    std::string upper(l.label);
    // Only ASCII letters are shifted, by hand, so the result does not depend on the locale.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(encoding_for_label(std::string(" \t") + upper + "\n\f\r"), l.encoding) << l.label;
  }
  struct Case {
    const char* label;
    const char* name;
  };
  const Case cases[] = {{"latin1", "windows-1252"},   {"US-ASCII", "windows-1252"}, {"iso-8859-1", "windows-1252"},
                        {"utf8", "UTF-8"},            {"unicode20utf8", "UTF-8"},   {"sjis", "Shift_JIS"},
                        {"gb2312", "GBK"},            {"x-gbk", "GBK"},             {"big5-hkscs", "Big5"},
                        {"iso-2022-kr", "replacement"}, {"utf-16", "UTF-16LE"},     {"unicodefffe", "UTF-16BE"},
                        {"csisolatinhebrew", "ISO-8859-8"}, {"logical", "ISO-8859-8-I"}, {"koi8-ru", "KOI8-U"}};
  for (const Case& c : cases) {
    auto e = encoding_for_label(c.label);
    ASSERT_TRUE(e) << c.label;
    EXPECT_EQ(encoding_name(*e), c.name) << c.label;
  }
  // White space is trimmed at the ends but not inside a label, and a no-break space does not count
  // as white space. The literal is split before the 8 because the hex escape would otherwise
  // swallow that digit.
  for (const char* bad : {"", " ", "utf-7", "latin 1", "utf\xC2\xA0" "8", "windows-1252x"})
    EXPECT_FALSE(encoding_for_label(bad)) << bad;
}

TEST(XmlEncoding, SpecialDecodersAndFailures) {
  std::string out;
  ASSERT_TRUE(Decoder(Encoding::XUserDefined).decode("a\x80\xFF", out));
  EXPECT_EQ(out, std::string("a") + u8(0xF780) + u8(0xF7FF));
  out.clear();
  EXPECT_TRUE(Decoder(Encoding::Replacement).decode("", out));
  EXPECT_FALSE(Decoder(Encoding::Replacement).decode("a", out));
  // The length is given because the literal holds a NUL. Even well-formed UTF-16 is refused by
  // this decoder.
  EXPECT_FALSE(Decoder(Encoding::Utf16Le).decode(std::string_view("a\0", 2), out));
  EXPECT_EQ(Decoder(Encoding::Utf16Le).error_text(), "cannot decode input using UTF-16LE");
  // KOI8-U from the current index (U+045E and U+040E).
  out.clear();
  ASSERT_TRUE(Decoder(Encoding::Koi8U).decode("\xAE\xBE", out));
  EXPECT_EQ(out, u8(0x45E) + u8(0x40E));
  struct Bad {
    Encoding e;
    const char* bytes;
  };
  // Besides unmapped bytes, these are sequences cut short, a trail byte out of range, two
  // ISO-2022-JP escapes with nothing between them, and half of a two-byte character.
  const Bad bad[] = {{Encoding::Iso8859_3, "\xA5"}, {Encoding::Windows874, "\xDB"}, {Encoding::Utf8, "\xC3"},
                     {Encoding::ShiftJis, "\x81"},  {Encoding::ShiftJis, "\xA0"},   {Encoding::EucJp, "\xA1"},
                     {Encoding::EucKr, "\x80"},      {Encoding::Big5, "\x81\x20"},   {Encoding::Gb18030, "\x81\x30\x81"},
                     {Encoding::Iso2022Jp, "\x1B(B\x1B(B"}, {Encoding::Iso2022Jp, "\x0E"}, {Encoding::Iso2022Jp, "\x1B$Bx"}};
  for (const Bad& b : bad) {
    std::string o = "keep";
    EXPECT_FALSE(Decoder(b.e).decode(b.bytes, o)) << encoding_name(b.e) << " " << b.bytes;
    EXPECT_EQ(o, "keep");
  }
  // Views: ASCII passes through untouched, other bytes go to the scratch string.
  std::string scratch;
  Decoder w(Encoding::Windows1252);
  std::string_view ascii = "plain";
  // Comparing the data pointers proves that no copy was made.
  EXPECT_EQ(w.decode_view(ascii, scratch)->data(), ascii.data());
  EXPECT_EQ(*w.decode_view("\x80", scratch), u8(0x20AC));
  EXPECT_EQ(*w.decode_view("\x81", scratch), u8(0x81));
  std::string roman;
  // Walks ASCII, Roman, half-width katakana and two-byte modes in one input. The line feed returns
  // to ASCII, otherwise the final "~" would be read as half a pair.
  ASSERT_TRUE(Decoder(Encoding::Iso2022Jp).decode("a\x1B(J\\~\x1B(I!\x1B$B$\"\n~", roman));
  EXPECT_EQ(roman, std::string("a") + u8(0xA5) + u8(0x203E) + u8(0xFF61) + u8(0x3042) + "\n~");
}

// The text glibc's iconv gives for the same bytes.
std::string iconv(const std::string& from, const std::string& to, const std::string& bytes) {
  char in_path[] = "/tmp/quvex_iconv_XXXXXX";
  int fd = ::mkstemp(in_path);
  if (fd < 0) return "mkstemp failed";
  FILE* f = ::fdopen(fd, "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  std::string cmd = "iconv -f " + from + " -t " + to + " " + in_path;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for iconv to finish, so the input file is removed only after the command is done
  // with it.
  int rc = ::pclose(p);
  ::unlink(in_path);
  // Failure comes back as ordinary text, so callers have to compare against it or against a known
  // result.
  return rc == 0 ? out : "iconv failed";
}

TEST(XmlEncoding, DocumentsDecodeAsIconvDecodesThem) {
  const std::string japanese =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><doc>日本語のテキスト、カタカナ・ひらがな。"
      "東京都渋谷区 ｶﾀｶﾅ ＡＢＣ１２３ ①②③ ㈱ 髙 ∑√ 〒</doc>";
  const std::string western = "<doc>Café crème, “quotes”, €100 – naïve Œuvre ž Ÿ ‰ ™ ¤ ¦ ¨ © ª « ¬ ® ¯ ° ± ² ³ µ ¶ · ¸ ¹ º » ¼ ½ ¾ ¿ ÷ ÿ</doc>";
  const std::string chinese =
      "<doc>中华人民共和国 简体中文 繁體中文 € ¥ 𠀀 𪚥 😀 ㄅㄆ ①⑩ 〇 —— …… ·</doc>";
  struct Case {
    Encoding e;
    const char* iconv_name;
    const std::string* text;
  };
  // CP932 is the iconv name used because the Japanese text has characters such as ① and 髙 that
  // plain Shift_JIS lacks.
  const Case cases[] = {{Encoding::ShiftJis, "CP932", &japanese},
                        {Encoding::Windows1252, "CP1252", &western},
                        {Encoding::Gb18030, "GB18030", &chinese}};
  for (const Case& c : cases) {
    std::string bytes = iconv("UTF-8", c.iconv_name, *c.text);
    ASSERT_NE(bytes, "iconv failed") << c.iconv_name;
    // If the bytes equalled the UTF-8 text, the conversion would have done nothing and the
    // comparison below would prove little.
    ASSERT_NE(bytes, *c.text);
    std::string oracle = iconv(c.iconv_name, "UTF-8", bytes);
    std::string ours;
    ASSERT_TRUE(Decoder(c.e).decode(bytes, ours)) << c.iconv_name;
    EXPECT_EQ(ours, oracle) << c.iconv_name;
    EXPECT_EQ(ours, *c.text) << c.iconv_name;
  }
  // Every defined windows-1252 byte at once.
  std::string all;
  // The five bytes left out have no character in iconv's CP1252, while this decoder maps them to
  // control characters, as 0x81 to U+0081 above.
  for (int b = 0x20; b < 0x100; ++b)
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all.push_back(static_cast<char>(b));
  std::string ours;
  ASSERT_TRUE(Decoder(Encoding::Windows1252).decode(all, ours));
  EXPECT_EQ(ours, iconv("CP1252", "UTF-8", all));
}

}  // namespace
