// Reading with unit records switched off (what Reader.read_batch does) must refuse exactly the
// units that building them refuses, and hand records to the units captured before the switch
// is turned back on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "interchange/reader.hpp"

using namespace quvex;
using namespace quvex::interchange;

namespace {

struct Doc {
  const char* name;
  std::string xml;
  bool is_xliff;
};

// The display of the first error of reading everything, "" for none.
std::string read_error(const Doc& d, std::uint64_t expanded_budget, bool records) {
  ReaderOptions o;
  o.is_xliff = d.is_xliff;
  o.limits.expanded_budget = expanded_budget;
  auto r = InterchangeReader::from_bytes(d.xml, o);
  if (!r) return r.error().display();
  (*r)->set_build_records(records);
  for (;;) {
    auto b = (*r)->read_batch(100);
    for (const auto& u : b.units) EXPECT_EQ(u.record != nullptr, records && u.lossy) << d.name;
    if (b.error) return b.error->display();
    if (b.exhausted) return "";
  }
}

// The refusal names the budget in force.
std::string refused(std::uint64_t budget) { return limit_message("XML expanded semantic data exceeds ", budget); }

TEST(RecordSwitch, ExpandedBudgetRefusesTheSameUnits) {
  const Doc docs[] = {
      {"xliff notes, contexts, modules, group metadata",
       R"(<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2" xmlns:q="urn:q"><file original="f" source-language="en" target-language="de"><body>)"
       R"(<group id="g"><context-group><context context-type="x-po-msgctxt">k</context><context context-type="other">o &amp; p</context></context-group><q:mod a="1">m</q:mod>)"
       R"(<trans-unit id="u" resname="r"><source>a <g id="1" ctype="bold">b</g> <x id="2"/></source><target state="translated">c</target>)"
       R"(<note from="developer">n</note><context-group><context context-type="x">y</context></context-group><q:ext>e</q:ext></trans-unit></group>)"
       R"(</body></file></xliff>)",
       true},
      {"xliff 2 original data",
       R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de"><file id="f"><unit id="u">)"
       R"(<originalData><data id="d1">&lt;b&gt;</data><data id="d2">&lt;/b&gt;</data></originalData>)"
       R"(<segment><source><pc id="1" dataRefStart="d1" dataRefEnd="d2">x</pc><ph id="2" dataRef="d1"/></source><target>y</target></segment></unit></file></xliff>)",
       true},
      // The segments' shared take of the unit's original data runs out before any segment's own budget.
      {"xliff 2 segments sharing original data",
       R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de"><file id="f"><unit id="u">)"
       R"(<originalData><data id="d">)" + std::string(3000, 'x') + R"(</data></originalData>)" +
           [] {
             std::string segments;
             for (int i = 0; i < 4; ++i)
               segments += R"(<segment><source>a<ph id="p" dataRef="d"/></source><target>b<ph id="p" dataRef="d"/></target></segment>)";
             return segments;
           }() + R"(</unit></file></xliff>)",
       true},
      // What the open ancestors retained is charged once per ancestor. Each of these fails if that
      // charge misses children added between units (the later unit needs the most) or outlives
      // an element taken again from the spares (the third file's, which retains less).
      {"xliff ancestors growing between units",
       R"(<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2" xmlns:q="urn:q"><file original="f" source-language="en" target-language="de">)"
       R"(<header><tool tool-id="t"/><prop-group><prop prop-type="p">v &amp; w</prop></prop-group><note>n</note></header><body>)"
       R"(<group id="g"><note>a</note><trans-unit id="a"><source>s</source></trans-unit><q:mod a="1">m</q:mod>)"
       R"(<context-group><context context-type="x-po-msgctxt">k</context><context context-type="c">d</context></context-group>)"
       R"(<trans-unit id="b"><source>s</source></trans-unit></group></body></file></xliff>)",
       true},
      {"xliff file element used again",
       R"(<xliff version="1.2"><file original="f" source-language="en" target-language="de"><header><big>)" +
           std::string(300, 'x') + R"(</big></header><body><trans-unit id="a"><source>s</source></trans-unit></body></file>)"
           R"(<file original="g" source-language="en" target-language="de"><header><tool/></header><body>)"
           R"(<trans-unit id="b"><source>a longer source</source></trans-unit></body></file></xliff>)",
       true},
      {"tmx source metadata and targets",
       R"(<tmx version="1.4" xmlns:q="urn:q"><header srclang="en" creationtool="t"/><body><tu tuid="t" q:a="1"><prop type="x-context">c</prop>)"
       R"(<tuv xml:lang="en"><prop type="p">v</prop><note>n</note><seg>a <bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept></seg></tuv>)"
       R"(<tuv xml:lang="de"><seg>c <ph>x</ph></seg></tuv><tuv xml:lang="fr"><seg>d</seg></tuv></tu></body></tmx>)",
       false},
      // The same unit after a plain one: read once the switch is off, as it is written.
      {"tmx unit read with the switch off",
       R"(<tmx version="1.4" xmlns:q="urn:q"><header srclang="en" creationtool="t"/><body><tu tuid="s"><tuv xml:lang="en"><seg>s</seg></tuv></tu>)"
       R"(<tu tuid="t" q:a="1"><prop type="x-context">c</prop>)"
       R"(<tuv xml:lang="en"><prop type="p">v</prop><note>n</note><seg>a <bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept></seg></tuv>)"
       R"(<tuv xml:lang="de"><seg>c <ph>x</ph></seg></tuv><tuv xml:lang="fr"><seg>d</seg></tuv></tu></body></tmx>)",
       false},
  };
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    // The least budget that building the records accepts.
    std::uint64_t lo = 0, hi = 1 << 20;
    ASSERT_EQ(read_error(d, hi, true), "");
    ASSERT_EQ(read_error(d, lo, true), "XML expanded semantic data exceeds 0 bytes");
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      (read_error(d, mid, true).empty() ? hi : lo) = mid;
    }
    // Found late in the walk, after earlier charges, the overrun still names the limit.
    EXPECT_EQ(read_error(d, lo, true), refused(lo));
    EXPECT_EQ(read_error(d, hi, false), "");
    EXPECT_EQ(read_error(d, lo, false), refused(lo));
  }
}

