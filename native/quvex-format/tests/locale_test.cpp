/*
 * Pins how locale tags are normalized, compared and chosen between, mostly through tables of cases
 * run in a loop. The first tables cover single tags and pairs of tags; the later ones feed lists
 * of tags to choose_locale and TakenLocales, where the order of the tags decides part of the
 * result. The last test covers the underscore spelling and strict shortening.
 */
#include "base/locale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quvex {
namespace {

TEST(Locale, Table) {
  struct Case {
    std::string tag, normalized, language;
  };
  // The first subtag is lowercased, a later one of two ASCII letters is uppercased and one of four
  // is title-cased; the rest keep their case. So A_b-C_dddd gives a-b-C-Dddd, while a1 and ab1c
  // stay because of the digit. A preceding x changes nothing: en-x-ab becomes en-x-AB.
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
    // Bytes are replaced one for one, '_' by '-' included, so the length holds even with empty
    // subtags.
    EXPECT_EQ(n.size(), c.tag.size());
    // Without a '-' find gives npos and substr takes the whole tag; for "-US" it gives 0, hence
    // the empty language.
    EXPECT_EQ(n.substr(0, n.find('-')), c.language) << c.tag;
  }
}

TEST(Locale, Match) {
  using M = LocaleMatch;
  struct Case {
    std::string tag, chosen;
    M match;
  };
  // Looser means that one tag is the other cut off at a '-', so "de" matches "de-DE" but neither
  // "den" nor "de.UTF-8". The empty tag matches just itself, not "-de".
  const Case cases[] = {
      {"de", "de", M::Exact},           {"DE_de", "de-DE", M::Exact},     {"de", "de-DE", M::Looser},
      {"de-DE", "de", M::Looser},       {"de-CH-1996", "de-ch", M::Looser}, {"de-CH-1996", "de", M::Looser},
      {"pt-PT", "pt-BR", M::None},      {"de", "den", M::None},           {"den", "de", M::None},
      {"zh-Hans", "zh-Hant", M::None},  {"x-one", "x-two", M::None},      {"i-ami", "i", M::Looser},
      {"", "", M::Exact},               {"", "de", M::None},              {"-de", "", M::None},
      {"de-", "de", M::Looser},         {"de_at", "de", M::Looser},       {"de.UTF-8", "de", M::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_locale(c.tag, c.chosen), c.match) << c.tag << " ~ " << c.chosen;
    // The relation is symmetric, so the swapped pair must give the same answer.
    EXPECT_EQ(match_locale(c.chosen, c.tag), c.match) << c.chosen << " ~ " << c.tag;
  }
}

