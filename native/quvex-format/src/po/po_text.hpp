// Small text functions of the PO side: Unicode white space trimming, references, flags, header
// lines, the exact UTF-8 fault texts, and the XML 1.0 character rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "po/po_entry.hpp"

namespace quvex::po {

std::string_view po_trim(std::string_view s);
std::string_view po_left_trim(std::string_view s);

// Tokens at runs of white space; a token's last ":" followed only by ASCII digits splits off the line.
void parse_po_references(std::string_view text, std::vector<PoReference>& out);
// The same into out[used], out[used + 1], ... (reusing the strings of elements already there),
// advancing `used`.
void parse_po_references(std::string_view text, std::vector<PoReference>& out, std::size_t& used);
std::vector<PoReference> parse_po_references(std::string_view text);
// As parse_po_references, with a comma separating references as white space does (a unit's
// "references" extension, which lists them either way).
void parse_po_reference_text(std::string_view text, std::vector<PoReference>& out);
// The same in place of the references `out` held, reusing their strings.
void assign_po_reference_text(std::string_view text, std::vector<PoReference>& out);

// The flags of a flag text: pieces between commas and line breaks, trimmed, empty ones skipped. A
// line break separates flags too, so that no flag can carry one into a written "#," line.
void split_po_flags(std::string_view text, std::vector<std::string>& out);
// As split_po_flags, without the pieces equal to "fuzzy".
std::vector<std::string> non_fuzzy_po_flags(std::string_view text);

// Lines split at LF, a CR before the LF removed; a final line without LF counts when not empty.
std::vector<std::string> po_text_lines(std::string_view text);
// Each line holding ":" split at its first one into a trimmed name and a trimmed value.
StringMap po_header_pairs(std::string_view text);

// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from
// index {i}" for the first fault of `bytes`, or nothing when they are valid UTF-8.
std::optional<std::string> utf8_fault_text(std::string_view bytes);

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_po_u32(std::string_view text);

}  // namespace quvex::po
