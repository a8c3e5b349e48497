#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Io/Streams.hpp"
#include "core/Packaging/ZipArchive.hpp"

namespace Quvex::Office::Core {

// What a new entry takes over from its source: raw name, DOS time, attributes and the host byte.
struct ZipWriteEntry {
    std::string RawName;
    std::uint16_t DosTime = 0;
    std::uint16_t DosDate = 0x21;  // 1980-01-01
    std::uint32_t ExternalAttributes = 0;
    std::uint16_t VersionMadeBy = 0;  // only the high (host) byte is kept
    // An upper bound of the uncompressed size; at 0xFFFF0000 or more a ZIP64 local header is used.
    std::uint64_t SizeHint = 0;

    static ZipWriteEntry From(const ZipEntry& source);
};

// Writes a new archive, every entry deflated at zlib's default level; ZIP64 records appear only
// where sizes, offsets or the entry count need them. The file is created exclusively.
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
    void EndEntry();
    // Copies the decompressed content of a source entry into a new entry of the same name.
    void CopyEntry(const ZipReader& source, const ZipEntry& entry);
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
