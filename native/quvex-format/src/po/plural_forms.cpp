/*
 * Chooses a plural formula for a catalog header that declares none, and fills plural entries up to
 * a given count of forms. add_plural_forms reads the header's Language, tries the two formula
 * tables through language_formula, and falls back to a generated formula. It returns the count it
 * declared, which is the kind of number pad_plural_texts takes to add empty texts. Counts are read
 * out of the formula strings with po_nplurals, so a table row and its count cannot disagree.
 */
#include "po/plural_forms.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "model/records.hpp"
#include "po/po_document.hpp"

namespace quvex::po {

namespace {

struct FormulaRow {
  std::string_view languages;  // two-letter codes side by side
  std::string_view formula;
};

// gettext's table, as its manual and msginit give it; Arabic from the manual alone.
constexpr FormulaRow kFormulas[] = {
    {"javiko", "nplurals=1; plural=0;"},
    {"endenlsvdanonbnnfoesptitbgelfietheeohutr", "nplurals=2; plural=(n != 1);"},
    {"fr", "nplurals=2; plural=(n > 1);"},
    {"lv", "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2);"},
    {"ga", "nplurals=3; plural=n==1 ? 0 : n==2 ? 1 : 2;"},
    {"ro", "nplurals=3; plural=n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2;"},
    {"lt", "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2);"},
    {"ruukbesrhr",
     "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);"},
    {"cssk", "nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;"},
    {"pl", "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);"},
    {"sl", "nplurals=4; plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);"},
    {"ar", "nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;"},
};
// Brazilian Portuguese counts zero with one, as French does.
constexpr std::string_view kBrazilian = "nplurals=2; plural=(n > 1);";
// CLDR's rules, for the languages whose CLDR-based tools write more forms than the table gives
// them (or that it lacks), at the count those tools write.
constexpr FormulaRow kCldrFormulas[] = {
    {"ga", "nplurals=5; plural=n==1 ? 0 : n==2 ? 1 : (n>2 && n<7) ? 2 : (n>6 && n<11) ? 3 : 4;"},
    {"cy", "nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n==3 ? 3 : n==6 ? 4 : 5;"},
    {"br",
     "nplurals=5; plural=(n%10==1 && n%100!=11 && n%100!=71 && n%100!=91) ? 0 : "
     "(n%10==2 && n%100!=12 && n%100!=72 && n%100!=92) ? 1 : "
     "((n%10==3 || n%10==4 || n%10==9) && (n%100<10 || n%100>19) && (n%100<70 || n%100>79) && "
     "(n%100<90 || n%100>99)) ? 2 : (n!=0 && n%1000000==0) ? 3 : 4;"},
    {"mt",
     "nplurals=5; plural=n==1 ? 0 : n==2 ? 1 : (n==0 || (n%100>2 && n%100<11)) ? 2 : (n%100>10 && n%100<20) ? 3 : 4;"},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The two letters of a two-letter language, lower-cased; none for any other locale.
std::optional<std::pair<char, char>> two_letter_language(std::string_view locale) {
  // "pt_BR" and "de" pass because their first part has two letters. "fil" and an empty locale do
  // not, which also keeps the two reads below in range.
  const std::size_t end = locale.find_first_of("_-.@");
  if ((end == std::string_view::npos ? locale.size() : end) != 2) return std::nullopt;
  return std::pair(lower(locale[0]), lower(locale[1]));
}

bool lists(std::string_view languages, std::pair<char, char> language) {
  // Steps by two to stay on code boundaries: in "ende" the pair "nd" must not count as a language.
  for (std::size_t i = 0; i + 1 < languages.size(); i += 2)
    if (languages[i] == language.first && languages[i + 1] == language.second) return true;
  return false;
}

std::uint64_t formula_count(std::string_view formula) {
  return po_nplurals({{"Plural-Forms", std::string(formula)}}).value_or(0);
}

// The formula for the header's language with at least `forms` forms: gettext's, else CLDR's when
// that has exactly as many.
std::optional<std::string_view> language_formula(const PoFieldList& fields, std::uint64_t forms) {
  const std::string* locale = find_in(fields, "Language");
  if (!locale) return std::nullopt;
  // Spare forms are fine for gettext's formula, but CLDR's must match exactly. For Irish, up to 3
  // forms take gettext's, 5 take CLDR's, and 4 find neither and end in the generic formula.
  if (auto formula = gettext_plural_forms(*locale); formula && formula_count(*formula) >= forms) return formula;
  if (auto language = two_letter_language(*locale))
    for (const FormulaRow& row : kCldrFormulas)
      if (lists(row.languages, *language) && formula_count(row.formula) == forms) return row.formula;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> gettext_plural_forms(std::string_view locale) {
  const auto language = two_letter_language(locale);
  if (!language) return std::nullopt;
  // Checked before the table, whose "pt" row would otherwise answer for Brazil too. "pt_BR.UTF-8"
  // leaves the region "BR", while "pt_PT" goes on to the table.
  if (*language == std::pair('p', 't') && locale.size() > 2 && (locale[2] == '_' || locale[2] == '-')) {
    std::string_view region = locale.substr(3);
    region = region.substr(0, region.find_first_of(".@"));
    if (region.size() == 2 && lower(region[0]) == 'b' && lower(region[1]) == 'r') return kBrazilian;
  }
  for (const FormulaRow& row : kFormulas)
    if (lists(row.languages, *language)) return row.formula;
  return std::nullopt;
}

std::string generic_plural_forms(std::uint64_t forms) {
  if (forms <= 1) return "nplurals=1; plural=0;";
  if (forms == 2) return "nplurals=2; plural=(n != 1);";
  std::string out = "nplurals=";
  append_decimal(out, forms);
  // For 4 forms this gives "n == 1 ? 0 : n >= 2 && n < 4 ? n - 1 : 3": 1 takes form 0, 2 takes 1,
  // 3 takes 2, and 0 or 4 and more take 3.
  out += "; plural=(n == 1 ? 0 : n >= 2 && n < ";
  append_decimal(out, forms);
  out += " ? n - 1 : ";
  append_decimal(out, forms - 1);
  out += ");";
  return out;
}

bool has_plural_forms(const PoFieldList& fields) { return find_in(fields, "Plural-Forms") != nullptr; }

std::uint64_t add_plural_forms(PoFieldList& fields, std::uint64_t forms) {
  if (has_plural_forms(fields)) return 0;
  const auto formula = language_formula(fields, forms);
  fields.emplace_back("Plural-Forms", formula ? std::string(*formula) : generic_plural_forms(forms));
  // The generic formula declares one form even for zero, so the returned count is raised to 1 to
  // agree with it.
  return formula ? formula_count(*formula) : std::max<std::uint64_t>(forms, 1);
}

std::uint64_t language_plural_count(const PoFieldList& fields) {
  if (has_plural_forms(fields)) return 0;
  const std::string* locale = find_in(fields, "Language");
  // Only gettext's table is asked, as the CLDR rows are chosen by a form count that is not known
  // here.
  const auto formula = locale ? gettext_plural_forms(*locale) : std::nullopt;
  return formula ? formula_count(*formula) : 0;
}

bool pad_plural_texts(PoPluralTexts& texts, std::uint64_t forms) {
  // Ascending and one per index: all of 0 to forms - 1 are there when the last of them is.
  if (forms == 0 || (texts.size() >= forms && texts[static_cast<std::size_t>(forms - 1)].first == forms - 1)) return false;
  PoPluralTexts padded;
  padded.reserve(static_cast<std::size_t>(forms));
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < forms; ++i) {
    // With forms = 3 and texts for 0 and 2, index 1 gets an empty string and the others are moved
    // over. `at` advances only on an equal index, so an unsorted or repeated one would hold it
    // back and leave later indexes empty.
    if (at < texts.size() && texts[at].first == i)
      padded.push_back(std::move(texts[at++]));
    else
      padded.emplace_back(i, std::string());
  }
  while (at < texts.size()) padded.push_back(std::move(texts[at++]));
  // Texts with an index of `forms` or more have been appended after the padded ones, so the order
  // stays ascending.
  texts = std::move(padded);
  return true;
}

}  // namespace quvex::po
