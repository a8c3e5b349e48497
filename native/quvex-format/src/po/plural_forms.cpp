#include "po/plural_forms.hpp"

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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string_view> language_formula(const PoFieldList& fields) {
  const std::string* language = find_in(fields, "Language");
  return language ? gettext_plural_forms(*language) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> gettext_plural_forms(std::string_view locale) {
  const std::size_t end = locale.find_first_of("_-.@");
  if ((end == std::string_view::npos ? locale.size() : end) != 2) return std::nullopt;
  const char a = lower(locale[0]), b = lower(locale[1]);
  if (a == 'p' && b == 't' && (locale[2] == '_' || locale[2] == '-')) {
    std::string_view region = locale.substr(3);
    region = region.substr(0, region.find_first_of(".@"));
    if (region.size() == 2 && lower(region[0]) == 'b' && lower(region[1]) == 'r') return kBrazilian;
  }
  for (const FormulaRow& row : kFormulas)
    for (std::size_t i = 0; i + 1 < row.languages.size(); i += 2)
      if (row.languages[i] == a && row.languages[i + 1] == b) return row.formula;
  return std::nullopt;
}

std::string generic_plural_forms(std::uint64_t forms) {
  if (forms <= 1) return "nplurals=1; plural=0;";
  if (forms == 2) return "nplurals=2; plural=(n != 1);";
  std::string out = "nplurals=";
  append_decimal(out, forms);
  out += "; plural=(n == 1 ? 0 : n >= 2 && n < ";
  append_decimal(out, forms);
  out += " ? n - 1 : ";
  append_decimal(out, forms - 1);
  out += ");";
  return out;
}

bool has_plural_forms(const PoFieldList& fields) { return find_in(fields, "Plural-Forms") != nullptr; }

std::optional<std::uint32_t> catalog_nplurals(const PoFieldList& fields) {
  if (has_plural_forms(fields)) return po_nplurals(fields);
  const auto formula = language_formula(fields);
  if (!formula) return std::nullopt;
  return po_nplurals({{"Plural-Forms", std::string(*formula)}});
}

void add_plural_forms(PoFieldList& fields, std::uint64_t forms) {
  if (has_plural_forms(fields)) return;
  const auto formula = language_formula(fields);
  fields.emplace_back("Plural-Forms", formula ? std::string(*formula) : generic_plural_forms(forms));
}

}  // namespace quvex::po
