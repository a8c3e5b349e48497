#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Io/SourceFile.hpp"
#include "core/Io/Streams.hpp"

namespace Quvex::Office::Core {

// One central-directory record, with the ZIP64 sizes and offset already applied. The names view
// the reader's name buffer: an entry lives as long as its reader.
struct ZipEntry {
    std::string_view Name;     // decoded as UTF-8; invalid sequences become U+FFFD
    std::string_view RawName;  // the stored bytes, written back unchanged by the writer
    std::uint16_t VersionMadeBy = 0;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t DosTime = 0;
    std::uint16_t DosDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint64_t LocalHeaderOffset = 0;

    bool IsEncrypted() const noexcept { return (Flags & 1) != 0; }
};

// Decompressed data of one entry. The CRC-32 and the exact size are checked when the data ends;
// with the declared size enforced, the stream fails as soon as the data would pass it.
class ZipEntryStream : public ReadStream {
public:
    ~ZipEntryStream() override;
    std::size_t Read(char* buffer, std::size_t count) override;

private:
    friend class ZipReader;
    struct State;
    explicit ZipEntryStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reader of a ZIP archive from a file: end records (ZIP64 too), the central directory in order
// (duplicates kept), and stored, deflate and Deflate64 entry data. Failures: ZipFormatException
// for damaged or unsupported archives, IoException for the file itself.
class ZipReader {
public:
    explicit ZipReader(const std::string& path);
    // Reads through the source's descriptor, which stays the source's; it must outlive the reader.
    explicit ZipReader(const SourceFile& source);
    // The same through a source the reader keeps.
    explicit ZipReader(std::unique_ptr<SourceFile> source);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ZipEntry>& Entries() const noexcept { return entries_; }
    // The first entry of exactly that (decoded) name, or nullptr.
    const ZipEntry* Find(std::string_view name) const;
    // Opens the entry's data. With enforceDeclaredSize false only the CRC and the final size are
    // checked, so that a caller with a bound of its own reports its own failure first.
    std::unique_ptr<ZipEntryStream> OpenEntry(const ZipEntry& entry, bool enforceDeclaredSize = true) const;
    // The entry's data as it is stored (compressed), exactly its declared compressed size.
    std::unique_ptr<ReadStream> OpenCompressed(const ZipEntry& entry) const;
    std::uint64_t FileSize() const noexcept { return fileSize_; }
    // False when the entry's local header is readable and names it otherwise than the central
    // directory: readers that go by local headers would see another file. A header that cannot
    // be read is left to OpenEntry to report.
    bool LocalNameMatches(const ZipEntry& entry) const;
    void Close() noexcept;

    struct Input;

private:
    void ReadDirectory();
    Input File() const noexcept;
    std::uint64_t DataOffset(const ZipEntry& entry) const;

    int fd_ = -1;
    bool ownsFd_ = true;
    const SourceFile* source_ = nullptr;
    std::unique_ptr<SourceFile> ownSource_;
    std::string path_;
    std::uint64_t fileSize_ = 0;
    std::vector<ZipEntry> entries_;
    // Every name once, raw then (where the raw bytes are no UTF-8) decoded, so that an entry
    // costs its record and its bytes, not two strings and a node of a map.
    std::unique_ptr<char[]> names_;
    // Open addressing over the decoded names: 1 + the index of the first entry of a name, 0 free.
    std::unique_ptr<std::uint32_t[]> slots_;
    std::size_t slotMask_ = 0;
};

}  // namespace Quvex::Office::Core
