#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "dir_entries.hpp"
#include "po/po_document.hpp"
#include "po/po_export.hpp"
#include "po/po_parser.hpp"
#include "po/po_writer.hpp"
#include "po/unit_id_encoding.hpp"
#include "po_fixture.hpp"

namespace quvex::po {
namespace {

using testing_support::parse_all;
using testing_support::PoDir;
using testing_support::read_file;

std::string entry_text(const PoEntry& e) {
  std::string out;
  write_po_entry(out, e);
  return out;
}

TEST(PoWriter, EntryLayout) {
  PoEntry e;
  e.translator_comments = {"", "two\nwords", "ends\n", "cr\r\nx"};
  e.extracted_comments = {"x"};
  e.references = {{"a.c", "3"}, {"b.c", ""}};
  e.flags = {"fuzzy", "c-format"};
  e.previous = {"msgid \"o\""};
  e.msgctxt = "";
  e.msgid = "a\nb\tc\x1b\"\\\a\b\v\f\r";
  e.msgstr = "s";
  EXPECT_EQ(entry_text(e),
            "# \n# two\n# words\n# ends\n# \n# cr\r\n# x\n#. x\n#: a.c:3 b.c\n#, fuzzy, c-format\n#| msgid \"o\"\n"
            "msgctxt \"\"\nmsgid \"a\\nb\\tc\x1b\\\"\\\\\\a\\b\\v\\f\\r\"\nmsgstr \"s\"\n\n");
  PoEntry p;
  p.msgid = "f";
  p.msgid_plural = "fs";
  p.msgstr = "ignored";
  EXPECT_EQ(entry_text(p), "msgid \"f\"\nmsgid_plural \"fs\"\n\n");
  p.msgstr_plural = {{0, "a"}, {2, "c"}};
  EXPECT_EQ(entry_text(p), "msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"a\"\nmsgstr[2] \"c\"\n\n");
  PoHeader h;
  h.flags = {"fuzzy"};
  h.extracted_comments = {"e"};
  h.fields = {{"A", "x\ny"}};
  std::string out;
  write_po_header(out, h);
  EXPECT_EQ(out, "#. e\n#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n\"A: x\\ny\\n\"\n\n");
}

// The writer scans eight bytes at a time; every escaped byte and every byte next to the escaped
// ranges, at every offset of a word, is written so that the parser reads back the same text.
TEST(PoWriter, EscapesAtEveryWordOffset) {
  const std::string escaped = "\a\b\t\n\v\f\r\"\\";
  const std::string raw = std::string("\x01\x06\x0e\x1b!#[]\x7f\x80\xc3\xa9\xff", 14);  // with a NUL
  for (std::size_t at = 0; at < 24; ++at) {
    for (char c : escaped + raw) {
      std::string text(24, 'a');
      text[at] = c;
      if (at % 5 == 1) text[23 - at] = '"';  // a second escape in the same or another word
      const std::string out = escape_po_string(text);
      const bool escapes = escaped.find(c) != std::string::npos;
      EXPECT_EQ(out.size(), text.size() + (escapes ? 1 : 0) + (at % 5 == 1 ? 1 : 0))
          << "byte " << int(static_cast<unsigned char>(c)) << " at " << at;
      auto back = decode_po_string("\"" + out + "\"", "t.po", 1);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, text) << "byte " << int(static_cast<unsigned char>(c)) << " at " << at;
    }
  }
}

// Texts of every length up to 40 (shorter than a step, a step and a part, several steps) with an
// escaped byte at each place and a raw control byte beside it: each is written once, as it must
// be, whatever part of the text it falls in.
TEST(PoWriter, EscapesAtEveryPlaceOfEveryLength) {
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (char c : std::string("\n\"\\\x01\x7f")) {
        std::string text(n, 'a');
        text[at] = c;
        text[n - 1 - at] = text[n - 1 - at] == 'a' ? '\t' : text[n - 1 - at];
        std::string expected;
        for (char t : text) {
          if (t == '\n') expected += "\\n";
          else if (t == '\t') expected += "\\t";
          else if (t == '"' || t == '\\') expected += {'\\', t};
          else expected += t;
        }
        EXPECT_EQ(escape_po_string(text), expected) << "length " << n << ", byte " << int(c) << " at " << at;
      }
    }
  }
}

