/*
 * Checks that check_po_entry_xml accepts tab, line feed and carriage return, and that its error
 * names the kind of field and the code point XML 1.0 forbids.
 */
#include <gtest/gtest.h>

#include "gettext_interchange/po_interchange_writer.hpp"

namespace quvex::gettext_interchange {
namespace {

TEST(PoInterchangeWriter, EntryXmlChecks) {
  po::PoEntry e;
  e.msgid = "a\t\n\rb";
  EXPECT_TRUE(check_po_entry_xml(e).ok());
  e.translator_comments = {"\x01"};
  EXPECT_EQ(check_po_entry_xml(e).error().text(), "PO entry field contains U+0001, which is not permitted in XML 1.0");
  // Cleared so that the reference is the entry's only fault.
  e.translator_comments.clear();
  e.references = {{"a", "1"}, {"b", "\xEF\xBF\xBE"}};
  EXPECT_EQ(check_po_entry_xml(e).error().text(), "PO reference line contains U+FFFE, which is not permitted in XML 1.0");
}

}  // namespace
}  // namespace quvex::gettext_interchange
