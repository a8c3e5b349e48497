#include "base/locale.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvex {
namespace {

TEST(Locale, Table) {
  struct Case {
    std::string tag, normalized, language;
  };
  const Case cases[] = {
      {"EN_us", "en-US", "en"},
      {"zh_hant_tw", "zh-Hant-TW", "zh"},
      {"ZH-HANS", "zh-Hans", "zh"},
      {"sr-latn-rs", "sr-Latn-RS", "sr"},
      {"es-419", "es-419", "es"},
      {"de-DE-1996", "de-DE-1996", "de"},
      {"en-US-POSIX", "en-US-POSIX", "en"},
      {"en-x-ab", "en-x-AB", "en"},
      {"ja-JP-u-ca-japanese", "ja-JP-u-CA-japanese", "ja"},
      {"tlh-Kl", "tlh-KL", "tlh"},
      {"zh-YUE", "zh-YUE", "zh"},
      {"en--us", "en--US", "en"},
      {"en-", "en-", "en"},
      {"-us", "-US", ""},
      {"_", "-", ""},
      {"", "", ""},
      {"en-\xC3\xA9", "en-\xC3\xA9", "en"},
      {"\xC3\x9Cn\xC3\xAF-aB", "\xC3\x9Cn\xC3\xAF-AB", "\xC3\x9Cn\xC3\xAF"},
      {"fr_CA.UTF-8", "fr-CA.UTF-8", "fr"},
      {" en_gb", " en-GB", " en"},
      {"EN", "en", "en"},
      {"en-a1", "en-a1", "en"},
      {"en-ab1c", "en-ab1c", "en"},
      {"en-abcde", "en-abcde", "en"},
      {"en-\xC3\xA9\xC3\xA9", "en-\xC3\xA9\xC3\xA9", "en"},  // four bytes, not four letters
      {"X-Y-Z", "x-Y-Z", "x"},
      {"A_b-C_dddd", "a-b-C-Dddd", "a"},
  };
  for (const auto& c : cases) {
    const std::string n = normalize_locale(c.tag);
    EXPECT_EQ(n, c.normalized) << c.tag;
    EXPECT_EQ(locale_language(c.tag), c.language) << c.tag;
    EXPECT_EQ(normalize_locale(n), n) << c.tag;  // idempotent
    EXPECT_EQ(n.size(), c.tag.size());
    EXPECT_EQ(n.substr(0, n.find('-')), c.language) << c.tag;
  }
}

}  // namespace
}  // namespace quvex