// A byte the checks refuse is found at each place of texts of every length up to 40, in each
// kind of field, written or not; without it the entry passes. Checked while written, the entry
// has the same outcome and text.
TEST(PoWriter, FieldChecksFindTheirByteAnywhere) {
  struct Case {
    const char* label;
    void (*put)(PoEntry&, std::string);
    bool message;  // U+0004 is refused too
  };
  const Case cases[] = {
      {"PO msgctxt", [](PoEntry& e, std::string t) { e.msgctxt = std::move(t); }, true},
      {"PO msgid", [](PoEntry& e, std::string t) { e.msgid = std::move(t); }, true},
      {"PO msgid_plural", [](PoEntry& e, std::string t) { e.msgid_plural = std::move(t); }, true},
      {"PO msgstr", [](PoEntry& e, std::string t) { e.msgstr = std::move(t); }, true},
      {"PO msgstr", [](PoEntry& e, std::string t) { e.msgstr_plural = {{0, "x"}, {1, std::move(t)}}; }, true},
      {"PO msgstr", [](PoEntry& e, std::string t) {
         e.msgid_plural = "p";
         e.msgstr_plural = {{0, "x"}, {1, std::move(t)}};
       }, true},
      {"PO msgstr", [](PoEntry& e, std::string t) {
         e.msgid_plural = "p";
         e.msgstr = std::move(t);
       }, true},
      {"PO translator comment", [](PoEntry& e, std::string t) { e.translator_comments = {"x", std::move(t)}; }, false},
      {"PO extracted comment", [](PoEntry& e, std::string t) { e.extracted_comments = {std::move(t)}; }, false},
      {"PO flag", [](PoEntry& e, std::string t) { e.flags = {"c-format", std::move(t)}; }, false},
      {"PO reference path", [](PoEntry& e, std::string t) { e.references = {{"a.c", "1"}, {std::move(t), "2"}}; }, false},
      {"PO reference line", [](PoEntry& e, std::string t) { e.references = {{"a.c", std::move(t)}}; }, false},
  };
  for (const Case& c : cases) {
    for (std::size_t n = 1; n <= 40; ++n) {
      PoEntry clean;
      clean.msgid = "m";
      c.put(clean, std::string(n, 'a'));
      EXPECT_TRUE(check_po_entry_fields(clean).ok()) << c.label << ", length " << n;
      for (std::size_t at = 0; at < n; ++at) {
        for (char bad : {'\0', '\x04', '\x01'}) {
          std::string text(n, 'a');
          text[at] = bad;
          PoEntry e;
          e.msgid = "m";
          c.put(e, text);
          auto r = check_po_entry_fields(e);
          std::string written;
          auto w = write_checked_po_entry(written, e);
          EXPECT_EQ(written, entry_text(e));
          ASSERT_EQ(w.ok(), r.ok()) << c.label << ", length " << n << ", byte " << int(bad) << " at " << at;
          if (!r.ok()) {
            EXPECT_EQ(w.error().text(), r.error().text());
          }
          const bool refused = bad == '\0' || (bad == '\x04' && c.message);
          ASSERT_EQ(r.ok(), !refused) << c.label << ", length " << n << ", byte " << int(bad) << " at " << at;
          if (refused) {
            EXPECT_EQ(r.error().text(), std::string(c.label) + (bad == '\0' ? " contains U+0000" : " contains U+0004") +
                                            ", which a PO catalog cannot carry");
          }
        }
      }
    }
  }
}

// The buffer holds what a string would: pieces of every length up to 40, from a room of one byte
// that grows many times, and whole entries as the writer puts them into a string.
TEST(PoWriter, TextBufferHoldsWhatAStringWould) {
  PoTextBuffer buffer(1);
  std::string want;
  std::string piece;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n = 0; n <= 40; ++n) {
      piece.clear();
      for (std::size_t k = 0; k < n; ++k) piece += static_cast<char>('a' + (n + k + round) % 26);
      buffer.append(piece);
      buffer += '|';
      want += piece;
      want += '|';
    }
  }
  EXPECT_EQ(buffer.view(), want);
  PoTextBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.view(), want);
  moved.clear();
  PoEntry e;
  e.translator_comments = {"t", "two\nlines"};
  e.extracted_comments = {"x", "x"};
  e.references = {{"a.c", "3"}, {"b.c", ""}};
  e.flags = {"fuzzy", "c-format"};
  e.msgctxt = "a context longer than sixteen bytes";
  e.msgid = "m\"\t";
  e.msgid_plural = "p";
  e.msgstr_plural = {{0, "zero"}, {1, ""}, {12, "twelve"}};
  for (const PoEntry& entry : {e, PoEntry{}}) {
    moved.clear();
    ASSERT_TRUE(write_checked_po_entry(moved, entry).ok());
    EXPECT_EQ(moved.view(), entry_text(entry));
  }
}

