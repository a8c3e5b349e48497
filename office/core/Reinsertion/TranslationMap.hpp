#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quvex::Office::Core {

// Deliberately not noexcept: libstdc++ then keeps each hash beside its node, so a lookup in a map
// of many ids compares hashes instead of hashing and comparing every key it passes.
struct UnitIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Memory for the many small strings and table nodes of one request, taken in blocks that grow to
// MaxBlockBytes and given back all at once: a request carries one translation per unit of a
// document, and a malloc and a free per piece cost more than the bump of a pointer.
class UnitIdArena {
public:
    UnitIdArena() = default;
    UnitIdArena(const UnitIdArena&) = delete;
    UnitIdArena& operator=(const UnitIdArena&) = delete;

    void* Allocate(std::size_t bytes, std::size_t align);
    std::string_view Store(std::string_view text);
    // Gives back the last text stored, when nothing was allocated after it.
    void Unstore(std::string_view text) noexcept;

private:
    struct FreeBlock {
        void operator()(char* p) const noexcept;
    };
    std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 4096;
};

// Nodes and bucket arrays from an arena; nothing is freed before the arena goes.
template <class T>
struct ArenaAllocator {
    using value_type = T;
    UnitIdArena* Arena;
    explicit ArenaAllocator(UnitIdArena* arena) noexcept : Arena(arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : Arena(other.Arena) {}
    T* allocate(std::size_t n) { return static_cast<T*>(Arena->Allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept {}
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return Arena == other.Arena;
    }
};

// Unit id to target text, exact keys; a later target for an id replaces the earlier one.
class TranslationMap {
public:
    static constexpr std::size_t kNew = static_cast<std::size_t>(-1);
    struct Target {
        std::string_view Text;
        std::size_t Capacity = 0;     // bytes of its slot, reused by a replacement that fits
        std::size_t Ordinal = kNew;   // position in the order the ids first arrived
    };
    using Index = std::unordered_map<std::string_view, Target, UnitIdHash, std::equal_to<>,
                                     ArenaAllocator<std::pair<const std::string_view, Target>>>;

    TranslationMap();
    TranslationMap(std::initializer_list<std::pair<std::string_view, std::string_view>> items);
    // Moving keeps the arena with its nodes; a moved-from map may only be destroyed.
    TranslationMap(TranslationMap&&) noexcept = default;
    TranslationMap& operator=(TranslationMap&&) = delete;

    void Set(std::string_view id, std::string_view target);
    // The target of the id, or nullptr; valid until the id is set again. Clients send the ids in
    // the order the part is walked, so the id after the last one found, then that one again, is tried
    // before the index.
    // (That hint is the map's only state changed by a lookup: one map, one thread.)
    const std::string_view* Find(std::string_view id) const;
    std::size_t size() const noexcept { return index_.size(); }
    bool empty() const noexcept { return index_.empty(); }
    // Whether some id begins with `prefix`.
    bool AnyStartingWith(std::string_view prefix) const noexcept;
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
    std::unique_ptr<UnitIdArena> arena_;  // first: the index's nodes live in it
    Index index_;
    std::vector<const Index::value_type*> order_;  // nodes never move, so pointers stay valid
    mutable std::size_t next_ = 0;
};

// Distinct unit ids applied so far in one request, exact strings.
class AppliedSet {
public:
    using Set = std::unordered_set<std::string_view, UnitIdHash, std::equal_to<>, ArenaAllocator<std::string_view>>;

    AppliedSet();
    AppliedSet(std::initializer_list<std::string_view> ids);
    // As for TranslationMap: a moved-from set may only be destroyed.
    AppliedSet(AppliedSet&&) noexcept = default;
    AppliedSet& operator=(AppliedSet&&) = delete;

    // True when the id was not in the set yet.
    bool insert(std::string_view id);
    bool contains(std::string_view id) const { return set_.find(id) != set_.end(); }
    std::size_t size() const noexcept { return set_.size(); }
    void reserve(std::size_t n) { set_.reserve(n); }
    Set::const_iterator begin() const noexcept { return set_.begin(); }
    Set::const_iterator end() const noexcept { return set_.end(); }
    bool operator==(const AppliedSet& other) const;

private:
    std::unique_ptr<UnitIdArena> arena_;
    Set set_;
};

}  // namespace Quvex::Office::Core
