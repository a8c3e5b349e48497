/*
 * Checks that property names lose Unicode white space at both ends, are lowered in ASCII alone and
 * get underscores for hyphens and inner spaces, so that variant spellings match the known keys.
 */
#include "interchange/gettext_markup.hpp"

#include <gtest/gtest.h>

namespace quvex::interchange::gettext_markup {
namespace {

TEST(GettextMarkup, PropertyKeyNormalisation) {
  EXPECT_EQ(normalize_property_key("  X-PO Msg-ID "), "x_po_msg_id");
  EXPECT_EQ(normalize_property_key("\xE3\x80\x80" "A b\xC2\x85"), "a_b");  // U+3000, U+0085
  EXPECT_EQ(normalize_property_key(" \xC3\x89-x "), "\xC3\x89_x");         // only ASCII is lowered
  EXPECT_EQ(normalize_property_key("   "), "");
  EXPECT_TRUE(is_normalized(normalize_property_key(" X-PO-Msgid\t"), kMsgid));
}

}  // namespace
}  // namespace quvex::interchange::gettext_markup