// A flag holding a line break cannot add lines to the catalog.
TEST(PoWriter, FlagWithLineBreakForgesNothing) {
  PoDir dir;
  PoEntry e;
  e.msgid = "a";
  e.flags = {"c-format\nmsgid \"forged\"\r\nmsgstr \"x\""};
  std::string text;
  write_po_entry(text, e);
  auto r = parse_all(dir.write("f.po", text));
  ASSERT_FALSE(r.error) << r.error->text();
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].msgid, "a");
  EXPECT_EQ(r.entries[0].flags, (std::vector<std::string>{"c-format", "msgid \"forged\"", "msgstr \"x\""}));
  // The export takes flags apart at line breaks too.
  std::vector<UnitEntry> units(1);
  units[0].unit_id = "a";
  units[0].data.source = "a";
  units[0].data.extensions = {{"flags", "c-format\nmsgid \"forged\""}};
  auto entries = build_po_entries(std::move(units), std::nullopt, PoMode::Gettext, std::nullopt);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ((*entries)[0].flags, (std::vector<std::string>{"c-format", "msgid \"forged\""}));
}

UnitEntry unit(std::string id, std::string source, StringMap ext = {}) {
  UnitEntry u;
  u.unit_id = std::move(id);
  u.data.source = std::move(source);
  u.data.extensions = std::move(ext);
  return u;
}

Plural plural(std::string variant, std::string index = "") {
  Plural p;
  p.variant = std::move(variant);
  if (!index.empty()) p.extensions = {{"gettext_index", index}};
  return p;
}

// Keys compare as whole texts whatever they were made from; many keys, and keys longer than the
// key table's text blocks, keep their entries apart.
TEST(PoExportModel, GroupingKeysAsTexts) {
  struct Case {
    std::vector<UnitEntry> units;
    std::vector<std::string> msgstrs;  // one per entry, in order
  };
  auto with_target = [](UnitEntry u, std::string t) {
    u.data.target = std::move(t);
    return u;
  };
  std::vector<Case> cases;
  cases.push_back({{with_target(unit("po-entry-5", "a"), "1"), with_target(unit("x", "b", {{"po_entry_index", "5"}}), "2")},
                   {"2"}});
  cases.push_back({{with_target(unit("", "a"), "1"), with_target(unit("", "b"), "2"), with_target(unit("[0]", "c", {{"po_msgid_plural", "cs"}}), "3")},
                   {"3"}});  // "[0]" of a plural form is the id "" with a plural suffix
  cases.push_back({{with_target(unit("m", "a"), "1"), with_target(unit("m\x04", "b"), "2")}, {"1", "2"}});
  // Keys of the form "po-entry-N" from either source, N at the edges of a number: the same text is
  // one entry, any other text another (a document of 8 units numbers entries below 72 by table).
  auto indexed = [&](std::string id, std::string index, std::string t) {
    return with_target(unit(std::move(id), "s", {{"po_entry_index", std::move(index)}}), std::move(t));
  };
  cases.push_back({{indexed("a", "05", "1"), with_target(unit("po-entry-5", "s"), "2"), indexed("b", "5", "3"),
                    indexed("c", "0", "4"), with_target(unit("po-entry-0", "s"), "5"), indexed("d", "00", "6"),
                    indexed("e", "", "7"), with_target(unit("po-entry-", "s"), "8")},
                   {"1", "3", "5", "6", "8"}});
  cases.push_back({{indexed("a", "71", "1"), with_target(unit("po-entry-71", "s"), "2"), indexed("b", "72", "3"),
                    with_target(unit("po-entry-72", "s"), "4"), indexed("c", "99999999999", "5"),
                    indexed("d", "99999999999", "6"), indexed("e", "1x", "7"), indexed("f", "+1", "8")},
                   {"2", "4", "6", "7", "8"}});
  Case many;
  const std::string huge(70000, 'k');
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 40000; ++i) {
      std::string id = i == 777 ? huge : i == 778 ? huge + "!" : "id" + std::to_string(i);
      many.units.push_back(with_target(unit(id, "s"), std::to_string(pass * 100000 + i)));
    }
  for (int i = 0; i < 40000; ++i) many.msgstrs.push_back(std::to_string(100000 + i));
  cases.push_back(std::move(many));
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto r = build_po_entries(std::move(cases[c].units), std::nullopt, PoMode::Gettext, std::nullopt);
    ASSERT_TRUE(r.ok()) << c;
    std::vector<std::string> got;
    for (const auto& e : *r) got.push_back(e.msgstr);
    EXPECT_EQ(got, cases[c].msgstrs) << c;
  }
}

