// Rewrites the placeholders of a candidate translation to name the query's arguments, by slot.
#include <limits>
#include <unordered_map>

#include "placeholder/placeholder.hpp"
#include "placeholder/slots.hpp"

namespace quvex::placeholder {

namespace {

using V = PlaceholderValueType;

// Integer, Number and Float form one family, so a target's Integer may answer a source's Float.
bool numeric(V v) { return v == V::Integer || v == V::Number || v == V::Float; }

// Any agrees with every type, so agreement does not carry over: String agrees with Any and Any
// with Number, but String does not agree with Number.
bool value_types_agree(V a, V b) {
  return a == V::Any || b == V::Any || a == b || (numeric(a) && numeric(b));
}

// key_span must be set, and text must be the one occ was detected in. The span is a begin and an
// end, so {3, 7} gives 4 bytes.
std::string_view span_text(std::string_view text, const PlaceholderOccurrence& occ) {
  return text.substr(occ.key_span->first, occ.key_span->second - occ.key_span->first);
}

// Keeps views and copies nothing until join(), so the texts behind the chunks must outlive it.
class Output {
 public:
  explicit Output(std::uint64_t limit) : limit_(limit) {}

  Result<void, PlaceholderError> add(std::string_view chunk) {
    std::uint64_t next = total_ + chunk.size();
    // A sum that wraps comes out below total_; it then counts as the largest value instead of a
    // small one.
    if (next < total_) next = std::numeric_limits<std::uint64_t>::max();
    if (next > limit_) return err(PlaceholderError::output_too_large(next, limit_));
    total_ = next;
    if (!chunk.empty()) chunks_.push_back(chunk);
    return {};
  }

  std::string join() const {
    std::string out;
    // total_ is the exact sum of the kept chunks, so the appends need no further allocation.
    out.reserve(static_cast<std::size_t>(total_));
    for (std::string_view c : chunks_) out.append(c);
    return out;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  std::vector<std::string_view> chunks_;
};

}  // namespace

// A target placeholder leads by its argument to a source placeholder, that one's slot leads to the
// query's placeholder, and the query's key replaces the target's. With matching signatures, source
// "Hi {name}", target "Salut {name}" and query "Hi {user}" give "Salut {user}".
Result<ReformResult, PlaceholderError> reform_text_placeholders(
    std::string_view candidate_source, std::string_view candidate_target,
    std::string_view query_source, const PlaceholderOptions& options) {
  auto source = detect_text_placeholders(candidate_source, options);
  if (!source) return err(std::move(source).error());
  auto query = detect_text_placeholders(query_source, options);
  if (!query) return err(std::move(query).error());
  auto target = detect_text_placeholders(candidate_target, options);
  if (!target) return err(std::move(target).error());
  const auto& cs = source.value();
  const auto& qs = query.value();
  const auto& ct = target.value();

  std::string source_signature = placeholder_signature(candidate_source, cs).signature;
  std::string query_signature = placeholder_signature(query_source, qs).signature;
  if (source_signature != query_signature)
    return err(PlaceholderError::incompatible_signature(std::move(source_signature),
                                                        std::move(query_signature)));

  const std::vector<std::size_t> source_slots = assign_placeholder_slots(cs);
  const std::vector<std::size_t> query_slots = assign_placeholder_slots(qs);
  // One past the highest source slot: slots 0, 1, 0 give 2, and a source without placeholders
  // gives 0.
  std::size_t table_size = 0;
  for (std::size_t slot : source_slots) table_size = std::max(table_size, slot + 1);
  std::vector<const PlaceholderOccurrence*> slot_table(table_size, nullptr);
  // The first query occurrence of a slot wins. Slots past the table are dropped, since no source
  // placeholder can lead to them.
  for (std::size_t i = 0; i < qs.size(); ++i)
    if (query_slots[i] < table_size && !slot_table[query_slots[i]])
      slot_table[query_slots[i]] = &qs[i];

  struct Mapped {
    const PlaceholderOccurrence* occ;
    std::size_t slot;
  };
  // By argument, so that a translation may number the arguments its source leaves unnumbered,
  // and the other way round.
  std::vector<std::string> keys = argument_keys(cs);
  // When the source repeats an argument, its first occurrence sets the role, type and slot that
  // targets are checked against.
  std::unordered_map<std::string, Mapped> source_map;
  for (std::size_t i = 0; i < cs.size(); ++i)
    source_map.try_emplace(std::move(keys[i]), Mapped{&cs[i], source_slots[i]});
  keys = argument_keys(ct);

  Output out(options.max_input_bytes);
  ReformResult result;
  // End of the last placeholder written. The occurrences must come in ascending order without
  // overlap, or occ.start - copy would wrap.
  std::size_t copy = 0;
  for (std::size_t t = 0; t < ct.size(); ++t) {
    const PlaceholderOccurrence& occ = ct[t];
    auto it = source_map.find(keys[t]);
    if (it == source_map.end()) return err(PlaceholderError::unmapped_target(occ.key, occ.syntax));
    const PlaceholderOccurrence& src = *it->second.occ;
    if (occ.role != src.role || !value_types_agree(occ.value_type, src.value_type))
      return err(PlaceholderError::incompatible_target(occ.key, occ.syntax));
    // Null when the query has no occurrence in this slot; the target's placeholder is then copied
    // as it is.
    const PlaceholderOccurrence* q = slot_table[it->second.slot];
    QUVEX_TRY(out.add(candidate_target.substr(copy, occ.start - copy)));
    // The query's key is written as it stands in the query (an empty go "%[]" span stays empty),
    // and only into a placeholder of the same syntax, whose key grammar it fits.
    if (q && occ.key_span && q->key_span && q->syntax == occ.syntax &&
        span_text(candidate_target, occ) != span_text(query_source, *q)) {
      // Only the key is exchanged: "{name:>5}" with the query key "user" is written as "{", "user"
      // and ":>5}".
      QUVEX_TRY(out.add(candidate_target.substr(occ.start, occ.key_span->first - occ.start)));
      QUVEX_TRY(out.add(span_text(query_source, *q)));
      QUVEX_TRY(out.add(candidate_target.substr(occ.key_span->second, occ.end - occ.key_span->second)));
      result.changed = true;
    } else {
      QUVEX_TRY(out.add(candidate_target.substr(occ.start, occ.end - occ.start)));
    }
    copy = occ.end;
  }
  // The text after the last placeholder, or the whole target when it has none.
  QUVEX_TRY(out.add(candidate_target.substr(copy)));
  result.text = out.join();
  result.signature = std::move(query_signature);
  return result;
}

}  // namespace quvex::placeholder
