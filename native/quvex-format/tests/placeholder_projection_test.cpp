/*
 * Checks how placeholders in a text, and inline codes if asked for, are replaced by numbered
 * tokens such as {QUVEX_P1}, and how such a text is read back through its parts and tag map. Small
 * builders make options, parts and entries by hand; the tests compare whole results, so the order
 * of parts, entries and attributes counts as much as their content. The tests go from the pieces
 * to the whole: metadata and token parsing, reading an association, projecting one text, then
 * projecting a unit with its targets. Faults come back as values inside Result, and failing cases
 * compare that value.
 */
#include "placeholder/projection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quvex::placeholder {
namespace {

using S = PlaceholderSyntax;
using K = PlaceholderErrorKind;
using Parts = std::vector<SegmentPart>;

// Unless a test passes inline_codes, codes stay among the parts but get no token and take no
// sequence number.
PlaceholderOptions only(std::vector<S> syntaxes, bool runtime = true, bool inline_codes = false) {
  PlaceholderOptions o;
  o.enabled = std::move(syntaxes);
  o.runtime_placeholders = runtime;
  o.inline_placeholders = inline_codes;
  return o;
}

SegmentPart text(std::string t) { return TextPart{std::move(t)}; }
SegmentPart code(std::string k) { return CodePart{std::move(k)}; }

// The attributes are an ordered list of pairs that may even repeat a key. Tests reach single ones
// by index and compare their order too.
TieData tie(std::string id, TieType type, StringMap attributes = {}) {
  TieData t;
  t.id = std::move(id);
  t.type = type;
  t.attributes = std::move(attributes);
  return t;
}

// A runtime entry as projection writes it, for hand-made projected texts.
std::pair<std::string, TieData> runtime_entry(std::string key, std::uint64_t seq,
                                              std::string original,
                                              std::string ns = "QUVEX") {
  // Sequence 2 in namespace QUVEX_X gives {QUVEX_X_P2}. The same token must stand in the projected
  // text where the code part stands, or the parts no longer rebuild the text.
  const std::string token = "{" + ns + "_P" + std::to_string(seq) + "}";
  // The key is copied here because it is moved into the returned pair below. The order of the
  // attributes matters: a later test overwrites index 5, the sequence, to make it disagree with
  // the token.
  TieData t = tie(key, TieType::PlaceholderStandalone,
                  {{"quvex.placeholder.kind", "runtime"},
                   {"quvex.placeholder.syntax", "c-printf"},
                   {"quvex.placeholder.key", "@0"},
                   {"quvex.placeholder.role", "value"},
                   {"quvex.placeholder.value_type", "string"},
                   {"quvex.placeholder.sequence", std::to_string(seq)},
                   {"quvex.placeholder.token", token}});
  t.original_text = std::move(original);
  return {std::move(key), std::move(t)};
}

// Entries made with the default share pair p1, so an open and a close built this way belong
// together.
std::pair<std::string, TieData> inline_entry(std::string key, TieType type, std::uint64_t seq,
                                             std::optional<std::string> pair_id = "p1") {
  // Attribute x is not one of the projection's keys, so a test can see that removing the metadata
  // leaves other attributes alone. Unlike a runtime entry, an inline one is given no original
  // text.
  TieData t = tie(key, type,
                  {{"x", "1"},
                   {"quvex.placeholder.kind", "inline"},
                   {"quvex.placeholder.sequence", std::to_string(seq)},
                   {"quvex.placeholder.token", "{QUVEX_P" + std::to_string(seq) + "}"}});
  t.pair_id = std::move(pair_id);
  return {std::move(key), std::move(t)};
}

std::string message(const PlaceholderError& e) { return placeholder_error_message(e); }

// An unexpected success is recorded as a failure and a default error is returned, so error() is
// never called on a result that holds a value.
template <class T>
PlaceholderError error_of(const Result<T, PlaceholderError>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? PlaceholderError{} : r.error();
}

// ---------------------------------------------------------------------------------------------
// Association reading

TEST(ProjectionMetadata, KeysAreExactAndReadingChecksEveryRule) {
  // The full key has to match: the shared prefix alone, an unknown suffix or another letter case
  // does not count.
  EXPECT_TRUE(is_projection_metadata_key("quvex.placeholder.token"));
  EXPECT_FALSE(is_projection_metadata_key("quvex.placeholder.foo"));
  EXPECT_FALSE(is_projection_metadata_key("quvex.placeholder."));
  EXPECT_FALSE(is_projection_metadata_key("Quvex.placeholder.kind"));

  // kind and sequence are compared only where ok is true; in the failing rows they are fillers.
  struct Case {
    StringMap attributes;
    bool ok;
    ProjectionKind kind;
    std::uint64_t sequence;
  };
  // Numbers in metadata are read more loosely than numbers in tokens: "+1" gives 1, "007" gives 7
  // and "0" is accepted, while a token with 01 or 0 is refused. The syntax value is not checked at
  // this stage. A missing sequence, or a repeated kind or token, makes the entry unreadable.
  std::vector<Case> cases = {
      {{{"a", "b"}}, true, ProjectionKind::None, 0},
      {{{"quvex.placeholder.kind", "inline"}, {"quvex.placeholder.token", "{QUVEX_P1}"},
        {"quvex.placeholder.sequence", "+1"}},
       true, ProjectionKind::Inline, 1},
      {{{"quvex.placeholder.kind", "runtime"}, {"quvex.placeholder.token", "t"},
        {"quvex.placeholder.sequence", "007"}, {"quvex.placeholder.syntax", "anything"}},
       true, ProjectionKind::Runtime, 7},
      {{{"quvex.placeholder.kind", "runtime"}, {"quvex.placeholder.token", "t"},
        {"quvex.placeholder.sequence", "0"}},
       true, ProjectionKind::Runtime, 0},
      // an entry with only the key pair has metadata but cannot be read
      {{{"quvex.placeholder.key", "@0"}}, false, {}, 0},
      // no sequence
      {{{"quvex.placeholder.kind", "runtime"}, {"quvex.placeholder.token", "t"}}, false, {}, 0},
      {{{"quvex.placeholder.kind", "Runtime"}, {"quvex.placeholder.token", "t"},
        {"quvex.placeholder.sequence", "1"}},
       false, {}, 0},
      {{{"quvex.placeholder.kind", "inline"}, {"quvex.placeholder.kind", "inline"},
        {"quvex.placeholder.token", "t"}, {"quvex.placeholder.sequence", "1"}},
       false, {}, 0},
      {{{"quvex.placeholder.kind", "inline"}, {"quvex.placeholder.token", "t"},
        {"quvex.placeholder.token", "t"}, {"quvex.placeholder.sequence", "1"}},
       false, {}, 0},
  };
  // 18446744073709551616 is 2^64, one more than std::uint64_t can hold, so it must fail and not
  // wrap to 0. One leading plus is allowed; a bare or second plus, a minus, blanks and trailing
  // letters are not.
  for (const std::string bad : {"", "+", "-1", " 1", "1 ", "18446744073709551616", "++1", "1a"})
    cases.push_back(
        {{{"quvex.placeholder.kind", "inline"}, {"quvex.placeholder.token", "t"},
          {"quvex.placeholder.sequence", bad}},
         false, {}, 0});
  for (const Case& c : cases) {
    auto r = read_projection_metadata("k", c.attributes);
    // This check is fatal because the branches below read either the value or the error, and only
    // one of them exists. The message shows the last attribute's value, which in the rows added by
    // the loop is the bad sequence.
    ASSERT_EQ(r.ok(), c.ok) << (c.attributes.empty() ? "" : c.attributes.back().second);
    if (c.ok) {
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->sequence, c.sequence);
    } else {
      // Each unreadable entry gives the same message. It names the map key and does not say which
      // attribute was at fault.
      EXPECT_EQ(message(r.error()),
                "tag-map entry k already contains Quvex placeholder projection metadata");
    }
  }
  // One exact metadata key is enough, whatever its value, so an entry too damaged to be read still
  // counts as projected. The entry in the second check has only the prefix in common.
  EXPECT_TRUE(has_projection_metadata({{"a", tie("a", TieType::BOpen, {{"quvex.placeholder.key", "x"}})}}));
  EXPECT_FALSE(has_projection_metadata({{"a", tie("a", TieType::BOpen, {{"quvex.placeholder.x", "x"}})}}));
}

