#pragma once

#include <optional>
#include <string_view>

namespace Quvex::Office::Core {

// The metadata rule of one element from what is known when it starts: in core properties a
// named element below the root; in custom ones an element whose parent is a "property", named by
// the parent's "name" (even empty) or else by itself. A custom one must also hold no element.
struct MetadataParent {
    bool IsProperty = false;
    std::optional<std::string_view> Name;
};

std::optional<std::string_view> MetadataName(bool core, bool isRoot, std::string_view localName,
                                             const MetadataParent* parent);

}  // namespace Quvex::Office::Core
