/*
 * Pins how a PO mode word becomes a PoMode and back, what the error for an unknown word looks
 * like, and when a default takes the place of a mode that was not given. It also covers the data
 * type default and the three kinds of InterchangeError: message, XML and I/O. The last test
 * follows an I/O failure through QUVEX_TRY into an interchange result.
 */
#include "po/po_mode.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "interchange/export_unit.hpp"

namespace quvex::po {
namespace {

TEST(PoMode, WordsAndAliases) {
  struct Case {
    const char* word;
    PoMode mode;
  };
  const Case cases[] = {
      {"auto", PoMode::Auto},
      {"gettext", PoMode::Gettext},
      {"msgid_as_source", PoMode::Gettext},
      {"source", PoMode::Source},
      {"target_as_source", PoMode::TargetAsSource},
      {"msgid_as_id", PoMode::TargetAsSource},
  };
  for (const Case& c : cases) {
    auto r = parse_po_mode(c.word);
    ASSERT_TRUE(r.ok()) << c.word;
    EXPECT_EQ(r.value(), c.mode) << c.word;
  }
  // Two words may lead to one mode, but only one comes back: "msgid_as_id" parses to
  // TargetAsSource, which is written as "target_as_source".
  EXPECT_EQ(po_mode_word(PoMode::TargetAsSource), "target_as_source");
  EXPECT_EQ(po_mode_word(PoMode::Gettext), "gettext");
}

TEST(PoMode, RejectedWordsAreQuotedAndEscaped) {
  const std::string prefix = "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got ";
  struct Case {
    std::string word;
    std::string shown;
  };
  // The rejected word is shown with quotes, backslashes, control characters and combining marks
  // escaped, while a precomposed accented letter stays as it is. The word with an embedded NUL is
  // built with an explicit length of 3, since the literal alone would end after "a".
  const Case cases[] = {
      {"Auto", "\"Auto\""},  // case-sensitive
      {"", "\"\""},
      {"full", "\"full\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\ty\n", "\"x\\ty\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01", "\"\\u{1}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\\u{301}\""},  // a combining mark
      {" auto", "\" auto\""},
  };
  for (const Case& c : cases) {
    auto r = parse_po_mode(c.word);
    ASSERT_FALSE(r.ok()) << c.word;
    ASSERT_TRUE(r.error().is_message());
    EXPECT_EQ(r.error().text(), prefix + c.shown);
  }
}

TEST(PoMode, DefaultOnlyWhenNoModeIsGiven) {
  auto fallback = po_mode_or_default(std::nullopt, PoMode::Source);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback.value(), PoMode::Source);
  auto alias = po_mode_or_default("msgid_as_id", PoMode::Source);
  ASSERT_TRUE(alias.ok());
  EXPECT_EQ(alias.value(), PoMode::TargetAsSource);
  // A failing default is returned as it is when no mode is given, and discarded otherwise.
  auto failing = po_mode_or_default(std::nullopt, err(InterchangeError::message("no default")));
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().text(), "no default");
  auto given = po_mode_or_default("gettext", err(InterchangeError::message("no default")));
  ASSERT_TRUE(given.ok());
  // The default does not rescue a word that was given but is not accepted.
  auto bad = po_mode_or_default("Auto", PoMode::Gettext);
  ASSERT_FALSE(bad.ok());
}

TEST(DataType, DefaultIsPlaintextAndEmptyStaysEmpty) {
  EXPECT_EQ(interchange::data_type_or_default(std::nullopt), "plaintext");
  // An empty string counts as given, so only nullopt selects the default.
  EXPECT_EQ(interchange::data_type_or_default(""), "");
  EXPECT_EQ(interchange::data_type_or_default("html"), "html");
}

TEST(InterchangeError, Variants) {
  auto m = InterchangeError::message("bad value");
  EXPECT_TRUE(m.is_message());
  EXPECT_EQ(m.display(), "bad value");
  auto x = InterchangeError::xml("unexpected end of input");
  EXPECT_TRUE(x.is_xml());
  EXPECT_EQ(x.text(), "unexpected end of input");
  // Only display() adds the "invalid XML: " prefix; text() stays the bare message.
  EXPECT_EQ(x.display(), "invalid XML: unexpected end of input");
  // The IoError converts implicitly, and text() and display() then both give its message.
  InterchangeError io = IoError::from_errno(ENOENT);
  ASSERT_TRUE(io.is_io());
  EXPECT_EQ(io.io_error().condition, IoCondition::NotFound);
  EXPECT_EQ(io.text(), io.io_error().message);
  EXPECT_EQ(io.display(), io.io_error().message);
}

// An I/O failure travels into an interchange result unchanged.
InterchangeResult<int> open_and_count(bool fail) {
  auto io = [&]() -> IoResult<int> {
    if (fail) return err(IoError::from_errno(EACCES));
    return 3;
  };
  // On failure this returns at once with the IoError converted to an InterchangeError. On success
  // the 3 is dropped and the function goes on to return 1.
  QUVEX_TRY(io());
  return 1;
}

TEST(InterchangeError, IoResultPropagates) {
  auto r = open_and_count(true);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().is_io());
  EXPECT_EQ(r.error().io_error().os_errno, EACCES);
  EXPECT_TRUE(open_and_count(false).ok());
}

}  // namespace
}  // namespace quvex::po