TEST(ProjectedTokens, Parse) {
  struct Case {
    std::string token;
    bool ok;
    std::string ns;
    std::uint64_t sequence;
  };
  // A valid token here is an opening brace, a namespace that starts with QUVEX, "_P", a number
  // from 1 up and a closing brace. Leading zeros are refused in a plain number but accepted after
  // a plus sign: "01" fails and "+01" gives 1. The largest sequence is 2^64 - 1, and the next
  // number up fails.
  const Case cases[] = {
      {"{QUVEX_P1}", true, "QUVEX", 1},
      {"{QUVEX_P+1}", true, "QUVEX", 1},
      {"{QUVEX_P+01}", true, "QUVEX", 1},
      {"{QUVEX_0123456789ABCDEF_2_P18446744073709551615}", true, "QUVEX_0123456789ABCDEF_2",
       18446744073709551615ULL},
      {"{QUVEX_P_P3}", true, "QUVEX_P", 3},  // split at the last "_P"
      {"{QUVEX_P01}", false, "", 0},
      {"{QUVEX_P0}", false, "", 0},
      {"{QUVEX_P+0}", false, "", 0},
      {"{QUVEX_P}", false, "", 0},
      {"{QUVEX_P+}", false, "", 0},
      {"{QUVEX_P-1}", false, "", 0},
      {"{QUVEX_P18446744073709551616}", false, "", 0},
      {"{QUVE_P1}", false, "", 0},
      {"{quvex_P1}", false, "", 0},
      {"QUVEX_P1}", false, "", 0},
      {"{QUVEX_P1", false, "", 0},
      {"{QUVEX1}", false, "", 0},
      {"{}", false, "", 0},
      {"}", false, "", 0},
  };
  for (const Case& c : cases) {
    auto r = parse_projected_token(c.token);
    ASSERT_EQ(r.ok(), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(r->token_namespace, c.ns);
      EXPECT_EQ(r->sequence, c.sequence);
    } else {
      // The error carries the input whole and unchanged, even where it has no braces to make it a
      // token.
      EXPECT_EQ(r.error(), PlaceholderError::with_text(K::InvalidProjectedToken, c.token));
    }
  }
}

