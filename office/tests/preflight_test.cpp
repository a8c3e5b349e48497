#include <gtest/gtest.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;
using ZipTest::Archive;
using ZipTest::Entry;

namespace {

const char* kTypes = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";

template <typename E>
std::string FailureOf(const std::string& path, const OfficeOptions& o) {
    try {
        PackagePreflight::Inspect(path, o);
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other failure: ") + e.what();
    }
    return "passed";
}

// Only the directory is inspected, so declared sizes need no data behind them.
Entry Declared(const std::string& name, std::uint64_t compressed, std::uint64_t size) {
    Entry e;
    e.name = name;
    e.method = 8;
    e.compressed = std::string();
    e.declaredCompressed = compressed;
    e.declaredSize = size;
    return e;
}

}  // namespace

TEST(PackagePreflight, FingerprintIsSha256AndBoundedBeforeTheArchiveIsOpened) {
    ZipTest::TempDir dir;
    std::string abc = dir.File("abc", "abc");
    EXPECT_EQ(PackagePreflight::Fingerprint(abc, 3),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(PackagePreflight::Fingerprint(abc, 2), OfficePackageException);
    OfficeOptions o;
    o.MaxCompressedBytes = 10;
    // Not a ZIP file at all, but too large first.
    EXPECT_EQ(FailureOf<OfficePackageException>(dir.File("big", std::string(11, 'x')), o),
              "Office source exceeds max_compressed_bytes");
    EXPECT_THROW(PackagePreflight::Inspect(dir.File("ten", std::string(10, 'x')), o), ZipFormatException);
    // A file larger than one read chunk.
    std::string big(3 * 1024 * 1024 + 5, 'q');
    std::string p = dir.File("chunks", big);
    EXPECT_EQ(PackagePreflight::Fingerprint(p, static_cast<std::int64_t>(big.size())).size(), 7u + 64u);
    EXPECT_THROW(PackagePreflight::Fingerprint(p, static_cast<std::int64_t>(big.size()) - 1), OfficePackageException);
    EXPECT_THROW(PackagePreflight::Fingerprint(dir.Path("absent"), 100), IoException);
}

TEST(PackagePreflight, EntryChecksInDirectoryOrder) {
    ZipTest::TempDir dir;
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        OfficeOptions options;
        std::string expected;
    };
    auto named = [](std::string n) {
        Entry e;
        e.name = std::move(n);
        e.data = "<x/>";
        return e;
    };
    auto encrypted = named("word/secret.xml");
    encrypted.flags = 1;
    OfficeOptions three;
    three.MaxZipEntries = 3;
    std::vector<Case> cases;
    cases.push_back({"three entries pass", {named("[Content_Types].xml"), named("a.xml"), named("b.xml")}, three, "passed"});
    cases.push_back({"four entries",
                     {named("/bad"), named("[Content_Types].xml"), named("a.xml"), named("b.xml")},
                     three,
                     "Office package has too many ZIP entries"});
    for (const char* bad : {"/word/document.xml", "word\\document.xml", "word//document.xml", "word/./document.xml",
                            "word/../word/document.xml", "word/", "../x.xml"})
        cases.push_back({bad, {named("[Content_Types].xml"), named(bad)}, {}, std::string("Unsafe Office ZIP entry name: ") + bad});
    cases.push_back({"duplicate",
                     {named("[Content_Types].xml"), named("word/document.xml"), named("word/document.xml")},
                     {},
                     "Duplicate Office ZIP entry: word/document.xml"});
    cases.push_back({"case differs",
                     {named("[Content_Types].xml"), named("word/document.xml"), named("Word/document.xml")},
                     {},
                     "Duplicate Office ZIP entry: Word/document.xml"});
    for (const char* bad : {"", "C:/evil.txt", "c:evil.txt"})
        cases.push_back({bad, {named("[Content_Types].xml"), named(bad)}, {}, std::string("Unsafe Office ZIP entry name: ") + bad});
    cases.push_back({"colon later passes", {named("[Content_Types].xml"), named("word/a:b.xml")}, {}, "passed"});
    cases.push_back({"encrypted before unsafe",
                     {named("[Content_Types].xml"), encrypted, named("a//b")},
                     {},
                     "Encrypted Office packages are not supported"});
    for (const char* macro : {"word/VBAPROJECT.BIN", "xl/vbaProject.bin", "vbaproject.bin"})
        cases.push_back({macro, {named("[Content_Types].xml"), named(macro)}, {}, "Macro-enabled Office packages are not supported"});
    cases.push_back({"not a macro", {named("[Content_Types].xml"), named("word/vbaProject.bin.txt")}, {}, "passed"});
    cases.push_back({"ratio 100 passes", {named("[Content_Types].xml"), Declared("m.bin", 1000, 100000)}, {}, "passed"});
    cases.push_back({"ratio above 100",
                     {named("[Content_Types].xml"), Declared("m.bin", 1000, 100001)},
                     {},
                     "Suspicious compression ratio in Office ZIP entry: m.bin"});
    cases.push_back({"empty stored entry", {named("[Content_Types].xml"), Declared("e.bin", 0, 0)}, {}, "passed"});
    cases.push_back({"zero compressed, no ratio", {named("[Content_Types].xml"), Declared("z.bin", 0, 5000)}, {}, "passed"});
    OfficeOptions small;
    small.MaxCompressedBytes = 5000;
    small.MaxUncompressedBytes = 20000;
    cases.push_back({"compressed total", {named("[Content_Types].xml"), Declared("a", 3000, 3000), Declared("b", 3000, 3000)}, small,
                     "Office package exceeds max_compressed_bytes"});
    cases.push_back({"uncompressed total", {named("[Content_Types].xml"), Declared("a", 100, 10000), Declared("b", 100, 10001)}, small,
                     "Office package exceeds max_uncompressed_bytes"});
    cases.push_back({"no content types", {named("word/document.xml")}, {}, "Office package is missing [Content_Types].xml"});
    cases.push_back({"content types in other case", {named("[content_types].xml")}, {}, "Office package is missing [Content_Types].xml"});

    for (auto& c : cases) {
        Archive a;
        for (auto& e : c.entries) a.Add(e);
        std::string path = dir.File("p.zip", a.Bytes());
        std::string got = FailureOf<OfficeException>(path, c.options);
        EXPECT_EQ(got, c.expected) << c.label;
    }
}