TEST(PoExportModel, GroupingIdsAndTargets) {
  std::vector<UnitEntry> units;
  units.push_back(unit("k[0]", "file"));
  units.back().data.plural = plural("files");
  units.back().data.target = "F0";
  units.push_back(unit("k[1]", "files"));
  units.back().data.plural = plural("files");
  units.back().data.target = "F1";
  units.push_back(unit("k[2]", "files"));  // beyond nplurals: dropped
  units.back().data.plural = plural("files");
  units.push_back(unit("ctx\x04msg", "ignored"));
  units.push_back(unit("same", "same"));
  units.push_back(unit("k1", "hello"));
  units.back().data.status = TranslationStatus::Draft;
  units.back().data.extensions = {{"flags", "fuzzy, c-format"}};
  TargetData de, fr;
  de.locale = "de";
  de.text = "DE";
  fr.locale = "fr";
  fr.text = "FR";
  units.push_back(unit("two", "two"));
  units.back().data.targets = {de, fr};
  units.push_back(unit("one", "one"));
  units.back().data.targets = {fr};
  units.push_back(unit("g1", "x", {{"po_msgid", "x"}, {"po_entry_index", "9"}}));
  units.back().data.target = "first";
  units.push_back(unit("g2", "x", {{"po_entry_index", "9"}}));
  units.back().data.target = "second";
  units.push_back(unit("idx", "y", {{"gettext_index", "-1"}}));
  TargetData it;
  it.locale = "IT";
  it.text = "IT";
  units.push_back(unit("spelled", "spelled"));
  units.back().data.targets = {it};

  auto r = build_po_entries(std::move(units), std::string("it"), PoMode::Gettext, 2u);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& e = *r;
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[0].msgid, "file");
  EXPECT_EQ(e[0].msgid_plural, "files");
  EXPECT_EQ(e[0].msgstr_plural, (PoPluralTexts{{0, "F0"}, {1, "F1"}}));
  EXPECT_EQ(e[0].extracted_comments, std::vector<std::string>{encode_unit_id("k")});
  EXPECT_EQ(e[1].msgctxt, "ctx");
  EXPECT_EQ(e[1].msgid, "msg");
  EXPECT_TRUE(e[2].extracted_comments.empty());  // id equals the msgid
  EXPECT_EQ(e[3].flags, (std::vector<std::string>{"fuzzy", "c-format"}));
  EXPECT_EQ(e[3].extracted_comments, std::vector<std::string>{encode_unit_id("k1")});
  EXPECT_EQ(e[4].msgstr, "");    // two targets, none for "it"
  EXPECT_EQ(e[5].msgstr, "");    // the single target is of another language
  EXPECT_EQ(e[6].msgstr, "second");
  EXPECT_TRUE(e[6].extracted_comments.empty());  // po_msgid without quvex_unit_id: never
  EXPECT_EQ(e[7].msgstr, "");
  EXPECT_EQ(e[8].msgstr, "IT");  // the single target, its locale spelled otherwise
}

