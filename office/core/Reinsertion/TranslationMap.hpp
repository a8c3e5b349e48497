#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quvex::Office::Core {

// Deliberately not noexcept: libstdc++ then keeps each hash beside its node, so a lookup in a set
// of many ids compares hashes instead of hashing and comparing every key it passes.
struct UnitIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Memory for the many small strings of one request, taken in blocks that grow to MaxBlockBytes and
// given back all at once: a request carries one translation per unit of a document, and a malloc
// and a free per piece cost more than the bump of a pointer.
class UnitIdArena {
public:
    UnitIdArena() = default;
    UnitIdArena(const UnitIdArena&) = delete;
    UnitIdArena& operator=(const UnitIdArena&) = delete;
    UnitIdArena(UnitIdArena&&) noexcept = default;  // blocks stay where they are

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
// A request may carry a translation for every unit of a document, so the map holds little beyond
// their bytes. Ids arrive in the order their document is walked and share long prefixes, so each
// is kept as the length it shares with the id before it and the rest (every 16th whole): one record
// per id in an arena ([shared][rest][rest's size][target]), one 16-byte entry per id (the target's
// view, from which the record is read back) in chunks that never move, and an open-addressing
// index of a 4-byte entry number and a 1-byte tag per slot.
class TranslationMap {
public:
    struct Target {
        std::string_view Text;
    };
    using value_type = std::pair<std::string_view, Target>;

    TranslationMap() = default;
    TranslationMap(std::initializer_list<std::pair<std::string_view, std::string_view>> items);
    // Moving keeps every text where it is; a moved-from map may only be destroyed.
    TranslationMap(TranslationMap&&) noexcept = default;
    TranslationMap& operator=(TranslationMap&&) = delete;

    void Set(std::string_view id, std::string_view target);
    // The target of the id, or nullptr; valid until the id is set again. Clients send the ids in
    // the order the part is walked, so the id last found, then the one after it, is tried before
    // the index.
    // (That hint is the map's only state changed by a lookup: one map, one thread.)
    const std::string_view* Find(std::string_view id) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The id's position in the order the ids first arrived, or npos; looked up as Find does.
    std::size_t OrdinalOf(std::string_view id) const;
    // The id that arrived `ordinal`-th.
    std::string IdAt(std::size_t ordinal) const;
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Whether some id begins with `prefix`.
    bool AnyStartingWith(std::string_view prefix) const;

    // The entries in the order the ids first arrived; the id viewed is valid until the iterator
    // moves or goes.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TranslationMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;
        const_iterator() = default;
        const_iterator(const TranslationMap* map, std::size_t at) : map_(map), at_(at) {}
        value_type operator*() const;
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++at_;
            return old;
        }
        bool operator==(const const_iterator& other) const noexcept { return at_ == other.at_; }

    private:
        const TranslationMap* map_ = nullptr;
        std::size_t at_ = 0;
        mutable std::string id_;  // the id of entry built_
        mutable std::size_t built_ = npos;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }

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
    struct Entry {
        std::string_view Text;  // always points just past its record's id, even when empty
    };
    // An id as stored: its first Shared bytes are those of the id before it, then Rest.
    struct Piece {
        std::size_t Shared;
        std::string_view Rest;
    };
    static constexpr std::size_t kChunkShift = 8;  // 256 entries, 4 KiB
    static constexpr std::size_t kChunkEntries = std::size_t{1} << kChunkShift;
    static constexpr std::size_t kWholeEvery = 16;  // so no id is more than 15 steps from a whole one

    static Piece PieceOf(const Entry& e) noexcept;
    const Entry& At(std::size_t i) const noexcept { return chunks_[i >> kChunkShift][i & (kChunkEntries - 1)]; }
    Entry& At(std::size_t i) noexcept { return chunks_[i >> kChunkShift][i & (kChunkEntries - 1)]; }
    // Whether entry k holds the id, read back through the ids before it as far as they share it.
    bool IdEquals(std::size_t k, std::string_view id) const noexcept;
    // Makes `id`, which holds the id of entry k - 1, the id of entry k.
    void StepInto(std::size_t k, std::string& id) const;
    std::size_t Locate(std::string_view id) const;
    std::size_t Lookup(std::string_view id, std::size_t hash) const noexcept;
    void Place(std::size_t entry, std::size_t hash) noexcept;
    void Grow();
    // A record of the id and the target; returns the target's place in it.
    char* StoreRecord(Piece id, std::string_view target);

    UnitIdArena bytes_;
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    std::unique_ptr<std::uint32_t[]> slots_;  // entry numbers
    std::unique_ptr<std::uint8_t[]> tags_;    // 0: an empty slot; else 0x80 and 7 bits of the hash
    std::size_t capacity_ = 0;                // slots: a power of two, or 0
    std::size_t size_ = 0;
    std::string last_;                        // the id of the last entry
    mutable std::size_t next_ = 0;
    mutable std::string found_;               // the id of entry next_ - 1, when foundValid_
    mutable bool foundValid_ = false;
};

// Distinct unit ids applied so far in one request, exact strings. One made for a map counts an id
// that is a key of the map as one bit; any other id is kept as a copy.
class AppliedSet {
public:
    using Set = std::unordered_set<std::string_view, UnitIdHash, std::equal_to<>, ArenaAllocator<std::string_view>>;

    AppliedSet();
    explicit AppliedSet(const TranslationMap& keys);
    AppliedSet(std::initializer_list<std::string_view> ids);
    // As for TranslationMap: a moved-from set may only be destroyed.
    AppliedSet(AppliedSet&&) noexcept = default;
    AppliedSet& operator=(AppliedSet&&) = delete;

    // True when the id was not in the set yet.
    bool insert(std::string_view id);
    bool contains(std::string_view id) const;
    std::size_t size() const noexcept { return keyed_ + set_.size(); }
    bool operator==(const AppliedSet& other) const;

    // The ids of the map first (in its order), then the others; the id viewed is valid until the
    // iterator moves or goes.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        std::string_view operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const noexcept { return bit_ == other.bit_ && it_ == other.it_; }

    private:
        friend class AppliedSet;
        const_iterator(const AppliedSet* set, std::size_t bit, std::size_t limit, Set::const_iterator it)
            : set_(set), bit_(bit), limit_(limit), it_(it) {}
        const AppliedSet* set_ = nullptr;
        mutable std::string id_;
        std::size_t bit_ = 0;    // the ordinal of the map's id, or limit_ past them
        std::size_t limit_ = 0;
        Set::const_iterator it_;
    };
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

private:
    bool InsertCopy(std::string_view id);
    std::size_t NextBit(std::size_t from) const noexcept;

    const TranslationMap* keys_ = nullptr;
    std::vector<std::uint64_t> bits_;  // by ordinal in keys_
    std::size_t keyed_ = 0;
    std::unique_ptr<UnitIdArena> arena_;
    Set set_;
};

}  // namespace Quvex::Office::Core
