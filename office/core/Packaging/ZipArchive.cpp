/*
 * Parses a ZIP archive from its end backwards and hands out its entries as checked streams of
 * decompressed bytes. Construction finds the end record, loads the whole central directory, packs
 * the names into one buffer and hashes them, so lookups need no file access. Opening an entry
 * reads its local header to find where the data starts, then puts a bounded reader of compressed
 * bytes under a plain copy, zlib or the Deflate64 inflater. The stream counts and checksums what
 * it yields and compares both with the directory when the data ends. Streams borrow the reader's
 * descriptor and path, so the reader must stay open while they are read.
 */
#include "core/Packaging/ZipArchive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/Crc32.hpp"
#include "core/Packaging/Deflate64.hpp"
#include "core/Packaging/ZipIo.hpp"
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

using namespace ZipIo;

namespace {

// Signatures as Le32 reads them, low byte first: 0x06054b50 lies in the file as 50 4b 05 06, which
// begins with "PK".
constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts only; the comment, name and extra field that may follow come on top.
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void Damaged(const std::string& what) { throw ZipFormatException("Invalid ZIP archive: " + what); }

}  // namespace

// The archive's bytes: through the source when there is one, so that they are checked against
// what was fingerprinted, else straight from the descriptor.
struct ZipReader::Input {
    // Borrowed handles: copying an Input neither duplicates nor closes the descriptor.
    int fd;
    const SourceFile* source;
    const std::string* path;
    std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const {
        return source ? source->ReadAt(buffer, count, offset) : PreadFull(fd, buffer, count, offset, *path);
    }
};

