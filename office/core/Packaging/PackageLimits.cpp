/*
 * Holds a package to its configured sizes: running totals grow with each entry added, and the
 * first entry to break a rule throws.
 */
#include "core/Packaging/PackageLimits.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

void PackageLimits::Add(std::string_view name, std::uint64_t compressedSize, std::uint64_t uncompressedSize) {
    // Sizes above INT64_MAX count as INT64_MAX (the reader refuses them); the sums saturate.
    auto c = static_cast<std::int64_t>(std::min<std::uint64_t>(compressedSize, INT64_MAX));
    auto u = static_cast<std::int64_t>(std::min<std::uint64_t>(uncompressedSize, INT64_MAX));
    // The room left is tested before adding, as signed overflow is undefined: at INT64_MAX - 5,
    // adding 10 gives INT64_MAX.
    compressed_ = compressed_ > INT64_MAX - c ? INT64_MAX : compressed_ + c;
    uncompressed_ = uncompressed_ > INT64_MAX - u ? INT64_MAX : uncompressed_ + u;
    if (compressed_ > options_.MaxCompressedBytes)
        throw OfficePackageException("Office package exceeds max_compressed_bytes");
    if (uncompressed_ > options_.MaxUncompressedBytes)
        throw OfficePackageException("Office package exceeds max_uncompressed_bytes");
    // An entry of zero compressed bytes has no ratio and skips this, though its size has counted
    // above.
    if (c >= 1 && static_cast<double>(u) / static_cast<double>(c) > options_.MaxCompressionRatio)
        throw OfficePackageException("Suspicious compression ratio in Office ZIP entry: " + std::string(name));
}

void PackageLimits::CheckFileSize(std::uint64_t size, const OfficeOptions& options) {
    // A negative limit would turn huge in the cast, so it is refused first.
    if (options.MaxCompressedBytes < 0 || size > static_cast<std::uint64_t>(options.MaxCompressedBytes))
        throw OfficePackageException("Office source exceeds max_compressed_bytes");
}

}  // namespace Quvex::Office::Core