TEST(Locale, Choice) {
  struct Case {
    std::vector<std::string> tags;
    std::string chosen;
    std::size_t best, tie;  // places; the count for none
  };
  // An exact match wins, then the candidate sharing more subtags, then the one with fewer left
  // over. What is still level keeps the earlier place as best and reports the later one as the
  // tie: "de-AT", "de-CH" for "de" gives 0 and 1.
  const Case cases[] = {
      {{"de-AT", "de", "de-CH"}, "de", 1, 3},
      {{"de-AT", "de-CH"}, "de", 0, 1},
      {{"de-AT", "de-CH", "de"}, "de", 2, 3},   // an exact match clears the tie below it
      {{"de", "de-DE", "de-AT"}, "de-DE", 1, 3},
      {{"de", "de-DE"}, "de-DE-1996", 1, 2},    // the longer shortening is the closer
      {{"de", "de-DE"}, "de-DE-x-y", 1, 2},
      {{"de-DE-1996", "de"}, "de-DE", 0, 2},    // two subtags shared beat one
      {{"de-DE-1996", "de-DE"}, "de", 1, 2},    // fewer subtags beside it
      {{"de-AT-1996", "de-CH"}, "de", 1, 2},
      {{"de-AT-1996", "de-CH-1901"}, "de", 0, 1},
      {{"de-DE", "de_de", "DE-DE"}, "de", 0, 1},  // one locale twice: no choice either
      {{"fr", "pt-BR"}, "pt-PT", 2, 2},
      {{}, "de", 0, 0},
  };
  for (const auto& c : cases) {
    // 99 lies beyond the places in the table, so a call that left tie unwritten would show.
    std::size_t tie = 99;
    const std::size_t best =
        choose_locale(c.chosen, c.tags.size(), [&c](std::size_t i) { return &c.tags[i]; }, tie);
    EXPECT_EQ(best, c.best) << c.chosen;
    EXPECT_EQ(tie, c.tie) << c.chosen;
  }
  LocaleChoice choice("de");
  EXPECT_EQ(choice.offer("de-AT"), LocaleChoice::Offer::Better);
  // A second spelling of the best locale is told apart from a real tie here, whereas choose_locale
  // reports such a repeat as a tie.
  EXPECT_EQ(choice.offer("de_at"), LocaleChoice::Offer::Same);
  EXPECT_EQ(choice.offer("de-CH"), LocaleChoice::Offer::Tie);
  EXPECT_TRUE(choice.tied());
  EXPECT_EQ(choice.tie_tag(), "de-CH");
  EXPECT_EQ(choice.offer("fr"), LocaleChoice::Offer::None);
  // The exact match drops the earlier tie, and after it "de-AT" no longer counts. The best tag is
  // kept as offered, "DE", not normalized.
  EXPECT_EQ(choice.offer("DE"), LocaleChoice::Offer::Better);
  EXPECT_FALSE(choice.tied());
  EXPECT_EQ(choice.offer("de-AT"), LocaleChoice::Offer::None);
  EXPECT_EQ(choice.best_tag(), "DE");
}

TEST(Locale, TakenLocalesAreOneLanguage) {
  struct Case {
    std::vector<std::string> tags;
    std::size_t refused;  // the place of the first refused, the count for none
    std::string longest;
  };
  const Case cases[] = {
      {{"de", "de-DE", "DE_de", "de-DE-1996", "de"}, 5, "de-DE-1996"},
      {{"de-DE-1996", "de", "de-DE"}, 3, "de-DE-1996"},
      {{"pt-PT", "pt", "pt-BR"}, 2, "pt-PT"},
      {{"de", "de-AT", "de-CH"}, 2, "de-AT"},  // each matches "de", not one another
      {{"de-DE-1996", "de-DE-1901"}, 1, "de-DE-1996"},
      {{"de", "fr"}, 1, "de"},
      {{"", "de"}, 1, ""},
  };
  for (const auto& c : cases) {
    TakenLocales taken;
    // The count stands for "none refused" and also keeps the loop running, so the first refusal
    // ends it and the longest tag is checked as it stood then.
    std::size_t refused = c.tags.size();
    for (std::size_t i = 0; i < c.tags.size() && refused == c.tags.size(); ++i)
      if (!taken.offer(c.tags[i])) refused = i;
    EXPECT_EQ(refused, c.refused) << c.tags.front();
    EXPECT_EQ(taken.longest(), c.longest) << c.tags.front();
    if (refused < c.tags.size()) {
      EXPECT_EQ(taken.refused(), c.tags[refused]);
    }
  }
}

TEST(Locale, GettextSpelling) {
  const std::pair<std::string, std::string> cases[] = {
      {"de-ch", "de_CH"}, {"DE_CH", "de_CH"}, {"zh-hant-tw", "zh_Hant_TW"}, {"sr@latin", "sr@latin"},
      {"pt_BR", "pt_BR"}, {"de-DE-x-y", "de_DE_x_y"}, {"EN", "en"}, {"", ""},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(gettext_language(tag), want) << tag;
  EXPECT_TRUE(locale_shortens("en", "en-US"));
  EXPECT_TRUE(locale_shortens("EN_us", "en-US-x-y"));
  EXPECT_FALSE(locale_shortens("en-US", "en"));
  EXPECT_FALSE(locale_shortens("en-GB", "en-US"));
  // Tags equal after normalizing do not shorten one another; the shorter one must lack at least
  // one subtag.
  EXPECT_FALSE(locale_shortens("EN", "en"));
}

}  // namespace
}  // namespace quvex
