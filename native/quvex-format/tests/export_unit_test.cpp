/*
 * Checks the step that turns a parsed unit into the flat unit used for export. build_export_unit
 * takes the unit's id, its Data, the document header and an office flag, and returns either a
 * CapturedUnit or nothing when the unit holds content it refuses. With the flag set, one target is
 * chosen by the header's target locale and the list of targets ends up empty; without it, the unit
 * keeps its own target and a list of locale and text pairs. The remaining tests cover the id
 * extensions, the lookup of input format and data type in extensions, and the check for characters
 * XML does not allow.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interchange/export_unit.hpp"

namespace quvex::interchange {
namespace {

// The base that each case changes; unchanged, it is accepted with and without the office flag. The
// part cases depend on these exact texts, since they spell "Hello world" and "Hallo Welt" in
// pieces.
Data plain_unit() {
  Data d;
  d.source = "Hello world";
  d.target = "Hallo Welt";
  return d;
}

// The docx extension does not by itself make a unit an office unit here: build_export_unit goes by
// the flag passed to it, and some tests use this header with the flag off.
DocumentHeader office_header(std::optional<std::string> target_locale) {
  DocumentHeader h;
  h.source_locale = "en";
  h.target_locale = std::move(target_locale);
  h.extensions = {{"input_format", "docx"}};
  return h;
}

// A text of nullopt and an empty text are different inputs: a target without text is dropped from
// the non-office list, one with an empty text is kept.
TargetData target(std::string locale, std::optional<std::string> text, TranslationStatus status) {
  TargetData t;
  t.locale = std::move(locale);
  t.text = std::move(text);
  t.status = status;
  return t;
}

// refused is the expected outcome, and change is applied to a fresh plain_unit().
struct RefusalCase {
  const char* name;
  bool office;
  bool refused;
  std::function<void(Data&)> change;
};

TEST(BuildExportUnit, RefusalRules) {
  // Parts are accepted for office input only if they are all text and joined together equal the
  // whole string: "Hello " and "world" pass, "Hello" alone is too short, and "Hello world" with
  // "!" is too long. One code part refuses the unit even if the text before it is complete.
  // Without the office flag, tags refuse the unit even when empty, and so does a previous or next
  // context.
  const RefusalCase cases[] = {
      {"plain, office", true, false, [](Data&) {}},
      {"plain, not office", false, false, [](Data&) {}},
      {"empty tags, not office", false, true, [](Data& d) { d.tags.emplace(); }},
      {"empty tags, office", true, false, [](Data& d) { d.tags.emplace(); }},
      {"source tag map", true, true, [](Data& d) { d.tags.emplace().source_tag_map.emplace_back("1", TieData{}); }},
      {"target tag map", true, true, [](Data& d) { d.tags.emplace().target_tag_map.emplace_back("1", TieData{}); }},
      {"source parts spell source", true, false,
       [](Data& d) { d.tags.emplace().source_parts = {TextPart{"Hello "}, TextPart{"world"}}; }},
      {"source parts spell a prefix", true, true,
       [](Data& d) { d.tags.emplace().source_parts = {TextPart{"Hello"}}; }},
      {"source parts run past source", true, true,
       [](Data& d) { d.tags.emplace().source_parts = {TextPart{"Hello world"}, TextPart{"!"}}; }},
      {"source code part", true, true,
       [](Data& d) { d.tags.emplace().source_parts = {TextPart{"Hello world"}, CodePart{"1"}}; }},
      {"target parts spell target", true, false,
       [](Data& d) { d.tags.emplace().target_parts = {TextPart{"Hallo"}, TextPart{" Welt"}}; }},
      {"target parts without target", true, true,
       [](Data& d) {
         // Without a target there is nothing for the parts to spell, so even one empty text part
         // is refused and not treated as matching an empty string.
         d.target.reset();
         d.tags.emplace().target_parts = {TextPart{""}};
       }},
      {"target parts differ", true, true, [](Data& d) { d.tags.emplace().target_parts = {TextPart{"Hallo"}}; }},
      {"target code part", true, true, [](Data& d) { d.tags.emplace().target_parts = {CodePart{"x"}}; }},
      {"plural", true, true, [](Data& d) { d.plural.emplace(); }},
      {"meta value", true, true, [](Data& d) { d.meta.max_length = 3; }},
      {"meta extension", true, true, [](Data& d) { d.meta.extensions = {{"k", "v"}}; }},
      {"comment", true, true, [](Data& d) { d.comments.emplace_back(); }},
      {"previous context, not office", false, true, [](Data& d) { d.previous_context.emplace(); }},
      {"next context, not office", false, true, [](Data& d) { d.next_context.emplace(); }},
      {"context, office", true, false, [](Data& d) { d.next_context.emplace(); }},
      {"office targets without header target locale", true, true,
       [](Data& d) { d.targets.push_back(target("de", "x", TranslationStatus::New)); }},
      {"property. key", true, true, [](Data& d) { d.extensions = {{"a", "b"}, {"property.x", "y"}}; }},
      {"propertyx key", true, false, [](Data& d) { d.extensions = {{"propertyx", "y"}}; }},
      {"target with tags", false, true,
       [](Data& d) { d.targets.push_back(target("de", "x", TranslationStatus::New)), d.targets[0].tags.emplace(); }},
      {"target with plural", false, true,
       [](Data& d) { d.targets.push_back(target("de", "x", TranslationStatus::New)), d.targets[0].plural.emplace(); }},
      {"target with meta", false, true,
       [](Data& d) {
         // The rows for content inside a target run without the office flag. With it, this header
         // without a target locale would refuse the unit for having targets at all, and the rows
         // would prove nothing about the nested field.
         d.targets.push_back(target("de", "x", TranslationStatus::New));
         d.targets[0].meta.usage_count = 1;
       }},
      {"target with comment", false, true,
       [](Data& d) {
         d.targets.push_back(target("de", "x", TranslationStatus::New));
         d.targets[0].comments.emplace_back();
       }},
      {"target with extension", false, true,
       [](Data& d) {
         d.targets.push_back(target("de", "x", TranslationStatus::New));
         d.targets[0].extensions = {{"k", "v"}};
       }},
  };
  // Having no target locale matters only to the row about office targets; the other office rows
  // have no targets.
  const DocumentHeader without_target = office_header(std::nullopt);
  for (const RefusalCase& c : cases) {
    Data d = plain_unit();
    c.change(d);
    // has_value is negated so that it reads as "was refused" and compares directly with the
    // expectation.
    EXPECT_EQ(!build_export_unit("u", std::move(d), without_target, c.office).has_value(), c.refused) << c.name;
  }
}

TEST(BuildExportUnit, OfficeTargetSelection) {
  using S = TranslationStatus;
  // The header locale and the unit's own target and status are the inputs besides the list;
  // want_target of nullopt means that the result must have no target.
  struct Case {
    const char* name;
    std::optional<std::string> header_locale;
    std::optional<std::string> unit_target;
    S unit_status;
    std::vector<TargetData> targets;
    std::optional<std::string> want_target;
    const char* want_status;
  };
  // The last target whose locale equals the header's wins: of two de-DE entries, "zwei" is taken.
  // If none matches, a lone target is used, but only when the unit has no target of its own.
  // Otherwise the unit's target and status stay. A chosen target replaces the unit's text even
  // when it has none itself, so "own" becomes nothing; its status replaces the unit's unless it is
  // unknown.
  const Case cases[] = {
      {"single target, other header locale", "fr", std::nullopt, S::New, {target("de-DE", "Hallo", S::Translated)},
       "Hallo", "translated"},
      {"last byte-equal locale wins", "de-DE", std::nullopt, S::New,
       {target("de-DE", "eins", S::Draft), target("fr", "x", S::New), target("de-DE", "zwei", S::Reviewed)}, "zwei",
       "reviewed"},
      {"locale compared byte for byte", "de-de", "own", S::Approved, {target("de-DE", "Hallo", S::Translated)}, "own",
       "approved"},
      {"unknown target status keeps the unit's", "de", std::nullopt, S::Draft, {target("de", "Hallo", S::Unknown)},
       "Hallo", "draft"},
      {"chosen target without text", "de", "own", S::Draft, {target("de", std::nullopt, S::New)}, std::nullopt,
       "new"},
      {"unit target blocks the single-target fallback", "fr", "own", S::Draft,
       {target("de", "Hallo", S::Translated)}, "own", "draft"},
      {"two targets, none matching", "fr", std::nullopt, S::Rejected,
       {target("de", "a", S::New), target("it", "b", S::New)}, std::nullopt, "rejected"},
  };
  for (const Case& c : cases) {
    Data d = plain_unit();
    // Assigned even when it is nullopt, because plain_unit() sets a target that would otherwise
    // block the fallback to a single target.
    d.target = c.unit_target;
    d.status = c.unit_status;
    d.targets = c.targets;
    auto u = build_export_unit("u", std::move(d), office_header(c.header_locale), true);
    ASSERT_TRUE(u) << c.name;
    EXPECT_EQ(u->target, c.want_target) << c.name;
    EXPECT_EQ(u->status, c.want_status) << c.name;
    // Holds whichever target was chosen, even if none was: office units do not pass the list on.
    EXPECT_TRUE(u->targets.empty()) << c.name;
  }
}

TEST(BuildExportUnit, NonOfficeKeepsTargetsWithText) {
  Data d = plain_unit();
  d.status = TranslationStatus::Reviewed;
  d.targets = {target("de", "a", TranslationStatus::New), target("fr", std::nullopt, TranslationStatus::New),
               target("it", "", TranslationStatus::New)};
  auto u = build_export_unit("id", std::move(d), office_header("de"), false);
  ASSERT_TRUE(u);
  using P = std::pair<std::string, std::string>;
  // fr is dropped for having no text, while it stays with its empty one. Only locale and text are
  // carried over, in their original order.
  EXPECT_EQ(u->targets, (std::vector<P>{{"de", "a"}, {"it", ""}}));
  // The header's locale is de and a de target exists, yet without the office flag the unit's own
  // target is not replaced by it.
  EXPECT_EQ(u->target, "Hallo Welt");
  EXPECT_EQ(u->status, "reviewed");
  EXPECT_EQ(u->id, "id");
  EXPECT_EQ(u->source, "Hello world");
  EXPECT_FALSE(u->record || u->fragment || u->lossy);
}

TEST(BuildExportUnit, UnitIdExtension) {
  Data d = plain_unit();
  d.extensions = {{"a", "1"}, {"b", "2"}};
  auto u = build_export_unit("the id", std::move(d), office_header("de"), true);
  ASSERT_TRUE(u);
  // The id goes in as a new last entry, after the existing extensions, whose order is kept.
  EXPECT_EQ(u->extensions, (StringMap{{"a", "1"}, {"b", "2"}, {"unit_id", "the id"}}));
  Data e = plain_unit();
  e.extensions = {{"unit_id", "other"}, {"z", ""}};
  u = build_export_unit("the id", std::move(e), office_header("de"), true);
  ASSERT_TRUE(u);
  // A unit_id that is already there is neither overwritten nor repeated, though it differs from
  // the id passed in.
  EXPECT_EQ(u->extensions, (StringMap{{"unit_id", "other"}, {"z", ""}}));
}

// The ids our XLIFF writer put in provenance attributes, read back as extensions of those names,
// are the ids again; an own differing "unit_id" or an own "segment_id" wins.
TEST(BuildExportUnit, ProvenanceIdsReadBack) {
  const std::string uid = "xliff.trans-unit.quvex:original-unit-id";
  const std::string sid = "xliff.trans-unit.quvex:original-segment-id";
  struct Case {
    const char* name;
    StringMap in;
    std::string unit_id;
    std::optional<std::string> segment_id;
  };
  // The key passed below is "k". A unit_id of "k" therefore says nothing beyond the key and gives
  // way to "orig", while "mine" differs and stays. An empty segment id is still a value and comes
  // through as empty, not as missing. The last row shows that the whole name must match: with q in
  // place of quvex the entry is an ordinary extension, and unit_id falls back to the key.
  const Case cases[] = {
      {"unit id equal to the key", {{"unit_id", "k"}, {uid, "orig"}}, "orig", std::nullopt},
      {"no unit id", {{uid, "orig"}}, "orig", std::nullopt},
      {"an own unit id", {{"unit_id", "mine"}, {uid, "orig"}}, "mine", std::nullopt},
      {"segment id", {{sid, "s1"}}, "k", "s1"},
      {"empty segment id", {{sid, ""}}, "k", ""},
      {"an own segment id", {{"segment_id", "own"}, {sid, "s1"}}, "k", "own"},
      {"another prefix", {{"xliff.trans-unit.q:original-unit-id", "orig"}}, "k", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data d = plain_unit();
    d.extensions = c.in;
    auto u = build_export_unit("k", std::move(d), office_header("de"), true);
    ASSERT_TRUE(u);
    const std::string* got = find_in(u->extensions, "unit_id");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.unit_id);
    const std::string* seg = find_in(u->extensions, "segment_id");
    // find_in gives a null pointer for a missing key; turning that into nullopt keeps a missing
    // segment id apart from an empty one.
    EXPECT_EQ(seg ? std::optional<std::string>(*seg) : std::nullopt, c.segment_id);
    // Reading the ids back adds entries but removes none: the provenance keys must still be there
    // beside the plain ones.
    for (const auto& [key, value] : c.in) EXPECT_TRUE(find_in(u->extensions, key)) << key;
  }
}

TEST(ExportHeader, OfficeInputAndDataType) {
  const std::pair<const char*, bool> words[] = {{"docx", true}, {"pptx", true}, {"DOCX", false},
                                                {"xlsx", false}, {"docx ", false}, {"", false}};
  for (auto [word, office] : words) {
    DocumentHeader h;
    // The entry under "x" holds docx in every round, so a search that looked at values without
    // checking the key would wrongly say yes for the last four words. The word itself must match
    // exactly, without case folding or trimming.
    h.extensions = {{"x", "docx"}, {"input_format", word}};
    EXPECT_EQ(is_office_input(h), office) << word;
  }
  EXPECT_FALSE(is_office_input(DocumentHeader{}));
  EXPECT_EQ(unit_data_type({}), "plaintext");
  // A longer key and one with a capital letter must both be passed over, which leaves the default.
  EXPECT_EQ(unit_data_type({{"data_typex", "a"}, {"Data_type", "b"}}), "plaintext");
  EXPECT_EQ(unit_data_type({{"x", "a"}, {"data_type", "html"}}), "html");
  // The default stands in for a missing entry only; a present empty value is returned as it is.
  EXPECT_EQ(unit_data_type({{"data_type", ""}}), "");
}

TEST(ExportXmlClean, EveryCheckedTextOfUnitAndHeader) {
  // U+0001 is valid in a string but is not a character that XML 1.0 allows, not even as a
  // character reference.
  const std::string bad = std::string("a\x01", 2);
  // Each entry spoils one place, including both halves of a target pair and of an extension. The
  // last uses a code point that is well-formed UTF-8 but excluded by XML, so checking for control
  // bytes alone is not enough.
  const std::function<void(CapturedUnit&)> unit_fields[] = {
      [&](CapturedUnit& u) { u.id = bad; },
      [&](CapturedUnit& u) { u.source = bad; },
      [&](CapturedUnit& u) { u.target = bad; },
      [&](CapturedUnit& u) { u.status = bad; },
      [&](CapturedUnit& u) { u.targets = {{bad, "t"}}; },
      [&](CapturedUnit& u) { u.targets = {{"de", bad}}; },
      [&](CapturedUnit& u) { u.extensions = {{bad, "v"}}; },
      [&](CapturedUnit& u) { u.extensions = {{"k", "\xef\xbf\xbe"}}; },  // U+FFFE
  };
  CapturedUnit clean;
  clean.id = "u";
  // Tab, line feed and carriage return are the three control characters XML 1.0 allows, so they
  // must pass, as must a letter outside ASCII.
  clean.source = "tab\tlf\ncr\r é";
  clean.target = "t";
  clean.targets = {{"de", "x"}};
  clean.extensions = {{"k", "v"}};
  EXPECT_TRUE(export_unit_is_xml_clean(clean));
  for (std::size_t i = 0; i < std::size(unit_fields); ++i) {
    // Built anew in each round from the accepted values, so exactly one field is bad and a field
    // the check forgets is named by its index.
    CapturedUnit u;
    u.id = clean.id, u.source = clean.source, u.target = clean.target, u.targets = clean.targets;
    u.extensions = clean.extensions;
    unit_fields[i](u);
    EXPECT_FALSE(export_unit_is_xml_clean(u)) << "unit field " << i;
  }

  // For target_locales the bad text is the second item, so a check that looked only at the first
  // would be caught.
  const std::function<void(DocumentHeader&)> header_fields[] = {
      [&](DocumentHeader& h) { h.source_locale = bad; },    [&](DocumentHeader& h) { h.target_locale = bad; },
      [&](DocumentHeader& h) { h.format_version = bad; },   [&](DocumentHeader& h) { h.export_origin = bad; },
      [&](DocumentHeader& h) { h.export_timestamp = bad; }, [&](DocumentHeader& h) { h.target_locales = {"de", bad}; },
      [&](DocumentHeader& h) { h.extensions = {{bad, ""}}; }, [&](DocumentHeader& h) { h.extensions = {{"k", bad}}; },
  };
  EXPECT_TRUE(header_is_xml_clean(office_header("de")));
  for (std::size_t i = 0; i < std::size(header_fields); ++i) {
    DocumentHeader h = office_header("de");
    header_fields[i](h);
    EXPECT_FALSE(header_is_xml_clean(h)) << "header field " << i;
  }
  DocumentHeader languages = office_header("de");
  languages.source_language = bad;
  languages.target_language = bad;
  languages.target_languages = {bad};
  // The three language fields are not looked at: bad text in them does not change the answer, so a
  // true result says nothing about them.
  EXPECT_TRUE(header_is_xml_clean(languages));
}

}  // namespace
}  // namespace quvex::interchange
