/*
 * Checks how a unit is flattened into rows, one per target that passes the locale filter, and how
 * each row's fields are looked up. The tests follow the order of the calls: make_row_context
 * combines the document header with the source, target and domain arguments, unit_rows fills a
 * list of rows from a unit, and row_field_value reads one field of a row, given the same context
 * and unit. Most cases are tables whose expected strings pin the order of the fallbacks, so a
 * changed precedence shows up as a named case.
 */
#include "interchange/row_projection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quvex::interchange {
namespace {

TEST(RowProjection, LocaleMatches) {
  struct Case {
    const char* locale;
    const char* filter;
    bool match;
  };
  // Letter case is ignored and '-' equals '_'. An empty filter accepts any locale. A filter with
  // only a language accepts its regions, but the prefix has to end at a separator: "fr" takes
  // "fr_FR" and not "frr". A filter with a region does not accept the bare language.
  const Case cases[] = {
      {"", "", true},        {"xx-YY", "", true},  {"fr", "fr", true},     {"FR", "fr", true},
      {"fr-CA", "fr", true}, {"fr_FR", "fr", true}, {"frr", "fr", false},  {"de", "fr", false},
      {"fr", "FR", true},    {"fr-CA", "fr-CA", true}, {"FR_ca", "fr-CA", true}, {"fr-CA", "fr_ca", true},
      {"fr", "fr-CA", false}, {"fr-FR", "fr-CA", false}, {"", "fr", false},
  };
  for (const Case& c : cases) EXPECT_EQ(locale_matches(c.locale, c.filter), c.match) << c.locale << " / " << c.filter;
}

TEST(RowProjection, FieldNamesAreExact) {
  // The position of a name in kRowFieldNames has to equal the value of its RowField, so the two
  // lists must be reordered together.
  for (std::size_t i = 0; i < kRowFieldNames.size(); ++i)
    EXPECT_EQ(parse_row_field(kRowFieldNames[i]), static_cast<RowField>(i));
  for (const char* bad : {"Source", "", "target ", "locale"}) EXPECT_FALSE(parse_row_field(bad)) << bad;
}

// Every field of every row of a unit, as "locale|target|status|project" strings.
std::vector<std::string> rows_of(const RowBatchContext& c, const Data& d) {
  std::vector<UnitRow> rows;
  unit_rows(c, d, rows);
  std::vector<std::string> out;
  std::string scratch;
  for (const UnitRow& r : rows) {
    std::string s;
    const char* sep = "";
    for (RowField f : {RowField::TargetLocale, RowField::Target, RowField::Status, RowField::Project}) {
      s += sep;
      // The text is appended at once, since the next call is handed the same scratch buffer.
      s += row_field_value(c, f, "id", d, r, scratch);
      sep = "|";
    }
    out.push_back(s);
  }
  return out;
}

TargetData target(std::string locale, std::string text, TranslationStatus st = TranslationStatus::Unknown) {
  TargetData t;
  t.locale = std::move(locale);
  t.text = std::move(text);
  t.status = st;
  return t;
}

DocumentHeader header_with_target(std::optional<std::string> locale) {
  DocumentHeader h;
  h.target_locale = std::move(locale);
  return h;
}

TEST(RowProjection, RowsPerUnit) {
  const DocumentHeader no_target = header_with_target(std::nullopt);
  const DocumentHeader fr_fr = header_with_target("fr-FR");
  Data two;
  two.status = TranslationStatus::Translated;
  // "de" has the status Unknown and so reports the unit's Translated, while "fr" keeps its own
  // Reviewed.
  two.targets = {target("de", "Hallo"), target("fr", "Salut", TranslationStatus::Reviewed)};
  Data bare;
  bare.status = TranslationStatus::New;
  Data single_and_copy;
  single_and_copy.target = "Bonjour";
  single_and_copy.targets = {target("fr-FR", "Bonjour"), target("fr-CA", "Allo")};
  TargetData tgt_missing_text;
  tgt_missing_text.locale = "it";
  Data no_text;
  no_text.targets = {tgt_missing_text};

  struct Case {
    const char* name;
    const DocumentHeader& header;
    const char* filter;
    const Data& unit;
    std::vector<std::string> rows;
  };
  // A unit without targets still gives one row with an empty locale, unless a filter is set. A
  // single target whose locale, taken from the header, is also in the list gives one row, not two:
  // with "fr-FR" in the header, "Bonjour" appears once. When the locale comes from the filter "fr"
  // instead, it differs from "fr-FR", so both rows stay.
  const Case cases[] = {
      {"two targets", no_target, "", two, {"de|Hallo|translated|", "fr|Salut|reviewed|"}},
      {"two targets, de", no_target, "de", two, {"de|Hallo|translated|"}},
      {"no target", no_target, "", bare, {"||new|"}},
      {"no target, de", no_target, "de", bare, {}},
      {"repeat of header target", fr_fr, "", single_and_copy, {"fr-FR|Bonjour|unknown|", "fr-CA|Allo|unknown|"}},
      {"single, filter fr-CA", fr_fr, "fr-CA", single_and_copy, {"fr-CA|Allo|unknown|"}},
      // Without a header locale the single target takes the filter as its locale.
      {"single, no header locale", no_target, "fr", single_and_copy,
       {"fr|Bonjour|unknown|", "fr-FR|Bonjour|unknown|", "fr-CA|Allo|unknown|"}},
      {"target without text", no_target, "", no_text, {"it||unknown|"}},
  };
  for (const Case& c : cases) {
    RowBatchContext ctx = make_row_context(c.header, "", c.filter, "");
    EXPECT_EQ(rows_of(ctx, c.unit), c.rows) << c.name;
  }
}

TEST(RowProjection, Fallbacks) {
  Comment no_origin;
  Comment empty_project;
  empty_project.origin = Origin{};
  empty_project.origin->project = "";
  Comment with_project;
  with_project.origin = Origin{};
  with_project.origin->project = "from-note";

  struct Case {
    const char* name;
    StringMap unit_ext;
    std::vector<Comment> unit_comments;
    StringMap target_ext;
    std::vector<Comment> target_comments;
    const char* domain_arg;
    const char* domain, *project, *resource;
  };
  // The domain comes from the argument, then the unit's "domain", then "property.domain"; a
  // "domain" that is present but empty ends the search. The project skips empty values instead:
  // the target's extension, the target's comments, the unit's extension, then the unit's comments.
  // So a target comment beats the unit's own "project", and comments without an origin or with an
  // empty project are passed over.
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, "", "", "", ""},
      {"domain arg wins", {{"domain", "d"}}, {}, {}, {}, "web", "web", "", ""},
      {"unit domain", {{"domain", "d"}, {"property.domain", "p"}}, {}, {}, {}, "", "d", "", ""},
      {"empty unit domain counts", {{"domain", ""}, {"property.domain", "p"}}, {}, {}, {}, "", "", "", ""},
      {"property.domain", {{"property.domain", "shop"}}, {}, {}, {}, "", "shop", "", ""},
      {"target project", {{"project", "u"}}, {}, {{"project", "t"}}, {}, "", "", "t", ""},
      {"empty target project falls to target note", {{"project", "u"}}, {}, {{"project", ""}},
       {no_origin, empty_project, with_project}, "", "", "from-note", ""},
      {"unit project", {{"project", "u"}}, {with_project}, {{"project", ""}}, {no_origin}, "", "", "u", ""},
      {"unit note project", {{"project", ""}}, {empty_project, with_project}, {}, {}, "", "", "from-note", ""},
      {"resource", {{"resource", "app.po"}}, {}, {}, {}, "", "", "", "app.po"},
  };
  DocumentHeader h;
  for (const Case& c : cases) {
    Data d;
    d.extensions = c.unit_ext;
    d.comments = c.unit_comments;
    TargetData t = target("de", "x");
    t.extensions = c.target_ext;
    t.comments = c.target_comments;
    d.targets = {t};
    RowBatchContext ctx = make_row_context(h, "", "", c.domain_arg);
    std::vector<UnitRow> rows;
    unit_rows(ctx, d, rows);
    ASSERT_EQ(rows.size(), 1u);
    std::string scratch;
    EXPECT_EQ(row_field_value(ctx, RowField::Domain, "id", d, rows[0], scratch), c.domain) << c.name;
    EXPECT_EQ(row_field_value(ctx, RowField::Project, "id", d, rows[0], scratch), c.project) << c.name;
    EXPECT_EQ(row_field_value(ctx, RowField::Resource, "id", d, rows[0], scratch), c.resource) << c.name;
  }
}

