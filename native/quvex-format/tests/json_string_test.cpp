#include "base/json_string.hpp"

#include <gtest/gtest.h>

namespace quvex {
namespace {

// Each fault at the place its readers word it from; the text starts just past the opening quote.
TEST(JsonString, FaultsAndPlaces) {
  using F = JsonStringFault;
  struct Case {
    std::string text;
    F fault;
    std::size_t at, escape;
  };
  const Case cases[] = {
      {"abc", F::Unterminated, 3, 0},
      {"ab\\", F::UnterminatedEscape, 3, 2},
      {"a\x01\"", F::Control, 1, 0},
      {"a\xC3\"", F::InvalidUtf8, 1, 0},
      {"a\\q\"", F::InvalidEscape, 2, 1},
      {"a\\u12G4\"", F::BadHex, 5, 1},
      {"\\u12\"", F::BadHex, 4, 0},
      {"x\\uDC00\"", F::LoneLowSurrogate, 6, 1},
      {"x\\uD800\"", F::MissingLowSurrogate, 7, 1},
      {"x\\uD800\\n\"", F::MissingLowSurrogate, 8, 1},
      {"x\\uD800\\u00G0\"", F::BadLowHex, 11, 1},
      {"x\\uD800\\u0041\"", F::BadLowSurrogate, 12, 1},
  };
  for (const Case& c : cases) {
    std::string out;
    const JsonStringDecode d = decode_json_string(c.text, 0, out, true);
    EXPECT_EQ(d.fault, c.fault) << c.text;
    EXPECT_EQ(d.at, c.at) << c.text;
    EXPECT_EQ(d.escape, c.escape) << c.text;
  }
}

TEST(JsonString, DecodesUpToTheClosingQuote) {
  std::string out = "kept:";
  const std::string text = "{\"a\\\"b\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\xC3\xA9\" tail";
  const JsonStringDecode d = decode_json_string(text, 2, out, true);
  ASSERT_EQ(d.fault, JsonStringFault::None);
  EXPECT_EQ(out, "kept:a\"b\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(text.substr(d.end), " tail");
  // Unchecked, bytes that are not UTF-8 pass through for the caller to judge.
  out.clear();
  EXPECT_EQ(decode_json_string("\xFF\"", 0, out, false).fault, JsonStringFault::None);
  EXPECT_EQ(out, "\xFF");
}

// Escapes where JSON requires them and nowhere else, appended after what `out` holds; each
// encoding decodes back to the text.
TEST(JsonString, EncodesAndDecodesBack) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1F", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/ \x7F \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7F \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xFF\""},
      {"x\x0By\"", "\"x\\u000by\\\"\""},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "[" + c.json) << c.json;
    std::string back;
    const JsonStringDecode d = decode_json_string(c.json, 1, back, false);
    EXPECT_EQ(d.fault, JsonStringFault::None) << c.json;
    EXPECT_EQ(d.end, c.json.size()) << c.json;
    EXPECT_EQ(back, c.text) << c.json;
  }
}

}  // namespace
}  // namespace quvex
