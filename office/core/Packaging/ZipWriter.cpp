/*
 * Streams a ZIP archive to a descriptor in one forward pass through a 64 KB buffer, going back
 * only to fill in an entry's CRC-32 and sizes or to cut an entry off. BeginEntry writes a local
 * header with zeros, the data passes through State::Write, and EndEntry patches the header and
 * lists the entry. CopyEntry usually emits the source's compressed bytes behind a finished header
 * instead. Listed entries point at ZipEntry records, the reader's or the writer's own, until Close
 * turns the list into the central directory. One entry is open at a time, and the archive has no
 * directory until Close has run.
 */
#include "core/Packaging/ZipWriter.hpp"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/Crc32.hpp"
#include "core/Packaging/ZipIo.hpp"
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

using namespace ZipIo;

namespace {
// Writes of 64 KB take as few calls per byte as larger ones would, in a quarter of the room.
constexpr std::size_t kBufferSize = 64 * 1024;
// In a 32-bit ZIP field this value is itself the mark for "look in the ZIP64 record", so a size or
// offset equal to it already needs ZIP64. That is why the tests below use >= and the directory
// clamps with min.
constexpr std::uint64_t k32 = 0xFFFFFFFFu;

// The entry being written. Its names, time and attributes are those of `From`: the reader's entry
// it copies or was made from, or one the writer keeps.
struct WrittenEntry {
    std::uint64_t Compressed, Uncompressed, Offset;
    const ZipEntry* From;
    std::uint32_t Crc;
    std::uint16_t RawLength, Flags, Method;
};

// What the central directory keeps of a written entry. Sizes and CRC-32 that are not those of
// `From` (an entry written anew) are kept beside.
struct ListedEntry {
    const ZipEntry* From;
    std::uint64_t Offset;
    std::uint32_t Own;  // index of the sizes kept beside, or kFromSource
    std::uint16_t Flags, Method;
};
constexpr std::uint32_t kFromSource = UINT32_MAX;
struct OwnSizes {
    std::uint64_t Compressed, Uncompressed;
    std::uint32_t Crc;
};

// Names the writer keeps itself, in blocks that never move, so that an entry can view them.
class NameArena {
public:
    // Relies on used_ <= room_, so the subtraction cannot wrap. The early return for an empty name
    // also keeps back() from being called before there is a block; the first name that has bytes
    // finds room_ at 0 and makes one.
    std::string_view Put(std::string_view name) {
        if (name.empty()) return {};
        if (name.size() > room_ - used_) NewBlock(name.size());
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, name.data(), name.size());
        used_ += name.size();
        return std::string_view(at, name.size());
    }
    // Takes names put last back out, from `at` on.
    void Drop(const char* at) noexcept {
        if (blocks_.empty()) return;
        const char* block = blocks_.back().get();
        // std::less orders pointers into unrelated blocks, which a plain < does not promise. Only
        // the newest block can be rolled back: with 100 bytes used and `at` 80 bytes in, used_
        // becomes 80. A pointer into an earlier block changes nothing.
        std::less<const char*> before;
        if (!before(at, block) && before(at, block + used_)) used_ = static_cast<std::size_t>(at - block);
    }
    void Reserve(std::size_t bytes) {
        if (bytes > room_ - used_) NewBlock(bytes);
    }

private:
    // Whatever room the previous block had left is given up. Sizes go 1024, 2048 and so on up to
    // 64 KB, and a larger request gets a block of its own size. Growing blocks_ moves the owning
    // pointers, not the characters, so views handed out earlier stay valid.
    void NewBlock(std::size_t atLeast) {
        const std::size_t size = std::max(atLeast, next_);
        blocks_.push_back(std::make_unique<char[]>(size));
        room_ = size;
        used_ = 0;
        next_ = std::min<std::size_t>(next_ * 2, 64 * 1024);
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t room_ = 0, used_ = 0, next_ = 1024;
};

// The reader's entry a new entry can take its names, time and attributes from: the one it was
// made from while it still holds what that entry holds.
const ZipEntry* LastingSource(const ZipWriteEntry& e) {
    // Only the high byte of VersionMadeBy is compared because only that byte reaches the
    // directory. Sizes and CRC-32 are left out: List notices when those differ and keeps them
    // apart.
    const ZipEntry* s = e.Source;
    if (s && e.RawName == s->RawName && e.Name == s->Name && e.DosTime == s->DosTime && e.DosDate == s->DosDate &&
        e.ExternalAttributes == s->ExternalAttributes && (e.VersionMadeBy & 0xFF00) == (s->VersionMadeBy & 0xFF00))
        return s;
    return nullptr;
}

// The record of an entry begun at `offset`, taken from `from`.
WrittenEntry Started(const ZipEntry& from, std::uint16_t method, std::uint64_t offset) {
    // Zeroed on purpose: the running CRC-32 and both byte counts start from 0, and the first local
    // header is written with them.
    WrittenEntry e{};
    e.From = &from;
    e.RawLength = static_cast<std::uint16_t>(from.RawName.size());
    if (!from.Name.empty() && from.Name != from.RawName && from.Name.size() > UINT32_MAX)
        throw ZipFormatException("ZIP entry name is too long");
    e.Method = method;
    bool nonAscii = false;
    for (char c : from.RawName) nonAscii |= (static_cast<unsigned char>(c) & 0x80) != 0;
    // Bit 11 declares the name to be UTF-8. It is set only when the raw bytes hold something
    // beyond ASCII and are valid UTF-8; an ASCII name reads the same either way, and a name in
    // another code page must not claim it.
    e.Flags = (nonAscii && Unicode::IsValid(from.RawName)) ? 0x0800 : 0;
    e.Offset = offset;
    return e;
}

// Builds the fixed 30 bytes, the name and, for ZIP64, a 20-byte extra field: 2 bytes of id, 2 of
// length and two 8-byte sizes. EndEntry patches by position, so the order and width of these
// fields must stay in step with its offsets.
std::string LocalHeader(const WrittenEntry& e, std::string_view rawName, bool zip64) {
    std::string h;
    h.reserve(30 + rawName.size() + 20);
    Put32(h, 0x04034b50);
    Put16(h, zip64 ? 45 : 20);
    Put16(h, e.Flags);
    Put16(h, e.Method);
    Put16(h, e.From->DosTime);
    Put16(h, e.From->DosDate);
    Put32(h, e.Crc);
    // With ZIP64 both 32-bit sizes are all ones, even if only one is too large, because the extra
    // field below carries both.
    Put32(h, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.Compressed));
    Put32(h, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.Uncompressed));
    Put16(h, e.RawLength);
    Put16(h, zip64 ? 20 : 0);
    h += rawName;
    if (zip64) {
        Put16(h, 0x0001);
        Put16(h, 16);
        Put64(h, e.Uncompressed);
        Put64(h, e.Compressed);
    }
    return h;
}
}  // namespace

