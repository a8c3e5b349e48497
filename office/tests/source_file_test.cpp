/*
 * Checks that a SourceFile, once scanned, yields the scanned bytes or fails with one particular
 * IoException, even when the file is overwritten behind its open descriptor. The first test works
 * on the bare file: scan, change it in place, then read and scan again with the same object. The
 * second goes through extraction and reinsertion of a DOCX package, overwriting it between the
 * first pass and the use of its contents. The order is what matters: the change has to come after
 * the first pass, which sets what later reads are compared with.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Io/PendingOutput.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Reinsertion/OfficeReinserter.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;

namespace {
// Writes into the file that is already open elsewhere: same inode, no rename.
void WriteInPlace(const std::string& path, const std::string& bytes, off_t at = 0) {
    // No O_TRUNC, so bytes outside the written range and the file's length stay as they were
    // unless the write runs past the end.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The whole message is compared, path included, so an I/O error of another kind, or one naming
// another file, does not pass for a detected change.
bool IsChange(const IoException& e, const std::string& path) {
    return e.Message() == "Cannot read '" + path + "': the file changed while it was read";
}

// A DOCX package with stored entries, so two texts of one length give packages of one length.
std::string StoredDocx(const std::string& text) {
    // The three blocks of padding stand before word/document.xml, so the text that differs between
    // two packages lies beyond the first blocks of the file.
    ZipTest::Archive a;
    a.Add("[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
          "PartName=\"/word/document.xml\" ContentType=\"" + std::string(OoxmlPackage::DocxMainContentType) +
              "\"/></Types>", 0)
        .Add("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"word/document.xml\"/></Relationships>", 0)
        .Add("word/media/pad.bin", std::string(3 * SourceFile::BlockSize, 'z'), 0)
        .Add("word/document.xml",
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
             "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:body></w:document>", 0);
    return a.Bytes();
}
}  // namespace

TEST(SourceFile, ReadsAfterTheFirstScanGiveTheScannedBytesOrFail) {
    const std::string original = [] {
        std::string s;
        // The letters run from 'a' to 'w' and never include '#', so writing '#' is a real change
        // at whatever offset it lands.
        for (std::size_t i = 0; i < 3 * SourceFile::BlockSize + 100; ++i) s.push_back(static_cast<char>('a' + i % 23));
        return s;
    }();
    // The offsets below count on a block of 65536 bytes: 3 * 65536 + 7 falls in the 100-byte tail,
    // 70000 cuts inside the second block, and 3 * 65536 + 100 is exactly the end of the file.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        bool readFails;  // a read of the whole scanned range
        bool rescanFails;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, false, false},
        {"one byte in the last block", [](const std::string& p) { WriteInPlace(p, "#", 3 * 65536 + 7); }, true, true},
        {"one byte in the first block", [](const std::string& p) { WriteInPlace(p, "#", 5); }, true, true},
        {"the same byte written again", [&](const std::string& p) { WriteInPlace(p, original.substr(9, 1), 9); },
         false, false},
        {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 70000), 0); }, true, true},
        // Bytes past the scanned end are not the package's: reads stop where the scan did.
        {"grown", [](const std::string& p) { WriteInPlace(p, "tail", 3 * 65536 + 100); }, false, true},
    };
    ZipTest::TempDir dir;
    for (const auto& c : cases) {
        // The file is written afresh for each case, so no change carries over to the next one.
        std::string path = dir.File("f.bin", original);
        SourceFile f = SourceFile::Open(path);
        std::string scanned;
        f.Scan(1 << 20, [&](const unsigned char* d, std::size_t n) { scanned.append(reinterpret_cast<const char*>(d), n); });
        ASSERT_EQ(scanned, original);
        c.change(path);
        // Ten bytes more than were scanned: in the "grown" case the four added bytes would fit, so
        // the returned count shows that the read stopped at the scanned end.
        std::string read(original.size() + 10, '\0');
        try {
            std::size_t n = f.ReadAt(read.data(), read.size(), 0);
            read.resize(n);
            EXPECT_FALSE(c.readFails) << c.what;
            EXPECT_EQ(read, original) << c.what;
        } catch (const IoException& e) {
            EXPECT_TRUE(c.readFails) << c.what;
            EXPECT_TRUE(IsChange(e, path)) << e.what();
        }
        try {
            // The rescan runs on the same object even after a failed read, and with another size
            // than the first scan, so the result cannot hang on asking for the same pieces.
            f.Scan(4096, [](const unsigned char*, std::size_t) {});
            EXPECT_FALSE(c.rescanFails) << c.what;
        } catch (const IoException& e) {
            EXPECT_TRUE(c.rescanFails) << c.what;
            EXPECT_TRUE(IsChange(e, path)) << e.what();
        }
    }
}

TEST(SourceFile, PackageWrittenInPlaceAfterItsFingerprintIsRefused) {
    // Another package of the same length written over the opened file: without the check its units
    // would go out under the first file's fingerprint.
    ZipTest::TempDir dir;
    // Both words have six letters; with equal sizes the file's length cannot give the change away.
    const std::string first = StoredDocx("opened"), second = StoredDocx("change");
    ASSERT_EQ(first.size(), second.size());
    OfficeOptions o;

    std::string path = dir.File("d.docx", first);
    StreamingExtractionResult r = OfficeExtractor().ExtractStreaming(SourceFile::Open(path), "docx", o);
    WriteInPlace(path, second);
    try {
        // The overwrite falls between the return of ExtractStreaming and the first unit, so the
        // failure is due here, before a unit of the second package comes out.
        auto u = r.Units->Next();
        ADD_FAILURE() << (u ? u->Source : "no unit");
    } catch (const IoException& e) {
        EXPECT_TRUE(IsChange(e, path)) << e.what();
    }

    // Reinsertion: the package is checked once more by the request's own preflight.
    path = dir.File("r.docx", first);
    // Kept in a variable because the inspection and the reinsertion must share one opened file;
    // opening the path again would simply accept the second package.
    SourceFile source = SourceFile::Open(path);
    PackagePreflight::Inspect(source, o);
    WriteInPlace(path, second);
    std::string out = dir.Path("out.docx");
    {
        PendingOutput pending = PendingOutput::Prepare(out);
        TranslationMap t;
        t["docx:body:p/0"] = "x";
        try {
            OfficeReinserter::ReinsertToTemporary(source, pending, "docx", t, o);
            ADD_FAILURE() << "reinserted";
        } catch (const IoException& e) {
            EXPECT_TRUE(IsChange(e, path)) << e.what();
        }
    }
    // Looked at after the pending output has gone out of scope. lstat does not follow links, so
    // even a dangling link left under that name would count as output.
    struct stat st {};
    EXPECT_NE(::lstat(out.c_str(), &st), 0);

    // Unchanged, the same steps give the opened file's units.
    path = dir.File("u.docx", first);
    // The counterpart to the refusals: without an overwrite the same calls succeed, so the
    // exceptions above come from the change.
    r = OfficeExtractor().ExtractStreaming(SourceFile::Open(path), "docx", o);
    auto u = r.Units->Next();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Source, "opened");
}
