// File-to-file conversion between XLIFF 1.2 and TMX 1.4, streamed in batches. The caller has
// checked the words and refused a source and target naming the same file; the target is replaced
// only by a finished document, so an existing target survives a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "interchange/reader.hpp"
#include "model/interchange_error.hpp"

namespace quvex::interchange {

inline constexpr std::size_t kConvertBatchUnits = 256;

// Views of the caller's request, which outlives the conversion.
struct BetweenFiles {
  const std::string& source_path;
  const std::string& target_path;
  const std::optional<std::string>& source_language;
  const std::optional<std::string>& target_language;
  bool source_is_xliff;
  bool target_is_xliff;
  CaptureMode capture;
  // A full conversion to the same format whose languages allow it copies the file as it is.
  bool copy_if_same;
};

// The count of units written, or nothing when the native conversion does not apply (the source
// header outside the converter's domain, a unit that needs the full fallback).
InterchangeResult<std::optional<std::uint64_t>> convert_between_interchange(const BetweenFiles& r);

}  // namespace quvex::interchange