// The state is itself the stream that EntryStream hands out, so whatever a caller writes lands in
// the entry `current` describes. An fd of -1 means closed. `flushed` plus the buffer's length is
// the archive offset of the next byte, and each write or cut has to keep that true.
struct ZipWriter::State : WriteStream {
    std::string path;
    int fd = -1;
    bool ownsFd = true;
    std::string buffer;
    std::uint64_t flushed = 0;  // bytes already in the file
    std::vector<ListedEntry> entries;
    std::vector<OwnSizes> sizes;
    // Entries of names, time and attributes of no reader's entry, theirs in `names`.
    std::deque<ZipEntry> owned;
    NameArena names;
    bool currentOwned = false;  // the open entry is the last of `owned`
    bool inEntry = false;
    bool zip64Local = false;
    WrittenEntry current{};
    z_stream z{};
    bool zInit = false;
    // No ratio exceeds infinity, so without LimitCompressionRatio no entry is refused for it.
    double maxRatio = INFINITY;
    std::vector<unsigned char> out = std::vector<unsigned char>(64 * 1024);

    ~State() override {
        if (zInit) deflateEnd(&z);
        if (fd >= 0 && ownsFd) ::close(fd);
    }
    std::uint64_t Position() const noexcept { return flushed + buffer.size(); }
    // The entry a written one takes its names and attributes from.
    const ZipEntry& FromFor(const ZipWriteEntry& entry) {
        currentOwned = false;
        if (const ZipEntry* s = LastingSource(entry)) return *s;
        ZipEntry e;
        e.RawName = names.Put(entry.RawName);
        // A decoded name equal to the raw one, or a missing one, shares the raw name's characters.
        // Otherwise it is put after the raw name, so dropping from the raw name on takes back both
        // when they share a block.
        e.Name = entry.Name.empty() || entry.Name == entry.RawName ? e.RawName : names.Put(entry.Name);
        e.DosTime = entry.DosTime;
        e.DosDate = entry.DosDate;
        e.ExternalAttributes = entry.ExternalAttributes;
        e.VersionMadeBy = entry.VersionMadeBy;
        // Adding to or removing from the end of a deque leaves references to its other elements
        // valid, so the From pointers of listed entries survive later entries. A vector would
        // break them when it grew.
        owned.push_back(e);
        currentOwned = true;
        return owned.back();
    }
    // Takes the open entry's names back out.
    void DropCurrentNames() noexcept {
        if (!currentOwned) return;
        names.Drop(owned.back().RawName.data());
        owned.pop_back();
        currentOwned = false;
    }
    void List(const WrittenEntry& e) {
        ListedEntry l{e.From, e.Offset, kFromSource, e.Flags, e.Method};
        // A copied entry matches its source in all three values and needs no further room. An
        // entry written anew normally differs, and its index into `sizes` is then stored in the
        // listing.
        if (e.Crc != e.From->Crc32 || e.Compressed != e.From->CompressedSize ||
            e.Uncompressed != e.From->UncompressedSize) {
            l.Own = static_cast<std::uint32_t>(sizes.size());
            sizes.push_back(OwnSizes{e.Compressed, e.Uncompressed, e.Crc});
        }
        entries.push_back(l);
        // The names now belong to a listed entry, so a later DropCurrentNames must not take them
        // out.
        currentOwned = false;
    }
    OwnSizes SizesOf(const ListedEntry& l) const noexcept {
        if (l.Own == kFromSource) return OwnSizes{l.From->CompressedSize, l.From->UncompressedSize, l.From->Crc32};
        return sizes[l.Own];
    }
    void FlushBuffer() {
        if (!buffer.empty()) {
            WriteFull(fd, buffer.data(), buffer.size(), path);
            flushed += buffer.size();
            buffer.clear();
        }
    }
    void Emit(const void* data, std::size_t n) {
        // Flushing first keeps the bytes in order. With 60000 bytes waiting and 10000 coming, the
        // 60000 go to the file and the buffer then holds 10000. A block of 64 KB or more finds the
        // buffer empty by the next test and goes straight to the file. Data is not split between
        // buffer and file, which EndEntry relies on for headers.
        if (buffer.size() + n > kBufferSize) FlushBuffer();
        if (n >= kBufferSize) {
            WriteFull(fd, data, n, path);
            flushed += n;
        } else {
            buffer.append(static_cast<const char*>(data), n);
        }
    }
    // A full output buffer means deflate may hold more, so the loop goes on until a round leaves
    // room. By then all input is consumed and, with Z_FINISH, the stream is ended. Only
    // Z_STREAM_ERROR is fatal: Z_BUF_ERROR just says that a round had nothing left to do, as when
    // the previous one filled the buffer exactly.
    void Pump(int flush) {
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw ZipFormatException("ZIP deflate failed");
            std::size_t n = out.size() - z.avail_out;
            current.Compressed += n;
            Emit(out.data(), n);
        } while (z.avail_out == 0);
    }
    void Write(const char* data, std::size_t count) override {
        if (!inEntry) throw ZipFormatException("ZIP writer has no open entry");
        // The CRC-32 covers the uncompressed data for both methods, so it is taken before the
        // branch.
        current.Crc = Crc32(current.Crc, reinterpret_cast<const unsigned char*>(data), count);
        current.Uncompressed += count;
        if (current.Method == 0) {
            current.Compressed += count;
            Emit(data, count);
            return;
        }
        while (count > 0) {
            // zlib counts input in a uInt, so larger writes are fed in pieces: 2.5 GiB goes in as
            // 1, 1 and 0.5 GiB. Pump uses up each piece before the pointer moves on.
            auto chunk = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z.avail_in = chunk;
            Pump(Z_NO_FLUSH);
            data += chunk;
            count -= chunk;
        }
    }
    void Flush() override {}
};

