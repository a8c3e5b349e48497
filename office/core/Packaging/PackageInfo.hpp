#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Packaging/ZipArchive.hpp"

namespace Quvex::Office::Core {

struct PartNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The names of a package's parts: its reader's entries, found through the reader's own index, so
// that no name is held twice (the preflight lets none repeat). Valid while the reader is.
class PartNameSet {
public:
    PartNameSet() = default;
    explicit PartNameSet(const ZipReader& archive) noexcept : entries_(&archive.Entries()), archive_(&archive) {}

    bool contains(std::string_view name) const { return archive_ && archive_->Find(name); }
    // The index of the entry of that name in the reader's directory.
    std::optional<std::uint32_t> IndexOf(std::string_view name) const {
        const ZipEntry* e = archive_ ? archive_->Find(name) : nullptr;
        if (!e) return std::nullopt;
        return static_cast<std::uint32_t>(e - entries_->data());
    }
    // The name of entry `index`, a view of the reader's.
    std::string_view At(std::uint32_t index) const noexcept { return (*entries_)[index].Name; }
    std::size_t size() const noexcept { return entries_ ? entries_->size() : 0; }

    // The names in the order of the directory.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = const std::string_view&;
        iterator() = default;
        explicit iterator(const ZipEntry* at) noexcept : at_(at) {}
        reference operator*() const noexcept { return at_->Name; }
        pointer operator->() const noexcept { return &at_->Name; }
        iterator& operator++() noexcept {
            ++at_;
            return *this;
        }
        iterator operator++(int) noexcept { return iterator(at_++); }
        bool operator==(const iterator&) const = default;

    private:
        const ZipEntry* at_ = nullptr;
    };
    iterator begin() const noexcept { return iterator(entries_ ? entries_->data() : nullptr); }
    iterator end() const noexcept { return iterator(entries_ ? entries_->data() + entries_->size() : nullptr); }

private:
    const std::vector<ZipEntry>* entries_ = nullptr;
    const ZipReader* archive_ = nullptr;
};

// What the preflight found of a package: its fingerprint, and the directory it checked, which
// the package is then read through (one read of the directory for both).
struct PackageInfo {
    std::string Fingerprint;  // "sha256:" + 64 lower-case hex digits
    std::unique_ptr<ZipReader> Archive;
    PartNameSet Names;  // of Archive
};

}  // namespace Quvex::Office::Core
