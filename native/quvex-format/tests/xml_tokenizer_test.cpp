#include "xml/tokenizer.hpp"

#include "xml/chars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quvex::xml;

// Hands out at most `chunk` bytes per fill (more only when asked for a look-ahead), to push every
// construct across buffer boundaries.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  quvex::IoResult<std::string_view> fill(std::size_t want) override {
    copy_.assign(bytes_.substr(pos_, std::max(want, chunk_)));  // a fresh buffer each time
    return std::string_view(copy_);
  }
  void consume(std::size_t n) override { pos_ += n; }
  std::uint64_t remaining() const override { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  std::string copy_;
};

// "kind@offset name|data" per event; an error as "!text"; stops after Eof or 100 events.
std::string dump(ByteSource& src, TokenizerOptions opt = {}) {
  Tokenizer tok(src, opt);
  std::string out;
  for (int i = 0; i < 100; ++i) {
    auto ev = tok.next();
    if (!out.empty()) out += ' ';
    if (!ev) {
      out += '!';
      out += ev.error().display();
      continue;
    }
    out += std::string(event_kind_name(ev->kind)) + "@" + std::to_string(ev->offset);
    if (!ev->name.empty()) out += " " + std::string(ev->name);
    if (!ev->data.empty()) out += "|" + std::string(ev->data) + "|";
    if (ev->kind == EventKind::Eof) break;
  }
  return out;
}

struct Case {
  std::string doc;
  std::string events;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"", "eof@0"},
      {"<a/>", "empty@0 a eof@4"},
      {"<a x='1' y=\"2\">t</a>", "start@0 a| x='1' y=\"2\"| text@15|t| end@16 a eof@20"},
      {"<a b='>'/>", "empty@0 a| b='>'| eof@10"},
      {"<a\n>x\r\ny</a >", "start@0 a|\n| text@4|x\r\ny| end@8 a eof@13"},
      {"<a>x&amp;y&#65;&#x41;&;</a>",
       "start@0 a text@3|x| ref@4 amp text@9|y| ref@10 #65 ref@15 #x41 ref@21 end@23 a eof@27"},
      {"<a>]]> > </a>", "start@0 a text@3|]]> > | end@9 a eof@13"},
      {"<a><![CDATA[<b>&x;]]]></a>", "start@0 a cdata@3|<b>&x;]| end@22 a eof@26"},
      {"<!-- a -- b --><a/>", "comment@0| a -- b | empty@15 a eof@19"},
      {"<!----><a/>", "comment@0 empty@7 a eof@11"},
      {"<?xml version='1.0'?><?pi  some data?><a/>",
       "decl@0 xml|version='1.0'| pi@21 pi|some data| empty@38 a eof@42"},
      {"<?xml-stylesheet x?>", "pi@0 xml-stylesheet|x| eof@20"},
      {"\xEF\xBB\xBF<a/>", "empty@3 a eof@7"},
      {"<!DOCTYPE x [<!ENTITY e \"a>b\"><!-- ' > -->]><x>&e;</x>",
       "doctype@0| x [<!ENTITY e \"a>b\"><!-- ' > -->]| start@44 x ref@47 e end@50 x eof@54"},
      {"<!doctype html><h/>", "doctype@0| html| empty@15 h eof@19"},
      {"</x><a></b>after</a>",
       "end@0 x start@4 a !invalid XML: ill-formed document: expected </a>, found </b> text@11|after| end@16 a eof@20"},
      {"<a><b></b>", "start@0 a start@3 b end@6 b eof@10"},
      {"text<", "text@0|text| !invalid XML: syntax error at byte 5: end of input after \"<\" eof@4"},
      {"< a/>", "!invalid XML: syntax error at byte 0: \"<\" not followed by a name eof@0"},
      {"<a><>", "start@0 a !invalid XML: syntax error at byte 3: \"<\" not followed by a name eof@3"},
      {"<!foo>", "!invalid XML: syntax error at byte 0: unknown markup after \"<!\" eof@0"},
      {"<a>&amp</a>", "start@0 a !invalid XML: syntax error at byte 7: reference not closed by \";\" eof@3"},
      {"<a>&am p;", "start@0 a !invalid XML: syntax error at byte 6: reference not closed by \";\" eof@3"},
      {"<a>&amp", "start@0 a !invalid XML: syntax error at byte 7: end of input inside a reference eof@3"},
      {"<a b='>", "!invalid XML: syntax error at byte 7: end of input inside a tag eof@0"},
      {"<!-- x", "!invalid XML: syntax error at byte 6: end of input inside a comment eof@0"},
      {"<![CDATA[x]>", "!invalid XML: syntax error at byte 12: end of input inside a CDATA section eof@0"},
      {"<?pi", "!invalid XML: syntax error at byte 4: end of input inside a processing instruction eof@0"},
      {"<!DOCTYPE [>", "!invalid XML: syntax error at byte 12: end of input inside a DOCTYPE eof@0"},
      {"<?" "?>", "!invalid XML: syntax error at byte 2: processing instruction without a target eof@0"},
      {"<a></a b>", "start@0 a !invalid XML: syntax error at byte 7: unexpected byte in an end tag eof@3"},
      {"<a></>", "start@0 a !invalid XML: syntax error at byte 5: end tag without a name eof@3"},
      {"<!-", "!invalid XML: syntax error at byte 3: end of input after \"<\" eof@0"},
  };
  return table;
}