ZipWriteEntry ZipWriteEntry::From(const ZipEntry& source) {
    ZipWriteEntry e;
    e.RawName = source.RawName;
    e.Name = source.Name;
    e.DosTime = source.DosTime;
    e.DosDate = source.DosDate;
    e.ExternalAttributes = source.ExternalAttributes;
    e.VersionMadeBy = source.VersionMadeBy;
    // For a copy with unchanged data this is the exact size. A caller that writes longer data must
    // raise it, or EndEntry may throw at the 4 GiB limit.
    e.SizeHint = source.UncompressedSize;
    e.Source = &source;
    return e;
}

// The first test also settles any hint that would not fit a 32-bit uLong, so the cast loses
// nothing.
bool ZipWriter::NeedsZip64Sizes(std::uint64_t sizeHint) noexcept {
    // Deflate can make incompressible data slightly longer, so the compressed bound counts too.
    return sizeHint >= k32 || deflateBound(nullptr, static_cast<uLong>(sizeHint)) >= k32;
}

ZipWriter::ZipWriter(const std::string& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    // open would stop at the first NUL and create a file under a shortened name.
    if (path.find('\0') != std::string::npos)
        throw NulPathException("Cannot create", path);
    int fd;
    do {
        // O_EXCL makes the call fail if the path already exists, so no existing file is
        // overwritten. A call interrupted by a signal is tried again.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw MakeIoException("Cannot create", path, errno);
    state_->fd = fd;
    state_->buffer.reserve(kBufferSize);
}

// Offsets count from 0 here, and header patches and cuts use them as absolute file positions, so
// the descriptor must stand at the start of the file when it is handed over.
ZipWriter::ZipWriter(int fd, const std::string& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->fd = fd;
    state_->ownsFd = false;
    state_->buffer.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::BeginEntry(const ZipWriteEntry& entry) {
    State& s = *state_;
    if (s.fd < 0) throw ZipFormatException("ZIP writer is closed");
    if (s.inEntry) EndEntry();
    // Tested before FromFor, so a refused name leaves nothing in the arena. The header's length
    // field has 16 bits.
    if (entry.RawName.size() > 0xFFFF) throw ZipFormatException("ZIP entry name is too long");
    s.current = Started(s.FromFor(entry), entry.Stored ? 0 : 8, s.Position());
    // Decided now because the extra field takes its place between the name and the data and cannot
    // be inserted later.
    s.zip64Local = NeedsZip64Sizes(entry.SizeHint);
    // CRC and sizes are 0 here: EndEntry patches them.
    std::string h = LocalHeader(s.current, s.current.From->RawName, s.zip64Local);
    s.Emit(h.data(), h.size());
    if (entry.Stored) {
        s.inEntry = true;
        return;
    }
    if (!s.zInit) {
        // Negative window bits give raw deflate, without zlib's own header and checksum, as ZIP
        // entries need.
        if (deflateInit2(&s.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        s.zInit = true;
    } else {
        // Keeps the allocated memory and drops the rest, including the unfinished stream an
        // abandoned entry leaves.
        deflateReset(&s.z);
    }
    s.inEntry = true;
}

WriteStream& ZipWriter::EntryStream() { return *state_; }

namespace {
// Cuts the file back to where an entry began.
template <class State>
void CutBack(State& s, std::uint64_t offset) {
    // The entry's start is still in the buffer, so nothing of it is in the file. With 100000 bytes
    // flushed and an offset of 100500, the first 500 buffered bytes stay.
    if (offset >= s.flushed) {
        s.buffer.resize(static_cast<std::size_t>(offset - s.flushed));
    } else {
        s.buffer.clear();
        if (::ftruncate(s.fd, static_cast<off_t>(offset)) != 0) throw MakeIoException("Cannot write", s.path, errno);
        // ftruncate leaves the file position where it was. Without the seek the next write would
        // land past the new end and leave a gap of zeros.
        if (::lseek(s.fd, static_cast<off_t>(offset), SEEK_SET) < 0) throw MakeIoException("Cannot write", s.path, errno);
        s.flushed = offset;
    }
}
}  // namespace

void ZipWriter::AbandonEntry() {
    State& s = *state_;
    if (!s.inEntry) return;
    // Cleared before the cut, so that if the cut throws the entry no longer counts as open.
    s.inEntry = false;
    CutBack(s, s.current.Offset);
    s.DropCurrentNames();
}

// Finishes the deflate stream, applies the ratio limit, then patches the header and lists the
// entry. With no entry open it does nothing and returns true.
bool ZipWriter::EndEntry() {
    State& s = *state_;
    if (!s.inEntry) return true;
    if (s.current.Method != 0) {
        s.z.next_in = nullptr;
        s.z.avail_in = 0;
        s.Pump(Z_FINISH);
    }
    s.inEntry = false;
    WrittenEntry& e = s.current;
    // 1,000,000 bytes deflated to 1,000 make a ratio of 1000; under a limit of 100 the entry is
    // cut off and false returned. Stored entries skip the test, so the second round in WriteEntry
    // cannot be refused again.
    if (e.Method != 0 && e.Compressed >= 1 &&
        static_cast<double>(e.Uncompressed) / static_cast<double>(e.Compressed) > s.maxRatio) {
        CutBack(s, e.Offset);
        s.DropCurrentNames();
        return false;
    }
    // Without the reserved extra field there is only 32-bit room for the sizes.
    if (!s.zip64Local && (e.Compressed >= k32 || e.Uncompressed >= k32))
        throw ZipFormatException("ZIP entry grew past the size it was begun with");
    std::string patch;
    Put32(patch, e.Crc);
    if (s.zip64Local) {
        Put32(patch, 0xFFFFFFFF);
        Put32(patch, 0xFFFFFFFF);
    } else {
        Put32(patch, static_cast<std::uint32_t>(e.Compressed));
        Put32(patch, static_cast<std::uint32_t>(e.Uncompressed));
    }
    // CRC-32 and the two sizes are 12 bytes in a row, after 14 bytes of signature, version, flags,
    // method, time and date. The header went out in one Emit, so it lies wholly in the buffer or
    // wholly in the file, and testing the patch's first byte is enough.
    std::uint64_t at = e.Offset + 14;
    if (at >= s.flushed) {
        patch.copy(s.buffer.data() + (at - s.flushed), patch.size());
    } else {
        s.FlushBuffer();
        PwriteFull(s.fd, patch.data(), patch.size(), at, s.path);
    }
    if (s.zip64Local) {
        std::string sizes;
        Put64(sizes, e.Uncompressed);
        Put64(sizes, e.Compressed);
        // Skips the fixed header, the name and the extra field's id and length. An entry at 1000
        // with a 19-byte name has its sizes at 1000 + 30 + 19 + 4 = 1053, the uncompressed one
        // first.
        std::uint64_t z64 = e.Offset + 30 + e.RawLength + 4;
        if (z64 >= s.flushed) {
            sizes.copy(s.buffer.data() + (z64 - s.flushed), sizes.size());
        } else {
            s.FlushBuffer();
            PwriteFull(s.fd, sizes.data(), sizes.size(), z64, s.path);
        }
    }
    s.List(e);
    return true;
}

void ZipWriter::LimitCompressionRatio(double ratio) noexcept { state_->maxRatio = ratio; }

std::size_t ZipWriter::EntryCount() const noexcept { return state_->entries.size(); }

// The index is not checked and must be below EntryCount. An entry without a decoded name shows its
// raw one.
ZipWriter::WrittenView ZipWriter::EntryAt(std::size_t index) const {
    const ListedEntry& e = state_->entries[index];
    const OwnSizes sizes = state_->SizesOf(e);
    std::string_view shown = e.From->Name.empty() ? e.From->RawName : e.From->Name;
    return WrittenView{shown, sizes.Compressed, sizes.Uncompressed};
}

std::vector<ZipWriter::Written> ZipWriter::Entries() const {
    std::vector<Written> out;
    out.reserve(EntryCount());
    for (std::size_t i = 0; i < EntryCount(); ++i) {
        WrittenView e = EntryAt(i);
        out.push_back(Written{std::string(e.Name), e.Compressed, e.Uncompressed});
    }
    return out;
}

void ZipWriter::Reserve(std::size_t entries, std::size_t nameBytes) {
    state_->entries.reserve(entries);
    // Any of them may be written anew; the room stays untouched where none is.
    state_->sizes.reserve(entries);
    state_->names.Reserve(nameBytes);
}

void ZipWriter::MoveLastEntryTo(std::size_t index) {
    auto& entries = state_->entries;
    if (index >= entries.size()) return;
    // Moving the last of A B C D to index 1 gives A D B C. Each record carries its own offset, so
    // the data is still found. The test above also covers an empty list, where end() - 1 would not
    // be valid.
    std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(index), entries.end() - 1, entries.end());
}

void ZipWriter::CopyEntry(const ZipReader& source, const ZipEntry& entry) {
    State& s = *state_;
    // The deflate output buffer: nothing is deflated while an entry is copied, and a deflate
    // leaves nothing in it between calls.
    char* buf = reinterpret_cast<char*>(s.out.data());
    const std::size_t bufSize = s.out.size();
    // Read through first, as a reader would: an entry that fails its CRC-32 or its declared size
    // is refused here, never passed on.
    {
        auto in = source.OpenEntry(entry, true);
        while (in->Read(buf, bufSize) > 0) {
        }
    }
    const bool compressed = entry.Method != 0;
    if (compressed && entry.CompressedSize >= 1 &&
        static_cast<double>(entry.UncompressedSize) / static_cast<double>(entry.CompressedSize) > s.maxRatio) {
        // Made with From, so the listing can still point at the reader's entry. Being stored, it
        // is not deflated, which leaves `buf` free for reading during the fill.
        ZipWriteEntry stored = ZipWriteEntry::From(entry);
        stored.Stored = true;
        WriteEntry(stored, [&](WriteStream& out) {
            auto in = source.OpenEntry(entry, true);
            for (std::size_t n; (n = in->Read(buf, bufSize)) > 0;) out.Write(buf, n);
        });
        return;
    }
    // Otherwise its data as it stands: nothing is compressed again, so the copy of an entry is
    // never larger than the entry, and costs no deflate.
    if (s.fd < 0) throw ZipFormatException("ZIP writer is closed");
    // Has to come before the raw copy: finishing a deflated entry uses the same buffer and moves
    // the position that Started records.
    if (s.inEntry) EndEntry();
    WrittenEntry e = Started(entry, entry.Method, s.Position());
    if (compressed) e.Flags |= entry.Flags & 0x0006;  // the compression option the data was made with
    e.Crc = entry.Crc32;
    e.Compressed = entry.CompressedSize;
    e.Uncompressed = entry.UncompressedSize;
    // CRC-32 and sizes are known beforehand, so this header is final and ZIP64 is chosen by the
    // real sizes.
    std::string h = LocalHeader(e, entry.RawName, e.Compressed >= k32 || e.Uncompressed >= k32);
    s.Emit(h.data(), h.size());
    auto raw = source.OpenCompressed(entry);
    for (std::size_t n; (n = raw->Read(buf, bufSize)) > 0;) s.Emit(buf, n);
    s.List(e);
}

void ZipWriter::Close() {
    State& s = *state_;
    if (s.fd < 0) return;
    if (s.inEntry) EndEntry();
    std::uint64_t cdStart = s.Position();
    std::string cd;
    for (const ListedEntry& e : s.entries) {
        const ZipEntry& from = *e.From;
        const OwnSizes sizes = s.SizesOf(e);
        cd.clear();
        // Holds only the values whose 32-bit field is all ones, in this fixed order, as a reader
        // tells them apart by those marks. An offset of 5,000,000,000 with small sizes gives 8
        // bytes here, a field of 12 with its id and length, and 0xFFFFFFFF as the 32-bit offset.
        std::string extra;
        if (sizes.Uncompressed >= k32) Put64(extra, sizes.Uncompressed);
        if (sizes.Compressed >= k32) Put64(extra, sizes.Compressed);
        if (e.Offset >= k32) Put64(extra, e.Offset);
        bool z64 = !extra.empty();
        Put32(cd, 0x02014b50);
        Put16(cd, static_cast<std::uint16_t>((from.VersionMadeBy & 0xFF00) | (z64 ? 45 : 20)));
        Put16(cd, z64 ? 45 : 20);
        Put16(cd, e.Flags);
        Put16(cd, e.Method);
        Put16(cd, from.DosTime);
        Put16(cd, from.DosDate);
        Put32(cd, sizes.Crc);
        Put32(cd, static_cast<std::uint32_t>(std::min(sizes.Compressed, k32)));
        Put32(cd, static_cast<std::uint32_t>(std::min(sizes.Uncompressed, k32)));
        Put16(cd, static_cast<std::uint16_t>(from.RawName.size()));
        Put16(cd, static_cast<std::uint16_t>(z64 ? extra.size() + 4 : 0));
        Put16(cd, 0);  // comment
        Put16(cd, 0);  // disk
        Put16(cd, 0);  // internal attributes
        Put32(cd, from.ExternalAttributes);
        Put32(cd, static_cast<std::uint32_t>(std::min(e.Offset, k32)));
        cd += from.RawName;
        if (z64) {
            Put16(cd, 0x0001);
            Put16(cd, static_cast<std::uint16_t>(extra.size()));
            cd += extra;
        }
        s.Emit(cd.data(), cd.size());
    }
    std::uint64_t cdEnd = s.Position();
    std::uint64_t cdSize = cdEnd - cdStart, count = s.entries.size();
    std::string tail;
    // 0xFFFF entries already need the ZIP64 records, since that count is the mark in the 16-bit
    // field.
    bool z64 = count >= 0xFFFF || cdSize >= k32 || cdStart >= k32;
    if (z64) {
        Put32(tail, 0x06064b50);
        // The record's length without its first 12 bytes: two 2-byte versions, two 4-byte disk
        // numbers and four 8-byte values make 44.
        Put64(tail, 44);
        Put16(tail, 45);
        Put16(tail, 45);
        Put32(tail, 0);
        Put32(tail, 0);
        Put64(tail, count);
        Put64(tail, count);
        Put64(tail, cdSize);
        Put64(tail, cdStart);
        Put32(tail, 0x07064b50);
        Put32(tail, 0);
        // The ZIP64 end record starts right where the directory ends, so the locator points at
        // cdEnd.
        Put64(tail, cdEnd);
        Put32(tail, 1);
    }
    Put32(tail, 0x06054b50);
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    Put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    Put32(tail, static_cast<std::uint32_t>(std::min(cdSize, k32)));
    Put32(tail, static_cast<std::uint32_t>(std::min(cdStart, k32)));
    Put16(tail, 0);
    s.Emit(tail.data(), tail.size());
    s.FlushBuffer();
    // Complete on disk before anyone moves it into place.
    while (::fsync(s.fd) != 0) {
        if (errno != EINTR) throw MakeIoException("Cannot flush", s.path, errno);
    }
    int fd = s.fd;
    // Marked closed before ::close, so the destructor does not close the number a second time if
    // this throws. A second Close then returns at once and BeginEntry refuses.
    s.fd = -1;
    if (!s.ownsFd) return;
    // An interrupted close is not repeated: on Linux the descriptor is already released, and its
    // number may belong to another file by then.
    if (::close(fd) != 0 && errno != EINTR) throw MakeIoException("Cannot close", s.path, errno);
}

// Counts bytes still in the buffer too, and goes down when an entry is cut off.
std::uint64_t ZipWriter::BytesWritten() const noexcept { return state_->Position(); }

}  // namespace Quvex::Office::Core
