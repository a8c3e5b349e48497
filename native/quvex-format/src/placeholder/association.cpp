// Reading associated texts: projection metadata, projected tokens, and the one consistency walk
// behind both resolve_associated_text and literalize_associated_text.
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "placeholder/projection.hpp"
#include "placeholder/tag_index.hpp"

namespace quvex::placeholder {

namespace {

using K = PlaceholderErrorKind;

// Decimal digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // One sign is dropped, so "+7" gives 7, while "++7" fails the digit check below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // With digits alone left, this catches overflow: 18446744073709551616 is one past the range and
  // gives nullopt.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Resolve puts runtime placeholders back as their original text and keeps inline ones as code
// parts; Literalize turns the tokens of both kinds into plain text.
enum class Walk : std::uint8_t { Resolve, Literalize };

// The checks of an associated text, in their fixed order, and what the mode builds from it.
Result<AssociatedText, PlaceholderError> walk(Walk mode, std::string_view text,
                                              const std::vector<SegmentPart>& parts,
                                              const TagMap& map) {
  // Comes first because the walk tracks entries by their index in the map, which needs one entry
  // per key.
  if (const std::string* repeated = first_repeated_key(map))
    return err(PlaceholderError::with_text(K::DuplicateTagMapKey, *repeated));
  // With no parts there is nothing to compare the text with, so it is returned as given; a map
  // that still has entries is an error naming its first key.
  if (parts.empty()) {
    if (!map.empty()) return err(PlaceholderError::with_text(K::MissingCodePartReference, map.front().first));
    return AssociatedText{std::string(text), {}, {}};
  }

  // One state per map entry: not referenced yet, kept as it is, kept without its metadata, or
  // dropped from the result.
  enum Seen : std::uint8_t { kUnseen, kPlain, kInline, kRuntime };
  std::vector<Seen> seen(map.size(), kUnseen);
  const TagIndex index(map);
  AssociatedText out;
  // The text as the parts spell it, tokens included, to be compared with the given text after the
  // loop.
  std::string rebuilt;
  rebuilt.reserve(text.size());
  if (mode == Walk::Resolve) out.text.reserve(text.size());
  // Projected tokens count 1, 2, 3 in part order, runtime and inline together; parts without
  // metadata take no number.
  std::uint64_t expected = 1;
  std::optional<std::string_view> token_namespace;

  for (const SegmentPart& part : parts) {
    if (const auto* t = std::get_if<TextPart>(&part)) {
      rebuilt += t->value;
      if (mode == Walk::Resolve) out.text += t->value;
      append_text_part(out.parts, t->value);
      continue;
    }
    const std::string& ref = std::get<CodePart>(part).ref;
    // A reference that was made before found its entry then, so the lookup comes first.
    const std::optional<std::size_t> at = index.find(ref);
    if (!at) return err(PlaceholderError::with_text(K::MissingTagMapEntry, ref));
    if (seen[*at] != kUnseen) return err(PlaceholderError::with_text(K::DuplicateCodePartReference, ref));
    seen[*at] = kPlain;
    const TieData& entry = map[*at].second;
    auto meta = read_projection_metadata(ref, entry.attributes);
    if (!meta) return err(std::move(meta).error());
    // A code part without metadata adds nothing to the rebuilt text and keeps its reference.
    if (meta->kind == ProjectionKind::None) {
      out.parts.emplace_back(CodePart{ref});
      continue;
    }
    rebuilt += meta->token;
    auto token = parse_projected_token(meta->token);
    if (!token) return err(std::move(token).error());
    // The metadata, the token and the running count must all agree: if the second projected part
    // carries token number 3, the error reports 2 expected and 3 found.
    if (meta->sequence != token->sequence || token->sequence != expected)
      return err(PlaceholderError::projected_sequence_mismatch(expected, token->sequence));
    // The first token sets the namespace, and later ones must repeat it exactly.
    if (token_namespace && *token_namespace != token->token_namespace)
      return err(PlaceholderError::with_text(K::InvalidProjectedToken, std::string(meta->token)));
    token_namespace = token->token_namespace;
    ++expected;
    if (mode == Walk::Literalize) {
      seen[*at] = kRuntime;  // dropped from the map, whatever its kind
      append_text_part(out.parts, meta->token);
    } else if (meta->kind == ProjectionKind::Inline) {
      // The token went into the rebuilt text but is left out of the resolved text, where only the
      // code part marks its place.
      seen[*at] = kInline;
      out.parts.emplace_back(CodePart{ref});
    } else {
      if (entry.type != TieType::PlaceholderStandalone)
        return err(PlaceholderError::with_text(K::ProjectionMetadataPresent, ref));
      if (!entry.original_text)
        return err(PlaceholderError::with_text(K::RuntimePlaceholderWithoutText, ref));
      seen[*at] = kRuntime;
      // With NS as the namespace, "Hi {NS_P1}!" whose entry has the original text "%s" resolves to
      // "Hi %s!", and the three pieces merge into one text part.
      out.text += *entry.original_text;
      append_text_part(out.parts, *entry.original_text);
    }
  }
  // Compared only after the loop, so a fault in a single part is reported before a general
  // mismatch.
  if (rebuilt != text) return err(PlaceholderError::text_parts_mismatch());
  for (std::size_t i = 0; i < map.size(); ++i)
    if (seen[i] == kUnseen) return err(PlaceholderError::with_text(K::MissingCodePartReference, map[i].first));

  if (mode == Walk::Literalize) out.text.assign(text);
  out.tag_map.reserve(map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (seen[i] == kRuntime) continue;
    auto& [key, entry] = out.tag_map.emplace_back(map[i]);
    (void)key;
    // Once its metadata is gone, an inline entry reads as an ordinary tag, so the result does not
    // count as projected again.
    if (seen[i] == kInline)
      std::erase_if(entry.attributes, [](const auto& kv) { return is_projection_metadata_key(kv.first); });
  }
  return out;
}

}  // namespace

bool is_projection_metadata_key(std::string_view key) {
  // A cheap test on length and prefix spares most other keys the list below; the prefix alone is
  // not enough, as the whole key must match a listed one.
  if (key.size() < 21 || key.compare(0, 18, "quvex.placeholder.") != 0) return false;
  for (std::string_view k : kProjectionMetadataKeys)
    if (k == key) return true;
  return false;
}

bool has_projection_metadata(const TagMap& map) {
  for (const auto& entry : map)
    for (const auto& attribute : entry.second.attributes)
      if (is_projection_metadata_key(attribute.first)) return true;
  return false;
}

Result<ProjectionMetadata, PlaceholderError> read_projection_metadata(std::string_view entry_key,
                                                                      const StringMap& attributes) {
  // Metadata is all or nothing: a repeated key, a bad value or a missing one of the three gives
  // this same error, naming the entry.
  auto bad = [&] { return err(PlaceholderError::with_text(K::ProjectionMetadataPresent, std::string(entry_key))); };
  ProjectionMetadata m;
  bool any = false, has_kind = false, has_token = false, has_sequence = false;
  for (const auto& [key, value] : attributes) {
    if (!is_projection_metadata_key(key)) continue;
    any = true;
    if (key == kMetaKind) {
      if (has_kind) return bad();
      has_kind = true;
      if (value == "runtime")
        m.kind = ProjectionKind::Runtime;
      else if (value == "inline")
        m.kind = ProjectionKind::Inline;
      else
        return bad();
    } else if (key == kMetaToken) {
      if (has_token) return bad();
      has_token = true;
      m.token = value;
    } else if (key == kMetaSequence) {
      if (has_sequence) return bad();
      has_sequence = true;
      auto n = parse_u64(value);
      if (!n) return bad();
      m.sequence = *n;
    }
  }
  // Attributes without any metadata key are no error; the default result stands for an ordinary
  // tag.
  if (!any) return ProjectionMetadata{};
  if (!has_kind || !has_token || !has_sequence) return bad();
  return m;
}

Result<ProjectedToken, PlaceholderError> parse_projected_token(std::string_view token) {
  auto bad = [&] { return err(PlaceholderError::with_text(K::InvalidProjectedToken, std::string(token))); };
  if (token.size() < 2 || token.front() != '{' || token.back() != '}') return bad();
  const std::string_view inside = token.substr(1, token.size() - 2);
  // The last "_P" splits the token, so a namespace may hold one itself: "{NS_P_P2}" gives "NS_P"
  // and 2.
  const std::size_t split = inside.rfind("_P");
  if (split == std::string_view::npos) return bad();
  const std::string_view ns = inside.substr(0, split);
  const std::string_view number = inside.substr(split + 2);
  // Only the first five characters are compared, so a longer namespace with that beginning passes
  // too.
  if (ns.size() < 5 || ns.compare(0, 5, kDefaultTokenNamespace) != 0) return bad();
  // A leading zero is refused, so "_P01" cannot stand for "_P1".
  if (number.empty() || number.front() == '0') return bad();
  auto n = parse_u64(number);
  if (!n || *n == 0) return bad();
  return ProjectedToken{ns, *n};
}

// Skips empty text and extends a text part at the end of the list, so parts built through here
// hold no empty text and no two text parts in a row.
void append_text_part(std::vector<SegmentPart>& parts, std::string_view text) {
  if (text.empty()) return;
  if (!parts.empty())
    if (auto* last = std::get_if<TextPart>(&parts.back())) {
      last->value += text;
      return;
    }
  parts.emplace_back(TextPart{std::string(text)});
}

Result<AssociatedText, PlaceholderError> resolve_associated_text(
    std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tag_map) {
  return walk(Walk::Resolve, text, parts, tag_map);
}

Result<AssociatedText, PlaceholderError> literalize_associated_text(
    std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tag_map) {
  // Without metadata there is no token to turn into text, so the input comes back unchanged and
  // the walk's checks do not run; resolve_associated_text runs them every time.
  if (!has_projection_metadata(tag_map)) return AssociatedText{std::string(text), tag_map, parts};
  return walk(Walk::Literalize, text, parts, tag_map);
}

}  // namespace quvex::placeholder