TEST(XmlTokenizer, EventDumpTable) {
  for (const Case& c : cases()) {
    SpanSource whole(c.doc);
    EXPECT_EQ(dump(whole), c.events) << c.doc;
    // The same events when every construct straddles buffer boundaries.
    for (std::size_t chunk : {1u, 2u, 3u, 5u}) {
      ChunkedSource small(c.doc, chunk);
      EXPECT_EQ(dump(small), c.events) << c.doc << " in chunks of " << chunk;
    }
  }
}

// A text's `plain` flag comes from the scan that finds its end; it must agree with the full
// check of the text for every byte value, wherever the byte sits among the 16-byte blocks, before
// "<" or "&" or at the end of input, and when the text is gathered across fills.
TEST(XmlTokenizer, TextPlainFlagAgreesWithTheFullCheck) {
  for (int b = 1; b < 256; ++b) {
    if (b == '<' || b == '&') continue;
    for (std::size_t length : {1u, 15u, 16u, 17u, 40u}) {
      for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(b);
        for (const char* after : {"<b/>", "&amp;", ""}) {
          const std::string doc = text + after;
          for (std::size_t chunk : {std::size_t{3}, std::size_t{1024}}) {
            ChunkedSource src(doc, chunk);
            Tokenizer tok(src);
            auto ev = tok.next();
            ASSERT_TRUE(ev.ok());
            ASSERT_EQ(ev->kind, EventKind::Text);
            ASSERT_EQ(ev->data, text);
            EXPECT_EQ(ev->plain, is_plain_ascii(ev->data, true, 0)) << b << " " << length << " " << at << " " << chunk;
          }
        }
      }
    }
  }
}

// A start or empty tag's `plain` flag comes from the scan that skips its quotes to find its end;
// it must agree with the full check of the raw tag for every byte value in the name, in either
// kind of quoted value (where ">" and the other quote must not end anything) and between
// attributes, wherever the byte sits among the 16-byte blocks and when the tag is gathered
// across fills.
TEST(XmlTokenizer, TagPlainFlagAgreesWithTheFullCheck) {
  for (int b = 1; b < 256; ++b) {
    for (std::size_t length : {1u, 15u, 16u, 17u, 40u}) {
      for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
        std::string run(length, 'x');
        run[at] = static_cast<char>(b);
        const bool structural = b == '>' || b == '"' || b == '\'';
        std::vector<std::string> tags;
        if (b != '"') tags.push_back("<t a=\"" + run + "\" c='v'>");
        if (b != '\'') tags.push_back("<t a='" + run + "'/>");
        if (!structural) tags.push_back("<t" + run + " a=\"v\">");
        if (!structural && b != '/') tags.push_back("<t a=\"v\" " + run + "=\"w\"/>");
        for (const std::string& tag : tags) {
          const std::string doc = tag + "tail";
          for (std::size_t chunk : {std::size_t{3}, std::size_t{1024}}) {
            ChunkedSource src(doc, chunk);
            Tokenizer tok(src);
            auto ev = tok.next();
            ASSERT_TRUE(ev.ok()) << tag;
            ASSERT_TRUE(ev->kind == EventKind::StartTag || ev->kind == EventKind::EmptyTag) << tag;
            ASSERT_EQ(ev->raw, tag);
            EXPECT_EQ(ev->plain, is_plain_ascii(ev->raw, false, '&')) << b << " " << tag << " " << chunk;
          }
        }
      }
    }
  }
}

TEST(XmlTokenizer, Options) {
  SpanSource a("<!-- a -- b -->");
  EXPECT_EQ(dump(a, {.check_comments = true}),
            "!invalid XML: syntax error at byte 7: \"--\" inside a comment eof@0");
  SpanSource b("<!-- a--->");
  EXPECT_EQ(dump(b, {.check_comments = true}), "!invalid XML: syntax error at byte 6: \"--\" inside a comment eof@0");
  SpanSource ok("<!-- a- -->");
  EXPECT_EQ(dump(ok, {.check_comments = true}), "comment@0| a- | eof@11");
  SpanSource c("</x>");
  EXPECT_EQ(dump(c, {.error_on_unmatched_end = true}), "!invalid XML: ill-formed document: unexpected </x> eof@4");
}

