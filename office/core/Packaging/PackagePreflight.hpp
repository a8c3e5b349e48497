#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Io/SourceFile.hpp"
#include "core/OfficeOptions.hpp"
#include "core/Packaging/PackageInfo.hpp"

namespace Quvex::Office::Core {

// The gate every source package passes before its content is read: fingerprint, then the
// directory checks against the request's limits. Reads the central directory only, into the
// reader the package is then read through.
class PackagePreflight {
public:
    static PackageInfo Inspect(const std::string& sourcePath, const OfficeOptions& options);
    static std::string Fingerprint(const std::string& sourcePath, std::int64_t byteLimit);
    // The same through a source opened once, which the caller then reads; it must outlive the
    // info's reader.
    static PackageInfo Inspect(const SourceFile& source, const OfficeOptions& options);
    static std::string Fingerprint(const SourceFile& source, std::int64_t byteLimit);
    // The name in normal form, or "" when it cannot be made safe.
    static std::string NormalizePartName(std::string_view name);
    static bool IsVbaProjectPart(std::string_view name);
};

}  // namespace Quvex::Office::Core
