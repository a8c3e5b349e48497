/*
 * Checks a text value that either owns its characters or reads a text shared with other holders.
 * Copying or moving a shared value must not duplicate the characters, and changing it must give it
 * characters of its own while the other holders keep reading the old ones. An owned value must
 * compare and assign like a plain string and reuse the room it already has.
 */
#include "model/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quvex {
namespace {

const std::string kLong(100, 'a');  // past the in-object buffer: a shared copy would show

TEST(Text, SharedValuesReadOneTextThatOutlivesItsMaker) {
  Text a;
  {
    Text::Shared made = Text::Shared::make(kLong);
    a = Text::shared(made);
  }
  Text b = a;
  Text c = std::move(b);
  EXPECT_EQ(a, kLong);
  EXPECT_EQ(&a.str(), &c.str());
  EXPECT_EQ(a.shared_text().get(), &a.str());
  // A shared value reports no room, since the buffer it reads is not its own to write.
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_FALSE(b.shared_text());
  EXPECT_TRUE(b.empty());
  a = Text();
  EXPECT_EQ(c, kLong);  // the last holder still reads it
}

TEST(Text, ChangingASharedValueLeavesTheOthersAlone) {
  struct Case {
    const char* name;
    std::function<void(Text&)> change;
    std::string expected;
  };
  const std::string other = "other";
  // Each change must end the sharing, even reserve, which leaves the characters as they were. The
  // append passes a count of 1, so only the b of "bc" arrives.
  const std::vector<Case> cases = {
      {"edit", [](Text& t) { t.edit() += "!"; }, kLong + "!"},
      {"append", [](Text& t) { t.append("bc", 1); }, kLong + "b"},
      {"+=", [](Text& t) { t += std::string_view("z"); }, kLong + "z"},
      {"push_back", [](Text& t) { t.push_back('q'); }, kLong + "q"},
      {"reserve", [](Text& t) { t.reserve(1000); }, kLong},
      {"assign", [](Text& t) { t.assign(3, 'x'); }, "xxx"},
      {"= string", [&](Text& t) { t = other; }, other},
      {"= moved string", [](Text& t) { t = std::string("moved"); }, "moved"},
      {"= view", [](Text& t) { t = std::string_view("view"); }, "view"},
      {"= chars", [](Text& t) { t = "chars"; }, "chars"},
      {"clear", [](Text& t) { t.clear(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text::Shared s = Text::Shared::make(kLong);
    Text kept = Text::shared(s), changed = Text::shared(s);
    c.change(changed);
    EXPECT_EQ(changed, c.expected);
    EXPECT_FALSE(changed.shared_text());
    EXPECT_EQ(kept, kLong);
    // An equal address shows that the untouched holder was not moved to a copy.
    EXPECT_EQ(&kept.str(), s.get());
    EXPECT_EQ(*s, kLong);
  }
}

TEST(Text, OwnValuesCopyAndAssignAsStrings) {
  const std::string s = kLong;
  Text t(s);
  EXPECT_EQ(t, s);
  EXPECT_NE(t.data(), s.data());
  const std::size_t room = t.capacity();
  t = std::string("short");
  Text u = t;
  u = s;  // into the room it has
  EXPECT_EQ(u, s);
  t.edit().assign(kLong);
  const char* at = t.data();
  // Ten characters fit where 100 stood, so the buffer must stay in place.
  t = std::string_view(kLong.data(), 10);
  EXPECT_EQ(t.data(), at);
  EXPECT_GE(t.capacity(), room);
  EXPECT_EQ(t, kLong.substr(0, 10));
}

}  // namespace
}  // namespace quvex
