// A conversion to TMX reads with `tmx_fields_only`: units then carry only what the TMX writer
// reads, until a plural family makes it read again in full. The TMX written and every error
// (message and the unit it comes after) must be those of reading everything, for every limit the
// skipped work is checked against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/writer.hpp"
#include "po_fixture.hpp"

namespace quvex::interchange {
namespace {

using testing_support::PoDir;
using testing_support::read_file;

constexpr std::string_view kXliffHead =
    R"(<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2" )"
    R"(xmlns:q="urn:a-long-namespace-name-that-only-a-fragment-repeats-0123456789-0123456789-0123456789">)"
    R"(<file original="f" datatype="po" source-language="en" target-language="de"><body>)";

std::string xliff(std::string_view body) {
  return std::string(kXliffHead) + std::string(body) + "</body></file></xliff>";
}

// Plain units, a repeated id, a unit with no id, a unit with xml:space, a lossy one (an inline code),
// and a plain one after it.
const std::string kXliffUnits = xliff(
    R"(<trans-unit id="a"><source>one &amp; two</source><target state="translated">eins</target></trans-unit>)"
    R"(<trans-unit id="a"><source>again</source><target state="needs-review-l10n">noch mal</target></trans-unit>)"
    R"(<trans-unit><source>no id</source></trans-unit>)"
    R"(<trans-unit id="s" xml:space="preserve"><source> kept </source><target> da </target></trans-unit>)"
    R"(<trans-unit id="l"><source>a <g id="1">bold</g> word</source><target state="final">ein Wort</target></trans-unit>)"
    R"(<trans-unit id="z"><source>last</source></trans-unit>)");

// A plural family between plain units; its members are lossy.
const std::string kXliffFamily = xliff(
    R"(<trans-unit id="p"><source>plain</source><target>schlicht</target></trans-unit>)"
    R"(<group restype="x-gettext-plurals"><trans-unit id="f[0]"><source>file</source><target>Datei</target></trans-unit>)"
    R"(<trans-unit id="f[1]"><source>files</source><target>Dateien</target></trans-unit></group>)"
    R"(<trans-unit id="q"><source>after</source></trans-unit>)");

// A family without an id whose members' ids were taken by plain units before it: their claimed
// ids, and so the key the family is counted under, come from the ids claimed before the family.
const std::string kXliffFamilyAfterItsIds = xliff(
    R"(<trans-unit id="f[0]"><source>taken</source></trans-unit><trans-unit id="f[1]"><source>too</source></trans-unit>)"
    R"(<group restype="x-gettext-plurals"><trans-unit id="f[0]"><source>file</source><target>Datei</target></trans-unit>)"
    R"(<trans-unit id="f[1]"><source>files</source><target>Dateien</target></trans-unit></group>)");

const std::string kXliff2 =
    R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="fr"><file id="f">)"
    R"(<unit id="u1"><segment id="s1" state="translated"><source>a</source><target>b</target></segment>)"
    R"(<segment><source>c</source><target>d</target></segment></unit>)"
    R"(<unit id="u1"><segment state="final"><source>e</source><target>f</target></segment></unit>)"
    R"(<unit id="u3"><segment><source>x <ph id="1"/></source><target>y</target></segment></unit></file></xliff>)";

const std::string kTmx =
    R"(<tmx version="1.4" xmlns:q="urn:q"><header srclang="en" creationtool="t"/><body>)"
    R"(<tu tuid="t"><tuv xml:lang="en"><seg>a</seg></tuv><tuv xml:lang="de"><seg>b</seg></tuv></tu>)"
    R"(<tu tuid="t"><tuv xml:lang="en"><seg>a2</seg></tuv><tuv xml:lang="de"><seg></seg></tuv><tuv xml:lang="fr"><seg>c</seg></tuv></tu>)"
    R"(<tu><tuv xml:lang="en"><seg>auto</seg></tuv></tu>)"
    R"(<tu tuid="p"><prop type="x-status">approved</prop><tuv xml:lang="en"><seg>s</seg></tuv><tuv xml:lang="de"><seg>t</seg></tuv></tu>)"
    R"(<tu tuid="l" q:a="1"><tuv xml:lang="en"><seg>x <ph>y</ph></seg></tuv></tu>)"
    R"(<tu tuid="e"><tuv xml:lang="en"><seg>end</seg></tuv></tu></body></tmx>)";

struct Outcome {
  std::string tmx;    // the units written as the conversion writes them, "" when the header fails
  std::string error;  // the first error's display, "" for none
  std::size_t units_before_error = 0;
  std::vector<bool> lossy;
  bool fragments = false;  // any unit carried a fragment
  bool read_again = false;
};

