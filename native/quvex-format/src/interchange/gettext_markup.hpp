// gettext data carried inside XLIFF 1.2 and TMX 1.4: the names a catalog's entries and header take
// there and what the readers make of them. An entry field is an XLIFF `context` of that
// context-type, or a TMX `prop` of that type; a header field is a `prop` of the file header. The
// writers spell each name as here; readers compare them exactly, or after normalising the name
// (white space trimmed, lower case, "-" as "_"; `normalize_property_key`, `is_normalized`).
#pragma once

#include <string>
#include <string_view>

namespace quvex::interchange::gettext_markup {

// A `group` holding the forms of one plural entry, and a unit holding the catalog header.
inline constexpr std::string_view kPluralGroupRestype = "x-gettext-plurals";
inline constexpr std::string_view kDomainHeaderRestype = "x-gettext-domain-header";
// The names of the groups the writers put the fields in; readers do not ask for them.
inline constexpr std::string_view kEntryContextGroup = "quvex-gettext";
inline constexpr std::string_view kHeaderPropGroup = "quvex-gettext-header";
// XLIFF `note from`: a translator comment; any other note is an extracted comment.
inline constexpr std::string_view kTranslatorNote = "po-translator";
inline constexpr std::string_view kExtractedNote = "developer";

// Entry fields.
inline constexpr std::string_view kMsgid = "x-po-msgid";
inline constexpr std::string_view kMsgctxt = "x-po-msgctxt";
inline constexpr std::string_view kMsgidPlural = "x-po-msgid-plural";
inline constexpr std::string_view kPluralIndex = "x-po-plural-index";
inline constexpr std::string_view kEntryIndex = "x-po-entry-index";
inline constexpr std::string_view kFlags = "x-po-flags";              // ", " between flags
inline constexpr std::string_view kReferences = "x-po-references";    // as in a "#:" line
inline constexpr std::string_view kLocationGroup = "po-reference";     // one "sourcefile" (and "linenumber") each
inline constexpr std::string_view kPrevious = "x-po-previous";        // one per "#|" line
inline constexpr std::string_view kUnitId = "x-quvex-unit-id";
inline constexpr std::string_view kTranslatorComment = "x-po-translator-comment";
inline constexpr std::string_view kExtractedComment = "x-po-extracted-comment";
// Older spellings, read as the field beside them.
inline constexpr std::string_view kTranslatorCommentAlias = "x-po-trancomment";
inline constexpr std::string_view kExtractedCommentAlias = "x-po-autocomment";
inline constexpr std::string_view kContextAlias = "x-context";  // kMsgctxt

// The entry fields that become unit extensions of these keys when a unit is assembled.
struct ExtensionField {
  std::string_view type, key;
};
inline constexpr ExtensionField kExtensionFields[] = {
    {kMsgid, "po_msgid"},          {kMsgctxt, "po_msgctxt"},         {kMsgidPlural, "po_msgid_plural"},
    {kPluralIndex, "gettext_index"}, {kEntryIndex, "po_entry_index"}, {kFlags, "flags"},
    {kReferences, "references"},   {kPrevious, "po_previous"},
};

// Header fields: the catalog's metadata as one JSON object of strings, and four lists of lines
// ("\n" between lines). `key` is the document extension the reader sets from the property.
struct HeaderField {
  std::string_view type, key;
};
inline constexpr HeaderField kMetadataJson = {"x-po-metadata-json", "po_metadata_json"};
inline constexpr HeaderField kHeaderTranslatorComments = {"x-po-header-translator-comments",
                                                          "po_header_translator_comments"};
inline constexpr HeaderField kHeaderExtractedComments = {"x-po-header-extracted-comments",
                                                         "po_header_extracted_comments"};
inline constexpr HeaderField kHeaderFlags = {"x-po-header-flags", "po_header_flags"};
inline constexpr HeaderField kHeaderPrevious = {"x-po-header-previous", "po_header_previous"};
// In the order the writers write them.
inline constexpr HeaderField kHeaderLists[] = {kHeaderTranslatorComments, kHeaderExtractedComments, kHeaderFlags,
                                               kHeaderPrevious};

// Whether `normalized` (a name normalised as the readers do) is `name` normalised. The names here
// are lower-case ASCII, so normalising them only turns "-" into "_".
constexpr bool is_normalized(std::string_view normalized, std::string_view name) {
  if (normalized.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (normalized[i] != (name[i] == '-' ? '_' : name[i])) return false;
  return true;
}

// A name as the readers normalise it: Unicode white space trimmed, ASCII lower-cased, "-" and " "
// to "_".
std::string normalize_property_key(std::string_view text);

}  // namespace quvex::interchange::gettext_markup
