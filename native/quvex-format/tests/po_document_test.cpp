/*
 * Writes small PO files into a temporary directory, opens them with PoDocument and checks the
 * header, units and unit ids that come out. A document is opened once and then drained by repeated
 * batch reads, and a batch can carry both units and an error, so the loops take the units before
 * they stop. Most of the expectations concern ids: where an id comes from, how repeats are
 * numbered and how plural forms extend it. The later tests hold the reader to limits on batch
 * size, id bytes, CPU time and the place where generated ids are logged.
 */
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "po/po_document.hpp"
#include "po/unit_id_encoding.hpp"
#include "po_fixture.hpp"

namespace quvex::po {
namespace {

using testing_support::PoDir;

// Keeps the document alive beside its units, so a test can still ask for the header after reading.
// The pointer is null when opening failed.
struct Opened {
  std::unique_ptr<PoDocument> doc;
  std::vector<UnitEntry> units;
};

// Drains a document into one vector. Batches of two make even small documents cross batch
// boundaries, including between forms of one entry. Failures are recorded with EXPECT because
// ASSERT needs a function returning void.
Opened read_all(const std::string& path, PoMode mode, std::optional<std::string> src = std::nullopt,
                std::optional<std::string> tgt = std::nullopt) {
  auto d = PoDocument::open(path, src, tgt, mode);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().text());
  Opened o;
  if (!d.ok()) return o;
  o.doc = std::move(*d);
  for (;;) {
    PoUnitBatch b = o.doc->read_po_units(2);
    // The message after << is evaluated only when the check fails, so the error is dereferenced
    // only when there is one.
    EXPECT_FALSE(b.error) << b.error->text();
    for (auto& u : b.units) o.units.push_back(std::move(u));
    // Units are moved out before this test, so those delivered along with an error are kept. The
    // loop ends on an empty batch and does not look at finished.
    if (b.units.empty() || b.error) break;
  }
  return o;
}

// Gives a null pointer when the key is absent, so a test that dereferences the result also relies
// on the key being there.
const std::string* ext(const Data& d, std::string_view key) { return find_in(d.extensions, key); }

// The trailing blank line ends the header entry, so a test can append its own entries directly.
// X-Generator stands before Plural-Forms here, while the expected JSON has the keys in sorted
// order.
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
  // A locale passed in wins over the Language field, even when it is empty. The field fills in the
  // target in Gettext mode and the source in TargetAsSource mode. Outside Gettext mode there is no
  // target locale, so the "de" passed in two of the cases leaves no trace.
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
    // An empty source locale is kept as text but gives no source language.
    EXPECT_EQ(h.source_language.has_value(), !c.want_src.empty());
    EXPECT_EQ(*find_in(h.extensions, "po_import_mode"), po_mode_word(c.mode));
    EXPECT_EQ(*find_in(h.extensions, "po_header_translator_comments"), "head comment");
    EXPECT_EQ(*find_in(h.extensions, "po_header_flags"), "fuzzy");
    EXPECT_EQ(*find_in(h.extensions, "po_metadata_json"),
              "{\"Language\":\"pt_BR\",\"Plural-Forms\":\"nplurals=2; plural=(n > 1);\",\"X-Generator\":\"gen 1\"}");
    ASSERT_EQ(o.units.size(), 1u);
    const Data& d = o.units[0].data;
    // Only Gettext mode yields a pair of source and target. Source mode takes the msgid "a" as the
    // source and TargetAsSource takes the msgstr "A", both without a target.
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
  // The extension is compared without regard to case. A name that is only ".pot" has no stem and
  // so counts as having no extension, which gives Gettext, as does "pot" without a dot.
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
  // Seven entries give five units: the obsolete one and the late entry with an empty msgid yield
  // none.
  ASSERT_EQ(o.units.size(), 5u);
  EXPECT_EQ(o.units[0].unit_id, "a");
  EXPECT_EQ(o.units[0].data.status, TranslationStatus::New);
  // The second entry with msgid "a" repeats an id already taken, so it gets "#2". The next two
  // cannot use their msgid, one because it has a msgctxt and the other because it decodes to a
  // control character, and take "po-" with their entry index, counted from 0.
  EXPECT_EQ(o.units[1].unit_id, "a#2");
  EXPECT_EQ(o.units[2].unit_id, "po-2");
  EXPECT_EQ(o.units[3].unit_id, "po-3");
  const UnitEntry& u = o.units[4];
  // The first encoded id comment names the unit. The second is not used, and neither shows up
  // among the comments checked below.
  EXPECT_EQ(u.unit_id, "kept-id");
  // The fuzzy flag decides the status although the msgstr is empty, which alone would give New. It
  // is then left out of the "flags" extension.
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
  // Form 2 has a category when no count is declared. With nplurals=2 the valid indices are 0 and
  // 1, so form 2 gets none. The last header shows that an unknown part, spaces and a plus sign do
  // not stop the count of 3 from being read.
  const Case cases[] = {
      {"", PluralCategory::One, PluralCategory::Other},
      {"msgid \"\"\nmsgstr \"Plural-Forms: nplurals=2;\\n\"\n\n", PluralCategory::One, std::nullopt},
      {"msgid \"\"\nmsgstr \"Plural-Forms: x; nplurals = +3 ;\\n\"\n\n", PluralCategory::One, PluralCategory::Other},
  };
  for (const Case& c : cases) {
    auto o = read_all(dir.write("p.po", c.header + entry), PoMode::Gettext, std::nullopt, std::string("pt_BR"));
    ASSERT_EQ(o.units.size(), 2u);
    EXPECT_EQ(o.units[0].unit_id, "file");
    // The suffix is the gettext index, not the position: the second form present is msgstr[2], so
    // its id ends in [2]. Form 0 carries the bare id.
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
  // Form 0 has no msgstr to serve as the source, so it falls back to the msgid.
  EXPECT_EQ(o.units[0].data.source, "x");
  EXPECT_EQ(o.units[1].data.source, "one");
  EXPECT_EQ(o.units[0].data.comments.size(), 1u);
  EXPECT_TRUE(o.units[1].data.comments.empty());
  // The catalog has no Language field, so the source locale "pl" passed in decides the category:
  // index 1 is Few in Polish.
  EXPECT_EQ(o.units[1].data.plural->category, PluralCategory::Few);
  EXPECT_EQ(po_plural_category("ja", std::nullopt, 0), PluralCategory::Other);
  // A language without a known rule gives no category instead of a default, and "ara" is not
  // matched by its first two letters.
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
  // Ten is more than the three good entries, so this one call runs into the bad line and must
  // return both the units and the error.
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
    // True only at the second batch, and only if the first was full. Forms count from 0, so the
    // 65th unit is x[64].
    if (total == 64) {
      EXPECT_EQ(b.units[0].unit_id, "x[64]");
    }
    total += b.units.size();
    if (b.finished) break;
  }
  EXPECT_EQ(total, 5000u);
}