Outcome read_and_write(const std::string& doc, bool is_xliff, CaptureMode mode, const ReaderLimits& limits,
                       bool lean) {
  ReaderOptions o;
  o.is_xliff = is_xliff;
  o.mode = mode;
  o.limits = limits;
  o.tmx_fields_only = lean;
  Outcome out;
  auto r = InterchangeReader::from_bytes(doc, o);
  if (!r) {
    out.error = r.error().display();
    return out;
  }
  InterchangeReader& reader = **r;
  // As the conversion does: past a plural family, everything again without the option.
  auto again = [&] {
    Outcome full = read_and_write(doc, is_xliff, mode, limits, false);
    full.read_again = true;
    return full;
  };
  if (reader.lean_reading_ended()) return again();
  reader.set_build_records(false);
  // One directory for every run: the fixture's clean-up costs more than a reading.
  static PoDir dir;
  const std::string path = dir.dir() + "/out.tmx";
  auto file = new_file_writer(path);
  EXPECT_TRUE(file.ok());
  const DocumentHeader header = reader.header();
  auto w = write_interchange_header(std::move(file).value(), false, header, "");
  EXPECT_TRUE(w.ok());
  // Small batches: a batch boundary between every fault and the next.
  for (;;) {
    BatchResult b = reader.read_batch(2);
    if (reader.lean_reading_ended()) return again();
    for (const CapturedUnit& u : b.units) {
      out.lossy.push_back(u.lossy);
      out.fragments = out.fragments || u.fragment.has_value();
      auto written = write_interchange_unit(*w, u, is_xliff, header);
      EXPECT_TRUE(written.ok()) << written.error().display();
    }
    if (b.error) {
      out.error = b.error->display();
      out.units_before_error = out.lossy.size();
      break;
    }
    if (b.units.empty()) break;
  }
  EXPECT_TRUE(finish_interchange_document(std::move(w).value()).ok());
  out.tmx = read_file(path);
  return out;
}

// The size of the first fragment reading everything builds.
std::uint64_t first_fragment_size(const std::string& doc, bool is_xliff) {
  ReaderOptions o;
  o.is_xliff = is_xliff;
  auto r = InterchangeReader::from_bytes(doc, o);
  EXPECT_TRUE(r.ok());
  (*r)->set_build_records(false);
  for (;;) {
    BatchResult b = (*r)->read_batch(100);
    for (const CapturedUnit& u : b.units)
      if (u.fragment) return u.fragment->size();
    if (b.error || b.units.empty()) break;
  }
  ADD_FAILURE() << "no fragment";
  return 0;
}

