/*
 * Checks the two ways to end a projection: resolving turns tokens back into the original
 * placeholders and codes, while literalizing drops the projected entries and leaves the tokens as
 * ordinary text. Most tests project a unit first, then overwrite its targets, parts or entries,
 * either to stand for a returned translation or to break one rule. A unit that is needed again is
 * passed as a copy, Data(x), and otherwise it is moved. The last test runs both ways over 2000
 * generated units and compares the outcome with the unit before projection.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "placeholder/projection.hpp"

namespace quvex::placeholder {
namespace {

using S = PlaceholderSyntax;
using K = PlaceholderErrorKind;
using Parts = std::vector<SegmentPart>;

SegmentPart text(std::string t) { return TextPart{std::move(t)}; }
SegmentPart code(std::string k) { return CodePart{std::move(k)}; }

// Inline codes and targets take part as well; a test that needs less turns a switch off in its own
// copy.
PlaceholderOptions projecting(std::vector<S> syntaxes) {
  PlaceholderOptions o;
  o.enabled = std::move(syntaxes);
  o.runtime_placeholders = true;
  o.inline_placeholders = true;
  o.project_targets = true;
  return o;
}

TieData tie(std::string id, TieType type, std::optional<std::string> pair_id = std::nullopt,
            StringMap attributes = {}) {
  TieData t;
  t.id = std::move(id);
  t.type = type;
  t.pair_id = std::move(pair_id);
  t.attributes = std::move(attributes);
  return t;
}

// Without tags the target is a plain string and is resolved with the source's entries. With tags
// it is read through its own map and parts.
TargetData target(std::string locale, std::optional<std::string> text,
                  std::optional<TargetTags> tags = std::nullopt) {
  TargetData t;
  t.locale = std::move(locale);
  t.text = std::move(text);
  t.tags = std::move(tags);
  return t;
}

template <class T>
PlaceholderError error_of(const Result<T, PlaceholderError>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? PlaceholderError{} : r.error();
}

// ASSERT macros cannot be used in a function that returns a value, so a failed set-up is recorded
// and an empty unit returned. The streamed error() is evaluated only when the check fails.
Data projected(Data u, const PlaceholderOptions& o) {
  auto r = project_unit_placeholders(std::move(u), o);
  EXPECT_TRUE(r.ok()) << placeholder_error_message(r.error());
  return r.ok() ? std::move(r).value() : Data{};
}

// A source "x <b>y</b> %s" projected with its inline pair and one runtime placeholder; the
// per-locale targets are plain strings, as they come back from translation.
Data projected_unit(std::vector<std::string> target_texts) {
  Data u;
  u.source = "Hi %s and %d";
  u.tags = Tags{};
  // The attribute on b2 shares the prefix of the metadata keys but is not one of them, so it must
  // survive both directions.
  u.tags->source_tag_map = {{"b1", tie("b1", TieType::BOpen, "p")},
                            {"b2", tie("b2", TieType::BClose, "p", {{"quvex.placeholder.other", "kept"}})}};
  // Codes add nothing to the plain text, so the text parts alone have to join to "Hi %s and %d".
  u.tags->source_parts = {text("Hi "), code("b1"), text("%s"), code("b2"), text(" and %d")};
  Data p = projected(std::move(u), projecting({S::CPrintf}));
  // Tokens: b1 P1, %s P2, b2 P3, %d P4.
  EXPECT_EQ(p.source, "Hi {QUVEX_P1}{QUVEX_P2}{QUVEX_P3} and {QUVEX_P4}");
  // Added after the projection, so these targets were never projected and carry no tags. Their
  // locales are l0, l1 and so on.
  for (std::size_t i = 0; i < target_texts.size(); ++i)
    p.targets.push_back(target("l" + std::to_string(i), target_texts[i]));
  return p;
}

TEST(Resolution, PlainTargetsTakeTheSourceEntries) {
  Data u;
  u.source = "Hello %s";
  u.targets = {target("fr", "Bonjour %s")};
  Data p = projected(u, projecting({S::CPrintf}));
  // Bare strings replace the projected targets. "{QUVEX_Q1}" does not start like a token, so the
  // de text holds none; it passes as it is and is not charged with a missing {QUVEX_P1}.
  p.targets = {target("fr", "Bonjour {QUVEX_P1} !"), target("de", "no tokens {QUVEX_Q1}")};
  auto r = resolve_unit_placeholders(std::move(p));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, "Hello %s");
  // The tags stay in place, but the runtime entry is gone and its placeholder has merged with the
  // text around it.
  EXPECT_EQ(r->tags->source_parts, (Parts{text("Hello %s")}));
  EXPECT_TRUE(r->tags->source_tag_map.empty());
  EXPECT_EQ(r->targets[0].text, "Bonjour %s !");
  // A plain target gets tags once its tokens are resolved, even if no entry is left to put in
  // them.
  ASSERT_TRUE(r->targets[0].tags);
  EXPECT_EQ(r->targets[0].tags->parts, (Parts{text("Bonjour %s !")}));
  EXPECT_TRUE(r->targets[0].tags->tag_map.empty());
  EXPECT_EQ(r->targets[1].text, "no tokens {QUVEX_Q1}");
  EXPECT_FALSE(r->targets[1].tags);
}

TEST(Resolution, RuntimeAndInlineTokensInOneTarget) {
  // Tokens may come in another order than in the source, as 4 does here. The inline pair 1 and 3
  // still has to open before it closes.
  Data p = projected_unit({"{QUVEX_P4} und {QUVEX_P1}{QUVEX_P2}{QUVEX_P3}"});
  auto r = resolve_unit_placeholders(std::move(p));
  ASSERT_TRUE(r.ok()) << placeholder_error_message(r.error());
  const TargetData& t = r->targets[0];
  EXPECT_EQ(t.text, "%d und %s");
  // Token 4 becomes "%d" and merges with " und "; token 2 becomes "%s" and stays alone between the
  // two codes.
  EXPECT_EQ(t.tags->parts, (Parts{text("%d und "), code("b1"), text("%s"), code("b2")}));
  // Of the four source entries only the two inline ones reach the target, since the runtime ones
  // have turned into text.
  ASSERT_EQ(t.tags->tag_map.size(), 2u);
  EXPECT_EQ(t.tags->tag_map[0].second, tie("b1", TieType::BOpen, "p"));
  // Only the seven metadata keys go; a look-alike stays.
  EXPECT_EQ(t.tags->tag_map[1].second.attributes, (StringMap{{"quvex.placeholder.other", "kept"}}));
}

TEST(Resolution, FaultsOfPlainTargets) {
  struct Case {
    std::string target;
    PlaceholderError expected;
  };
  // Each source token once and in source order, which makes a valid target by itself.
  const std::string all = "{QUVEX_P1}{QUVEX_P2}{QUVEX_P3}{QUVEX_P4}";
  const std::string tail(200, 'e');
  // A target that uses tokens must hold each source token once and no others. The cut counts
  // characters: "{QUVEX_P" has 8, so 120 two-byte letters fill it up to 128, and after
  // "{QUVEX_P1", which has 9, there is room for 119.
  const Case cases[] = {
      {"{QUVEX_P1}{QUVEX_P2}{QUVEX_P3}", PlaceholderError::with_text(K::MissingProjectedToken, "{QUVEX_P4}")},
      {all + "{QUVEX_P2}", PlaceholderError::with_text(K::RepeatedProjectedToken, "{QUVEX_P2}")},
      {all + "{QUVEX_P5}", PlaceholderError::with_text(K::UnknownProjectedToken, "{QUVEX_P5}")},
      {all + "{QUVEX_P05}", PlaceholderError::with_text(K::InvalidProjectedToken, "{QUVEX_P05}")},
      // The tail of an unclosed token, cut after 128 characters (é is two bytes).
      {"x {QUVEX_P1" + std::string(200, 'a'),
       PlaceholderError::with_text(K::InvalidProjectedToken, "{QUVEX_P1" + std::string(119, 'a'))},
      {"{QUVEX_P" + [] { std::string s; for (int i = 0; i < 130; ++i) s += "\xc3\xa9"; return s; }(),
       PlaceholderError::with_text(K::InvalidProjectedToken, "{QUVEX_P" + [] { std::string s; for (int i = 0; i < 120; ++i) s += "\xc3\xa9"; return s; }())},
      // A close before its open; an open left unclosed is reported after missing tokens.
      {"{QUVEX_P3}{QUVEX_P2}{QUVEX_P1}{QUVEX_P4}", PlaceholderError::with_text(K::InlineTokenOrder, "{QUVEX_P3}")},
      {"{QUVEX_P1}{QUVEX_P2}{QUVEX_P4}", PlaceholderError::with_text(K::MissingProjectedToken, "{QUVEX_P3}")},
  };
  for (const Case& c : cases) {
    // The first target is valid and has to be passed over, so the error comes from the second.
    auto r = resolve_unit_placeholders(projected_unit({"ok " + all, c.target}));
    EXPECT_EQ(error_of(r), c.expected) << c.target.substr(0, 60);
  }
}

TEST(Resolution, OwnTagsTextsWithoutTagsAndUnitsWithoutTags) {
  // A target with tags but no text fails; with neither it passes.
  Data p = projected_unit({});
  // Neither target has text. Empty parts agree with that, while the part "x" added below does not.
  p.targets = {target("a", std::nullopt), target("b", std::nullopt, TargetTags{{}, {}})};
  ASSERT_TRUE(resolve_unit_placeholders(Data(p)).ok());
  p.targets.push_back(target("c", std::nullopt, TargetTags{{}, {text("x")}}));
  EXPECT_EQ(error_of(resolve_unit_placeholders(Data(p))), PlaceholderError::text_parts_mismatch());

  // A unit without tags changes only targets with tags of their own.
  Data own;
  // The unit has no tags, so there are no entries by which these tokens could be resolved.
  own.source = "Hello {QUVEX_P1}";
  own.target = "Hallo {QUVEX_P1}";
  Data fr = projected([] { Data d; d.source = "Bonjour %s"; return d; }(), projecting({S::CPrintf}));
  // fr brings the map and parts of a unit projected for it. de has a token look-alike but no tags,
  // and must come back equal.
  own.targets = {target("fr", fr.source, TargetTags{fr.tags->source_tag_map, fr.tags->source_parts}),
                 target("de", "x {QUVEX_P1}")};
  auto r = resolve_unit_placeholders(Data(own));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, own.source);
  EXPECT_EQ(r->target, own.target);
  EXPECT_EQ(r->targets[0].text, "Bonjour %s");
  EXPECT_EQ(r->targets[1], own.targets[1]);

  // A source without metadata: plain targets stay, even with token look-alikes; an inconsistent
  // association without metadata is not tested.
  Data none;
  none.source = "abc";
  // Two faults at once: the parts spell "zzz" where the text is "abc", and no part refers to the
  // entry b.
  none.tags = Tags{{{"b", tie("b", TieType::BrStandalone)}}, {}, {text("zzz")}, {}};
  none.targets = {target("fr", "{QUVEX_P1}")};
  r = resolve_unit_placeholders(Data(none));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), none);

  // The unit's target with parts of its own goes through its own association.
  Data t = projected_unit({});
  // As a plain target this would fail, because tokens 2 to 4 are missing. Its own part makes it an
  // association without entries, in which the look-alike is mere text.
  t.target = "{QUVEX_P1} y";
  t.tags->target_parts = {text("{QUVEX_P1} y")};
  r = resolve_unit_placeholders(Data(t));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target, "{QUVEX_P1} y");
}

TEST(Resolution, TheProjectedSourceIsCheckedFirst) {
  // The target holds a valid set of tokens, so an error can only come from the source.
  Data p = projected_unit({"{QUVEX_P1}{QUVEX_P2}{QUVEX_P3}{QUVEX_P4}"});
  Data q = p;
  // Index 0 is b1, and its last attribute is the token. The place calls for 1 and the token says
  // 9.
  q.tags->source_tag_map[0].second.attributes.back().second = "{QUVEX_P9}";
  EXPECT_EQ(error_of(resolve_unit_placeholders(std::move(q))), PlaceholderError::projected_sequence_mismatch(1, 9));
  q = p;
  q.tags->source_tag_map[2].second.original_text.reset();  // b1, b2, then the runtime entries
  EXPECT_EQ(error_of(resolve_unit_placeholders(std::move(q))),
            PlaceholderError::with_text(K::RuntimePlaceholderWithoutText, "quvex-ph-2"));
  q = p;
  q.tags->source_tag_map[2].second.type = TieType::CustomStandalone;
  EXPECT_EQ(error_of(resolve_unit_placeholders(std::move(q))),
            PlaceholderError::with_text(K::ProjectionMetadataPresent, "quvex-ph-2"));
}

TEST(Literalization, TokensBecomeText) {
  Data u;
  u.source = "Hello %s";
  Data p = projected(u, projecting({S::CPrintf}));
  auto r = literalize_unit_placeholders(Data(p));
  ASSERT_TRUE(r.ok());
  // The token stays in the text. Only its entry goes, and with it the way back to "%s".
  EXPECT_EQ(r->source, "Hello {QUVEX_P1}");
  EXPECT_EQ(r->tags->source_parts, (Parts{text("Hello {QUVEX_P1}")}));
  EXPECT_TRUE(r->tags->source_tag_map.empty());

  // Projected inline codes go too; one that was never projected stays beside them.
  Data v;
  v.source = "a b %s";
  v.tags = Tags{};
  v.tags->source_tag_map = {{"b1", tie("b1", TieType::BOpen, "p")}, {"b2", tie("b2", TieType::BClose, "p")}};
  v.tags->source_parts = {text("a "), code("b1"), text("b"), code("b2"), text(" %s")};
  PlaceholderOptions runtime_only = projecting({S::CPrintf});
  runtime_only.inline_placeholders = false;
  // With inline codes off, "%s" is the only thing numbered and gets 1. In the second run below the
  // codes take 1 and 2, and it gets 3.
  Data pv = projected(v, runtime_only);
  r = literalize_unit_placeholders(Data(pv));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->source, "a b {QUVEX_P1}");
  EXPECT_EQ(r->tags->source_parts, (Parts{text("a "), code("b1"), text("b"), code("b2"), text(" {QUVEX_P1}")}));
  EXPECT_EQ(r->tags->source_tag_map, v.tags->source_tag_map);
  pv = projected(v, projecting({S::CPrintf}));
  r = literalize_unit_placeholders(Data(pv));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->tags->source_parts, (Parts{text("a {QUVEX_P1}b{QUVEX_P2} {QUVEX_P3}")}));
  EXPECT_TRUE(r->tags->source_tag_map.empty());

  // Targets without tags and units without tags are never searched for tokens.
  Data plain;
  plain.source = "{QUVEX_P1}";
  plain.target = "{QUVEX_P1}";
  plain.targets = {target("fr", "{QUVEX_P1}")};
  r = literalize_unit_placeholders(Data(plain));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), plain);
}

TEST(Literalization, Faults) {
  Data u;
  u.source = "%s %d";
  const Data p = projected(u, projecting({S::CPrintf}));
  const TagMap& map = p.tags->source_tag_map;
  struct Case {
    const char* name;
    std::string text;
    Parts parts;
    TagMap map;
    PlaceholderError expected;
  };
  // The row with "zz" leaves both map entries unreferenced as well, and the unknown code is
  // reported first. In the last row the text is shortened to fit its parts, so the entry left over
  // is the only fault.
  const Case cases[] = {
      {"out of order", p.source, {code("quvex-ph-2"), text(" "), code("quvex-ph-1")}, map,
       PlaceholderError::projected_sequence_mismatch(1, 2)},
      {"text changed", p.source, {code("quvex-ph-1"), text("  "), code("quvex-ph-2")}, map,
       PlaceholderError::text_parts_mismatch()},
      {"no parts", p.source, {}, map, PlaceholderError::with_text(K::MissingCodePartReference, "quvex-ph-1")},
      {"repeated key", p.source, p.tags->source_parts, {map[0], map[0]},
       PlaceholderError::with_text(K::DuplicateTagMapKey, "quvex-ph-1")},
      {"two references", p.source, {code("quvex-ph-1"), code("quvex-ph-1")}, map,
       PlaceholderError::with_text(K::DuplicateCodePartReference, "quvex-ph-1")},
      {"missing entry", p.source, {code("zz")}, map, PlaceholderError::with_text(K::MissingTagMapEntry, "zz")},
      {"unreferenced", "{QUVEX_P1}", {code("quvex-ph-1")}, map,
       PlaceholderError::with_text(K::MissingCodePartReference, "quvex-ph-2")},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so damage does not carry over to the next.
    Data d = p;
    d.source = c.text;
    d.tags->source_parts = c.parts;
    d.tags->source_tag_map = c.map;
    EXPECT_EQ(error_of(literalize_unit_placeholders(std::move(d))), c.expected) << c.name;
  }
  // Without metadata nothing is tested: the same faults pass unchanged.
  Data loose;
  loose.source = "x";
  loose.tags = Tags{{{"b", tie("b", TieType::BrStandalone)}}, {}, {}, {}};
  auto r = literalize_unit_placeholders(Data(loose));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), loose);
  // A runtime entry need not keep its original text to be literalized.
  Data d = p;
  // Resolving this unit would fail, since it has to write the original text. Literalizing needs
  // only the token.
  d.tags->source_tag_map[0].second.original_text.reset();
  EXPECT_TRUE(literalize_unit_placeholders(std::move(d)).ok());
  // A per-locale target with tags but no text.
  Data t = p;
  // This map holds no metadata either, yet parts without a text are still a fault here.
  t.targets = {target("fr", std::nullopt, TargetTags{{}, {text("x")}})};
  EXPECT_EQ(error_of(literalize_unit_placeholders(std::move(t))), PlaceholderError::text_parts_mismatch());
}

// ---------------------------------------------------------------------------------------------
// Round trips over generated units

class UnitGenerator {
 public:
  // With the same standard library a seed repeats the same units. std::uniform_int_distribution
  // may give other values in another library.
  explicit UnitGenerator(std::uint64_t seed) : rng_(seed) {}

  // A text with its tags in their canonical form: parts that rebuild it, entries for its codes.
  void associated(std::string& text, TagMap& map, Parts& parts) {
    // Only the text is cleared. Entries and parts are appended, so the caller must pass empty
    // lists.
    text.clear();
    const int pieces = pick(0, 8);
    int open = 0;
    for (int i = 0; i < pieces; ++i) {
      // Six equal chances: two for a word, two for a placeholder, one for an opening code and one
      // for a close, or for a standalone code if nothing is open. A close thus never comes before
      // its open.
      switch (pick(0, 5)) {
        case 0: case 1: add_text(text, parts, kWords[pick(0, std::size(kWords) - 1)]); break;
        case 2: case 3: add_text(text, parts, kPlaceholders[pick(0, std::size(kPlaceholders) - 1)]); break;
        case 4: {
          const std::string id = "c" + std::to_string(next_id_++);
          // The name is the number of codes open before this one, so it is built before the push.
          // The close takes size() - 1 before its pop and gets the same name: nested codes open as
          // pair0, pair1 and close as pair1, pair0.
          map.emplace_back(id, tie(id, TieType::BOpen, "pair" + std::to_string(open_ids_.size()),
                                   {{"attr", std::to_string(i)}}));
          open_ids_.push_back(id);
          parts.push_back(code(id));
          ++open;
          break;
        }
        default:
          if (open > 0) {
            const std::string id = "c" + std::to_string(next_id_++);
            map.emplace_back(id, tie(id, TieType::BClose, "pair" + std::to_string(open_ids_.size() - 1)));
            open_ids_.pop_back();
            parts.push_back(code(id));
            --open;
          } else {
            const std::string id = "c" + std::to_string(next_id_++);
            map.emplace_back(id, tie(id, TieType::BrStandalone));
            parts.push_back(code(id));
          }
      }
    }
    // Closes what is still open, innermost first. This also empties open_ids_, so the next text
    // starts again at pair0.
    while (open-- > 0) {
      const std::string id = "c" + std::to_string(next_id_++);
      map.emplace_back(id, tie(id, TieType::BClose, "pair" + std::to_string(open_ids_.size() - 1)));
      open_ids_.pop_back();
      parts.push_back(code(id));
    }
  }

  Data unit() {
    Data u;
    // Set even if all lists stay empty, because the round trip reads p->tags without testing it.
    u.tags = Tags{};
    associated(u.source, u.tags->source_tag_map, u.tags->source_parts);
    if (pick(0, 1)) {
      u.target.emplace();
      associated(*u.target, u.tags->target_tag_map, u.tags->target_parts);
    }
    for (const char* locale : {"de", "fr-CA", "ja"}) {
      // One value of three skips the locale, so each appears in about two thirds of the units.
      if (!pick(0, 2)) continue;
      TargetData t = target(locale, std::string());
      t.tags = TargetTags{};
      // The target was made with an empty string, not without text, so *t.text is valid.
      associated(*t.text, t.tags->tag_map, t.tags->parts);
      u.targets.push_back(std::move(t));
    }
    return u;
  }

 private:
  // The last word blocks the namespace QUVEX, so units that contain it are projected with a hashed
  // one.
  static constexpr const char* kWords[] = {"Hello", " ", "world", "é", "{{", "%%", "x{QUVEX_P1}y"};
  static constexpr const char* kPlaceholders[] = {"%s", "%d", "%1$s", "{name}", "{0}", "{}", "%(n)s", "${v}"};

  // Both bounds are included, hence the size - 1 where a table is indexed.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Text and parts grow together, and adjacent pieces end up in one part. Resolving returns merged
  // parts, so unmerged ones would fail the comparison although the content is the same.
  static void add_text(std::string& text, Parts& parts, std::string_view piece) {
    text += piece;
    append_text_part(parts, piece);
  }

  std::mt19937_64 rng_;
  // Never reset, so an id is unique over all units of one generator.
  int next_id_ = 0;
  std::vector<std::string> open_ids_;
};

// Every text of the unit, in a fixed order.
std::vector<std::string> texts_of(const Data& u) {
  // The marker keeps a missing text apart from an empty one.
  std::vector<std::string> t = {u.source, u.target.value_or("<none>")};
  for (const TargetData& d : u.targets) t.push_back(d.text.value_or("<none>"));
  return t;
}

TEST(PlaceholderRoundTrip, ResolveUndoesProjectionAndLiteralizeKeepsTheTexts) {
  const PlaceholderOptions o =
      projecting({S::CPrintf, S::PythonBrace, S::PythonPercent, S::EcmascriptTemplate});
  // One generator serves the whole loop, so unit i can be made again only after the i units before
  // it.
  UnitGenerator gen(20261215);
  int with_runtime = 0, with_inline = 0;
  for (int i = 0; i < 2000; ++i) {
    const Data u = gen.unit();
    auto p = project_unit_placeholders(Data(u), o);
    ASSERT_TRUE(p.ok()) << i << ": " << placeholder_error_message(p.error());
    for (const auto& [k, t] : p->tags->source_tag_map) {
      with_runtime += t.type == TieType::PlaceholderStandalone;
      with_inline += t.type != TieType::PlaceholderStandalone;
    }
    auto back = resolve_unit_placeholders(Data(p.value()));
    ASSERT_TRUE(back.ok()) << i << ": " << placeholder_error_message(back.error());
    ASSERT_EQ(back.value(), u) << i << ": " << u.source;

    auto lit = literalize_unit_placeholders(Data(p.value()));
    ASSERT_TRUE(lit.ok()) << i << ": " << placeholder_error_message(lit.error());
    EXPECT_EQ(texts_of(lit.value()), texts_of(p.value())) << i;
    EXPECT_FALSE(has_projection_metadata(lit->tags->source_tag_map)) << i;

    // The projected source handed back as a plain translation resolves to the source itself.
    Data translated = p.value();
    // The new target has no tags, so it is read with the source's entries.
    translated.targets = {target("xx", translated.source)};
    auto resolved = resolve_unit_placeholders(std::move(translated));
    ASSERT_TRUE(resolved.ok()) << i << ": " << placeholder_error_message(resolved.error());
    const TargetData& t = resolved->targets[0];
    EXPECT_EQ(t.text, u.source) << i;
    // A source without entries leaves the target without tags; the text comparison above covers
    // that case.
    if (t.tags) {
      EXPECT_EQ(t.tags->parts, u.tags->source_parts) << i;
      EXPECT_EQ(t.tags->tag_map, u.tags->source_tag_map) << i;
    }
  }
  // The generator reaches both kinds of entries often.
  EXPECT_GT(with_runtime, 1000);
  // Without these lower bounds the loop could pass on units that had nothing to project.
  EXPECT_GT(with_inline, 1000);
}

}  // namespace
}  // namespace quvex::placeholder
