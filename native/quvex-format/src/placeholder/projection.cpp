// Projection: placeholders and inline codes of associated texts replaced by numbered tokens,
// with tag-map entries that keep what they stood for; and the projection of unit records.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "placeholder/projection.hpp"
#include "placeholder/tag_index.hpp"

namespace quvex::placeholder {

std::vector<OccurrenceSpan>& ThreadSpanList::kept() {
  thread_local std::vector<OccurrenceSpan> spans;
  return spans;
}

namespace {

using K = PlaceholderErrorKind;

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_hex16(std::string& out, std::uint64_t v, const char* digits) {
  char buf[16];
  for (int i = 15; i >= 0; --i, v >>= 4) buf[i] = digits[v & 15];
  out.append(buf, 16);
}

bool is_projection_failure_to_pass(K kind) {
  switch (kind) {
    case K::DuplicateTagMapKey:
    case K::DuplicateCodePartReference:
    case K::MissingTagMapEntry:
    case K::MissingCodePartReference:
    case K::TextPartsMismatch:
      return true;
    default:
      return false;
  }
}

// Attribute lists given back by recycle_projection_buffers, for this thread's projections to fill
// again: the seven keys keep their buffers, which would otherwise be allocated for every entry.
class SpareAttributes {
 public:
  static SpareAttributes& of_thread() {
    thread_local SpareAttributes spare;
    return spare;
  }

  // The runtime metadata into the empty list `a`, in key order. A spare list already holds the
  // keys, and mostly values of the same kind: a value is written only where it differs.
  void fill(StringMap& a, const std::array<std::string_view, kProjectionMetadataKeys.size()>& values) {
    if (lists_.empty()) {
      a.reserve(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) a.emplace_back(kProjectionMetadataKeys[i], values[i]);
      return;
    }
    a = std::move(lists_.back());
    lists_.pop_back();
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!equal_bytes(a[i].second, values[i])) a[i].second.assign(values[i]);
  }

  void take_back(TagMap& map) {
    for (auto& entry : map) {
      if (lists_.size() >= kMaxLists) return;
      if (reusable(entry.second.attributes)) lists_.push_back(std::move(entry.second.attributes));
    }
  }

 private:
  // Enough for the entries of a few units; only lists holding the metadata keys in order, with
  // short values, are kept, so what is held stays small whatever the units were.
  static constexpr std::size_t kMaxLists = 128;
  static constexpr std::size_t kMaxKeptBytes = 64;
  static bool reusable(const StringMap& a) {
    if (a.size() != kProjectionMetadataKeys.size()) return false;
    // Key by key at sizes known here, which the compiler compares inline.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((a[I].first.size() == kProjectionMetadataKeys[I].size() &&
               same_bytes(a[I].first.data(), kProjectionMetadataKeys[I].data(), kProjectionMetadataKeys[I].size()) &&
               a[I].second.capacity() <= kMaxKeptBytes) && ...);
    }(std::make_index_sequence<kProjectionMetadataKeys.size()>());
  }
  std::vector<StringMap> lists_;
};

// The growing result of one projection call.
class Projector {
 public:
  Projector(std::string_view plain, TagMap&& map, std::string token_namespace,
            const PlaceholderOptions& options)
      : options_(options), plain_(plain), index_(out_.tag_map) {
    out_.tag_map = std::move(map);
    index_ = TagIndex(out_.tag_map);
    out_.token_namespace = std::move(token_namespace);
    out_.text.reserve(plain.size() + 16);
  }

