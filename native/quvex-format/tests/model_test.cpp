#include "model/records.hpp"

#include <gtest/gtest.h>

using namespace quvex;

TEST(Model, WordTablesRoundTripAndRefuseOtherSpellings) {
  for (int i = 0; i < kTranslationStatusCount; ++i) {
    auto s = static_cast<TranslationStatus>(i);
    EXPECT_EQ(parse_unit_status(status_word(s)), s);
  }
  for (int i = 0; i < kPluralCategoryCount; ++i) {
    auto c = static_cast<PluralCategory>(i);
    EXPECT_EQ(parse_plural_category(plural_category_word(c)), c);
  }
  for (int i = 0; i < kTieTypeCount; ++i) {
    auto t = static_cast<TieType>(i);
    EXPECT_EQ(parse_inline_kind(inline_kind_name(t)), t);
  }
  EXPECT_EQ(status_word(TranslationStatus::Unknown), "unknown");
  EXPECT_EQ(inline_kind_name(TieType::AOpen), "a.open");
  EXPECT_EQ(inline_kind_name(TieType::BrStandalone), "br.standalone");
  EXPECT_EQ(inline_kind_name(TieType::WbrStandalone), "wbr.standalone");
  EXPECT_EQ(inline_kind_name(TieType::PlaceholderStandalone), "placeholder.standalone");
  for (const char* w : {"Approved", "APPROVED", " approved", "approved ", ""})
    EXPECT_FALSE(parse_unit_status(w)) << w;
  EXPECT_FALSE(parse_plural_category("Other"));
  EXPECT_FALSE(parse_inline_kind("br.open"));
  EXPECT_FALSE(parse_inline_kind("unknown"));
}

TEST(Model, DefaultsMatchTheDocumentFormat) {
  Data d;
  EXPECT_EQ(d.status, TranslationStatus::Unknown);
  EXPECT_TRUE(d.meta.is_default());
  DocumentHeader h;
  EXPECT_EQ(h.format_version, "0.1");
  Meta m;
  m.usage_count = 0;
  EXPECT_FALSE(m.is_default());
}
