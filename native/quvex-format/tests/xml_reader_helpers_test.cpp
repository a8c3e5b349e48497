/*
 * Tests the helpers a format reader uses on raw attribute text and on elements it has kept. Some
 * search attributes by name or namespace, some map a format's state words to one shared set of
 * status names, and some write a kept element back as XML. The writers are held to one agreement:
 * the computed size, the plain writer and the presized writer must match to the byte, because a
 * budget is charged from that size. The last test joins the pieces, from input events through the
 * context stack to the written text.
 */
#include "xml/reader_helpers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "interchange/unit_input.hpp"
#include "interchange/unit_status.hpp"

namespace {

using namespace quvex::interchange;
using namespace quvex::xml;

std::string found(std::string_view region, std::string_view local) {
  auto r = find_xml_attribute(region, local, Decoder());
  if (!r) {
    std::string e = "!";
    e += r.error().display();
    return e;
  }
  return r->has_value() ? **r : "<none>";
}

TEST(XmlReaderHelpers, FindXmlAttribute) {
  // The attribute of no namespace, or of the XML namespace by its fixed prefix: another
  // namespace's attribute or a declaration of that local name is none, wherever it stands.
  EXPECT_EQ(found(" x:state='a' state='b'", "state"), "b");
  EXPECT_EQ(found(" xmlns:state='urn:x' state='b'", "state"), "b");
  EXPECT_EQ(found(" x:state='a' xmlns:state='urn:x'", "state"), "<none>");
  // The searched name is compared together with its prefix, so "xml:lang" passes over both
  // "t:lang" and the plain "lang" before it.
  EXPECT_EQ(found(" t:lang='fr' lang='de' xml:lang='en'", "xml:lang"), "en");
  EXPECT_EQ(found(" t:lang='fr' xml:lang='en'", "lang"), "<none>");
  // A name with two colons matches neither what follows its first colon nor what follows its last.
  EXPECT_EQ(found(" a:b:c='1'", "b:c"), "<none>");
  EXPECT_EQ(found(" a:b:c='1'", "c"), "<none>");
  // The tab survives when written as a reference but turns into a space when literal, the same
  // rule as for attributes on the context stack.
  EXPECT_EQ(found(" v='a&#9;b'", "v"), "a\tb");
  EXPECT_EQ(found(" v='a\tb'", "v"), "a b");
  EXPECT_EQ(found(" v='&#1;'", "v"), "!XML attribute value contains character U+0001, which is not permitted in XML 1.0");
  EXPECT_EQ(found(" v='&nbsp;'", "v"), "!invalid XML: unresolved XML entity reference: &nbsp;");
  // Since "zz" is not there, the search runs on to the broken attribute and has to report it.
  EXPECT_EQ(found(" a='1' b", "zz"), "!invalid XML: attribute error: attribute without \"=\": \"b\"");
  EXPECT_EQ(found(" a='1' b", "a"), "1");  // lazily: found before the fault
}

TEST(XmlReaderHelpers, UnlistedAttributesAndStatusNames) {
  const std::string_view id[] = {"id"};
  // Namespace declarations, prefixed or default, do not count as attributes here.
  EXPECT_FALSE(has_unlisted_attribute(" id='1' xmlns:x='u' xmlns='v'", id));
  EXPECT_TRUE(has_unlisted_attribute(" id='1' xmlns:x='u' x:id2='2'", id));
  // Listing "id" does not cover "q:id": a prefix makes it another attribute.
  EXPECT_TRUE(has_unlisted_attribute(" q:id='1'", id));
  const std::string_view lang[] = {"xml:lang", "lang"};
  EXPECT_FALSE(has_unlisted_attribute(" lang='de' xml:lang='en'", lang));
  EXPECT_TRUE(has_unlisted_attribute(" xml:lang='en' t:lang='de'", lang));
  // Text that cannot be parsed counts as unlisted, so a caller never takes a broken tag for one it
  // fully knows.
  EXPECT_TRUE(has_unlisted_attribute(" id='1' broken", id));
  EXPECT_TRUE(has_unlisted_attribute(" a='1'", {}));
  EXPECT_FALSE(has_unlisted_attribute(" xmlns:a='1'", {}));
  // Accepted are "status" itself and names that start with "x-" and end with "-status", in lower
  // case only. The two parts may share no letters but may share nothing in between, as "x--status"
  // shows.
  for (const char* yes : {"status", "x-status", "x-review-status", "x--status"}) EXPECT_TRUE(is_status_property_name(yes)) << yes;
  for (const char* no : {"Status", "x-state", "xstatus", "x-status-", "-status"}) EXPECT_FALSE(is_status_property_name(no)) << no;
}

TEST(XmlReaderHelpers, StateAndProvenance) {
  // The prefixed attribute is passed over, and of the two plain ones the first wins.
  DecodedAttributes a = {{"x:state", "1"}, {"state", "final"}, {"state", "new"}};
  ASSERT_TRUE(state_attribute_of(a));
  EXPECT_EQ(*state_attribute_of(a), "final");
  EXPECT_FALSE(state_attribute_of({{"x:state", "1"}, {"xmlns:state", "urn:x"}}));
  DecodedAttributes ns = {{"xmlns:p", "urn:quvex:provenance:1"}};
  // The prefix q is bound to nothing, so its status is skipped although it comes first; p is bound
  // by the second argument.
  DecodedAttributes el = {{"q:status", "x"}, {"p:status", "reviewed"}};
  ASSERT_TRUE(provenance_status_of(el, ns));
  EXPECT_EQ(*provenance_status_of(el, ns), "reviewed");
  // The declaration may also stand among the element's own attributes, with no outer ones at all.
  DecodedAttributes own = {{"xmlns:q", "urn:quvex:provenance:1"}, {"q:status", "draft"}};
  ASSERT_TRUE(provenance_status_of(own, {}));
  EXPECT_EQ(*provenance_status_of(own, {}), "draft");
  EXPECT_FALSE(provenance_status_of(el, {{"xmlns:p", "urn:other"}}));
  // The prefix has to match whole: a declaration for "pp" does not bind "p".
  EXPECT_FALSE(provenance_status_of({{"xmlns:pp", "urn:quvex:provenance:1"}, {"p:status", "x"}}, {}));
}

TEST(XmlReaderHelpers, StatusTables) {
  struct Case {
    std::string_view (*fn)(std::string_view);
    const char* in;
    const char* out;
  };
  // Letter case is ignored but spaces are not trimmed, so " final" and "draft " are unknown. Each
  // table has its own words: "new" is a result, yet as an XLIFF 2 state it is unknown.
  const Case cases[] = {
      {status_from_xliff12_state, "Needs-Review-L10N", "reviewed"}, {status_from_xliff12_state, " final", "unknown"},
      {status_from_xliff12_state, "", "unknown"},                   {status_from_xliff12_state, "needs-adaptation", "unknown"},
      {status_from_xliff12_state, "needs-translation", "new"},      {status_from_xliff12_state, "SIGNED-OFF", "approved"},
      {status_from_xliff12_state, "needs-review-translation", "translated"},
      {status_from_xliff2_state, "initial", "new"},                 {status_from_xliff2_state, "Final", "approved"},
      {status_from_xliff2_state, "new", "unknown"},
      {status_from_status_property, "Complete", "translated"},      {status_from_status_property, "NOT-APPROVED", "draft"},
      {status_from_status_property, "rejected", "rejected"},        {status_from_status_property, "unknown", "unknown"},
      {status_from_status_property, "review", "reviewed"},          {status_from_status_property, "draft ", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

ContextElement element(std::string name, DecodedAttributes attrs = {}) {
  ContextElement e;
  e.name = std::move(name);
  e.attributes = std::move(attrs);
  return e;
}

// A node is either a text with a null element or an element with an empty text.
void add_text(ContextElement& e, std::string t) { e.children.push_back(ContextNode{std::move(t), nullptr}); }
void add_child(ContextElement& e, ContextElement c) {
  // The parent owns the child through a unique_ptr, which also makes elements movable but not
  // copyable.
  e.children.push_back(ContextNode{{}, std::make_unique<ContextElement>(std::move(c))});
}

TEST(XmlReaderHelpers, SerialisationAndItsSize) {
  ContextElement p = element("p", {{"a", "x\"y"}});
  add_text(p, "1<2");
  add_child(p, element("b"));
  const std::string want = "<p a=\"x&quot;y\">1&lt;2<b/></p>";
  std::string out;
  write_element_xml(p, out);
  EXPECT_EQ(out, want);
  EXPECT_EQ(element_xml_size(p), want.size());
  // The text is 30 bytes long, so a budget of 29 is one short. The refusal must leave the budget
  // uncharged.
  ExpandedBudget budget(want.size() - 1);
  auto short_by_one = serialize_element(p, budget);
  ASSERT_FALSE(short_by_one.ok());
  EXPECT_EQ(short_by_one.error().text(), "XML expanded semantic data exceeds " + std::to_string(want.size() - 1) + " bytes");
  EXPECT_EQ(budget.left, want.size() - 1);
  // An overrun after earlier charges names the limit, not what was left of it.
  budget = ExpandedBudget(want.size() + 10);
  // Takes 11 of 40, which again leaves 29, but the message has to name 40.
  ASSERT_TRUE(budget.take(11));
  auto after_charges = serialize_element(p, budget);
  ASSERT_FALSE(after_charges.ok());
  EXPECT_EQ(after_charges.error().text(), "XML expanded semantic data exceeds " + std::to_string(want.size() + 10) + " bytes");
  EXPECT_EQ(budget.left, want.size() - 1);
  budget = ExpandedBudget(want.size());
  auto exact = serialize_element(p, budget);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, want);
  EXPECT_EQ(budget.left, 0u);

  // A deeper element with every escaped character: the size is what is written.
  ContextElement root = element("x:r", {{"k", "<>&'\""}, {"e", ""}});
  ContextElement mid = element("m");
  add_text(mid, "a&b");
  ContextElement leaf = element("l", {{"t", "\t\n"}});
  add_text(leaf, "'\"");
  add_child(mid, std::move(leaf));
  add_text(mid, ">");
  add_child(root, std::move(mid));
  std::string deep;
  write_element_xml(root, deep);
  EXPECT_EQ(deep, "<x:r k=\"&lt;&gt;&amp;&apos;&quot;\" e=\"\"><m>a&amp;b<l t=\"\t\n\">&apos;&quot;</l>&gt;</m></x:r>");
  EXPECT_EQ(element_xml_size(root), deep.size());
  // The content is the unescaped text of the whole tree in document order, without attribute
  // values.
  EXPECT_EQ(element_text_content(root), "a&b'\">");
  // Written in place after what the string holds; a size that is not the element's (too small,
  // too large) still gives the same text.
  for (std::uint64_t size : {element_xml_size(root), element_xml_size(root) - 1, element_xml_size(root) + 1, std::uint64_t{0}}) {
    std::string sized = "head";
    write_element_xml_sized(root, size, sized);
    EXPECT_EQ(sized, "head" + deep) << size;
  }

  // Pieces of every length up to past a 16-byte block, as names, values and texts, plain and
  // with an escaped byte at either end: the in-place writer copies short pieces in moves of a
  // fixed size, which must neither drop nor smear a byte.
  for (std::size_t len = 1; len <= 20; ++len)
    for (const char* edge : {"", "<", "\"", "&"}) {
      std::string piece;
      // Up to 20 letters without a repeat, so a dropped, doubled or shifted byte changes the
      // result.
      for (std::size_t i = 0; i < len; ++i) piece.push_back(static_cast<char>('a' + i % 26));
      const std::string text = edge + piece + edge;
      // Puts the same piece into an element name, an attribute name, a value, a text and a child,
      // so each length passes through each place the writer copies from.
      ContextElement e = element(piece, {{piece, text}, {"z", piece}});
      add_text(e, text);
      add_child(e, element(piece, {{"k", text}}));
      add_text(e, piece);
      std::string plain;
      write_element_xml(e, plain);
      std::string sized = "head";
      write_element_xml_sized(e, element_xml_size(e), sized);
      ASSERT_EQ(sized, "head" + plain) << len << " " << edge;
      ASSERT_EQ(element_xml_size(e), plain.size()) << len << " " << edge;
    }
}

TEST(XmlReaderHelpers, ElementsFromTheStackSerialiseAsRead) {
  std::string doc = "<n a='1 &amp; 2'>t<c>u</c>v &lt; w</n>";
  XmlInput in(BudgetedInput::from_borrowed(doc));
  // Declared outside the loop because the root has to outlive its place on the stack.
  ContextElement got;
  for (;;) {
    auto ev = in.next();
    ASSERT_TRUE(ev.ok());
    if (ev->kind == EventKind::Eof) break;
    std::string scratch;
    if (ev->kind == EventKind::StartTag) {
      ASSERT_TRUE(in.stack().push(*ev, in.decoder()).ok());
    }
    // "&lt;" arrives as an event of its own between two texts, so references have to be retained
    // too, or the character would be lost.
    if (ev->kind == EventKind::Text || ev->kind == EventKind::Reference) {
      auto t = event_text(*ev, in.decoder(), false, scratch);
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE(in.stack().retain_text(*t).ok());
    }
    if (ev->kind == EventKind::EndTag) {
      // Popping the root would drop it, so the outermost element is taken out with take_top
      // instead. Inner ones are popped into their parent.
      if (in.stack().depth() == 1) got = in.stack().take_top();
      else in.stack().pop();
    }
  }
  std::string out;
  write_element_xml(got, out);
  // The attribute comes back in double quotes although it was read in single ones. Its "&" was
  // decoded on the way in and is escaped again here.
  EXPECT_EQ(out, "<n a=\"1 &amp; 2\">t<c>u</c>v &lt; w</n>");
  EXPECT_EQ(element_xml_size(got), out.size());
  // Taking the root must also release its charge, or later elements would start with less room.
  EXPECT_EQ(in.stack().retained(), 0u);
}

}  // namespace
