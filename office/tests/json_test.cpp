/*
 * Checks what the JSON parser accepts, how numbers and repeated names are treated on access, and
 * the exact text the writer produces. Parsing settles syntax, UTF-8 and depth; number ranges and
 * duplicate names come up only when a value is converted or looked up, so some documents here
 * parse and then throw from an accessor. The last tests move one special character through long
 * plain text, because both scanners take plain runs in blocks and could miss a byte at one offset
 * only.
 */
#include <gtest/gtest.h>

#include "core/Protocol/Json.hpp"

using namespace Quvex::Office::Core;

namespace {
std::string Nest(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// Opens levels - 1 objects around an innermost empty one, so NestObj(3) is {"a":{"a":{}}}. levels
// must be at least 1, since levels - 1 is also the length of the closing string.
std::string NestObj(int levels) {
    std::string s;
    for (int i = 1; i < levels; ++i) s += "{\"a\":";
    s += "{}";
    s += std::string(levels - 1, '}');
    return s;
}
}  // namespace

TEST(JsonParse, DepthLimitIs64) {
    EXPECT_NO_THROW(Json::Parse(Nest(64)));
    EXPECT_THROW(Json::Parse(Nest(65)), JsonParseException);
    EXPECT_NO_THROW(Json::Parse(NestObj(64)));
    EXPECT_THROW(Json::Parse(NestObj(65)), JsonParseException);
    // Deep hostile input is refused without recursing into it.
    EXPECT_THROW(Json::Parse(std::string(1'000'000, '[')), JsonParseException);
}

TEST(JsonParse, RefusesNonStrictInput) {
    // Among the string cases are a raw control character, lone surrogates and malformed UTF-8: a
    // lead byte without its continuation, overlong forms, an encoded surrogate and a value past
    // U+10FFFF. The last entry puts a byte order mark before a valid object.
    const char* bad[] = {
        "",           "{",          "{\"a\":1,}",      "[1,]",           "{\"a\" 1}",      "// c\n{}",
        "{} x",       "01",         "1.",              "-",              "1e",             "+1",
        ".5",         "tru",        "nul",             "\"a",            "\"\\x\"",        "\"\x01\"",
        "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\xC3\"",   "\"\xC0\xAF\"",   "\"\xED\xA0\x80\"",
        "\"\xF5\x80\x80\x80\"", "\"\xE0\x80\xAF\"", "NaN",   "[1 2]",          "{1:2}",          "\xEF\xBB\xBF{}",
    };
    for (const char* b : bad) EXPECT_THROW(Json::Parse(b), JsonParseException) << b;
}

TEST(JsonParse, AcceptsValuesAndDecodesEscapes) {
    auto v = Json::Parse(" {\"s\":\"a\\u00e9\\ud83d\\ude00\\/\\n\",\"n\":-0.5e+3,\"t\":true,\"z\":null,"
                         "\"a\":[1,{}],\"u\":\"\xF0\x9F\x98\x80\"} ");
    ASSERT_TRUE(v.IsObject());
    EXPECT_EQ(v.Find("s")->Text(), "a\xC3\xA9\xF0\x9F\x98\x80/\n");
    EXPECT_EQ(v.Find("n")->Text(), "-0.5e+3");
    EXPECT_DOUBLE_EQ(v.Find("n")->ToDouble(), -500.0);
    EXPECT_TRUE(v.Find("t")->AsBool());
    EXPECT_TRUE(v.Find("z")->IsNull());
    EXPECT_EQ(v.Find("a")->Items().size(), 2u);
    EXPECT_EQ(v.Find("u")->Text(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(v.Find("missing"), nullptr);
}

TEST(JsonParse, DuplicatesRefusedOnlyWhenLookedInto) {
    auto v = Json::Parse("{\"a\":1,\"inner\":{\"x\":1,\"x\":2},\"b\":2}");
    EXPECT_NE(v.Find("inner"), nullptr);  // the outer object has no repeats
    EXPECT_THROW(v.Find("inner")->Find("x"), OfficeException);
    auto dup = Json::Parse("{\"a\":1,\"a\":2}");
    EXPECT_EQ(dup.Members().size(), 2u);
    // The lookup fails although "zzz" is not the repeated name: a duplicate anywhere in the object
    // spoils every Find on it, while Members() still lists both.
    EXPECT_THROW(dup.Find("zzz"), OfficeException);
    // The sorted path for larger objects.
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":0,";
    big += "\"k7\":1}";
    EXPECT_THROW(Json::Parse(big).Find("k1"), OfficeException);
}

TEST(JsonNumbers, LexemeKeptAndConvertedOnAccess) {
    auto v = Json::Parse("{\"huge\":1e999,\"tiny\":1e-999,\"i\":2147483647,\"j\":2147483648,\"k\":5.0,"
                         "\"m\":-9223372036854775808,\"o\":9223372036854775808,\"e\":1e6}");
    EXPECT_EQ(v.Find("i")->ToInt32(), 2147483647);
    EXPECT_THROW(v.Find("j")->ToInt32(), JsonConversionException);
    EXPECT_EQ(v.Find("j")->ToInt64(), 2147483648LL);
    EXPECT_THROW(v.Find("k")->ToInt64(), JsonConversionException);
    EXPECT_THROW(v.Find("e")->ToInt32(), JsonConversionException);
    EXPECT_DOUBLE_EQ(v.Find("e")->ToDouble(), 1e6);
    EXPECT_EQ(v.Find("m")->ToInt64(), INT64_MIN);
    EXPECT_THROW(v.Find("o")->ToInt64(), JsonConversionException);
    EXPECT_THROW(v.Find("huge")->ToDouble(), JsonConversionException);
    EXPECT_EQ(v.Find("tiny")->ToDouble(), 0.0);
    EXPECT_THROW(JsonValue::String("1").ToInt32(), JsonConversionException);
}

TEST(JsonWrite, EscapeTableByteForByte) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\"ab<\t\xC3\xA9", "\\u0022ab\\u003C\\t\\u00E9"},
        {"/", "/"},
        {"\\", "\\\\"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"&'+>`", "\\u0026\\u0027\\u002B\\u003E\\u0060"},
        {std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001F\\u007F"},
        {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        {"\xEF\xBF\xBF", "\\uFFFF"},
        {" !#$%()*,-.09:;=?@AZ[]^_az{|}~", " !#$%()*,-.09:;=?@AZ[]^_az{|}~"},
    };
    for (const auto& c : cases) {
        std::string out;
        Json::AppendEscaped(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Long plain runs are scanned in blocks: every character that needs escaping is found at every
// offset of a block and of the tail, with the escape it has alone.
TEST(JsonWrite, EscapeFoundAtEveryOffsetOfLongText) {
    std::vector<std::string> chars = {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x80\xA8"};
    for (int c = 0; c < 128; ++c) chars.emplace_back(1, static_cast<char>(c));
    for (const auto& c : chars) {
        std::string alone;
        // The escape of the character by itself is the yardstick, so this test proves independence
        // from position; the table above pins the escapes themselves.
        Json::AppendEscaped(alone, c);
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string in = std::string(at, 'a') + c + std::string(40 - at, 'b'), out;
            Json::AppendEscaped(out, in);
            ASSERT_EQ(out, std::string(at, 'a') + alone + std::string(40 - at, 'b')) << int(c[0]) << " at " << at;
        }
    }
}

TEST(JsonWrite, CompactInOrderAndRoundTrips) {
    JsonValue o = JsonValue::Object();
    JsonValue& r = o.Add("required", JsonValue::Object());
    r.Add("z\"", JsonValue::Int(-3));
    r.Add("a", JsonValue());
    // Add returns the value it has just stored, so Push lands in the new array and not in r.
    r.Add("arr", JsonValue::Array()).Push(JsonValue::Bool(false));
    std::string text = Json::Write(o);
    EXPECT_EQ(text, "{\"required\":{\"z\\u0022\":-3,\"a\":null,\"arr\":[false]}}");
    EXPECT_EQ(Json::Parse(text), o);
}

TEST(JsonParse, StringsEndAndEscapeWhereverTheyFallInLongText) {
    // Plain runs are scanned in blocks: each kind of byte that ends one must be seen at every
    // place of a block, and past its end.
    struct Stop {
        // raw carries the closing quote of the string itself, so the document built below adds
        // none.
        std::string raw, decoded;
        bool valid;
    } stops[] = {{"\"", "", true},          {"\\n\"", "\n", true}, {"\xC3\xA9\"", "\xC3\xA9", true},
                 {"\\u00e9\"", "\xC3\xA9", true}, {"\x1F\"", "", false}, {"\xC3\"", "", false},
                 {"\x7F\"", "\x7F", true}};
    for (std::size_t plain = 0; plain < 40; ++plain) {
        std::string lead(plain, 'a');
        for (const Stop& s : stops) {
            std::string doc = "[\"" + lead + s.raw + ",\"tail\"]";
            if (!s.valid) {
                EXPECT_THROW(Json::Parse(doc), JsonParseException) << plain << " " << s.raw;
                continue;
            }
            JsonValue v = Json::Parse(doc);
            ASSERT_EQ(v.Items().size(), 2u) << plain << " " << s.raw;
            EXPECT_EQ(v.Items()[0].Text(), lead + s.decoded) << plain << " " << s.raw;
            // The second string shows that parsing went on at the right byte after the first one
            // closed.
            EXPECT_EQ(v.Items()[1].Text(), "tail");
        }
    }
    EXPECT_THROW(Json::Parse("\"" + std::string(100, 'a')), JsonParseException);  // unterminated
}
