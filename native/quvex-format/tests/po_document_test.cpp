#include <gtest/gtest.h>

#include "po/po_document.hpp"
#include "po/unit_id_encoding.hpp"
#include "po_fixture.hpp"

namespace quvex {
namespace {

using testing_support::PoDir;

struct Opened {
  std::unique_ptr<PoDocument> doc;
  std::vector<UnitEntry> units;
};

Opened read_all(const std::string& path, PoMode mode, std::optional<std::string> src = std::nullopt,
                std::optional<std::string> tgt = std::nullopt) {
  auto d = PoDocument::open(path, src, tgt, mode);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().text());
  Opened o;
  if (!d.ok()) return o;
  o.doc = std::move(*d);
  for (;;) {
    PoUnitBatch b = o.doc->read_po_units(2);
    EXPECT_FALSE(b.error) << b.error->text();
    for (auto& u : b.units) o.units.push_back(std::move(u));
    if (b.units.empty() || b.error) break;
  }
  return o;
}

const std::string* ext(const Data& d, std::string_view key) { return find_in(d.extensions, key); }

const char* kHeader =
    "# head comment\n"
    "#, fuzzy\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Language: pt_BR\\n\"\n"
    "\"X-Generator: gen 1\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n > 1);\\n\"\n\n";

TEST(PoDocument, HeaderModesAndLocales) {
  PoDir dir;
  std::string body = std::string(kHeader) + "msgid \"a\"\nmsgstr \"A\"\n";
  struct Case {
    PoMode mode;
    std::optional<std::string> src, tgt;
    std::string want_src;
    std::optional<std::string> want_tgt;
  };
  const Case cases[] = {
      {PoMode::Gettext, std::string("en"), std::nullopt, "en", std::string("pt_BR")},
      {PoMode::Gettext, std::nullopt, std::string(""), "", std::string("")},  // an empty target is kept
      {PoMode::Source, std::string("en"), std::string("de"), "en", std::nullopt},
      {PoMode::TargetAsSource, std::nullopt, std::string("de"), "pt_BR", std::nullopt},
      {PoMode::TargetAsSource, std::string(""), std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto o = read_all(dir.write("h.po", body), c.mode, c.src, c.tgt);
    const DocumentHeader& h = o.doc->header();
    EXPECT_EQ(h.source_locale, c.want_src);
    EXPECT_EQ(h.target_locale, c.want_tgt);
    EXPECT_EQ(h.export_origin, "gen 1");
    EXPECT_EQ(h.source_language.has_value(), !c.want_src.empty());
    EXPECT_EQ(*find_in(h.extensions, "po_import_mode"), po_mode_word(c.mode));
    EXPECT_EQ(*find_in(h.extensions, "po_header_translator_comments"), "head comment");
    EXPECT_EQ(*find_in(h.extensions, "po_header_flags"), "fuzzy");
    EXPECT_EQ(*find_in(h.extensions, "po_metadata_json"),
              "{\"Language\":\"pt_BR\",\"Plural-Forms\":\"nplurals=2; plural=(n > 1);\",\"X-Generator\":\"gen 1\"}");
    ASSERT_EQ(o.units.size(), 1u);
    const Data& d = o.units[0].data;
    if (c.mode == PoMode::Gettext) {
      EXPECT_EQ(d.target, "A");
      EXPECT_EQ(d.status, TranslationStatus::Translated);
    } else {
      EXPECT_FALSE(d.target);
      EXPECT_EQ(d.source, c.mode == PoMode::Source ? "a" : "A");
    }
  }
}

TEST(PoDocument, AutoModeFromFileName) {
  PoDir dir;
  const std::pair<const char*, PoMode> cases[] = {
      {"x.POT", PoMode::Source}, {".pot", PoMode::Gettext}, {"x.po", PoMode::Gettext}, {"pot", PoMode::Gettext}};
  for (auto [name, want] : cases) {
    auto d = PoDocument::open(dir.write(name, "msgid \"a\"\n"), std::nullopt, std::nullopt, PoMode::Auto);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ((*d)->mode(), want) << name;
  }
}

TEST(PoDocument, IdsExtensionsAndComments) {
  PoDir dir;
  const std::string text =
      "msgid \"a\"\nmsgstr \"\"\n\n"
      "msgid \"a\"\nmsgstr \"x\"\n\n"
      "msgctxt \"c\"\n#. note\nmsgid \"a\"\nmsgstr \"\"\n\n"
      "msgid \"bad\\x01\"\nmsgstr \"\"\n\n"
      "# t1\n#. " + encode_unit_id("kept-id") + "\n#. " + encode_unit_id("other") +
      "\n#. plain\n#: f.c:1 g.c\n#, fuzzy, c-format\n#| msgid \"o\"\nmsgid \"m\"\nmsgstr \"\"\n\n"
      "#~ msgid \"obs\"\n#~ msgstr \"o\"\n\n"
      "msgid \"\"\nmsgstr \"late header\"\n";
  auto o = read_all(dir.write("ids.po", text), PoMode::Gettext);
  ASSERT_EQ(o.units.size(), 5u);
  EXPECT_EQ(o.units[0].unit_id, "a");
  EXPECT_EQ(o.units[0].data.status, TranslationStatus::New);
  EXPECT_EQ(o.units[1].unit_id, "a#2");
  EXPECT_EQ(o.units[2].unit_id, "po-2");
  EXPECT_EQ(o.units[3].unit_id, "po-3");
  const UnitEntry& u = o.units[4];
  EXPECT_EQ(u.unit_id, "kept-id");
  EXPECT_EQ(u.data.status, TranslationStatus::Draft);
  EXPECT_EQ(u.data.extensions, (StringMap{{"po_msgid", "m"},
                                          {"po_entry_index", "4"},
                                          {"flags", "c-format"},
                                          {"references", "f.c:1, g.c"},
                                          {"po_previous", "msgid \"o\""},
                                          {"quvex_unit_id", "kept-id"}}));
  ASSERT_EQ(u.data.comments.size(), 2u);
  EXPECT_EQ(u.data.comments[0].context, "t1");
  EXPECT_EQ(u.data.comments[1].context, "plain");
  EXPECT_EQ(*find_in(u.data.comments[1].extensions, "po_comment_kind"), "extracted");
  EXPECT_EQ(o.units[2].data.comments[0].context_key, "c");
  EXPECT_EQ(*ext(o.units[2].data, "po_msgctxt"), "c");
}

TEST(PoDocument, PluralFamiliesAndCategories) {
  PoDir dir;
  const std::string entry = "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"f0\"\nmsgstr[2] \"f2\"\n\n";
  struct Case {
    std::string header;
    std::optional<PluralCategory> form0, form2;
  };
  const Case cases[] = {
      {"", PluralCategory::One, PluralCategory::Other},
      {"msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2;\\n\"\n\n", PluralCategory::One, std::nullopt},
      {"msgid \"\"\nmsgstr \"Plural-Forms: x; nplurals = +3 ;\\n\"\n\n", PluralCategory::One, PluralCategory::Other},
  };
  for (const Case& c : cases) {
    auto o = read_all(dir.write("p.po", c.header + entry), PoMode::Gettext, std::nullopt, std::string("pt_BR"));
    ASSERT_EQ(o.units.size(), 2u);
    EXPECT_EQ(o.units[0].unit_id, "file");
    EXPECT_EQ(o.units[1].unit_id, "file[2]");
    EXPECT_EQ(o.units[1].data.source, "files");
    EXPECT_EQ(o.units[1].data.target, "f2");
    EXPECT_EQ(*ext(o.units[1].data, "gettext_index"), "2");
    ASSERT_TRUE(o.units[1].data.plural);
    EXPECT_EQ(o.units[1].data.plural->variant, "files");
    EXPECT_EQ(o.units[0].data.plural->category, c.form0);
    EXPECT_EQ(o.units[1].data.plural->category, c.form2);
  }
  // Without msgstr[0] the forms are still 0 and the given indices; only form 0 has comments.
  auto o = read_all(dir.write("q.po", "# c\nmsgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[1] \"one\"\n"), PoMode::TargetAsSource,
                    std::string("pl"));
  ASSERT_EQ(o.units.size(), 2u);
  EXPECT_EQ(o.units[0].data.source, "x");
  EXPECT_EQ(o.units[1].data.source, "one");
  EXPECT_EQ(o.units[0].data.comments.size(), 1u);
  EXPECT_TRUE(o.units[1].data.comments.empty());
  EXPECT_EQ(o.units[1].data.plural->category, PluralCategory::Few);
  EXPECT_EQ(po_plural_category("ja", std::nullopt, 0), PluralCategory::Other);
  EXPECT_EQ(po_plural_category("xx", std::nullopt, 0), std::nullopt);
  EXPECT_EQ(po_plural_category("ara", std::nullopt, 0), std::nullopt);
}

TEST(PoDocument, UnitsBeforeAnErrorComeWithIt) {
  PoDir dir;
  std::string text;
  for (int i = 0; i < 3; ++i) text += "msgid \"m" + std::to_string(i) + "\"\nmsgstr \"\"\n\n";
  text += "bogus\n";
  auto d = PoDocument::open(dir.write("e.po", text), std::nullopt, std::nullopt, PoMode::Gettext);
  ASSERT_TRUE(d.ok());
  PoUnitBatch b = (*d)->read_po_units(10);
  EXPECT_EQ(b.units.size(), 3u);
  ASSERT_TRUE(b.error);
  EXPECT_NE(b.error->text().find(":10: unsupported PO syntax"), std::string::npos);
  EXPECT_FALSE(b.finished);
}

// One entry with many msgstr[n] lines: the forms are made a batch at a time.
TEST(PoDocument, ManyFormsAreProducedLazily) {
  PoDir dir;
  std::string text = "msgid \"x\"\nmsgid_plural \"xs\"\n";
  for (int i = 0; i < 5000; ++i) text += "msgstr[" + std::to_string(i) + "] \"\"\n";
  auto d = PoDocument::open(dir.write("m.po", text), std::nullopt, std::nullopt, PoMode::Gettext);
  ASSERT_TRUE(d.ok());
  std::size_t total = 0;
  for (;;) {
    PoUnitBatch b = (*d)->read_po_units(64);
    ASSERT_FALSE(b.error);
    EXPECT_LE(b.units.size(), 64u);
    if (total == 64) {
      EXPECT_EQ(b.units[0].unit_id, "x[64]");
    }
    total += b.units.size();
    if (b.finished) break;
  }
  EXPECT_EQ(total, 5000u);
}

// Generated ids skip the registry until an id that could repeat one comes; the ids must be the
// same whether their log stayed in memory or went to its file.
TEST(PoDocument, GeneratedIdsMatchClaimsFromMemoryOrLogFile) {
  PoDir dir;
  const std::string text =
      "msgctxt \"c\"\nmsgid \"one\"\nmsgstr \"\"\n\n"
      "msgctxt \"c\"\nmsgid \"two\"\nmsgid_plural \"twos\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\nmsgstr[2] \"\"\n\n"
      "msgctxt \"c\"\nmsgid \"three\"\nmsgstr \"\"\n\n"
      "msgid \"po-0\"\nmsgstr \"\"\n\n"
      "#. " + encode_unit_id("po-1[2]") + "\nmsgid \"e\"\nmsgstr \"\"\n\n"
      "msgid \"po-6\"\nmsgstr \"\"\n\n"
      "msgctxt \"c\"\nmsgid \"w\"\nmsgstr \"\"\n\n"
      "msgctxt \"c\"\nmsgid \"q\"\nmsgid_plural \"qs\"\nmsgstr[1] \"\"\n\n"
      "msgid \"p\"\nmsgid_plural \"ps\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n\n"
      "msgid \"p[1]\"\nmsgstr \"\"\n";
  const std::vector<std::string> want = {"po-0", "po-1", "po-1[1]", "po-1[2]", "po-2", "po-0#2", "po-1[2]#2",
                                         "po-6", "po-6#2", "po-7", "po-7[1]", "p", "p[1]", "p[1]#2"};
  const struct {
    UnitIdLogLimits limits;
    bool file;
  } cases[] = {{{}, false}, {{1, 2097152}, true}, {{16384, 5}, true}};
  const std::string path = dir.write("gen.po", text);
  for (const auto& c : cases) {
    PoLimits limits;
    limits.generated_ids = c.limits;
    auto d = PoDocument::open(path, std::nullopt, std::nullopt, PoMode::Gettext, limits);
    ASSERT_TRUE(d.ok());
    std::vector<std::string> got;
    bool file_seen = false;
    for (;;) {
      EXPECT_EQ((*d)->ids_deferred(), got.size() <= 5);
      PoUnitBatch b = (*d)->read_po_units(1);
      ASSERT_FALSE(b.error) << b.error->text();
      file_seen = file_seen || (*d)->generated_ids_on_disk();
      for (auto& u : b.units) got.push_back(u.unit_id);
      if (b.units.empty() || b.finished) break;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(file_seen, c.file);
  }
}

}  // namespace
}  // namespace quvex
