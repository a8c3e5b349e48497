/*
 * Pins the text that diagnostics are made of, without running a parser: how quoted_text escapes a
 * string, and how a diagnostic joins its code, start position and message. The parser tests
 * compare whole lines of this form, so a change to either shows up there as well.
 */
#include "quvex/document_diagnostic.hpp"

#include <gtest/gtest.h>

using namespace quvex;

TEST(Diagnostic, QuotedFormEscapesWhatIsNotPrintable) {
  // Strings rather than char pointers, because the case with a NUL byte needs its explicit length
  // of 1.
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain 'text' ~", "\"plain 'text' ~\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                      // combining acute: grapheme extender
      {"\xC2\xA0\xC2\xAD", "\"\\u{a0}\\u{ad}\""},           // no-break space, soft hyphen
      {"\xEF\xBB\xBF", "\"\\u{feff}\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u{2028}\\u{2029}\""},
      {"\xEE\x80\x80", "\"\\u{e000}\""},                    // private use
      {"\xCD\xB8", "\"\\u{378}\""},                         // unassigned
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;
}

TEST(Diagnostic, TextShowsCodeAndStartPosition) {
  auto d = document::DocumentDiagnostic::at(document::DiagnosticCode::Indentation,
                                            "tab characters are not permitted in indentation", {{9, 2, 1}, {10, 2, 2}});
  EXPECT_EQ(d.text(), "QVX004 at line 2, column 1: tab characters are not permitted in indentation");
  EXPECT_EQ(document::diagnostic_code_text(document::DiagnosticCode::ReadFailure), "QVX001");
  EXPECT_EQ(document::diagnostic_code_text(document::DiagnosticCode::BadValue), "QVX017");
  EXPECT_FALSE(d.is_open_failure());
}
