/*
 * Checks the character rules of XML text: which characters are allowed, how a refused one is
 * reported, and how escaping and reference resolving undo each other. Scans that work in 16-byte
 * blocks get the same byte at many places and text lengths, so that the block edges and the rest
 * after the last block are covered. Expected results come from tables or from a plain loop over
 * the bytes, and error texts are compared word for word where they are fixed.
 */
#include "xml/chars.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace {

using namespace quvex::xml;

std::string u8(char32_t c) {
  std::string s;
  quvex::utf8::append(s, c);
  return s;
}

TEST(XmlChars, CharacterSetBoundaries) {
  struct Case {
    char32_t c;
    bool ok;
  };
  // U+FFFD, U+FFFE and U+FFFF are encoded as EF BF BD, EF BF BE and EF BF BF, so only the third
  // byte parts the allowed one from the two refused.
  const Case cases[] = {
      {0x09, true},    {0x0A, true},     {0x0D, true},   {0x20, true},     {0x00, false},    {0x01, false},
      {0x08, false},   {0x0B, false},    {0x0C, false},  {0x0E, false},    {0x1F, false},    {0x7F, true},
      {0xD7FF, true},  {0xE000, true},   {0xFFFD, true}, {0xFFFE, false},  {0xFFFF, false},  {0x10000, true},
      {0x10FFFF, true}, {0xFEFF, true},  {0xEFBF, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_xml_char(c.c), c.ok) << std::hex << static_cast<unsigned>(c.c);
    // The same character at every position of a wide-scan block, and after one.
    for (std::size_t pad : {0u, 5u, 15u, 16u, 31u}) {
      // With a pad of 15, a character of several bytes starts in one block and ends in the next.
      // The padding is ASCII, so the expected byte offset below is the pad itself.
      std::string text = std::string(pad, 'a') + u8(c.c) + "tail";
      EXPECT_EQ(is_xml_text(text), c.ok) << std::hex << static_cast<unsigned>(c.c) << " at " << pad;
      auto f = find_non_xml_char(text);
      if (!c.ok) {
        ASSERT_TRUE(f);
        EXPECT_EQ(f->offset, pad);
        EXPECT_EQ(f->code_point, c.c);
      }
    }
  }
  EXPECT_TRUE(is_xml_text(""));
  // EF BF BD is U+FFFD; an EF at the very end of a text is not read past.
  EXPECT_TRUE(is_xml_text("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(XmlChars, ChecksNameTheFirstFaultWithTheirWording) {
  // The literal is split because b is a hex digit and would otherwise become part of the escape.
  auto r = check_xml_chars("a\x01" "b", "PO msgid");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_message());
  EXPECT_EQ(r.error().text(), "PO msgid contains U+0001, which is not permitted in XML 1.0");
  // Two refused characters, of which the report names the one that comes first.
  auto first = check_xml_chars("x\x08y" + u8(0xFFFF), "PO msgstr");
  EXPECT_EQ(first.error().text(), "PO msgstr contains U+0008, which is not permitted in XML 1.0");
  EXPECT_EQ(check_xml_chars(u8(0xFFFE), "L").error().text(), "L contains U+FFFE, which is not permitted in XML 1.0");
  EXPECT_TRUE(check_xml_chars("", "L").ok());
  EXPECT_EQ(check_event_chars("ok\x01", "XML text").error().text(),
            "XML text contains character U+0001, which is not permitted in XML 1.0");
  EXPECT_EQ(check_char_reference(0x1).error().text(),
            "XML character reference contains character U+0001, which is not permitted in XML 1.0");
  EXPECT_TRUE(check_char_reference(0x10FFFF).ok());
  std::string s;
  // Code points are padded to four digits, as in U+0001 above, but longer ones are not cut: this
  // one has six.
  append_code_point(s, 0x10FFFF);
  EXPECT_EQ(s, "U+10FFFF");
}

// The reader's one-pass shortcut may only answer true where the full checks would pass and
// change nothing: each byte value, alone and inside the 16-byte blocks of the vector loop.
TEST(XmlChars, PlainAsciiOnlyWhereTheFullChecksPass) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // 0x7F counts as printable here, in line with the table above, where U+007F is an allowed XML
    // character.
    const bool printable = b >= 0x20 && b < 0x80, line = b == '\t' || b == '\n' || b == '\r';
    for (std::size_t length : {1u, 15u, 16u, 17u, 31u, 40u}) {
      for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
        std::string s(length, 'a');
        s[at] = c;
        EXPECT_EQ(is_plain_ascii(s, true, 0), printable || line) << b << " " << length << " " << at;
        // With false the tab and the line breaks are refused, and the last argument names one more
        // byte to refuse. In the call above it is 0, which is not printable anyway, so it takes
        // nothing away.
        EXPECT_EQ(is_plain_ascii(s, false, '&'), printable && c != '&') << b << " " << length << " " << at;
        if (is_plain_ascii(s, true, 0)) {
          EXPECT_TRUE(quvex::utf8::is_valid(s) && is_xml_text(s)) << b;
        }
      }
    }
  }
  EXPECT_TRUE(is_plain_ascii("", false, '&'));
}