  Result<void, PlaceholderError> text_segment(std::string_view s) {
    if (!options_.runtime_placeholders) {
      out_.text += s;
      append_text_part(out_.parts, s);
      offset_ = saturating_add(offset_, s.size());
      return {};
    }
    if (s.size() > kMaxSpanTextBytes) {
      // Too long for spans: records holding their own strings.
      auto found = detect_text_placeholders(s, options_);
      if (!found) return err(std::move(found).error());
      reserve_for(found->size());
      for (const PlaceholderOccurrence& occ : *found) {
        const bool spelled = occ.key_span && occ.key_span->first != occ.key_span->second;
        QUVEX_TRY(placeholder(s, occ.start, occ.end, spelled ? std::string_view(occ.key) : std::string_view(),
                              spelled, occ.syntax, occ.role, occ.value_type));
      }
    } else {
      ThreadSpanList spans;
      auto found = detect_placeholder_spans(s, options_, spans.spans);
      if (!found) return err(std::move(found).error());
      reserve_for(spans.spans.size());
      for (const OccurrenceSpan& o : spans.spans) {
        const bool spelled = o.has_key_span && o.key_begin != o.key_end;
        const std::string_view key = spelled ? s.substr(o.key_begin, o.key_end - o.key_begin) : std::string_view();
        QUVEX_TRY(placeholder(s, o.start, o.end, key, spelled, o.syntax, o.role, o.value_type));
      }
    }
    const std::string_view rest = s.substr(copied_);
    out_.text += rest;
    append_text_part(out_.parts, rest);
    offset_ = saturating_add(offset_, s.size());
    copied_ = 0;
    return {};
  }

  Result<void, PlaceholderError> code_segment(const std::string& ref) {
    if (!options_.inline_placeholders) {
      out_.parts.emplace_back(CodePart{ref});
      return {};
    }
    auto seq = next_sequence();
    if (!seq) return err(std::move(seq).error());
    make_token(*seq);
    const std::optional<std::size_t> at = index_.find(ref);
    if (!at) return err(PlaceholderError::with_text(K::MissingTagMapEntry, ref));
    StringMap& attributes = out_.tag_map[*at].second.attributes;
    attributes.emplace_back(kMetaKind, "inline");
    attributes.emplace_back(kMetaSequence, decimal(*seq));
    attributes.emplace_back(kMetaToken, token_);
    out_.text += token_;
    out_.parts.emplace_back(CodePart{ref});
    return {};
  }

  ProjectedText finish() && { return std::move(out_); }

 private:
  void reserve_for(std::size_t found) {
    // Each occurrence adds one entry, and at most a text part and a code part.
    out_.tag_map.reserve(out_.tag_map.size() + found);
    out_.parts.reserve(out_.parts.size() + 2 * found + 1);
  }

  // The occurrence s[start, end) of the current text segment, after the text before it. A key
  // that the text does not spell (none, or go's empty "%[]") is numbered over the whole call,
  // across the segments that inline codes make.
  Result<void, PlaceholderError> placeholder(std::string_view s, std::size_t start, std::size_t end,
                                             std::string_view key_text, bool spelled, PlaceholderSyntax syntax,
                                             PlaceholderRole role, PlaceholderValueType value_type) {
    auto seq = next_sequence();
    if (!seq) return err(std::move(seq).error());
    GeneratedKey generated;
    if (!spelled) {
      std::uint64_t& n = family_counters_[static_cast<std::size_t>(syntax_family(syntax))];
      generated = GeneratedKey(n++);
      key_text = generated.view();
    }
    const std::string_view before = s.substr(copied_, start - copied_);
    out_.text += before;
    append_text_part(out_.parts, before);
    auto key = entry_key(*seq);
    if (!key) return err(std::move(key).error());
    make_token(*seq);
    out_.text += token_;
    out_.parts.emplace_back(CodePart{*key});
    auto& [entry, tie] = out_.tag_map.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(*key)),
                                                   std::forward_as_tuple());
    tie.id = entry;
    tie.type = TieType::PlaceholderStandalone;
    char digits[20];
    const auto written = std::to_chars(digits, digits + sizeof digits, *seq).ptr;
    spare_.fill(tie.attributes, {"runtime", syntax_name(syntax), key_text, role_name(role),
                                 value_type_name(value_type),
                                 std::string_view(digits, static_cast<std::size_t>(written - digits)),
                                 token_});
    tie.position = static_cast<std::int64_t>(
        std::min<std::uint64_t>(saturating_add(offset_, start), std::numeric_limits<std::int64_t>::max()));
    tie.order = static_cast<std::int64_t>(*seq - 1);
    tie.original_text.emplace(s.substr(start, end - start));
    index_.added();
    copied_ = end;
    return {};
  }

  static std::string decimal(std::uint64_t v) {
    std::string s;
    append_decimal(s, v);
    return s;
  }

  Result<std::uint64_t, PlaceholderError> next_sequence() {
    if (sequence_ == options_.max_occurrences)
      return err(PlaceholderError::too_many_occurrences(options_.max_occurrences));
    return ++sequence_;
  }

  // The token of `seq` into token_ (its buffer reused).
  void make_token(std::uint64_t seq) {
    token_.clear();
    token_ += '{';
    token_ += out_.token_namespace;
    token_ += "_P";
    append_decimal(token_, seq);
    token_ += '}';
  }

  // "quvex-ph-N", else "quvex-HASH-ph-N", else that with "-n" for the first free n.
  Result<std::string, PlaceholderError> entry_key(std::uint64_t seq) {
    std::string key = "quvex-ph-";
    append_decimal(key, seq);
    if (!index_.contains(key)) return key;
    key = "quvex-";
    // The hash is needed only once "quvex-ph-N" is taken, which few texts meet.
    if (!text_hash_) text_hash_ = fnv1a64(plain_);
    append_hex16(key, *text_hash_, kHexLower);
    key += "-ph-";
    append_decimal(key, seq);
    if (!index_.contains(key)) return key;
    const std::size_t base = key.size();
    const std::uint64_t last = saturating_add(out_.tag_map.size(), 2);
    for (std::uint64_t n = 2; n <= last; ++n) {
      key.resize(base);
      key += '-';
      append_decimal(key, n);
      if (!index_.contains(key)) return key;
    }
    return err(PlaceholderError::no_token_namespace());
  }

  const PlaceholderOptions& options_;
  SpareAttributes& spare_ = SpareAttributes::of_thread();
  const std::string_view plain_;  // outlives the projector
  std::optional<std::uint64_t> text_hash_;
  ProjectedText out_;
  TagIndex index_;
  std::uint64_t sequence_ = 0;
  std::uint64_t offset_ = 0;
  std::size_t copied_ = 0;  // bytes of the current text segment already in the output
  std::string token_;
  std::array<std::uint64_t, kFamilyCount> family_counters_{};
};

