/*
 * These tests check zip reading, zip writing and the CRC-32 by round trip. Archives put together
 * by the ZipTest builder are saved in a temporary directory and opened with ZipReader, while
 * ZipWriter output is closed, reopened with ZipReader and, where the tool exists, also tested by
 * unzip as an independent judge. Bodies come from a seeded generator, so a test can produce the
 * expected text a second time instead of keeping it. The last two tests compare Crc32 with zlib
 * and bound the heap held per entry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <zlib.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/Crc32.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Packaging/ZipWriter.hpp"
#include "heap_in_use.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;
using ZipTest::Archive;
using ZipTest::Entry;

namespace {

// Drains the entry's stream until Read returns 0 and returns the decoded bytes. Errors from
// opening and from reading both leave through here, so tests can expect a ZipFormatException from
// one call whichever step detects the fault. The enforce flag goes straight to OpenEntry; with
// false, a wrong size is still reported, but with a different message.
std::string ReadAll(const ZipReader& zip, const ZipEntry& e, bool enforce = true) {
    auto s = zip.OpenEntry(e, enforce);
    std::string out;
    char buf[777];  // odd size: exercises partial reads
    for (std::size_t n; (n = s->Read(buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

// Builds exactly n bytes of markup-like text that deflate shrinks well. The same n and seed give
// the same result, which is what lets the tests call it again for the expected value.
std::string Text(std::size_t n, unsigned seed = 1) {
    std::string s;
    s.reserve(n);
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "<w:t>", "</w:t>", "\n"};
    while (s.size() < n) {
        // Unsigned arithmetic wraps, so the sequence is well defined. The pick uses the bits from
        // 16 up because the low bits of such a generator repeat after short cycles. The divisor 7
        // must match the number of words in the table.
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 7];
    }
    // The loop can overshoot by part of the last word, which is cut off here.
    s.resize(n);
    return s;
}

}  // namespace

TEST(ZipReader, ReadsEntriesInDirectoryOrderWithRawNamesAndDuplicates) {
    ZipTest::TempDir dir;
    Archive a;
    // The explicit length 3 matters: built from the literal alone, the string would end at the
    // leading NUL and be empty. The two entries named b.xml have different bodies, so a mix-up
    // between them shows.
    a.Add("b.xml", Text(5000), 8).Add("a.bin", std::string("\0\1\2", 3), 0).Add("b.xml", "second", 0);
    Entry odd;
    // The byte 0xFF cannot occur in UTF-8. RawName has to keep it, while Name shows the three
    // bytes of U+FFFD in its place.
    odd.name = "bad\xFFname";
    odd.data = "x";
    a.Add(odd);
    Entry desc;
    desc.name = "descriptor.xml";
    desc.data = Text(3000, 7);
    desc.descriptor = true;
    a.Add(desc);
    ZipReader zip(dir.File("t.zip", a.Bytes()));
    const auto& es = zip.Entries();
    // An ASSERT rather than an EXPECT, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(es.size(), 5u);
    EXPECT_EQ(es[0].Name, "b.xml");
    EXPECT_EQ(es[1].Name, "a.bin");
    EXPECT_EQ(es[2].Name, "b.xml");
    EXPECT_EQ(es[3].RawName, "bad\xFFname");
    EXPECT_EQ(es[3].Name, "bad\xEF\xBF\xBDname");
    // Comparing addresses shows that Find returns the first of two entries with the same name, and
    // a pointer into Entries() itself. The next check fixes that lookup is case-sensitive.
    EXPECT_EQ(zip.Find("b.xml"), &es[0]);
    EXPECT_EQ(zip.Find("B.xml"), nullptr);
    EXPECT_EQ(ReadAll(zip, es[0]), Text(5000));
    EXPECT_EQ(ReadAll(zip, es[1]), std::string("\0\1\2", 3));
    EXPECT_EQ(ReadAll(zip, es[2]), "second");
    EXPECT_EQ(ReadAll(zip, es[4]), Text(3000, 7));
    EXPECT_EQ(es[0].DosTime, 0x6B2D);
    EXPECT_EQ(es[0].DosDate, 0x5A8F);
    // The high 16 bits hold the Unix mode: 0x81A4 is octal 100644, a regular file with rw-r--r--.
    EXPECT_EQ(es[0].ExternalAttributes, 0x81A40000u);
}

TEST(ZipReader, Zip64RecordsAndExtrasWithSmallValues) {
    ZipTest::TempDir dir;
    Archive a;
    a.zip64End = true;
    a.prefix = "";
    Entry e;
    e.name = "word/document.xml";
    e.data = Text(20000, 3);
    // A size of 20000 would fit the ordinary 32-bit fields, so the reader has to follow the zip64
    // extra because it is there, not because the number is large. The plain entry after it checks
    // that both forms can share one archive.
    e.zip64 = true;
    a.Add(e).Add("plain.txt", "hello", 0);
    ZipReader zip(dir.File("z.zip", a.Bytes()));
    ASSERT_EQ(zip.Entries().size(), 2u);
    EXPECT_EQ(zip.Entries()[0].UncompressedSize, 20000u);
    EXPECT_EQ(ReadAll(zip, zip.Entries()[0]), Text(20000, 3));
    EXPECT_EQ(ReadAll(zip, zip.Entries()[1]), "hello");
}

TEST(ZipReader, LyingSizesAndCrcFail) {
    ZipTest::TempDir dir;
    struct Case {
        const char* label;
        Entry entry;
        bool enforce;
        const char* message;
    };
    // Each entry really holds 4000 bytes. A nullopt adds no lie about that field, so a case fails
    // for the one value it sets.
    auto make = [](int method, std::optional<std::uint64_t> size, std::optional<std::uint32_t> crc) {
        Entry e;
        e.name = "p.xml";
        e.data = Text(4000, 9);
        e.method = method;
        e.declaredSize = size;
        e.declaredCrc = crc;
        return e;
    };
    // With 4000 real bytes, a declared 100 stops an enforced read as soon as the data runs over,
    // giving "exceeds". A declared 5000 is noticed only when the stream ends short, giving "does
    // not match". With enforce false the read goes past 100 and the comparison is made at the end.
    std::vector<Case> cases = {
        {"deflate longer than declared", make(8, 100, std::nullopt), true, "exceeds its declared size"},
        {"stored longer than declared", make(0, 100, std::nullopt), true, "exceeds its declared size"},
        {"deflate shorter than declared", make(8, 5000, std::nullopt), true, "does not match its declared size"},
        {"unbounded read still checks size", make(8, 100, std::nullopt), false, "does not match its declared size"},
        {"bad crc deflate", make(8, std::nullopt, 0x12345678), true, "CRC-32"},
        {"bad crc stored", make(0, std::nullopt, 0x12345678), false, "CRC-32"},
    };
    for (const auto& c : cases) {
        Archive a;
        a.Add(c.entry);
        ZipReader zip(dir.File("lie.zip", a.Bytes()));
        // Caught by hand rather than with EXPECT_THROW because the message is checked too: it must
        // name the kind of mismatch and the entry concerned.
        try {
            ReadAll(zip, zip.Entries()[0], c.enforce);
            ADD_FAILURE() << c.label << ": no failure";
        } catch (const ZipFormatException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("p.xml"), std::string::npos) << c.label;
        }
        // A copy reads the entry through first: the lie is refused, not passed on.
        std::filesystem::remove(dir.Path("copy.zip"));
        // ZipWriter refuses a path that already exists, so the file left by the previous case must
        // be removed before this line. On the first pass there is nothing to remove, which
        // std::filesystem::remove does not treat as an error.
        ZipWriter w(dir.Path("copy.zip"));
        EXPECT_THROW(w.CopyEntry(zip, zip.Entries()[0]), ZipFormatException) << c.label;
    }
}

TEST(ZipReader, TruncatedOrCorruptDataFails) {
    ZipTest::TempDir dir;
    Entry cut;
    cut.name = "cut.xml";
    cut.data = Text(30000, 4);
    // Only the first 200 bytes of the deflate stream are kept, so it breaks off before its final
    // block ends.
    cut.compressed = ZipTest::RawDeflate(cut.data).substr(0, 200);
    Entry junk;
    junk.name = "junk.xml";
    junk.data = "whatever";
    // The low three bits of the first 0xFF byte read as a final block of type 3, which deflate
    // reserves, so inflating fails at once.
    junk.compressed = std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
    Entry method;
    method.name = "bzip.xml";
    // Method 12 is bzip2 in the zip format. In the next entry, flag bit 0 marks the data as
    // encrypted.
    method.method = 12;
    method.compressed = "BZh";
    Entry enc;
    enc.name = "secret.xml";
    enc.data = "x";
    enc.flags = 1;
    Archive a;
    a.Add(cut).Add(junk).Add(method).Add(enc);
    ZipReader zip(dir.File("bad.zip", a.Bytes()));
    // The archive itself must open: its directory is sound, and a bad entry is refused only when
    // it is read. One damaged entry therefore does not block access to the others.
    for (const auto& e : zip.Entries()) EXPECT_THROW(ReadAll(zip, e), ZipFormatException) << e.Name;
}

TEST(ZipReader, RefusesWhatIsNotAnArchive) {
    ZipTest::TempDir dir;
    Archive good;
    good.Add("a.xml", "<a/>");
    std::string bytes = good.Bytes();
    Archive forged;
    forged.Add("a.xml", "<a/>");
    forged.forgedCount = 60000;  // far more than the directory can hold
    // The truncated case joins the first 30 bytes to the last 22, the length of an end record
    // without a comment. That record survives, but the directory it describes has been cut out
    // from between.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "this is not a zip file at all, just some text that is long enough"},
        {"truncated directory", bytes.substr(0, 30) + bytes.substr(bytes.size() - 22)},
        {"forged count", forged.Bytes()},
    };
    for (const auto& [label, data] : cases)
        EXPECT_THROW(ZipReader(dir.File("x.zip", data)), ZipFormatException) << label;
    // A file that cannot be opened is an IoException, distinct from the ZipFormatException for one
    // whose content is wrong.
    EXPECT_THROW(ZipReader(dir.Path("missing.zip")), IoException);
}

TEST(ZipWriter, CopiesNamesTimesAttributesAndPassesUnzip) {
    ZipTest::TempDir dir;
    Archive a;
    Entry e1;
    e1.name = "word/document.xml";
    e1.data = Text(70000, 5);
    e1.time = 0x1234;
    e1.date = 0x4321;
    e1.attrs = 0x81ED0000;  // -rwxr-xr-x
    Entry e2;
    e2.name = "media/\xC3\xA9t\xC3\xA9.png";
    e2.data = std::string(1000, '\x89');
    e2.method = 0;
    e2.madeBy = 0x0014;  // DOS host
    e2.attrs = 0x20;
    Entry e3;
    e3.name = "raw\xFE.bin";
    e3.data = "";
    // Compressed harder than the writer would, and written with a data descriptor.
    Entry e4;
    e4.name = "media/dense.bin";
    e4.data = Text(50000, 6);
    e4.compressed = ZipTest::RawDeflate(e4.data, 9);
    e4.descriptor = true;
    a.Add(e1).Add(e2).Add(e3).Add(e4);
    ZipReader src(dir.File("src.zip", a.Bytes()));
    std::string out = dir.Path("out.zip");
    {
        // The inner scope destroys the writer before the result is opened for reading. Close comes
        // first and is explicit, so the output is finished by then.
        ZipWriter w(out);
        for (const auto& e : src.Entries()) w.CopyEntry(src, e);
        w.Close();
    }
    ZipReader copy(out);
    ASSERT_EQ(copy.Entries().size(), 4u);
    // Returns the entry's bytes as they lie in the archive, without inflating them. Comparing
    // these proves that the copy was not recompressed, which equal decoded text alone would not.
    auto stored = [](const ZipReader& zip, const ZipEntry& e) {
        auto in = zip.OpenCompressed(e);
        std::string out;
        char buf[999];
        for (std::size_t n; (n = in->Read(buf, sizeof buf)) > 0;) out.append(buf, n);
        return out;
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto &s = src.Entries()[i], &c = copy.Entries()[i];
        EXPECT_EQ(c.RawName, s.RawName);
        EXPECT_EQ(c.DosTime, s.DosTime);
        EXPECT_EQ(c.DosDate, s.DosDate);
        EXPECT_EQ(c.ExternalAttributes, s.ExternalAttributes);
        // Only the high byte, the host system, has to survive, since it decides how the external
        // attributes are read. The low byte is a version number and may differ.
        EXPECT_EQ(c.VersionMadeBy >> 8, s.VersionMadeBy >> 8);
        // The data as it was stored: nothing is compressed again.
        EXPECT_EQ(c.Method, s.Method);
        EXPECT_EQ(c.Crc32, s.Crc32);
        EXPECT_EQ(c.CompressedSize, s.CompressedSize);
        EXPECT_EQ(c.UncompressedSize, s.UncompressedSize);
        EXPECT_EQ(stored(copy, c), stored(src, s));
        EXPECT_EQ(ReadAll(copy, c), ReadAll(src, s));
    }
    EXPECT_EQ(copy.Entries()[3].Flags & 0x0008, 0);  // sizes in the local header, no descriptor
    EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(dir.Path("src.zip")));
    EXPECT_EQ(copy.Entries()[1].Flags & 0x0800, 0x0800);  // valid UTF-8 name
    EXPECT_EQ(copy.Entries()[2].Flags & 0x0800, 0);       // raw bytes, not UTF-8
    // The braces are needed: written with parentheses, the statement would declare a new variable
    // named out instead of constructing a writer from the path.
    EXPECT_THROW(ZipWriter{out}, IoException);           // never over an existing file
    if (ZipTest::HaveTool("unzip")) {
        // Starting at -1 means that a status which is never filled in fails the check instead of
        // passing as 0.
        int st = -1;
        ZipTest::Run("unzip -tqq '" + out + "' >/dev/null 2>&1", &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(ZipTest::Run("unzip -p '" + out + "' word/document.xml"), Text(70000, 5));
    }
}

// An entry made from a source's keeps what was changed on it, and names taken back out (an
// abandoned entry, one written again stored) leave those of the entries around them whole.
TEST(ZipWriter, EntryMadeFromASourceKeepsWhatWasChangedOnIt) {
    ZipTest::TempDir dir;
    Archive a;
    Entry e1;
    e1.name = "ppt/slides/slide1.xml";
    e1.data = Text(3000, 7);
    e1.time = 0x1234;
    e1.date = 0x4321;
    e1.attrs = 0x81A40000;
    e1.madeBy = 0x0314;
    Entry e2;
    e2.name = "raw\xFE.xml";  // shown decoded, written raw
    e2.data = Text(500, 8);
    a.Add(e1).Add(e2);
    ZipReader src(dir.File("src.zip", a.Bytes()));
    // The source reader is declared ahead of the writer and so outlives it. Entries made by From
    // can keep pointing at the source, as the Source member cleared in the last case shows.
    const ZipEntry& s1 = src.Entries()[0];
    // Each case alters one aspect of a fresh entry made from the same source. A rename sets
    // RawName and Name together because both are compared after the round trip. The lambdas
    // capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* label;
        void (*change)(ZipWriteEntry&);
    } cases[] = {
        {"unchanged", [](ZipWriteEntry&) {}},
        {"raw name", [](ZipWriteEntry& e) { e.RawName = e.Name = "ppt/slides/slide9.xml"; }},
        {"time", [](ZipWriteEntry& e) { e.DosTime = 0x0777; }},
        {"date", [](ZipWriteEntry& e) { e.DosDate = 0x0888; }},
        {"attributes", [](ZipWriteEntry& e) { e.ExternalAttributes = 0x20; }},
        {"host", [](ZipWriteEntry& e) { e.VersionMadeBy = 0x0014; }},
        {"no source", [](ZipWriteEntry& e) { e.Source = nullptr; e.RawName = e.Name = "other.xml"; }},
    };
    std::vector<ZipWriteEntry> wanted;
    const std::string out = dir.Path("out.zip");
    {
        ZipWriter w(out);
        // A body of 4000 equal bytes would have to take at least 2667 bytes deflated to stay
        // within 1.5. It takes far fewer, hence the check below that each method is 0.
        w.LimitCompressionRatio(1.5);  // each entry deflates past it and is written again stored
        const std::string body(4000, 'a');
        for (const Case& c : cases) {
            // Names of an entry of its own, then taken back out.
            ZipWriteEntry gone;
            gone.RawName = gone.Name = std::string("abandoned/") + c.label;
            // BeginEntry is followed by AbandonEntry in place of EndEntry. The abandoned name must
            // vanish without disturbing the names recorded before and after it.
            w.BeginEntry(gone);
            w.AbandonEntry();
            ZipWriteEntry e = ZipWriteEntry::From(s1);
            c.change(e);
            w.WriteEntry(e, [&](WriteStream& s) { s.Write(body.data(), body.size()); });
            wanted.push_back(e);
        }
        ZipWriteEntry decoded = ZipWriteEntry::From(src.Entries()[1]);
        w.WriteEntry(decoded, [&](WriteStream& s) { s.Write(e2.data.data(), e2.data.size()); });
        wanted.push_back(decoded);
        w.Close();
        // Seven cases plus the decoded entry make 8; the seven abandoned entries must not be
        // counted.
        ASSERT_EQ(w.EntryCount(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(w.EntryAt(i).Name, wanted[i].Name) << i;
    }
    ZipReader copy(out);
    ASSERT_EQ(copy.Entries().size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const ZipEntry& c = copy.Entries()[i];
        const ZipWriteEntry& e = wanted[i];
        const char* label = i < std::size(cases) ? cases[i].label : "decoded";
        EXPECT_EQ(c.RawName, e.RawName) << label;
        EXPECT_EQ(c.Name, e.Name) << label;
        EXPECT_EQ(c.DosTime, e.DosTime) << label;
        EXPECT_EQ(c.DosDate, e.DosDate) << label;
        EXPECT_EQ(c.ExternalAttributes, e.ExternalAttributes) << label;
        EXPECT_EQ(c.VersionMadeBy >> 8, e.VersionMadeBy >> 8) << label;
        EXPECT_EQ(c.Method, 0) << label;
        EXPECT_EQ(ReadAll(copy, c), i < std::size(cases) ? std::string(4000, 'a') : e2.data) << label;
    }
}

TEST(ZipWriter, UsesZip64RecordsPastSixtyFiveThousandEntries) {
    ZipTest::TempDir dir;
    std::string out = dir.Path("many.zip");
    {
        ZipWriter w(out);
        // The ordinary end record counts entries in 16 bits, which stops at 65535. With 65536
        // entries the count no longer fits and the zip64 records are required.
        for (int i = 0; i < 65536; ++i) {
            ZipWriteEntry e;
            e.RawName = std::string("f").append(std::to_string(i));
            w.BeginEntry(e);
            std::string body = std::to_string(i);
            w.EntryStream().Write(body.data(), body.size());
            w.EndEntry();
        }
        w.Close();
    }
    ZipReader r(out);
    ASSERT_EQ(r.Entries().size(), 65536u);
    EXPECT_EQ(ReadAll(r, r.Entries()[65535]), "65535");
    if (ZipTest::HaveTool("unzip")) {
        int st = -1;
        ZipTest::Run("unzip -tqq '" + out + "' >/dev/null 2>&1", &st);
        EXPECT_EQ(st, 0);
    }
}

TEST(ZipWriter, ReservesZip64LocalSizesForHugeHints) {
    ZipTest::TempDir dir;
    std::string out = dir.Path("hint.zip");
    {
        ZipWriter w(out);
        ZipWriteEntry big;
        big.RawName = "big.xml";
        // 0x100000000 is 4294967296, one more than a 32-bit size field can hold. The body is only
        // 100000 bytes, so the test covers the wide layout without writing gigabytes; the small
        // entry after it shows that the following offsets still agree.
        big.SizeHint = 0x100000000ull;  // the bound, not the real size
        w.BeginEntry(big);
        std::string body = Text(100000, 11);
        w.EntryStream().Write(body.data(), body.size());
        w.EndEntry();
        ZipWriteEntry small;
        small.RawName = "small.txt";
        w.BeginEntry(small);
        w.EntryStream().Write("ok", 2);
        w.EndEntry();
        w.Close();
    }
    ZipReader r(out);
    ASSERT_EQ(r.Entries().size(), 2u);
    EXPECT_EQ(ReadAll(r, r.Entries()[0]), Text(100000, 11));
    EXPECT_EQ(ReadAll(r, r.Entries()[1]), "ok");
    if (ZipTest::HaveTool("unzip")) {
        int st = -1;
        ZipTest::Run("unzip -tqq '" + out + "' >/dev/null 2>&1", &st);
        EXPECT_EQ(st, 0);
    }
}

TEST(ZipWriter, StoresWhatDeflatesPastTheRatioLimitAndKeepsTheDirectoryOrder) {
    ZipTest::TempDir dir;
    std::string out = dir.Path("ratio.zip");
    // Blank data compresses about a thousandfold: in the write buffer still, and far past it.
    const std::vector<std::pair<std::string, std::string>> data = {
        {"text.xml", Text(70000, 3)}, {"small-blank.bin", std::string(20000, '\0')},
        {"big-blank.bin", std::string(3 << 20, '\0')}, {"late.xml", Text(5000, 4)}, {"empty", ""}};
    std::vector<ZipWriter::Written> reported;
    {
        ZipWriter w(out);
        w.LimitCompressionRatio(100);
        // The empty entry, index 4, is written before late.xml, index 3, so the writing order
        // differs from the order of data.
        for (std::size_t i : {0u, 1u, 2u, 4u, 3u}) {
            ZipWriteEntry e;
            e.RawName = data[i].first;
            w.WriteEntry(e, [&](WriteStream& s) { s.Write(data[i].second.data(), data[i].second.size()); });
        }
        // The list is text, small-blank, big-blank, empty, late. Moving the last to index 3 pushes
        // empty to 4, which restores the order of data.
        w.MoveLastEntryTo(3);  // written last, listed in its place
        w.Close();
        // Taken after the move, so the writer's own report must follow the directory order and
        // give the same sizes as the reader.
        reported = w.Entries();
    }
    ZipReader r(out);
    ASSERT_EQ(r.Entries().size(), data.size());
    ASSERT_EQ(reported.size(), data.size());
    std::vector<int> methods;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const ZipEntry& e = r.Entries()[i];
        EXPECT_EQ(e.Name, data[i].first);
        EXPECT_EQ(ReadAll(r, e), data[i].second);
        EXPECT_EQ(reported[i].Name, e.Name);
        EXPECT_EQ(reported[i].Compressed, e.CompressedSize);
        EXPECT_EQ(reported[i].Uncompressed, e.UncompressedSize);
        // Guards the division against an entry that takes up no bytes.
        if (e.CompressedSize > 0) {
            EXPECT_LE(double(e.UncompressedSize) / double(e.CompressedSize), 100.0) << e.Name;
        }
        methods.push_back(e.Method);
    }
    // At a limit of 100, the 20000 blank bytes would need at least 200 deflated and the 3145728 at
    // least 31458. Both shrink much further, so they are stored as method 0. Text stays well below
    // the limit, and an empty entry has no ratio to exceed.
    EXPECT_EQ(methods, (std::vector<int>{8, 0, 0, 8, 8}));
    if (ZipTest::HaveTool("unzip")) {
        int st = -1;
        ZipTest::Run("unzip -tqq '" + out + "' >/dev/null 2>&1", &st);
        EXPECT_EQ(st, 0);
    }
}

// The folded CRC against zlib's own: every length around the 16- and 64-byte steps, unaligned
// starts, arbitrary running values, and a run of many blocks.
TEST(Crc32, MatchesZlibForEveryLengthStartAndRunningValue) {
    // The fixed seed makes a failure repeat with the same data and running values.
    std::mt19937 random(7);
    std::vector<unsigned char> data(1 << 20);
    for (auto& c : data) c = static_cast<unsigned char>(random());
    // Lengths up to 300 pass through four full 64-byte blocks and the remainders on either side of
    // each step. Even from start 15 the range stays inside the buffer.
    for (std::size_t size = 0; size <= 300; ++size) {
        for (std::size_t start : {0, 1, 7, 15}) {
            // A non-zero starting value stands for a CRC carried over from an earlier piece, as
            // happens when data arrives in chunks.
            const std::uint32_t running = random();
            const unsigned char* p = data.data() + start;
            ASSERT_EQ(Crc32(running, p, size), static_cast<std::uint32_t>(crc32_z(running, p, size)))
                << "size " << size << ", start " << start;
        }
    }
    EXPECT_EQ(Crc32(0, data.data() + 3, data.size() - 3),
              static_cast<std::uint32_t>(crc32_z(0, data.data() + 3, data.size() - 3)));
    // The well-known check value of CRC-32 for these nine digits, which does not depend on zlib
    // being right.
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(0, reinterpret_cast<const unsigned char*>(check.data()), check.size()), 0xCBF43926u);
}

// A deck of many small slides: what the reader holds for its directory and what the writer holds
// for the central directory it will write grow with the entries' records and name bytes, not with
// strings and map nodes per entry (which cost about twice as much).
TEST(ZipPackaging, HeldPerEntryIsAboutItsRecordAndName) {
    ZipTest::TempDir dir;
    const std::string source = dir.Path("deck.zip");
    constexpr int kEntries = 20000;
    std::size_t nameBytes = 0;
    {
        ZipWriter w(source);
        for (int i = 0; i < kEntries; ++i) {
            ZipWriteEntry e;
            // Starting at 100000 keeps each number at six digits, so each name is 26 bytes long
            // and the average used in the limits is exact.
            e.RawName = "ppt/slides/slide" + std::to_string(100000 + i) + ".xml";
            e.Stored = (i % 2) == 0;
            nameBytes += e.RawName.size();
            // Each body is the entry's own name, so reading one back at the end also proves that
            // the lookup led to the right data.
            w.WriteEntry(e, [&](WriteStream& s) { s.Write(e.RawName.data(), e.RawName.size()); });
        }
        w.Close();
    }
    const double perName = static_cast<double>(nameBytes) / kEntries;
    // The difference between two heap readings is charged to the reader, so nothing else that
    // stays allocated may come between them.
    const std::size_t beforeReader = HeapInUse();
    ZipReader reader(source);
    const double readerHeld = static_cast<double>(HeapInUse() - beforeReader) / kEntries;
    ASSERT_EQ(reader.Entries().size(), static_cast<std::size_t>(kEntries));
    // The allowance is one ZipEntry record, the 26 name bytes and 24 bytes of slack. A separate
    // heap string or map node per entry would soon use up that slack.
    EXPECT_LE(readerHeld, static_cast<double>(sizeof(ZipEntry)) + perName + 24) << "bytes per entry";

    const std::string copy = dir.Path("copy.zip");
    {
        ZipWriter w(copy);
        // Taken after the writer is constructed, so its fixed buffers do not count. The second
        // reading comes before Close, while the records for the central directory are still held.
        const std::size_t beforeWriter = HeapInUse();
        for (const ZipEntry& e : reader.Entries()) w.CopyEntry(reader, e);
        const double writerHeld = static_cast<double>(HeapInUse() - beforeWriter) / kEntries;
        // Room for growth by doubling of the records and of the names.
        EXPECT_LE(writerHeld, 128 + 2 * perName) << "bytes per entry";
        // A copy's names, time and attributes stay the reader's: only its record is the writer's.
        EXPECT_LE(writerHeld, 64) << "bytes per entry";
        w.Close();
    }
    ZipReader back(copy);
    ASSERT_EQ(back.Entries().size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(back.Entries()[kEntries - 1].RawName, reader.Entries()[kEntries - 1].RawName);
    EXPECT_EQ(ReadAll(back, *back.Find("ppt/slides/slide100007.xml")), "ppt/slides/slide100007.xml");
}