TEST(RowProjection, LanguagesAndLocales) {
  struct Case {
    const char* name;
    std::optional<std::string> header_source_language;
    const char* source_locale;
    std::optional<std::string> header_target_locale;
    const char* source_arg, *target_arg;
    const char* source_language, *row_locale, *target_language;
  };
  // The source language is the argument, else the header's language, else the language part of the
  // source locale. The argument is cut and lowercased ("PT_br" gives "pt"), but the header value
  // is returned as written ("EN"). A row takes the header's target locale before the target
  // argument, and keeps the spelling "DE_at" while its language becomes "de".
  const Case cases[] = {
      {"argument", "en", "en-US", std::nullopt, "PT_br", "", "pt", "", ""},
      {"header language unchanged", "EN", "en-US", std::nullopt, "", "", "EN", "", ""},
      {"from source locale", std::nullopt, "en-GB", std::nullopt, "", "", "en", "", ""},
      {"nothing", std::nullopt, "", std::nullopt, "", "", "", "", ""},
      {"target argument as locale", std::nullopt, "", std::nullopt, "", "DE_at", "", "DE_at", "de"},
      {"header target locale", std::nullopt, "", "fr-FR", "", "fr", "", "fr-FR", "fr"},
  };
  for (const Case& c : cases) {
    DocumentHeader h;
    h.source_language = c.header_source_language;
    h.source_locale = c.source_locale;
    h.target_locale = c.header_target_locale;
    Data d;
    // A single target carries no locale of its own, so the row has to get one from the header or
    // the argument.
    d.target = "t";
    RowBatchContext ctx = make_row_context(h, c.source_arg, c.target_arg, "");
    std::vector<UnitRow> rows;
    unit_rows(ctx, d, rows);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    std::string scratch;
    EXPECT_EQ(row_field_value(ctx, RowField::SourceLanguage, "id", d, rows[0], scratch), c.source_language) << c.name;
    EXPECT_EQ(row_field_value(ctx, RowField::SourceLocale, "id", d, rows[0], scratch), c.source_locale) << c.name;
    EXPECT_EQ(row_field_value(ctx, RowField::TargetLocale, "id", d, rows[0], scratch), c.row_locale) << c.name;
    EXPECT_EQ(row_field_value(ctx, RowField::TargetLanguage, "id", d, rows[0], scratch), c.target_language) << c.name;
  }
  // A row with no locale takes the language of the target_language argument.
  DocumentHeader h;
  Data bare;
  // With no target and no arguments the unit still yields one row, whose target language is empty;
  // the unit id is the one passed in.
  RowBatchContext ctx = make_row_context(h, "", "", "");
  std::vector<UnitRow> rows;
  unit_rows(ctx, bare, rows);
  ASSERT_EQ(rows.size(), 1u);
  std::string scratch;
  EXPECT_EQ(row_field_value(ctx, RowField::TargetLanguage, "id", bare, rows[0], scratch), "");
  EXPECT_EQ(row_field_value(ctx, RowField::UnitId, "id", bare, rows[0], scratch), "id");
}

}  // namespace
}  // namespace quvex::interchange
