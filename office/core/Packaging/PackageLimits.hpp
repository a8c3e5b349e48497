#pragma once

#include <cstdint>
#include <string_view>

#include "core/OfficeOptions.hpp"

namespace Quvex::Office::Core {

// The size rules a package's entries are held to, one entry at a time in directory order: the
// compressed and uncompressed totals and each entry's compression ratio. Applied to every package
// read, and to every package written before it takes the place of an output, so that the worker
// never leaves a copy it would refuse to read. Throws OfficePackageException.
class PackageLimits {
public:
    explicit PackageLimits(const OfficeOptions& options) : options_(options) {}
    void Add(std::string_view name, std::uint64_t compressedSize, std::uint64_t uncompressedSize);
    // The rule on the size of the whole file, which the fingerprint applies as it reads.
    static void CheckFileSize(std::uint64_t size, const OfficeOptions& options);

private:
    const OfficeOptions& options_;
    std::int64_t compressed_ = 0, uncompressed_ = 0;
};

}  // namespace Quvex::Office::Core