namespace {

// Compressed bytes of one entry, never past its declared compressed size.
class CompressedInput : public ReadStream {
public:
    CompressedInput(const ZipReader::Input& file, std::uint64_t offset, std::uint64_t size)
        : file_(file), offset_(offset), remaining_(size) {}
    std::size_t Read(char* buffer, std::size_t count) override {
        // Clamping to what remains keeps a read from running on into the next record of the
        // archive.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining_));
        if (want == 0) return 0;
        std::size_t got = file_.ReadAt(buffer, want, offset_);
        // DataOffset has checked the range against the file size, so fewer bytes than asked for
        // are an error here, not an end.
        if (got < want) Damaged("entry data is truncated");
        offset_ += got;
        remaining_ -= got;
        return got;
    }
    std::uint64_t Remaining() const noexcept { return remaining_; }

private:
    ZipReader::Input file_;
    std::uint64_t offset_;
    std::uint64_t remaining_;
};

// Reads through a 64 KiB buffer, for the Deflate64 inflater which pulls bytes one at a time.
class BufferedInput : public ReadStream {
public:
    explicit BufferedInput(CompressedInput& inner) : inner_(inner), buffer_(new char[kChunk]) {}
    std::size_t Read(char* out, std::size_t count) override {
        // Refills only once the buffer is used up, so a call may return less than count; 0 means
        // that the entry's compressed bytes have run out.
        if (pos_ == len_) {
            len_ = inner_.Read(buffer_.get(), kChunk);
            pos_ = 0;
            if (len_ == 0) return 0;
        }
        std::size_t n = std::min(count, len_ - pos_);
        std::memcpy(out, buffer_.get() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    CompressedInput& inner_;
    std::unique_ptr<char[]> buffer_;  // not zeroed: always filled before use
    std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

// What one stream keeps between reads. It must stay at one heap address: zlib's internal state
// points back at its z_stream, buffered refers to input and deflate64 to buffered. The members are
// declared in that order, so each is destroyed before the one it refers to.
struct ZipEntryStream::State {
    State(const ZipReader::Input& file, const ZipEntry& e, std::uint64_t dataOffset, bool enforce)
        : entry(e), input(file, dataOffset, e.CompressedSize), enforce(enforce) {}
    ~State() {
        if (zInit) inflateEnd(&z);
    }
    ZipEntry entry;
    CompressedInput input;
    bool enforce;
    bool finished = false;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    z_stream z{};
    // Set only after inflateInit2 has succeeded, so that the destructor never ends a zlib state
    // that was not set up.
    bool zInit = false;
    std::unique_ptr<char[]> inBuf;
    std::size_t inBufSize = 0;
    std::unique_ptr<BufferedInput> buffered;
    std::unique_ptr<Deflate64Inflater> deflate64;

    // Called once, when the data ends. The finished flag is set before the checks, so only the
    // call that throws reports a mismatch and later reads return 0. The size goes first: a short
    // entry is reported by its size, not by the CRC that would be wrong as well.
    void Finish() {
        finished = true;
        if (produced != entry.UncompressedSize)
            throw ZipFormatException("ZIP entry size does not match its declared size: " + std::string(entry.Name));
        if (crc != entry.Crc32) throw ZipFormatException("ZIP entry failed its CRC-32 check: " + std::string(entry.Name));
    }

    // Writes up to count decompressed bytes to out. For deflate it returns as soon as there is
    // some output, and 0 for a non-zero count means that the deflate stream has ended, because
    // input that yields no output only makes the loop go round again.
    std::size_t Produce(char* out, std::size_t count) {
        switch (entry.Method) {
            case 0: return input.Read(out, count);
            case 8: {
                z.next_out = reinterpret_cast<Bytef*>(out);
                // zlib counts in uInt, which is narrower than size_t on 64-bit platforms; the cap
                // of 1 GiB keeps the cast from cutting off high bits.
                z.avail_out = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
                while (z.avail_out > 0) {
                    // Input is fetched only when zlib has used up the last. At the end of the
                    // entry this fetches 0 bytes, and inflate is still called, as it may hold
                    // output it had no room for before.
                    if (z.avail_in == 0) {
                        std::size_t n = input.Read(inBuf.get(), inBufSize);
                        z.next_in = reinterpret_cast<Bytef*>(inBuf.get());
                        z.avail_in = static_cast<uInt>(n);
                    }
                    uInt before = z.avail_out;
                    int rc = inflate(&z, Z_NO_FLUSH);
                    if (rc == Z_STREAM_END) {
                        endOfStream = true;
                        break;
                    }
                    // Z_BUF_ERROR only says that no progress was possible. With no input left, the
                    // deflate stream stops before its end marker; otherwise the loop goes on.
                    if (rc == Z_BUF_ERROR && z.avail_in == 0 && input.Remaining() == 0)
                        throw ZipFormatException("ZIP entry data is truncated: " + std::string(entry.Name));
                    if (rc != Z_OK && rc != Z_BUF_ERROR)
                        throw ZipFormatException("ZIP entry data is damaged: " + std::string(entry.Name));
                    if (z.avail_out < before) break;  // hand out what we have
                }
                return static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - out);
            }
            default: return deflate64->Read(out, count);
        }
    }
    // Set when zlib reports the end marker, which may come together with the last bytes; Read then
    // runs the end checks in that same call.
    bool endOfStream = false;
};

ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryStream::~ZipEntryStream() = default;

// Limits the request, produces bytes, adds them to the count and the CRC, then looks for the end.
// The CRC and the final size are compared only at the end, so a caller that stops early holds data
// that has not been verified. A count of 0 returns 0 without meaning the end.
std::size_t ZipEntryStream::Read(char* buffer, std::size_t count) {
    State& s = *state_;
    if (s.finished || count == 0) return 0;
    if (s.enforce) {
        // One byte past the declared size is enough to notice a lie.
        std::uint64_t allowance = s.entry.UncompressedSize - s.produced + 1;
        // For a deflate entry declared as 100 bytes, with 100 out and no end marker seen yet, the
        // allowance is 1. If that byte arrives, produced becomes 101 and the check below throws.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, allowance));
    }
    std::size_t n = 0;
    if (s.entry.Method == 8 && s.endOfStream) {
        n = 0;
    } else {
        try {
            n = s.Produce(buffer, count);
        } catch (const ZipFormatException& e) {
            // The inflater's own messages do not know the entry.
            const std::string& what = e.Message();
            // Errors raised in Produce itself already name the entry and pass through unchanged.
            if (what.find(s.entry.Name) == std::string::npos && !s.entry.Name.empty())
                throw ZipFormatException(what + ": " + std::string(s.entry.Name));
            throw;
        }
    }
    s.produced += n;
    // The CRC covers the decompressed bytes and carries on from the value of the previous read.
    s.crc = Crc32(s.crc, reinterpret_cast<const unsigned char*>(buffer), n);
    if (s.enforce && s.produced > s.entry.UncompressedSize)
        throw ZipFormatException("ZIP entry data exceeds its declared size: " + std::string(s.entry.Name));
    // A stored entry ends with the call that takes its last byte. Deflate ends when zlib has seen
    // the end marker, which can take one more call if the output buffer filled up first. Deflate64
    // ends with a read that returns 0.
    bool ended = n == 0 || (s.entry.Method == 0 && s.input.Remaining() == 0) ||
                 (s.entry.Method == 8 && s.endOfStream);
    if (ended) s.Finish();
    return n;
}

namespace {

// Where the central directory lies, from the end record (and the ZIP64 one when present).
struct DirectoryBounds {
    std::uint64_t entryCount = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;  // the directory ends at or before this offset
};

// The end record sits in the last 22 + 65535 bytes; the last signature whose comment fits wins.
DirectoryBounds ReadEndRecord(const ZipReader::Input& file, std::uint64_t fileSize) {
    if (fileSize < kEocdSize) Damaged("no end of central directory record");
    std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEocdSize + 0xFFFF));
    std::vector<unsigned char> tail(tailSize);
    std::uint64_t tailStart = fileSize - tailSize;
    if (file.ReadAt(tail.data(), tailSize, tailStart) != tailSize) Damaged("file is truncated");
    std::size_t eocd = SIZE_MAX;
    // Starts at tailSize - 22, the last place a whole record fits, and goes down to 0; testing
    // before the decrement lets the unsigned index reach 0 without wrapping. The comment length is
    // at offset 20. The comment may stop short of the file's end, so bytes after the archive are
    // tolerated.
    for (std::size_t i = tailSize - kEocdSize + 1; i-- > 0;) {
        if (Le32(&tail[i]) == kEocdSignature && i + kEocdSize + Le16(&tail[i + 20]) <= tailSize) {
            eocd = i;
            break;
        }
    }
    if (eocd == SIZE_MAX) Damaged("no end of central directory record");
    const unsigned char* e = &tail[eocd];
    std::uint64_t disk = Le16(e + 4), cdDisk = Le16(e + 6), entriesOnDisk = Le16(e + 8);
    // The limit is first the end record's own position, as the directory has to lie before it.
    DirectoryBounds d{Le16(e + 10), Le32(e + 12), Le32(e + 16), tailStart + eocd};
    // A ZIP64 locator, when there is one, is the 20 bytes directly before the end record.
    if (d.limit >= 20) {
        unsigned char loc[20];
        if (file.ReadAt(loc, 20, d.limit - 20) == 20 && Le32(loc) == kZip64LocatorSignature) {
            std::uint64_t z64Offset = Le64(loc + 8);
            unsigned char z[56];
            // The first test keeps the second subtraction from wrapping. With the end record at
            // 1000 the locator is at 980, and the 56 fixed bytes of the ZIP64 record must start at
            // 924 or before.
            if (z64Offset > d.limit - 20 || d.limit - 20 - z64Offset < 56 ||
                file.ReadAt(z, 56, z64Offset) != 56 || Le32(z) != kZip64EocdSignature)
                Damaged("bad ZIP64 end of central directory record");
            disk = Le32(z + 16);
            cdDisk = Le32(z + 20);
            entriesOnDisk = Le64(z + 24);
            // The ZIP64 values replace all the shorter ones, even those that were not at their
            // maximum, and the directory must now end before the ZIP64 record.
            d = DirectoryBounds{Le64(z + 32), Le64(z + 40), Le64(z + 48), z64Offset};
        }
    }
    if (disk != 0 || cdDisk != 0 || entriesOnDisk != d.entryCount) Damaged("multi-disk archives are not supported");
    // Written with a subtraction because offset + size could overflow 64 bits. Passing this also
    // bounds the buffer ReadDirectory allocates by the size of the file.
    if (d.offset > d.limit || d.size > d.limit - d.offset) Damaged("central directory lies outside the file");
    // A forged count cannot make us reserve more than the directory can hold.
    if (d.entryCount > d.size / kCentralSize) Damaged("entry count does not fit the central directory");
    return d;
}

// One central-directory record at `pos`, with its ZIP64 extra field applied; returns its length.
std::size_t ReadCentralRecord(const std::vector<unsigned char>& cd, std::size_t pos, ZipEntry& entry) {
    // The caller's pos cannot exceed cd.size(), since a record's full length is checked below
    // before it is returned, so the subtraction does not wrap.
    if (cd.size() - pos < kCentralSize || Le32(&cd[pos]) != kCentralSignature) Damaged("bad central directory record");
    const unsigned char* r = &cd[pos];
    entry.VersionMadeBy = Le16(r + 4);
    entry.Flags = Le16(r + 8);
    entry.Method = Le16(r + 10);
    entry.DosTime = Le16(r + 12);
    entry.DosDate = Le16(r + 14);
    entry.Crc32 = Le32(r + 16);
    entry.CompressedSize = Le32(r + 20);
    entry.UncompressedSize = Le32(r + 24);
    std::size_t nameLen = Le16(r + 28), extraLen = Le16(r + 30), commentLen = Le16(r + 32);
    std::uint32_t diskStart = Le16(r + 34);
    entry.ExternalAttributes = Le32(r + 38);
    entry.LocalHeaderOffset = Le32(r + 42);
    // Must come before the name or the extra field is touched. Three 16-bit lengths add up to at
    // most 196605, so the sum cannot overflow.
    if (cd.size() - pos - kCentralSize < nameLen + extraLen + commentLen) Damaged("bad central directory record");
    // Views the directory's bytes until ReadDirectory moves the names into their buffer.
    entry.RawName = std::string_view(reinterpret_cast<const char*>(r + kCentralSize), nameLen);
    const unsigned char* extra = r + kCentralSize + nameLen;
    // A field with all bits set says that its real value is in the ZIP64 extra field.
    bool needU = entry.UncompressedSize == 0xFFFFFFFF, needC = entry.CompressedSize == 0xFFFFFFFF;
    bool needO = entry.LocalHeaderOffset == 0xFFFFFFFF, needD = diskStart == 0xFFFF;
    for (std::size_t x = 0; x + 4 <= extraLen;) {
        std::uint16_t id = Le16(extra + x), len = Le16(extra + x + 2);
        // A block that runs past the extra field ends the scan quietly; it is an error only if a
        // ZIP64 value is still missing afterwards.
        if (x + 4 + len > extraLen) break;
        if (id == 0x0001) {
            const unsigned char* f = extra + x + 4;
            std::size_t left = len;
            auto take64 = [&](std::uint64_t& v) {
                if (left < 8) Damaged("bad ZIP64 extra field");
                v = Le64(f);
                f += 8;
                left -= 8;
            };
            // The block holds only the values whose fields were marked, packed in this fixed
            // order. If only the uncompressed size and the offset are marked, the offset is in
            // bytes 8 to 15. Clearing each flag keeps a second such block from replacing the
            // value.
            if (needU) take64(entry.UncompressedSize), needU = false;
            if (needC) take64(entry.CompressedSize), needC = false;
            if (needO) take64(entry.LocalHeaderOffset), needO = false;
            if (needD) {
                if (left < 4) Damaged("bad ZIP64 extra field");
                diskStart = Le32(f);
                needD = false;
            }
        }
        x += 4 + len;
    }
    if (needU || needC || needO || needD) Damaged("missing ZIP64 extra field");
    if (diskStart != 0) Damaged("multi-disk archives are not supported");
    // The bound also keeps the + 1 in ZipEntryStream::Read from wrapping to 0.
    if (entry.UncompressedSize > INT64_MAX || entry.CompressedSize > INT64_MAX) Damaged("entry size out of range");
    entry.Name = entry.RawName;
    return kCentralSize + nameLen + extraLen + commentLen;
}

}  // namespace

ZipReader::ZipReader(const std::string& path) : path_(path) {
    // c_str() would end at the NUL, and open would get a shorter path than the one asked for.
    if (path.find('\0') != std::string::npos)
        throw NulPathException("Cannot open", path);
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw MakeIoException("Cannot open", path, errno);
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    try {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw MakeIoException("Cannot read", path, errno);
        if (!S_ISREG(st.st_mode)) Damaged("not a regular file");
        fileSize_ = static_cast<std::uint64_t>(st.st_size);
        ReadDirectory();
    } catch (...) {
        Close();
        throw;
    }
}

// With ownsFd_ false, Close forgets the descriptor but leaves it open for the source.
ZipReader::ZipReader(const SourceFile& source)
    : fd_(source.Descriptor()), ownsFd_(false), source_(&source), path_(source.Path()), fileSize_(source.Size()) {
    ReadDirectory();
}

// Moving the unique_ptr does not move the object, so source_ stays valid once ownership is taken.
// If reading the directory throws, the parameter still owns the source and frees it.
ZipReader::ZipReader(std::unique_ptr<SourceFile> source) : ZipReader(*source) { ownSource_ = std::move(source); }

// Fills entries_, then names_, then slots_. The entries first view cd, which is freed on return,
// so each name must be rebound to names_ before the table is built. Totalling nameBytes in the
// first pass lets names_ be allocated once, so the views into it never move.
void ZipReader::ReadDirectory() {
    DirectoryBounds d = ReadEndRecord(File(), fileSize_);
    std::vector<unsigned char> cd(static_cast<std::size_t>(d.size));
    if (File().ReadAt(cd.data(), cd.size(), d.offset) != cd.size()) Damaged("file is truncated");
    // The count fits the directory (46 bytes a record), so only a directory past 180 GiB could
    // pass what a slot holds; its records would not fit in memory either.
    if (d.entryCount >= UINT32_MAX) throw std::bad_alloc();
    entries_.reserve(static_cast<std::size_t>(d.entryCount));
    std::vector<std::pair<std::size_t, std::string>> decoded;  // the few names that are no UTF-8
    std::size_t pos = 0, nameBytes = 0;
    for (std::uint64_t k = 0; k < d.entryCount; ++k) {
        ZipEntry entry;
        pos += ReadCentralRecord(cd, pos, entry);
        nameBytes += entry.RawName.size();
        // A valid name is stored once and serves as both Name and RawName; the others are queued
        // with their index for a second, decoded copy.
        if (!Unicode::IsValid(entry.RawName)) {
            decoded.emplace_back(entries_.size(), Unicode::DecodeLossy(entry.RawName));
            nameBytes += decoded.back().second.size();
        }
        entries_.push_back(entry);
    }
    names_.reset(new char[nameBytes]);
    char* at = names_.get();
    auto keep = [&at](std::string_view s) {
        if (!s.empty()) std::memcpy(at, s.data(), s.size());
        at += s.size();
        return std::string_view(at - s.size(), s.size());
    };
    auto next = decoded.begin();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        ZipEntry& e = entries_[i];
        e.RawName = e.Name = keep(e.RawName);
        // The queue is in index order, so one iterator moving along with i meets each decoded name
        // without a search.
        if (next != decoded.end() && next->first == i) e.Name = keep((next++)->second);
    }

