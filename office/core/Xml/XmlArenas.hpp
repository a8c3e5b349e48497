#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/MemoryBlocks.hpp"

namespace Quvex::Office::Core {

// Transparent string hashing, so that maps keyed by strings are searched with views.
struct StringViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Bump allocation of characters; text never moves once stored, except that the newest string
// may grow in place (or be moved once into a roomier block).
class CharArena {
public:
    char* Alloc(std::size_t n, std::size_t reserve = 0) {
        if (n > left_) NewBlock(std::max(n, reserve));
        char* p = cur_;
        cur_ += n;
        left_ -= n;
        used_ += n;
        return p;
    }
    std::string_view Store(std::string_view s) {
        if (s.empty()) return {};
        char* p = Alloc(s.size());
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    std::string_view Append(std::string_view v, const char* s, std::size_t n) {
        if (!v.empty() && v.data() + v.size() == cur_ && n <= left_) {
            std::memcpy(cur_, s, n);
            cur_ += n;
            left_ -= n;
            used_ += n;
            return std::string_view(v.data(), v.size() + n);
        }
        std::size_t total = v.size() + n;
        char* p = Alloc(total, 2 * total);
        std::memcpy(p, v.data(), v.size());
        std::memcpy(p + v.size(), s, n);
        return std::string_view(p, total);
    }
    std::size_t Used() const noexcept { return used_; }

private:
    void NewBlock(std::size_t atLeast) {
        std::size_t size = std::max(atLeast, next_);
        next_ = std::min<std::size_t>(next_ * 2, MaxBlockBytes);
        blocks_.emplace_back(static_cast<char*>(AllocateBlock(size)));
        cur_ = blocks_.back().get();
        left_ = size;
    }
    std::vector<std::unique_ptr<char[], FreeBlock>> blocks_;
    char* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 4096;
    std::size_t used_ = 0;
};

// Typed bump allocation for attribute and declaration arrays (plain aggregates).
template <typename T>
class ArrayArena {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

public:
    T* Alloc(std::size_t n) {
        if (n > left_) {
            std::size_t count = std::max(n, next_);
            next_ = std::min<std::size_t>(next_ * 2, MaxBlockBytes / sizeof(T));
            std::size_t bytes = count * sizeof(T);
            void* mem = AllocateBlock(bytes);
            blocks_.emplace_back(mem);
            cur_ = static_cast<T*>(mem);
            left_ = bytes / sizeof(T);
        }
        T* p = cur_;
        std::uninitialized_default_construct_n(p, n);
        cur_ += n;
        left_ -= n;
        return p;
    }

private:
    std::vector<std::unique_ptr<void, FreeBlock>> blocks_;
    T* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 16;
};

}  // namespace Quvex::Office::Core
