/*
 * Checks Deflate64 decoding through ZipReader against streams assembled token by token. Each
 * stream is stored as an entry in a temporary archive, opened again and inflated. Well-formed
 * streams must give the bytes computed beside them, and unzip must agree where it is installed,
 * while damaged streams must end in ZipFormatException.
 */
#include <gtest/gtest.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "zip_test_builder.hpp"

using namespace Quvex::Office::Core;
using ZipTest::Deflate64Tokens;

namespace {

// Repeatable filler: the fixed seed gives the same letters on every run, and each letter comes
// from the top eight bits of the generator's state.
std::string History(std::size_t n) {
    std::string s;
    unsigned x = 12345;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        s.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    return s;
}

// Each case: the encoded stream and the bytes it must decode to, worked out by hand.
struct Stream {
    const char* label;
    std::string encoded;
    std::string expected;
};

std::vector<Stream> Streams() {
    std::vector<Stream> v;
    {
        // Length code 285 carries 16 extra bits in Deflate64: a 1000-byte match of distance 1.
        Deflate64Tokens t;
        t.FixedHeader(true);
        t.Literal('x');
        t.Match(1000, 1);
        t.Literal('!');
        t.EndOfBlock();
        std::string want(1001, 'x');
        want.push_back('!');
        v.push_back({"length 285", t.Finish(), want});
    }
    {
        // Code 285 with a small length, which plain deflate would read as 258.
        Deflate64Tokens t;
        t.FixedHeader(true);
        t.Literal('a');
        t.Literal('b');
        t.Match(4, 2, true);
        t.EndOfBlock();
        v.push_back({"length 285 short", t.Finish(), "ababab"});
    }
    {
        // Distance codes 30 and 31 reach back past 32 KiB, into a stored block.
        std::string h = History(65000);
        Deflate64Tokens t;
        t.Stored(h.substr(0, 40000), false);
        t.Stored(h.substr(40000), false);
        t.FixedHeader(true);
        // With 65000 bytes out, distance 60000 starts copying at offset 5000. Ten bytes later
        // distance 40000 starts at 65010 - 40000 = 25010, and after twenty more distance 65000
        // starts at offset 30, so the decoder must keep nearly 64 KiB of history.
        t.Match(10, 60000);  // code 31
        t.Match(20, 40000);  // code 30
        t.Match(300, 65000);
        t.EndOfBlock();
        std::string want = h;
        // Replays a match one byte at a time on the expected text. The calls must follow the order
        // of the matches above, since each distance counts back from the end the previous copy
        // left.
        auto copy = [&](std::size_t len, std::size_t dist) {
            for (std::size_t i = 0; i < len; ++i) want.push_back(want[want.size() - dist]);
        };
        copy(10, 60000);
        copy(20, 40000);
        copy(300, 65000);
        v.push_back({"long distances", t.Finish(), want});
    }
    {
        // A dynamic block: zlib's output is valid Deflate64 when it has no 258-byte match.
        std::string text;
        unsigned x = 99;
        static const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet ", "<a:t>", "</a:t>\n"};
        while (text.size() < 60000) {
            x = x * 1103515245u + 12345u;
            text += words[(x >> 16) % 7];
        }
        v.push_back({"dynamic", ZipTest::RawDeflate(text, 9), text});
    }
    return v;
}

std::string Inflate(const ZipReader& zip, const ZipEntry& e) {
    auto s = zip.OpenEntry(e);
    std::string out;
    char buf[4096];
    // Read returns 0 at the end of the entry. A decoding failure leaves this loop as an exception,
    // which the damaged-stream test relies on.
    for (std::size_t n; (n = s->Read(buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

}  // namespace

TEST(Deflate64, HandEncodedStreamsDecodeAsUnzipDoes) {
    ZipTest::TempDir dir;
    ZipTest::Archive a;
    auto streams = Streams();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        ZipTest::Entry e;
        e.name = std::string("s").append(std::to_string(i));
        // 9 is the ZIP method number of Deflate64.
        e.method = 9;
        e.data = streams[i].expected;
        e.compressed = streams[i].encoded;
        a.Add(e);
    }
    std::string path = dir.File("d64.zip", a.Bytes());
    ZipReader zip(path);
    // Without the tool the expected bytes are still checked, just with no second opinion.
    bool unzip = ZipTest::HaveTool("unzip");
    for (std::size_t i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(Inflate(zip, zip.Entries()[i]), streams[i].expected) << streams[i].label;
        if (unzip) {
            EXPECT_EQ(ZipTest::Run("unzip -p '" + path + "' s" + std::to_string(i) + " 2>/dev/null"),
                      streams[i].expected)
                << "unzip disagrees on " << streams[i].label;
        }
    }
}

TEST(Deflate64, DamagedStreamsFail) {
    std::vector<std::pair<const char*, std::string>> bad;
    {
        Deflate64Tokens t;
        t.FixedHeader(true);
        t.Literal('a');
        t.Match(3, 2);  // only one byte of history
        t.EndOfBlock();
        bad.emplace_back("distance too far", t.Finish());
    }
    {
        Deflate64Tokens t;
        t.Bits(1, 1);
        t.Bits(3, 2);  // reserved block type
        bad.emplace_back("block type 3", t.Finish());
    }
    {
        Deflate64Tokens t;
        t.FixedHeader(true);
        // The eight letters are all of the entry's data, so the output is complete and the missing
        // end-of-block code is the sole reason to fail.
        for (char c : std::string("abcdefgh")) t.Literal(static_cast<unsigned char>(c));
        bad.emplace_back("no end of block", t.Finish());
    }
    {
        Deflate64Tokens t;
        t.Bits(1, 1);
        t.Bits(0, 2);
        t.Align();
        t.Bits(10, 16);
        // A stored block gives its length and then the length's one's complement, which for 10
        // would be 65525.
        t.Bits(10, 16);  // not the complement
        bad.emplace_back("stored length", t.Finish());
    }
    ZipTest::TempDir dir;
    for (const auto& [label, encoded] : bad) {
        ZipTest::Archive a;
        ZipTest::Entry e;
        e.name = "bad";
        e.method = 9;
        e.data = "abcdefgh";
        e.compressed = encoded;
        a.Add(e);
        // Opened outside EXPECT_THROW: the archive itself must be readable, and the failure must
        // come from inflating the entry.
        ZipReader zip(dir.File("bad.zip", a.Bytes()));
        EXPECT_THROW(Inflate(zip, zip.Entries()[0]), ZipFormatException) << label;
    }
}