// Whether the replacement rule takes the projection of a text.
bool takes_projection(const TagMap& map, const std::vector<SegmentPart>& parts,
                      const ProjectedText& projected) {
  return !map.empty() || !parts.empty() || !projected.tag_map.empty();
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

std::string allocate_token_namespace(std::string_view t) {
  if (t.find("{QUVEX_P") == std::string_view::npos) return std::string(kDefaultTokenNamespace);
  std::string base = "QUVEX_";
  append_hex16(base, fnv1a64(t), kHexUpper);
  return free_token_namespace(t, std::move(base));
}

std::string free_token_namespace(std::string_view t, std::string base) {
  std::string probe = "{" + base + "_P";
  if (t.find(probe) == std::string_view::npos) return base;
  // One pass over "{BASE_" collects every n with "{BASE_n_P" in the text (n as written: no sign,
  // no leading zero); the first n from 2 that is not taken names the namespace. At most one n
  // per occurrence is taken, so one is free within the count plus 2.
  probe.pop_back();  // "{BASE_"
  std::vector<std::uint64_t> taken;
  for (std::size_t at = t.find(probe); at != std::string_view::npos; at = t.find(probe, at + 1)) {
    const std::size_t digits = at + probe.size();
    std::size_t end = digits;
    while (end < t.size() && end - digits < 20 && t[end] >= '0' && t[end] <= '9') ++end;
    if (end == digits || t[digits] == '0' || t.compare(end, 2, "_P") != 0) continue;
    std::uint64_t n = 0;
    if (std::from_chars(t.data() + digits, t.data() + end, n).ec == std::errc()) taken.push_back(n);
  }
  std::sort(taken.begin(), taken.end());
  std::uint64_t n = 2;
  for (std::uint64_t v : taken) {
    if (v < n) continue;
    if (v > n) break;
    ++n;
  }
  base += '_';
  append_decimal(base, n);
  return base;
}

Result<ProjectedText, PlaceholderError> project_text_placeholders(
    std::string_view text, const PlaceholderOptions& options) {
  PlaceholderOptions copy = options;
  copy.runtime_placeholders = true;
  copy.inline_placeholders = false;
  copy.project_targets = false;
  return project_associated_placeholders(text, {}, {}, copy);
}

Result<ProjectedText, PlaceholderError> project_associated_placeholders(
    std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tag_map,
    const PlaceholderOptions& options) {
  if (parts.empty() && tag_map.empty()) {
    // A bare text is its own plain form: projected from where it lies.
    if (text.size() > options.max_input_bytes)
      return err(PlaceholderError::input_too_large(text.size(), options.max_input_bytes));
    Projector p(text, {}, allocate_token_namespace(text), options);
    QUVEX_TRY(p.text_segment(text));
    return std::move(p).finish();
  }
  auto plain = resolve_associated_text(text, parts, tag_map);
  if (!plain) {
    if (has_projection_metadata(tag_map) || !is_projection_failure_to_pass(plain.error().kind))
      return err(std::move(plain).error());
    return ProjectedText{std::string(text), tag_map, parts, allocate_token_namespace(text)};
  }
  AssociatedText& a = plain.value();
  if (a.text.size() > options.max_input_bytes)
    return err(PlaceholderError::input_too_large(a.text.size(), options.max_input_bytes));
  Projector p(a.text, std::move(a.tag_map), allocate_token_namespace(a.text), options);
  if (a.parts.empty()) {
    QUVEX_TRY(p.text_segment(a.text));
  } else {
    for (const SegmentPart& segment : a.parts) {
      if (const auto* t = std::get_if<TextPart>(&segment)) {
        QUVEX_TRY(p.text_segment(t->value));
      } else {
        QUVEX_TRY(p.code_segment(std::get<CodePart>(segment).ref));
      }
    }
  }
  return std::move(p).finish();
}

Result<Data, PlaceholderError> project_unit_placeholders(Data&& unit,
                                                         const PlaceholderOptions& options) {
  const bool had_tags = unit.tags.has_value();
  Tags tags = had_tags ? std::move(*unit.tags) : Tags{};
  unit.tags.reset();

  // Projects one text in place by the replacement rule.
  auto project = [&](std::string& text, TagMap& map,
                     std::vector<SegmentPart>& parts) -> Result<void, PlaceholderError> {
    auto r = project_associated_placeholders(text, parts, map, options);
    if (!r) return err(std::move(r).error());
    if (takes_projection(map, parts, *r)) {
      text = std::move(r->text);
      map = std::move(r->tag_map);
      parts = std::move(r->parts);
    }
    return {};
  };

  QUVEX_TRY(project(unit.source, tags.source_tag_map, tags.source_parts));
  if (options.project_targets) {
    if (unit.target) QUVEX_TRY(project(*unit.target, tags.target_tag_map, tags.target_parts));
    for (TargetData& target : unit.targets) {
      if (!target.text) {
        if (target.tags && (!target.tags->tag_map.empty() || !target.tags->parts.empty()))
          return err(PlaceholderError::text_parts_mismatch());
        continue;
      }
      TargetTags own = target.tags ? std::move(*target.tags) : TargetTags{};
      const bool had = target.tags.has_value();
      target.tags.reset();
      auto done = project(*target.text, own.tag_map, own.parts);
      if (!done) return err(std::move(done).error());
      if (had || !own.tag_map.empty() || !own.parts.empty()) target.tags = std::move(own);
    }
  }
  if (had_tags || !tags.source_tag_map.empty() || !tags.target_tag_map.empty() ||
      !tags.source_parts.empty() || !tags.target_parts.empty())
    unit.tags = std::move(tags);
  return std::move(unit);
}

void recycle_projection_buffers(Data& unit) {
  SpareAttributes& spare = SpareAttributes::of_thread();
  if (unit.tags) {
    spare.take_back(unit.tags->source_tag_map);
    spare.take_back(unit.tags->target_tag_map);
  }
  for (TargetData& target : unit.targets)
    if (target.tags) spare.take_back(target.tags->tag_map);
}

Result<Data, PlaceholderError> apply_placeholder_projection(Data&& unit,
                                                            const PlaceholderOptions& options) {
  if (!options.runtime_placeholders && !options.inline_placeholders) return std::move(unit);
  const std::string* flags = find_in(unit.extensions, "flags");
  if (!flags) return project_unit_placeholders(std::move(unit), options);
  PlaceholderOptions copy = options;
  apply_gettext_flags(copy, {*flags}, true);
  return project_unit_placeholders(std::move(unit), copy);
}

}  // namespace quvex::placeholder