TEST(XmlTokenizer, BillionLaughsCostsNothing) {
  std::string doc = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    doc += "\">";
  }
  doc += "]><lolz>&lol9;</lolz>";
  SpanSource src(doc);
  Tokenizer tok(src);
  std::vector<EventKind> kinds;
  std::size_t bytes = 0;
  for (;;) {
    auto ev = tok.next();
    ASSERT_TRUE(ev.ok());
    kinds.push_back(ev->kind);
    bytes += ev->raw.size();
    if (ev->kind == EventKind::Eof) break;
    if (ev->kind == EventKind::Reference) {
      EXPECT_EQ(ev->name, "lol9");
    }
  }
  EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::Doctype, EventKind::StartTag, EventKind::Reference,
                                           EventKind::EndTag, EventKind::Eof}));
  EXPECT_EQ(bytes, doc.size());
}

TEST(XmlTokenizer, EncodingDetection) {
  struct Enc {
    std::string doc;
    Encoding enc;
    std::size_t bom;
  };
  using namespace std::literals;
  const Enc cases[] = {
      {"<a/>", Encoding::Utf8, 0},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a/>", Encoding::Utf8, 3},  // the BOM wins
      {"<?xml version=\"1.0\" encoding = \" Shift_JIS \"?><a/>", Encoding::ShiftJis, 0},
      {"<?xml encoding='unknown-label'?><a/>", Encoding::Utf8, 0},
      {"<?xml version='1.0' encoding='utf-16'?><a/>", Encoding::Utf16Le, 0},
      {"\n<?xml version='1.0' encoding='latin1'?><a/>", Encoding::Utf8, 0},  // not at the start
      {"\xFF\xFE<\0a\0/\0>\0"s, Encoding::Utf16Le, 2},
      {"\xFE\xFF\0<\0a\0/\0>"s, Encoding::Utf16Be, 2},
      {"<\0?\0x\0"s, Encoding::Utf16Le, 0},
      {"\0<\0?\0x"s, Encoding::Utf16Be, 0},
  };
  for (const Enc& c : cases) {
    SpanSource src(c.doc);
    Tokenizer tok(src);
    for (int i = 0; i < 3; ++i) (void)tok.next();
    EXPECT_EQ(tok.decoder().name(), encoding_name(c.enc)) << c.doc;
    EXPECT_EQ(tok.bom_length(), c.bom) << c.doc;
  }
}

TEST(XmlTokenizer, AttributeCursor) {
  struct Case {
    const char* region;
    const char* result;  // "name=value;" per attribute, then "!message" on a fault
  };
  const Case cases[] = {
      {"", ""},
      {" a='1' b = \"x'y\"\n\tc='<>'", "a=1;b=x'y;c=<>;"},
      {" xmlns:x='u' x:a=''", "xmlns:x=u;x:a=;"},
      {" a", "!attribute error: attribute without \"=\": \"a\""},
      {" a=1", "!attribute error: attribute value without quotes: \"a\""},
      {" a='1'b='2'", "a=1;!attribute error: no white space before an attribute"},
      {" a='1' a=\"2\"", "a=1;!attribute error: duplicate attribute \"a\""},
      {" a='1", "!attribute error: attribute value not closed: \"a\""},
      {" ='1'", "!attribute error: attribute without a name"},
      {"/b", "!attribute error: no white space before an attribute"},
  };
  for (const Case& c : cases) {
    AttributeCursor cur(c.region);
    RawAttribute a;
    std::string got;
    while (cur.next(a)) got += std::string(a.name) + "=" + std::string(a.value) + ";";
    if (cur.failed()) got += "!" + cur.error().text();
    EXPECT_EQ(got, c.result) << c.region;
  }
  // Duplicates are found also past the small linear list.
  std::string many;
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "=''";
  many += " a7=''";
  AttributeCursor cur(many);
  RawAttribute a;
  int n = 0;
  while (cur.next(a)) ++n;
  EXPECT_EQ(n, 40);
  EXPECT_TRUE(cur.failed());
}

