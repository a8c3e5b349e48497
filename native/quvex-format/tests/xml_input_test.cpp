/*
 * Tests the limits and checks between raw XML bytes and the element context kept for a reader.
 * Input flows from a byte source through the tokenizer as events; open_unit and close_unit make a
 * run of events share one byte budget, and a context stack charges each element, attribute and
 * text against a retained size. Most limits are tried in pairs, exactly at the edge and one past
 * it, with the error text compared in full. The remaining tests feed single events to the decoding
 * and character checks, in lenient and strict form.
 */
#include "xml/input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "interchange/unit_input.hpp"

namespace {

using namespace quvex::interchange;
using namespace quvex::xml;

// The refusal of an event or unit past the limit, which it names.
std::string budget_error(std::string_view limit) {
  return "invalid XML: I/O error: XML event or translation unit exceeds " + std::string(limit);
}
// The message expected when no other limit is given, which makes 64 MiB the default.
const std::string kBudgetError = budget_error("64 MiB");

// Reads every event; answers "" at a clean end or the first error as the host sees it.
std::string read_all(XmlInput& in, std::uint64_t unit_at = UINT64_MAX) {
  // Ends at the first error or at the end of input. The default unit_at matches no event in these
  // tests, and a unit opened here is never closed, so its budget runs on to the end.
  for (;;) {
    auto ev = in.next();
    if (!ev) return ev.error().display();
    if (ev->kind == EventKind::Eof) return "";
    if (ev->offset == unit_at) in.open_unit(ev->offset);
  }
}

TEST(XmlInput, TextBudgetEdge) {
  // The limit is named in the largest unit that divides it exactly: 65536 is "64 KiB", but one
  // byte more is "65537 bytes".
  const struct {
    std::uint64_t limit;
    std::string_view named;
  } cases[] = {{100, "100 bytes"}, {65536, "64 KiB"}, {65537, "65537 bytes"}, {200000, "200000 bytes"},
               {3 << 20, "3 MiB"}};
  for (const auto& c : cases) {
    for (int over = 0; over < 2; ++over) {
      // The "<" that ends a text counts toward the event, so limit - 1 spaces is the longest text
      // that fits. At limit 100 that is 99 spaces plus "<"; 100 spaces are refused.
      std::string doc = std::string("<a>") + std::string(c.limit - 1 + over, ' ') + "</a>";
      XmlInput in(BudgetedInput::from_borrowed(doc), {.event_bytes = c.limit});
      EXPECT_EQ(read_all(in), over ? budget_error(c.named) : "") << c.limit << " +" << over;
    }
  }
}

// The tokenizer keeps the rest of its chunk between events: a budget lowered after an event
// still bounds the next one, from a span and from a file.
TEST(XmlInput, BudgetLoweredBetweenEvents) {
  const std::string doc = "<a>text</a>";
  char path[] = "/tmp/quvex_budget_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  ::close(fd);
  for (bool file : {false, true}) {
    for (std::uint64_t budget : {4u, 5u}) {  // the text and the "<" that ends it
      // Both branches of the conditional need one type, so the borrowed input is wrapped in the
      // result type that open_file returns.
      auto in = file ? BudgetedInput::open_file(path) : quvex::IoResult<BudgetedInput>(BudgetedInput::from_borrowed(doc));
      ASSERT_TRUE(in);
      Tokenizer tok(*in);
      // The first event has to be read before the budget changes, since that read is what leaves
      // the rest of the document waiting in the tokenizer.
      ASSERT_EQ(tok.next()->kind, EventKind::StartTag);
      in->set_budget(budget);
      auto ev = tok.next();
      if (budget < 5) {
        ASSERT_FALSE(ev) << file;
        // The message still names the 64 MiB limit the input was made with, not the lowered budget
        // of 4.
        EXPECT_EQ(ev.error().display(), kBudgetError) << file;
      } else {
        ASSERT_TRUE(ev) << file;
        EXPECT_EQ(ev->data, "text") << file;
      }
    }
  }
  ::unlink(path);
}

TEST(XmlInput, TextBudgetEdgeAtRealSizeFromAFile) {
  char path[] = "/tmp/quvex_budget_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  for (int over = 0; over < 2; ++over) {
    // As in the smaller test, one byte of the budget goes to the "<" after the text.
    std::string doc = std::string("<a>") + std::string(k64MiB - 1 + over, '\n') + "</a>";
    ASSERT_EQ(::pwrite(fd, doc.data(), doc.size(), 0), static_cast<ssize_t>(doc.size()));
    // Both rounds reuse one file, so its length is set to exactly that of the current document.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(doc.size())), 0);
    auto file = BudgetedInput::open_file(path);
    ASSERT_TRUE(file.ok());
    XmlInput in(std::move(*file));
    EXPECT_EQ(read_all(in), over ? kBudgetError : "") << over;
    // The event buffer may exceed the limit by at most one source buffer. Growth by plain doubling
    // could overshoot this bound.
    EXPECT_LE(in.tokenizer().event_buffer_capacity(), k64MiB + BudgetedInput::kBufferSize);
  }
  ::close(fd);
  ::unlink(path);
}

