#include "core/Reinsertion/TranslationMap.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/MemoryBlocks.hpp"

namespace Quvex::Office::Core {

namespace {
constexpr std::size_t kBlockBytes = MaxBlockBytes;
// Keys up to this size may be stored before the lookup: giving one back always works.
constexpr std::size_t kSpeculativeKeyBytes = 4096;

std::size_t HashOf(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }
std::uint8_t TagOf(std::size_t hash) noexcept {
    return static_cast<std::uint8_t>(0x80 | (hash >> (sizeof(std::size_t) * 8 - 7)));
}
// The id's size is written before its target in groups of 7 bits, the lowest group last, each
// group but the highest marked: read backwards from the target, it ends at the unmarked one.
std::size_t SizeBytes(std::size_t n) noexcept {
    std::size_t k = 1;
    while (n >>= 7) ++k;
    return k;
}
}  // namespace

void UnitIdArena::FreeBlock::operator()(char* p) const noexcept { std::free(p); }

void* UnitIdArena::Allocate(std::size_t bytes, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(free_) % align) % align;
    if (free_ && pad <= left_ && bytes <= left_ - pad) {
        char* p = free_ + pad;
        free_ = p + bytes;
        left_ -= pad + bytes;
        return p;
    }
    if (bytes > kBlockBytes / 4) {
        // A large piece gets a block of its own; the current block stays open for small ones.
        void* p = std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        blocks_.emplace_back(static_cast<char*>(p));
        return p;
    }
    // Blocks double up to their largest size, so a small request (or one part's applied set) stays small.
    std::size_t size = std::max(next_, bytes);
    next_ = std::min(next_ * 2, kBlockBytes);
    char* block = static_cast<char*>(AllocateBlock(size));
    blocks_.emplace_back(block);
    free_ = block + bytes;
    left_ = size - bytes;
    return block;
}

std::string_view UnitIdArena::Store(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

void UnitIdArena::Unstore(std::string_view text) noexcept {
    if (!text.empty() && free_ && text.data() + text.size() == free_) {
        free_ -= text.size();
        left_ += text.size();
    }
}

TranslationMap::TranslationMap(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
    for (const auto& [id, target] : items) Set(id, target);
}

std::string_view TranslationMap::IdOf(const Entry& e) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(e.Text.data()) - 1;
    std::size_t size = *p & 0x7F;
    for (unsigned shift = 7; *p & 0x80; shift += 7) {
        --p;
        size |= static_cast<std::size_t>(*p & 0x7F) << shift;
    }
    return {reinterpret_cast<const char*>(p) - size, size};
}

char* TranslationMap::StoreRecord(std::string_view id, std::string_view target) {
    const std::size_t sizeBytes = SizeBytes(id.size());
    char* record = static_cast<char*>(bytes_.Allocate(id.size() + sizeBytes + target.size(), 1));
    if (!id.empty()) std::memcpy(record, id.data(), id.size());
    unsigned char* size = reinterpret_cast<unsigned char*>(record + id.size());
    std::size_t n = id.size();
    for (std::size_t k = sizeBytes; k-- > 0; n >>= 7)
        size[k] = static_cast<unsigned char>(n & 0x7F);
    // Every group but the highest (the first written) is marked.
    for (std::size_t k = 1; k < sizeBytes; ++k) size[k] |= 0x80;
    char* text = record + id.size() + sizeBytes;
    if (!target.empty()) std::memcpy(text, target.data(), target.size());
    return text;
}

std::size_t TranslationMap::Lookup(std::string_view id, std::size_t hash) const noexcept {
    if (capacity_ == 0) return npos;
    const std::size_t mask = capacity_ - 1;
    const std::uint8_t tag = TagOf(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint8_t t = tags_[i];
        if (t == 0) return npos;
        if (t == tag && IdOf(At(slots_[i])) == id) return slots_[i];
    }
}

void TranslationMap::Place(std::size_t entry, std::size_t hash) noexcept {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = hash & mask;
    while (tags_[i] != 0) i = (i + 1) & mask;
    tags_[i] = TagOf(hash);
    slots_[i] = static_cast<std::uint32_t>(entry);
}

void TranslationMap::Grow() {
    const std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    auto slots = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    auto tags = std::make_unique<std::uint8_t[]>(capacity);
    slots_ = std::move(slots);
    tags_ = std::move(tags);
    capacity_ = capacity;
    // The hashes are not kept: each id is hashed again, once per doubling.
    for (std::size_t e = 0; e < size_; ++e) Place(e, HashOf(IdOf(At(e))));
}