TEST(AssociationReading, ConsistentTextsComeBackPlain) {
  // No parts, no entries: anything goes, even a token look-alike.
  auto r = resolve_associated_text("{QUVEX_P1}", {}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "{QUVEX_P1}");
  EXPECT_TRUE(r->parts.empty());

  // Text parts join, empty ones vanish and do not split runs.
  r = resolve_associated_text("abc", {text("a"), text(""), text("b"), text("c")}, {});
  ASSERT_TRUE(r.ok());
  // Three pieces with an empty one between them come back as one part, so results compare equal
  // however the input was cut.
  EXPECT_EQ(r->parts, (Parts{text("abc")}));

  // A projected text: runtime tokens become their text, inline codes stay codes without metadata.
  TagMap map = {inline_entry("b1", TieType::BOpen, 1), runtime_entry("quvex-ph-2", 2, "%s"),
                inline_entry("b2", TieType::BClose, 3)};
  // Tokens 1 and 3 stand for the codes b1 and b2 and vanish from the text. Token 2 gives back
  // "%s", which joins the "Hi " before it. The runtime entry then has no part left and leaves the
  // map, so three entries become two.
  r = resolve_associated_text("{QUVEX_P1}Hi {QUVEX_P2}{QUVEX_P3}!",
                              {code("b1"), text("Hi "), code("quvex-ph-2"), code("b2"), text("!")},
                              map);
  ASSERT_TRUE(r.ok()) << message(r.error());
  EXPECT_EQ(r->text, "Hi %s!");
  EXPECT_EQ(r->parts, (Parts{code("b1"), text("Hi %s"), code("b2"), text("!")}));
  ASSERT_EQ(r->tag_map.size(), 2u);
  EXPECT_EQ(r->tag_map[0].first, "b1");
  // kind, sequence and token are gone, and the entry's own attribute is still there.
  EXPECT_EQ(r->tag_map[0].second.attributes, (StringMap{{"x", "1"}}));
  EXPECT_EQ(r->tag_map[1].first, "b2");
}

