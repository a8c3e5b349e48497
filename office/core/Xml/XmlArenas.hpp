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
// may grow in place (or be moved once into a roomier block). A release gives back all stored
// since a mark; its blocks are kept and used again.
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

    struct Mark {
        std::size_t active;
        char* cur;
        std::size_t left, used;
    };
    Mark Take() const noexcept { return {active_, cur_, left_, used_}; }
    void Release(const Mark& m) noexcept {
        active_ = m.active;
        cur_ = m.cur;
        left_ = m.left;
        used_ = m.used;
    }

private:
    struct Block {
        std::unique_ptr<char[], FreeBlock> data;
        std::size_t size;
    };
    void NewBlock(std::size_t atLeast) {
        // A block given back by a release is taken again when it is large enough.
        if (active_ < blocks_.size() && blocks_[active_].size >= atLeast) {
            cur_ = blocks_[active_].data.get();
            left_ = blocks_[active_].size;
            ++active_;
            return;
        }
        std::size_t size = std::max(atLeast, next_);
        next_ = std::min<std::size_t>(next_ * 2, MaxBlockBytes);
        Block b{std::unique_ptr<char[], FreeBlock>(static_cast<char*>(AllocateBlock(size))), size};
        cur_ = b.data.get();
        left_ = size;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(active_), std::move(b));
        ++active_;
    }
    std::vector<Block> blocks_;
    std::size_t active_ = 0;  // blocks in use, from the front
    char* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 4096;
    std::size_t used_ = 0;
};

// Typed bump allocation for attribute and declaration arrays (plain aggregates), with the
// character arena's marks.
template <typename T>
class ArrayArena {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

public:
    T* Alloc(std::size_t n) {
        if (n > left_) NewBlock(n);
        T* p = cur_;
        std::uninitialized_default_construct_n(p, n);
        cur_ += n;
        left_ -= n;
        return p;
    }

    struct Mark {
        std::size_t active;
        T* cur;
        std::size_t left;
    };
    Mark Take() const noexcept { return {active_, cur_, left_}; }
    void Release(const Mark& m) noexcept {
        active_ = m.active;
        cur_ = m.cur;
        left_ = m.left;
    }

private:
    struct Block {
        std::unique_ptr<void, FreeBlock> data;
        std::size_t count;
    };
    void NewBlock(std::size_t atLeast) {
        if (active_ < blocks_.size() && blocks_[active_].count >= atLeast) {
            cur_ = static_cast<T*>(blocks_[active_].data.get());
            left_ = blocks_[active_].count;
            ++active_;
            return;
        }
        std::size_t count = std::max(atLeast, next_);
        next_ = std::min<std::size_t>(next_ * 2, MaxBlockBytes / sizeof(T));
        Block b{std::unique_ptr<void, FreeBlock>(AllocateBlock(count * sizeof(T))), count};
        cur_ = static_cast<T*>(b.data.get());
        left_ = count;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(active_), std::move(b));
        ++active_;
    }
    std::vector<Block> blocks_;
    std::size_t active_ = 0;
    T* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 16;
};

}  // namespace Quvex::Office::Core