std::vector<CapturedUnit> read_all(InterchangeReader& r, std::size_t n) {
  std::vector<CapturedUnit> out;
  for (;;) {
    auto b = r.read_batch(n);
    EXPECT_FALSE(b.error);
    for (auto& u : b.units) out.push_back(std::move(u));
    if (b.exhausted || b.error) return out;
  }
}

TEST(RecordSwitch, UnitsCapturedBeforeSwitchingOnGetTheirRecords) {
  // Every unit lossy (a note); the batch budget holds back the second unit of each batch, and
  // the plural family is queued whole. The TMX units, read as they are written, are also read
  // without their children kept until a record asks for them.
  std::string units;
  for (int i = 0; i < 3; ++i)
    units += "<trans-unit id=\"u" + std::to_string(i) + "\"><source>s" + std::to_string(i) +
             "</source><note>n</note></trans-unit>";
  units += R"(<group restype="x-gettext-plurals"><trans-unit id="m[0]"><source>one</source><note>a</note></trans-unit>)"
           R"(<trans-unit id="m[1]"><source>many</source><note>b</note></trans-unit></group>)";
  std::string tus;
  for (int i = 0; i < 5; ++i)
    tus += "<tu tuid=\"t" + std::to_string(i) + "\"><note>n &amp; " + std::to_string(i) +
           "</note><tuv xml:lang=\"en\"><seg>a <bpt i=\"1\">&lt;b&gt;</bpt>b" + std::string(i * 40, 'x') +
           "<ept i=\"1\">&lt;/b&gt;</ept></seg></tuv><tuv xml:lang=\"de\"><seg>c<ph/></seg></tuv></tu>";
  const Doc docs[] = {
      {"xliff", R"(<xliff version="1.2"><file original="f" source-language="en" target-language="de"><body>)" + units +
                    "</body></file></xliff>",
       true},
      {"tmx", R"(<tmx version="1.4"><header srclang="en"/><body>)" + tus + "</body></tmx>", false},
  };
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    const std::string& doc = d.xml;
    ReaderOptions o;
    o.is_xliff = d.is_xliff;
    auto reference = InterchangeReader::from_bytes(doc, o);
    ASSERT_TRUE(reference);
    const std::vector<CapturedUnit> want = read_all(**reference, 10);
    ASSERT_EQ(want.size(), 5u);
    // A budget that one unit without its record fits and two do not.
    {
      auto probe = InterchangeReader::from_bytes(doc, o);
      ASSERT_TRUE(probe);
      (*probe)->set_build_records(false);
      auto b = (*probe)->read_batch(1);
      ASSERT_EQ(b.units.size(), 1u);
      o.limits.batch_budget = captured_unit_size(b.units[0]) * 3 / 2;
    }
    // Switched on after each number of off batches.
    for (std::size_t off = 0; off <= 4; ++off) {
      SCOPED_TRACE(off);
      auto r = InterchangeReader::from_bytes(doc, o);
      ASSERT_TRUE(r);
      (*r)->set_build_records(false);
      std::vector<CapturedUnit> got;
      for (std::size_t i = 0; i < off; ++i) {
        auto b = (*r)->read_batch(10);
        ASSERT_FALSE(b.error);
        ASSERT_EQ(b.units.size(), 1u);
        for (auto& u : b.units) got.push_back(std::move(u));
      }
      const std::size_t before = got.size();
      (*r)->set_build_records(true);
      for (auto& u : read_all(**r, 10)) got.push_back(std::move(u));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = before; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].id);
        ASSERT_TRUE(got[i].record && want[i].record);
        EXPECT_EQ(*got[i].record, *want[i].record);
      }
    }
  }
}

}  // namespace
