#include <gtest/gtest.h>

#include "core/OfficeExceptions.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Text/Utf8.hpp"
#include "core/TextLimits.hpp"

using namespace Quvex::Office::Core;

TEST(TextLimits, ScalarLimitTable) {
    struct Case {
        std::string_view text;
        std::int32_t limit;
        bool exceeds;
    } cases[] = {
        {"", 0, false},        {"", -1, true},          {"abc", 3, false},     {"abc", 2, true},
        {"\xF0\x9F\x98\x80", 1, false}, {"\xF0\x9F\x98\x80", 0, true}, {"\xC3\xA9\xC3\xA9", 2, false},
        {"\xC3\xA9\xC3\xA9", 1, true},  {"a", -5, true},
        // U+FFFC, an element's mark, is no character of the text; a broken sequence is one.
        {"ab\xEF\xBF\xBC", 2, false}, {"\xEF\xBF\xBC\xEF\xBF\xBC", 0, false}, {"a\xEF\xBF\xBC" "b", 1, true},
        {"\xEF\xBF\xBD\xEF\xBF\xBC", 0, true}, {"ab\xEF\xBF", 2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextLimits::ExceedsUnicodeScalarLimit(c.text, c.limit), c.exceeds)
            << "text=" << c.text << " limit=" << c.limit;
}

TEST(Unicode, BlankUsesWhiteSpaceProperty) {
    EXPECT_TRUE(Unicode::IsBlank(""));
    EXPECT_TRUE(Unicode::IsBlank(" \t\r\n\xC2\xA0\xE3\x80\x80\xE2\x80\x8A"));
    EXPECT_FALSE(Unicode::IsBlank(" x "));
    // U+200B ZERO WIDTH SPACE is not White_Space.
    EXPECT_FALSE(Unicode::IsBlank("\xE2\x80\x8B"));
}

TEST(OfficeOptions, DefaultsAndSingleChange) {
    OfficeOptions d;
    EXPECT_EQ(d.MaxFrameBytes, 16777216);
    EXPECT_EQ(d.MaxUnitBytes, 8388608);
    EXPECT_EQ(d.MaxZipEntries, 10000);
    EXPECT_EQ(d.MaxCompressedBytes, 1073741824);
    EXPECT_EQ(d.MaxUncompressedBytes, 4294967296);
    EXPECT_EQ(d.MaxCompressionRatio, 100.0);
    EXPECT_EQ(d.MaxTextUnitChars, 1000000);
    EXPECT_EQ(d.MissingTranslationPolicy, "preserve");
    EXPECT_EQ(d.ExtraTranslationPolicy, "warn");
    OfficeOptions c = d;
    c.IncludeSlides = false;
    EXPECT_NE(c, d);
    c.IncludeSlides = true;
    EXPECT_EQ(c, d);
}

TEST(ExtensionMap, KeepsFirstInsertionOrderOnReplace) {
    ExtensionMap m;
    m.Set("b", "1");
    m.Set("a", std::nullopt);
    m.Set("b", "2");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first, "b");
    EXPECT_EQ(*m.begin()->second, "2");
    EXPECT_FALSE(m.Find("a")->has_value());
    EXPECT_EQ(m.Find("zz"), nullptr);
}

TEST(ExtensionMap, EqualityFollowsTheEntriesThroughCopiesAndMoves) {
    ExtensionMap source;
    source.Set("office.part", "word/document.xml");
    source.Set("office.area", "body");
    ExtensionMap copy = source;
    EXPECT_TRUE(copy == source);
    // A copy changed, and then changed back, by either side.
    copy.Set("office.area", "header");
    EXPECT_FALSE(copy == source);
    copy.Set("office.area", "body");
    EXPECT_TRUE(copy == source);
    ExtensionMap other = source;
    source.Set("office.extra", std::nullopt);
    EXPECT_FALSE(other == source);
    // What is moved out of is empty and equal to no map holding entries.
    ExtensionMap taken = other;
    ExtensionMap moved = std::move(taken);
    EXPECT_TRUE(moved == other);
    EXPECT_TRUE(taken.empty());
    EXPECT_FALSE(taken == moved);
    EXPECT_TRUE(taken == ExtensionMap());
    ExtensionMap assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned == other);
    EXPECT_FALSE(moved == assigned);
    // Maps built alike without copying are equal too.
    ExtensionMap alike;
    alike.Set("office.part", "word/document.xml");
    alike.Set("office.area", "body");
    EXPECT_TRUE(alike == other);
}

TEST(OfficeExceptions, QualifiedNamesAndInnerChain) {
    auto inner = std::make_exception_ptr(JsonParseException("bad number"));
    std::exception_ptr failures[] = {
        std::make_exception_ptr(OfficeException("a")),
        std::make_exception_ptr(OfficePackageException("b")),
        std::make_exception_ptr(OfficeUnsupportedPackageException("c")),
        std::make_exception_ptr(OfficeReinsertionException("d", inner)),
    };
    const char* expected[] = {
        "Quvex.Office.Core.OfficeException: a",
        "Quvex.Office.Core.OfficePackageException: b",
        "Quvex.Office.Core.OfficeUnsupportedPackageException: c",
        "Quvex.Office.Core.OfficeReinsertionException: d\n  caused by Quvex.Office.Core.JsonParseException: "
        "bad number",
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DescribeFailure(failures[i]), expected[i]);
    // Every family member is caught as the base.
    try {
        throw OfficeUnsupportedPackageException("x");
    } catch (const OfficeException& e) {
        EXPECT_EQ(e.QualifiedName(), "Quvex.Office.Core.OfficeUnsupportedPackageException");
    }
}

TEST(OfficeExceptions, IoExceptionCarriesOsCode) {
    auto e = MakeIoException("Cannot open", "/x", 2);
    EXPECT_EQ(e.Errno, 2);
    EXPECT_STREQ(e.what(), "Cannot open '/x': No such file or directory (os error 2)");
}