// The least value of `field` at which reading everything gives no error.
std::uint64_t smallest_passing(const std::string& doc, bool is_xliff, CaptureMode mode,
                               std::uint64_t ReaderLimits::*field) {
  std::uint64_t lo = 1, hi = 1 << 16;  // above any limit these small files reach
  while (lo < hi) {
    ReaderLimits l;
    const std::uint64_t mid = lo + (hi - lo) / 2;
    l.*field = mid;
    if (read_and_write(doc, is_xliff, mode, l, false).error.empty())
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

struct Doc {
  const char* name;
  const std::string* xml;
  bool is_xliff;
  bool family = false;
};

TEST(TmxFieldsOnly, SameTmxAndErrorsAsReadingEverything) {
  const Doc docs[] = {
      {"xliff", &kXliffUnits, true},
      {"xliff family", &kXliffFamily, true, true},
      {"xliff family after its ids", &kXliffFamilyAfterItsIds, true, true},
      {"xliff 2", &kXliff2, true},
      {"tmx", &kTmx, false},
  };
  for (const Doc& d : docs) {
    const std::uint64_t fragment = first_fragment_size(*d.xml, d.is_xliff);
    for (CaptureMode mode : {CaptureMode::Full, CaptureMode::Text, CaptureMode::TextStatus}) {
      struct Limit {
        const char* name;
        ReaderLimits limits;
      };
      std::vector<Limit> limits;
      limits.push_back({"defaults", {}});
      // Each limit at the smallest value that reads the whole file (reading everything), and one
      // below it, where the skipped work would be the first to notice.
      const std::pair<const char*, std::uint64_t ReaderLimits::*> fields[] = {
          {"event budget", &ReaderLimits::event_budget},
          {"expanded budget", &ReaderLimits::expanded_budget},
          {"context budget", &ReaderLimits::context_budget},
          {"family budget", &ReaderLimits::family_budget},
      };
      for (const auto& [name, field] : fields) {
        const std::uint64_t least = smallest_passing(*d.xml, d.is_xliff, mode, field);
        for (std::uint64_t v : {least, least - 1}) {
          Limit l{name, {}};
          l.limits.*field = v;
          limits.push_back(l);
        }
      }
      for (std::uint64_t budget : {fragment, fragment - 1}) {
        Limit l{"event budget at the first fragment's size", {}};
        l.limits.event_budget = budget;
        limits.push_back(l);
      }
      for (const Limit& l : limits) {
        const Outcome all = read_and_write(*d.xml, d.is_xliff, mode, l.limits, false);
        const Outcome lean = read_and_write(*d.xml, d.is_xliff, mode, l.limits, true);
        const std::string where = std::string(d.name) + ", " + l.name + " " + std::to_string(l.limits.event_budget) +
                                  "/" + std::to_string(l.limits.expanded_budget) + "/" +
                                  std::to_string(l.limits.context_budget) + "/" +
                                  std::to_string(l.limits.family_budget) + ", mode " +
                                  std::to_string(static_cast<int>(mode));
        EXPECT_EQ(lean.tmx, all.tmx) << where;
        EXPECT_EQ(lean.error, all.error) << where;
        EXPECT_EQ(lean.units_before_error, all.units_before_error) << where;
        EXPECT_EQ(lean.lossy, all.lossy) << where;
        EXPECT_EQ(lean.read_again, d.family) << where;
        if (!lean.read_again) {
          EXPECT_FALSE(lean.fragments) << where;
        }
      }
    }
  }
}

// The limits above do bite: each case is refused, or read whole, as the table expects.
TEST(TmxFieldsOnly, TheLimitsTriedAreReached) {
  const std::uint64_t fragment = first_fragment_size(kXliffUnits, true);
  ReaderLimits at, below;
  at.event_budget = fragment;
  below.event_budget = fragment - 1;
  for (bool lean : {false, true}) {
    EXPECT_EQ(read_and_write(kXliffUnits, true, CaptureMode::Full, at, lean).error, "") << lean;
    const Outcome refused = read_and_write(kXliffUnits, true, CaptureMode::Full, below, lean);
    // The unit's XML is bounded by the event budget, which the refusal names.
    EXPECT_EQ(refused.error, "XML expanded semantic data exceeds " + std::to_string(fragment - 1) + " bytes") << lean;
    EXPECT_EQ(refused.units_before_error, 4u) << lean;  // the lossy unit is the fifth
    ReaderLimits family;
    family.family_budget = 1200;
    EXPECT_NE(read_and_write(kXliffFamily, true, CaptureMode::Full, family, lean).error.find("plural family"),
              std::string::npos)
        << lean;
  }
}

// A family before the first unit is met while the reader opens; past it a lean reading may fail
// otherwise than a full one (here the full one fails first on the family's size, charged with the
// fragments that a lean reading does not build). Opening stops at the family, so that the
// conversion reads again and reports the full reading's error.
TEST(TmxFieldsOnly, AFamilyMetWhileOpeningEndsTheLeanReading) {
  const std::string doc = std::string(kXliffHead) + R"(<group restype="x-gettext-plurals"><trans-unit id="f[0]"/>)";
  ReaderLimits limits;
  limits.family_budget = 1700;  // past the member with its fragment, not without
  const Outcome full = read_and_write(doc, true, CaptureMode::Full, limits, false);
  EXPECT_NE(full.error.find("plural family"), std::string::npos) << full.error;
  const Outcome lean = read_and_write(doc, true, CaptureMode::Full, limits, true);
  EXPECT_TRUE(lean.read_again);
  EXPECT_EQ(lean.error, full.error);

  ReaderOptions o;
  o.tmx_fields_only = true;
  o.limits = limits;
  auto r = InterchangeReader::from_bytes(doc, o);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE((*r)->lean_reading_ended());
}

TEST(TmxFieldsOnly, UnitsCarryOnlyTheUnitIdUntilAFamily) {
  ReaderOptions o;
  o.tmx_fields_only = true;
  auto r = InterchangeReader::from_bytes(kXliffFamily, o);
  ASSERT_TRUE(r.ok());
  (*r)->set_build_records(false);
  BatchResult b = (*r)->read_batch(1);
  ASSERT_FALSE(b.error);
  ASSERT_EQ(b.units.size(), 1u);
  EXPECT_EQ(b.units[0].id, "");
  ASSERT_EQ(b.units[0].extensions.size(), 1u);
  EXPECT_EQ(b.units[0].extensions[0].first, "unit_id");
  EXPECT_EQ(b.units[0].extensions[0].second, "p");
  // The next unit is a family member: reading it opens the family.
  EXPECT_FALSE((*r)->lean_reading_ended());
  b = (*r)->read_batch(1);
  EXPECT_TRUE((*r)->lean_reading_ended());
}

}  // namespace
}  // namespace quvex::interchange
