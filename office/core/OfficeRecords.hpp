#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quvex::Office::Core {

// Insertion-ordered string map; setting a present key replaces its value in place. Units carry at
// most a dozen keys, so a linear scan beats any hashing.
class ExtensionMap {
public:
    using Value = std::optional<std::string>;
    using Entry = std::pair<std::string, Value>;

    ExtensionMap() = default;
    ExtensionMap(const ExtensionMap&) = default;
    ExtensionMap& operator=(const ExtensionMap&) = default;
    // What is moved out of is empty, so it no longer shares a stamp with anything.
    ExtensionMap(ExtensionMap&& other) noexcept : entries_(std::move(other.entries_)), stamp_(other.stamp_) {
        other.entries_.clear();
        other.stamp_ = 0;
    }
    ExtensionMap& operator=(ExtensionMap&& other) noexcept {
        if (this != &other) {
            entries_ = std::move(other.entries_);
            stamp_ = other.stamp_;
            other.entries_.clear();
            other.stamp_ = 0;
        }
        return *this;
    }

    void Set(std::string key, Value value) {
        stamp_ = NewStamp();
        for (auto& e : entries_) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    const Value* Find(std::string_view key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // The units of a part carry copies of one map: a copy keeps the stamp of what it copies until
    // either is changed, so comparing it with its source takes no walk of the entries.
    bool operator==(const ExtensionMap& other) const {
        return (stamp_ != 0 && stamp_ == other.stamp_) || entries_ == other.entries_;
    }

private:
    static std::uint64_t NewStamp() noexcept {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<Entry> entries_;
    std::uint64_t stamp_ = 0;  // 0: none (empty, or moved out of)
};

// Text is UTF-8 throughout.
struct OfficeUnit {
    std::string UnitId;
    std::string Source;
    std::string Part;
    ExtensionMap Extensions;

    bool operator==(const OfficeUnit&) const = default;
};

struct OfficeWarning {
    std::string Code;
    std::string Message;
    std::optional<std::string> UnitId;
    std::optional<std::string> Part;

    bool operator==(const OfficeWarning&) const = default;
};

// Pull-based unit stream: Next() produces one unit, or nullopt at the end; it throws the failure
// met while producing the unit that would come next.
class OfficeUnitSequence {
public:
    virtual ~OfficeUnitSequence() = default;
    virtual std::optional<OfficeUnit> Next() = 0;
    // Like Next, into `unit` (false at the end, `unit` then unspecified). A caller that passes the
    // same unit each time lets a sequence reuse its strings instead of allocating them per unit.
    virtual bool NextInto(OfficeUnit& unit) {
        std::optional<OfficeUnit> u = Next();
        if (!u) return false;
        unit = std::move(*u);
        return true;
    }
};

struct StreamingExtractionResult {
    std::string Format;
    std::string SourceFingerprint;
    std::unique_ptr<OfficeUnitSequence> Units;
    std::vector<OfficeWarning> Warnings;
};

struct ReinsertionResult {
    std::int32_t UnitsWritten = 0;
    std::vector<OfficeWarning> Warnings;
    std::string SourceFingerprint;
    std::int64_t OutputBytes = 0;

    bool operator==(const ReinsertionResult&) const = default;
};

}  // namespace Quvex::Office::Core