// Plural forms repeat the base id in every form's id; past 1 MiB of them together the entry takes
// its numbered id, as an entry whose msgid cannot serve as one. Up to it the ids stay as they were.
TEST(PoDocument, PluralFormIdsTogetherStayWithinTheirBound) {
  PoDir dir;
  const std::string at_bound(524286, 'a');   // itself and itself + "[10]": 1,048,576 bytes
  const std::string one_over(524287, 'b');   // 1,048,578 bytes
  const std::string encoded(300000, 'e');    // four forms: 1,200,009 bytes
  const std::string singular(1000000, 's');  // no forms, no bound
  const std::string text = "msgid \"" + at_bound + "\"\nmsgid_plural \"as\"\nmsgstr[0] \"\"\nmsgstr[10] \"\"\n\n" +
                           "msgid \"" + one_over + "\"\nmsgid_plural \"bs\"\nmsgstr[0] \"\"\nmsgstr[10] \"\"\n\n" +
                           "#. " + encode_unit_id(encoded) + "\nmsgid \"e\"\nmsgid_plural \"es\"\n" +
                           "msgstr[1] \"\"\nmsgstr[2] \"\"\nmsgstr[3] \"\"\n\n" +
                           "#. " + encode_unit_id(encoded.substr(0, 1000)) + "\nmsgid \"f\"\nmsgid_plural \"fs\"\n" +
                           "msgstr[1] \"\"\nmsgstr[2] \"\"\nmsgstr[3] \"\"\n\n" +
                           "msgid \"" + singular + "\"\nmsgstr \"\"\n\n" +
                           "msgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n";
  Opened o = read_all(dir.write("bound.po", text), PoMode::Gettext);
  std::vector<std::string> ids;
  for (const UnitEntry& u : o.units) ids.push_back(u.unit_id);
  const std::string short_encoded = encoded.substr(0, 1000);
  // The generated numbers count all entries, not only those that need one: the entry at the bound
  // is 0, so the next two become po-1 and po-2.
  const std::vector<std::string> want = {
      at_bound,      at_bound + "[10]",    "po-1",
      "po-1[10]",    "po-2",               "po-2[1]",
      "po-2[2]",     "po-2[3]",            short_encoded,
      short_encoded + "[1]", short_encoded + "[2]", short_encoded + "[3]",
      singular,      "x",                  "x[1]"};
  ASSERT_EQ(ids.size(), want.size());
  // Compared through EXPECT_TRUE so that a mismatch prints 20 characters and a size, not ids of up
  // to a megabyte.
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(ids[i] == want[i]) << i << ": " << ids[i].substr(0, 20) << " (" << ids[i].size() << " bytes)";
  // The carried id stays with the entry although it does not name it.
  ASSERT_NE(ext(o.units[4].data, "quvex_unit_id"), nullptr);
  EXPECT_TRUE(*ext(o.units[4].data, "quvex_unit_id") == encoded);
  // The msgid that was too long to serve as an id is still kept whole in the extension.
  EXPECT_EQ(*ext(o.units[2].data, "po_msgid"), one_over);
}

