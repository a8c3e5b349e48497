// A gettext catalog opened as a document: its header, mode, locales and extensions, and its
// entries turned into unit records with stable ids. Plural forms are built one at a time from the
// held entry, so an entry with many forms never exists as many copies at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ids/unit_id_log.hpp"
#include "ids/unit_id_registry.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "po/po_entry.hpp"
#include "po/po_metadata.hpp"
#include "po/po_mode.hpp"
#include "po/po_parser.hpp"

namespace quvex::po {

// What the forms of one plural entry have in common, held once for all of them.
struct PoSharedTexts {
  std::string msgid, msgid_plural;
  StringMap extensions;  // every form's first ones, ahead of its own "gettext_index"
};

// Unit `unit` of a batch is a form of a plural entry, and its record leaves out what `texts`
// holds: its source when `source` names a shared text, the plural's variant (the msgid_plural),
// and the leading extensions.
struct PoFormShare {
  enum class Source : std::uint8_t { Own, Msgid, MsgidPlural };
  std::size_t unit;
  std::shared_ptr<const PoSharedTexts> texts;
  Source source;
};

struct PoUnitBatch {
  std::vector<UnitEntry> units;
  std::vector<PoFormShare> shares;  // by ascending unit; empty once expanded
  std::optional<InterchangeError> error;
  bool finished = false;

  // Copies the shared texts into the forms' records, which then stand alone.
  void expand();
};

class PoDocument {
 public:
  static InterchangeResult<std::unique_ptr<PoDocument>> open(const std::string& path,
                                                             const std::optional<std::string>& source_locale,
                                                             const std::optional<std::string>& target_locale,
                                                             PoMode mode, PoLimits limits = {});

  ~PoDocument();
  PoDocument(const PoDocument&) = delete;
  PoDocument& operator=(const PoDocument&) = delete;

  // At most `count` units in document order; units and an error may come together.
  PoUnitBatch read_po_units(std::size_t count);
  // The same with the forms of a plural entry sharing its texts (see PoFormShare): an entry of
  // many forms over a long msgid is never copied once per form.
  PoUnitBatch read_shared_po_units(std::size_t count);

  // The catalog's own entries after the header entry, in file order, for callers that stream
  // the catalog instead of its units (not to be mixed with read_po_units).
  InterchangeResult<std::optional<PoEntry>> next_entry();

  // The header with the extensions as pairs (their order is not part of the contract).
  const DocumentHeader& header() const { return header_; }
  PoMode mode() const { return mode_; }
  const PoFieldList& header_pairs() const { return header_pairs_; }
  // True when no pending entry and no form is left and the end of input was seen.
  bool complete() const { return !pending_ && !held_ && parser_.at_end(); }
  // For tests: whether generated ids still skip the registry, and whether their log is in its file.
  bool ids_deferred() const { return ids_.deferred(); }
  bool generated_ids_on_disk() const { return ids_.log_on_disk(); }

 private:
  struct HeldPlural;
  explicit PoDocument(PoParser parser);
  // Converts one entry; a plural one becomes the held entry.
  IoResult<void> convert(PoEntry&& entry, std::vector<UnitEntry>& out);
  IoResult<void> next_plural_unit(PoUnitBatch& out);
  std::optional<PluralCategory> plural_category(std::uint32_t form) const;
  // Claims `id` in place. `generated` tells that it is "po-{index}" of the entry being converted
  // or one of its forms "po-{index}[n]", n > 0: while every id so far is such, none can repeat.
  IoResult<void> claim(std::string& id, bool generated);

  PoParser parser_;
  PoMode mode_ = PoMode::Gettext;
  PoFieldList header_pairs_;
  DocumentHeader header_;
  std::optional<PoEntry> pending_;
  PoEntry scratch_;  // the entry being converted, its buffers reused from entry to entry
  std::unique_ptr<HeldPlural> held_;
  std::uint64_t entry_counter_ = 0;
  ids::DeferredUnitIds ids_;  // generated ids are distinct from every id before them
  std::optional<std::uint32_t> nplurals_;
  int language_row_ = -1;  // row of the plural table for the document's language
};

// The count of the first "Plural-Forms" field's "nplurals=N" piece.
std::optional<std::uint32_t> po_nplurals(const PoFieldList& pairs);

// The categories of form n for a two-letter language, with the nplurals override.
std::optional<PluralCategory> po_plural_category(std::string_view locale, std::optional<std::uint32_t> nplurals,
                                                 std::uint32_t form);

}  // namespace quvex::po
