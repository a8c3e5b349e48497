// Placeholder projection of associated texts and unit records into neutral tokens, and the two
// ways back: resolution (tokens to the placeholders they stand for) and literalization (tokens
// kept as text). An associated text is a text with its tag map and its parts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "model/records.hpp"
#include "placeholder/placeholder.hpp"

namespace quvex::placeholder {

// The attribute keys that projection writes on tag-map entries, in the order it writes them.
inline constexpr std::string_view kMetaKind = "quvex.placeholder.kind";
inline constexpr std::string_view kMetaSyntax = "quvex.placeholder.syntax";
inline constexpr std::string_view kMetaKey = "quvex.placeholder.key";
inline constexpr std::string_view kMetaRole = "quvex.placeholder.role";
inline constexpr std::string_view kMetaValueType = "quvex.placeholder.value_type";
inline constexpr std::string_view kMetaSequence = "quvex.placeholder.sequence";
inline constexpr std::string_view kMetaToken = "quvex.placeholder.token";
inline constexpr std::array<std::string_view, 7> kProjectionMetadataKeys = {
    kMetaKind, kMetaSyntax, kMetaKey, kMetaRole, kMetaValueType, kMetaSequence, kMetaToken};

inline constexpr std::string_view kDefaultTokenNamespace = "QUVEX";

bool is_projection_metadata_key(std::string_view key);
bool has_projection_metadata(const TagMap& map);

enum class ProjectionKind : std::uint8_t { None, Runtime, Inline };

struct ProjectionMetadata {
  ProjectionKind kind = ProjectionKind::None;
  std::string_view token;  // in the attributes read
  std::uint64_t sequence = 0;
};

// ProjectionMetadataPresent (entry key) for malformed or incomplete metadata.
Result<ProjectionMetadata, PlaceholderError> read_projection_metadata(std::string_view entry_key,
                                                                      const StringMap& attributes);

struct ProjectedToken {
  std::string_view token_namespace;  // in the token parsed
  std::uint64_t sequence = 0;
};

// "{" namespace "_P" number "}"; InvalidProjectedToken (the token) otherwise.
Result<ProjectedToken, PlaceholderError> parse_projected_token(std::string_view token);

// Appends text to a part list, joined to a text part that ends it; empty text adds nothing.
void append_text_part(std::vector<SegmentPart>& parts, std::string_view text);

struct AssociatedText {
  std::string text;
  TagMap tag_map;
  std::vector<SegmentPart> parts;

  bool operator==(const AssociatedText&) const = default;
};

// Checks that parts and tag map fit the text and gives the plain form: runtime tokens replaced by
// their original text, runtime entries dropped, metadata stripped from the other entries, and
// the segments as parts (never two text parts in a row, no empty text part).
Result<AssociatedText, PlaceholderError> resolve_associated_text(
    std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tag_map);

// Projected code parts become their tokens as text and their entries go; a tag map without
// metadata is copied unchanged.
Result<AssociatedText, PlaceholderError> literalize_associated_text(
    std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tag_map);

struct ProjectedText {
  std::string text;
  TagMap tag_map;
  std::vector<SegmentPart> parts;
  std::string token_namespace;

  bool operator==(const ProjectedText&) const = default;
};

// "QUVEX" unless the text holds "{QUVEX_P"; else "QUVEX_" and the text's hash in 16 upper-case
// hexadecimal digits, with "_2", "_3", ... appended for as long as that prefix occurs.
std::string allocate_token_namespace(std::string_view plain_text);
// `base` when the text does not hold "{" base "_P"; else base "_n" for the first n from 2 whose
// "{" base "_n_P" the text does not hold.
std::string free_token_namespace(std::string_view text, std::string base);

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// Projects the runtime placeholders of a bare text (runtime on, inline off).
Result<ProjectedText, PlaceholderError> project_text_placeholders(
    std::string_view text, const PlaceholderOptions& options);

// Projects a text with its parts and tag map as the options' runtime and inline switches say.
// An input that does not fit together and carries no metadata comes back unprojected.
Result<ProjectedText, PlaceholderError> project_associated_placeholders(
    std::string_view text, const std::vector<SegmentPart>& parts, const TagMap& tag_map,
    const PlaceholderOptions& options);

// The source of a unit, and with project_targets its target and per-locale targets.
Result<Data, PlaceholderError> project_unit_placeholders(Data&& unit,
                                                         const PlaceholderOptions& options);

// Gives the attribute lists of the unit's tag-map entries to this thread's later projections,
// which fill them again instead of allocating new ones; the entries are left without attributes.
// For a caller done with a projected unit whose record it reuses.
void recycle_projection_buffers(Data& unit);

// What the readers run per unit: unchanged when both switches are off; otherwise the unit's
// "flags" extension joins the syntaxes of a copy of the options before the projection.
Result<Data, PlaceholderError> apply_placeholder_projection(Data&& unit,
                                                            const PlaceholderOptions& options);

// Undoes projection on a whole unit; plain targets holding the source's tokens are rebuilt from
// the source's entries.
Result<Data, PlaceholderError> resolve_unit_placeholders(Data&& unit);

// Keeps projected tokens as literal text in every associated text of the unit.
Result<Data, PlaceholderError> literalize_unit_placeholders(Data&& unit);

}  // namespace quvex::placeholder