// A last event that ends exactly at its budget and at the end of input is read whole: the spent
// budget only refuses bytes that remain, from a span and from a file alike.
TEST(XmlInput, LastEventEndingAtItsBudgetAndTheInput) {
  char path[] = "/tmp/quvex_budget_end_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::uint64_t limit = 70000;  // past one 64 KiB buffer of the file source
  for (int over = 0; over < 2; ++over) {
    // No "<" follows this text, so all 70000 bytes of the budget can be text, where a text
    // followed by a tag could have only 69999.
    const std::string doc = "<a/>" + std::string(limit + over, '\n');
    ASSERT_EQ(::pwrite(fd, doc.data(), doc.size(), 0), static_cast<ssize_t>(doc.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(doc.size())), 0);
    auto file = BudgetedInput::open_file(path);
    ASSERT_TRUE(file.ok());
    XmlInput from_file(std::move(*file), {.event_bytes = limit});
    XmlInput from_span(BudgetedInput::from_borrowed(doc), {.event_bytes = limit});
    EXPECT_EQ(read_all(from_file), over ? budget_error("70000 bytes") : "") << over;
    EXPECT_EQ(read_all(from_span), over ? budget_error("70000 bytes") : "") << over;
  }
  ::close(fd);
  ::unlink(path);
}

TEST(XmlInput, UnitBudgetCountsFromTheUnitStart) {
  // "<x>" then a unit at offset 3 of many small events; the unit may span `limit` bytes.
  const std::uint64_t limit = 3 + 4 * 50;
  for (int extra : {0, 1}) {
    std::string doc = "<x><u>";
    for (int i = 0; i < 49; ++i) doc += "<b/>";
    doc += std::string(1 + extra, ' ') + "</u></x>";
    // 3 + 49*4 + 1 = 200 bytes of the unit before "</u>", so "</u>" ends at 204 = 3 + limit + 1.
    XmlInput in(BudgetedInput::from_borrowed(doc), {.event_bytes = limit});
    // The unit is opened after "<u>" has been read, yet those three bytes count. Without them the
    // first case would total 201 bytes and pass.
    std::string got = read_all(in, 3);
    EXPECT_EQ(got, budget_error("203 bytes")) << extra;
  }
  std::string fits = "<x><u>";
  for (int i = 0; i < 49; ++i) fits += "<b/>";
  fits += "</u>";  // exactly 3 + 49*4 + 4 = 203 = limit bytes from the unit's "<"
  fits += "</x>";
  XmlInput ok(BudgetedInput::from_borrowed(fits), {.event_bytes = limit});
  std::string got;
  for (;;) {
    auto ev = ok.next();
    if (!ev) {
      got = ev.error().display();
      break;
    }
    // open_unit takes the offset of the start tag's "<", and is called before the next event is
    // read.
    if (ev->offset == 3) ok.open_unit(3);
    // Without close_unit the following "</x>" would be charged to the unit as well, making 207
    // bytes against a limit of 203.
    if (ev->kind == EventKind::EndTag && ev->name == "u") ok.close_unit();
    if (ev->kind == EventKind::Eof) break;
  }
  EXPECT_EQ(got, "");
}