TEST(AssociationReading, EveryFaultInItsOrder) {
  const TagMap b = {{"b", tie("b", TieType::BrStandalone)}};
  const TagMap one = {runtime_entry("r1", 1, "%s")};
  // Copies of one valid entry, each damaged in a single way, so that the expected error has one
  // cause.
  TagMap no_text = one;
  no_text[0].second.original_text.reset();
  TagMap wrong_type = one;
  wrong_type[0].second.type = TieType::CustomStandalone;
  TagMap stripped = one;  // a runtime entry that lost its metadata
  stripped[0].second.attributes.clear();
  // The sequences run 1, 2 as they should, so the differing namespace of the second token is all
  // that is wrong with this map.
  TagMap two_ns = {runtime_entry("r1", 1, "%s"), runtime_entry("r2", 2, "%d", "QUVEX_X")};

  struct Case {
    const char* name;
    std::string text;
    Parts parts;
    TagMap map;
    PlaceholderError expected;
  };
  // Where a row holds two faults, the expected value fixes which check comes first: with "zz"
  // unknown and "b" unreferenced, the unknown code is reported. In the stripped row r1 counts as
  // an ordinary code and adds nothing to the text, so the parts spell "a " and not "a {QUVEX_P1}".
  const Case cases[] = {
      {"repeated key", "", {code("b")}, {b[0], b[0]}, PlaceholderError::with_text(K::DuplicateTagMapKey, "b")},
      {"entries without parts", "x", {}, b, PlaceholderError::with_text(K::MissingCodePartReference, "b")},
      {"two references", "x", {text("x"), code("b"), code("b")}, b,
       PlaceholderError::with_text(K::DuplicateCodePartReference, "b")},
      {"missing entry", "x", {text("x"), code("zz")}, b, PlaceholderError::with_text(K::MissingTagMapEntry, "zz")},
      {"text differs", "y", {text("x"), code("b")}, b, PlaceholderError::text_parts_mismatch()},
      {"unreferenced", "x", {text("x")}, b, PlaceholderError::with_text(K::MissingCodePartReference, "b")},
      {"stripped runtime", "a {QUVEX_P1}", {text("a "), code("r1")}, stripped, PlaceholderError::text_parts_mismatch()},
      {"no original", "{QUVEX_P1}", {code("r1")}, no_text,
       PlaceholderError::with_text(K::RuntimePlaceholderWithoutText, "r1")},
      {"wrong type", "{QUVEX_P1}", {code("r1")}, wrong_type,
       PlaceholderError::with_text(K::ProjectionMetadataPresent, "r1")},
      {"out of order", "{QUVEX_P2}{QUVEX_P1}", {code("r2"), code("r1")},
       {runtime_entry("r1", 1, "%s"), runtime_entry("r2", 2, "%d")},
       PlaceholderError::projected_sequence_mismatch(1, 2)},
      {"two namespaces", "{QUVEX_P1}{QUVEX_X_P2}", {code("r1"), code("r2")}, two_ns,
       PlaceholderError::with_text(K::InvalidProjectedToken, "{QUVEX_X_P2}")},
  };
  for (const Case& c : cases) {
    auto r = resolve_associated_text(c.text, c.parts, c.map);
    EXPECT_EQ(error_of(r), c.expected) << c.name;
  }
  // Metadata and token disagree.
  TagMap bad_seq = one;
  // Index 5 is the sequence in the list runtime_entry writes. The metadata now says 2 while the
  // token still says 1. The error holds the expected number first and the token's number second,
  // hence (1, 1).
  bad_seq[0].second.attributes[5].second = "2";
  EXPECT_EQ(error_of(resolve_associated_text("{QUVEX_P1}", {code("r1")}, bad_seq)),
            PlaceholderError::projected_sequence_mismatch(1, 1));
}

