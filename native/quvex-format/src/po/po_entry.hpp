// The records of a gettext catalog as the parser fills them and the export model and writer use
// them: one entry, one source reference, and the header entry of a written catalog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/records.hpp"

namespace quvex::po {

struct PoReference {
  std::string path;
  std::string line;  // ASCII digits, empty when the reference has no line number

  bool operator==(const PoReference&) const = default;
};

// msgstr[n] texts by index. While an entry is built the pairs are kept in arrival order (a flat
// list, so that hostile input with many indices costs no per-node overhead); `normalize` then
// sorts them by index, the last text of a repeated index winning.
using PoPluralTexts = std::vector<std::pair<std::uint32_t, std::string>>;
void normalize_plural_texts(PoPluralTexts& texts);
// The text at `index` in normalized texts, or null.
const std::string* find_plural_text(const PoPluralTexts& texts, std::uint32_t index);

struct PoEntry {
  std::string msgid;
  std::string msgid_plural;
  std::string msgstr;
  PoPluralTexts msgstr_plural;  // ascending, one text per index
  std::optional<std::string> msgctxt;
  std::vector<std::string> flags;
  std::vector<std::string> extracted_comments;
  std::vector<std::string> translator_comments;
  std::vector<PoReference> references;
  std::vector<std::string> previous;
  std::uint64_t msgid_line = 0;
  bool obsolete = false;

  bool operator==(const PoEntry&) const = default;
};

struct PoHeader {
  StringMap fields;  // unique names, in order
  std::vector<std::string> translator_comments;
  std::vector<std::string> extracted_comments;
  std::vector<std::string> flags;
  std::vector<std::string> previous;

  bool operator==(const PoHeader&) const = default;
};

}  // namespace quvex::po