    // The power of two lets a mask stand in for the modulo. At least twice as many slots as
    // entries means that there is always a free one to end a probe: 5 entries need 10, so 8 is
    // doubled to 16.
    std::size_t slots = 8;
    while (slots < entries_.size() * 2) slots *= 2;
    // The trailing parentheses zero the table, which marks all slots free.
    slots_.reset(new std::uint32_t[slots]());
    slotMask_ = slots - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t h = std::hash<std::string_view>{}(entries_[i].Name) & slotMask_;
        for (;; h = (h + 1) & slotMask_) {
            std::uint32_t& slot = slots_[h];
            if (slot == 0) {
                slot = static_cast<std::uint32_t>(i + 1);
                break;
            }
            if (entries_[slot - 1].Name == entries_[i].Name) break;  // the first of a name stays
        }
    }
}

ZipReader::~ZipReader() { Close(); }

ZipReader::Input ZipReader::File() const noexcept { return Input{fd_, source_, &path_}; }

// A second call does nothing, so the destructor may follow an explicit Close. The entries and Find
// still work afterwards, while OpenEntry and OpenCompressed throw.
void ZipReader::Close() noexcept {
    if (fd_ >= 0) {
        if (ownsFd_) ::close(fd_);
        fd_ = -1;
    }
}

