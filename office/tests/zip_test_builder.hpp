/*
 * Builds ZIP archives and Deflate64 streams in memory for tests, and lets a test make the headers
 * disagree with the data they describe. Entries gather in an archive, which writes each local
 * header and its data while collecting the matching directory records in a second string, then
 * appends that directory and the end records. The token writer packs hand-chosen Deflate64 symbols
 * into bytes that can serve as an entry's raw compressed content. Around these stand helpers that
 * put files in a scratch directory, read them back and run shell commands.
 */
#pragma once
// Test-side ZIP and Deflate64 writers, built field by field from the format description and
// independent of the product's reader and writer, so the two cannot share a misunderstanding.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

#include <zlib.h>

namespace ZipTest {

// Lowest byte first, and bits above `bytes` are dropped: 0x04034b50 in 4 bytes becomes 50 4B 03
// 04. `bytes` must not exceed 8, the width of `v`.
inline void Le(std::string& o, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string RawDeflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    // Negative window bits ask zlib for raw Deflate with a 32 KiB window; a zlib header and
    // trailer would not belong inside a ZIP entry.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case is reserved up front, so one Z_FINISH call can complete the stream
    // without a loop; total_out then gives the real length.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct Entry {
    std::string name;
    std::string data;                   // uncompressed content
    int method = 8;                     // 0 stored, 8 deflate, other: `compressed` must be given
    // Written as given whatever `method` is, while the size and CRC still come from `data` unless
    // they are declared below.
    std::optional<std::string> compressed;  // raw compressed bytes instead of our own
    // Overrides change what the headers, the ZIP64 extras and the descriptor say, never the bytes
    // stored.
    std::optional<std::uint64_t> declaredSize, declaredCompressed;
    std::optional<std::uint32_t> declaredCrc;
    std::uint16_t flags = 0;
    bool zip64 = false;                 // ZIP64 extra with the sizes even when small
    bool descriptor = false;            // flag bit 3, zeros in the local header, descriptor after data
    std::uint16_t time = 0x6B2D, date = 0x5A8F;
    std::uint32_t attrs = 0x81A40000;   // -rw-r--r-- on a Unix host
    // The high byte, 3, names Unix as the host, so the upper half of `attrs` is read as a file
    // mode: 0x81A4 is octal 100644.
    std::uint16_t madeBy = 0x031E;
};

struct Archive {
    std::vector<Entry> entries;
    // Replaces the count in the end records only; the directory still lists every entry.
    std::optional<std::uint64_t> forgedCount;
    bool zip64End = false;
    // Recorded offsets include these bytes: after a 10-byte prefix the first entry's offset is 10.
    std::string prefix;   // bytes before the first local header
    std::string comment;

    Archive& Add(Entry e) {
        entries.push_back(std::move(e));
        return *this;
    }
    Archive& Add(std::string name, std::string data, int method = 8) {
        Entry e;
        e.name = std::move(name);
        e.data = std::move(data);
        e.method = method;
        return Add(std::move(e));
    }