TEST(XmlInput, UnitBudgetAtRealSize) {
  for (int over = 0; over < 2; ++over) {
    // The unit's bytes: "<u>" + spaces in many small texts split by "<b/>" + "</u>".
    std::string doc = "<x><u>";
    // The 7 bytes taken off are "<u>" and "</u>", so the whole unit is exactly 64 MiB in the first
    // round and one byte more in the second.
    std::uint64_t body = k64MiB - 7 + over;
    // Each text stays near 64 KiB, so no event reaches the limit by itself.
    std::string piece(65530, ' ');
    piece += "<b/>";
    while (doc.size() - 3 - 3 + piece.size() <= body) doc += piece;
    // The 6 is the length of "<x><u>". This tops the body up with spaces to the exact size after
    // the last whole piece.
    doc += std::string(body - (doc.size() - 6), ' ');
    doc += "</u></x>";
    XmlInput in(BudgetedInput::from_owned(std::move(doc)));
    std::string got;
    for (;;) {
      auto ev = in.next();
      if (!ev) {
        got = ev.error().display();
        break;
      }
      if (ev->offset == 3) in.open_unit(3);
      if (ev->kind == EventKind::EndTag && ev->name == "u") in.close_unit();
      if (ev->kind == EventKind::Eof) break;
    }
    EXPECT_EQ(got, over ? kBudgetError : "") << over;
  }
}

Event start_tag(std::string_view raw) {
  // Reads only the first event of raw. The check below is an EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  SpanSource src(raw);
  Tokenizer t(src);
  auto ev = t.next();
  EXPECT_TRUE(ev.ok());
  return *ev;
}

TEST(XmlInput, NestingLimit) {
  ContextStack s;
  Event e = start_tag("<e>");
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(s.push(e, Decoder()).ok()) << i;
  // An element that closes itself needs a level too, so at full depth it is refused like any
  // other, and the stack stays at 256.
  Event empty = start_tag("<e/>");
  auto r = s.push(empty, Decoder());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_message());
  EXPECT_EQ(r.error().text(), "XML nesting exceeds 256 elements");
  EXPECT_EQ(s.depth(), 256u);
}

TEST(XmlInput, RetainedAccounting) {
  ContextStack s;
  ASSERT_TRUE(s.push(start_tag("<body>"), Decoder()).ok());
  // An element costs its name plus 80 bytes.
  EXPECT_EQ(s.retained(), 4u + 80);
  // The three-byte sequence is U+3000, so the ideographic space counts as white space here along
  // with the ASCII ones.
  ASSERT_TRUE(s.retain_text("\n \xE3\x80\x80\t").ok());  // white space in a container: free
  EXPECT_EQ(s.retained(), 84u);
  ASSERT_TRUE(s.push(start_tag("<note a='xy' b=\"\">"), Decoder()).ok());
  // Each attribute costs its name, its value and 48 bytes, even when the value is empty.
  EXPECT_EQ(s.retained(), 84u + 4 + 80 + (1 + 2 + 48) + (1 + 0 + 48));
  ASSERT_TRUE(s.retain_text("  ").ok());  // white space in a note is kept
  ASSERT_TRUE(s.retain_text("hi").ok());   // merged into the same text child
  EXPECT_EQ(s.top().children.size(), 1u);
  EXPECT_EQ(s.top().children[0].text, "  hi");
  // Each retain_text call costs 80 plus its length, even when the text joins an existing child,
  // hence 82 twice. The sum is 348.
  std::uint64_t note = 4 + 80 + 51 + 49 + 82 + 82;
  EXPECT_EQ(s.top().size, note);
  s.pop();  // into body, which grows by the note's size
  // The total was already 84 + 348 = 432 before the pop. Popping moves the cost into the parent
  // and frees nothing.
  EXPECT_EQ(s.retained(), 84u + note);
  EXPECT_EQ(s.top().size, 84u + note);
  ASSERT_EQ(s.top().children.size(), 1u);
  EXPECT_EQ(s.top().children[0].element->attributes[0], (std::pair<std::string, std::string>{"a", "xy"}));
  s.pop();  // the root is dropped
  EXPECT_EQ(s.retained(), 0u);
  // With no element open, text is accepted but neither kept nor charged.
  EXPECT_TRUE(s.retain_text("outside").ok());
  EXPECT_EQ(s.retained(), 0u);
}

