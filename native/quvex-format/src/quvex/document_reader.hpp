// The native side of QuvexReader: a document parser with the unit-id registry that refuses a
// repeated id, batches closed by count or by the retained-memory budget, and the projection of a
// unit onto one target locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quvex/document_diagnostic.hpp"
#include "model/records.hpp"
#include "quvex/document_parser.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex::document {

inline constexpr std::size_t kDefaultBatchSize = 256;
// Replaces the value of a key the map holds (in place), appends the other pairs.
void merge_string_map(StringMap& map, StringMap&& pairs);
// The unit's target side of the inline codes becomes the target's (or empty without one).
void set_target_tags(Data& unit, std::optional<TargetTags>&& target_tags);

struct TargetProjection {
  std::string locale;
  std::optional<std::string> legacy_locale;
  bool include_missing = true;
};

// Folds the target for `p.locale` into the unit and empties its targets. Answers false when the
// unit has no translation for the locale and missing ones are not wanted.
bool project_unit_to_locale(Data& unit, const TargetProjection& p);

struct UnitBatch {
  std::vector<UnitEntry> units;
  std::optional<DocumentDiagnostic> error;  // the fault that ended the batch, if any
};

class QuvexDocumentReader {
 public:
  // Opens the file and reads it up to the end of the document block.
  static ParseResult<QuvexDocumentReader> open(const std::string& path);
  static ParseResult<QuvexDocumentReader> from_reader(FileReader reader);

  const DocumentHeader& header() const { return parser_.header(); }

  // The next unit, nullopt at the end of the document (and at every later call).
  ParseResult<std::optional<UnitEntry>> read_next_unit();
  // The same into a default entry; false at the end.
  SmallParseResult<bool> read_next_unit(UnitEntry& out);
  // Up to `batch_size` units, fewer when the budget is reached; projected and filtered when a
  // projection is given (dropped units count for nothing).
  UnitBatch read_batch(std::size_t batch_size, const TargetProjection* projection = nullptr);

 private:
  explicit QuvexDocumentReader(DocumentParser parser) : parser_(std::move(parser)) {}

  DocumentParser parser_;
  ids::UnitIdRegistry registry_;
  bool at_end_ = false;
};

}  // namespace quvex::document
