#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "po/plural_forms.hpp"

namespace quvex::po {
namespace {

// Each locale in a buffer of exactly its size, so that a read past its end is one past the block.
TEST(GettextPluralForms, ReadsOnlyTheLocale) {
  struct Case {
    std::string_view locale;
    std::optional<std::string_view> formula;
  };
  const Case cases[] = {
      {"pt", "nplurals=2; plural=(n != 1);"},    {"pt_BR", "nplurals=2; plural=(n > 1);"},
      {"pt-br", "nplurals=2; plural=(n > 1);"},  {"pt_PT", "nplurals=2; plural=(n != 1);"},
      {"pt_", "nplurals=2; plural=(n != 1);"},   {"fr", "nplurals=2; plural=(n > 1);"},
      {"p", std::nullopt},                       {"", std::nullopt},
      {"tlh", std::nullopt},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char[]> exact(new char[c.locale.size()]);
    if (!c.locale.empty()) std::memcpy(exact.get(), c.locale.data(), c.locale.size());
    EXPECT_EQ(gettext_plural_forms(std::string_view(exact.get(), c.locale.size())), c.formula) << c.locale;
  }
}

}  // namespace
}  // namespace quvex::po
