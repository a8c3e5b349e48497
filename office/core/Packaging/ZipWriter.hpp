#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Io/Streams.hpp"
#include "core/Packaging/ZipArchive.hpp"

namespace Quvex::Office::Core {

// What a new entry takes over from its source: raw name, DOS time, attributes and the host byte.
struct ZipWriteEntry {
    std::string RawName;
    std::string Name;  // as decoded, for messages
    std::uint16_t DosTime = 0;
    std::uint16_t DosDate = 0x21;  // 1980-01-01
    std::uint32_t ExternalAttributes = 0;
    std::uint16_t VersionMadeBy = 0;  // only the high (host) byte is kept
    // An upper bound of the uncompressed size; at 0xFFFF0000 or more a ZIP64 local header is used.
    std::uint64_t SizeHint = 0;
    bool Stored = false;  // written as it is instead of deflated
    // The reader's entry this one was made from: while the names, time and attributes are still
    // its own, the writer keeps a pointer to it instead of a copy, so the reader must outlive the
    // writer.
    const ZipEntry* Source = nullptr;

    static ZipWriteEntry From(const ZipEntry& source);
};

// Writes a new archive, every new entry deflated at zlib's default level (or stored where deflating
// it would pass the compression ratio limit), a copied one as it was; ZIP64 records appear only where sizes, offsets or the
// entry count need them. The file is created exclusively.
class ZipWriter {
public:
    explicit ZipWriter(const std::string& path);
    // Writes into an open descriptor that stays the caller's (Close flushes it to disk but does not
    // close it); `path` names it in messages.
    ZipWriter(int fd, const std::string& path);
    ~ZipWriter();  // closes the file without completing the archive
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void BeginEntry(const ZipWriteEntry& entry);
    // Uncompressed data of the open entry; valid between BeginEntry and EndEntry.
    WriteStream& EntryStream();
    // False when the entry deflated past the ratio limit: it is then taken out of the archive
    // again, to be written once more stored.
    bool EndEntry();
    // Takes the open entry out of the archive again, as if it had not been begun.
    void AbandonEntry();
    // One entry whose data `fill` writes to the stream it is given: deflated, or stored when
    // deflating compresses it past the ratio limit (then `fill` runs a second time).
    template <class Fill>
    void WriteEntry(const ZipWriteEntry& entry, Fill&& fill) {
        BeginEntry(entry);
        fill(EntryStream());
        if (EndEntry()) return;
        ZipWriteEntry stored = entry;
        stored.Stored = true;
        BeginEntry(stored);
        fill(EntryStream());
        EndEntry();
    }
    // Copies a source entry as it is stored (method, CRC-32, sizes and compressed bytes), once it
    // has read back whole under its declared size and CRC; one that compresses past the ratio
    // limit is written stored instead. The writer keeps a pointer to `entry`, so `source` must
    // outlive it.
    void CopyEntry(const ZipReader& source, const ZipEntry& entry);
    // Deflated entries whose uncompressed size is more than `ratio` times their compressed size
    // are stored instead, so that a reader holding the archive to that limit accepts them.
    void LimitCompressionRatio(double ratio) noexcept;
    // The entries written so far, in the order of the central directory.
    struct Written {
        std::string Name;
        std::uint64_t Compressed, Uncompressed;
    };
    std::vector<Written> Entries() const;
    // One of them without a copy: the name views the source reader's names or the writer's own,
    // valid while both live.
    struct WrittenView {
        std::string_view Name;
        std::uint64_t Compressed, Uncompressed;
    };
    std::size_t EntryCount() const noexcept;
    WrittenView EntryAt(std::size_t index) const;
    // Room for that many entries and bytes of names of its own (those not viewed in a reader), for
    // a writer that knows what it writes.
    void Reserve(std::size_t entries, std::size_t nameBytes);
    // Lists the entry written last at `index` of the central directory instead (its data stays
    // where it was written), so that an entry written late keeps its place among the others.
    void MoveLastEntryTo(std::size_t index);
    // Writes the central directory, flushes the file to disk and closes it.
    void Close();
    std::uint64_t BytesWritten() const noexcept;
    // Whether an entry begun with this size hint reserves ZIP64 sizes in its local header.
    static bool NeedsZip64Sizes(std::uint64_t sizeHint) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Quvex::Office::Core
