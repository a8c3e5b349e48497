#include "core/Reinsertion/TranslationMap.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

#include "core/MemoryBlocks.hpp"

namespace Quvex::Office::Core {

namespace {
constexpr std::size_t kBlockBytes = MaxBlockBytes;
// Keys up to this size may be stored before the lookup: giving one back always works.
constexpr std::size_t kSpeculativeKeyBytes = 4096;
}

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

TranslationMap::TranslationMap()
    : arena_(std::make_unique<UnitIdArena>()), index_(0, UnitIdHash{}, std::equal_to<>{}, Index::allocator_type(arena_.get())) {}

TranslationMap::TranslationMap(std::initializer_list<std::pair<std::string_view, std::string_view>> items)
    : TranslationMap() {
    for (const auto& [id, target] : items) Set(id, target);
}

void TranslationMap::Set(std::string_view id, std::string_view target) {
    // Room first, so that a failed allocation cannot leave a node out of the order.
    if (order_.size() == order_.capacity()) order_.reserve(order_.size() * 2 + 16);
    Index::iterator it;
    if (id.size() <= kSpeculativeKeyBytes) {
        // One lookup: a short key is stored first and given back when the id is already there.
        std::string_view key = arena_->Store(id);
        bool added;
        std::tie(it, added) = index_.try_emplace(key);
        if (!added) arena_->Unstore(key);
    } else {
        it = index_.find(id);
        if (it == index_.end()) it = index_.try_emplace(arena_->Store(id)).first;
    }
    if (it->second.Ordinal == kNew) {
        std::string_view text = arena_->Store(target);
        it->second = Target{text, target.size(), order_.size()};
        order_.push_back(&*it);
        return;
    }
    {
        Target& t = it->second;
        if (target.size() <= t.Capacity) {
            // The slot is ours and nothing else views it: reuse it, so repeats cost no memory.
            char* slot = const_cast<char*>(t.Text.data());
            if (!target.empty()) std::memmove(slot, target.data(), target.size());
            t.Text = std::string_view(slot, target.size());
        } else {
            t.Text = arena_->Store(target);
            t.Capacity = target.size();
        }
    }
}

const std::string_view* TranslationMap::Find(std::string_view id) const {
    if (next_ < order_.size() && order_[next_]->first == id) return &order_[next_++]->second.Text;
    // The size bound and the rewrite of a piece of a part ask for the same ids in turn.
    if (next_ > 0 && next_ <= order_.size() && order_[next_ - 1]->first == id) return &order_[next_ - 1]->second.Text;
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    next_ = it->second.Ordinal + 1;
    return &it->second.Text;
}

bool TranslationMap::AnyStartingWith(std::string_view prefix) const noexcept {
    for (const auto* node : order_)
        if (node->first.substr(0, prefix.size()) == prefix) return true;
    return false;
}

AppliedSet::AppliedSet()
    : arena_(std::make_unique<UnitIdArena>()), set_(0, UnitIdHash{}, std::equal_to<>{}, Set::allocator_type(arena_.get())) {}

AppliedSet::AppliedSet(std::initializer_list<std::string_view> ids) : AppliedSet() {
    for (std::string_view id : ids) insert(id);
}

bool AppliedSet::insert(std::string_view id) {
    if (id.size() > kSpeculativeKeyBytes) {
        if (contains(id)) return false;
        set_.insert(arena_->Store(id));
        return true;
    }
    std::string_view stored = arena_->Store(id);
    if (set_.insert(stored).second) return true;
    arena_->Unstore(stored);
    return false;
}

bool AppliedSet::operator==(const AppliedSet& other) const {
    if (size() != other.size()) return false;
    for (std::string_view id : set_)
        if (!other.contains(id)) return false;
    return true;
}

}  // namespace Quvex::Office::Core