// ---------------------------------------------------------------------------------------------
// Projection of texts

TEST(Projection, WorkedExample) {
  auto r = project_text_placeholders("Hello %s", only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "Hello {QUVEX_P1}");
  // The number in the key is the sequence of the token, so {QUVEX_P1} goes with quvex-ph-1.
  EXPECT_EQ(r->parts, (Parts{text("Hello "), code("quvex-ph-1")}));
  EXPECT_EQ(r->token_namespace, "QUVEX");
  ASSERT_EQ(r->tag_map.size(), 1u);
  const auto& [key, t] = r->tag_map[0];
  EXPECT_EQ(key, "quvex-ph-1");
  EXPECT_EQ(t.id, "quvex-ph-1");
  EXPECT_EQ(t.type, TieType::PlaceholderStandalone);
  EXPECT_EQ(t.original_text, "%s");
  // Offset in the plain text: "Hello " fills offsets 0 to 5, so the placeholder starts at 6.
  EXPECT_EQ(t.position, 6);
  EXPECT_EQ(t.order, 0);
  EXPECT_EQ(t.attribute_data, "");
  EXPECT_FALSE(t.pair_id);
  EXPECT_FALSE(t.original_name);
  // A placeholder that spells no key of its own gets a counted one, and the first is @0.
  EXPECT_EQ(t.attributes, (StringMap{{"quvex.placeholder.kind", "runtime"},
                                     {"quvex.placeholder.syntax", "c-printf"},
                                     {"quvex.placeholder.key", "@0"},
                                     {"quvex.placeholder.role", "value"},
                                     {"quvex.placeholder.value_type", "string"},
                                     {"quvex.placeholder.sequence", "1"},
                                     {"quvex.placeholder.token", "{QUVEX_P1}"}}));

  // Projecting the projection again gives it back.
  auto again = project_associated_placeholders(r->text, r->parts, r->tag_map, only({S::CPrintf}));
  ASSERT_TRUE(again.ok());
  // The results are equal only if the token is read through its entry. Taken as literal text,
  // {QUVEX_P1} would force another namespace.
  EXPECT_EQ(again.value(), r.value());
}

TEST(Projection, PlainTextsAndSwitches) {
  auto r = project_text_placeholders("no placeholder", only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "no placeholder");
  // A text without placeholders is one part. The empty text below has no part at all, since empty
  // parts are not kept.
  EXPECT_EQ(r->parts, (Parts{text("no placeholder")}));
  EXPECT_TRUE(r->tag_map.empty());
  r = project_text_placeholders("", only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->parts.empty());
  EXPECT_EQ(r->token_namespace, "QUVEX");

  // Both switches off: the plain text, adjacent text parts merged, codes as given.
  const TagMap map = {{"b", tie("b", TieType::BrStandalone)}};
  // c-printf is enabled and "%s" has a part to itself, so a token here would mean that the
  // switches were ignored. Merging stops at a code: "a " and "%s" join, while "b" behind the code
  // stays apart.
  r = project_associated_placeholders("a %sb", {text("a "), text("%s"), code("b"), text("b")}, map,
                                      only({S::CPrintf}, false, false));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "a %sb");
  EXPECT_EQ(r->parts, (Parts{text("a %s"), code("b"), text("b")}));
  EXPECT_EQ(r->tag_map, map);
}