// One entry whose msgid and number of forms both double: its ids and the time to read it double
// too, where ids that repeat the msgid grow four times.
TEST(PoDocument, PluralFormIdsGrowWithTheEntryNotWithItsSquare) {
  PoDir dir;
  // The msgid is spread over continuation lines of 64 KiB, 32 of them for 2 MiB and 64 for 4 MiB.
  // The number of forms in the file name keeps the two inputs apart.
  const auto entry = [&](std::size_t msgid_bytes, int forms) {
    std::string text = "msgid \"\"\n";
    const std::string line = "\"" + std::string(65536, 'm') + "\"\n";
    for (std::size_t n = 0; n < msgid_bytes / 65536; ++n) text += line;
    text += "msgid_plural \"ms\"\n";
    for (int n = 0; n < forms; ++n) text += "msgstr[" + std::to_string(n) + "] \"t\"\n";
    return dir.write("grow" + std::to_string(forms) + ".po", text);
  };
  // CPU time of the process, so that time spent waiting for other processes does not count.
  const auto cpu_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  struct Run {
    double seconds = 1e100;
    std::uint64_t id_bytes = 0;
  };
  // Reads the file three times and keeps the fastest round, which is the least disturbed. The huge
  // starting value lets the first round replace it.
  const auto run = [&](const std::string& path, int forms) {
    Run r;
    for (int round = 0; round < 3; ++round) {
      const double start = cpu_seconds();
      auto d = PoDocument::open(path, std::nullopt, std::nullopt, PoMode::Gettext);
      EXPECT_TRUE(d.ok());
      if (!d.ok()) return r;
      std::uint64_t bytes = 0, units = 0;
      for (;;) {
        PoUnitBatch b = (*d)->read_shared_po_units(256);
        EXPECT_FALSE(b.error);
        for (const UnitEntry& u : b.units) bytes += u.unit_id.size();
        units += b.units.size();
        if (b.finished || b.error || b.units.empty()) break;
      }
      r.seconds = std::min(r.seconds, cpu_seconds() - start);
      r.id_bytes = bytes;
      EXPECT_EQ(units, static_cast<std::uint64_t>(forms));
    }
    return r;
  };
  const Run small = run(entry(std::size_t{2} << 20, 1000), 1000);
  const Run large = run(entry(std::size_t{4} << 20, 2000), 2000);
  EXPECT_LT(large.id_bytes, 64u * 2000) << "ids of " << large.id_bytes << " bytes";
  // Both msgids are over the 1 MiB bound, so the ids are po-0, po-0[1] and so on. 1000 of them
  // take 8,887 bytes and 2000 take 18,887, slightly more than double because the indices gain a
  // digit; hence a factor of 2.5 and not 2.
  EXPECT_LE(large.id_bytes, small.id_bytes * 5 / 2);
  // Linear work would double and quadratic work would quadruple, so a factor of 3 tells them
  // apart. The added 10 ms absorbs noise when both times are small.
  EXPECT_LT(large.seconds, small.seconds * 3 + 0.01) << small.seconds << " s, then " << large.seconds << " s";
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
  // Whoever comes first keeps the plain id. The msgid "po-0" and the carried id "po-1[2]" meet
  // generated ids already given out and get "#2". The msgid "po-6" comes before entry 6, so there
  // the generated id is the one that gets "#2".
  const std::vector<std::string> want = {"po-0", "po-1", "po-1[1]", "po-1[2]", "po-2", "po-0#2", "po-1[2]#2",
                                         "po-6", "po-6#2", "po-7", "po-7[1]", "p", "p[1]", "p[1]#2"};
  // The default limits keep the log in memory; lowering either one is enough to send it to a file.
  const struct {
    ids::UnitIdLogLimits limits;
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
      // The first five ids are all generated. The sixth unit has the msgid "po-0", which could
      // repeat one of them, so deferral ends while that unit is read and stays off afterwards.
      EXPECT_EQ((*d)->ids_deferred(), got.size() <= 5);
      PoUnitBatch b = (*d)->read_po_units(1);
      ASSERT_FALSE(b.error) << b.error->text();
      // Asked after each batch of one unit, and a single sighting counts for the whole read.
      file_seen = file_seen || (*d)->generated_ids_on_disk();
      for (auto& u : b.units) got.push_back(u.unit_id);
      if (b.units.empty() || b.finished) break;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(file_seen, c.file);
  }
}

}  // namespace
}  // namespace quvex::po