TEST(XmlInput, RetainedLimitEdges) {
  // Small: name 1 + 80 + attribute 1 + V + 48 = limit.
  for (std::uint64_t limit : {std::uint64_t(1000), k64MiB}) {
    for (int over = 0; over < 2; ++over) {
      // The fixed costs add up to 130, so for a limit of 1000 a value of 870 bytes fits exactly
      // and 871 is refused.
      std::string tag = std::string("<n a='") + std::string(limit - 130 + over, 'v') + "'>";
      ContextStack s({.retained_bytes = limit});
      auto r = s.push(start_tag(tag), Decoder());
      if (over) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), limit == k64MiB ? "XML retained context exceeds 64 MiB"
                                                    : "XML retained context exceeds 1000 bytes");
        // A refused push leaves neither an element nor a charge behind.
        EXPECT_EQ(s.depth(), 0u);
        EXPECT_EQ(s.retained(), 0u);
      } else {
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(s.retained(), limit);
      }
    }
  }
  ContextStack t({.retained_bytes = 200});
  ASSERT_TRUE(t.push(start_tag("<p>"), Decoder()).ok());  // 81
  ASSERT_TRUE(t.retain_text(std::string(39, 'x')).ok());  // 81 + 119 = 200
  // Even an empty text is charged, so at a full 200 bytes it is refused, and the text kept earlier
  // stays unchanged.
  auto r = t.retain_text("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "XML retained context exceeds 200 bytes");
  EXPECT_EQ(t.top().children[0].text, std::string(39, 'x'));
}

TEST(XmlInput, PushDecodesAndChecks) {
  struct Case {
    std::string tag;
    Encoding enc;
    const char* error;  // display form, or "" when accepted
  };
  // The error form depends on the place: an undecodable name gives the bare decoding message,
  // while the same fault in a value is reported as "invalid XML".
  const Case cases[] = {
      {"<a x='&#9;y\tz'>", Encoding::Utf8, ""},
      {"<a\xFF>", Encoding::Utf8, "cannot decode input using UTF-8"},
      {"<a b\xFF='1'>", Encoding::Utf8, "cannot decode input using UTF-8"},
      {"<a b='\xFF'>", Encoding::Utf8, "invalid XML: cannot decode input using UTF-8"},
      {"<a b='&nbsp;'>", Encoding::Utf8, "invalid XML: unresolved XML entity reference: &nbsp;"},
      {"<a b='&#1;'>", Encoding::Utf8, "XML attribute contains character U+0001, which is not permitted in XML 1.0"},
      {"<a b='1' b='2'>", Encoding::Utf8, "invalid XML: attribute error: duplicate attribute \"b\""},
      {"<a\x01>", Encoding::Utf8, ""},  // names are checked only by strict readers
      {"<a>", Encoding::Utf16Le, "cannot decode input using UTF-16LE"},
      {"<caf\xE9 b='\x80'>", Encoding::Windows1252, ""},
  };
  for (const Case& c : cases) {
    ContextStack s;
    auto r = s.push(start_tag(c.tag), Decoder(c.enc));
    EXPECT_EQ(r.ok() ? std::string() : r.error().display(), c.error) << c.tag;
    EXPECT_EQ(s.depth(), r.ok() ? 1u : 0u);
  }
  ContextStack s;
  ASSERT_TRUE(s.push(start_tag("<a x='&#9;y\tz\r\nw'>"), Decoder()).ok());
  // A tab written as a reference survives, while a literal tab becomes a space and a literal CR LF
  // becomes a single space.
  EXPECT_EQ(s.top().attributes[0].second, "\ty z w");
  ContextStack w;
  ASSERT_TRUE(w.push(start_tag("<caf\xE9 b='\x80'>"), Decoder(Encoding::Windows1252)).ok());
  // Names and values are both stored as UTF-8, whatever the encoding of the document.
  EXPECT_EQ(w.top().name, "caf\xC3\xA9");
  EXPECT_EQ(w.top().attributes[0].second, "\xE2\x82\xAC");
}

