// Hostile archives: the reader, the inflaters and the preflight must fail cleanly, never crash,
// and never hand out more than an entry declares.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/ZipArchive.hpp"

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
