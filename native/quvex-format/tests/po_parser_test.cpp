/*
 * Exercises the PO parser on small catalogs written to a private directory, along with the helpers
 * for flags, references, unit ids and header metadata. Most parser tests write bytes through
 * PoDir, read them back with parse_all and compare either the entries or the exact error text. The
 * reuse test instead drives PoParser by hand, filling one entry again and again. The helper tests
 * call their functions directly and need no catalog on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/plural_extensions.hpp"
#include "po/po_metadata.hpp"
#include "po/po_parser.hpp"
#include "po/po_text.hpp"
#include "po/unit_id_encoding.hpp"
#include "po_fixture.hpp"

namespace quvex::po {
namespace {

using testing_support::parse_all;
using testing_support::PoDir;

// Every failure of the parser, byte for byte, with the location it names.
TEST(PoParser, LocatedMessages) {
  struct Case {
    std::string input;
    std::string message;  // after "{path}:"
  };
  // One byte over the limit by itself; the case below puts \xFF in front, so both faults are
  // present and the message shows which check comes first.
  const std::string big(1048577, 'a');
  // Indexes in the UTF-8 messages count bytes from the start of the line: the seven bytes of
  // msgid, space and quote put the bad byte at index 7, and msgstr moves it to 8. The length given
  // is that of the valid start of the sequence, so E2 82 followed by x reports 2 bytes.
  // "Incomplete" is for input that ends inside a character. The escape \x100000000 and the index
  // 4294967296 both need more than 32 bits, but the index is reported as unsupported syntax.
  const Case cases[] = {
      {"msgid \"\xC3\"\n", "1: PO input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 7"},
      {"msgid \"a\"\nmsgstr \"\xE2\x82", "2: PO input is not valid UTF-8: incomplete utf-8 byte sequence from index 8"},
      {"msgid \"\xE2\x82x\"\n", "1: PO input is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 7"},
      {"msgid \"\xF0\x9F\x98x\"\n", "1: PO input is not valid UTF-8: invalid utf-8 sequence of 3 bytes from index 7"},
      {"msgid \"\xED\xA0\x80\"\n", "1: PO input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 7"},
      // The line limit is checked before the UTF-8 rule.
      {"\xFF" + big + "\n", "1: PO physical line exceeds the 1048576-byte content limit"},
      {"msgid \"\\x\"\n", "1: PO hexadecimal escape has no digits"},
      {"msgid \"\\x110000\"\n", "1: PO escape does not encode a Unicode scalar value: U+110000"},
      {"msgid \"\\xD800\"\n", "1: PO escape does not encode a Unicode scalar value: U+D800"},
      {"msgid \"\\x100000000\"\n", "1: invalid PO escape: number too large to fit in target type"},
      {"msgid \"a\\\"\n", "1: PO string ends with an escape prefix"},
      {"msgid \"a\" # note\n", "1: invalid PO string literal: \"\\\"a\\\" # note\""},
      {"msgid a\n", "1: invalid PO string literal: \"a\""},
      {"\n\nmsgid\"a\"\n", "3: unsupported PO syntax: \"msgid\\\"a\\\"\""},
      {"msgstr[ 1] \"x\"\n", "1: unsupported PO syntax: \"msgstr[ 1] \\\"x\\\"\""},
      {"msgstr[-1] \"x\"\n", "1: unsupported PO syntax: \"msgstr[-1] \\\"x\\\"\""},
      {"msgstr[4294967296] \"x\"\n", "1: unsupported PO syntax: \"msgstr[4294967296] \\\"x\\\"\""},
      {"msgstr[0] x\n", "1: unsupported PO syntax: \"msgstr[0] x\""},
      {"foo\n", "1: unsupported PO syntax: \"foo\""},
  };
  PoDir dir;
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own name, and the path is part of the expected message.
    std::string path = dir.write("c" + std::to_string(n++) + ".po", c.input);
    auto r = parse_all(path);
    ASSERT_TRUE(r.error.has_value()) << c.message;
    EXPECT_TRUE(r.error->is_message());
    EXPECT_EQ(r.error->text(), path + ":" + c.message);
  }
  auto r = parse_all(dir.write("cont.po", "msgid \"a\"\n\n\"b\"\n"));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text(), "PO continuation appears before a field");
}

// UTF-8 is checked over the read buffer at once: a character cut by the 64 KiB read boundary is
// whole, and a fault after many valid lines or in a later buffer is still found at its line.
TEST(PoParser, Utf8AcrossReadBuffers) {
  constexpr std::size_t kBuffer = 65536;
  struct Case {
    std::size_t char_at;  // file offset of the character's first byte
    std::string bytes;
    bool valid;
  };
  // Offsets just below kBuffer cut the character at different places: a three-byte character at
  // kBuffer - 1 leaves one byte in the first buffer and two in the next, while at kBuffer - 2 it
  // is split two and one. The others put a character or fault before the boundary or well inside a
  // later buffer.
  const Case cases[] = {
      {kBuffer - 1, "\xE2\x82\xAC", true}, {kBuffer - 2, "\xE2\x82\xAC", true},
      {kBuffer - 3, "\xF0\x9F\x98\x80", true}, {kBuffer - 1, "\xE2\x82x", false},
      {kBuffer - 2, "\xC3x", false}, {kBuffer + 40, "\xE2\x82\xAC", true},
      {kBuffer + 40, "\xFF", false}, {3 * kBuffer + 7, "\xED\xA0\x80", false},
      {400, "\xC3", false},
  };
  PoDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const std::string head = "msgid \"";
    // Bytes that must come before the msgid line so that the tested character lands exactly at
    // char_at.
    const std::size_t fill = c.char_at - head.size();
    std::string text;
    std::uint64_t lines = 0;
    // Each pass adds a 64-byte comment line and stops with 3 to 66 bytes left, so the subtraction
    // in the padding line below cannot go under zero. For char_at 400, fill is 393: six passes
    // give 384 bytes, and the padding line takes the other 9.
    while (text.size() + 66 < fill) {
      text += "# " + std::string(61, 'c') + "\n";
      ++lines;
    }
    text += "#" + std::string(fill - text.size() - 2, 'c') + "\n";
    // The second entry shows that parsing goes on correctly after the tested character.
    text += head + c.bytes + "\"\nmsgstr \"\xC3\xA9\"\n\n# " + std::string(200, 'd') + "\nmsgid \"z\"\n";
    // Adds the padding line and the msgid line, so lines is now the number of the line holding the
    // character: 6 + 2 = 8 for char_at 400.
    lines += 2;
    const std::string path = dir.write("u" + std::to_string(n++) + ".po", text);
    auto r = parse_all(path);
    if (c.valid) {
      ASSERT_FALSE(r.error) << c.char_at << ": " << r.error->text();
      ASSERT_EQ(r.entries.size(), 2u);
      EXPECT_EQ(r.entries[0].msgid, c.bytes);
      EXPECT_EQ(r.entries[0].msgstr, "\xC3\xA9");
      EXPECT_EQ(r.entries[1].msgid, "z");
    } else {
      ASSERT_TRUE(r.error) << c.char_at;
      // Only the location and the start of the message are compared, as the rest depends on the
      // broken bytes.
      EXPECT_NE(r.error->text().find(path + ":" + std::to_string(lines) + ": PO input is not valid UTF-8: "),
                std::string::npos)
          << r.error->text();
    }
  }
}

TEST(PoParser, LineLimitBoundaryAndBom) {
  PoDir dir;
  // One "#" and 1048575 x's make 1048576 bytes. The CR LF added below is not counted as content.
  const std::string content = "#" + std::string(1048575, 'x');  // exactly the limit
  auto ok = parse_all(dir.write("a.po", content + "\r\nmsgid \"a\"\n"));
  EXPECT_FALSE(ok.error) << ok.error->text();
  ASSERT_EQ(ok.entries.size(), 1u);
  // A byte order mark on line 1 does not count.
  auto bom = parse_all(dir.write("b.po", "\xEF\xBB\xBF" + content + "\r\nmsgid \"a\"\n"));
  EXPECT_FALSE(bom.error);
  auto over = parse_all(dir.write("c.po", content + "x\r\n"));
  ASSERT_TRUE(over.error);
  EXPECT_NE(over.error->text().find(":1: PO physical line exceeds"), std::string::npos);
  // Narrow limits are data: the same rules at a small size, and the entry's cumulative bound.
  PoLimits small{16, 40};
  // The line is 18 bytes long: six for msgid and the space, twelve for the quoted digits.
  auto line = parse_all(dir.write("d.po", "msgid \"0123456789\"\n"), small);
  ASSERT_TRUE(line.error);
  EXPECT_NE(line.error->text().find("16-byte content limit"), std::string::npos);
  auto entry = parse_all(dir.write("e.po", "#\n\nmsgid \"012345\"\nmsgstr \"\"\n\"0123456\"\n\"012\"\n"), small);
  ASSERT_TRUE(entry.error);
  EXPECT_EQ(entry.error->text(), dir.dir() + "/e.po:6: PO entry starting on line 3 exceeds the 40-byte cumulative raw-input limit");
  // Without the last continuation the fields take 35 bytes, and the blank line then ends the entry
  // below the bound.
  auto fits = parse_all(dir.write("f.po", "msgid \"012345\"\nmsgstr \"\"\n\"0123456\"\n\n"), small);
  EXPECT_FALSE(fits.error);
}

TEST(PoParser, EntriesAndRules) {
  PoDir dir;
  // One catalog that packs many rules together, with LF and CR LF line ends mixed. The line
  // holding only U+3000 counts as blank and ends the first entry, and the no-break space after the
  // last string is ignored as white space.
  const std::string text =
      "\xEF\xBB\xBF# lone comment\r\n"
      "\r\n"
      "# translator\r\n"
      "#. extracted\n"
      "#: src/a.c:12 C:\\dir\\b.c:7 a:b file:\n"
      "#, fuzzy, c-format\n"
      "#, c-format\n"
      "#| msgid \"old\"\n"
      "msgctxt \"\"\n"
      "msgid \"\\1234\\0\\q\\x41\\x42\\xe9\"\n"
      "\"\\t\\\\\"\n"
      "msgid_plural \"many\"\n"
      "msgstr[+1] \"one\"\n"
      "msgstr[0]\"zero\"\n"
      "# a comment does not end the field\n"
      "\"!\"\n"
      "msgstr[1] \"uno\"\n"
      "\xE3\x80\x80\n"
      "msgid \"a\"\nmsgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"\n"
      "\n"
      "#~ msgid \"gone\"\n"
      "#~ msgstr \"x\"\n"
      "#~ whatever\n"
      "#~ #\n"
      "\n"
      "msgid \"last\"\xC2\xA0";
  auto r = parse_all(dir.write("rules.po", text));
  ASSERT_FALSE(r.error) << r.error->text();
  // The lone comment makes no entry, and neither does msgid "a": with no blank line before msgid
  // "c", the later fields replace the earlier ones.
  ASSERT_EQ(r.entries.size(), 4u);
  const PoEntry& e = r.entries[0];
  // The comment between two strings is collected, yet "!" still continues msgstr[0].
  EXPECT_EQ(e.translator_comments, (std::vector<std::string>{"translator", "a comment does not end the field"}));
  EXPECT_EQ(e.extracted_comments, std::vector<std::string>{"extracted"});
  // Only digits after the last colon become a line number. The drive colon and "a:b" therefore
  // stay in the path, while a trailing colon, as in "file:", is dropped and leaves the line empty.
  EXPECT_EQ(e.references, (std::vector<PoReference>{{"src/a.c", "12"}, {"C:\\dir\\b.c", "7"}, {"a:b", ""}, {"file", ""}}));
  // Flags from several lines are joined in order, and duplicates are kept.
  EXPECT_EQ(e.flags, (std::vector<std::string>{"fuzzy", "c-format", "c-format"}));
  EXPECT_EQ(e.previous, std::vector<std::string>{"msgid \"old\""});
  // An empty msgctxt is present but empty, which differs from having none.
  ASSERT_TRUE(e.msgctxt.has_value());
  EXPECT_EQ(*e.msgctxt, "");
  // An octal escape takes at most three digits, so \1234 is S followed by 4. \q keeps its letter,
  // and \xe9 names the code point U+00E9, stored as two UTF-8 bytes. The explicit length 10 keeps
  // the NUL inside the string.
  EXPECT_EQ(e.msgid, std::string("S4\0qAB\xC3\xA9\t\\", 10));
  EXPECT_EQ(e.msgid_plural, "many");
  // Forms are ordered by index, not by place in the catalog. [+1] and [1] are the same index, and
  // the later "uno" replaces "one".
  EXPECT_EQ(e.msgstr_plural, (PoPluralTexts{{0, "zero!"}, {1, "uno"}}));
  EXPECT_EQ(e.msgid_line, 10u);
  EXPECT_FALSE(e.obsolete);
  EXPECT_EQ(r.entries[1].msgid, "c");
  EXPECT_EQ(r.entries[1].msgstr, "d");
  // Unknown text after "#~" is skipped without an error, and "#~ #" adds an empty translator
  // comment.
  EXPECT_TRUE(r.entries[2].obsolete);
  EXPECT_EQ(r.entries[2].msgid, "gone");
  EXPECT_EQ(r.entries[2].translator_comments, std::vector<std::string>{""});
  EXPECT_EQ(r.entries[3].msgid, "last");  // final entry without a trailing line end
}

TEST(PoParser, EmptyAndCommentOnlyInputs) {
  PoDir dir;
  for (const std::string text : {"", "\n\n  \n", "# only\n#, fuzzy\n", "a\rb\rc"}) {
    auto r = parse_all(dir.write("e.po", text));
    if (text == "a\rb\rc") {
      // CR alone does not end a line: the whole file is one physical line.
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->text(), dir.dir() + "/e.po:1: unsupported PO syntax: \"a\\rb\\rc\"");
      continue;
    }
    EXPECT_FALSE(r.error);
    // Comments and flags with no message after them are dropped.
    EXPECT_TRUE(r.entries.empty());
  }
}

// One entry reused across a catalog must read as fresh entries do: no reference, comment or form
// of an earlier entry may stay behind, whatever the counts do from entry to entry.
TEST(PoParser, ReusedEntryReadsAsFreshEntries) {
  PoDir dir;
  const std::string path = dir.write("reuse.po",
                                     "#: a.c:1 b.c:2 c.c\n#. x\n#, c-format\nmsgctxt \"k\"\nmsgid \"one\"\nmsgstr \"1\"\n\n"
                                     "#: long/path/to/a/source/file.c:10\nmsgid \"two\"\nmsgstr \"\"\n\n"
                                     "# no references\nmsgid \"three\"\nmsgid_plural \"threes\"\nmsgstr[1] \"b\"\nmsgstr[0] \"a\"\n\n"
                                     "#: dropped.c:5 dropped2.c\n# comments only\n\n"
                                     "#: d.c:4 e.c:\nmsgid \"four\"\nmsgstr \"\"\n\n"
                                     "#: f.c:9\n#~ msgid \"obs\"\n#~ msgstr \"o\"\n\n"
                                     "msgid \"last\"\nmsgstr \"\"\n");
  const testing_support::Parsed fresh = parse_all(path);
  ASSERT_FALSE(fresh.error);
  // The block with only references and a comment yields no entry, so seven blocks give six
  // entries.
  ASSERT_EQ(fresh.entries.size(), 6u);
  // The fresh entries are the yardstick for the loop below, so their references are checked on
  // their own first.
  EXPECT_EQ(fresh.entries[0].references.size(), 3u);
  EXPECT_TRUE(fresh.entries[2].references.empty());
  // The references of the dropped block before this entry must not leak into it.
  EXPECT_EQ(fresh.entries[3].references, (std::vector<PoReference>{{"d.c", "4"}, {"e.c", ""}}));
  EXPECT_TRUE(fresh.entries[5].references.empty());

  auto p = PoParser::open(path);
  ASSERT_TRUE(p.ok());
  // Kept outside the loop on purpose: each call must overwrite whatever the previous entry left in
  // it.
  PoEntry e;
  for (const PoEntry& want : fresh.entries) {
    auto got = p->next_po_entry_into(e);
    ASSERT_TRUE(got.ok() && *got);
    EXPECT_EQ(e, want) << want.msgid;
  }
  // At the end of input the call succeeds with false, so callers must test the value as well as
  // ok().
  auto end = p->next_po_entry_into(e);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  EXPECT_TRUE(e.references.empty());
}

TEST(PoText, FlagsSplitAtLineBreaks) {
  std::vector<std::string> out;
  // Commas and line breaks both separate flags; surrounding white space is trimmed and empty
  // pieces are dropped.
  split_po_flags(" a ,\nmsgid \"x\"\r\n,, fuzzy", out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "msgid \"x\"", "fuzzy"}));
  EXPECT_EQ(non_fuzzy_po_flags("fuzzy, c-format ,fuzzy"), std::vector<std::string>{"c-format"});
  // References split at any white space, ASCII or not; other non-ASCII bytes stay in the path.
  EXPECT_EQ(parse_po_references("a.c:1\xE3\x80\x80" "b\xC3\xA9.c:2 \xC2\xA0\tc\xE3\x80\x81:x"),
            (std::vector<PoReference>{{"a.c", "1"}, {"b\xC3\xA9.c", "2"}, {"c\xE3\x80\x81:x", ""}}));
  // A header line splits at its first colon, so "x: y" survives as a value. Lines without a colon
  // are skipped, and a field with nothing after the colon is kept with an empty value.
  EXPECT_EQ(po_header_pairs("A: 1\r\nno colon\n B :x: y \nC:"),
            (StringMap{{"A", "1"}, {"B", "x: y"}, {"C", ""}}));
}

// A unit's references text reads as the catalog's references line does once its commas are
// spaces: each separator (ASCII and other white space, a comma, a run of them) and each byte
// that only looks like one (a control byte, a non-space character above ASCII, a broken
// sequence) at every place of texts around the sixteen-byte steps of the scan.
TEST(PoText, ReferenceTextReadsAsTheLineWithCommasAsSpaces) {
  const std::string pieces[] = {" ", "\t", "\n", ",", ", ", " ,\r\n", "\xC2\xA0", "\xE3\x80\x80",
                                "\x01", "\x1F", "\xC3\xA9", "\xE3\x80\x81", "\xC3", "\xFF", ":", ":7"};
  // Lengths up to 40 cover texts shorter than one sixteen-byte step, two full steps, and a
  // remainder after them.
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (const std::string& piece : pieces) {
        std::string text = std::string(at, 'a') + piece + std::string(n - at, 'b');
        // A colon in the middle tests the split between path and line near a separator: with n =
        // 6, at = 4 and a space, the text is "aaa: bb". It may also overwrite a byte of the piece,
        // which gives further broken sequences.
        if (n > 4) text[n / 2] = ':';
        std::string spaced = text;
        std::replace(spaced.begin(), spaced.end(), ',', ' ');
        // Both lists start with an entry, so the two functions are also compared on how they treat
        // what is already there.
        std::vector<PoReference> got{{"kept", "1"}};
        parse_po_reference_text(text, got);
        std::vector<PoReference> want{{"kept", "1"}};
        parse_po_references(spaced, want);
        ASSERT_EQ(got, want) << "text \"" << text << "\"";
      }
    }
  }
}

TEST(UnitIdEncoding, Cases) {
  const std::string p(kUnitIdPrefix);
  // The id is the prefix followed by two lowercase hex digits for each UTF-8 byte. Decoding takes
  // either case.
  EXPECT_EQ(encode_unit_id("a"), p + "61");
  EXPECT_EQ(encode_unit_id("\xC3\xA9"), p + "c3a9");
  EXPECT_EQ(decode_unit_id(p + "4142"), "AB");
  EXPECT_EQ(decode_unit_id(p + "4a42"), "JB");
  EXPECT_EQ(decode_unit_id(p + "4A42"), "JB");
  // Decoding is strict: it refuses a bare prefix, an odd number of digits, characters that are not
  // hex, and a prefix in different letter case. It also refuses decoded bytes that are not UTF-8
  // or that hold a character XML 1.0 forbids, here U+0001 and U+FFFE.
  for (const std::string& bad : {p, p + "414", p + "4g", p + "41 ", std::string("QUVEX-unit-id-v1:41"), p + "ff", p + "01", p + "efbfbe"})
    EXPECT_FALSE(decode_unit_id(bad).has_value()) << bad;
  // Encoding does not check its input, so an id with a forbidden character encodes but does not
  // decode.
  EXPECT_EQ(decode_unit_id(encode_unit_id("\x01")), std::nullopt);
  for (const std::string id : {"x", "a b\tc", "\xF0\x9F\x98\x80#2", "k[3]"}) EXPECT_EQ(decode_unit_id(encode_unit_id(id)), id);
}

TEST(PoMetadata, EncodeAndParse) {
  // A header field given twice is read as gettext reads it: the first.
  EXPECT_EQ(encode_po_metadata({{"Language", "de"}, {"Content-Type", "text/plain; charset=UTF-8"}, {"Language", "fr"},
                                {"Language", "it"}}).value(),
            "{\"Content-Type\":\"text/plain; charset=UTF-8\",\"Language\":\"de\"}");
  // Keys are written in byte order, so "B" comes before "a". Control characters below U+0020 are
  // escaped, while the slash, DEL and non-ASCII text are written as they are.
  EXPECT_EQ(encode_po_metadata({{"b", "\t\x01/\x7f\xC3\xA9\"\\"}, {"B", ""}, {"a", "\b\f\n\r"}}).value(),
            "{\"B\":\"\",\"a\":\"\\b\\f\\n\\r\",\"b\":\"\\t\\u0001/\x7f\xC3\xA9\\\"\\\\\"}");
  EXPECT_EQ(encode_po_metadata({}).value(), "{}");
  auto parsed = parse_po_metadata_object(" {\"b\" : \"1\", \"a\":\"\\u00e9\\ud83d\\ude00\", \"b\":\"2\"} ");
  ASSERT_TRUE(parsed.ok());
  // On reading, the last of two equal keys wins, unlike in encode_po_metadata, where the first
  // does. The result is sorted by key, and the surrogate pair is joined into one character.
  EXPECT_EQ(*parsed, (PoFieldList{{"a", "\xC3\xA9\xF0\x9F\x98\x80"}, {"b", "2"}}));
  // The text must be one object whose values are all strings, with no lone surrogate and nothing
  // but white space after it.
  for (const char* bad : {"", "[]", "{\"a\":1}", "{\"a\":\"x\"", "{\"a\":\"\\ud800\"}", "{\"a\":\"x\"} x", "{,}"})
    EXPECT_FALSE(parse_po_metadata_object(bad).ok()) << bad;
  // The text written parses back to the same fields.
  PoFieldList fields{{"X", "a\x01\"b\\\n"}, {"Y", "\xE2\x80\xA8"}};
  EXPECT_EQ(parse_po_metadata_object(encode_po_metadata(fields).value()).value(), fields);
}

TEST(PoMetadata, PluralAndFieldLists) {
  // The plural text alone is not enough: without gettext_index there is no plural.
  EXPECT_FALSE(plural_from_extensions({{"po_msgid_plural", "x"}}));
  auto p = plural_from_extensions({{"gettext_index", "x"}, {"po_msgid_plural", ""}});
  ASSERT_TRUE(p);
  // An empty po_msgid_plural still counts. It moves into variant and leaves the extensions, where
  // gettext_index remains.
  EXPECT_EQ(p->variant, "");
  EXPECT_EQ(p->extensions, (StringMap{{"gettext_index", "x"}}));
  PoFieldList f{{"A", "1"}, {"B", "2"}, {"Content-Type", "x"}};
  set_po_header_defaults(f, std::string("de"));
  // The existing Content-Type is overwritten in its place rather than kept, and the missing fields
  // are added at the end.
  EXPECT_EQ(f, (PoFieldList{{"A", "1"}, {"B", "2"}, {"Content-Type", "text/plain; charset=UTF-8"},
                            {"Content-Transfer-Encoding", "8bit"}, {"Language", "de"}}));
  std::vector<std::string> list{"a"};
  push_unique_string(list, "a");
  push_unique_string(list, "b");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quvex::po