TEST(XmlTokenizer, AttributeValues) {
  struct Case {
    const char* raw;
    const char* value;  // or the error text
    bool ok;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"x&#9;y", "x\ty", true},
      {"x\ty", "x y", true},
      {"x\r\ny\rz\n", "x y z ", true},
      {"a&lt;&amp;&quot;&apos;&gt;", "a<&\"'>", true},
      {"&#10;&#13;", "\n\r", true},
      {"&#1;", "\x01", true},  // the caller's check decides
      {"&nbsp;", "unresolved XML entity reference: &nbsp;", false},
      {"&#X41;", "invalid XML character reference: invalid decimal digit in &#X41;", false},
      {"a&amp", "attribute error: reference not closed by \";\" in a value", false},
      {"\xFF", "cannot decode input using UTF-8", false},
  };
  Decoder utf8;
  for (const Case& c : cases) {
    std::string scratch;
    auto r = attribute_value(c.raw, utf8, scratch);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.raw;
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.raw;
      EXPECT_TRUE(r.error().is_xml());
      EXPECT_EQ(r.error().text(), c.value);
    }
  }
  std::string scratch;
  auto latin = attribute_value("caf\xE9", Decoder(Encoding::Windows1252), scratch);
  ASSERT_TRUE(latin.ok());
  EXPECT_EQ(*latin, "caf\xC3\xA9");
}

// A construct that starts in one large fill and ends in a later one is gathered piece by piece:
// each kind, short or spanning several pieces, starting just before, at or after a fill's end,
// gives the events of the whole document read at once.
TEST(XmlTokenizer, ConstructsAcrossLargeFillsReadAsWhole) {
  constexpr std::size_t kFill = 4096;
  for (std::size_t n : {std::size_t{10}, std::size_t{1500}, std::size_t{5000}}) {
    const std::vector<std::pair<std::string, bool>> constructs = {
        {std::string(n, 'x') + "&amp;y", false},
        {"<e a=\"" + std::string(n, 'v') + "\" b='q>'>t</e>", false},
        {"<!--" + std::string(n, 'c') + "-->", false},
        {"<![CDATA[" + std::string(n, ']') + "]]>", false},
        {"<?p " + std::string(n, '?') + "?>", false},
        {"<!DOCTYPE r [<!--" + std::string(n, '>') + "-->]>", true},
    };
    for (const auto& [construct, before_root] : constructs)
      for (std::size_t start : {kFill - 7, kFill - 1, kFill, kFill + 1, kFill - n / 2, 2 * kFill - 3}) {
        const std::string pad(start - (before_root ? 0 : 3), ' ');
        const std::string doc = before_root ? pad + construct + "<r/>" : "<r>" + pad + construct + "</r>";
        SpanSource whole(doc);
        ChunkedSource large(doc, kFill);
        EXPECT_EQ(dump(large), dump(whole)) << n << " " << construct.substr(0, 12) << " at " << start;
      }
  }
}

// The bytes kept from a start tag to its end tag are the input's between them, whatever fills
// cut them (each fill here reuses the buffer the consumed bytes were in), and none after a drop.
TEST(XmlTokenizer, KeptBytesAreTheInputAcrossFills) {
  const std::string inner =
      "a&amp;b<c x=\"1\">\xC3\xA9</c><!-- k --><![CDATA[<z>]]>" + std::string(300, 't') + "<e/>\r\n";
  const std::string doc = "<r><u q='v'>" + inner + "</u><w>after</w></r>";
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    for (bool drop : {false, true}) {
      ChunkedSource src(doc, chunk);
      Tokenizer tok(src);
      std::string kept = "start:";
      for (;;) {
        auto ev = tok.next();
        ASSERT_TRUE(ev.ok()) << chunk;
        if (ev->kind == EventKind::Eof) break;
        if (ev->kind == EventKind::StartTag && ev->name == "u") tok.keep_start(kept);
        if (ev->kind == EventKind::Reference && drop) tok.keep_drop();
        if (ev->kind == EventKind::EndTag && ev->name == "u") tok.keep_stop();
      }
      if (drop)
        EXPECT_EQ(kept, "start:" + inner.substr(0, kept.size() - 6)) << chunk;
      else
        EXPECT_EQ(kept, "start:" + inner + "</u>") << chunk;
    }
  }
}

TEST(XmlTokenizer, EventBufferGrowthIsCappedAndTrimmed) {
  // A 3 MiB text in small chunks gathers in the event buffer, reserved near its size.
  std::string doc = "<a>" + std::string(3 << 20, 'x') + "</a>";
  ChunkedSource src(doc, 4096);
  Tokenizer tok(src);
  ASSERT_TRUE(tok.next().ok());
  auto text = tok.next();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->data.size(), std::size_t(3) << 20);
  EXPECT_LE(tok.event_buffer_capacity(), (std::size_t(3) << 20) + 8192);
  tok.trim_event_buffer();
  EXPECT_EQ(tok.event_buffer_capacity(), Tokenizer::kEventBufferKeep);
}

}  // namespace
