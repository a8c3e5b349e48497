#include "Quvex.Office.Core/Reinsertion/TranslationMap.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace Quvex::Office::Core {

namespace {
constexpr std::size_t kBlockBytes = 2u << 20;  // one huge page
}

void TranslationMap::FreeBlock::operator()(char* p) const noexcept { std::free(p); }

TranslationMap::TranslationMap(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
    for (const auto& [id, target] : items) Set(id, target);
}

char* TranslationMap::Reserve(std::size_t bytes) {
    if (bytes <= left_) {
        char* p = free_;
        free_ += bytes;
        left_ -= bytes;
        return p;
    }
    if (bytes > kBlockBytes / 4) {
        // A large text gets a block of its own; the current block stays open for small ones.
        char* p = static_cast<char*>(std::malloc(bytes));
        if (!p) throw std::bad_alloc();
        blocks_.emplace_back(p);
        return p;
    }
    char* block = static_cast<char*>(std::aligned_alloc(kBlockBytes, kBlockBytes));
    if (!block) throw std::bad_alloc();
    blocks_.emplace_back(block);
    ::madvise(block, kBlockBytes, MADV_HUGEPAGE);  // advice only: without it the block still serves
    free_ = block + bytes;
    left_ = kBlockBytes - bytes;
    return block;
}

std::string_view TranslationMap::Store(std::string_view text) {
    if (text.empty()) return {};
    char* p = Reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
}

void TranslationMap::Set(std::string_view id, std::string_view target) {
    auto it = index_.find(id);
    if (it != index_.end()) {
        Target& t = it->second;
        if (target.size() <= t.Capacity) {
            // The slot is ours and nothing else views it: reuse it, so repeats cost no memory.
            char* slot = const_cast<char*>(t.Text.data());
            if (!target.empty()) std::memmove(slot, target.data(), target.size());
            t.Text = std::string_view(slot, target.size());
        } else {
            t.Text = Store(target);
            t.Capacity = target.size();
        }
        return;
    }
    std::string_view key = Store(id);
    index_.emplace(key, Target{Store(target), target.size()});
}

const std::string_view* TranslationMap::Find(std::string_view id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &it->second.Text;
}

}  // namespace Quvex::Office::Core
