// Hostile archives: the reader, the inflaters and the preflight must fail cleanly, never crash,
// and never hand out more than an entry declares. An entry the writer copies reads back as the
// source entry read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Packaging/ZipWriter.hpp"

using namespace Quvex::Office::Core;

namespace {

int MemoryFile(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("office_zip", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// The entry's content, or nothing when it does not read back whole (or is too long for a run).
std::optional<std::string> Content(const ZipReader& zip, const ZipEntry& e) {
    try {
        auto s = zip.OpenEntry(e, true);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = s->Read(buf, sizeof buf)) > 0;) {
            out.append(buf, n);
            if (out.size() > (1u << 20)) return std::nullopt;
        }
        return out;
    } catch (const PlatformException&) {
        return std::nullopt;
    }
}

// Each entry that reads back whole is copied; the copy must read back the same.
void CheckCopies(const ZipReader& zip) {
    std::vector<std::pair<std::string, std::string>> copied;
    int out = memfd_create("office_zip_copy", MFD_CLOEXEC);
    if (out < 0) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(out);
    try {
        {
            ZipWriter w(out, path);
            std::size_t k = 0;
            for (const auto& e : zip.Entries()) {
                if (++k > 64) break;
                std::optional<std::string> content = Content(zip, e);
                if (!content) continue;
                w.CopyEntry(zip, e);
                copied.emplace_back(e.RawName, std::move(*content));
            }
            w.Close();
        }
        ZipReader copy(path);
        if (copy.Entries().size() != copied.size()) std::abort();
        for (std::size_t i = 0; i < copied.size(); ++i) {
            const ZipEntry& e = copy.Entries()[i];
            std::optional<std::string> content = Content(copy, e);
            if (e.RawName != copied[i].first || !content || *content != copied[i].second) std::abort();
        }
    } catch (const std::exception&) {
        std::abort();  // what reads back whole is copied, and its copy read, without a failure
    }
    close(out);
}

void Drain(const ZipReader& zip, const ZipEntry& e, bool enforce) {
    try {
        auto s = zip.OpenEntry(e, enforce);
        char buf[4096];
        std::uint64_t total = 0;
        for (std::size_t n; (n = s->Read(buf, sizeof buf)) > 0;) {
            total += n;
            if (enforce && total > e.UncompressedSize) std::abort();
            if (total > (1u << 20)) break;  // keep each run short
        }
    } catch (const PlatformException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = MemoryFile(data, size);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        ZipReader zip(path);
        std::size_t k = 0;
        for (const auto& e : zip.Entries()) {
            if (++k > 64) break;
            Drain(zip, e, true);
            Drain(zip, e, false);
        }
        CheckCopies(zip);
    } catch (const PlatformException&) {
    }
    try {
        OfficeOptions o;
        o.MaxCompressedBytes = 1 << 20;
        PackagePreflight::Inspect(path, o);
    } catch (const OfficeException&) {
    } catch (const PlatformException&) {
    }
    close(fd);
    return 0;
}
