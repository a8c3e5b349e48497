/*
 * Tests the conversion of XLIFF and TMX documents into gettext PO catalogs. The small tests build
 * a document from string helpers, run the converter in a temporary directory and parse the
 * resulting catalog back, so they check entries as a PO reader sees them, with the header entry at
 * index 0. They cover regrouping of plural forms, entry details, choice of target language, header
 * fields, and refusals that must leave an existing target file as it was. The last test feeds real
 * catalogs through Translate Toolkit and back, and compares what survives on both sides after
 * printing them with msgcat.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dir_entries.hpp"
#include "gettext_interchange/interchange_to_po.hpp"
#include "po/unit_id_encoding.hpp"
#include "po_fixture.hpp"

namespace quvex::gettext_interchange {
namespace {

using interchange::CaptureMode;
using testing_support::dir_entries;
using testing_support::parse_all;
using testing_support::PoDir;
using testing_support::read_file;

// Outcome of one conversion. When count holds an error, entries stays empty, so a test has to
// assert count before it indexes entries.
struct Converted {
  InterchangeResult<std::uint64_t> count;
  std::vector<po::PoEntry> entries;  // the header entry first
};

// Runs one conversion inside dir and parses the result. The input name depends on the format, but
// the output is out.po in both cases, so several calls can share a directory as long as each
// result is read through the returned value.
Converted convert(const PoDir& dir, const std::string& input, bool xliff,
                  std::optional<std::string> target_language = std::nullopt) {
  const std::string src = dir.write(xliff ? "in.xlf" : "in.tmx", input);
  const std::string out = dir.dir() + "/out.po";
  // Several tests convert more than once in one directory. Without this removal, a catalog left by
  // an earlier call could be mistaken for the output of this one.
  std::remove(out.c_str());
  Converted c{convert_interchange_to_po(src, out, xliff, std::nullopt, target_language, CaptureMode::Full), {}};
  if (c.count) {
    auto parsed = parse_all(out);
    // The streamed operands are evaluated only when the expectation fails, so dereferencing
    // parsed.error here is sound.
    EXPECT_FALSE(parsed.error) << parsed.error->display() << "\n" << read_file(out);
    c.entries = std::move(parsed.entries);
  }
  return c;
}

// Gives "" when the conversion failed, so a comparison fails with a readable message instead of
// reading front() of an empty vector.
std::string header_msgstr(const Converted& c) { return c.entries.empty() ? "" : c.entries.front().msgstr; }

// Wraps body in a one-file XLIFF 1.2 document, English to target. Nothing is escaped: arguments
// are raw XML, which lets callers insert whole elements, and also broken ones on purpose. The
// header element is left out when header is empty.
std::string xliff(const std::string& body, const std::string& header = "", const std::string& target = "de") {
  return "<?xml version='1.0' encoding='UTF-8'?><xliff version='1.2' xmlns='urn:oasis:names:tc:xliff:document:1.2'>"
         "<file original='f' source-language='en' target-language='" + target + "' datatype='po'>" +
         (header.empty() ? "" : "<header>" + header + "</header>") + "<body>" + body + "</body></file></xliff>";
}

// Builds a translated trans-unit. As extra lands after the target as raw XML, context groups and
// notes can be concatenated into it.
std::string tu(const std::string& id, const std::string& source, const std::string& target, const std::string& extra = "",
               const std::string& state = "translated") {
  return "<trans-unit id='" + id + "'><source>" + source + "</source><target state='" + state + "'>" + target +
         "</target>" + extra + "</trans-unit>";
}

// Each call makes its own context-group, so a unit with several properties carries several groups
// and the converter has to gather them.
std::string ctx(const std::string& type, const std::string& text) {
  return "<context-group name='po'><context context-type='" + type + "'>" + text + "</context></context-group>";
}

// Covers the ways in which units are recognised as forms of one message, mixed in one document so
// that each group must also end where the next begins.
TEST(InterchangeToPo, PluralFormsRegroup) {
  PoDir dir;
  const std::string meta = "<prop-group name='quvex-gettext-header'><prop prop-type='x-po-metadata-json'>"
                           "{\"Plural-Forms\":\"nplurals=2; plural=(n != 1);\",\"Project-Id-Version\":\"p\"}</prop></prop-group>";
  // Entry 1 arrives index 1 first; entry 2 has a form beyond nplurals; entry 3 is grouped by id in
  // a plural group; entry 4 has plural indices but no entry index (grouped under the id before its
  // last "["). Ids ending in "[n]" without plural data are messages of their own.
  const std::string body =
      tu("po-1[1]", "%d files", "%d Dateien", ctx("x-po-plural-index", "1") + ctx("x-po-entry-index", "1")) +
      tu("po-1[0]", "one file", "eine Datei",
         ctx("x-po-plural-index", "0") + ctx("x-po-entry-index", "1") + ctx("x-po-msgid-plural", "%d files")) +
      tu("po-2[0]", "a", "A0", ctx("x-po-plural-index", "0") + ctx("x-po-entry-index", "2")) +
      tu("po-2[2]", "as", "A2", ctx("x-po-plural-index", "2") + ctx("x-po-entry-index", "2")) +
      tu("po-2[1]", "as", "A1", ctx("x-po-plural-index", "1") + ctx("x-po-entry-index", "2")) +
      "<group restype='x-gettext-plurals'>" + tu("po-7[0]", "b", "B0") + tu("po-7[1]", "bs", "B1") + "</group>" +
      tu("x[0]", "c", "C0", ctx("x-po-plural-index", "0")) + tu("x[1]", "cs", "C1", ctx("x-po-plural-index", "1")) +
      tu("lone[2]", "d", "D2", ctx("x-po-plural-index", "2") + ctx("x-po-entry-index", "9")) +
      tu("planets[0]", "Mercury", "Merkur") + tu("planets[1]", "Venus", "Venus");
  Converted c = convert(dir, xliff(body, meta), true);
  // Twelve units go in and six entries come out: four plural ones (po-1, po-2, po-7, x) and the
  // two planets. The unit lone[2] has just a form at index 2, which nplurals=2 does not allow, so
  // it leaves no entry behind.
  ASSERT_TRUE(c.count.ok()) << c.count.error().display();
  EXPECT_EQ(*c.count, 6u);
  ASSERT_EQ(c.entries.size(), 7u);
  // Fields from the metadata JSON come first, then the defaults it did not supply. Language is
  // taken from the target-language attribute of the file element.
  EXPECT_EQ(header_msgstr(c),
            "Plural-Forms: nplurals=2; plural=(n != 1);\nProject-Id-Version: p\n"
            "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\nLanguage: de\n");
  struct Want {
    std::string msgid, msgid_plural;
    po::PoPluralTexts forms;
  };
  // The msgid comes from the form at index 0 even if it arrives second, as in po-1. For po-2 the
  // form A2 is gone because index 2 is outside nplurals=2, while A0 and A1 are kept.
  const std::vector<Want> want = {
      {"one file", "%d files", {{0, "eine Datei"}, {1, "%d Dateien"}}},
      {"a", "as", {{0, "A0"}, {1, "A1"}}},
      {"b", "bs", {{0, "B0"}, {1, "B1"}}},
      {"c", "cs", {{0, "C0"}, {1, "C1"}}},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The offset of one steps over the header entry.
    const po::PoEntry& e = c.entries[i + 1];
    EXPECT_EQ(e.msgid, want[i].msgid) << i;
    EXPECT_EQ(e.msgid_plural, want[i].msgid_plural) << i;
    EXPECT_EQ(e.msgstr_plural, want[i].forms) << i;
  }
  // Entries 5 and 6 are planets[0] and planets[1]: the bracketed ids look like plural forms, but
  // nothing else marks them as such, so each keeps its own msgstr.
  for (std::size_t i = 5; i < 7; ++i) {
    EXPECT_EQ(c.entries[i].msgid_plural, "") << i;
    EXPECT_TRUE(c.entries[i].msgstr_plural.empty()) << i;
  }
  EXPECT_EQ(c.entries[5].msgstr, "Merkur");
  EXPECT_EQ(c.entries[6].msgstr, "Venus");
}

// A form at index 0 that no other form or context gives a plural source: the entry is a singular
// one and its translation stays in msgstr, in every way the index can be told.
TEST(InterchangeToPo, LoneFirstFormKeepsItsText) {
  struct Case {
    const char* name;
    std::string units;
  };
  // In the last case both units claim index 0, and the later text "eins" replaces "zwei" rather
  // than adding a second form or entry.
  const Case cases[] = {
      {"by id", "<group restype='x-gettext-plurals'>" + tu("item[0]", "one", "eins") + "</group>"},
      {"by context", tu("u", "one", "eins", ctx("x-po-plural-index", "0"))},
      {"by context and entry index", tu("po-3[0]", "one", "eins", ctx("x-po-plural-index", "0") +
                                                                        ctx("x-po-entry-index", "3"))},
      {"twice at index 0",
       "<group restype='x-gettext-plurals'>" + tu("a[0]", "one", "zwei") + tu("a[0]", "one", "eins") + "</group>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PoDir dir;
    // The ordinary units on either side show that closing the lone form neither swallows a
    // neighbour nor changes the order. Four entries are expected: the header, "before", the case
    // itself and "after".
    Converted c = convert(dir, xliff(tu("before", "b", "B") + k.units + tu("after", "a", "A")), true);
    ASSERT_TRUE(c.count.ok()) << c.count.error().display();
    ASSERT_EQ(c.entries.size(), 4u);
    const po::PoEntry& e = c.entries[2];
    EXPECT_EQ(e.msgid, "one");
    EXPECT_EQ(e.msgid_plural, "");
    EXPECT_EQ(e.msgstr, "eins");
    EXPECT_TRUE(e.msgstr_plural.empty());
    EXPECT_EQ(c.entries[1].msgstr, "B");
    EXPECT_EQ(c.entries[3].msgstr, "A");
  }
}

// With nplurals=1 the form at index 1 is dropped, yet its source is still the one place that names
// the plural. The entry must therefore take "xs" as msgid_plural while keeping just form 0.
TEST(InterchangeToPo, DroppedFormSetsTheOpenEntrysPlural) {
  PoDir dir;
  // The prop stands directly in the header here, without the prop-group used in the regrouping
  // test; both placements are read.
  const std::string meta = "<prop prop-type='x-po-metadata-json'>{\"Plural-Forms\":\"nplurals=1; plural=0;\"}</prop>";
  const std::string body = tu("po-1[0]", "x", "X", ctx("x-po-plural-index", "0") + ctx("x-po-entry-index", "1")) +
                           tu("po-1[1]", "xs", "XS", ctx("x-po-plural-index", "1") + ctx("x-po-entry-index", "1"));
  Converted c = convert(dir, xliff(body, meta), true);
  ASSERT_TRUE(c.count.ok()) << c.count.error().display();
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[1].msgid_plural, "xs");
  EXPECT_EQ(c.entries[1].msgstr_plural, (po::PoPluralTexts{{0, "X"}}));
}

TEST(InterchangeToPo, EntryDetailAndStatus) {
  PoDir dir;
  // The same details are attached to both plural forms below, as they belong to the entry. Merging
  // the forms must yield them once, not once per form.
  const std::string extra =
      ctx("x-po-msgctxt", "menu") + ctx("x-po-flags", "c-format") + ctx("x-po-references", "a.c:1,b.c:2") +
      ctx("x-po-previous", "msgid \"old\"") + ctx("x-quvex-unit-id", "u-1") +
      "<note from='po-translator'>tc</note><note from='developer'>ec</note>";
  const std::string body = tu("po-1[0]", "f", "F0", extra + ctx("x-po-plural-index", "0") + ctx("x-po-entry-index", "1"), "needs-review-translation") +
                           tu("po-1[1]", "fs", "F1", extra + ctx("x-po-plural-index", "1") + ctx("x-po-entry-index", "1"), "needs-review-translation") +
                           tu("po-2", "s", "S");
  Converted c = convert(dir, xliff(body), true);
  ASSERT_TRUE(c.count.ok()) << c.count.error().display();
  ASSERT_EQ(c.entries.size(), 3u);
  const po::PoEntry& e = c.entries[1];
  EXPECT_EQ(e.msgctxt, "menu");
  EXPECT_EQ(e.translator_comments, std::vector<std::string>{"tc"});
  // The developer note becomes an extracted comment, and the unit id follows it in encoded form,
  // since PO has no field of its own for such an id.
  EXPECT_EQ(e.extracted_comments, (std::vector<std::string>{"ec", po::encode_unit_id("u-1")}));
  // The list is split at commas and each item into file and line, so "a.c:1,b.c:2" gives a.c with
  // 1 and b.c with 2.
  EXPECT_EQ(e.references, (std::vector<po::PoReference>{{"a.c", "1"}, {"b.c", "2"}}));
  EXPECT_EQ(e.previous, std::vector<std::string>{"msgid \"old\""});
  EXPECT_EQ(e.msgstr_plural, (po::PoPluralTexts{{0, "F0"}, {1, "F1"}}));
  // The plain unit after the plural entry must start blank: context and flags of the entry before
  // it may not carry over.
  const po::PoEntry& s = c.entries[2];
  EXPECT_EQ(s.msgid, "s");
  EXPECT_EQ(s.msgstr, "S");
  EXPECT_TRUE(s.flags.empty());
  EXPECT_FALSE(s.msgctxt);
}

// Both units state fuzzy twice, through their status and through an explicit flag, and both belong
// to one entry. The merged flags must still hold a single "fuzzy".
TEST(InterchangeToPo, FuzzyFromDraftStatusOnce) {
  PoDir dir;
  // The TMX status property is the reader's way to a status word; "draft" and "rejected" mark fuzzy.
  auto tmx_tu = [](const std::string& id, const std::string& status) {
    return "<tu tuid='" + id + "'><prop type='x-status'>" + status + "</prop><prop type='x-po-flags'>fuzzy</prop>"
           "<prop type='x-po-msgid-plural'>as</prop>"
           "<tuv xml:lang='en'><seg>" + id + "</seg></tuv><tuv xml:lang='de'><seg>T</seg></tuv></tu>";
  };
  const std::string doc = "<tmx version='1.4'><header srclang='en' o-tmf='x' adminlang='en' datatype='plaintext' "
                          "segtype='sentence' creationtool='t' creationtoolversion='1'/><body>" +
                          tmx_tu("a[0]", "draft") + tmx_tu("a[1]", "draft") + "</body></tmx>";
  Converted c = convert(dir, doc, false);
  ASSERT_TRUE(c.count.ok()) << c.count.error().display();
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[1].flags, std::vector<std::string>{"fuzzy"});
}

TEST(InterchangeToPo, TargetsAndLocales) {
  PoDir dir;
  const std::string two = "<tu tuid='t1'><tuv xml:lang='en'><seg>s</seg></tuv><tuv xml:lang='de'><seg>D</seg></tuv>"
                          "<tuv xml:lang='fr'><seg>F</seg></tuv></tu>";
  auto tmx = [](const std::string& body) {
    return "<tmx version='1.4'><header srclang='en' o-tmf='x' adminlang='en' datatype='plaintext' segtype='sentence' "
           "creationtool='t' creationtoolversion='1'/><body>" + body + "</body></tmx>";
  };
  // Without a locale the converter cannot choose between de and fr, so it refuses instead of
  // taking the first one.
  Converted none = convert(dir, tmx(two), false);
  ASSERT_FALSE(none.count.ok());
  EXPECT_EQ(none.count.error().text(), "translation unit \"t1\" has multiple targets; select a target locale for PO export");
  // The refusal leaves nothing behind, neither an out.po nor a temporary file.
  EXPECT_TRUE(dir_entries(dir.dir()) == std::vector<std::string>{"in.tmx"});

  Converted fr = convert(dir, tmx(two), false, "fr");
  ASSERT_TRUE(fr.count.ok()) << fr.count.error().display();
  ASSERT_EQ(fr.entries.size(), 2u);
  EXPECT_EQ(fr.entries[1].msgstr, "F");
  EXPECT_NE(header_msgstr(fr).find("Language: fr\n"), std::string::npos);

  // A locale that the unit lacks is not an error. The entry is written with an empty msgstr, so
  // the message stays in the catalog as untranslated.
  Converted other = convert(dir, tmx(two), false, "it");
  ASSERT_TRUE(other.count.ok()) << other.count.error().display();
  EXPECT_EQ(other.entries.at(1).msgstr, "");

  // A plain TMX file: one entry per tu, and a header of the defaults only.
  Converted plain = convert(dir, tmx("<tu><tuv xml:lang='en'><seg>a</seg></tuv><tuv xml:lang='de'><seg>A</seg></tuv></tu>"
                                     "<tu><tuv xml:lang='en'><seg>b</seg></tuv></tu>"), false, "de");
  ASSERT_TRUE(plain.count.ok()) << plain.count.error().display();
  // The second tu has no German variant but is still counted and written, with an empty msgstr.
  EXPECT_EQ(*plain.count, 2u);
  ASSERT_EQ(plain.entries.size(), 3u);
  EXPECT_EQ(header_msgstr(plain), "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\nLanguage: de\n");
  EXPECT_EQ(plain.entries[1].msgid, "a");
  EXPECT_EQ(plain.entries[1].msgstr, "A");
  EXPECT_EQ(plain.entries[2].msgstr, "");

  // A document without units still yields a valid catalog made of the header entry alone. No
  // Language field appears, as no target locale was requested and no unit could supply one.
  Converted empty = convert(dir, tmx(""), false);
  ASSERT_TRUE(empty.count.ok()) << empty.count.error().display();
  EXPECT_EQ(*empty.count, 0u);
  ASSERT_EQ(empty.entries.size(), 1u);
  EXPECT_EQ(header_msgstr(empty), "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n");
}

TEST(InterchangeToPo, HeaderSources) {
  PoDir dir;
  // The source text holds header fields one per line, and the line without a colon is skipped. The
  // JSON only fills gaps: Language stays "de" from the source although the JSON says "fr", while
  // POT-Creation-Date is added.
  const std::string domain =
      "<trans-unit id='h' restype='x-gettext-domain-header'><source>Project-Id-Version: x\nLanguage: de\nno colon\n</source>" +
      ctx("x-po-metadata-json", "{\"Language\":\"fr\",\"POT-Creation-Date\":\"d\"}") +
      "<note from='po-translator'>hc</note></trans-unit>";
  // Header flags are accepted under two property names and merged. The line break in the comments
  // property separates two comments.
  const std::string lists = "<prop prop-type='x-po-header-flags'>fuzzy</prop><prop prop-type='po-header-flags'>a</prop>"
                            "<prop prop-type='x-po-header-translator-comments'>one\ntwo</prop>";
  // A domain header after the header has been written changes nothing.
  const std::string late = "<trans-unit id='h2' restype='x-gettext-domain-header'><source>Late: y</source></trans-unit>";
  Converted c = convert(dir, xliff(domain + tu("1", "s", "S") + late, lists), true);
  ASSERT_TRUE(c.count.ok()) << c.count.error().display();
  // Domain header units feed the header entry and are not counted as messages, so just the unit
  // "s" counts.
  EXPECT_EQ(*c.count, 1u);
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(header_msgstr(c),
            "Project-Id-Version: x\nLanguage: de\nPOT-Creation-Date: d\n"
            "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n");
  // The raw text is checked here to pin the order in the file: comments from the header
  // properties, then the note of the domain header, then the flags, with "a" before "fuzzy"
  // although fuzzy was given first. Calling rfind with position 0 tests for a prefix.
  const std::string text = read_file(dir.dir() + "/out.po");
  EXPECT_EQ(text.rfind("# one\n# two\n# hc\n#, a, fuzzy\n", 0), 0u) << text;
}

TEST(InterchangeToPo, RefusalsLeaveTheTargetAlone) {
  PoDir dir;
  const std::string target = dir.write("out.po", "keep me");
  // The message is a fragment to look for in the error text. It is empty for the "domain" case,
  // which is expected to succeed and is handled apart in the loop.
  struct Case {
    std::string name, input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"array", xliff(tu("1", "s", "S"), "<prop prop-type='x-po-metadata-json'>[]</prop>"), "invalid PO metadata JSON: "},
      {"number", xliff(tu("1", "s", "S"), "<prop prop-type='x-po-metadata-json'>{\"a\":1}</prop>"), "invalid PO metadata JSON: "},
      {"empty", xliff(tu("1", "s", "S"), "<prop prop-type='x-po-metadata-json'></prop>"), "invalid PO metadata JSON: "},
      // Found late, after the header and entries have been written to the new file.
      {"late", xliff(tu("1", "s", "S") + tu("2", "s", "S", "<note>&#xFFFE;</note>")), "U+FFFE"},
      {"domain", xliff(tu("1", "s", "S") + "<trans-unit id='h' restype='x-gettext-domain-header'><source>a</source>" +
                       ctx("x-po-metadata-json", "{") + "</trans-unit>" + tu("2", "t", "T")), ""},
  };
  for (const Case& c : cases) {
    const std::string src = dir.write("in.xlf", c.input);
    // The converter is called directly because convert() would delete out.po first, and the
    // survival of that file is what is being tested.
    auto r = convert_interchange_to_po(src, target, true, std::nullopt, std::nullopt, CaptureMode::Full);
    if (c.name == "domain") {
      // A domain header after the header was written is not applied, so its JSON is never read.
      ASSERT_TRUE(r.ok()) << r.error().display();
      // That conversion succeeded and replaced the target, so the marker text has to be put back
      // before anything else relies on it.
      dir.write("out.po", "keep me");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << c.name << ": " << r.error().display();
    EXPECT_EQ(read_file(target), "keep me") << c.name;
    // Besides the untouched target, no partial output may remain in the directory. Sorting makes
    // the comparison independent of listing order.
    auto names = dir_entries(dir.dir());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.xlf", "out.po"})) << c.name;
  }
  // The same file as source and target, also through another name.
  const std::string src = dir.write("same.xlf", xliff(tu("1", "s", "S")));
  const std::string before = read_file(src);
  // A hard link is a second name for the same file, which comparing path strings would miss; "/./"
  // covers a different spelling of one path. Writing to any of them would destroy the input.
  ASSERT_EQ(::link(src.c_str(), (dir.dir() + "/alias.xlf").c_str()), 0);
  for (const std::string& t : {src, dir.dir() + "/alias.xlf", dir.dir() + "/./same.xlf"}) {
    auto r = convert_interchange_to_po(src, t, true, std::nullopt, std::nullopt, CaptureMode::Full);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error().text(), "source and target are the same file");
    EXPECT_EQ(read_file(src), before);
  }
  // A C-level file call would end the path at the NUL and act on out.po itself. The converter has
  // to report an I/O error instead.
  auto nul = convert_interchange_to_po(src, target + std::string(1, '\0') + "x", true, std::nullopt, std::nullopt,
                                       CaptureMode::Full);
  ASSERT_FALSE(nul.ok());
  EXPECT_TRUE(nul.error().is_io());
}

TEST(InterchangeToPo, FailureDeepInALargeFileKeepsTheOldTarget) {
  PoDir dir;
  std::string body;
  // The many valid units come first, so the XML error is met only after a long run of entries has
  // been processed.
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    body += tu(n, n, "Ziel");
  }
  // The closing tag does not match trans-unit, which makes the document malformed at its very end.
  body += "<trans-unit id='bad'><source>s</source></wrong>";
  const std::string src = dir.write("in.xlf", xliff(body));
  const std::string target = dir.write("out.po", "old catalog");
  auto r = convert_interchange_to_po(src, target, true, std::nullopt, std::nullopt, CaptureMode::Full);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_xml()) << r.error().display();
  EXPECT_EQ(read_file(target), "old catalog");
  auto names = dir_entries(dir.dir());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.xlf", "out.po"}));
}

// Checks the two helpers directly, without files: picking the target text of a unit and reading
// the metadata JSON.
TEST(InterchangeToPo, SelectTargetAndMetadataJson) {
  interchange::CapturedUnit u;
  u.id = "a\"b";
  u.targets = {{"pt_BR", "P"}, {"de", "D"}};
  // Locales match regardless of case and of "_" versus "-", so "pt-br" finds "pt_BR". A locale
  // that is absent gives an empty optional, not an error.
  EXPECT_EQ(select_po_target_text(u, std::string("pt-br")).value(), "P");
  EXPECT_EQ(select_po_target_text(u, std::string("fr")).value(), std::nullopt);
  auto many = select_po_target_text(u, std::nullopt);
  ASSERT_FALSE(many.ok());
  // The id is quoted with escaping, so a quote inside it cannot be taken for the end of the id.
  EXPECT_EQ(many.error().text(), "translation unit \"a\\\"b\" has multiple targets; select a target locale for PO export");
  // Once the unit's own target is set, it is returned when no locale is requested, even though
  // targets still lists two languages.
  u.target = "single";
  EXPECT_EQ(select_po_target_text(u, std::nullopt).value(), "single");

  // Fields come back ordered by key, and the last value of a repeated key wins: b is first "2",
  // then "3", and "3" remains.
  EXPECT_EQ(parse_po_metadata_json("{\"b\":\"2\",\"a\":\"1\",\"b\":\"3\"}").value(), (po::PoFieldList{{"a", "1"}, {"b", "3"}}));
  // Anything but an object with string values is rejected: empty text, an array, a number or
  // object as value, and a truncated object.
  for (const char* bad : {"", "[]", "{\"a\":1}", "{\"a\":{}}", "{"}) {
    auto r = parse_po_metadata_json(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text().rfind("invalid PO metadata JSON: ", 0), 0u) << r.error().text();
    // The text must be longer than the prefix, so some detail on the cause has to follow it.
    EXPECT_GT(r.error().text().size(), std::string("invalid PO metadata JSON: ").size());
  }
}


// What survives Translate Toolkit's converters: msgid, plural msgid, the translations.
struct Kept {
  std::string msgid, msgid_plural, msgstr;
  po::PoPluralTexts forms;
  bool operator==(const Kept&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Kept& k) {
  os << '"' << k.msgid << "\" / \"" << k.msgid_plural << "\" -> \"" << k.msgstr << '"';
  for (const auto& [n, t] : k.forms) os << " [" << n << "] \"" << t << '"';
  return os;
}

// The entries of a catalog as msgcat prints them, parsed, the header entry and obsolete ones left out.
std::vector<po::PoEntry> msgcat_entries(const PoDir& dir, const std::string& po) {
  // Passing both catalogs through msgcat removes differences of layout. The file msgcat.po is
  // overwritten on each call, which is harmless because the entries are returned by value.
  const std::string printed = dir.write("msgcat.po", testing_support::run_command("msgcat --no-wrap " + po + " 2>/dev/null"));
  auto parsed = parse_all(printed);
  EXPECT_FALSE(parsed.error) << po;
  std::vector<po::PoEntry> out;
  // An empty msgid marks the header only when there is no context; with a msgctxt it is an
  // ordinary entry and stays.
  for (auto& e : parsed.entries)
    if (!e.obsolete && !(e.msgid.empty() && !e.msgctxt)) out.push_back(std::move(e));
  return out;
}

// Equal lists, or a message naming the sizes and the first entry that differs.
::testing::AssertionResult same_entries(const std::vector<Kept>& got, const std::vector<Kept>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto r = ::testing::AssertionFailure() << got.size() << " entries, wanted " << want.size() << "; first difference at " << i;
  if (i < got.size()) r << "\n got:  " << got[i];
  if (i < want.size()) r << "\n want: " << want[i];
  return r;
}

// Translate Toolkit writes a vertical tab, which XML cannot hold, as the two characters "\\v".
std::string as_written_by_toolkit(std::string text) {
  // One character becomes two, and p moves past both: in "a\vb" the tab at 1 is replaced and the
  // search resumes at 3.
  for (std::size_t p = 0; (p = text.find('\v', p)) != std::string::npos; p += 2) text.replace(p, 1, "\\v");
  return text;
}

// Applies the toolkit's rewriting to the expected side of the comparison. The converted side has
// already been through the toolkit and is compared as it stands.
Kept kept_by_toolkit(const po::PoEntry& e) {
  Kept k{as_written_by_toolkit(e.msgid), as_written_by_toolkit(e.msgid_plural), as_written_by_toolkit(e.msgstr), e.msgstr_plural};
  for (auto& f : k.forms) f.second = as_written_by_toolkit(f.second);
  return k;
}

bool is_fuzzy(const po::PoEntry& e) { return std::find(e.flags.begin(), e.flags.end(), "fuzzy") != e.flags.end(); }

// A plural entry counts as translated only if none of its forms is empty; one blank form is enough
// to exclude it from the TMX expectation.
bool is_translated(const po::PoEntry& e) {
  if (e.msgid_plural.empty()) return !e.msgstr.empty();
  return std::all_of(e.msgstr_plural.begin(), e.msgstr_plural.end(), [](const auto& f) { return !f.second.empty(); });
}

TEST(InterchangeToPoRealCatalogs, TranslateToolkitOutputGivesTheCatalogBack) {
  using testing_support::run_command;
  // The command prints one line per tool found, so anything other than 5 means that at least one
  // is missing and the test is skipped.
  if (run_command("for t in msgunfmt msgfmt msgcat po2xliff po2tmx; do command -v $t; done | wc -l") != "5\n")
    GTEST_SKIP() << "gettext or Translate Toolkit missing";
  PoDir dir;
  int checked = 0;
  for (const std::string& mo : testing_support::machine_mo_files(6)) {
    const std::string in = dir.dir() + "/in.po", xlf = dir.dir() + "/in.xlf", tmx = dir.dir() + "/in.tmx";
    const std::string out = dir.dir() + "/out.po";
    int st = 0;
    run_command("msgunfmt --no-wrap -o " + in + " '" + mo + "' 2>/dev/null", &st);
    // Catalogs that msgunfmt cannot read or that are not declared as UTF-8 are passed over without
    // being counted in checked.
    if (st != 0 || read_file(in).find("charset=UTF-8") == std::string::npos) continue;
    run_command("po2xliff --progress=none " + in + " " + xlf + " 2>&1", &st);
    ASSERT_EQ(st, 0) << mo;
    run_command("po2tmx --progress=none -l de " + in + " " + tmx + " 2>&1", &st);
    ASSERT_EQ(st, 0) << mo;
    const std::vector<po::PoEntry> catalog = msgcat_entries(dir, in);
    // Contexts are lost on the way, so two entries that differ only in msgctxt would end up with
    // the same msgid, which msgfmt reports as a duplicate. The msgfmt check below therefore runs
    // only for catalogs without contexts.
    const bool has_context = std::any_of(catalog.begin(), catalog.end(), [](const po::PoEntry& e) { return e.msgctxt.has_value(); });

    // XLIFF keeps every entry and its forms; msgctxt, flags and references are not carried.
    auto n = convert_interchange_to_po(xlf, out, true, std::nullopt, std::nullopt, CaptureMode::Full);
    ASSERT_TRUE(n.ok()) << mo << ": " << n.error().display();
    EXPECT_EQ(*n, catalog.size()) << mo;
    if (!has_context) {
      // Without contexts no two entries collide, so the catalog must be valid for gettext.
      const std::string diag = run_command("msgfmt -c -o /dev/null " + out + " 2>&1", &st);
      EXPECT_EQ(st, 0) << mo << ": " << diag;
    }
    std::vector<Kept> want, got;
    for (const po::PoEntry& e : catalog) want.push_back(kept_by_toolkit(e));
    for (const po::PoEntry& e : msgcat_entries(dir, out)) got.push_back({e.msgid, e.msgid_plural, e.msgstr, e.msgstr_plural});
    EXPECT_TRUE(same_entries(got, want)) << mo;

    // TMX keeps translated, non-fuzzy entries, a plural entry as its msgid and first form.
    n = convert_interchange_to_po(tmx, out, false, std::nullopt, std::nullopt, CaptureMode::Full);
    ASSERT_TRUE(n.ok()) << mo << ": " << n.error().display();
    want.clear();
    got.clear();
    for (const po::PoEntry& e : catalog) {
      if (is_fuzzy(e) || !is_translated(e)) continue;
      Kept k = kept_by_toolkit(e);
      // The expected entry is flattened to a singular one: a plural entry with forms 0 and 1 is
      // wanted with form 0 as its msgstr and no msgid_plural.
      const std::string* first = po::find_plural_text(k.forms, 0);
      want.push_back({k.msgid, "", k.msgid_plural.empty() ? k.msgstr : (first ? *first : ""), {}});
    }
    for (const po::PoEntry& e : msgcat_entries(dir, out)) got.push_back({e.msgid, e.msgid_plural, e.msgstr, e.msgstr_plural});
    EXPECT_TRUE(same_entries(got, want)) << mo;
    ++checked;
  }
  // Guards against passing without having compared anything: at least three catalogs must have
  // gone through both formats.
  EXPECT_GE(checked, 3);
}

}  // namespace
}  // namespace quvex::gettext_interchange