TEST(XmlChars, ReferenceTable) {
  struct Case {
    const char* name;
    const char* text;   // the replacement, or null when refused
    const char* error;  // prefix of the message when refused
  };
  // The names are what stands between "&" and ";". The number 4294967296 and its hex form
  // 100000000 are 2^32, one more than 32 bits can hold, so they must not wrap around. "#1" is
  // resolved here although U+0001 is refused by check_char_reference. Names such as "xt", "amq"
  // and "quoT" have the length of a known entity and differ from it in one letter.
  const Case cases[] = {
      {"#x41", "A", nullptr},
      {"#65", "A", nullptr},
      {"#x1F600", "\xF0\x9F\x98\x80", nullptr},
      {"#xaBcD", "\xEA\xAF\x8D", nullptr},
      {"#1", "\x01", nullptr},  // not checked here
      {"#x10FFFF", "\xF4\x8F\xBF\xBF", nullptr},
      {"#X41", nullptr, "invalid XML character reference: "},
      {"#0", nullptr, "invalid XML character reference: "},
      {"#x0000", nullptr, "invalid XML character reference: "},
      {"#xD800", nullptr, "invalid XML character reference: "},
      {"#xDFFF", nullptr, "invalid XML character reference: "},
      {"#x110000", nullptr, "invalid XML character reference: "},
      {"#4294967296", nullptr, "invalid XML character reference: "},
      {"#x100000000", nullptr, "invalid XML character reference: "},
      {"#", nullptr, "invalid XML character reference: "},
      {"#x", nullptr, "invalid XML character reference: "},
      {"#+65", nullptr, "invalid XML character reference: "},
      {"#x-41", nullptr, "invalid XML character reference: "},
      {"#-65", nullptr, "invalid XML character reference: "},
      {"#6a", nullptr, "invalid XML character reference: "},
      {"lt", "<", nullptr},
      {"gt", ">", nullptr},
      {"amp", "&", nullptr},
      {"apos", "'", nullptr},
      {"quot", "\"", nullptr},
      {"LT", nullptr, "unresolved XML entity reference: &LT;"},
      {"xt", nullptr, "unresolved XML entity reference: &xt;"},
      {"lg", nullptr, "unresolved XML entity reference: &lg;"},
      {"amq", nullptr, "unresolved XML entity reference: &amq;"},
      {"quoT", nullptr, "unresolved XML entity reference: &quoT;"},
      {"apo", nullptr, "unresolved XML entity reference: &apo;"},
      {"nbsp", nullptr, "unresolved XML entity reference: &nbsp;"},
      {"", nullptr, "unresolved XML entity reference: &;"},
      {"\xC3\xA9", nullptr, "unresolved XML entity reference: &\xC3\xA9;"},
      {"a\xFF", nullptr, "cannot decode XML entity: cannot decode input using UTF-8"},
  };
  Decoder utf8;
  for (const Case& c : cases) {
    // The text put in beforehand shows that a good call appends and a refused one leaves the
    // output as it was.
    std::string out = "pre";
    auto r = unescape_xml_text(c.name, utf8, out);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
      EXPECT_EQ(out, std::string("pre") + c.text) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_TRUE(r.error().is_message());
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << c.name << ": " << r.error().text();
      EXPECT_EQ(out, "pre");
    }
  }
}