void TranslationMap::Set(std::string_view id, std::string_view target) {
    const std::size_t hash = HashOf(id);
    const std::size_t found = Lookup(id, hash);
    if (found != npos) {
        Entry& e = At(found);
        if (target.size() <= e.Text.size()) {
            // The slot is ours and nothing else views it: reuse it, so repeats cost no memory.
            char* slot = const_cast<char*>(e.Text.data());
            if (!target.empty()) std::memmove(slot, target.data(), target.size());
            e.Text = std::string_view(slot, target.size());
        } else {
            e.Text = std::string_view(StoreRecord(id, target), target.size());
        }
        return;
    }
    // Entry numbers are 32 bits wide; so many translations would not fit in memory anyway.
    if (size_ >= UINT32_MAX) throw std::length_error("Too many translations");
    // Room first, so that a failed allocation leaves the map as it was.
    if ((size_ + 1) * 4 > capacity_ * 3) Grow();
    if ((size_ & (kChunkEntries - 1)) == 0 && (size_ >> kChunkShift) == chunks_.size()) {
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kChunkEntries));
    }
    char* text = StoreRecord(id, target);
    At(size_).Text = std::string_view(text, target.size());
    Place(size_, hash);
    ++size_;
}

std::size_t TranslationMap::Locate(std::string_view id) const {
    if (next_ < size_ && IdOf(At(next_)) == id) return next_++;
    // The size bound and the rewrite of a piece of a part ask for the same ids in turn.
    if (next_ > 0 && next_ <= size_ && IdOf(At(next_ - 1)) == id) return next_ - 1;
    std::size_t e = Lookup(id, HashOf(id));
    if (e != npos) next_ = e + 1;
    return e;
}

const std::string_view* TranslationMap::Find(std::string_view id) const {
    std::size_t e = Locate(id);
    return e == npos ? nullptr : &At(e).Text;
}

std::size_t TranslationMap::OrdinalOf(std::string_view id) const { return Locate(id); }

bool TranslationMap::AnyStartingWith(std::string_view prefix) const noexcept {
    for (std::size_t e = 0; e < size_; ++e)
        if (IdOf(At(e)).substr(0, prefix.size()) == prefix) return true;
    return false;
}

AppliedSet::AppliedSet()
    : arena_(std::make_unique<UnitIdArena>()), set_(0, UnitIdHash{}, std::equal_to<>{}, Set::allocator_type(arena_.get())) {}

AppliedSet::AppliedSet(const TranslationMap& keys) : AppliedSet() { keys_ = &keys; }

AppliedSet::AppliedSet(std::initializer_list<std::string_view> ids) : AppliedSet() {
    for (std::string_view id : ids) insert(id);
}

bool AppliedSet::insert(std::string_view id) {
    if (keys_) {
        std::size_t k = keys_->OrdinalOf(id);
        if (k != TranslationMap::npos) {
            if (k / 64 >= bits_.size()) bits_.resize((keys_->size() + 63) / 64);
            std::uint64_t& word = bits_[k / 64];
            const std::uint64_t bit = std::uint64_t{1} << (k % 64);
            if (word & bit) return false;
            word |= bit;
            ++keyed_;
            return true;
        }
    }
    return InsertCopy(id);
}

bool AppliedSet::InsertCopy(std::string_view id) {
    if (id.size() > kSpeculativeKeyBytes) {
        if (set_.find(id) != set_.end()) return false;
        set_.insert(arena_->Store(id));
        return true;
    }
    std::string_view stored = arena_->Store(id);
    if (set_.insert(stored).second) return true;
    arena_->Unstore(stored);
    return false;
}

bool AppliedSet::contains(std::string_view id) const {
    if (keys_) {
        std::size_t k = keys_->OrdinalOf(id);
        if (k != TranslationMap::npos) return k / 64 < bits_.size() && (bits_[k / 64] >> (k % 64) & 1);
    }
    return set_.find(id) != set_.end();
}

AppliedSet::const_iterator& AppliedSet::const_iterator::operator++() {
    if (bit_ < limit_) {
        bit_ = set_->NextBit(bit_ + 1);
    } else {
        ++it_;
    }
    return *this;
}

std::string_view AppliedSet::const_iterator::operator*() const {
    return bit_ < limit_ ? set_->keys_->IdAt(bit_) : *it_;
}

std::size_t AppliedSet::NextBit(std::size_t from) const noexcept {
    const std::size_t limit = bits_.size() * 64;
    while (from < limit) {
        std::uint64_t word = bits_[from / 64] >> (from % 64);
        if (word) return from + static_cast<std::size_t>(std::countr_zero(word));
        from = (from / 64 + 1) * 64;
    }
    return limit;
}

AppliedSet::const_iterator AppliedSet::begin() const noexcept {
    return const_iterator(this, NextBit(0), bits_.size() * 64, set_.begin());
}

AppliedSet::const_iterator AppliedSet::end() const noexcept {
    return const_iterator(this, bits_.size() * 64, bits_.size() * 64, set_.end());
}

bool AppliedSet::operator==(const AppliedSet& other) const {
    if (size() != other.size()) return false;
    for (std::string_view id : *this)
        if (!other.contains(id)) return false;
    return true;
}

}  // namespace Quvex::Office::Core
