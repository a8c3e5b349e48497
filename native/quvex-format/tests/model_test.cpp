/*
 * Pins the record types that the document code passes around: the words of the enums, the defaults
 * of the records and the way a CommentList holds its comments. The list reads shared blocks first
 * and its own comments after them, and turns the blocks into copies of its own once it is edited.
 */
#include "model/records.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace quvex;

TEST(Model, WordTablesRoundTripAndRefuseOtherSpellings) {
  // Casting each index works because the enumerators run from 0 without gaps; one added without
  // its word would fail here.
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
  // Parsing is exact: neither case nor surrounding spaces are forgiven, and the empty word is no
  // status.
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
  // A count set to 0 differs from one not set, so it must survive as a non-default value.
  m.usage_count = 0;
  EXPECT_FALSE(m.is_default());
}

namespace {

Comment note(std::string text) {
  Comment c;
  c.context = std::move(text);
  return c;
}

std::string texts(const CommentList& list) {
  std::string out;
  for (const Comment& c : list) out += c.context + ";";
  return out;
}

}  // namespace

TEST(CommentList, SharedBlocksReadInOrderAndChangeOnlyTheRecordsCopy) {
  auto file = std::make_shared<const std::vector<Comment>>(std::vector<Comment>{note("f1"), note("f2")});
  auto group = std::make_shared<const std::vector<Comment>>(std::vector<Comment>{note("g1")});
  CommentList a, b;
  // Both lists hold the same two blocks, so that the later edit of one can be checked against the
  // other.
  for (CommentList* l : {&a, &b}) {
    l->append_shared(file);
    l->append_shared(std::make_shared<const std::vector<Comment>>());  // an empty block adds nothing
    l->append_shared(group);
  }
  a.emplace_back().context = "own";
  EXPECT_EQ(texts(a), "f1;f2;g1;own;");
  EXPECT_EQ(a.size(), 4u);
  // Two, not three: the empty block is not kept, and the own comment left the shared ones in
  // place.
  EXPECT_EQ(a.blocks().size(), 2u);
  // as_const picks the const access. Index 2 passes f1 and f2 and lands in the second block; index
  // 3 is the first own comment.
  EXPECT_EQ(std::as_const(a)[2].context, "g1");
  EXPECT_EQ(std::as_const(a)[3].context, "own");
  EXPECT_EQ(a.front().context, "f1");
  // Equal by their comments, however they are held.
  EXPECT_EQ(b, CommentList(std::vector<Comment>{note("f1"), note("f2"), note("g1")}));
  EXPECT_FALSE(a == b);

  // A change goes to the record's own copies; the block and the other record keep theirs.
  a.edit()[0].context_key = "k";
  EXPECT_TRUE(a.blocks().empty());
  EXPECT_EQ(texts(a), "f1;f2;g1;own;");
  EXPECT_EQ(a.front().context_key, "k");
  EXPECT_FALSE((*file)[0].context_key);
  // This compares pointers: the other list still shares the very block, not an equal copy.
  EXPECT_EQ(b.blocks().front(), file);

  // After comments of its own a block is copied, so that the order stays that of the document.
  CommentList c;
  c.emplace_back().context = "first";
  c.append_shared(file);
  EXPECT_TRUE(c.blocks().empty());
  EXPECT_EQ(texts(c), "first;f1;f2;");

  // Only blocks, no own comments: the walk ends after the last block.
  CommentList d;
  d.append_shared(group);
  EXPECT_EQ(std::distance(d.begin(), d.end()), 1);
  d.clear();
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.begin(), d.end());
}