// The scan goes 16 bytes at a time, short texts in two overlapping loads: each escaped byte at
// every place of texts that end inside, at and past a block, with others before and after it,
// against the escaping written byte by byte.
TEST(XmlChars, EscapingFindsEveryByteAtEveryPlace) {
  const std::pair<char, std::string_view> kEscapes[] = {{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'"', "&quot;"}};
  for (std::size_t len = 1; len <= 40; ++len)
    for (std::size_t at = 0; at < len; ++at)
      for (const auto& [c, rep] : kEscapes) {
        std::string t(len, 'a');
        t[at] = c;
        // 17 bytes on is always in a later block, so the scan has to go on correctly after its
        // first find.
        if (at + 17 < len) t[at + 17] = '"';
        // A second one close by: the short texts' two loads overlap there.
        if (at >= 3) t[at - 3] = '>';
        if (at + 5 < len && at + 5 != at + 17) t[at + 5] = '&';
        std::string want;
        for (char x : t) {
          // The slow reference: each byte stands for itself unless the table replaces it. For
          // length 4, place 3 and "<" the text is ">aa<", which becomes "&gt;aa&lt;", 10 bytes.
          std::string_view r(&x, 1);
          for (const auto& [e, er] : kEscapes)
            if (x == e) r = er;
          want.append(r);
        }
        std::string got = "pre";
        append_xml_escaped(got, t);
        ASSERT_EQ(got, "pre" + want) << len << " " << at << " " << c;
        ASSERT_EQ(xml_escaped_size(t), want.size()) << len << " " << at << " " << c;
      }
}

TEST(XmlChars, EscapingRoundTripsThroughTheReferenceTable) {
  EXPECT_EQ([] { std::string s; append_xml_escaped(s, "<&'\""); return s; }(), "&lt;&amp;&apos;&quot;");
  const std::string texts[] = {"", "plain", "a\nb\tc\rd", "<>&'\"", "x<y>z & 'q' \"w\"", "\xC3\xA9<\xF0\x9F\x98\x80"};
  Decoder utf8;
  for (const std::string& t : texts) {
    std::string esc;
    append_xml_escaped(esc, t);
    EXPECT_EQ(xml_escaped_size(t), esc.size()) << t;
    // Undo the escaping with the reference resolver.
    std::string back;
    for (std::size_t i = 0; i < esc.size(); ++i) {
      if (esc[i] != '&') {
        back.push_back(esc[i]);
        continue;
      }
      std::size_t semi = esc.find(';', i);
      ASSERT_NE(semi, std::string::npos);
      // Passes the name without "&" and ";". For "&lt;" at i = 0 the semicolon is at 3, so the
      // view starts at 1 and is 2 long. Setting i to the semicolon lets the loop step go past it.
      ASSERT_TRUE(unescape_xml_text(std::string_view(esc).substr(i + 1, semi - i - 1), utf8, back).ok());
      i = semi;
    }
    EXPECT_EQ(back, t);
  }
}

TEST(XmlChars, KeyNormalisations) {
  // Letters become lower case, and the spaces and the hyphen each become one underscore. Nothing
  // is trimmed, and the tab in the next case stays a tab.
  EXPECT_EQ(normalize_name_key(" A-b "), "_a_b_");
  EXPECT_EQ(normalize_name_key("\tX"), "\tx");
}

}  // namespace
