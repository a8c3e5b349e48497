#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quvex::Office::Core {

// Deliberately not noexcept: libstdc++ then keeps each hash beside its node, so a lookup in a map
// of many ids compares hashes instead of hashing and comparing every key it passes.
struct UnitIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Unit id to target text, exact keys; a later target for an id replaces the earlier one. A request
// carries one translation per unit of a document, so ids and texts are copied into large blocks
// (on huge pages where the system offers them) rather than into two allocations each.
class TranslationMap {
public:
    struct Target {
        std::string_view Text;
        std::size_t Capacity = 0;  // bytes of its slot, reused by a replacement that fits
    };
    using Index = std::unordered_map<std::string_view, Target, UnitIdHash, std::equal_to<>>;

    TranslationMap() = default;
    TranslationMap(std::initializer_list<std::pair<std::string_view, std::string_view>> items);
    TranslationMap(TranslationMap&&) noexcept = default;
    TranslationMap& operator=(TranslationMap&&) noexcept = default;
    TranslationMap(const TranslationMap&) = delete;
    TranslationMap& operator=(const TranslationMap&) = delete;

    void Set(std::string_view id, std::string_view target);
    // The target of the id, or nullptr; valid until the id is set again.
    const std::string_view* Find(std::string_view id) const;
    std::size_t size() const noexcept { return index_.size(); }
    bool empty() const noexcept { return index_.empty(); }
    Index::const_iterator begin() const noexcept { return index_.begin(); }
    Index::const_iterator end() const noexcept { return index_.end(); }

    // `map[id] = target`, the same as Set.
    class Slot {
    public:
        Slot(TranslationMap& map, std::string_view id) : map_(map), id_(id) {}
        Slot& operator=(std::string_view target) {
            map_.Set(id_, target);
            return *this;
        }

    private:
        TranslationMap& map_;
        std::string_view id_;
    };
    Slot operator[](std::string_view id) { return Slot(*this, id); }

private:
    struct FreeBlock {
        void operator()(char* p) const noexcept;
    };
    char* Reserve(std::size_t bytes);
    std::string_view Store(std::string_view text);

    std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    Index index_;
};

}  // namespace Quvex::Office::Core
