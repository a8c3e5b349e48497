#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Reinsertion/TranslationMap.hpp"
#include "heap_in_use.hpp"

using namespace Quvex::Office::Core;

// A request of a deck of small slides: many short translations. What the map and the set of
// applied ids hold stays near the translations' own bytes (ids and targets), not a multiple of them.
TEST(TranslationMap, ManySmallTranslationsCostLittleBeyondTheirBytes) {
    constexpr int kSlides = 16000;
    constexpr int kParagraphs = 12;
    std::vector<std::string> ids;
    std::vector<std::string> targets;
    ids.reserve(kSlides * kParagraphs);
    targets.reserve(kSlides * kParagraphs);
    std::size_t own = 0;
    for (int s = 1; s <= kSlides; ++s)
        for (int p = 0; p < kParagraphs; ++p) {
            ids.push_back("pptx:slide/" + std::to_string(s) + ":p/" + std::to_string(p));
            targets.push_back("tempor dolor " + std::to_string(s * 31 + p));  // ~16 bytes, past the SSO
            own += ids.back().size() + targets.back().size();
        }
    const std::size_t before = HeapInUse();
    {
        TranslationMap map;
        for (std::size_t i = 0; i < ids.size(); ++i) map.Set(ids[i], targets[i]);
        AppliedSet applied(map);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string_view* t = map.Find(ids[i]);
            ASSERT_TRUE(t && *t == targets[i]) << ids[i];
            EXPECT_TRUE(applied.insert(ids[i]));
        }
        EXPECT_EQ(applied.size(), ids.size());
        const std::size_t held = HeapInUse() - before;
        // Node-based maps held about 6 times the bytes here (a node, a bucket and an order slot
        // per id, and a second copy of every id in the applied set); whole ids in place of the
        // shared prefixes, 1.75 times.
        EXPECT_LE(static_cast<double>(held), 1.6 * static_cast<double>(own))
            << held << " bytes held for " << own << " bytes of " << ids.size() << " translations";
    }
}

// Ids of every size class of the stored lengths, bytes that look like one (0x80 and above) beside
// them, ids that are prefixes of those before and after them, within and past a whole id: each is
// found exactly; replacements that shrink, grow and empty a target keep the rest.
TEST(TranslationMap, StoredIdSizesAndReplacements) {
    std::vector<std::string> ids = {"",
                                    std::string(1, '\x80'),
                                    std::string(127, 'a'),
                                    std::string(127, '\xFF'),
                                    std::string(128, 'b'),
                                    std::string(126, 'c') + "\xC3\xA9",
                                    std::string(16383, 'd'),
                                    std::string(16384, 'e'),
                                    std::string(70000, '\x81'),
                                    "docx:body:p/1",
                                    "docx:body:p/10",
                                    "docx:body:p/1/x",
                                    "docx:body:p",
                                    "docx:body:p/10/control/0",
                                    "docx:body:q/10",
                                    "docx:body:p/10/control/1",
                                    "docx:body:p/10/control/10",  // past a whole id
                                    "docx:body:p/10/control/1\x80"};
    TranslationMap m;
    for (std::size_t i = 0; i < ids.size(); ++i) m.Set(ids[i], i % 2 ? "" : "t" + std::to_string(i));
    ASSERT_EQ(m.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string_view* t = m.Find(ids[i]);
        ASSERT_TRUE(t) << i;
        EXPECT_EQ(*t, i % 2 ? "" : "t" + std::to_string(i)) << i;
        EXPECT_EQ(m.IdAt(i), ids[i]) << i;
        EXPECT_EQ(m.OrdinalOf(ids[i]), i) << i;
    }
    EXPECT_EQ(m.Find(std::string(16385, 'e')), nullptr);
    EXPECT_EQ(m.Find("docx:body:p/"), nullptr);
    EXPECT_TRUE(m.AnyStartingWith("docx:body:p/1"));
    EXPECT_FALSE(m.AnyStartingWith("docx:body:p/2"));

    // An empty target grows, a long one shrinks to empty and grows again, one is set to itself.
    const std::vector<std::pair<std::size_t, std::string>> steps = {
        {1, "now longer"}, {0, "a much longer target than before"}, {0, ""}, {0, "x"}, {6, "t6"}, {4, "shorter"}};
    for (const auto& [i, target] : steps) m.Set(ids[i], target);
    EXPECT_EQ(m.size(), ids.size());
    EXPECT_EQ(*m.Find(ids[1]), "now longer");
    EXPECT_EQ(*m.Find(ids[0]), "x");
    EXPECT_EQ(*m.Find(ids[6]), "t6");
    EXPECT_EQ(*m.Find(ids[4]), "shorter");
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(m.IdAt(i), ids[i]) << i;  // ids unmoved by new slots
    std::size_t walked = 0;
    for (const auto& [id, target] : m) {
        EXPECT_EQ(id, ids[walked]) << walked;
        ++walked;
    }
    EXPECT_EQ(walked, ids.size());
}