TEST(Projection, CollisionKeysAndNamespaces) {
  // An inline code already keyed quvex-ph-1 makes the runtime key fall back to the text hash.
  const TagMap map = {{"quvex-ph-1", tie("quvex-ph-1", TieType::BrStandalone)}};
  auto r = project_associated_placeholders("Hello %s", {text("Hello %s"), code("quvex-ph-1")}, map,
                                           only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->parts, (Parts{text("Hello "), code("quvex-00513aebadd005bd-ph-1"), code("quvex-ph-1")}));
  // Entries that were in the map keep their places and runtime entries follow them, although in
  // the parts the new key comes first.
  ASSERT_EQ(r->tag_map.size(), 2u);
  EXPECT_EQ(r->tag_map[1].first, "quvex-00513aebadd005bd-ph-1");

  // Both taken: the first free "-n".
  TagMap taken = map;
  taken.push_back({"quvex-00513aebadd005bd-ph-1", tie("h", TieType::BrStandalone)});
  taken.push_back({"quvex-00513aebadd005bd-ph-1-2", tie("h2", TieType::BrStandalone)});
  // Each taken key also needs its code part. With an unreferenced entry the input would come back
  // unprojected, and no key would be chosen at all.
  r = project_associated_placeholders(
      "Hello %s",
      {text("Hello %s"), code("quvex-ph-1"), code("quvex-00513aebadd005bd-ph-1"),
       code("quvex-00513aebadd005bd-ph-1-2")},
      taken, only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  // The hash key and its "-2" form are taken, so 3 is the first free number. Counting starts at 2;
  // otherwise "-1" would have been chosen.
  EXPECT_EQ(r->tag_map.back().first, "quvex-00513aebadd005bd-ph-1-3");

  // A text that holds "{QUVEX_P" gets a namespace of its own; the literal stays as it is.
  r = project_text_placeholders("{QUVEX_P1} %s", only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  // With the default namespace, the literal and the first real token would both read {QUVEX_P1}
  // and could not be told apart on the way back.
  EXPECT_EQ(r->text, "{QUVEX_P1} {QUVEX_51DB938929024CE2_P1}");
  EXPECT_EQ(r->token_namespace, "QUVEX_51DB938929024CE2");

  // What blocks the default namespace is the start of a token, "{QUVEX_P". Without the P there is
  // no collision.
  EXPECT_EQ(allocate_token_namespace("{QUVEX_"), "QUVEX");
}

TEST(Projection, NamespaceCounterGoesOnPast1024) {
  // The base hashes the whole text, so a text cannot be made to hold its own base: the counter
  // is checked on a base of the test's choosing.
  const std::string b = "QUVEX_0123456789ABCDEF";
  // This text would block QUVEX, but the question is about b, which does not occur in it, so b
  // comes back without a counter.
  EXPECT_EQ(free_token_namespace("{QUVEX_P x", b), b);
  std::string t = "{" + b + "_P";
  EXPECT_EQ(free_token_namespace(t, b), b + "_2");
  // Blocks each number from 2 to 1100, written from high to low. A search that gave up at a fixed
  // limit, or that relied on ascending order in the text, would return a wrong name.
  for (int n = 1100; n >= 2; --n) t += "{" + b + "_" + std::to_string(n) + "_P";
  // Decoys that take nothing: a leading zero, no "_P", an empty number, a sign.
  t += "{" + b + "_01101_P {" + b + "_1101 {" + b + "__P {" + b + "_+1101_P";
  EXPECT_EQ(free_token_namespace(t, b), b + "_1101");
  // Once 1101 appears in its exact form, the answer moves on to 1102.
  t += "{" + b + "_1101_P";
  EXPECT_EQ(free_token_namespace(t, b), b + "_1102");
}

TEST(Projection, KeysPerFamilyAndAcrossSegments) {
  // Keyless placeholders count per family, across inline codes; spelled keys are kept.
  const TagMap map = {{"b", tie("b", TieType::BrStandalone)}};
  // The printf family counts "%s", "%d" and "%s" as @0, @1 and @2, going on past the code b. "{x}"
  // keeps its spelled key and uses up no number, and "{}" opens the brace family's own count at
  // @0.
  auto r = project_associated_placeholders(
      "%s {x} %d%s {}", {text("%s {x} %d"), code("b"), text("%s {}")}, map,
      only({S::CPrintf, S::PythonBrace}));
  ASSERT_TRUE(r.ok()) << message(r.error());
  std::vector<std::string> keys;
  // Index 2 is quvex.placeholder.key in a runtime entry. The code b must be skipped: inline codes
  // are off, so its attribute list is empty and index 2 would be out of range.
  for (const auto& [k, t] : r->tag_map)
    if (k != "b") keys.push_back(t.attributes[2].second);
  EXPECT_EQ(keys, (std::vector<std::string>{"@0", "x", "@1", "@2", "@0"}));
  EXPECT_EQ(r->tag_map.back().second.position, 12);  // offset in the whole plain text

  // go's empty "%[]" takes the projection's counter too, so no two keys repeat.
  r = project_text_placeholders("%[]d %s", only({S::GoFormat}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->tag_map.size(), 2u);
  EXPECT_EQ(r->tag_map[0].second.attributes[2].second, "@0");
  EXPECT_EQ(r->tag_map[1].second.attributes[2].second, "@1");
}

TEST(Projection, InlineCodesTakeTokensInTheSameSequence) {
  TagMap map = {{"b1", tie("b1", TieType::BOpen, {{"x", "1"}})},
                {"b2", tie("b2", TieType::BClose)}};
  // b1 and b2 take 1 and 2 in the order of the parts and "%s" takes 3, so its key is quvex-ph-3
  // although no lower one is in use. The inline codes keep the keys they came with.
  auto r = project_associated_placeholders("Hi %s", {code("b1"), text("Hi"), code("b2"), text(" %s")},
                                           map, only({S::CPrintf}, true, true));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "{QUVEX_P1}Hi{QUVEX_P2} {QUVEX_P3}");
  EXPECT_EQ(r->parts, (Parts{code("b1"), text("Hi"), code("b2"), text(" "), code("quvex-ph-3")}));
  EXPECT_EQ(r->tag_map[0].second.type, TieType::BOpen);
  // Metadata is added behind the attributes already there. An inline code gets no syntax, key,
  // role or value type.
  EXPECT_EQ(r->tag_map[0].second.attributes,
            (StringMap{{"x", "1"},
                       {"quvex.placeholder.kind", "inline"},
                       {"quvex.placeholder.sequence", "1"},
                       {"quvex.placeholder.token", "{QUVEX_P1}"}}));
  auto again = project_associated_placeholders(r->text, r->parts, r->tag_map, only({S::CPrintf}, true, true));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), r.value());
}