const ZipEntry* ZipReader::Find(std::string_view name) const {
    if (!slots_) return nullptr;
    // Uses the same hash, mask and step as the insertion in ReadDirectory, so reaching a free slot
    // proves the name absent. The two must change together.
    for (std::size_t h = std::hash<std::string_view>{}(name) & slotMask_;; h = (h + 1) & slotMask_) {
        std::uint32_t slot = slots_[h];
        if (slot == 0) return nullptr;
        if (entries_[slot - 1].Name == name) return &entries_[slot - 1];
    }
}

bool ZipReader::LocalNameMatches(const ZipEntry& entry) const {
    unsigned char local[30];
    if (fd_ < 0 || entry.LocalHeaderOffset > fileSize_ ||
        File().ReadAt(local, 30, entry.LocalHeaderOffset) != 30 || Le32(local) != kLocalSignature)
        return true;
    std::size_t n = Le16(local + 26);
    if (n != entry.RawName.size()) return false;
    std::string name(n, '\0');
    if (File().ReadAt(name.data(), n, entry.LocalHeaderOffset + 30) != n) return true;
    // Compares stored bytes, not decoded names: two different invalid sequences can decode to the
    // same text.
    return name == entry.RawName;
}

// The start of the data has to come from the local header, whose extra field may differ in length
// from the directory's. A header at 1000 with a name of 19 bytes and 28 extra bytes puts the data
// at 1000 + 30 + 19 + 28 = 1077. The size is still the directory's, as a local header may leave it
// to a data descriptor after the data.
std::uint64_t ZipReader::DataOffset(const ZipEntry& entry) const {
    unsigned char local[30];
    if (entry.LocalHeaderOffset > fileSize_ ||
        File().ReadAt(local, 30, entry.LocalHeaderOffset) != 30 || Le32(local) != kLocalSignature)
        throw ZipFormatException("Invalid ZIP archive: bad local header for entry: " + std::string(entry.Name));
    std::uint64_t dataOffset = entry.LocalHeaderOffset + 30 + Le16(local + 26) + Le16(local + 28);
    if (dataOffset > fileSize_ || entry.CompressedSize > fileSize_ - dataOffset)
        throw ZipFormatException("Invalid ZIP archive: entry data lies outside the file: " + std::string(entry.Name));
    return dataOffset;
}

