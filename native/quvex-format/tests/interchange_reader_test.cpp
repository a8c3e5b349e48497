/*
 * Checks how the interchange reader turns XLIFF 1.2, XLIFF 2 and TMX text into captured units,
 * what it puts in the header, and which error it reports for a document it refuses. Most tests
 * hand a document string to read_all, which opens a reader, drains it batch by batch and keeps the
 * units, the first error and the reader itself. Tests on batching, sticky errors and reuse of
 * units drive the reader directly, because they depend on what a single read_batch call returns.
 * The last tests compare units filled into recycled ones with units read fresh, and need each
 * batch to be copied or checked before it is given back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interchange/reader.hpp"

using namespace quvex;
using namespace quvex::interchange;

namespace {

// Leaves is_xliff at its default, which these tests rely on being true; the TMX helper has to
// switch it off.
ReaderOptions xliff_opts(CaptureMode mode = CaptureMode::Full) {
  ReaderOptions o;
  o.mode = mode;
  return o;
}
// An empty optional leaves that language unset, so no target filter applies. The mode stays at its
// default, and a test that wants another one changes the result.
ReaderOptions tmx_opts(std::optional<std::string> src = {}, std::optional<std::string> tgt = {}) {
  ReaderOptions o;
  o.is_xliff = false;
  o.source_language = std::move(src);
  o.target_language = std::move(tgt);
  return o;
}

// Every unit, or the first error's display text.
struct Read {
  std::vector<CapturedUnit> units;
  std::string error;
  // Null when from_bytes itself fails, so a test must know that opening succeeded before it reads
  // the header through it.
  std::unique_ptr<InterchangeReader> reader;
};
Read read_all(std::string doc, ReaderOptions o, std::size_t batch = 1000) {
  Read out;
  auto r = InterchangeReader::from_bytes(std::move(doc), std::move(o));
  // A document can be refused on opening or in a later batch. Both end up in the same error
  // string, so callers need not know at which point the reader gave up.
  if (!r) {
    out.error = r.error().display();
    return out;
  }
  out.reader = std::move(*r);
  for (;;) {
    auto b = out.reader->read_batch(batch);
    // Units are taken over before the error is looked at, because a batch can carry both: the
    // units read ahead of the fault and the fault itself.
    for (auto& u : b.units) out.units.push_back(std::move(u));
    if (b.error) {
      out.error = b.error->display();
      return out;
    }
    // Only an error or this flag ends the loop; an empty batch alone does not.
    if (b.exhausted) return out;
  }
}

std::string ext(const CapturedUnit& u, std::string_view key) {
  for (const auto& [k, v] : u.extensions)
    if (k == key) return v;
  return "<none>";
}

// Each unit stands for one branch: an entity and a state, a repeated id, an inline code, and an
// empty target. The target language is written de_de so that its normalisation shows in the
// results.
constexpr const char* kXliff =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
 <file original="app.po" source-language="en" target-language="de_de" datatype="po">
  <body>
   <trans-unit id="a"><source>Hello &amp; bye</source><target state="translated">Hallo</target></trans-unit>
   <trans-unit id="a"><source>Again</source></trans-unit>
   <trans-unit id="b"><source>Click <g id="1">here</g></source></trans-unit>
   <trans-unit id="c"><source>x</source><target/></trans-unit>
  </body>
 </file>
</xliff>
)";

}  // namespace

// Reads plain units and one with inline markup from the same file, so both ways of capturing a
// unit show side by side.
TEST(InterchangeReader, Xliff12LightAndFullPath) {
  auto r = read_all(kXliff, xliff_opts());
  ASSERT_EQ(r.error, "");
  const auto& h = r.reader->header();
  EXPECT_EQ(h.format_version, "1.2");
  EXPECT_EQ(h.source_locale, "en");
  // The underscore becomes a hyphen and the region is put in capitals: de_de is stored as de-DE.
  EXPECT_EQ(h.target_locale, "de-DE");
  ASSERT_EQ(r.units.size(), 4u);
  const auto& a = r.units[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.source, "Hello & bye");
  // When the file names its target language, the text goes into targets under that locale and
  // target stays empty. Without a language it goes into target, as the next test shows.
  EXPECT_FALSE(a.target);
  // The file's target is normalised when stored, like the header's.
  ASSERT_EQ(a.targets.size(), 1u);
  EXPECT_EQ(a.targets[0], (std::pair<std::string, std::string>{"de-DE", "Hallo"}));
  EXPECT_EQ(a.status, "translated");
  EXPECT_EQ(ext(a, "resource"), "app.po");
  EXPECT_EQ(ext(a, "resource_index"), "0");
  EXPECT_EQ(ext(a, "data_type"), "po");
  EXPECT_FALSE(a.lossy);
  EXPECT_FALSE(a.fragment);
  // The second unit with id "a" gets a prefix that keeps the ids distinct; 0 is also the
  // resource_index that the first unit reports.
  EXPECT_EQ(r.units[1].id, "0:a");
  const auto& b = r.units[2];
  // The g element cannot be held in plain text: source keeps only the words, lossy is set and the
  // fragment keeps the markup.
  EXPECT_TRUE(b.lossy);
  EXPECT_EQ(b.source, "Click here");
  ASSERT_TRUE(b.fragment);
  // The wrapper declares the namespace that the unit inherits from the document's root, since the
  // unit's own tag does not carry it.
  EXPECT_EQ(*b.fragment,
            "<quvex-fragment xmlns=\"urn:oasis:names:tc:xliff:document:1.2\"><trans-unit id=\"b\"><source>Click <g "
            "id=\"1\">here</g></source></trans-unit></quvex-fragment>");
  // An empty target element is a present, empty text.
  ASSERT_EQ(r.units[3].targets.size(), 1u);
  EXPECT_EQ(r.units[3].targets[0].second, "");
}

// The same unit has an unusual attribute, a state and a note. Full mode maps final to approved and
// marks the unit lossy for the extras, TextStatus maps the state but ignores the extras, and Text
// reads neither, which leaves the status unknown.
TEST(InterchangeReader, ModesDecideStatusAndRichness) {
  std::string doc =
      R"(<xliff><file original="f"><body><trans-unit id="u" extra="1"><source>s</source><target state="final">t</target><note>n</note></trans-unit></body></file></xliff>)";
  struct Case {
    CaptureMode mode;
    const char* status;
    bool lossy;
  } cases[] = {{CaptureMode::Full, "approved", true},
               {CaptureMode::Text, "unknown", false},
               {CaptureMode::TextStatus, "approved", false}};
  for (const auto& c : cases) {
    auto r = read_all(doc, xliff_opts(c.mode));
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.units.size(), 1u);
    EXPECT_EQ(r.units[0].status, c.status);
    EXPECT_EQ(r.units[0].lossy, c.lossy);
    EXPECT_EQ(r.units[0].target, "t");  // a file without target language
  }
}

// Covers the header, repeated and absent unit ids, and the choice of targets. The header's srclang
// of *all* names no single language, yet source_locale comes out as en, the language of the first
// variant.
TEST(InterchangeReader, TmxTargetsAndHeader) {
  std::string doc = R"(<tmx><header creationtool="Tool" creationtoolversion="2" srclang="*all*" datatype="plaintext">
<prop type="Note Type"></prop><note>x</note><note/></header><body>
<tu tuid="a"><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv><tuv xml:lang="de"><seg>Servus</seg></tuv></tu>
<tu tuid="a"><tuv xml:lang="EN_us"><seg>Other</seg></tuv></tu>
<tu><tuv xml:lang="en"><seg>Auto</seg></tuv><tuv xml:lang="fr"><seg>Oui</seg></tuv></tu>
</body></tmx>)";
  auto r = read_all(doc, tmx_opts());
  ASSERT_EQ(r.error, "");
  const auto& h = r.reader->header();
  // The root has no version attribute, so this is the value the reader falls back to for TMX.
  EXPECT_EQ(h.format_version, "1.4");
  EXPECT_EQ(h.source_locale, "en");
  EXPECT_EQ(h.export_origin, "Tool 2");
  // The second tu has no variant of the source locale itself: its en-US variant is its source.
  EXPECT_EQ(h.target_locales, (std::vector<std::string>{"de", "fr"}));
  // find_in returns null for an absent key, so the same marker as in ext keeps absent and empty
  // values apart.
  auto hext = [&](std::string_view k) {
    const std::string* v = find_in(h.extensions, k);
    return v ? *v : "<none>";
  };
  EXPECT_EQ(hext("tool_version"), "2");
  EXPECT_EQ(hext("data_type"), "plaintext");
  // The type "Note Type" is put in lower case with an underscore to form the key, and the property
  // is kept although its value is empty.
  EXPECT_EQ(hext("property.note_type"), "");
  // A note of the header is stored like a property. The empty note after it does not replace the
  // x.
  EXPECT_EQ(hext("property.note"), "x");
  ASSERT_EQ(r.units.size(), 3u);
  EXPECT_EQ(r.units[0].id, "a");
  EXPECT_EQ(r.units[0].source, "Hi");
  using P = std::pair<std::string, std::string>;
  // One target per locale: the later of two variants.
  EXPECT_EQ(r.units[0].targets, (std::vector<P>{{"de", "Servus"}}));
  // A tuid seen before gets a counter: the second "a" becomes a#2.
  EXPECT_EQ(r.units[1].id, "a#2");
  EXPECT_EQ(r.units[1].source, "Other");
  EXPECT_TRUE(r.units[1].targets.empty());
  // The number is not the unit's position: this is the third unit, but the first without a tuid,
  // and it gets 0. Its unit_id extension is present and empty.
  EXPECT_EQ(r.units[2].id, "auto_0");
  EXPECT_EQ(ext(r.units[2], "unit_id"), "");

  // With a target filter the matching tuv becomes the single target; others are ignored.
  auto f = read_all(doc, tmx_opts("en", "fr"));
  ASSERT_EQ(f.error, "");
  // This unit has en and de variants only, so under a filter for fr it is still returned, with
  // neither a target nor targets.
  EXPECT_FALSE(f.units[0].target);
  EXPECT_TRUE(f.units[0].targets.empty());
  EXPECT_EQ(f.units[2].target, "Oui");
  auto g = read_all(doc, tmx_opts("en", "de"));
  ASSERT_EQ(g.error, "");
  // The later of two variants in one locale wins under a filter too.
  EXPECT_EQ(g.units[0].target, "Servus");
}

// Neither the capitals in the property type nor the spaces and capital in its value keep "
// Complete " from being read as translated. Reading the status does not make the unit lossy, and
// Text mode ignores the property.
TEST(InterchangeReader, TmxStatusProperty) {
  std::string doc =
      R"(<tmx><header srclang="en"/><body><tu><prop type="X-Review-Status"> Complete </prop><tuv xml:lang="en"><seg>s</seg></tuv></tu></body></tmx>)";
  // tmx_opts takes no mode, so a lambda called on the spot adjusts a copy of the options.
  auto text_status = read_all(doc, [] { auto o = tmx_opts(); o.mode = CaptureMode::TextStatus; return o; }());
  ASSERT_EQ(text_status.error, "");
  EXPECT_EQ(text_status.units[0].status, "translated");
  EXPECT_FALSE(text_status.units[0].lossy);
  auto text = read_all(doc, [] { auto o = tmx_opts(); o.mode = CaptureMode::Text; return o; }());
  EXPECT_EQ(text.units[0].status, "unknown");
}

// Units of a plural group carry data of the whole group. The first unit needs the source of the
// second as its po_msgid_plural, so it cannot be complete until the second has been read.
TEST(InterchangeReader, PluralFamily) {
  std::string doc = R"(<xliff><file original="f"><body>
<group restype="x-gettext-plurals"><trans-unit id="msg[0]"><source>one file</source></trans-unit><trans-unit id="msg[1]"><source>%d files</source></trans-unit></group>
<group restype="x-gettext-plurals" id="solo"><trans-unit id="s[0]"><source>only</source></trans-unit></group>
</body></file></xliff>)";
  auto r = read_all(doc, xliff_opts(CaptureMode::Text));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 3u);
  // The id msg[0] splits into the entry index "msg" and the gettext index 0, and msg[1] into "msg"
  // and 1. Both units share the first source as po_msgid and the second as the plural.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ext(r.units[i], "po_msgid"), "one file");
    EXPECT_EQ(ext(r.units[i], "po_msgid_plural"), "%d files");
    EXPECT_EQ(ext(r.units[i], "po_entry_index"), "msg");
    EXPECT_EQ(ext(r.units[i], "gettext_index"), std::to_string(i));
  }
  // A group with one unit has no plural text, so the key is present and empty. The entry index is
  // the group's own id, solo, and not the s from the unit's id s[0].
  EXPECT_EQ(ext(r.units[2], "po_msgid_plural"), "");
  EXPECT_EQ(ext(r.units[2], "po_entry_index"), "solo");
}

// In XLIFF 2 each segment and each ignorable becomes a captured unit, so u1 gives two and u2 gives
// one. Ids join the unit's id and the segment's where the segment has one.
TEST(InterchangeReader, Xliff2UnitsAndNotes) {
  std::string doc = R"(<xliff version="2.0" srcLang="en" trgLang="fr"><file id="f"><unit id="u1"><notes><note>  a  </note><note></note></notes>
<segment id="s1" state="final"><source>Hi</source><target>Salut</target></segment><ignorable><source> </source></ignorable></unit>
<unit id="u2"><segment><source>Bye</source></segment></unit></file></xliff>)";
  auto r = read_all(doc, xliff_opts(CaptureMode::TextStatus));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.reader->header().source_locale, "en");
  EXPECT_EQ(r.reader->header().target_locale, "fr");
  ASSERT_EQ(r.units.size(), 3u);
  EXPECT_EQ(r.units[0].id, "u1:s1");
  EXPECT_EQ(r.units[0].status, "approved");
  // Notes are trimmed, so "  a  " is stored as "a". The empty note after it is dropped and leaves
  // no key under number 1.
  EXPECT_EQ(ext(r.units[0], "__quvex_native_xliff_unit_note.0"), "a");
  EXPECT_EQ(ext(r.units[0], "__quvex_native_xliff_unit_note.1"), "<none>");
  EXPECT_EQ(ext(r.units[0], "segment_id"), "s1");
  EXPECT_EQ(r.units[0].targets, (std::vector<std::pair<std::string, std::string>>{{"fr", "Salut"}}));
  EXPECT_TRUE(r.units[1].lossy);  // ignorable always takes the full path
  // The ignorable has no id of its own, so the id of the enclosing unit stands alone.
  EXPECT_EQ(r.units[1].id, "u1");
  EXPECT_EQ(r.units[2].id, "u2");
  EXPECT_EQ(r.units[2].status, "new");  // no state: "initial"
}

namespace {

// What a unit reads, "source|target" ("-" for no target), as captured and, when the unit carries
// one, as its record holds it.
std::string unit_texts(const CapturedUnit& u) {
  // The "-" sets a missing target apart from an empty one, which leaves nothing after the bar.
  auto joined = [](std::string_view source, const std::optional<std::string>& target) {
    return std::string(source) + "|" + (target ? *target : "-");
  };
  std::optional<std::string> target = u.target;
  // The text may sit in target or, under a locale, in targets, depending on whether the document
  // names its target language. Taking the first of targets lets a test compare texts without
  // caring which of the two was filled.
  if (!target && !u.targets.empty()) target = u.targets.front().second;
  std::string out = joined(u.source, target);
  // The suffix appears only on units that carry a record, so the expected strings also show which
  // units have one: "Open|-" has none, "Open|- record Open|-" has.
  if (u.record) {
    std::optional<std::string> t = u.record->target;
    if (!t && !u.record->targets.empty()) t = u.record->targets.front().text;
    out += " record " + joined(u.record->source, t);
  }
  return out;
}

std::vector<std::string> all_texts(const Read& r) {
  std::vector<std::string> out;
  for (const auto& u : r.units) out.push_back(unit_texts(u));
  return out;
}

}  // namespace

// Only elements of an XLIFF namespace are a unit's parts and units: one of XLIFF 1.2's or 2's, the
// root's own, or none at all, resolved through the declarations in scope.
TEST(InterchangeReader, XliffNamesAreReadInTheirNamespace) {
  // The prefix x is bound to a namespace that is not XLIFF's. Throughout the cases, F is the text
  // of whatever must not be read, so an F in a result shows that a foreign element was taken for
  // the unit's own.
  const std::string x12 = R"(<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2" xmlns:x="urn:tool">)"
                          R"(<file original="f" source-language="en"><body>)";
  const std::string end12 = "</body></file></xliff>";
  const std::string x2 = R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" xmlns:x="urn:tool" )"
                         R"(srcLang="en"><file id="f">)";
  const std::string end2 = "</file></xliff>";
  struct Case {
    std::string doc;
    std::vector<std::string> full, text;  // `text` empty: as `full`
  };
  // Two XLIFF 1.2 cases list their Text results separately, because there the foreign elements
  // give a unit a record in Full mode only. The XLIFF 2 case has a record in both modes, so one
  // list serves.
  const std::vector<Case> cases = {
      // Beside the unit's own, before and after them: kept as other elements are, so the unit
      // takes the full path.
      {x12 + R"(<trans-unit id="a"><x:source>F</x:source><source>Save</source><target>Speichern</target>)"
             R"(<x:target>F</x:target><x:note>F</x:note></trans-unit>)" + end12,
       {"Save|Speichern record Save|Speichern"}, {"Save|Speichern"}},
      // A foreign unit, file, body and group read nothing; the unit after them reads as before.
      {x12 + R"(<x:trans-unit id="f"><source>F</source></x:trans-unit><x:group><x:trans-unit><x:source>F</x:source>)"
             R"(</x:trans-unit></x:group><trans-unit id="b"><source>Open</source></trans-unit>)" + end12,
       {"Open|-"}, {}},
      // The prefix bound to XLIFF on the unit, the default namespace made foreign on a target: the
      // innermost declaration decides, and its scope ends with its element.
      {x12 + R"(<trans-unit id="c" xmlns:x="urn:oasis:names:tc:xliff:document:1.2"><x:source>Close</x:source>)"
             R"(<x:target>Zu</x:target></trans-unit><trans-unit id="d"><source>Open</source><x:target>F</x:target>)"
             R"(<target xmlns="urn:tool">F</target></trans-unit><trans-unit id="e"><source>Go</source>)"
             R"(<target>Los</target></trans-unit>)" + end12,
       {"Close|Zu", "Open|- record Open|-", "Go|Los"}, {"Close|Zu", "Open|-", "Go|Los"}},
      // A closed sibling's declaration is out of scope, below an element that declares nothing too.
      {x12 + R"(<k xmlns="urn:tool"/><other><trans-unit id="z"><source>S</source></trans-unit></other>)" + end12,
       {"S|-"}, {}},
      // XLIFF 1.2's elements under a prefix of their own, and no namespace undeclared back to none.
      {R"(<q:xliff version="1.2" xmlns:q="urn:oasis:names:tc:xliff:document:1.2" xmlns="urn:tool"><q:file original="f">)"
       R"(<q:body><q:trans-unit id="a"><q:source>Hi</q:source><target xmlns="">Hallo</target></q:trans-unit>)"
       R"(<trans-unit id="x"><source>F</source></trans-unit></q:body></q:file></q:xliff>)",
       {"Hi|Hallo"}, {}},
      // A root in a namespace of its own (an older XLIFF's) is the file's XLIFF namespace.
      {R"(<xliff version="1.1" xmlns="urn:oasis:names:tc:xliff:document:1.1"><file original="f"><body>)"
       R"(<trans-unit id="a"><source>Hi</source><target>Hallo</target></trans-unit>)" + end12,
       {"Hi|Hallo"}, {}},
      // A file that declares no namespace reads by local name.
      {R"(<xliff version="1.2"><file original="f"><body><trans-unit id="a"><source>Hi</source>)"
       R"(<target>Hallo</target></trans-unit>)" + end12,
       {"Hi|Hallo"}, {}},
      // XLIFF 2: a foreign segment or ignorable is no unit, a foreign source or target in a segment
      // no part of its texts.
      {x2 + R"(<unit id="u"><segment id="s1"><source>Save</source><target>Speichern</target></segment>)"
            R"(<x:segment><x:source>F</x:source></x:segment><x:ignorable><source>F</source></x:ignorable>)"
            R"(<segment id="s2"><x:source>F</x:source><source>Close</source><x:target>F</x:target></segment></unit>)" +
           end2,
       {"Save|Speichern", "Close|- record Close|-"}, {}},
  };
  for (const Case& c : cases)
    for (CaptureMode mode : {CaptureMode::Full, CaptureMode::Text}) {
      auto r = read_all(c.doc, xliff_opts(mode));
      ASSERT_EQ(r.error, "") << c.doc;
      // The document is printed on failure because the cases have no names.
      EXPECT_EQ(all_texts(r), mode == CaptureMode::Full || c.text.empty() ? c.full : c.text) << c.doc;
    }
}

// An XLIFF 2 code point is its character in the texts, on both paths; one that names no character,
// or holds something, is a code as before, and so is a `cp` of XLIFF 1.2.
TEST(InterchangeReader, Xliff2CodePointsAreTheirCharacters) {
  // Puts the segment into an XLIFF 2 document, where cp has its meaning. The one case that must
  // not treat cp as a character spells out an XLIFF 1.2 document instead.
  auto x2 = [](const std::string& segment) {
    return R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de">)"
           R"(<file id="f"><unit id="u"><segment>)" + segment + "</segment></unit></file></xliff>";
  };
  // The value is a hexadecimal code point in either letter case, written out as UTF-8: E000 and
  // e000 both give EE 80 80, and 1F600 gives F0 9F 98 80. D800 is a surrogate, and 110000 and
  // 1234567 lie above 10FFFF, the last code point, so these name no character and stay codes.
  struct Case {
    std::string doc;
    std::string texts;  // in every mode
  };
  // The literals are split after \x07 where a letter from a to f follows, because a hex escape
  // takes in every hex digit after it. The NUL is added as a string of length one, since a string
  // built from a plain literal would end there.
  const std::vector<Case> cases = {
      {x2(R"(<source>Bell<cp hex="0007"/>here</source><target>pua<cp hex="E000"/><cp hex="e000"></cp></target>)"),
       "Bell\x07here|pua\xEE\x80\x80\xEE\x80\x80"},
      {x2(R"(<source><cp hex="1"/><cp hex="1F600"/><cp hex="10FFFF"/><cp hex="0"/>.</source>)"),
       std::string("\x01\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF") + std::string(1, '\0') + ".|-"},
      // Beside a code (the full path): the texts around the character stay one text.
      {x2(R"(<source>a<cp hex="0007"/>b<ph id="1"/><pc id="2">c<cp hex="41"/></pc></source>)"),
       "a\x07" "bcA|- record a\x07" "bcA|-"},
      // Not a character: kept as a code.
      {x2(R"(<source>a<cp hex="D800"/><cp hex="110000"/><cp hex="zz"/><cp hex=""/><cp/><cp hex="1234567"/>b</source>)"),
       "ab|- record ab|-"},
      {x2(R"(<source>a<cp hex="41">x</cp>b</source>)"), "axb|- record ab|-"},
      {R"(<xliff version="1.2"><file original="f"><body><trans-unit id="a"><source>a<cp hex="41"/>b</source>)"
       R"(</trans-unit></body></file></xliff>)",
       "ab|- record ab|-"},
  };
  // Text mode must give the same string as Full, record suffix included, so a cp that stays a code
  // brings a record in both modes.
  for (const Case& c : cases)
    for (CaptureMode mode : {CaptureMode::Full, CaptureMode::Text}) {
      auto r = read_all(c.doc, xliff_opts(mode));
      ASSERT_EQ(r.error, "") << c.doc;
      ASSERT_EQ(r.units.size(), 1u) << c.doc;
      EXPECT_EQ(unit_texts(r.units[0]), c.texts) << c.doc;
    }
  // A code's original data holds them as characters too.
  auto r = read_all(R"(<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en"><file id="f">)"
                    R"(<unit id="u"><originalData><data id="d1">&lt;b<cp hex="1"/>&gt;</data></originalData>)"
                    R"(<segment><source>a<ph id="1" dataRef="d1"/></source></segment></unit></file></xliff>)",
                    xliff_opts());
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 1u);
  // Both are checked before use, since the lines below reach through the record into its tags.
  ASSERT_TRUE(r.units[0].record && r.units[0].record->tags);
  ASSERT_EQ(r.units[0].record->tags->source_tag_map.size(), 1u);
  // The placeholder's dataRef leads to the data element d1, whose text is put together from <, b,
  // the character U+0001 and >.
  EXPECT_EQ(r.units[0].record->tags->source_tag_map[0].second.original_text, "<b\x01>");
}

// The root is matched by its local name and with regard to case, so x:xliff passes and XLIFF does
// not. A missing version becomes 1.2 for XLIFF and 1.4 for TMX, while a version that is present
// but empty stays empty.
TEST(InterchangeReader, RootAndVersion) {
  struct Case {
    bool xliff;
    const char* doc;
    const char* version;
    const char* error;
  } cases[] = {
      {true, "<x:xliff xmlns:x='u'/>", "1.2", ""},
      {true, "<xliff version=''/>", "", ""},
      {true, "<XLIFF/>", "", "expected XLIFF XML root, found XLIFF"},
      {false, "<tmx/>", "1.4", ""},
      {false, "<xliff/>", "", "expected TMX XML root, found xliff"},
      {true, "", "", "XML document does not contain the expected root element"},
      {true, "<?xml version='1.0'?><!-- c -->", "", "XML document does not contain the expected root element"},
  };
  for (const auto& c : cases) {
    ReaderOptions o;
    o.is_xliff = c.xliff;
    auto r = read_all(c.doc, o);
    EXPECT_EQ(r.error, c.error) << c.doc;
    // Only accepted documents are looked at further, since the reader may be null after an error.
    if (!*c.error) {
      EXPECT_EQ(r.reader->header().format_version, c.version) << c.doc;
      EXPECT_TRUE(r.units.empty());
      EXPECT_TRUE(r.reader->exhausted());
    }
  }
}

// Pairs broken documents with the exact message for each. Two cases expect no error and mark where
// the rules end: white space may follow the root, and a control character that is refused in text
// is accepted in a comment.
TEST(InterchangeReader, StructureErrors) {
  const std::string unit = "<trans-unit id='1'><source>s</source></trans-unit>";
  // The first fault in reading order decides the message. The document with &nbsp; also stops
  // before its root is closed, but the entity is reported. Entities declared in the doctype are
  // not resolved either: &e; fails like an undeclared one.
  struct Case {
    std::string doc;
    const char* error;
  } cases[] = {
      {"\n<?xml version='1.0'?><xliff/>", "XML declaration must be the first token and appear only once"},
      {"<!-- c --><?xml version='1.0'?><xliff/>", "XML declaration must be the first token and appear only once"},
      {"<!DOCTYPE x><!DOCTYPE y><xliff/>", "XML doctype must appear before the root element and only once"},
      {"x<xliff/>", "XML document contains text outside the root element"},
      {"<xliff/>\n \t", ""},
      {"<xliff/>x", "XML document contains text outside the root element"},
      {"<xliff/><![CDATA[a]]>", "XML document contains CDATA outside the root element"},
      {"<xliff/>&amp;", "XML document contains an entity reference outside the root element"},
      {"<xliff/><b/>", "XML document contains an element after the root element"},
      {"<xliff></xliff></xliff>", "XML document contains an unexpected closing element"},
      {"<xliff><file><body>" + unit, "XML document ended before the root element was closed"},
      {"<xliff><file><body><trans-unit id='1'><source>s", "XML document ended inside a translation unit"},
      {"<xliff><file><body>" + unit + "<trans-unit><source>&nbsp;</source></trans-unit>",
       "unresolved XML entity reference: &nbsp;"},
      {"<xliff><file><body><trans-unit><source>&#1;</source></trans-unit></body></file></xliff>",
       "XML character reference contains character U+0001, which is not permitted in XML 1.0"},
      {"<xliff><file><body><trans-unit><source>\x01</source></trans-unit></body></file></xliff>",
       "XML text contains character U+0001, which is not permitted in XML 1.0"},
      {"<xliff><file><body><trans-unit><source>\xff</source></trans-unit></body></file></xliff>",
       "cannot decode XML text: cannot decode input using UTF-8"},
      {"<!DOCTYPE x [<!ENTITY e 'E'>]><xliff><file><body><trans-unit><source>&e;</source></trans-unit></body></file></xliff>",
       "unresolved XML entity reference: &e;"},
      {"<xliff><!-- \x01 --></xliff>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.doc, xliff_opts()).error, c.error) << c.doc;
}

// Nine good units come before the fault and one after it. The nine must arrive together with the
// error, and the late one must never appear.
TEST(InterchangeReader, ErrorIsStickyAndUnitsBeforeItArrive) {
  std::string doc = "<xliff><file><body>";
  for (int i = 0; i < 9; ++i) doc += "<trans-unit id='u" + std::to_string(i) + "'><source>s</source></trans-unit>";
  doc += "<trans-unit><source>&bad;</source></trans-unit><trans-unit id='late'><source>s</source></trans-unit></body></file></xliff>";
  // The reader is driven directly because read_all stops at the first error, while this test has
  // to ask once more after it.
  auto r = InterchangeReader::from_bytes(doc, xliff_opts());
  ASSERT_TRUE(r.ok());
  auto b = (*r)->read_batch(100);
  EXPECT_EQ(b.units.size(), 9u);
  ASSERT_TRUE(b.error);
  auto again = (*r)->read_batch(100);
  EXPECT_TRUE(again.units.empty());
  ASSERT_TRUE(again.error);
  // The second call repeats the same error without reading on, so a caller that overlooks an error
  // cannot take the rest of the document for a good result.
  EXPECT_EQ(again.error->text(), b.error->text());
}

TEST(InterchangeReader, NestingLimit) {
  // The root counts as the first level, so n - 1 nested elements give a depth of n, and inner then
  // sits one level deeper.
  auto nest = [](int n, const char* inner) {
    std::string d = "<xliff>";
    for (int i = 1; i < n; ++i) d += "<e>";
    d += inner;
    for (int i = 1; i < n; ++i) d += "</e>";
    return d + "</xliff>";
  };
  EXPECT_EQ(read_all(nest(256, ""), xliff_opts()).error, "");
  // The empty element counts as a level too: 256 open elements are accepted, and the 257th is
  // refused even though it closes at once.
  EXPECT_EQ(read_all(nest(256, "<e/>"), xliff_opts()).error, "XML nesting exceeds 256 elements");
  EXPECT_EQ(read_all(nest(10000, ""), xliff_opts()).error, "XML nesting exceeds 256 elements");
}

// The budget limits a single event as well as a whole unit, and both report the same message.
TEST(InterchangeReader, EventAndUnitBudgets) {
  ReaderOptions o = xliff_opts();
  o.limits.event_budget = 1000;
  std::string head = "<xliff><file><body>";
  // White space in a container is never retained; the text node ends within the budget.
  EXPECT_EQ(read_all(head + std::string(999, ' ') + "</body></file></xliff>", o).error, "");
  // The boundary lies between 999 and 1000 spaces: a run as long as the budget is already refused.
  EXPECT_EQ(read_all(head + std::string(1000, ' ') + "</body></file></xliff>", o).error,
            "invalid XML: I/O error: XML event or translation unit exceeds 1000 bytes");
  // A unit of many small events still fails once it passes the budget from its start tag.
  std::string unit = "<trans-unit><source>";
  // The start tags take 12 + 8 bytes, the small elements 300 * 4 and the end tags 9 + 13, which
  // makes 1,242. No single event comes near 1000, so it is the sum over the unit that fails.
  for (int i = 0; i < 300; ++i) unit += "<x/>";  // 1,242 bytes from the start tag
  unit += "</source></trans-unit>";
  EXPECT_EQ(read_all(head + unit + "</body></file></xliff>", o).error,
            "invalid XML: I/O error: XML event or translation unit exceeds 1000 bytes");
}

// A batch ends at the number of units asked for or at the batch budget, whichever comes first. The
// ten units have ids and texts of equal length, so the size measured on the first holds for each
// of them.
TEST(InterchangeReader, BatchesSplitByCountAndEstimate) {
  std::string doc = "<xliff><file><body>";
  for (int i = 0; i < 10; ++i) doc += "<trans-unit id='u" + std::to_string(i) + "'><source>" + std::string(100, 'a') + "</source></trans-unit>";
  doc += "</body></file></xliff>";
  auto r = InterchangeReader::from_bytes(doc, xliff_opts());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->read_batch(3).units.size(), 3u);
  // The estimate of one unit is a few hundred bytes: a budget of one and a half units gives one.
  ReaderOptions o = xliff_opts();
  auto probe = InterchangeReader::from_bytes(doc, o);
  auto first = (*probe)->read_batch(1);
  // The size comes from the reader's own estimate, so the budgets below follow it if the estimate
  // changes.
  const std::uint64_t one = captured_unit_size(first.units[0]);
  // After one unit only half a unit's room is left, so the second must wait for the next batch
  // even though 100 units are asked for.
  o.limits.batch_budget = one + one / 2;
  auto small = InterchangeReader::from_bytes(doc, o);
  std::vector<std::size_t> sizes;
  for (;;) {
    auto b = (*small)->read_batch(100);
    ASSERT_FALSE(b.error);
    // The end may be reported by a batch that holds no units, so empty batches are not counted.
    if (!b.units.empty()) sizes.push_back(b.units.size());
    if (b.exhausted) break;
  }
  // The parentheses matter: this is ten batches of one unit each, while braces would make a list
  // of the two numbers 10 and 1.
  EXPECT_EQ(sizes, std::vector<std::size_t>(10, 1));
  o.limits.batch_budget = 2 * one;  // exactly two fill a batch, which then ends
  auto two = InterchangeReader::from_bytes(doc, o);
  EXPECT_EQ((*two)->read_batch(100).units.size(), 2u);
}

// The document's first unit is an empty element without a source, and it must still come out as a
// unit of its own.
TEST(InterchangeReader, EmptyElementFirstUnitAndHeaderProperties) {
  std::string doc = R"(<xliff><file original="f"><header><prop-group><prop prop-type="x-po-header-flags">fuzzy</prop></prop-group></header><body><trans-unit id="e"/><trans-unit id="f"><source>x</source></trans-unit></body></file></xliff>)";
  auto r = read_all(doc, xliff_opts());
  ASSERT_EQ(r.error, "");
  // The property type loses its x- and its hyphens become underscores: x-po-header-flags is found
  // as po_header_flags.
  const std::string* flags = find_in(r.reader->header().extensions, "po_header_flags");
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, "fuzzy");
  ASSERT_EQ(r.units.size(), 2u);
  EXPECT_EQ(r.units[0].id, "e");
  // A file with a header element sends its units down the full path.
  EXPECT_TRUE(r.units[1].lossy);
}

// The failure comes from open itself, before any batch is read, and is_io marks it as a failure to
// read the file and not one of its content.
TEST(InterchangeReader, MissingFileIsIo) {
  auto r = InterchangeReader::open("/nonexistent/x.xlf", xliff_opts());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_io());
}

// Feeds the reader entity declarations, an endless attribute, a cut-off document after many units,
// and bytes that their declared encoding cannot hold. Each must end in an ordinary error.
TEST(InterchangeReader, HostileDocuments) {
  std::string laughs = "<!DOCTYPE x [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
  // The reader never expands what the doctype declares: the reference to lol9 is refused as
  // unresolved, so nested declarations cannot make the text grow.
  laughs += "]><xliff><file><body><trans-unit><source>&lol9;</source></trans-unit></body></file></xliff>";
  std::string units = "<xliff><file><body>";
  // Twenty times the 1000 units that read_all asks for at once, so the fault at the end is met
  // only after many batches have succeeded.
  for (int i = 0; i < 20000; ++i) units += "<trans-unit id='u" + std::to_string(i) + "'><source>s</source></trans-unit>";
  // The UTF-16LE document gives its length because the literal contains NULs: two bytes of byte
  // order mark and eight characters of two bytes make 18.
  struct Case {
    std::string doc;
    const char* error;
  } cases[] = {
      {laughs, "unresolved XML entity reference: &lol9;"},
      // An attribute value that never ends: refused at the end of input, nothing of it kept.
      {"<xliff><file original=\"" + std::string(100000, 'a'), "invalid XML: "},
      {units + "<trans-unit id='last'><source>x", "XML document ended inside a translation unit"},
      {"<?xml version='1.0' encoding='ISO-8859-3'?><xliff><file><body><trans-unit><source>\xA5</source></trans-unit></body></file></xliff>",
       "cannot decode XML text: cannot decode input using ISO-8859-3"},
      {"<?xml version='1.0' encoding='Shift_JIS'?><xliff><file><body><trans-unit><source>\xFD</source></trans-unit></body></file></xliff>",
       "cannot decode XML text: cannot decode input using Shift_JIS"},
      {"<?xml version='1.0' encoding='EUC-KR'?><xliff><file><body><trans-unit><source>\xFF</source></trans-unit></body></file></xliff>",
       "cannot decode XML text: cannot decode input using EUC-KR"},
      {std::string("\xFF\xFE<\0x\0l\0i\0f\0f\0/\0>\0", 18), "cannot decode input using UTF-16LE"},
      {"<?xml version='1.0' encoding='latin1'?><xliff><file><body><trans-unit><source>\x80</source></trans-unit></body></file></xliff>", ""},
  };
  for (const auto& c : cases) {
    auto r = read_all(c.doc, xliff_opts(CaptureMode::Text));
    // Only the start of the message is compared, since the "invalid XML: " entry fixes the kind of
    // error and not its details.
    EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
    if (!*c.error) {
      // The label latin1 is decoded as windows-1252, where byte 0x80 is the euro sign U+20AC; in
      // strict ISO-8859-1 it would be a control character. at() throws if no unit came, where an
      // index would read past the end.
      EXPECT_EQ(r.units.at(0).source, "\u20AC");
    }
  }
}

// One attribute of 1,048,576 bytes against a budget of 4096 shows that the limit applies inside a
// single tag. The message words 4096 as 4 KiB, while the budget of 1000 above is given in bytes.
TEST(InterchangeReader, LongAttributeHitsTheEventBudget) {
  ReaderOptions o = xliff_opts();
  o.limits.event_budget = 4096;
  auto r = read_all("<xliff><file original=\"" + std::string(1 << 20, 'a') + "\"/></xliff>", o);
  EXPECT_EQ(r.error, "invalid XML: I/O error: XML event or translation unit exceeds 4 KiB");
}

// Elements are reused from unit to unit with their attribute strings in place: each unit's
// fragment must hold exactly its own attributes, whatever the element before it had (more or
// fewer, shorter or longer values, on the plain path or through decoding).
TEST(InterchangeReader, ReusedElementsCarryOnlyTheirOwnAttributes) {
  // The values are written as the fragment is expected to hold them, so the ampersand is already
  // escaped. The last two entries need decoding or hold characters outside ASCII.
  const std::string values[] = {"",  "a", std::string(15, 'b'), std::string(16, 'c'), std::string(64, 'd'),
                                std::string(65, 'e'), std::string(200, 'f'), "x&amp;y", "\xC3\xA9t\xC3\xA9"};
  const std::string ns = "urn:oasis:names:tc:xliff:document:1.2";
  std::string doc = "<xliff version=\"1.2\" xmlns=\"" + ns + "\"><file original=\"f\"><body>";
  std::vector<std::string> expected;
  for (std::size_t u = 0; u < 60; ++u) {
    std::string unit = "<trans-unit id=\"u" + std::to_string(u) + "\"><source>s";
    for (std::size_t x = 0; x < 3; ++x) {
      unit += "<x";
      // Gives 0 to 5 attributes in a changing order. Unit 1 has 1, 4 and 1 on its three elements,
      // so a long list is followed by a short one and leftovers would show.
      const std::size_t count = (u * 7 + x * 3) % 6;
      for (std::size_t a = 0; a < count; ++a)
        unit += " a" + std::to_string(a) + "=\"" + values[(u + a * 5 + x) % std::size(values)] + "\"";
      unit += "/>";
    }
    unit += "</source></trans-unit>";
    doc += unit;
    // The expected fragment is the unit's own text inside the wrapper, byte for byte. That works
    // because the document is built in the form the fragment uses: double quotes, no extra spaces,
    // and empty elements closed in one tag.
    expected.push_back("<quvex-fragment xmlns=\"" + ns + "\">" + unit + "</quvex-fragment>");
  }
  doc += "</body></file></xliff>";
  // The same fragments must come out whether units are fetched one at a time, seven at a time or
  // in one large request.
  for (std::size_t batch : {1u, 7u, 1000u}) {
    auto r = read_all(doc, xliff_opts(), batch);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.units.size(), expected.size());
    for (std::size_t u = 0; u < expected.size(); ++u) {
      ASSERT_TRUE(r.units[u].fragment) << u;
      EXPECT_EQ(*r.units[u].fragment, expected[u]) << u;
    }
  }
}

namespace {

// Everything a unit carries, copied out.
struct Seen {
  // These must be copies and not views, because the unit they come from is moved back to the
  // reader and filled again.
  std::string id, source, status;
  std::optional<std::string> target, fragment;
  std::vector<std::pair<std::string, std::string>> targets;
  StringMap extensions;
  // Held by value, so two units compare by the content of their records.
  std::optional<Data> record;
  bool lossy = false;
  // Compares each member, so a field added to this struct is compared as well. read_seen fills the
  // struct by position and has to follow the same order.
  bool operator==(const Seen&) const = default;
};

// Used by the test framework to print a unit when a comparison fails. Fragment and record are
// shown only as present or not, so two units that differ just in their contents print alike.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << s.id << " | " << s.source << " | " << s.target.value_or("<none>") << " | " << s.status << " |";
  for (const auto& [l, t] : s.targets) os << ' ' << l << '=' << t;
  os << " |";
  for (const auto& [k, v] : s.extensions) os << ' ' << k << '=' << v;
  return os << " | lossy " << s.lossy << " fragment " << s.fragment.has_value() << " record " << s.record.has_value();
}

// Every unit and the error; with `recycle`, each batch is given back once it has been looked at.
std::pair<std::vector<Seen>, std::string> read_seen(const std::string& doc, const ReaderOptions& o, bool records,
                                                    std::size_t batch, bool recycle) {
  std::vector<Seen> seen;
  // Whether records are built is set right after opening, before the first batch, so the setting
  // holds for each unit.
  auto r = InterchangeReader::from_bytes(doc, o);
  if (!r) return {seen, r.error().display()};
  (*r)->set_build_records(records);
  for (;;) {
    auto b = (*r)->read_batch(batch);
    // Copies each unit before the batch can be given back; after the move below, its strings
    // belong to the reader again.
    for (const auto& u : b.units)
      seen.push_back({u.id, u.source, u.status, u.target, u.fragment, u.targets, u.extensions,
                      u.record ? std::optional<Data>(*u.record) : std::nullopt, u.lossy});
    if (b.error) return {seen, b.error->display()};
    // Unlike read_all, this also stops at an empty batch, so a reader that stalled would show up
    // as missing units and not as an endless loop.
    if (b.exhausted || b.units.empty()) return {seen, ""};
    if (recycle) (*r)->recycle_units(std::move(b.units));
  }
}

// Units of every shape one after another, so that each is filled into what an unlike one left:
// texts short, long and over the few KiB a unit given back may keep, a target or none, one or
// several or no TMX targets, more or fewer extensions, lossy units with a fragment and a record,
// a plural family among them.
std::string varied_xliff12() {
  std::string doc = "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">";
  // The first file names a target language and the second does not, so translated text goes into
  // targets in one and into target in the other.
  for (int file = 0; file < 2; ++file) {
    doc += file == 0 ? "<file original=\"a.po\" source-language=\"en\" target-language=\"de\" datatype=\"po\"><body>"
                     : "<file original=\"b\" source-language=\"en\"><body>";
    for (int i = 0; i < 24; ++i) {
      // The numbers run from 0 to 23 and from 100 to 123, so no id occurs twice.
      const std::string n = std::to_string(file * 100 + i);
      // The tests run from left to right: unit 10 fits both patterns and gets 310 letters l, unit
      // 3 gets 5000 letters h, and unit 1 just "s1".
      const std::string text = i % 5 == 0 ? std::string(300 + i, 'l') : i % 7 == 3 ? std::string(5000, 'h') : "s" + n;
      // The group opens before unit 11 and closes after unit 12, which makes a family of two in
      // each file.
      if (i == 11) doc += "<group restype=\"x-gettext-plurals\">";
      doc += "<trans-unit id=\"" + (i % 3 ? n : "a-rather-long-unit-identifier-" + n) + "\"";
      if (i % 4 == 1) doc += " xml:space=\"preserve\"";
      if (i % 6 == 5) doc += " extra=\"1\"";
      doc += "><source>" + text + (i % 8 == 2 ? "<g id=\"1\">b</g>" : "") + "</source>";
      // In turn, units have a translated target, an empty one and none at all.
      if (i % 3 == 0) doc += "<target state=\"translated\">t" + text + "</target>";
      if (i % 3 == 1) doc += "<target/>";
      doc += "</trans-unit>";
      if (i == 12) doc += "</group>";
    }
    doc += "</body></file>";
  }
  return doc + "</xliff>";
}

std::string varied_xliff2() {
  std::string doc = "<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"fr\"><file id=\"f\">";
  for (int i = 0; i < 20; ++i) {
    doc += "<unit id=\"u" + std::to_string(i) + "\">";
    // Units have 0 to 3 notes, each longer as i grows, so a recycled unit meets both more and
    // fewer notes than it held before.
    if (i % 4) {
      doc += "<notes>";
      for (int k = 0; k < i % 4; ++k) doc += "<note>n" + std::to_string(k) + std::string(i * 10, 'x') + "</note>";
      doc += "</notes>";
    }
    doc += "<segment" + std::string(i % 2 ? " id=\"s\"" : "") + (i % 3 ? " state=\"final\"" : "") + "><source>" +
           std::string(i * 37, 'a') + "</source>" + (i % 3 == 1 ? "<target>" + std::string(i, 't') + "</target>" : "") +
           "</segment>";
    // Holds for units 4 and 13, which gives 22 captured units from 20 unit elements.
    if (i % 9 == 4) doc += "<ignorable><source> </source></ignorable>";
    doc += "</unit>";
  }
  return doc + "</file></xliff>";
}

std::string varied_tmx() {
  std::string doc = "<tmx version=\"1.4\"><header srclang=\"en\"/><body>";
  const char* langs[] = {"de", "fr", "it"};
  for (int i = 0; i < 30; ++i) {
    // Every fourth tu has no tuid, and these are also the ones without a target variant, since the
    // loop below runs i % 4 times.
    doc += i % 4 ? "<tu tuid=\"t" + std::to_string(i) + "\">" : "<tu>";
    if (i % 5 == 2) doc += "<prop type=\"x-status\">approved</prop>";
    doc += "<tuv xml:lang=\"en\"><seg>" + std::string(i % 6 == 0 ? 2000 : i, 'e') + "</seg></tuv>";
    // Unit 7, for example, gets de, fr and it variants of 7, 14 and 21 letters, and unit 8 after
    // it gets none.
    for (int k = 0; k < i % 4; ++k)
      doc += std::string("<tuv xml:lang=\"") + langs[k] + "\"><seg>" + std::string(i * (k + 1), 'v') + "</seg></tuv>";
    doc += "</tu>";
  }
  return doc + "</body></tmx>";
}

}  // namespace

// The conversions give every batch back, to be filled again: a unit filled into one given back
// must carry exactly what a fresh one would, whatever the one before it held.
TEST(InterchangeReader, UnitsGivenBackCarryOnlyTheirOwnFields) {
  struct Doc {
    const char* name;
    std::string text;
    bool is_xliff;
  } docs[] = {{"xliff 1.2", varied_xliff12(), true}, {"xliff 2", varied_xliff2(), true}, {"tmx", varied_tmx(), false}};
  for (const auto& d : docs)
    for (CaptureMode mode : {CaptureMode::Full, CaptureMode::Text, CaptureMode::TextStatus})
      for (bool lean : {false, true})
        for (bool records : {true, false})
          for (bool filtered : {false, true}) {
            ReaderOptions o;
            o.is_xliff = d.is_xliff;
            o.mode = mode;
            o.tmx_fields_only = lean;
            // de occurs in the first XLIFF 1.2 file and in the TMX document, but not in the XLIFF
            // 2 document, whose target is fr.
            if (filtered) o.target_language = "de";
            // The reference is read without giving anything back, so no unit in it was filled into
            // a used one.
            const auto kept = read_seen(d.text, o, records, 1000, false);
            ASSERT_EQ(kept.second, "");
            // Makes sure the comparison means something: two empty results would be equal as well.
            ASSERT_GT(kept.first.size(), 10u);
            for (std::size_t batch : {1u, 2u, 5u}) {
              SCOPED_TRACE(testing::Message() << d.name << " mode " << static_cast<int>(mode) << " lean "
                                              << lean << " records " << records << " filtered " << filtered
                                              << " batch " << batch);
              // The options are the same as for the reference; only the batch size and the
              // recycling differ. With batches of one, a unit can be reused for the very next one,
              // and larger batches pair up other shapes.
              const auto given_back = read_seen(d.text, o, records, batch, true);
              EXPECT_EQ(given_back.second, "");
              // Checked first because the loop below indexes both lists up to the length of the
              // reference.
              ASSERT_EQ(given_back.first.size(), kept.first.size());
              for (std::size_t i = 0; i < kept.first.size(); ++i) EXPECT_EQ(given_back.first[i], kept.first[i]) << i;
            }
          }
}

// A unit filled into one given back keeps the room of its texts (the point of giving batches
// back), except one that held more than a few KiB, which is let go.
TEST(InterchangeReader, UnitsGivenBackKeepTheirRoomUnlessLarge) {
  std::string doc = "<xliff version=\"1.2\"><file original=\"f\" target-language=\"de\"><body>";
  // The id is the length of the document so far, which grows with each unit and so never repeats.
  auto units = [&](std::size_t text) {
    for (int i = 0; i < 4; ++i)
      doc += "<trans-unit id=\"u" + std::to_string(doc.size()) + "\"><source>" + std::string(text, 's') +
             "</source><target>" + std::string(text, 't') + "</target></trans-unit>";
  };
  // The order matters: short units follow both a medium and a large group, so each pair shows what
  // is kept from the group before. Each group has four units, the same number as one read below,
  // so every batch is exactly one group.
  units(1000);
  units(10);
  units(9000);
  units(10);
  doc += "</body></file></xliff>";
  ReaderOptions o;
  o.mode = CaptureMode::Text;
  auto r = InterchangeReader::from_bytes(doc, o);
  ASSERT_TRUE(r.ok());
  auto batch = [&] {
    auto b = (*r)->read_batch(4);
    EXPECT_FALSE(b.error);
    EXPECT_EQ(b.units.size(), 4u);
    return b;
  };
  auto first = batch();
  (*r)->recycle_units(std::move(first.units));
  auto small = batch();
  for (const auto& u : small.units) {
    EXPECT_EQ(u.source, std::string(10, 's'));
    // Ten characters would not need this room, so a capacity of at least 1000 shows that the
    // string of the first batch was reused.
    EXPECT_GE(u.source.capacity(), 1000u);
    ASSERT_EQ(u.targets.size(), 1u);
    EXPECT_EQ(u.targets[0].second, std::string(10, 't'));
    EXPECT_GE(u.targets[0].second.capacity(), 1000u);
  }
  (*r)->recycle_units(std::move(small.units));
  auto large = batch();
  (*r)->recycle_units(std::move(large.units));
  // The temporary batch lives until the loop ends, because the range is bound straight to a member
  // of it.
  for (const auto& u : batch().units) {
    EXPECT_EQ(u.source, std::string(10, 's'));
    // The units given back held 9000 characters. A smaller capacity shows that this room was let
    // go and not carried on.
    EXPECT_LT(u.source.capacity(), 9000u);
    EXPECT_LT(u.targets[0].second.capacity(), 9000u);
  }
}
