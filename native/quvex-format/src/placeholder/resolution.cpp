// The two ways back from projection over unit records: resolution and literalization.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/random.hpp"
#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "placeholder/projection.hpp"

namespace quvex::placeholder {

namespace {

using K = PlaceholderErrorKind;

// Bounds how much of the target an error quotes when a token has no closing brace.
constexpr std::size_t kTokenTailChars = 128;

// The first `count` characters (scalar values) of s.
std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  // Continuation bytes are passed without counting, so the cut falls between characters. For "aéb"
  // and a count of 2 the loop stops at byte 3, the "b", and gives "aé".
  for (std::size_t seen = 0; i < s.size(); ++i) {
    if (utf8::is_continuation(static_cast<unsigned char>(s[i]))) continue;
    if (seen++ == count) break;
  }
  return s.substr(0, i);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the start offset would wrap for a suffix longer than s.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The unchanged copy when the tag map carries no projection metadata, else the full check.
Result<AssociatedText, PlaceholderError> resolve_if_projected(std::string_view text,
                                                              const std::vector<SegmentPart>& parts,
                                                              const TagMap& map) {
  if (!has_projection_metadata(map)) return AssociatedText{std::string(text), map, parts};
  return resolve_associated_text(text, parts, map);
}

// What a unit's plain targets are resolved against: the source's projected entries.
class ResolutionContext {
 public:
  // source is held by reference and the table points into it, so it must outlive the context and
  // stay unchanged while targets are resolved. A missing prefix means the source has no projected
  // entries.
  ResolutionContext(std::optional<std::string> prefix, const TagMap& source)
      : prefix_(std::move(prefix)), source_(source) {}

  // Unchanged (nullopt), resolved, or an error.
  Result<std::optional<AssociatedText>, PlaceholderError> resolve_target_tokens(std::string_view t) {
    // A target without the prefix is left alone even when the source has projected entries. The
    // check for missing tokens applies only once the prefix occurs.
    if (!prefix_ || t.find(*prefix_) == std::string_view::npos)
      return std::optional<AssociatedText>{};
    // Built for the first target that needs it and reused for the later ones.
    if (!table_) QUVEX_TRY(build_table());

    // One flag per row, because each projected source entry must occur exactly once in the target.
    std::vector<bool> seen(table_->rows.size(), false);
    std::size_t seen_count = 0;
    std::vector<std::size_t> open;
    AssociatedText out;
    out.text.reserve(t.size());
    std::size_t p = 0;
    while (true) {
      const std::size_t at = t.find(*prefix_, p);
      if (at == std::string_view::npos) {
        out.text += t.substr(p);
        append_text_part(out.parts, t.substr(p));
        break;
      }
      // Literal text goes to out.text and out.parts alike, so that both describe the same target.
      out.text += t.substr(p, at - p);
      append_text_part(out.parts, t.substr(p, at - p));
      const std::size_t close = t.find('}', at);
      if (close == std::string_view::npos)
        return err(PlaceholderError::with_text(K::InvalidProjectedToken,
                                               std::string(first_chars(t.substr(at), kTokenTailChars))));
      const std::string_view token = t.substr(at, close + 1 - at);
      // Only the error matters here. Parsing before the lookup keeps a malformed token apart from
      // a well-formed one that the source does not have.
      QUVEX_TRY(parse_projected_token(token));
      auto it = table_->by_token.find(token);
      if (it == table_->by_token.end())
        return err(PlaceholderError::with_text(K::UnknownProjectedToken, std::string(token)));
      if (seen[it->second]) return err(PlaceholderError::with_text(K::RepeatedProjectedToken, std::string(token)));
      seen[it->second] = true;
      ++seen_count;
      const Row& row = table_->rows[it->second];
      const TieData& tie = *row.tie;
      // A runtime token turns back into its original text and leaves no tag entry. An inline token
      // becomes a code part under its entry's key and adds nothing to out.text.
      if (row.kind == ProjectionKind::Runtime) {
        if (tie.type != TieType::PlaceholderStandalone)
          return err(PlaceholderError::with_text(K::ProjectionMetadataPresent, *row.key));
        if (!tie.original_text)
          return err(PlaceholderError::with_text(K::RuntimePlaceholderWithoutText, *row.key));
        out.text += *tie.original_text;
        append_text_part(out.parts, *tie.original_text);
      } else {
        // Only entries with a pair id take part in the order check; the others may stand anywhere.
        if (tie.pair_id) {
          const std::string_view name = inline_kind_name(tie.type);
          if (ends_with(name, ".open")) {
            open.push_back(it->second);
          } else if (ends_with(name, ".close")) {
            // A close must match the innermost open pair: open 1, open 2, close 1 fails, because
            // pair 2 is on top of the stack.
            if (open.empty()) return err(PlaceholderError::with_text(K::InlineTokenOrder, std::string(token)));
            const TieData& opened = *table_->rows[open.back()].tie;
            open.pop_back();
            if (!opened.pair_id || *opened.pair_id != *tie.pair_id)
              return err(PlaceholderError::with_text(K::InlineTokenOrder, std::string(token)));
          }
        }
        out.parts.emplace_back(CodePart{*row.key});
      }
      p = close + 1;
    }
    // The count spares the search when all tokens were found. Otherwise the error names the first
    // missing one in source order.
    if (seen_count < table_->rows.size()) {
      for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i])
          return err(PlaceholderError::with_text(K::MissingProjectedToken, std::string(table_->rows[i].token)));
    }
    // Pairs left open at the end are an error too, reported with the innermost one.
    if (!open.empty())
      return err(PlaceholderError::with_text(K::InlineTokenOrder, std::string(table_->rows[open.back()].token)));
    // Entries follow the source's order, not the order of the tokens in the target. Runtime
    // entries are left out, as their text is already back in place.
    for (const Row& row : table_->rows) {
      if (row.kind != ProjectionKind::Inline) continue;
      auto& [key, tie] = out.tag_map.emplace_back(*row.key, *row.tie);
      (void)key;
      // tie is the copy just added to out, so the source entry keeps the metadata that the table's
      // tokens point into and later targets need.
      std::erase_if(tie.attributes, [](const auto& kv) { return is_projection_metadata_key(kv.first); });
    }
    return std::optional<AssociatedText>(std::move(out));
  }

