/*
 * Runs the interchange writer on small documents and compares the exact bytes it leaves on disk.
 * Cases mostly go through write_doc, which keeps the call order the writer needs: open a file
 * writer, hand it to write_interchange_header, write the units, then call
 * finish_interchange_document. A document that fails before the finish must leave the target path
 * as it was. Expected escaping comes from reference_escape, a plain byte-by-byte version separate
 * from the writer's own code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dir_entries.hpp"
#include "interchange/writer.hpp"
#include "po_fixture.hpp"

namespace quvex::interchange {
namespace {

using testing_support::dir_entries;
using testing_support::PoDir;
using testing_support::read_file;

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

DocumentHeader header_of(std::string source, std::optional<std::string> target) {
  DocumentHeader h;
  h.source_locale = std::move(source);
  h.target_locale = std::move(target);
  return h;
}

// The default status "unknown" leaves no trace in the output: no state attribute in XLIFF and no
// x-status prop in TMX. A target of nullopt means no translation, while an empty string is a
// translation that is empty and can still give a target element.
CapturedUnit unit_of(std::string id, std::string source, std::optional<std::string> target,
                     std::string status = "unknown") {
  CapturedUnit u;
  u.id = std::move(id);
  u.source = std::move(source);
  u.target = std::move(target);
  u.status = std::move(status);
  return u;
}

struct Written {
  std::string bytes;
  std::optional<InterchangeError> error;  // of the header, a unit or the finish
};

// Writes a whole document into a fresh directory and reads back what the target holds.
Written write_doc(bool is_xliff, const DocumentHeader& h, const std::vector<const CapturedUnit*>& units,
                  bool include_empty = true, std::string_view datatype = "plaintext") {
  PoDir dir;
  const std::string path = dir.dir() + "/out.xml";
  Written out;
  auto file = new_file_writer(path);
  EXPECT_TRUE(file.ok());
  // The header call takes over the file writer and, on success, hands back the document writer
  // that the unit and finish calls need. After a failure there is none, so neither call may be
  // reached.
  auto w = write_interchange_header(std::move(file).value(), is_xliff, h, datatype);
  if (!w) {
    out.error = w.error();
  } else {
    for (const CapturedUnit* u : units) {
      auto r = write_interchange_unit(*w, *u, include_empty, h);
      if (!r) {
        out.error = r.error();
        break;
      }
    }
    if (!out.error) {
      auto r = finish_interchange_document(std::move(w).value());
      if (!r) out.error = r.error();
    }
  }
  // w is still in scope here, so after a failed unit the path is read while the unfinished writer
  // is alive: none of its bytes may show at the target by then.
  out.bytes = read_file(path);
  return out;
}

TEST(InterchangeWriter, XliffGoldenBytes) {
  DocumentHeader h = header_of("en-US", "de-DE");
  CapturedUnit plain = unit_of("u1", "A <b> & 'c' \"d\"", "x");
  plain.status = "approved";
  CapturedUnit rejected = unit_of("u2", "", std::nullopt, "rejected");
  // With no selected target, the writer searches these for the header's locale de-DE and picks
  // "ja" under de_de, so letter case and underscore against hyphen do not count. Rejected shares
  // the state needs-translation with draft; the quvex:status attribute keeps the two apart.
  rejected.targets = {{"fr", "no"}, {"de_de", "ja"}};
  CapturedUnit prov = unit_of("u3", "s", "", "new");
  // This unit_id differs from the id u3, so it is written as an attribute, its tab as a reference.
  // The empty segment_id is written as well, and space "default" replaces the usual preserve.
  prov.extensions = {{"unit_id", "orig\tid"}, {"segment_id", ""}, {"space", "default"}};
  CapturedUnit same_id = unit_of("u4", "s\r\nt", std::nullopt, "new");
  // A unit_id equal to the unit's own id adds no provenance attribute and no namespace, and an
  // empty space value falls back to preserve. In element text the carriage return becomes a
  // reference while the line feed stays raw.
  same_id.extensions = {{"unit_id", "u4"}, {"space", ""}};
  auto w = write_doc(true, h, {&plain, &rejected, &prov, &same_id});
  ASSERT_FALSE(w.error);
  EXPECT_EQ(w.bytes,
            std::string(kDecl) +
                "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">"
                "<file original=\"quvex\" datatype=\"plaintext\" source-language=\"en-US\" target-language=\"de-DE\">"
                "<body>"
                "<trans-unit id=\"u1\" xml:space=\"preserve\"><source>A &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;</source>"
                "<target state=\"final\">x</target></trans-unit>"
                "<trans-unit id=\"u2\" xmlns:quvex=\"urn:quvex:provenance:1\" quvex:status=\"rejected\" "
                "xml:space=\"preserve\"><source></source><target state=\"needs-translation\">ja</target></trans-unit>"
                "<trans-unit id=\"u3\" xmlns:quvex=\"urn:quvex:provenance:1\" quvex:original-unit-id=\"orig&#9;id\" "
                "quvex:original-segment-id=\"\" xml:space=\"default\">"
                "<source>s</source><target state=\"new\"></target></trans-unit>"
                "<trans-unit id=\"u4\" xml:space=\"preserve\"><source>s&#13;\nt</source></trans-unit>"
                "</body></file></xliff>\n");
}

TEST(InterchangeWriter, XliffStatesAndTargetSelection) {
  struct Case {
    const char* status;
    const char* state_attr;  // what the target tag carries
  };
  // Draft and rejected meet in needs-translation. The leading space is part of each expected
  // string, so that the empty one for unknown matches a target tag without attributes.
  const Case cases[] = {{"new", " state=\"new\""},
                        {"draft", " state=\"needs-translation\""},
                        {"translated", " state=\"translated\""},
                        {"reviewed", " state=\"needs-review-l10n\""},
                        {"approved", " state=\"final\""},
                        {"rejected", " state=\"needs-translation\""},
                        {"unknown", ""}};
  for (const Case& c : cases) {
    CapturedUnit u = unit_of("i", "s", "t", c.status);
    auto w = write_doc(true, header_of("en", "de"), {&u});
    ASSERT_FALSE(w.error) << c.status;
    EXPECT_NE(w.bytes.find(std::string("<target") + c.state_attr + ">t</target>"), std::string::npos) << c.status;
  }
  // Without a header target locale, `targets` give no target, and no target-language is written.
  CapturedUnit u = unit_of("i", "s", std::nullopt);
  u.targets = {{"de", "t"}};
  auto w = write_doc(true, header_of("en", std::nullopt), {&u});
  ASSERT_FALSE(w.error);
  EXPECT_EQ(w.bytes.find("target"), std::string::npos) << w.bytes;
}

TEST(InterchangeWriter, XliffDuplicateTargetsFail) {
  CapturedUnit u = unit_of("a\"b", "s", std::nullopt);
  // The two spellings name one locale once underscore and hyphen are treated alike, so neither can
  // be preferred and the unit fails.
  u.targets = {{"de_DE", "1"}, {"de-DE", "2"}};
  auto w = write_doc(true, header_of("en", "de-DE"), {&u});
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error->display(), "translation unit \"a\\\"b\" has duplicate targets for de-DE");
  EXPECT_TRUE(w.bytes.empty()) << "a failed document must not replace the target";
}

TEST(InterchangeWriter, TmxGoldenBytes) {
  DocumentHeader h = header_of("en", "de");
  h.export_timestamp = "20240101T000000Z";
  // Names that start with "property." become props, sorted by what follows the dot: empty, a, b.
  // propertyx lacks the dot and is left out. A tool_name that is present but empty is written as
  // empty, without falling back to the default "quvex".
  h.extensions = {{"property.b", "2"}, {"tool_name", ""}, {"propertyx", "no"}, {"property.", "e"},
                  {"property.a", "1<"}, {"admin_locale", "fr"}};
  CapturedUnit u1 = unit_of("ignored", "src", "tgt", "draft");
  u1.extensions = {{"unit_id", "k\n1"}};
  // These follow the selected target as further tuv elements. The empty French text is the one
  // part that include_empty decides, so both runs below share head, body and tail.
  u1.targets = {{"fr", ""}, {"it", "ciao"}};
  CapturedUnit u2 = unit_of("x", "only", std::nullopt);
  u2.extensions = {{"unit_id", ""}};
  const std::string body =
      "<tu tuid=\"k&#10;1\"><prop type=\"x-status\">draft</prop>"
      "<tuv xml:lang=\"en\"><seg>src</seg></tuv><tuv xml:lang=\"de\"><seg>tgt</seg></tuv>";
  const std::string head =
      std::string(kDecl) +
      "<tmx version=\"1.4\"><header creationtool=\"\" creationtoolversion=\"0.1\" segtype=\"sentence\" "
      "o-tmf=\"quvex\" adminlang=\"fr\" srclang=\"en\" datatype=\"text\" creationdate=\"20240101T000000Z\">"
      "<prop type=\"\">e</prop><prop type=\"a\">1&lt;</prop><prop type=\"b\">2</prop></header><body>";
  const std::string tail = "<tuv xml:lang=\"it\"><seg>ciao</seg></tuv></tu>"
                           "<tu><tuv xml:lang=\"en\"><seg>only</seg></tuv></tu></body></tmx>\n";
  auto with_empty = write_doc(false, h, {&u1, &u2}, true);
  ASSERT_FALSE(with_empty.error);
  EXPECT_EQ(with_empty.bytes, head + body + "<tuv xml:lang=\"fr\"><seg></seg></tuv>" + tail);
  auto without = write_doc(false, h, {&u1, &u2}, false);
  ASSERT_FALSE(without.error);
  EXPECT_EQ(without.bytes, head + body + tail);

  // No extensions: every default, and no creationdate for an empty timestamp.
  auto plain = write_doc(false, header_of("pt", std::nullopt), {});
  ASSERT_FALSE(plain.error);
  EXPECT_EQ(plain.bytes, std::string(kDecl) +
                             "<tmx version=\"1.4\"><header creationtool=\"quvex\" creationtoolversion=\"0.1\" "
                             "segtype=\"sentence\" o-tmf=\"quvex\" adminlang=\"pt\" srclang=\"pt\" datatype=\"text\">"
                             "</header><body></body></tmx>\n");
}

// An XML parser turns a raw tab or line feed in an attribute value into a space, and a raw
// carriage return into a line feed anywhere. So tab and line feed need a reference only when attr
// is set, and carriage return needs one in both places.
std::string reference_escape(const std::string& s, bool attr) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += attr ? "&#9;" : "\t"; break;
      case '\n': out += attr ? "&#10;" : "\n"; break;
      default: out += c;
    }
  }
  return out;
}

// One TMX unit per text, the text as its tuid and its source: the document's body is exactly what
// the byte-by-byte escaping says.
void expect_escaped_units(const std::vector<std::string>& texts) {
  std::vector<CapturedUnit> units;
  std::string body;
  for (const std::string& t : texts) {
    units.push_back(unit_of("i", t, std::nullopt));
    units.back().extensions = {{"unit_id", t}};
    body += "<tu tuid=\"" + reference_escape(t, true) + "\"><tuv xml:lang=\"en\"><seg>" + reference_escape(t, false) +
            "</seg></tuv></tu>";
  }
  std::vector<const CapturedUnit*> ptrs;
  // The addresses are taken in a second loop because push_back in the first may move the units and
  // leave earlier pointers dangling.
  for (const CapturedUnit& u : units) ptrs.push_back(&u);
  auto w = write_doc(false, header_of("en", std::nullopt), ptrs);
  ASSERT_FALSE(w.error);
  const std::size_t at = w.bytes.find("<body>");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(w.bytes.substr(at) == "<body>" + body + "</body></tmx>\n");
}

constexpr std::string_view kSpecials = "<>&'\"\r\t\n";

// Every byte that may need a reference, at every offset of a text scanned 16 bytes at a time with
// a tail, alone and next to one of its kind; and bytes just outside the set.
TEST(InterchangeWriter, EscapingAtEveryOffset) {
  std::vector<std::string> texts;
  for (char c : std::string(kSpecials) + "\x0b\x0c;=?%") {
    for (std::size_t at = 0; at < 41; ++at) {
      // 41 bytes make two blocks of 16 and a tail of 9, so the byte lands in each part and on both
      // sides of each block edge. At offset 40 there is no room for a neighbour and the second
      // text repeats the first. The bytes added to kSpecials sit beside it in ASCII, such as =
      // between < and >, and must come out unchanged.
      std::string text(41, 'a');
      text[at] = c;
      texts.push_back(text);
      if (at + 1 < text.size()) text[at + 1] = c;
      texts.push_back(text);
    }
  }
  texts.emplace_back(kSpecials);
  expect_escaped_units(texts);
}

// Header locales are written into every tuv; ones that need references get them there too, for
// the selected target, for a target variant in the header's locale and for one in another.
TEST(InterchangeWriter, TmxLocalesEscapedInEveryTuv) {
  const std::string src = "e\"n\t<", tgt = "d&e'\n", other = "f>r";
  CapturedUnit selected = unit_of("a", "s1", "t1", "translated");
  CapturedUnit variants = unit_of("b", "s2", std::nullopt);
  variants.targets = {{tgt, "t2"}, {other, "t3"}};
  auto w = write_doc(false, header_of(src, tgt), {&selected, &variants});
  ASSERT_FALSE(w.error);
  auto tuv = [](const std::string& locale, const std::string& text) {
    return "<tuv xml:lang=\"" + reference_escape(locale, true) + "\"><seg>" + text + "</seg></tuv>";
  };
  const std::string body = "<tu><prop type=\"x-status\">translated</prop>" + tuv(src, "s1") + tuv(tgt, "t1") +
                           "</tu><tu>" + tuv(src, "s2") + tuv(tgt, "t2") + tuv(other, "t3") + "</tu>";
  const std::size_t at = w.bytes.find("<body>");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(w.bytes.substr(at), "<body>" + body + "</body></tmx>\n");
}

// Texts longer than the writer's buffer are escaped in slices: each byte that needs a reference,
// put just before, on and after every multiple of the buffer size, is escaped exactly once.
TEST(InterchangeWriter, LongTextsEscapedAcrossSlices) {
  const std::size_t f = XmlWriter::kFlushBytes;
  std::string text(3 * f + 7, 'x');
  std::size_t k = 0;
  // k runs on from one boundary to the next, four places each: the first gets < > & ', the second
  // gets the other four of kSpecials, the third the first four again. The 7 bytes past the third
  // buffer leave room for the byte after the last boundary.
  for (std::size_t boundary = f; boundary < text.size(); boundary += f)
    for (std::size_t at = boundary - 2; at <= boundary + 1; ++at) text[at] = kSpecials[k++ % kSpecials.size()];
  text.back() = '&';
  expect_escaped_units({text, "a&b"});
}

TEST(InterchangeWriter, Failures) {
  struct Case {
    bool is_xliff;
    DocumentHeader header;
    bool with_target_unit;
    const char* message;
  };
  // An empty source locale fails in the header call, before any unit. In the third case the header
  // passes and the unit fails, because its target "t" needs a locale for its tuv and the header
  // has none.
  const Case cases[] = {
      {true, header_of("", "de"), false, "XLIFF export requires a source locale"},
      {false, header_of("", "de"), false, "TMX export requires a source locale"},
      {false, header_of("en", std::nullopt), true,
       "TMX export requires a locale for the selected target"},
  };
  for (const Case& c : cases) {
    CapturedUnit u = unit_of("i", "s", "t");
    auto w = write_doc(c.is_xliff, c.header, c.with_target_unit ? std::vector<const CapturedUnit*>{&u}
                                                                : std::vector<const CapturedUnit*>{});
    ASSERT_TRUE(w.error) << c.message;
    EXPECT_TRUE(w.error->is_message());
    EXPECT_EQ(w.error->display(), c.message);
  }
}

// A failed or abandoned document leaves the old target byte for byte and no file beside it.
TEST(InterchangeWriter, FailureKeepsOldTarget) {
  PoDir dir;
  const std::string path = dir.write("t.xlf", "old bytes");
  {
    auto file = new_file_writer(path);
    ASSERT_TRUE(file.ok());
    auto w = write_interchange_header(std::move(file).value(), true, header_of("en", "de"), "x");
    ASSERT_TRUE(w.ok());
    std::string big(2 * XmlWriter::kFlushBytes + 1, 'a');  // more than the buffer, so bytes reached the disk
    ASSERT_TRUE(write_interchange_unit(*w, unit_of("i", big, std::nullopt), true, header_of("en", "de")).ok());
    CapturedUnit dup = unit_of("d", "s", std::nullopt);
    dup.targets = {{"de", "1"}, {"de", "2"}};
    // The writer is dropped unfinished at the end of this block, so whatever file it wrote to must
    // be gone before the directory is listed.
    ASSERT_FALSE(write_interchange_unit(*w, dup, true, header_of("en", "de")).ok());
  }
  EXPECT_EQ(read_file(path), "old bytes");
  EXPECT_EQ(dir_entries(dir.dir()), std::vector<std::string>{"t.xlf"});

  auto file = new_file_writer(path);
  ASSERT_TRUE(file.ok());
  // Here the header call itself fails after taking over the file writer, so the caller has nothing
  // left to clean up with.
  EXPECT_FALSE(write_interchange_header(std::move(file).value(), false, header_of("", std::nullopt), "").ok());
  EXPECT_EQ(read_file(path), "old bytes");
  EXPECT_EQ(dir_entries(dir.dir()), std::vector<std::string>{"t.xlf"});
}

}  // namespace
}  // namespace quvex::interchange
