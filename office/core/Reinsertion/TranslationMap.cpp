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

namespace {
// A size written after what it measures, in groups of 7 bits, the lowest group last, each group
// but the highest marked: read backwards from its end, it stops at the unmarked one.
std::size_t SizeBytes(std::size_t n) noexcept {
    std::size_t k = 1;
    while (n >>= 7) ++k;
    return k;
}

unsigned char* WriteSize(unsigned char* out, std::size_t n) noexcept {
    const std::size_t bytes = SizeBytes(n);
    for (std::size_t k = bytes; k-- > 0; n >>= 7) out[k] = static_cast<unsigned char>(n & 0x7F);
    for (std::size_t k = 1; k < bytes; ++k) out[k] |= 0x80;
    return out + bytes;
}

// Reads the size that ends just before `end`; returns where it begins.
const unsigned char* ReadSize(const unsigned char* end, std::size_t& n) noexcept {
    const unsigned char* p = end - 1;
    n = *p & 0x7F;
    for (unsigned shift = 7; *p & 0x80; shift += 7) {
        --p;
        n |= static_cast<std::size_t>(*p & 0x7F) << shift;
    }
    return p;
}

std::size_t SharedPrefix(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}
}  // namespace

TranslationMap::Piece TranslationMap::PieceOf(const Entry& e) noexcept {
    std::size_t rest = 0;
    std::size_t shared = 0;
    const unsigned char* p = ReadSize(reinterpret_cast<const unsigned char*>(e.Text.data()), rest);
    p -= rest;
    ReadSize(p, shared);
    return {shared, std::string_view(reinterpret_cast<const char*>(p), rest)};
}

char* TranslationMap::StoreRecord(Piece id, std::string_view target) {
    const std::size_t bytes = SizeBytes(id.Shared) + id.Rest.size() + SizeBytes(id.Rest.size()) + target.size();
    unsigned char* p = static_cast<unsigned char*>(bytes_.Allocate(bytes, 1));
    p = WriteSize(p, id.Shared);
    if (!id.Rest.empty()) std::memcpy(p, id.Rest.data(), id.Rest.size());
    p = WriteSize(p + id.Rest.size(), id.Rest.size());
    if (!target.empty()) std::memcpy(p, target.data(), target.size());
    return reinterpret_cast<char*>(p);
}

bool TranslationMap::IdEquals(std::size_t k, std::string_view id) const noexcept {
    const Piece piece = PieceOf(At(k));
    if (id.size() != piece.Shared + piece.Rest.size() || id.substr(piece.Shared) != piece.Rest) return false;
    // The first `need` bytes must be those of the id before, which holds them in its own rest
    // beyond what it shares with the one before it, and so on back to a whole id.
    std::size_t need = piece.Shared;
    for (std::size_t j = k; need > 0;) {
        const Piece before = PieceOf(At(--j));
        if (need > before.Shared) {
            const std::size_t n = need - before.Shared;
            if (id.substr(before.Shared, n) != before.Rest.substr(0, n)) return false;
            need = before.Shared;
        }
    }
    return true;
}

void TranslationMap::StepInto(std::size_t k, std::string& id) const {
    const Piece piece = PieceOf(At(k));
    id.resize(piece.Shared);
    id.append(piece.Rest);
}

std::string TranslationMap::IdAt(std::size_t ordinal) const {
    std::string id;
    for (std::size_t k = ordinal - ordinal % kWholeEvery; k <= ordinal; ++k) StepInto(k, id);
    return id;
}

TranslationMap::value_type TranslationMap::const_iterator::operator*() const {
    if (built_ != npos && built_ + 1 == at_) {
        map_->StepInto(at_, id_);
    } else if (built_ != at_) {
        id_ = map_->IdAt(at_);
    }
    built_ = at_;
    return {id_, Target{map_->At(at_).Text}};
}

std::size_t TranslationMap::Lookup(std::string_view id, std::size_t hash) const noexcept {
    if (capacity_ == 0) return npos;
    const std::size_t mask = capacity_ - 1;
    const std::uint8_t tag = TagOf(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint8_t t = tags_[i];
        if (t == 0) return npos;
        if (t == tag && IdEquals(slots_[i], id)) return slots_[i];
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
    std::string id;
    id.reserve(last_.size());
    slots_ = std::move(slots);
    tags_ = std::move(tags);
    capacity_ = capacity;
    // The hashes are not kept: each id is read back and hashed again, once per doubling.
    for (std::size_t e = 0; e < size_; ++e) {
        StepInto(e, id);
        Place(e, HashOf(id));
    }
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
            e.Text = std::string_view(StoreRecord(PieceOf(e), target), target.size());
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
    last_.reserve(id.size());
    const std::size_t shared = size_ % kWholeEvery == 0 ? 0 : SharedPrefix(last_, id);
    char* text = StoreRecord(Piece{shared, id.substr(shared)}, target);
    At(size_).Text = std::string_view(text, target.size());
    Place(size_, hash);
    ++size_;
    last_.assign(id);
}

std::size_t TranslationMap::Locate(std::string_view id) const {
    if (foundValid_) {
        // The size bound and the rewrite of a piece of a part ask for the same ids in turn.
        if (id == found_) return next_ - 1;
        // found_ is the id of entry next_ - 1, the start of the id after it.
        if (next_ < size_) {
            // Its rest first: where ids in turn differ.
            const Piece piece = PieceOf(At(next_));
            if (id.size() == piece.Shared + piece.Rest.size() && id.substr(piece.Shared) == piece.Rest &&
                piece.Shared <= found_.size() && std::memcmp(id.data(), found_.data(), piece.Shared) == 0) {
                found_.resize(piece.Shared);
                found_.append(piece.Rest);
                return next_++;
            }
        }
    }
    std::size_t e = Lookup(id, HashOf(id));
    if (e != npos) {
        next_ = e + 1;
        found_.assign(id);
        foundValid_ = true;
    }
    return e;
}

const std::string_view* TranslationMap::Find(std::string_view id) const {
    std::size_t e = Locate(id);
    return e == npos ? nullptr : &At(e).Text;
}

std::size_t TranslationMap::OrdinalOf(std::string_view id) const { return Locate(id); }

bool TranslationMap::AnyStartingWith(std::string_view prefix) const {
    std::string id;
    for (std::size_t e = 0; e < size_; ++e) {
        StepInto(e, id);
        if (std::string_view(id).substr(0, prefix.size()) == prefix) return true;
    }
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
    if (bit_ >= limit_) return *it_;
    id_ = set_->keys_->IdAt(bit_);
    return id_;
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