// Sets and lookups in random order, of ids drawn so that many share prefixes, collide in length
// or differ only in a byte above 0x7F, agree with a plain map at every step, as the index grows.
// (Runs of sets make ids stored as a prefix shared with the one before.)
TEST(TranslationMap, AgreesWithAPlainMap) {
    std::mt19937 rng(69);
    const std::string alphabet = std::string("ab/:0") + '\x80' + '\xFF';
    // Heads of one size that differ in one byte, so that a tail matched against the wrong head is seen.
    const std::vector<std::string> heads = {"", "s1/", "s2/", "s\x80/", "s1/t", std::string(130, 'h')};
    auto randomId = [&] {
        std::string id = heads[rng() % heads.size()];
        std::size_t size = rng() % 8 == 0 ? 120 + rng() % 16 : rng() % 4;
        for (std::size_t i = 0; i < size; ++i) id += alphabet[rng() % alphabet.size()];
        return id;
    };
    TranslationMap m;
    std::unordered_map<std::string, std::string> plain;
    std::vector<std::string> order;
    for (int step = 0; step < 60000; ++step) {
        std::string id = randomId();
        if (rng() % 3 == 0) {
            std::string target(rng() % 40, static_cast<char>('A' + step % 26));
            if (plain.emplace(id, target).second) order.push_back(id);
            plain[id] = target;
            m.Set(id, target);
        } else {
            const std::string_view* t = m.Find(id);
            auto it = plain.find(id);
            ASSERT_EQ(t != nullptr, it != plain.end()) << step;
            if (t) {
                ASSERT_EQ(*t, it->second) << step;
            }
        }
    }
    ASSERT_EQ(m.size(), plain.size());
    std::size_t k = 0;
    for (const auto& [id, target] : m) {
        ASSERT_EQ(id, order[k]) << k;
        ASSERT_EQ(target.Text, plain[order[k]]) << k;
        ++k;
    }
}

// A set made for a map counts the map's ids as bits and keeps copies of the others; both kinds
// count once each, compare equal to a plain set of the same ids, and are walked once each.
TEST(AppliedSet, IdsOfTheMapAndOthersAlike) {
    TranslationMap m{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    AppliedSet keyed(m);
    std::string other = "z";
    for (std::string_view id : {"b", "z", "b", "a", "z"}) keyed.insert(id == "z" ? std::string_view(other) : id);
    other = "changed";  // the set keeps its own copy of an id the map does not have
    EXPECT_EQ(keyed.size(), 3u);
    EXPECT_TRUE(keyed.contains("a"));
    EXPECT_TRUE(keyed.contains("z"));
    EXPECT_FALSE(keyed.contains("c"));
    EXPECT_FALSE(keyed.contains("changed"));
    EXPECT_EQ(keyed, (AppliedSet{"z", "a", "b"}));
    EXPECT_EQ((AppliedSet{"z", "a", "b"}), keyed);
    EXPECT_FALSE(keyed == (AppliedSet{"z", "a", "c"}));
    std::multiset<std::string> walked(keyed.begin(), keyed.end());
    EXPECT_EQ(walked, (std::multiset<std::string>{"a", "b", "z"}));
    AppliedSet empty(m);
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(empty, AppliedSet{});
}