TEST(PoExportModel, HeaderFromExtensions) {
  StringMap ext{{"property.x_po_metadata_json", "{\"Language\":\"x\",\"Content-Type\":\"y\",\"A\":\"1\"}"},
                {"po_header_translator_comments", "a\n\nb\n"},
                {"po_header_flags", "fuzzy"}};
  auto h = build_po_header(ext, std::string("de"));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->fields, (StringMap{{"A", "1"}, {"Content-Type", "text/plain; charset=UTF-8"}, {"Language", "de"},
                                  {"Content-Transfer-Encoding", "8bit"}}));
  EXPECT_EQ(h->translator_comments, (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(h->flags, std::vector<std::string>{"fuzzy"});
  auto bad = build_po_header({{"po_metadata_json", "{\"a\":1}"}}, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("invalid po_metadata_json extension: ", 0), 0u);
  EXPECT_EQ(plural_index_from_unit_id("a[+2]"), 2u);
  for (const char* id : {"a[]", "a[x]", "a[", "a]", "a[2]b", "a[-1]"}) EXPECT_FALSE(plural_index_from_unit_id(id)) << id;
}

TEST(PoExportModel, DomainHeaderUnit) {
  Data d;
  d.target = "Project-Id-Version: p\nno colon\nLanguage: de\n";
  Comment c1, c2;
  c1.context = "t";
  c1.extensions = {{"po_comment_kind", "translator"}};
  c2.context = "x";
  d.comments = {c1, c2};
  StringMap doc{{"po_header_translator_comments", "old"}};
  ASSERT_TRUE(merge_domain_header_unit(doc, d).ok());
  EXPECT_EQ(*find_in(doc, "po_metadata_json"), "{\"Language\":\"de\",\"Project-Id-Version\":\"p\"}");
  EXPECT_EQ(*find_in(doc, "po_header_translator_comments"), "old\nt");
  EXPECT_EQ(*find_in(doc, "po_header_extracted_comments"), "x");
  EXPECT_TRUE(is_domain_header_unit({{"xliff_restype", "x-gettext-domain-header"}}));
  EXPECT_FALSE(is_domain_header_unit({}));
}

TEST(PoExport, RefusedModelLeavesTargetAndDirectoryAlone) {
  PoDir dir;
  std::string target = dir.write("out.po", "keep me");
  PoExportRequest req;
  req.target_path = target;
  req.extensions = {{"po_metadata_json", "not json"}};
  req.units.push_back(unit("a", "a"));
  auto r = export_po_catalog(std::move(req));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(testing_support::dir_entries(dir.dir()), std::vector<std::string>{"out.po"});
  PoExportRequest missing;
  missing.target_path = dir.dir() + "/no/such/dir/x.po";
  auto m = export_po_catalog(std::move(missing));
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().is_io());
  // A successful export replaces the target and keeps its permissions.
  ::chmod(target.c_str(), 0640);
  PoExportRequest ok;
  ok.target_path = target;
  ok.units.push_back(unit("a", "a"));
  auto w = export_po_catalog(std::move(ok));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, 1u);
  EXPECT_EQ(read_file(target).rfind("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testing_support::dir_entries(dir.dir()), std::vector<std::string>{"out.po"});
}

// The export renders each entry once the next begins, and builds the entries whole when a unit
// comes back to an earlier entry: both give the bytes of the entries built whole and then written.
TEST(PoExport, RenderedAsTheyComeEqualsBuiltWhole) {
  auto form = [](std::string id, std::string index, std::string target) {
    UnitEntry u = unit(std::move(id), "one");
    u.data.plural = plural("many", std::move(index));
    u.data.target = std::move(target);
    return u;
  };
  auto noted = [](UnitEntry u, std::string note, TranslationStatus status) {
    Comment c;
    c.context = std::move(note);
    u.data.comments.push_back(c);
    u.data.status = status;
    return u;
  };
  std::vector<std::vector<UnitEntry>> cases;
  cases.push_back({});
  // Forms, repeated keys and merged comments, each entry's units side by side.
  cases.push_back({form("p[1]", "1", "b"), form("p[0]", "0", "a"), form("p[2]", "2", "dropped"),
                   noted(unit("s", "s", {{"po_entry_index", "4"}}), "n1", TranslationStatus::Translated),
                   noted(unit("t", "t", {{"po_entry_index", "4"}}), "n2", TranslationStatus::Draft),
                   unit("r", "r", {{"references", "a.c:1,b.c"}, {"flags", "c-format"}})});
  // A unit back to an entry before the last, by its id or by its entry number.
  cases.push_back({form("p[0]", "0", "a"), unit("x", "x"), form("p[1]", "1", "b"), unit("y", "y")});
  cases.push_back({unit("a", "a", {{"po_entry_index", "0"}}), unit("b", "b", {{"po_entry_index", "1"}}),
                   unit("c", "c", {{"po_entry_index", "0"}}), unit("po-entry-1", "d")});
  // Text over several blocks, one entry larger than a block.
  std::vector<UnitEntry> big;
  for (int i = 0; i < 30000; ++i) {
    big.push_back(unit("id" + std::to_string(i), std::string(150, 'a' + i % 26)));
    if (i == 7000) big.back().data.target = std::string(3 << 20, 'z');
  }
  cases.push_back(std::move(big));
  PoDir dir;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const StringMap ext{{"po_metadata_json", "{\"Plural-Forms\": \"nplurals=2; plural=n;\"}"}};
    auto header = build_po_header(ext, std::nullopt);
    ASSERT_TRUE(header.ok());
    auto entries = build_po_entries(std::vector<UnitEntry>(cases[c]), std::nullopt, PoMode::Gettext, 2u);
    ASSERT_TRUE(entries.ok());
    const std::string whole = dir.dir() + "/whole.po", streamed = dir.dir() + "/streamed.po";
    ASSERT_TRUE(write_po_catalog(whole, *header, *entries).ok());
    PoExportRequest req;
    req.target_path = streamed;
    req.extensions = ext;
    req.units = std::move(cases[c]);
    auto n = export_po_catalog(std::move(req));
    ASSERT_TRUE(n.ok()) << c;
    EXPECT_EQ(*n, entries->size()) << c;
    const std::string got = read_file(streamed);
    EXPECT_TRUE(got == read_file(whole)) << c;
    EXPECT_GE(got.size(), 40u) << c;
  }
}