// Checks neither method nor encryption, and no CRC, because the bytes are passed on as stored.
std::unique_ptr<ReadStream> ZipReader::OpenCompressed(const ZipEntry& entry) const {
    if (fd_ < 0) throw ZipFormatException("ZIP archive is closed");
    return std::make_unique<CompressedInput>(File(), DataOffset(entry), entry.CompressedSize);
}

std::unique_ptr<ZipEntryStream> ZipReader::OpenEntry(const ZipEntry& entry, bool enforceDeclaredSize) const {
    if (fd_ < 0) throw ZipFormatException("ZIP archive is closed");
    if (entry.IsEncrypted()) throw ZipFormatException("ZIP entry is encrypted: " + std::string(entry.Name));
    // Produce relies on this test: it takes any method other than 0 and 8 for Deflate64.
    if (entry.Method != 0 && entry.Method != 8 && entry.Method != 9)
        throw ZipFormatException("Unsupported ZIP compression method " + std::to_string(entry.Method) +
                                 " in entry: " + std::string(entry.Name));
    auto state = std::make_unique<ZipEntryStream::State>(File(), entry, DataOffset(entry), enforceDeclaredSize);
    if (entry.Method == 8) {
        // No larger than the data: most parts of a package are a few kilobytes.
        state->inBufSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.CompressedSize, 1, kChunk));
        state->inBuf.reset(new char[state->inBufSize]);
        // Negative window bits select raw deflate without the zlib header and trailer, which is
        // how ZIP stores it; 15 allows the full 32 KiB window.
        if (inflateInit2(&state->z, -15) != Z_OK) throw std::bad_alloc();
        state->zInit = true;
    } else if (entry.Method == 9) {
        state->buffered = std::make_unique<BufferedInput>(state->input);
        state->deflate64 = std::make_unique<Deflate64Inflater>(*state->buffered);
    }
    // The constructor is private and open to this class as a friend, but not to make_unique, hence
    // the plain new.
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(std::move(state)));
}

}  // namespace Quvex::Office::Core