    std::string Bytes() const {
        std::string out = prefix, cd;
        for (const auto& e : entries) {
            // Given bytes win, then method 0 copies the data; every other method number gets raw
            // Deflate.
            std::string comp = e.compressed ? *e.compressed : e.method == 0 ? e.data : RawDeflate(e.data);
            std::uint64_t csize = e.declaredCompressed.value_or(comp.size());
            std::uint64_t usize = e.declaredSize.value_or(e.data.size());
            std::uint32_t crc = e.declaredCrc.value_or(Crc(e.data));
            // Taken before anything of this entry is appended, so it points at the local header's
            // signature.
            std::uint64_t offset = out.size();
            std::uint16_t flags = e.flags | (e.descriptor ? 8 : 0);
            std::string extra;
            if (e.zip64) {
                Le(extra, 1, 2);
                Le(extra, 16, 2);
                // The ZIP64 extra puts the uncompressed size first, the reverse of the fixed
                // header fields below.
                Le(extra, usize, 8);
                Le(extra, csize, 8);
            }
            Le(out, 0x04034b50, 4);
            Le(out, e.zip64 ? 45 : 20, 2);
            Le(out, flags, 2);
            Le(out, e.method, 2);
            Le(out, e.time, 2);
            Le(out, e.date, 2);
            // With a descriptor the local CRC and sizes stay zero, even for a ZIP64 entry; the
            // directory record still carries the real values.
            Le(out, e.descriptor ? 0 : crc, 4);
            Le(out, e.descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : csize, 4);
            Le(out, e.descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : usize, 4);
            Le(out, e.name.size(), 2);
            Le(out, extra.size(), 2);
            out += e.name + extra + comp;
            if (e.descriptor) {
                Le(out, 0x08074b50, 4);
                Le(out, crc, 4);
                Le(out, csize, 4);
                Le(out, usize, 4);
            }
            std::string cextra;
            if (e.zip64) {
                Le(cextra, 1, 2);
                // Eight bytes more than the local extra, because the directory record must also
                // supply the offset that its fixed field replaces with 0xFFFFFFFF.
                Le(cextra, 24, 2);
                Le(cextra, usize, 8);
                Le(cextra, csize, 8);
                Le(cextra, offset, 8);
            }
            Le(cd, 0x02014b50, 4);
            Le(cd, e.madeBy, 2);
            Le(cd, e.zip64 ? 45 : 20, 2);
            Le(cd, flags, 2);
            Le(cd, e.method, 2);
            Le(cd, e.time, 2);
            Le(cd, e.date, 2);
            Le(cd, crc, 4);
            Le(cd, e.zip64 ? 0xFFFFFFFF : csize, 4);
            Le(cd, e.zip64 ? 0xFFFFFFFF : usize, 4);
            Le(cd, e.name.size(), 2);
            Le(cd, cextra.size(), 2);
            // No entry comment, disk 0 and no internal attributes.
            Le(cd, 0, 2);
            Le(cd, 0, 2);
            Le(cd, 0, 2);
            Le(cd, e.attrs, 4);
            Le(cd, e.zip64 ? 0xFFFFFFFF : offset, 4);
            cd += e.name + cextra;
        }
        std::uint64_t cdOffset = out.size();
        out += cd;
        std::uint64_t count = forgedCount.value_or(entries.size());
        if (zip64End) {
            std::uint64_t z64 = out.size();
            Le(out, 0x06064b50, 4);
            // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
            Le(out, 44, 8);
            Le(out, 45, 2);
            Le(out, 45, 2);
            Le(out, 0, 4);
            Le(out, 0, 4);
            Le(out, count, 8);
            Le(out, count, 8);
            Le(out, cd.size(), 8);
            Le(out, cdOffset, 8);
            // The locator leads a reader from the ordinary end record back to the ZIP64 one at
            // `z64`; it must sit directly before the ordinary record.
            Le(out, 0x07064b50, 4);
            Le(out, 0, 4);
            Le(out, z64, 8);
            Le(out, 1, 4);
        }
        Le(out, 0x06054b50, 4);
        Le(out, 0, 2);
        Le(out, 0, 2);
        // All-ones values tell a reader to take the real numbers from the ZIP64 record.
        Le(out, zip64End ? 0xFFFF : count, 2);
        Le(out, zip64End ? 0xFFFF : count, 2);
        Le(out, zip64End ? 0xFFFFFFFF : cd.size(), 4);
        Le(out, zip64End ? 0xFFFFFFFF : cdOffset, 4);
        Le(out, comment.size(), 2);
        out += comment;
        return out;
    }
};

// LSB-first bit writer with fixed-Huffman Deflate64 tokens and stored blocks.
class Deflate64Tokens {
public:
    void Bits(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void Code(std::uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    void FixedHeader(bool final) {
        Bits(final ? 1 : 0, 1);
        Bits(1, 2);
    }
    // The fixed code table: 'A' (65) becomes 0x71 in 8 bits, end of block (256) seven zero bits,
    // and 285 becomes 0xC5 in 8 bits.
    void Symbol(int s) {
        if (s < 144) {
            Code(0x30 + s, 8);
        } else if (s < 256) {
            Code(0x190 + (s - 144), 9);
        } else if (s < 280) {
            Code(s - 256, 7);
        } else {
            Code(0xC0 + (s - 280), 8);
        }
    }
    void Literal(unsigned char c) { Symbol(c); }
    void EndOfBlock() { Symbol(256); }
    // A match; lengths of 259 or more (or when forced) use code 285 with 16 extra bits.
    void Match(std::uint32_t length, std::uint32_t distance, bool force285 = false) {
        static const std::uint32_t lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                              27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
        static const int lext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
        // Length 300 gives code 285 with 297 in the extra bits. Plain Deflate reads 285 as exactly
        // 258, so this form is Deflate64's own; 258 itself goes out as code 284 with 31 extra.
        if (force285 || length > 258) {
            Symbol(285);
            Bits(length - 3, 16);
        } else {
            // Picks the largest base not above the length, which must be at least 3 for the search
            // to stop: 20 gives base 19, symbol 269 and 1 in two extra bits.
            int c = 27;
            while (lbase[c] > length) --c;
            Symbol(257 + c);
            Bits(length - lbase[c], lext[c]);
        }
        static const std::uint32_t dbase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                              49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                              2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
        // Distances run from 1 to 65536; codes 30 and 31 exist only in Deflate64. A distance of
        // 100 gives code 13 (base 97) and 3 in five extra bits.
        int d = 31;
        while (dbase[d] > distance) --d;
        Code(static_cast<std::uint32_t>(d), 5);
        Bits(distance - dbase[d], d < 4 ? 0 : d / 2 - 1);
    }
    void Stored(const std::string& data, bool final) {
        Bits(final ? 1 : 0, 1);
        Bits(0, 2);
        Align();
        // The length and its complement start on a byte boundary, hence the alignment above.
        // Sixteen bits limit a block to 65535 bytes.
        Bits(static_cast<std::uint32_t>(data.size()), 16);
        Bits(static_cast<std::uint32_t>(~data.size()) & 0xFFFF, 16);
        for (unsigned char c : data) Bits(c, 8);
    }
    void Align() {
        while (nbits_ != 0) Bit(0);
    }
    // Pads the last byte but adds no end-of-block symbol; the caller must have closed a Huffman
    // block already.
    std::string Finish() {
        Align();
        return out_;
    }

private:
    // `b` must be 0 or 1; the first bit lands in the lowest position, so 1, 1, 0 builds binary
    // 011.
    void Bit(std::uint32_t b) {
        cur_ |= static_cast<unsigned char>(b << nbits_);
        if (++nbits_ == 8) {
            out_.push_back(static_cast<char>(cur_));
            cur_ = 0;
            nbits_ = 0;
        }
    }
    std::string out_;
    unsigned char cur_ = 0;
    int nbits_ = 0;
};

// A scratch directory removed with its files at the end of the test.
class TempDir {
public:
    TempDir() {
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/office2-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string File(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Dir() const { return path_; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command, returning its standard output; status in *status.
inline std::string Run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    // When popen fails, `*status` keeps the caller's value.
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WEXITSTATUS(rc);
    return out;
}

inline bool HaveTool(const std::string& tool) {
    int st = 0;
    Run("command -v " + tool + " >/dev/null 2>&1", &st);
    return st == 0;
}

}  // namespace ZipTest