// ------------------------------------------------------------------------------------------------
// Real catalogs of this machine, through gettext's own tools.

std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

std::vector<std::string> real_catalogs(std::size_t want) {
  std::vector<std::string> all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/locale", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".mo") all.push_back(it->path().string());
  }
  std::sort(all.begin(), all.end());
  // Spread over the list, so that several languages and plural rules are met.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size() && out.size() < want; i += std::max<std::size_t>(1, all.size() / want))
    out.push_back(all[i]);
  return out;
}

// msgcat's text of a catalog without its header entry; and the header's field lines.
std::pair<std::string, std::set<std::string>> split_header(const std::string& text) {
  std::size_t end = text.find("\n\n");
  std::set<std::string> fields;
  std::string head = text.substr(0, end);
  std::size_t pos = 0;
  while ((pos = head.find("\n\"", pos)) != std::string::npos) {
    std::size_t e = head.find('\n', pos + 1);
    // name and value as the header reader keeps them: each trimmed.
    std::string f = head.substr(pos + 1, e == std::string::npos ? std::string::npos : e - pos - 1);
    std::size_t colon = f.find(':');
    if (colon != std::string::npos) {
      std::size_t v = f.find_first_not_of(' ', colon + 1);
      f = f.substr(0, colon + 1) + " " + (v == std::string::npos ? std::string() : f.substr(v));
    }
    fields.insert(std::move(f));
    pos += 1;
  }
  return {end == std::string::npos ? "" : text.substr(end + 2), fields};
}

TEST(PoRealCatalogs, MaterializeThenExportAgreesWithGettext) {
  if (run("for t in msgunfmt msgfmt msgcat; do command -v $t; done | wc -l") != "3\n") GTEST_SKIP() << "gettext tools missing";
  PoDir dir;
  int checked = 0;
  for (const std::string& mo : real_catalogs(12)) {
    const std::string in = dir.dir() + "/in.po", out = dir.dir() + "/out.po";
    int st = 0;
    run("msgunfmt --no-wrap -o " + in + " '" + mo + "' 2>/dev/null", &st);
    if (st != 0 || read_file(in).find("charset=UTF-8") == std::string::npos) continue;
    auto doc = PoDocument::open(in, std::nullopt, std::nullopt, PoMode::Gettext);
    ASSERT_TRUE(doc.ok()) << mo << ": " << doc.error().text();
    PoExportRequest req;
    req.target_path = out;
    req.target_locale = (*doc)->header().target_locale;
    for (;;) {
      PoUnitBatch b = (*doc)->read_po_units(256);
      ASSERT_FALSE(b.error) << mo << ": " << b.error->text();
      for (auto& u : b.units) req.units.push_back(std::move(u));
      if (b.finished || b.units.empty()) break;
    }
    for (const auto& [k, v] : (*doc)->header().extensions) req.extensions.emplace_back(k, v);
    auto written = export_po_catalog(std::move(req));
    ASSERT_TRUE(written.ok()) << mo << ": " << written.error().text();
    run("msgfmt -c -o /dev/null " + out + " 2>&1", &st);
    EXPECT_EQ(st, 0) << mo << ": " << run("msgfmt -c -o /dev/null " + out + " 2>&1");
    auto a = split_header(run("msgcat --no-wrap " + in + " 2>/dev/null"));
    auto b = split_header(run("msgcat --no-wrap " + out + " 2>/dev/null"));
    EXPECT_EQ(a.first, b.first) << mo;
    for (const std::string& f : a.second) {
      bool set_by_export = f.rfind("\"Content-Type:", 0) == 0 || f.rfind("\"Content-Transfer-Encoding:", 0) == 0 ||
                           f.rfind("\"Language:", 0) == 0;
      if (!set_by_export) {
        EXPECT_TRUE(b.second.count(f)) << mo << ": " << f;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

}  // namespace
}  // namespace quvex::po