TEST(XmlInput, EventTable) {
  struct Case {
    std::string doc;
    bool strict;
    const char* result;  // the text or "!" and the display form of the error
  };
  // The strict flag matters for comments, processing instructions and doctypes: the lenient form
  // gives an empty text without looking at their bytes. Texts, references and CDATA are checked
  // even when it is off.
  const Case cases[] = {
      {"x\r\ny", false, "x\r\ny"},
      {"a\x01", false, "!XML text contains character U+0001, which is not permitted in XML 1.0"},
      {"a\xFF", false, "!cannot decode XML text: cannot decode input using UTF-8"},
      {"&#1;", false, "!XML character reference contains character U+0001, which is not permitted in XML 1.0"},
      {"&#x41;", false, "A"},
      {"&#X41;", false, "!invalid XML character reference: invalid decimal digit in &#X41;"},
      {"&amp;", false, "&"},
      {"&nbsp;", false, "!unresolved XML entity reference: &nbsp;"},
      {"&\xFF;", false, "!cannot decode XML entity: cannot decode input using UTF-8"},
      {"<![CDATA[\x01]]>", false, "!XML CDATA contains character U+0001, which is not permitted in XML 1.0"},
      {"<![CDATA[\xFF]]>", false, "!cannot decode XML CDATA: cannot decode input using UTF-8"},
      {"<!--\x01\xFF-->", false, ""},
      {"<!--\x01-->", true, "!XML comment contains character U+0001, which is not permitted in XML 1.0"},
      {"<!--\xFF-->", true, "!cannot decode XML comment: cannot decode input using UTF-8"},
      {"<?p \x01?>", false, ""},
      {"<?p \x01?>", true, "!XML processing instruction contains character U+0001, which is not permitted in XML 1.0"},
      {"<!DOCTYPE \xFF>", true, "!cannot decode XML doctype: cannot decode input using UTF-8"},
      {"<!DOCTYPE \x02>", true, "!XML doctype contains character U+0002, which is not permitted in XML 1.0"},
  };
  for (const Case& c : cases) {
    SpanSource src(c.doc);
    Tokenizer t(src);
    auto ev = t.next();
    // The tokenizer itself accepts these bytes. Faults in characters or encoding appear only when
    // event_text is called.
    ASSERT_TRUE(ev.ok()) << c.doc;
    std::string scratch;
    // The result may be a view into scratch, so scratch is declared outside the call and the text
    // is copied at once.
    auto r = event_text(*ev, t.decoder(), c.strict, scratch);
    std::string got = r.ok() ? std::string(*r) : std::string("!") + r.error().display();
    EXPECT_EQ(got, c.result) << c.doc;
    if (!r.ok()) {
      // These errors are plain messages, so the display form has no "invalid XML" prefix, unlike
      // the entity error from push.
      EXPECT_TRUE(r.error().is_message());
    }
  }
  struct Strict {
    const char* tag;
    const char* error;
  };
  // The stack's push lets a control character in a name through; this check does not, and its
  // messages say which part of the tag is at fault.
  const Strict strict[] = {
      {"<a b='c'>", ""},
      {"<a\x01>", "XML element name contains character U+0001, which is not permitted in XML 1.0"},
      {"<a b\x01='c'>", "XML attribute name contains character U+0001, which is not permitted in XML 1.0"},
      {"<a b='&#1;'>", "XML attribute value contains character U+0001, which is not permitted in XML 1.0"},
      {"<a\xFF>", "cannot decode XML element name: cannot decode input using UTF-8"},
  };
  for (const Strict& c : strict) {
    auto r = check_tag_strict(start_tag(c.tag), Decoder());
    EXPECT_EQ(r.ok() ? std::string() : r.error().display(), c.error) << c.tag;
  }
}

}  // namespace
