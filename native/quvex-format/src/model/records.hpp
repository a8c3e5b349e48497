// The interchange model: unit and document records shared by every reader, writer and conversion.
// Plain structures with owned fields; maps are ordered lists of pairs that keep insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/text.hpp"

namespace quvex {

// Ordered (key, value) pairs; keys are unique within one map, order is preserved end to end.
template <class V>
using OrderedMap = std::vector<std::pair<std::string, V>>;

// Values may share their text with other records (model/text.hpp).
using StringMap = OrderedMap<Text>;

enum class TranslationStatus : std::uint8_t { New, Draft, Translated, Reviewed, Approved, Rejected, Unknown };
inline constexpr int kTranslationStatusCount = 7;

enum class PluralCategory : std::uint8_t { Generic, Zero, One, Two, Few, Many, Other };
inline constexpr int kPluralCategoryCount = 7;

enum class TieType : std::uint8_t {
  AOpen, AClose, AbbrOpen, AbbrClose, BOpen, BClose, BdiOpen, BdiClose, BdoOpen, BdoClose,
  BrStandalone, CiteOpen, CiteClose, CodeOpen, CodeClose, DataOpen, DataClose, DfnOpen, DfnClose,
  EmOpen, EmClose, IOpen, IClose, ImgStandalone, KbdOpen, KbdClose, MarkOpen, MarkClose, QOpen,
  QClose, RpOpen, RpClose, RtOpen, RtClose, RubyOpen, RubyClose, SOpen, SClose, SampOpen, SampClose,
  SmallOpen, SmallClose, SpanOpen, SpanClose, StrongOpen, StrongClose, SubOpen, SubClose, SupOpen,
  SupClose, TimeOpen, TimeClose, UOpen, UClose, VarOpen, VarClose, WbrStandalone, CustomOpen,
  CustomClose, CustomStandalone, PlaceholderStandalone,
};
inline constexpr int kTieTypeCount = 61;

// Word <-> enum helpers. The words are exact and lower case; any other word gives nullopt.
std::optional<TranslationStatus> parse_unit_status(std::string_view word);
std::string_view status_word(TranslationStatus status);
std::optional<PluralCategory> parse_plural_category(std::string_view word);
std::string_view plural_category_word(PluralCategory category);
std::optional<TieType> parse_inline_kind(std::string_view word);
std::string_view inline_kind_name(TieType type);

struct TieData {
  std::string id;
  TieType type = TieType::AOpen;
  StringMap attributes;
  std::string attribute_data;
  std::int64_t position = 0;
  std::int64_t order = 0;
  std::optional<std::string> pair_id;
  std::optional<std::string> original_name;
  std::optional<std::string> original_text;

  bool operator==(const TieData&) const = default;
};

using TagMap = OrderedMap<TieData>;

struct TextPart {
  std::string value;
  bool operator==(const TextPart&) const = default;
};

struct CodePart {
  std::string ref;  // key of an entry of the TagMap of the same text
  bool operator==(const CodePart&) const = default;
};

using SegmentPart = std::variant<TextPart, CodePart>;

struct Tags {
  TagMap source_tag_map;
  TagMap target_tag_map;
  std::vector<SegmentPart> source_parts;
  std::vector<SegmentPart> target_parts;

  bool operator==(const Tags&) const = default;
};

struct TargetTags {
  TagMap tag_map;
  std::vector<SegmentPart> parts;

  bool operator==(const TargetTags&) const = default;
};

struct Meta {
  std::optional<std::int64_t> usage_count;
  std::optional<std::string> last_used;
  std::optional<std::string> first_used;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::int64_t> max_length;
  std::optional<std::int64_t> min_length;
  StringMap extensions;

  bool operator==(const Meta&) const = default;
  bool is_default() const {
    return !usage_count && !last_used && !first_used && !created && !updated && !max_length && !min_length &&
           extensions.empty();
  }
};

struct Plural {
  std::string variant;
  std::optional<std::int64_t> count;
  std::optional<PluralCategory> category;
  StringMap extensions;

  bool operator==(const Plural&) const = default;
};

struct Origin {
  std::optional<std::string> system;
  std::optional<std::string> project;
  std::optional<std::string> creator_id;
  StringMap extensions;

  bool operator==(const Origin&) const = default;
};

struct Comment {
  std::string context;  // the note's text
  std::optional<std::string> timestamp;
  std::optional<Origin> origin;
  std::optional<std::string> context_key;
  StringMap extensions;

  bool operator==(const Comment&) const = default;
};

// A record's comments, in order: blocks that records share (what an ancestor of many units gives
// each of them, made once), then the record's own. Reads walk both; `emplace_back` adds to its
// own; any other change goes through `edit`, which first gives the record copies of the shared.
class CommentList {
 public:
  using Block = std::shared_ptr<const std::vector<Comment>>;
  using value_type = Comment;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Comment;
    using difference_type = std::ptrdiff_t;
    using pointer = const Comment*;
    using reference = const Comment&;

