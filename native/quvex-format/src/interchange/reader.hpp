// The streaming XLIFF 1.2 / XLIFF 2 / TMX 1.4 reader: reads a document up to its first
// translation unit on creation (so its header is known), then hands out captured units in
// batches bounded by a count and by 16 MiB of estimated retained memory. Every byte of input is
// budgeted (64 MiB per event and per unit), the retained element context too (64 MiB, 256
// levels). No DTD processing: the tokenizer never expands an entity.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ids/unit_id_registry.hpp"
#include "interchange/assembly.hpp"
#include "interchange/unit_markup.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "xml/input.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::interchange {

std::optional<CaptureMode> parse_capture_mode(std::string_view word);

struct CapturedUnit {
  std::string id;
  std::string source;
  std::optional<std::string> target;
  std::string status = "unknown";
  std::vector<std::pair<std::string, std::string>> targets;
  StringMap extensions;  // keyed: setting a key again replaces its value in place
  std::optional<std::string> fragment;
  std::optional<UnitMarkup> markup;  // in place of the fragment when ReaderOptions::gettext_markup
  std::unique_ptr<Data> record;  // built by segment assembly on the full path
  bool lossy = false;
};

// The retained-size estimate that batches and plural families use (reserved bytes counted).
std::uint64_t captured_unit_size(const CapturedUnit& unit);

// The header with the caller's target language (normalised) as its target locale, whatever else
// the document's files name; as it was without one.
void set_chosen_target(DocumentHeader& header, const std::optional<std::string>& target_language);

struct ReaderLimits {
  std::uint64_t event_budget = xml::k64MiB;     // bytes per event and per unit
  std::uint64_t expanded_budget = xml::k64MiB;  // expanded segments and metadata of one unit
  std::uint64_t context_budget = xml::k64MiB;   // retained element context
  std::uint64_t batch_budget = 16777216;        // estimated bytes per batch
  std::uint64_t family_budget = xml::k64MiB;    // retained members of a plural family
  std::uint64_t header_prop_budget = xml::k64MiB;  // collected text of one XLIFF header property
  std::size_t max_nesting = 256;
};

struct ReaderOptions {
  bool is_xliff = true;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  CaptureMode mode = CaptureMode::Full;
  bool strict = false;
  // On: units carry what the TMX writer reads and no more (a conversion to TMX): no id is
  // claimed (`id` stays empty), "unit_id" is the only extension and no fragment is built, though
  // its size limit still applies. Units and errors are those of off up to the first plural
  // family, whose sizes and ids depend on what was skipped: `lean_reading_ended` tells.
  bool tmx_fields_only = false;
  // On: a unit that would carry a fragment carries its gettext markup instead (unit_markup.hpp).
  bool gettext_markup = false;
  // On, for XLIFF: the header properties are captured as the reader reads up to its first unit
  // (see xliff_header_props).
  bool xliff_header_props = false;
  // Off: records leave out the "xliff.originalData." entries, for a caller that writes none of
  // them; inline codes still take their original data. Every segment of an XLIFF 2 unit would
  // otherwise carry all of the unit's data.
  bool original_data_entries = true;
  ReaderLimits limits;
};

struct BatchResult {
  std::vector<CapturedUnit> units;
  std::optional<InterchangeError> error;
  bool exhausted = false;
};

class InterchangeReader {
 public:
  static InterchangeResult<std::unique_ptr<InterchangeReader>> open(const std::string& path, ReaderOptions options);
  static InterchangeResult<std::unique_ptr<InterchangeReader>> from_bytes(std::string bytes, ReaderOptions options);
  // Reads the buffer in place: the caller keeps it alive and unchanged as long as the reader.
  static InterchangeResult<std::unique_ptr<InterchangeReader>> from_borrowed(std::string_view bytes,
                                                                           ReaderOptions options);
  ~InterchangeReader();
  InterchangeReader(const InterchangeReader&) = delete;
  InterchangeReader& operator=(const InterchangeReader&) = delete;

  // n at least 1.
  BatchResult read_batch(std::size_t n);
  // Gives back the units vector of a batch that is done with, for the next batch to fill: one
  // large allocation less per batch, which glibc's malloc pays for by consolidating its free
  // lists. A vector of more than kRecycledUnits places is dropped. Its units (up to
  // kRecycledUnits, each of a few KiB at most) are filled again by the next ones read, their
  // strings and lists keeping their room: a unit then costs next to no allocation. That room
  // counts in the batch estimate, as all reserved bytes do.
  static constexpr std::size_t kRecycledUnits = 1024;
  void recycle_units(std::vector<CapturedUnit>&& units);

  // The live header; `format_version` holds the root's version. An empty source_locale is absent.
  const DocumentHeader& header() const;
  bool is_xliff() const;
  bool exhausted() const;
  void set_retain_unit_xml(bool on);
  // Off: full-path units carry no `record` (the expanded budget is still charged). Family members
  // and a unit held back for the next batch get theirs when it is switched on again.
  void set_build_records(bool on);
  // The extensions of the unit that is open right now (after creation: normally the first).
  const StringMap* open_unit_extensions() const;
  // With ReaderOptions::xliff_header_props: the properties before the first unit, segment or
  // trans-unit start tag. Where creation would stop short of it (an `ignorable` before any unit)
  // it reads on to there, the units met waiting for the batches and an error met there given by
  // them. Null without the option, or when a lean reading ended at a plural family first.
  HeaderPropCapture* xliff_header_props();
  // A `tmx_fields_only` reading has met a plural family: from there on its units and errors may
  // differ from a full reading's, so a batch read since is to be dropped and the file read again.
  bool lean_reading_ended() const;
  std::size_t event_buffer_capacity() const;

  class State;

 private:
  explicit InterchangeReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace quvex::interchange