 private:
  // The pointers and the token view refer to the source tag map; a row owns none of them.
  struct Row {
    const std::string* key;
    const TieData* tie;
    std::string_view token;  // in the entry's attributes
    ProjectionKind kind;
  };
  struct Table {
    std::vector<Row> rows;
    // Gives an index into rows rather than a pointer, so it stays valid while rows grows.
    std::unordered_map<std::string_view, std::size_t, KeyedStringHash, std::equal_to<>> by_token;
  };

  // Fills a local table and stores it only at the end, so an error leaves table_ null and no
  // half-built table can be used.
  Result<void, PlaceholderError> build_table() {
    auto table = std::make_unique<Table>();
    // Twice as many buckets as entries, so filling the map needs no rehash. The hash key is
    // random, so nothing may depend on the map's order.
    table->by_token = decltype(table->by_token)(source_.size() * 2, KeyedStringHash{random_sip_key()});
    // All tokens must share one namespace, since targets are searched for a single prefix, taken
    // from the first projected entry.
    std::optional<std::string_view> first_namespace;
    for (const auto& [key, tie] : source_) {
      auto meta = read_projection_metadata(key, tie.attributes);
      if (!meta) return err(std::move(meta).error());
      if (meta->kind == ProjectionKind::None) continue;
      auto token = parse_projected_token(meta->token);
      if (!token) return err(std::move(token).error());
      // The sequence number stands both in the metadata and inside the token, and the two must
      // agree.
      if (meta->sequence != token->sequence)
        return err(PlaceholderError::projected_sequence_mismatch(meta->sequence, token->sequence));
      if (first_namespace && *first_namespace != token->token_namespace)
        return err(PlaceholderError::with_text(K::InvalidProjectedToken, std::string(meta->token)));
      if (!first_namespace) first_namespace = token->token_namespace;
      // rows.size() is the index the row gets when it is pushed below: the third projected entry
      // is stored as 2. A token that two entries share is refused, as it could not tell them
      // apart.
      if (!table->by_token.try_emplace(meta->token, table->rows.size()).second)
        return err(PlaceholderError::with_text(K::InvalidProjectedToken, std::string(meta->token)));
      table->rows.push_back(Row{&key, &tie, meta->token, meta->kind});
    }
    table_ = std::move(table);
    return {};
  }

  std::optional<std::string> prefix_;
  const TagMap& source_;
  // Null until the first target with the prefix.
  std::unique_ptr<Table> table_;
};

// "{" namespace "_P" from the first source entry with metadata; none without such an entry.
Result<std::optional<std::string>, PlaceholderError> token_prefix(const TagMap& source) {
  // Stops at the first projected entry; build_table() checks the rest when a target needs them.
  for (const auto& [key, tie] : source) {
    auto meta = read_projection_metadata(key, tie.attributes);
    if (!meta) return err(std::move(meta).error());
    if (meta->kind == ProjectionKind::None) continue;
    auto token = parse_projected_token(meta->token);
    if (!token) return err(std::move(token).error());
    if (meta->sequence != token->sequence)
      return err(PlaceholderError::projected_sequence_mismatch(meta->sequence, token->sequence));
    std::string prefix;
    // The 3 extra bytes are "{" and "_P": namespace "N" gives "{N_P".
    prefix.reserve(token->token_namespace.size() + 3);
    prefix += '{';
    prefix += token->token_namespace;
    prefix += "_P";
    return std::optional<std::string>(std::move(prefix));
  }
  return std::optional<std::string>{};
}

// Tags that are present but wholly empty count as none, so such a target is still searched for the
// source's tokens.
bool has_nonempty_tags(const std::optional<TargetTags>& tags) {
  return tags && (!tags->tag_map.empty() || !tags->parts.empty());
}

