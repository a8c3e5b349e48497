// File-to-file conversion between XLIFF 1.2, TMX 1.4 and gettext catalogs, streamed in batches:
// the format and mode checks, then the route (XLIFF and TMX between themselves in
// interchange/convert_between.hpp, from and to gettext here).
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

namespace quvex::gettext_interchange {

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
  interchange::CaptureMode capture = interchange::CaptureMode::Full;
  po::PoMode po_mode = po::PoMode::Auto;
};

// The format and mode checks, in the order their errors are reported.
InterchangeResult<ConvertPlan> plan_conversion(const ConvertRequest& request);

// The count of units written, or nothing when the native conversion does not apply (the source
// header outside the converter's domain, a unit that needs the full fallback, po to po).
InterchangeResult<std::optional<std::uint64_t>> run_conversion(const ConvertRequest& request,
                                                               const ConvertPlan& plan);

}  // namespace quvex::gettext_interchange