TEST(Projection, InconsistentInputsWithoutMetadataPassUnprojected) {
  const TagMap map = {{"b", tie("b", TieType::BrStandalone)}, {"u", tie("u", TieType::BrStandalone)}};
  const Parts parts = {text("%s"), code("b")};  // "u" is referenced by no part
  // "%s" stays although c-printf is enabled: when parts and map disagree nothing is projected, and
  // the caller gets the input back without an error.
  auto r = project_associated_placeholders("%s", parts, map, only({S::CPrintf}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "%s");
  EXPECT_EQ(r->parts, parts);
  EXPECT_EQ(r->tag_map, map);
  // The same fault with metadata present is the projection's failure.
  TagMap projected = {runtime_entry("r1", 1, "%s"), {"u", tie("u", TieType::BrStandalone)}};
  EXPECT_EQ(error_of(project_associated_placeholders("{QUVEX_P1}", {code("r1")}, projected, only({S::CPrintf}))),
            PlaceholderError::with_text(K::MissingCodePartReference, "u"));
}

TEST(Projection, Limits) {
  PlaceholderOptions o = only({S::CPrintf}, true, true);
  // With inline codes on, "%s", the code b and "%s" make three and just fit; one more "%s" is the
  // fourth and fails. The error holds the limit and not the count reached.
  o.max_occurrences = 3;
  const TagMap map = {{"b", tie("b", TieType::BrStandalone)}};
  // The count runs over segments and codes together.
  EXPECT_TRUE(project_associated_placeholders("%s%s", {text("%s"), code("b"), text("%s")}, map, o).ok());
  EXPECT_EQ(error_of(project_associated_placeholders("%s%s%s", {text("%s"), code("b"), text("%s%s")}, map, o)),
            PlaceholderError::too_many_occurrences(3));
  // The limit itself is still allowed: "%s%s" has 4 bytes and passes, and the added blank makes 5.
  // The error gives the size first and the limit second.
  o.max_input_bytes = 4;
  EXPECT_TRUE(project_text_placeholders("%s%s", o).ok());
  EXPECT_EQ(error_of(project_text_placeholders("%s%s ", o)), PlaceholderError::input_too_large(5, 4));
}

// ---------------------------------------------------------------------------------------------
// Projection of units

TargetData target(std::string locale, std::optional<std::string> text) {
  TargetData t;
  t.locale = std::move(locale);
  t.text = std::move(text);
  return t;
}

TEST(UnitProjection, ReplacementRuleAndTargets) {
  PlaceholderOptions o = only({S::CPrintf}, true, true);
  o.project_targets = true;

  Data plain;
  plain.source = "nothing";
  // Data(plain) hands over a copy, so the original is still there for the comparison.
  auto r = project_unit_placeholders(Data(plain), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), plain);  // no tags made for a text that had none and got none

  Data u;
  u.source = "Hello %s";
  u.target = "Bonjour %s";
  u.targets = {target("de", "Hallo %s"), target("fr", std::nullopt), target("it", "niente")};
  r = project_unit_placeholders(Data(u), o);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->tags);
  // Each text is numbered from 1 on its own. Source, target and the German text all hold
  // {QUVEX_P1}, and the equal keys do not clash because they sit in separate maps.
  EXPECT_EQ(r->source, "Hello {QUVEX_P1}");
  EXPECT_EQ(r->target, "Bonjour {QUVEX_P1}");
  EXPECT_EQ(r->tags->source_tag_map[0].first, "quvex-ph-1");
  EXPECT_EQ(r->tags->target_tag_map[0].first, "quvex-ph-1");
  EXPECT_EQ(r->targets[0].text, "Hallo {QUVEX_P1}");
  EXPECT_TRUE(r->targets[0].tags);
  // fr has no text and it has no placeholder, so neither is given tags.
  EXPECT_FALSE(r->targets[1].tags);
  EXPECT_FALSE(r->targets[2].tags);
  EXPECT_EQ(r->targets[2].text, "niente");

  // Targets left alone when not asked for, and their faults not looked at.
  o.project_targets = false;
  Data faulty = u;
  // The part spells "x" for a target that has no text, a fault that shows only when targets are
  // read.
  faulty.targets[1].tags = TargetTags{{}, {text("x")}};
  r = project_unit_placeholders(Data(faulty), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target, "Bonjour %s");
  EXPECT_EQ(r->targets, faulty.targets);
  // The tags exist because the source was projected, but their target half stays empty.
  EXPECT_TRUE(r->tags->target_tag_map.empty());
  o.project_targets = true;
  EXPECT_EQ(error_of(project_unit_placeholders(Data(faulty), o)), PlaceholderError::text_parts_mismatch());
}

TEST(UnitProjection, ApplyHonoursFlagsAndSwitches) {
  PlaceholderOptions o = only({S::CPrintf}, false, false);
  o.project_targets = true;
  Data u;
  u.source = "%s";
  u.extensions = {{"flags", "no-c-format"}};
  auto r = apply_placeholder_projection(Data(u), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), u);
  o.runtime_placeholders = true;
  r = apply_placeholder_projection(Data(u), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, "%s");  // c-printf disabled by the unit's flag
  u.extensions = {{"flags", "python-format"}};
  // "%(n)s" is not a C printf form, yet it gets a token although the options list c-printf alone:
  // the flag brings in a syntax for this unit.
  u.source = "%(n)s %s";
  r = apply_placeholder_projection(Data(u), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, "{QUVEX_P1} {QUVEX_P2}");
  // A failure stays a native error value.
  o.max_occurrences = 1;
  EXPECT_EQ(error_of(apply_placeholder_projection(Data(u), o)).kind, K::TooManyOccurrences);
}

}  // namespace
}  // namespace quvex::placeholder
