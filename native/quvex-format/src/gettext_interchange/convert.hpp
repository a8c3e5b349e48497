// File-to-file conversion between XLIFF 1.2, TMX 1.4 and gettext catalogs, streamed in batches.
// The argument checks run first and touch no file (the caller releases the GIL between the two
// steps). A source and target naming the same file are refused before anything is created, and
// the target is replaced only by a finished document, so an existing target survives a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gettext_interchange/same_file.hpp"
#include "interchange/reader.hpp"
#include "model/interchange_error.hpp"
#include "po/po_mode.hpp"

namespace quvex::interchange {

inline constexpr std::size_t kConvertBatchUnits = 256;

// An output or input format word: true for "xliff", false for "tmx", else the format_name message.
InterchangeResult<bool> interchange_format(std::string_view word);
// A conversion mode word ("full", "text", "text_status"), else the mode message.
InterchangeResult<CaptureMode> interchange_capture_mode(std::string_view word);

struct ConvertRequest {
  std::string source_path;
  std::string target_path;
  std::string input_format;
  std::string output_format;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::string mode = "full";
  bool copy_if_same = false;
};

enum class ConvertRoute : std::uint8_t {
  Nothing,      // po to po: the native conversion does not apply
  FromPo,       // a catalog to XLIFF or TMX
  ToPo,         // XLIFF or TMX to a catalog
  Interchange,  // XLIFF or TMX to XLIFF or TMX
};

struct ConvertPlan {
  ConvertRoute route = ConvertRoute::Nothing;
  bool source_is_xliff = false;
  bool target_is_xliff = false;
  CaptureMode capture = CaptureMode::Full;
  PoMode po_mode = PoMode::Auto;
};

// The format and mode checks, in the order their errors are reported.
InterchangeResult<ConvertPlan> plan_conversion(const ConvertRequest& request);

// The count of units written, or nothing when the native conversion does not apply (the source
// header outside the converter's domain, a unit that needs the full fallback, po to po).
InterchangeResult<std::optional<std::uint64_t>> run_conversion(const ConvertRequest& request,
                                                               const ConvertPlan& plan);

}  // namespace quvex::interchange
