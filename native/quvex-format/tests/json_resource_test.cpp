/*
 * Checks the JSON side from single tokens up to whole translation units. JsonResourceFile walks a
 * document and hands out its string members, which transcript turns into lines that can be
 * compared with a table. JsonTargetIndex holds target texts in memory until a limit is passed and
 * then on disk, and JsonUnitReader joins a source document with such targets and gives each unit
 * an id. Many cases run the same input with small and large limits, since moving to disk or
 * reusing records must not change the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.hpp"
#include "json/resource_file.hpp"
#include "json/target_index.hpp"
#include "ids/claim.hpp"

using namespace quvex;
using namespace quvex::json;

namespace {

// Puts a text into a file of its own under /tmp and removes it on destruction, so an object of
// this class has to outlive the reader that opens its path. mkstemp replaces the X's in the name,
// which must therefore be a writable array.
class TempDoc {
 public:
  explicit TempDoc(const std::string& text) {
    char name[] = "/tmp/quvex_json_test_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    std::size_t off = 0;
    // write may take fewer bytes than asked, so the loop goes on from the offset reached until the
    // whole text is in the file.
    while (off < text.size()) {
      const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      EXPECT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ~TempDoc() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The prefix shows the kind of error in the expected lines; a Value error has none. The io member
// is read for the Io kind alone, where the message comes from it and not from the error's own
// message.
std::string error_text(const JsonError& e) {
  switch (e.kind) {
    case JsonError::Kind::Type: return "TypeError: " + e.message;
    case JsonError::Kind::Io: return "OSError: " + e.io->message;
    case JsonError::Kind::Value: break;
  }
  return e.message;
}

// Every member as "a/b=text", then "END" or the failure.
std::vector<std::string> transcript(const std::string& text, bool discovery = false,
                                    std::vector<std::string>* roots = nullptr) {
  TempDoc doc(text);
  std::vector<std::string> out;
  auto opened = JsonResourceFile::open(doc.path());
  if (!opened) {
    out.push_back(error_text(opened.error()));
    return out;
  }
  // Discovery has to be switched on before the first member is read, because roots are recorded
  // while the document is being walked.
  opened->set_discovery(discovery);
  // One member object serves every call, so names and text from an earlier member must not show up
  // in a later line.
  JsonMember m;
  for (;;) {
    auto more = opened->next_string_member(m);
    if (!more) {
      out.push_back(error_text(more.error()));
      break;
    }
    if (!*more) {
      out.push_back("END");
      // The end stays the end.
      auto again = opened->next_string_member(m);
      EXPECT_TRUE(again && !*again);
      break;
    }
    std::string line;
    for (const auto& p : m.parents) line += p + "/";
    out.push_back(line + m.name + "=" + m.text);
  }
  // The roots replace what the caller's vector held, also when reading stopped at an error. If the
  // file can't be opened, the function has already returned and the vector is untouched.
  if (roots) *roots = opened->object_roots();
  return out;
}

using Lines = std::vector<std::string>;

struct DocCase {
  const char* doc;
  Lines expected;
};

const std::string kNotObject = "TypeError: Expected JSON object at translation root";

TEST(JsonResourceFile, DocumentEdgeCases) {
  const DocCase cases[] = {
      {"{}", {"END"}},
      {"{} \t\r\n", {"END"}},
      {"  {\n}\n", {"END"}},
      {"[]", {kNotObject}},
      {"\"x\"", {kNotObject}},
      {"", {kNotObject}},
      {" \n\t ", {kNotObject}},
      {"\xEF\xBB\xBF{\"a\":\"x\"}", {"a=x", "END"}},
      // The byte order mark is not counted in offsets: the comma is byte 9, the bad byte 10.
      {"\xEF\xBB\xBF{\"a\":\"x\",}", {"a=x", "Expected '\"' at JSON byte 10"}},
      {"{\"en\":{\"greeting\":\"Hello\",\"count\":3,\"list\":[\"x\",{\"y\":\"z\"}],\"none\":null},\"title\":\"T\"}",
       {"en/greeting=Hello", "title=T", "END"}},
      {"{\"a\":\"x\",\"a\":\"y\"}", {"a=x", "Duplicate JSON member \"a\" at JSON byte 12"}},
      {"{\"ab\":\"x\",\"a\\u0062\":\"y\"}", {"ab=x", "Duplicate JSON member \"ab\" at JSON byte 19"}},
      {"{\"o\":{\"a\":1},\"o\":{}}", {"Duplicate JSON member \"o\" at JSON byte 16"}},
      {"{\"l\":[{\"k\":1,\"k\":2}]}", {"Duplicate JSON member \"k\" at JSON byte 16"}},
      {"{\"l\":[{\"k\":{\"m\":[],\"m\":0}}]}", {"Duplicate JSON member \"m\" at JSON byte 22"}},
      // Same name in different objects is fine.
      {"{\"a\":{\"k\":\"1\"},\"b\":{\"k\":\"2\"},\"k\":\"3\"}", {"a/k=1", "b/k=2", "k=3", "END"}},
      {"{\"a\":\"x\"} x", {"a=x", "Trailing JSON data at JSON byte 10"}},
      {"{\"a\":\"x\"}{}", {"a=x", "Trailing JSON data at JSON byte 9"}},
      {"{\"a\" \"x\"}", {"Expected ':' at JSON byte 6"}},
      {"{\"a\":\"x\",}", {"a=x", "Expected '\"' at JSON byte 10"}},
      {"{\"a\":\"x\" \"b\":\"y\"}", {"a=x", "Expected ',' at JSON byte 10"}},
      {"{a:1}", {"Expected '\"' at JSON byte 2"}},
      {"{\"a\":[1,]}", {"EOF while parsing a value at line 1 column 0 at JSON byte 8"}},
      {"{\"a\":}", {"EOF while parsing a value at line 1 column 0 at JSON byte 5"}},
      {"{\"a\":[1 2]}", {"Expected a JSON separator at JSON byte 9"}},
      {"{\"a\":{\"b\":1 \"c\":2}}", {"Expected ',' at JSON byte 13"}},
      {"{\"a\":[{\"b\":1 \"c\":2}]}", {"Expected a JSON separator at JSON byte 14"}},
      {"{\"a\\u0062\":\"\\n\"}", {"ab=\n", "END"}},
      {"{\"a\":\"x\ny\"}", {"control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3 at JSON byte 10"}},
      {"{\"a\":[\"\\q\"]}", {"invalid escape at line 1 column 3 at JSON byte 10"}},
      // Ends of input: where a byte must be consumed, and where a skipped value must begin.
      {"{", {"Unexpected end of input at JSON byte 1"}},
      {"{\"a", {"Unexpected end of input at JSON byte 3"}},
      {"{\"a\\", {"Unexpected end of input at JSON byte 4"}},
      {"{\"a\"", {"Unexpected end of input at JSON byte 4"}},
      {"{\"a\":\"x\"", {"a=x", "Unexpected end of input at JSON byte 8"}},
      {"{\"a\":\"x\",", {"a=x", "Unexpected end of input at JSON byte 9"}},
      {"{\"a\":", {"Unexpected end of JSON at JSON byte 5"}},
      {"{\"a\":[", {"Unexpected end of JSON at JSON byte 6"}},
      {"{\"a\":[1", {"Unexpected end of input at JSON byte 7"}},
      {"{\"a\":[1,", {"Unexpected end of JSON at JSON byte 8"}},
      {"{\"a\":{\"b\"", {"Unexpected end of input at JSON byte 9"}},
      {"{\"a\":[{\"b\"", {"Unexpected end of input at JSON byte 10"}},
      {"{\"a\":[{\"b\":1", {"Unexpected end of input at JSON byte 12"}},
      {"{\"a\":tru}", {"EOF while parsing a value at line 1 column 3 at JSON byte 8"}},
      // Form feed is not white space here.
      {"{\f}", {"Expected '\"' at JSON byte 2"}},
      {"{\"a\":{},\"b\":[],\"c\":{\"d\":[[],{}]},\"e\":\"\"}", {"e=", "END"}},
  };
  for (const DocCase& c : cases) EXPECT_EQ(transcript(c.doc), c.expected) << c.doc;
}

struct ScalarCase {
  const char* scalar;
  const char* message;  // null: accepted
};

TEST(JsonResourceFile, ScalarTable) {
  // The column is the place of the refused byte in the scalar, counted from 1: "trux" fails at its
  // fourth byte. When the text ends too early, or the number is out of range, the column is the
  // scalar's length, so "tru" gives 3 and "1e400" gives 5. A zero mantissa is accepted with any
  // exponent shown here, since the value stays zero.
  const ScalarCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"truex", "trailing characters at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"nUll", "expected ident at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1x", "trailing characters at line 1 column 2"},
      {"1\"x\"", "trailing characters at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"@", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1", nullptr},
      {"-0", nullptr},
      {"0.5e-10", nullptr},
      {"1E+2", nullptr},
      {"0e999", nullptr},
      {"0.000e999", nullptr},
      {"1e-400", nullptr},  // underflows to zero
      {"1.7976931348623157e308", nullptr},
      {"true", nullptr},
      {"false", nullptr},
      {"null", nullptr},
  };
  for (const ScalarCase& c : cases) {
    // The result is the complaint, so an empty optional means that the scalar was accepted.
    auto got = check_scalar(c.scalar);
    if (c.message) {
      ASSERT_TRUE(got) << c.scalar;
      EXPECT_EQ(*got, c.message) << c.scalar;
    } else {
      EXPECT_FALSE(got) << c.scalar << ": " << *got;
    }
  }
  // 1e309 written out overflows a double; 1e308 and 9.9e307 written out do not.
  EXPECT_EQ(check_scalar("1" + std::string(309, '0')).value_or(""), "number out of range at line 1 column 310");
  // The largest double is about 1.8e308. A 1 with 308 zeros has 309 digits and still fits, while
  // the line above adds one more zero and does not.
  EXPECT_FALSE(check_scalar("1" + std::string(308, '0')));
  EXPECT_FALSE(check_scalar("99" + std::string(306, '0')));
  EXPECT_FALSE(check_scalar("0." + std::string(400, '0')));
}

struct StringCase {
  std::string token;  // quotes included
  std::string decoded_or_message;
  bool ok;
};

TEST(JsonResourceFile, StringTable) {
  const StringCase cases[] = {
      {"\"\"", "", true},
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "a\"b\\c/d\b\f\n\r\t", true},
      {"\"\\u0041\\u00e9\\u20AC\"", "A\xC3\xA9\xE2\x82\xAC", true},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80", true},
      {"\"\\u0000\"", std::string(1, '\0'), true},
      {"\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9", true},
      {"\"\\x\"", "invalid escape at line 1 column 3", false},
      {"\"ab\\u12G4\"", "invalid escape at line 1 column 8", false},
      {"\"\\u12\"", "invalid escape at line 1 column 6", false},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2", false},
      {"\"a\xC3\"", "invalid unicode code point at line 1 column 3", false},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2", false},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", false},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2", false},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7", false},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13", false},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13", false},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8", false},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8", false},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9", false},
      // Tokens longer than a 16-byte block, the fault past the first block.
      {"\"" + std::string(20, 'a') + "\xC3\xA9\x7F" + std::string(20, 'b') + "\"",
       std::string(20, 'a') + "\xC3\xA9\x7F" + std::string(20, 'b'), true},
      {"\"" + std::string(20, 'a') + "\\n" + std::string(20, 'b') + "\"", std::string(20, 'a') + "\n" + std::string(20, 'b'),
       true},
      {"\"" + std::string(20, 'a') + "\x1F" + std::string(20, 'b') + "\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22", false},
      {"\"" + std::string(20, 'a') + "\xC3" + std::string(20, 'b') + "\"", "invalid unicode code point at line 1 column 22",
       false},
  };
  // The same output string is used for the whole table, so decoding has to replace what an earlier
  // token, accepted or refused, left in it.
  std::string out;
  for (const StringCase& c : cases) {
    auto fault = decode_string_token(c.token, out);
    if (c.ok) {
      EXPECT_FALSE(fault) << c.token << ": " << fault.value_or("");
      EXPECT_EQ(out, c.decoded_or_message) << c.token;
    } else {
      ASSERT_TRUE(fault) << c.token;
      EXPECT_EQ(*fault, c.decoded_or_message) << c.token;
    }
  }
}

// A token read from the buffer answers as the token's own decoding does, whatever the place of
// an escape, a control character or a UTF-8 sequence (whole, cut short or malformed) among the
// 16-byte blocks it spans, in a name or in a value.
TEST(JsonResourceFile, StringTokensAnswerAsTheirDecodingWhereverTheFaultLies) {
  const std::string inserts[] = {"", "\xFF", "\x01", "\\n", "\\\"", "\xC3", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                 "\xED\xA0\x80", "\x7F"};
  // A second member after the token shows that reading goes on at the right byte: had the token
  // ended too early or too late, "z" would be lost or damaged.
  const std::string tail = ",\"z\":\"" + std::string(40, 'z') + "\"}";
  std::string decoded;
  for (const std::string& insert : inserts) {
    for (std::size_t size = 0; size <= 40; ++size) {
      // The insert goes before, between and after the letters, for lengths up to 40. That gives
      // 861 places for each insert, enough to put it on each side of the edges at 16 and 32 bytes.
      for (std::size_t at = 0; at <= size; ++at) {
        std::string body(size, 'a');
        body.insert(at, insert);
        const std::string token = "\"" + body + "\"";
        const auto fault = decode_string_token(token, decoded);
        for (const bool in_name : {false, true}) {
          const std::string head = in_name ? "{" : "{\"k\":";
          const std::string doc = head + token + (in_name ? ":\"v\"" : "") + tail;
          Lines expected;
          if (fault) {
            // Whatever column the decoder names, the document offset is the end of the token. With
            // the value "\x01" after {"k": it is 5 + 3 = 8, and as a name after { it is 1 + 3 = 4.
            expected = {*fault + " at JSON byte " + std::to_string(head.size() + token.size())};
          } else {
            expected = {in_name ? decoded + "=v" : "k=" + decoded, "z=" + std::string(40, 'z'), "END"};
          }
          ASSERT_EQ(transcript(doc), expected) << doc;
        }
      }
    }
  }
}

// A string token is read across the 64 KiB input buffer: a backslash and the byte it takes may
// fall on either side of the boundary, and a quotation mark it takes never closes the token.
TEST(JsonResourceFile, EscapesAcrossTheReadBuffer) {
  constexpr std::size_t kBuffer = 65536;
  const std::string head = "{\"k\":\"";
  for (const std::string escape : {"\\\"", "\\\\", "\\n"}) {
    // The head is 6 bytes long, so the backslash falls at offsets 65533 to 65537. With 65529
    // letters before it, it is at offset 65535, the last byte of the first buffer, and the byte it
    // takes is the first of the next. The letter y after the escape shows that the token went on.
    for (std::size_t before = kBuffer - head.size() - 3; before <= kBuffer - head.size() + 1; ++before) {
      const std::string text(before, 'x');
      const std::string decoded = escape == "\\\"" ? "\"" : escape == "\\\\" ? "\\" : "\n";
      EXPECT_EQ(transcript(head + text + escape + "y\"}"), (Lines{"k=" + text + decoded + "y", "END"}))
          << escape << " after " << before;
    }
  }
}

std::string nested(int objects, const std::string& innermost) {
  // The translation root and objects - 1 levels below it.
  std::string s;
  // The root has no name and each further level is a member "o" of the one above: nested(2, X)
  // gives {"o":{X}}.
  for (int i = 0; i < objects; ++i) s += i == 0 ? "{" : "\"o\":{";
  s += innermost;
  s += std::string(static_cast<std::size_t>(objects), '}');
  return s;
}

TEST(JsonResourceFile, NestingLimit) {
  // The root adds nothing to the path, so 256 nested objects give 255 names.
  const std::string path = [] {
    std::string p;
    for (int i = 1; i < 256; ++i) p += "o/";
    return p;
  }();
  EXPECT_EQ(transcript(nested(256, "\"s\":\"deep\"")), (Lines{path + "s=deep", "END"}));
  // A string directly in the object at level 256 is read, as shown above, but a skipped value
  // counts as one level deeper and so passes the limit, even a plain number.
  for (const char* value : {"{}", "1", "[]", "null"}) {
    Lines got = transcript(nested(256, std::string("\"s\":") + value));
    ASSERT_EQ(got.size(), 1u) << value;
    // rfind with position 0 is a test for a prefix; the byte number after it is left open. The
    // single line shows that no member came out before the error.
    EXPECT_EQ(got[0].rfind("JSON nesting exceeds the 256-level safety limit at JSON byte ", 0), 0u) << got[0];
  }
  // An array at level 255 may be empty, but nothing may be inside it, not even a string.
  EXPECT_EQ(transcript(nested(255, "\"l\":[]")).back(), "END");
  // An empty object as a member at level 255 takes up level 256 itself, so it passes just as the
  // empty array does.
  EXPECT_EQ(transcript(nested(255, "\"l\":{}")).back(), "END");
  for (const char* element : {"\"x\"", "1", "{}", "[]"}) {
    Lines got = transcript(nested(255, std::string("\"l\":[") + element + "]"));
    EXPECT_EQ(got.back().rfind("JSON nesting exceeds the 256-level safety limit", 0), 0u) << got.back();
  }
  // A skipped object at level 255 may hold nothing either.
  EXPECT_EQ(transcript(nested(255, "\"l\":[{\"a\":1}]")).back().rfind("JSON nesting exceeds", 0), 0u);
}

TEST(JsonResourceFile, DuplicateFoundAfterTheNameSetMovedToDisk) {
  // The names are tried in an object that is walked member by member and in one inside an array,
  // which is skipped. Both must find duplicates among many names.
  for (const char* wrap : {"%", "\"l\":[{%}]"}) {
    std::string members;
    for (int i = 0; i < 20000; ++i) members += "\"k" + std::to_string(i) + "\":1,";
    // The repeated name was first seen as the 16391st and comes back after 20,000 others, so the
    // early name must still be found once the set has left memory. The values are numbers, so the
    // error is the only line.
    members += "\"k16390\":2";
    std::string body = wrap;
    body.replace(body.find('%'), 1, members);
    Lines got = transcript("{" + body + "}");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("Duplicate JSON member \"k16390\" at JSON byte ", 0), 0u) << got[0];
  }
  // The same number of distinct names passes.
  std::string members;
  for (int i = 0; i < 20000; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  Lines got = transcript("{" + members + "}");
  // 20,000 string members and the closing END.
  EXPECT_EQ(got.size(), 20001u);
  EXPECT_EQ(got.back(), "END");
}

TEST(JsonResourceFile, TokenLimitsAtTheirBoundary) {
  const std::size_t limit = 67108864;
  // A string token of exactly 64 MiB, quotes included, passes; one byte more does not.
  {
    // Two of the 67,108,864 bytes are the quotation marks, which leaves limit - 2 letters. In the
    // transcript "a=" comes before them, hence the expected size below.
    std::string doc = "{\"a\":\"" + std::string(limit - 2, 'x') + "\"}";
    Lines got = transcript(doc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 2 + limit - 2);
  }
  {
    std::string doc = "{\"a\":\"" + std::string(limit - 1, 'x') + "\"}";
    // Found when the byte past the limit is taken: 5 bytes before the token, limit + 1 in it.
    EXPECT_EQ(transcript(doc), (Lines{"JSON string exceeds 64 MiB at JSON byte " + std::to_string(5 + limit + 1)}));
  }
  {
    // For a scalar the limit covers the whole number: "0." and limit - 2 zeros are exactly 64 MiB.
    // The zeros also keep the value valid, so the length alone decides between this case and the
    // next.
    std::string doc = "{\"a\":0." + std::string(limit - 2, '0') + "}";
    EXPECT_EQ(transcript(doc), (Lines{"END"}));
  }
  {
    std::string doc = "{\"a\":0." + std::string(limit - 1, '0') + "}";
    EXPECT_EQ(transcript(doc), (Lines{"JSON scalar exceeds 64 MiB at JSON byte " + std::to_string(5 + limit + 1)}));
  }
}

TEST(JsonResourceFile, DiscoveryRecordsShortObjectRootsOnly) {
  std::vector<std::string> roots;
  EXPECT_EQ(transcript("{\"en\":{},\"de\":{\"x\":\"y\"},\"title\":\"t\",\"deep\":{\"fr\":{}}}", true, &roots),
            (Lines{"de/x=y", "title=t", "END"}));
  // Only members of the root whose value is an object are recorded, in document order. An empty
  // object counts, "title" is a string and does not, and neither does "fr", which lies a level
  // deeper.
  EXPECT_EQ(roots, (std::vector<std::string>{"en", "de", "deep"}));
  const std::string n32(32, 'n');
  const std::string n33(33, 'n');
  // A name of 32 bytes is still recorded and one of 33 is not. "x" is left out because its value
  // is an array, even though that array holds an object.
  transcript("{\"" + n32 + "\":{},\"" + n33 + "\":{},\"x\":[{}]}", true, &roots);
  EXPECT_EQ(roots, (std::vector<std::string>{n32}));
  // Without discovery nothing is recorded.
  transcript("{\"en\":{}}", false, &roots);
  EXPECT_TRUE(roots.empty());
}

TEST(JsonResourceFile, DiscoveryStopsAtTheRootLimit) {
  auto doc = [](int n) {
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += (i ? ",\"r" : "\"r") + std::to_string(i) + "\":{}";
    // Long names and string members do not count.
    s += ",\"" + std::string(40, 'l') + "\":{},\"t\":\"x\"}";
    return s;
  };
  std::vector<std::string> roots;
  EXPECT_EQ(transcript(doc(4096), true, &roots), (Lines{"t=x", "END"}));
  EXPECT_EQ(roots.size(), 4096u);
  EXPECT_EQ(roots.back(), "r4095");
  const std::string text = doc(4097);
  // The eight bytes are the quoted name and its colon, so this is the number of bytes before the
  // brace. The error carries that number because the limit is checked before the brace is taken,
  // and reading stops there: the string member "t" never comes out.
  const std::size_t brace = text.find("\"r4096\":{") + 8;  // bytes before the brace
  EXPECT_EQ(transcript(text, true, &roots),
            (Lines{"JSON locale discovery exceeds 4096 object roots; specify monolingual target files to bypass "
                   "discovery at JSON byte " + std::to_string(brace)}));
}

TEST(JsonResourceFile, StructuralPathText) {
  EXPECT_EQ(structural_path_text({}), "[]");
  const std::vector<std::string> names = {"en", "a\"b\\c", "t\tn\nr\rb\bf\f", std::string("\x01\x1f\x7f", 3),
                                          "\xC3\xA9l\xC3\xA9ment", ""};
  EXPECT_EQ(structural_path_text(names),
            "[\"en\",\"a\\\"b\\\\c\",\"t\\tn\\nr\\rb\\bf\\f\",\"\\u0001\\u001f\x7f\",\"\xC3\xA9l\xC3\xA9ment\",\"\"]");
}

TEST(JsonResourceFile, MissingFileIsAnIoError) {
  auto r = JsonResourceFile::open("/nonexistent/quvex/x.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JsonError::Kind::Io);
  EXPECT_EQ(r.error().io->condition, IoCondition::NotFound);
}

TEST(JsonTargetIndex, DiskFormGivesTheStoredValues) {
  // The three limits are the number of entries, the bytes of keys and values, and the bytes of a
  // single stored value. The first set is passed by the fourth entry, the second by the 40-byte
  // budget, so both ways to disk are taken.
  for (TargetIndexLimits limits : {TargetIndexLimits{3, 1 << 20, 64}, TargetIndexLimits{1000, 40, 64}}) {
    JsonTargetIndex index(limits);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 50; ++i) entries.emplace_back("[\"k" + std::to_string(i) + "\"]", std::string(i % 7, 'v') + std::to_string(i));
    for (auto& [k, v] : entries) ASSERT_TRUE(index.insert(k, v));
    EXPECT_TRUE(index.on_disk());
    for (auto& [k, v] : entries) {
      auto got = index.lookup(k);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->value_or("<none>"), v);
    }
    // A missing key is a successful lookup with nothing in it; a failed result is kept for records
    // that can't be read back.
    auto absent = index.lookup("[\"nope\"]");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
  }
  // Exactly at the entry and byte limits the index stays in memory.
  JsonTargetIndex small(TargetIndexLimits{2, 10, 64});
  // The two entries hold 2 + 2 + 2 + 4 = 10 bytes, exactly the limit. The third is one entry and
  // one byte too many, and "ef" must still be found after the move.
  ASSERT_TRUE(small.insert("ab", "cd"));
  ASSERT_TRUE(small.insert("ef", "ghij"));
  EXPECT_FALSE(small.on_disk());
  ASSERT_TRUE(small.insert("k", ""));
  EXPECT_TRUE(small.on_disk());
  EXPECT_EQ(small.lookup("ef")->value_or(""), "ghij");
}

TEST(JsonTargetIndex, DefaultLimitsAtTheirBoundary) {
  // 16,384 entries stay in memory; the next one moves the index to disk.
  JsonTargetIndex by_count;
  // The values are a single byte and the keys at most six, so the total stays far below the byte
  // limit and the entry count alone causes the move.
  for (int i = 0; i < 16384; ++i) ASSERT_TRUE(by_count.insert("k" + std::to_string(i), "v"));
  EXPECT_FALSE(by_count.on_disk());
  ASSERT_TRUE(by_count.insert("last", "v"));
  EXPECT_TRUE(by_count.on_disk());
  EXPECT_EQ(by_count.lookup("k0")->value_or(""), "v");
  EXPECT_EQ(by_count.lookup("last")->value_or(""), "v");
  // Exactly 2 MiB of keys and values stay in memory; one byte more moves them.
  JsonTargetIndex by_bytes;
  // Key and value make 2,097,151 bytes; "b" brings them to exactly 2 MiB and "c" one byte over.
  // Empty values still count through their keys.
  ASSERT_TRUE(by_bytes.insert("a", std::string(2097152 - 2, 'x')));
  ASSERT_TRUE(by_bytes.insert("b", ""));
  EXPECT_FALSE(by_bytes.on_disk());
  ASSERT_TRUE(by_bytes.insert("c", ""));
  EXPECT_TRUE(by_bytes.on_disk());
  EXPECT_EQ(by_bytes.lookup("a")->value_or("").size(), 2097152u - 2);
}

TEST(JsonTargetIndex, OverlongRecordIsRefused) {
  // With both memory limits at zero the first insert already goes to disk. The length limit of 4
  // is applied when a value is read back: inserting "12345" succeeds and only its lookup fails,
  // without harm to "a".
  JsonTargetIndex index(TargetIndexLimits{0, 0, 4});
  ASSERT_TRUE(index.insert("a", "1234"));
  ASSERT_TRUE(index.insert("b", "12345"));
  EXPECT_EQ(index.lookup("a")->value_or(""), "1234");
  auto r = index.lookup("b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "JSON index value exceeds 4 bytes");
}

// Reads in batches of 7, so longer documents cross several batch ends. An empty batch ends the
// loop whatever its cause; a test that must tell the end from a failure asks has_stored_error
// afterwards.
std::vector<UnitEntry> read_all(JsonUnitReader& r) {
  std::vector<UnitEntry> all;
  for (;;) {
    auto batch = r.read_batch(7);
    if (batch.empty()) break;
    for (auto& u : batch) all.push_back(std::move(u));
  }
  return all;
}

TEST(JsonUnitReader, IndexOnDiskGivesTheSameUnitsAsInMemory) {
  // One object per locale as the source, a flat file and a per-locale file as targets.
  std::string source = "{\"en\":{\"a.b\":\"x\",\"a\":{\"b\":\"y\"}";
  // For i = 3 the flat file has no member, for i = 5 it has an empty text and for i = 1 it has
  // "Ziel 1". The per-locale file translates each of the 300 keys, but not the two that join to
  // a.b.
  std::string flat = "{";
  std::string locales = "{\"fr\":{";
  for (int i = 0; i < 300; ++i) {
    const std::string k = "\"k" + std::to_string(i) + "\"";
    source += "," + k + ":\"Source " + std::to_string(i) + "\"";
    if (i % 3 != 0) {  // a third has no translation, a few an empty one
      if (flat.size() > 1) flat += ",";
      flat += k + ":\"" + (i % 5 == 0 ? std::string() : "Ziel " + std::to_string(i)) + "\"";
    }
    if (locales.size() > 8) locales += ",";
    locales += k + ":\"Cible " + std::to_string(i) + "\"";
  }
  // The "de" object lies outside the source root "en", so its k1 must not become a unit.
  source += "},\"de\":{\"k1\":\"not a unit\"}}";
  flat += "}";
  locales += "}}";
  TempDoc src(source), de(flat), fr(locales);
  auto units_with = [&](TargetIndexLimits limits, bool& on_disk) {
    JsonReaderOptions o;
    o.source_root = "en";
    // The third field is the object inside the file that holds the locale's members; the flat file
    // needs none.
    o.targets.push_back({"de", de.path(), std::nullopt});
    o.targets.push_back({"fr", fr.path(), std::string("fr")});
    o.index_limits = limits;
    auto r = JsonUnitReader::open(src.path(), o);
    EXPECT_TRUE(r);
    on_disk = r->target_on_disk(0) && r->target_on_disk(1);
    return read_all(*r);
  };
  // Each flag starts as the opposite of what is expected, so a value that was never set can't
  // pass.
  bool memory_disk = true, entries_disk = false, bytes_disk = false;
  auto in_memory = units_with(TargetIndexLimits{}, memory_disk);
  auto by_entries = units_with(TargetIndexLimits{16, 1 << 20, 67108864}, entries_disk);
  auto by_bytes = units_with(TargetIndexLimits{1 << 20, 100, 67108864}, bytes_disk);
  EXPECT_FALSE(memory_disk);
  EXPECT_TRUE(entries_disk);
  EXPECT_TRUE(bytes_disk);
  // 300 numbered keys and the two a.b members before them, which is why the loop below starts at
  // index 2. The member named "a.b" comes first and keeps the plain id; the nested one gets "#2".
  ASSERT_EQ(in_memory.size(), 302u);
  EXPECT_EQ(in_memory, by_entries);
  EXPECT_EQ(in_memory, by_bytes);
  EXPECT_EQ(in_memory[0].unit_id, "a.b");
  EXPECT_EQ(in_memory[1].unit_id, "a.b#2");
  for (int i = 0; i < 300; ++i) {
    const UnitEntry& u = in_memory[static_cast<std::size_t>(i) + 2];
    ASSERT_EQ(u.unit_id, "k" + std::to_string(i));
    ASSERT_EQ(u.data.targets.size(), 2u);
    const TargetData& t = u.data.targets[0];
    if (i % 3 == 0) {
      EXPECT_EQ(t.text, std::nullopt);
    } else {
      EXPECT_EQ(t.text, i % 5 == 0 ? std::string() : "Ziel " + std::to_string(i));
    }
    // An empty translation counts as not translated: the text is there for i = 5, yet the status
    // is New, just as for i = 3, where there is no text at all.
    EXPECT_EQ(t.status, i % 3 != 0 && i % 5 != 0 ? TranslationStatus::Translated : TranslationStatus::New);
    EXPECT_EQ(u.data.targets[1].text, "Cible " + std::to_string(i));
  }
}

// A record an earlier batch left behind, every field set and every text long.
UnitEntry used_record(std::size_t targets, std::size_t extensions) {
  UnitEntry u;
  u.unit_id.assign(3000, 'i');
  Data& d = u.data;
  d.source.assign(3000, 's');
  d.target = "old target";
  d.status = TranslationStatus::Approved;
  d.plural.emplace().variant = "old plural";
  d.tags.emplace().source_parts.emplace_back(TextPart{"part"});
  d.meta.usage_count = 3;
  d.meta.created = "yesterday";
  d.comments.edit().emplace_back().context = "old note";
  d.previous_context.emplace().source = "before";
  d.next_context.emplace().target = "after";
  // The counts are chosen by the caller, so that a record may hold more or fewer targets and
  // extensions than the unit written over it.
  for (std::size_t i = 0; i < targets; ++i) {
    TargetData& t = d.targets.emplace_back();
    t.locale = "x" + std::to_string(i);
    t.text = std::string(2000, 't');
    t.status = TranslationStatus::Reviewed;
    t.tags.emplace();
    t.plural.emplace().variant = "p";
    t.meta.max_length = 9;
    t.comments.edit().emplace_back().context = "target note";
    t.extensions.emplace_back("k", "v");
  }
  for (std::size_t i = 0; i < extensions; ++i) d.extensions.emplace_back("key" + std::to_string(i), "value");
  return u;
}

TEST(JsonUnitReader, KeptBatchHoldsShortTextsWithinItsBudget) {
  // Sums capacities, not sizes, because the budget is about memory held: a string that was merely
  // cleared would still count in full.
  auto texts_bytes = [](const UnitEntry& u) {
    std::size_t n = u.unit_id.capacity() + u.data.source.capacity();
    for (const TargetData& t : u.data.targets) n += t.locale.capacity() + (t.text ? t.text->capacity() : 0);
    for (const auto& [k, v] : u.data.extensions) n += k.capacity() + v.capacity();
    return n;
  };
  // Long texts are given back; the records stay.
  std::vector<UnitEntry> batch(300, used_record(2, 2));
  // Before trimming, each record holds at least 3000 + 3000 + 2 x 2000 = 10,000 bytes of text,
  // more than the 9216 allowed below. So the check passes only if long texts really give their
  // memory back.
  JsonUnitReader::trim_kept_batch(batch);
  ASSERT_EQ(batch.size(), 256u);
  for (const UnitEntry& u : batch) EXPECT_LE(texts_bytes(u), 1024u * 9);
  // Texts just short enough to stay, under many targets: records go once 256 KiB are held.
  UnitEntry wide = used_record(0, 0);
  // Each of these records holds about 42,000 bytes in texts that are each short enough to be kept.
  // Six come to about 252,000 bytes, below 262,144, and the seventh passes it.
  wide.unit_id.assign(1000, 'i');
  wide.data.source.assign(1000, 's');
  for (int i = 0; i < 40; ++i) {
    TargetData& t = wide.data.targets.emplace_back();
    t.locale = "de";
    t.text = std::string(1000, 't');
  }
  batch.assign(300, wide);
  JsonUnitReader::trim_kept_batch(batch);
  std::size_t held = 0;
  // The last record is left out of the sum: it is the one that takes the total over the budget,
  // and trimming stops there. The two checks together show that neither too many nor too few
  // records are kept.
  for (std::size_t i = 0; i + 1 < batch.size(); ++i) held += texts_bytes(batch[i]);
  EXPECT_LE(held, 256u * 1024);
  EXPECT_GT(held + texts_bytes(batch.back()), 256u * 1024);
}

TEST(JsonUnitReader, RecordsWrittenOverGiveWhatFreshRecordsGive) {
  std::string source = "{\"s\":{";
  std::string de = "{\"s\":{", fr = "{\"s\":{";
  for (int i = 0; i < 40; ++i) {
    const std::string k = "\"k" + std::to_string(i) + "\"";
    // The source texts grow from 7 letters and a space-free tail of none up to 2340 extra letters,
    // and the translations are missing, empty or filled in different rhythms. Neighbouring records
    // therefore differ, and anything left over from the one before would show.
    source += (i ? "," : "") + k + ":\"Source " + std::string(static_cast<std::size_t>(i) * 60, 'a') + "\"";
    if (i % 4) de += std::string(de.size() > 6 ? "," : "") + k + ":\"" + (i % 3 ? "Ziel" : "") + "\"";
    if (i % 5 == 0) fr += std::string(fr.size() > 6 ? "," : "") + k + ":\"Cible\"";
  }
  source += "},\"t\":\"top\"}";
  de += "}}";
  fr += "}}";
  TempDoc src(source), de_doc(de), fr_doc(fr);
  struct Case {
    const char* name;
    std::vector<JsonTargetSpec> targets;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"no targets", {}, std::nullopt},
      {"two targets", {{"de", de_doc.path(), std::nullopt}, {"fr", fr_doc.path(), std::nullopt}}, std::nullopt},
      {"one target of two selected",
       {{"de", de_doc.path(), std::nullopt}, {"fr", fr_doc.path(), std::nullopt}},
       std::string("fr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto open = [&] {
      JsonReaderOptions o;
      o.targets = c.targets;
      o.selected_target = c.selected;
      auto r = JsonUnitReader::open(src.path(), o);
      EXPECT_TRUE(r);
      return std::move(*r);
    };
    JsonUnitReader fresh = open();
    const std::vector<UnitEntry> expected = read_all(fresh);
    ASSERT_EQ(expected.size(), 41u);
    // Batches of 7 into one vector, first full of used records of every shape (fewer and more
    // targets and extensions than a unit sets), then of the records the batches before left.
    JsonUnitReader reused = open();
    std::vector<UnitEntry> batch;
    // These records have 0 to 3 targets and extensions, against none, one or two targets in the
    // cases.
    for (std::size_t i = 0; i < 7; ++i) batch.push_back(used_record(i % 4, i % 4));
    std::vector<UnitEntry> got;
    for (;;) {
      reused.read_batch_into(batch, 7);
      if (batch.empty()) break;
      // The units are copied out before the batch is trimmed and altered below; after that the
      // records no longer hold what was read.
      got.insert(got.end(), batch.begin(), batch.end());
      JsonUnitReader::trim_kept_batch(batch);
      // What host-object building may leave in a record: texts moved out.
      for (UnitEntry& u : batch) {
        // The text leaves with the temporary and an extension is added, so the next read has to
        // set the source again and drop the extra entry.
        std::string gone = std::move(u.data.source);
        u.data.extensions.emplace_back("extra", "value");
      }
    }
    // An empty batch ends the loop above, so this makes sure that it was the end of the document
    // and not a failure.
    EXPECT_FALSE(reused.has_stored_error());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace

namespace {

// The ids by the general rule: each member's names joined with "." and claimed in a fresh registry.
std::vector<std::string> ids_by_the_claim_rule(const std::string& path, const std::optional<std::string>& root) {
  // Works out the ids apart from JsonUnitReader, straight from the members in document order. The
  // order matters, since the first to claim an id keeps it and later ones get a suffix.
  auto doc = JsonResourceFile::open(path);
  EXPECT_TRUE(doc);
  ids::UnitIdRegistry registry;
  std::vector<std::string> ids;
  JsonMember m;
  while (true) {
    auto more = doc->next_string_member(m);
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    std::vector<std::string> names(m.parents.begin(), m.parents.end());
    names.push_back(m.name);
    // Members outside the root are passed over without claiming anything, so they can't cause a
    // suffix. When the root itself is a string, no name is left and the id is empty.
    if (root) {
      if (names[0] != *root) continue;
      names.erase(names.begin());
    }
    std::string id;
    for (std::size_t i = 0; i < names.size(); ++i) id += (i ? "." : "") + names[i];
    auto claimed = ids::claim_unit_id(registry, id);
    EXPECT_TRUE(claimed);
    ids.push_back(claimed ? *claimed : "");
  }
  return ids;
}

std::vector<std::string> reader_ids(const std::string& path, const std::optional<std::string>& root,
                                    JsonUnitIdLimits limits) {
  // The limits decide how long the log of ids stays in memory. They must have no effect on the ids
  // returned.
  JsonReaderOptions o;
  o.source_root = root;
  o.unit_id_limits = limits;
  auto r = JsonUnitReader::open(path, o);
  EXPECT_TRUE(r);
  std::vector<std::string> ids;
  for (auto& u : read_all(*r)) ids.push_back(u.unit_id);
  EXPECT_FALSE(r->has_stored_error());
  return ids;
}

}  // namespace

TEST(JsonUnitReader, UnitIdsFollowTheClaimRuleWhateverTheOrderOfDottedNames) {
  struct Case {
    const char* doc;
    std::optional<std::string> root;
    std::vector<std::string> expected;
  };
  // In the fourth case the later "a.b" becomes "a.b#2". The member really named "a.b#2" then finds
  // its id taken and becomes "a.b#2#2". In the case with "x.y#2" first, the second x.y finds both
  // x.y and x.y#2 claimed, so it goes on to "x.y#3".
  const Case cases[] = {
      {R"({"a":{"b":"1"},"a.b":"2"})", std::nullopt, {"a.b", "a.b#2"}},
      {R"({"a.b":"1","a":{"b":"2"}})", std::nullopt, {"a.b", "a.b#2"}},
      // A path of plain names after the first dotted one still meets the ids claimed before.
      {R"({"k.":"1","k":{"":"2"}})", std::nullopt, {"k.", "k.#2"}},
      {R"({"a":{"b":"1","c":"2"},"x":"3","a.b":"4","a.b#2":"5","a.c":"6"})", std::nullopt,
       {"a.b", "a.c", "x", "a.b#2", "a.b#2#2", "a.c#2"}},
      // Names with "#" join to distinct ids as well, and suffixes step over them.
      {R"({"a#2":"1","b":{"a":"2"},"a":"3"})", std::nullopt, {"a#2", "b.a", "a"}},
      {R"({"x.y#2":"1","x":{"y":"2"},"x.y":"3"})", std::nullopt, {"x.y#2", "x.y", "x.y#3"}},
      {R"({"":{"":"1"},".":"2"})", std::nullopt, {".", ".#2"}},
      {R"({"en":"x"})", std::string("en"), {""}},
      {R"({"en":{"a":{"b":"1"},"a.b":"2"},"a.b":"3"})", std::string("en"), {"a.b", "a.b#2"}},
  };
  // The log in memory, and in its file after the first id or the first 3 bytes.
  const JsonUnitIdLimits limits[] = {{}, {1, 1 << 20}, {1 << 20, 3}};
  for (const Case& c : cases) {
    TempDoc doc(c.doc);
    // The table is first checked against the claim rule itself, then the reader is held to the
    // same ids under each set of limits.
    EXPECT_EQ(ids_by_the_claim_rule(doc.path(), c.root), c.expected) << c.doc;
    for (const JsonUnitIdLimits& l : limits) EXPECT_EQ(reader_ids(doc.path(), c.root, l), c.expected) << c.doc;
  }
}

TEST(JsonUnitReader, UnitIdsLoggedToTheirFileAreClaimedWhenADottedNameComes) {
  // Plain ids, long enough to fill several log buffers, then each of them again as a dotted name.
  const std::string tail = ".key_" + std::string(40, 'x');
  std::string text = "{";
  // tail begins with the dot that joins the two names, so the nested member is named without it.
  // Both loops then join to the same ids, in the same order.
  for (int i = 0; i < 3000; ++i) text += "\"s" + std::to_string(i) + "\":{\"" + tail.substr(1) + "\":\"t\"},";
  for (int i = 0; i < 3000; ++i) text += "\"s" + std::to_string(i) + tail + "\":\"d\",";
  text += "\"t\":{\"fresh\":\"t\"}}";
  TempDoc doc(text);
  const auto expected = ids_by_the_claim_rule(doc.path(), std::nullopt);
  ASSERT_EQ(expected.size(), 6001u);
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(expected[3000 + i], expected[i] + "#2");

  JsonReaderOptions o;
  // The log may hold about a hundred ids; the byte limit of 1 MiB is far above what the first
  // hundred need.
  o.unit_id_limits = {100, 1 << 20};
  auto r = JsonUnitReader::open(doc.path(), o);
  ASSERT_TRUE(r);
  std::vector<std::string> ids;
  auto take = [&](std::size_t n) {
    for (auto& u : r->read_batch(n)) ids.push_back(u.unit_id);
  };
  // 99 ids stay below the limit, so the log is still in memory and no id has been claimed in the
  // registry yet.
  take(99);
  EXPECT_TRUE(r->unit_ids().deferred());
  EXPECT_FALSE(r->unit_ids().log_on_disk());
  // This reaches unit 3000, the last of the plain names. The log has gone to its file, but
  // claiming is still put off because no dotted name has come.
  take(2901);
  EXPECT_TRUE(r->unit_ids().deferred());
  EXPECT_TRUE(r->unit_ids().log_on_disk());
  // The first dotted name needs the registry, so the logged ids are claimed first and the log is
  // given up. Without them it would get the plain id and not "#2".
  take(1);
  EXPECT_FALSE(r->unit_ids().deferred());
  EXPECT_FALSE(r->unit_ids().log_on_disk());
  // 3000 units are left, so asking for 16 more makes the reader meet the end of the document
  // within this batch and close.
  take(3016);
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(r->closed());
}
