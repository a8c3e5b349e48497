// The PO model of a host document: the header from the document's extensions and one entry per
// group of units (the plural forms of one message fold into one entry), plus the gettext domain
// header unit and the XML character checks of the model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/siphash.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"
#include "po/po_entry.hpp"
#include "po/po_mode.hpp"

namespace quvex {

InterchangeResult<PoHeader> build_po_header(const StringMap& extensions, const std::optional<std::string>& target_locale);

// The grouping keys met so far, each with its entry's position, in memory. Positions are given in
// order (0, 1, ...), so the table holds only a hash and a position per key; the keys' text is
// copied into blocks.
class PoEntryKeys {
 public:
  explicit PoEntryKeys(std::size_t expected);
  // The position held for `text` and false, or the next position (now held) and true.
  std::pair<std::size_t, bool> find_or_add(std::string_view text);

 private:
  static constexpr std::size_t kBlock = 65536;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t position = 0;  // + 1; 0 when free
  };
  std::string_view keep(std::string_view text);
  void rehash(std::size_t slots);

  SipKey key_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> texts_;  // by position
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0;
  std::size_t used_ = 0;
};

// The entries of build_po_entries, made one unit at a time, so that a caller reading units from
// elsewhere need not hold them all. The plural count may change between units (a domain header
// unit read later); `same_under` says whether every unit added so far was kept or skipped as it
// would have been under another count.
class PoEntryBuilder {
 public:
  PoEntryBuilder(const std::optional<std::string>& target_locale, PoMode mode, std::optional<std::uint32_t> nplurals,
                 std::size_t expected_units);
  // The unit's texts may be moved from; nothing of it is kept.
  void add(std::string_view unit_id, Data& unit);
  void set_nplurals(std::optional<std::uint32_t> nplurals) { nplurals_ = nplurals; }
  bool same_under(std::optional<std::uint32_t> nplurals) const;
  std::vector<PoEntry> finish() &&;

 private:
  std::optional<std::string> target_locale_;
  PoMode mode_;
  std::optional<std::uint32_t> nplurals_;
  std::optional<std::uint32_t> max_kept_, min_skipped_;  // plural indexes of the plural units added
  PoEntryKeys keys_;
  std::vector<PoEntry> entries_;
  std::string built_;
};

InterchangeResult<std::vector<PoEntry>> build_po_entries(std::vector<UnitEntry>&& units,
                                                         const std::optional<std::string>& target_locale, PoMode mode,
                                                         std::optional<std::uint32_t> nplurals);

std::optional<std::uint32_t> plural_index_from_unit_id(std::string_view unit_id);
std::vector<std::string> po_header_extension_lines(const StringMap& extensions, std::string_view key,
                                                   std::string_view alias);

bool is_domain_header_unit(const StringMap& unit_extensions);
// Folds the unit's header lines and comments into the document extensions.
InterchangeResult<void> merge_domain_header_unit(StringMap& document_extensions, const Data& unit);

InterchangeResult<void> check_po_entry_xml(const PoEntry& entry);

// The whole export core of a catalog: model, then the file (created only once the model is built).
struct PoExportRequest {
  std::string target_path;
  std::string source_locale;  // read by the XML exports only
  std::optional<std::string> target_locale;
  StringMap extensions;
  std::vector<UnitEntry> units;
  PoMode mode = PoMode::Auto;
};
InterchangeResult<std::uint64_t> export_po_catalog(PoExportRequest&& request);
// The file half of it: the catalog made of `header` and `entries`, replacing the target only once
// it is complete; the number of entries.
InterchangeResult<std::uint64_t> write_po_catalog(const std::string& target_path, const PoHeader& header,
                                                  const std::vector<PoEntry>& entries);

}  // namespace quvex