    const_iterator() = default;
    const Comment& operator*() const { return block_ < list_->blocks_.size() ? (*list_->blocks_[block_])[i_] : list_->own_[i_]; }
    const Comment* operator->() const { return &**this; }
    const_iterator& operator++() {
      // Blocks are never empty, so the next place is in the next block or in the own list.
      if (block_ < list_->blocks_.size() && ++i_ == list_->blocks_[block_]->size()) {
        ++block_;
        i_ = 0;
      } else if (block_ == list_->blocks_.size()) {
        ++i_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.block_ == b.block_ && a.i_ == b.i_;
    }

   private:
    friend class CommentList;
    const_iterator(const CommentList* list, std::size_t block, std::size_t i) : list_(list), block_(block), i_(i) {}
    const CommentList* list_ = nullptr;
    std::size_t block_ = 0, i_ = 0;
  };
  using iterator = const_iterator;

  CommentList() = default;
  CommentList(std::vector<Comment> own) : own_(std::move(own)) {}
  CommentList& operator=(std::vector<Comment> own) {
    blocks_.clear();
    shared_ = 0;
    own_ = std::move(own);
    return *this;
  }

  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, blocks_.size(), own_.size()}; }
  std::size_t size() const { return shared_ + own_.size(); }
  bool empty() const { return size() == 0; }
  const Comment& front() const { return *begin(); }
  const Comment& operator[](std::size_t i) const {
    for (const Block& b : blocks_) {
      if (i < b->size()) return (*b)[i];
      i -= b->size();
    }
    return own_[i];
  }

  // The shared blocks, in order, and the record's own comments after them.
  const std::vector<Block>& blocks() const { return blocks_; }
  const std::vector<Comment>& own() const { return own_; }
  // The own ones to change in place, which leaves the shared ones as they are.
  std::vector<Comment>& own() { return own_; }

  // A block shared with other records, after the comments held; copied into the record's own
  // when some of those are its own already, which the order puts before it.
  void append_shared(Block block) {
    if (!block || block->empty()) return;
    if (!own_.empty()) {
      own_.insert(own_.end(), block->begin(), block->end());
      return;
    }
    shared_ += block->size();
    blocks_.push_back(std::move(block));
  }
  template <class... A>
  Comment& emplace_back(A&&... a) {
    return own_.emplace_back(std::forward<A>(a)...);
  }
  void push_back(Comment c) { own_.push_back(std::move(c)); }
  // Changes at a place, or of the length: the shared ones are copied first.
  Comment& operator[](std::size_t i) { return edit()[i]; }
  void resize(std::size_t n) { edit().resize(n); }
  void reserve(std::size_t n) { own_.reserve(n > shared_ ? n - shared_ : 0); }
  void clear() {
    blocks_.clear();
    shared_ = 0;
    own_.clear();
  }
  // All the comments as the record's own, to change.
  std::vector<Comment>& edit() {
    if (blocks_.empty()) return own_;
    std::vector<Comment> all;
    all.reserve(size());
    for (const Block& b : blocks_) all.insert(all.end(), b->begin(), b->end());
    all.insert(all.end(), std::make_move_iterator(own_.begin()), std::make_move_iterator(own_.end()));
    blocks_.clear();
    shared_ = 0;
    own_ = std::move(all);
    return own_;
  }

  friend bool operator==(const CommentList& a, const CommentList& b) {
    if (a.size() != b.size()) return false;
    auto j = b.begin();
    for (const Comment& c : a)
      if (!(c == *j++)) return false;
    return true;
  }

 private:
  std::vector<Block> blocks_;
  std::size_t shared_ = 0;  // the comments in blocks_
  std::vector<Comment> own_;
};

struct AdjacentContext {
  std::optional<std::string> unit_id;
  std::optional<std::string> source;
  std::optional<std::string> target;
  StringMap extensions;

  bool operator==(const AdjacentContext&) const = default;
};

struct TargetData {
  std::string locale;  // unique among the unit's targets; the key of the host's targets dict
  std::optional<std::string> text;
  TranslationStatus status = TranslationStatus::Unknown;
  std::optional<TargetTags> tags;
  std::optional<Plural> plural;
  Meta meta;
  CommentList comments;
  StringMap extensions;

  bool operator==(const TargetData&) const = default;
};

struct Data {
  std::string source;
  std::optional<std::string> target;
  std::vector<TargetData> targets;
  std::optional<Plural> plural;
  std::optional<Tags> tags;
  Meta meta;
  TranslationStatus status = TranslationStatus::Unknown;
  CommentList comments;
  std::optional<AdjacentContext> previous_context;
  std::optional<AdjacentContext> next_context;
  StringMap extensions;

  bool operator==(const Data&) const = default;
};

struct UnitEntry {
  std::string unit_id;
  Data data;

  bool operator==(const UnitEntry&) const = default;
};

struct DocumentHeader {
  std::string source_locale;
  std::optional<std::string> target_locale;
  std::vector<std::string> target_locales;
  std::string format_version = "0.1";
  std::string export_origin;
  std::string export_timestamp;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::vector<std::string> target_languages;
  StringMap extensions;

  bool operator==(const DocumentHeader&) const = default;
};

// Looks a key up in an ordered map (linear: maps are small and their order matters more).
template <class V>
const V* find_in(const OrderedMap<V>& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

inline const std::string* find_in(const StringMap& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v.str();
  return nullptr;
}

// Setting a key again replaces its value in place; a new key is appended.
template <class V>
void set_in(OrderedMap<V>& map, std::string_view key, std::type_identity_t<V> value) {
  for (auto& [k, v] : map)
    if (k == key) {
      v = std::move(value);
      return;
    }
  map.emplace_back(std::string(key), std::move(value));
}

}  // namespace quvex