// A target with tags of its own is resolved against those, a plain one against the source through
// context. A null context leaves plain targets unchanged.
Result<void, PlaceholderError> resolve_locale_target(TargetData& target, ResolutionContext* context) {
  if (!target.text) {
    // Tags without a text have nothing to apply to, so they are an error; a target with neither is
    // simply left.
    if (has_nonempty_tags(target.tags)) return err(PlaceholderError::text_parts_mismatch());
    return {};
  }
  const bool had_tags = target.tags.has_value();
  std::optional<AssociatedText> resolved;
  if (has_nonempty_tags(target.tags)) {
    auto r = resolve_if_projected(*target.text, target.tags->parts, target.tags->tag_map);
    if (!r) return err(std::move(r).error());
    resolved = std::move(r).value();
  } else if (context) {
    auto r = context->resolve_target_tokens(*target.text);
    if (!r) return err(std::move(r).error());
    resolved = std::move(r).value();
  }
  if (!resolved) return {};
  target.text = std::move(resolved->text);
  // A target that had no tags gets them only when there is something to hold, while one that had
  // them keeps them even if empty.
  if (had_tags || !resolved->tag_map.empty() || !resolved->parts.empty())
    target.tags = TargetTags{std::move(resolved->tag_map), std::move(resolved->parts)};
  return {};
}

}  // namespace

// Targets are changed in place as each is resolved. After an error the earlier changes remain in
// unit, so it should not be used as if untouched.
Result<Data, PlaceholderError> resolve_unit_placeholders(Data&& unit) {
  // Without unit tags there are no source entries to look tokens up in, so only targets with their
  // own tags can change.
  if (!unit.tags) {
    for (TargetData& target : unit.targets) QUVEX_TRY(resolve_locale_target(target, nullptr));
    return std::move(unit);
  }
  Tags& tags = *unit.tags;
  auto source = resolve_if_projected(unit.source, tags.source_parts, tags.source_tag_map);
  if (!source) return err(std::move(source).error());
  auto prefix = token_prefix(tags.source_tag_map);
  if (!prefix) return err(std::move(prefix).error());
  // The context reads the source entries as projected: they are replaced only at the end.
  ResolutionContext context(std::move(prefix).value(), tags.source_tag_map);
  if (unit.target) {
    // The target's own tags take precedence; the source's entries serve only a target that has
    // none.
    if (!tags.target_tag_map.empty() || !tags.target_parts.empty()) {
      auto r = resolve_if_projected(*unit.target, tags.target_parts, tags.target_tag_map);
      if (!r) return err(std::move(r).error());
      unit.target = std::move(r->text);
      tags.target_tag_map = std::move(r->tag_map);
      tags.target_parts = std::move(r->parts);
    } else {
      auto r = context.resolve_target_tokens(*unit.target);
      if (!r) return err(std::move(r).error());
      // No value means that the target has no projected tokens, and its text and empty tags stay
      // as they are.
      if (r->has_value()) {
        AssociatedText& a = **r;
        unit.target = std::move(a.text);
        tags.target_tag_map = std::move(a.tag_map);
        tags.target_parts = std::move(a.parts);
      }
    }
  }
  for (TargetData& target : unit.targets) QUVEX_TRY(resolve_locale_target(target, &context));
  unit.source = std::move(source->text);
  tags.source_tag_map = std::move(source->tag_map);
  tags.source_parts = std::move(source->parts);
  return std::move(unit);
}

// Each text is literalized with its own tags alone, so unlike in resolution the source can be
// replaced first. An error leaves the parts already replaced in unit.
Result<Data, PlaceholderError> literalize_unit_placeholders(Data&& unit) {
  if (unit.tags) {
    Tags& tags = *unit.tags;
    auto source = literalize_associated_text(unit.source, tags.source_parts, tags.source_tag_map);
    if (!source) return err(std::move(source).error());
    unit.source = std::move(source->text);
    tags.source_tag_map = std::move(source->tag_map);
    tags.source_parts = std::move(source->parts);
    if (unit.target) {
      auto target = literalize_associated_text(*unit.target, tags.target_parts, tags.target_tag_map);
      if (!target) return err(std::move(target).error());
      unit.target = std::move(target->text);
      tags.target_tag_map = std::move(target->tag_map);
      tags.target_parts = std::move(target->parts);
    }
  }
  for (TargetData& target : unit.targets) {
    // Without tags there is nothing to literalize from, and the text is not searched for tokens.
    if (!target.tags) continue;
    if (!target.text) {
      if (has_nonempty_tags(target.tags)) return err(PlaceholderError::text_parts_mismatch());
      continue;
    }
    auto r = literalize_associated_text(*target.text, target.tags->parts, target.tags->tag_map);
    if (!r) return err(std::move(r).error());
    target.text = std::move(r->text);
    target.tags = TargetTags{std::move(r->tag_map), std::move(r->parts)};
  }
  return std::move(unit);
}

}  // namespace quvex::placeholder
