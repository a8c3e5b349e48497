/*
 * Stores plain values in one block that grows geometrically as they are appended, copying them as
 * raw bytes and running no destructors. Pointers and references into the array go stale whenever
 * an append, emplace or reserve exceeds the capacity. Truncating lowers only the size and keeps
 * the block for reuse.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/MemoryBlocks.hpp"

namespace Quvex::Office::Core {

// A growing array of plain values for a whole part (its paragraph texts, their ranges).
template <class T>
class BlockArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    BlockArray() = default;
    BlockArray(BlockArray&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    BlockArray& operator=(BlockArray&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        return *this;
    }
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;
    ~BlockArray() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    // Drops the values from `n` on.
    void truncate(std::size_t n) noexcept {
        if (n < size_) size_ = n;
    }
    void reserve(std::size_t n) {
        if (n > capacity_) Reallocate(n);
    }
    void append(const T* s, std::size_t n) {
        if (n == 0) return;
        // `s` must not point into this array, since growing frees the old block before the copy.
        // With 60 of 64 places used, appending 100 asks for max(160, 128) = 160.
        if (n > capacity_ - size_) Reallocate(std::max(size_ + n, 2 * capacity_));
        std::memcpy(data_ + size_, s, n * sizeof(T));
        size_ += n;
    }
    template <class... Args>
    void emplace_back(Args&&... args) {
        if (size_ == capacity_) Reallocate(std::max<std::size_t>(size_ + 1, 2 * capacity_));
        data_[size_++] = T{std::forward<Args>(args)...};
    }

protected:
    const T* data() const noexcept { return data_; }

private:
    void Reallocate(std::size_t capacity) {
        std::size_t bytes = std::max<std::size_t>(capacity, 64) * sizeof(T);
        // AllocateBlock must hand out memory that std::free accepts. The members change only after
        // it returns, so if it throws the array is as before.
        T* p = static_cast<T*>(AllocateBlock(bytes));
        // An empty array may have a null data_, which memcpy must not be given even for zero
        // bytes.
        if (size_) std::memcpy(p, data_, size_ * sizeof(T));
        std::free(data_);
        data_ = p;
        capacity_ = bytes / sizeof(T);
    }
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace Quvex::Office::Core
