#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace Quvex::Office::Core {

struct PartNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Entry names compared exactly; lookups take string_view without a copy.
using PartNameSet = std::unordered_set<std::string, PartNameHash, std::equal_to<>>;

struct PackageInfo {
    std::string Fingerprint;  // "sha256:" + 64 lower-case hex digits
    PartNameSet Names;

    bool operator==(const PackageInfo&) const = default;
};

}  // namespace Quvex::Office::Core
