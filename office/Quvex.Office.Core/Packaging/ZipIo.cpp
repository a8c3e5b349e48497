/*
 * Moves whole byte ranges between memory and file descriptors, and checks or repairs UTF-8
 * strings. The transfer loops keep a running count, so a short transfer resumes where it stopped;
 * EINTR is retried and other errors become an exception carrying the path. Both public UTF-8
 * functions step through the string with one shared validator, so they agree on what counts as
 * malformed.
 */
#include "Quvex.Office.Core/Packaging/ZipIo.hpp"

#include <cerrno>
#include <unistd.h>

#include "Quvex.Office.Core/OfficeExceptions.hpp"

namespace Quvex::Office::Core::ZipIo {

// Positional, so the descriptor's own offset stays put. A result below count means the file ended
// first, which callers must check.
std::size_t PreadFull(int fd, void* buffer, std::size_t count, std::uint64_t offset, const std::string& path) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot read", path, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void PwriteFull(int fd, const void* data, std::size_t count, std::uint64_t offset, const std::string& path) {
    auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Unlike PwriteFull, this writes at the descriptor's current position and advances it, so
// consecutive calls follow one another.
void WriteFull(int fd, const void* data, std::size_t count, const std::string& path) {
    auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

namespace {
// Length of the valid UTF-8 sequence at i, or 0.
std::size_t ValidSequence(const std::string& s, std::size_t i) noexcept {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = s.size() - i;
    // C0 and C1 could only begin overlong forms, so they fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
        // E0 followed by a byte under A0 would spell a value below U+0800, an overlong form.
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;
        // F4 90 would already be U+110000, past the last code point.
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}
}  // namespace

std::string DecodeUtf8Lossy(const std::string& raw) {
    if (IsValidUtf8(raw)) return raw;
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t n = ValidSequence(raw, i);
        if (n == 0) {
            // One byte is skipped per replacement: E2 82 followed by 'a' becomes two U+FFFD and
            // then 'a'.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(raw, i, n);
            i += n;
        }
    }
    return out;
}

bool IsValidUtf8(const std::string& raw) noexcept {
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t n = ValidSequence(raw, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace Quvex::Office::Core::ZipIo