TEST(PackagePreflight, EntryNameWithNulIsShownWhole) {
    ZipTest::TempDir dir;
    Archive a;
    const std::string name("word/a\0b.xml", 12);
    a.Add("[Content_Types].xml", kTypes).Add(name, "<x/>");
    std::string path = dir.File("nul.zip", a.Bytes());
    try {
        PackagePreflight::Inspect(path, {});
        ADD_FAILURE() << "accepted";
    } catch (const OfficePackageException& e) {
        EXPECT_EQ(e.Message(), "Unsafe Office ZIP entry name: " + name);
        EXPECT_STREQ(e.what(), "Unsafe Office ZIP entry name: word/a\\0b.xml");
        EXPECT_EQ(DescribeFailure(std::current_exception()),
                  "Quvex.Office.Core.OfficePackageException: Unsafe Office ZIP entry name: word/a\\0b.xml");
    }
    // Inner failures keep their whole text too.
    auto inner = std::make_exception_ptr(ZipFormatException(std::string("bad \0 entry", 11)));
    EXPECT_EQ(DescribeFailure(std::make_exception_ptr(OfficeException(std::string("x\0y", 3), inner))),
              "Quvex.Office.Core.OfficeException: x\\0y\n  caused by Quvex.Office.Core.ZipFormatException: bad \\0 entry");
}

TEST(PackagePreflight, NamesAreKeptExactlyAsStored) {
    ZipTest::TempDir dir;
    Archive a;
    a.Add("[Content_Types].xml", kTypes).Add("word/document.xml", "<w/>").Add("media/\xC3\xA9.png", "x", 0);
    std::string path = dir.File("ok.zip", a.Bytes());
    PackageInfo info = PackagePreflight::Inspect(path, {});
    EXPECT_EQ(std::vector<std::string_view>(info.Names.begin(), info.Names.end()),
              (std::vector<std::string_view>{"[Content_Types].xml", "word/document.xml", "media/\xC3\xA9.png"}));
    EXPECT_EQ(info.Fingerprint, PackagePreflight::Fingerprint(path, INT64_MAX));
    EXPECT_EQ(PackagePreflight::NormalizePartName("a/b/../c"), "a/c");
    EXPECT_EQ(PackagePreflight::NormalizePartName(".."), "");
    EXPECT_EQ(PackagePreflight::NormalizePartName(std::string_view("a\0b", 3)), "");
}
