/*
 * Adds up the heap bytes a unit record holds on to, from string and vector capacities alone,
 * without reading any text. One running Total goes by reference through the add_ helpers, which
 * follow the record's nesting from targets down to comments, tags and maps, charging a vector's
 * slots and then what its elements own outside those slots. The entry functions add the id and a
 * fixed overhead to that sum.
 */
#include "model/retained_size.hpp"

#include <variant>

namespace quvex {

namespace {

// libstdc++ keeps up to 15 bytes inside the string object.
const std::uint64_t kInlineCapacity = std::string().capacity();

// Inline: a record's walk asks for every string it holds.
inline std::uint64_t retained(const std::string& s) {
  // Capacity counts, not length: a buffer grown to 64 and then cut to 10 characters still charges
  // 64, while a string that fits inside its object charges 0.
  const std::uint64_t cap = s.capacity();
  return cap > kInlineCapacity ? cap : 0;
}

// Fixed charges in bytes per vector slot, not taken from sizeof, so a new field in a record leaves
// them as they are until they are changed here.
constexpr std::uint64_t kTargetSlot = 392;
constexpr std::uint64_t kCommentSlot = 192;
constexpr std::uint64_t kBlockSlot = 16;
constexpr std::uint64_t kTagMapSlot = 192;
constexpr std::uint64_t kStringMapSlot = 48;
constexpr std::uint64_t kPartSlot = 32;

class Total {
 public:
  Total& add(std::uint64_t n) {
    v_ = saturating_add(v_, n);
    return *this;
  }
  Total& str(const std::string& s) { return add(retained(s)); }
  Total& str(const std::optional<std::string>& s) { return s ? str(*s) : *this; }
  // A text shared with other records is kept by what shares it, not by this record.
  Total& str(const Text& s) { return s.shared_text() ? *this : str(s.str()); }
  template <class T>
  Total& slots(const std::vector<T>& list, std::uint64_t per_slot) {
    // Spare capacity is charged too: three parts in a vector with room for four cost 4 * 32 = 128.
    return add(saturating_mul(list.capacity(), per_slot));
  }
  std::uint64_t value() const { return v_; }

 private:
  std::uint64_t v_ = 0;
};

void add_map(Total& t, const StringMap& map) {
  t.slots(map, kStringMapSlot);
  for (const auto& [k, v] : map) t.str(k).str(v);
}

void add_meta(Total& t, const Meta& m) {
  // The numbers in Meta own nothing outside it, so only its strings and its map are charged.
  t.str(m.last_used).str(m.first_used).str(m.created).str(m.updated);
  add_map(t, m.extensions);
}

void add_plural(Total& t, const Plural& p) {
  t.str(p.variant);
  add_map(t, p.extensions);
}

// A block shared with other records is kept by what shares it: the record holds its pointer.
void add_comments(Total& t, const CommentList& list) {
  t.slots(list.blocks(), kBlockSlot);
  const std::vector<Comment>& comments = list.own();
  t.slots(comments, kCommentSlot);
  for (const Comment& c : comments) {
    t.str(c.context).str(c.timestamp).str(c.context_key);
    add_map(t, c.extensions);
    if (c.origin) {
      t.str(c.origin->system).str(c.origin->project).str(c.origin->creator_id);
      add_map(t, c.origin->extensions);
    }
  }
}

void add_context(Total& t, const std::optional<AdjacentContext>& c) {
  if (!c) return;
  t.str(c->unit_id).str(c->source).str(c->target);
  add_map(t, c->extensions);
}

void add_tag_map(Total& t, const TagMap& map) {
  t.slots(map, kTagMapSlot);
  for (const auto& [key, tie] : map) {
    t.str(key).str(tie.id).str(tie.attribute_data).str(tie.pair_id).str(tie.original_name).str(tie.original_text);
    add_map(t, tie.attributes);
  }
}

void add_parts(Total& t, const std::vector<SegmentPart>& parts) {
  t.slots(parts, kPartSlot);
  for (const SegmentPart& p : parts) {
    // SegmentPart has two alternatives, so what is not a TextPart is a CodePart; a third
    // alternative would make std::get throw here.
    if (const auto* text = std::get_if<TextPart>(&p))
      t.str(text->value);
    else
      t.str(std::get<CodePart>(p).ref);
  }
}

void add_target(Total& t, const TargetData& target) {
  t.str(target.locale).str(target.text);
  if (target.tags) {
    add_tag_map(t, target.tags->tag_map);
    add_parts(t, target.tags->parts);
  }
  if (target.plural) add_plural(t, *target.plural);
  add_meta(t, target.meta);
  add_comments(t, target.comments);
  add_map(t, target.extensions);
}

}  // namespace

std::uint64_t string_retained_size(const std::string& s) { return retained(s); }

std::uint64_t unit_retained_size(const Data& data) {
  Total t;
  t.str(data.source).str(data.target);
  // The slots cover the TargetData objects themselves; add_target then adds only what each one
  // owns beyond its slot.
  t.slots(data.targets, kTargetSlot);
  for (const TargetData& target : data.targets) add_target(t, target);
  if (data.plural) add_plural(t, *data.plural);
  if (data.tags) {
    add_tag_map(t, data.tags->source_tag_map);
    add_tag_map(t, data.tags->target_tag_map);
    add_parts(t, data.tags->source_parts);
    add_parts(t, data.tags->target_parts);
  }
  add_meta(t, data.meta);
  add_comments(t, data.comments);
  add_context(t, data.previous_context);
  add_context(t, data.next_context);
  add_map(t, data.extensions);
  return t.value();
}

std::uint64_t unit_entry_retained_size(const std::string& unit_id, const Data& data) {
  return unit_entry_retained_size_by_length(string_retained_size(unit_id), data);
}

// The byte count is added as given, with no inline test: a count of 10 with a default record gives
// 10 + 656 = 666, where a 10-character id string would give 656.
std::uint64_t unit_entry_retained_size_by_length(std::uint64_t unit_id_bytes, const Data& data) {
  return saturating_add(unit_id_bytes, saturating_add(kUnitEntryOverhead, unit_retained_size(data)));
}

}  // namespace quvex
