// Tells whether a file or a byte string is a ZIP-based Office package, and of which kind, by its
// end records, its central directory and its single "[Content_Types].xml" entry. No other entry is
// decompressed, and every read is bounded (see the limits below).
#pragma once

#include <cstdint>
#include <string_view>

namespace quvex::detect {

struct ArchiveLimits {
  std::uint64_t max_entries = 100000;
  std::uint64_t max_directory = 67108864;  // bytes of the central directory
  std::uint64_t max_content_types = 2097152;
};
inline constexpr ArchiveLimits kArchiveLimits{};

inline constexpr std::string_view kTooManyEntries = "ZIP input exceeds the 100000-entry format-detection limit";
inline constexpr std::string_view kDirectoryTooLarge = "ZIP central directory exceeds the 64 MiB format-detection limit";
inline constexpr std::string_view kMacroEnabled = "Macro-enabled Office files are not supported";
inline constexpr std::string_view kDuplicateContentTypes = "Office ZIP contains duplicate [Content_Types].xml entries";
inline constexpr std::string_view kContentTypesTooLarge =
    "Could not detect input format: Office [Content_Types].xml exceeds the format-detection size limit";

struct ArchiveProbeOutcome {
  enum class Type : std::uint8_t { Kind, NotOffice, Rejected };
  Type type = Type::NotOffice;
  std::string_view text;  // the kind ("docx", "pptx", "xlsx", "idml") or the refusal; static

  static ArchiveProbeOutcome kind(std::string_view k) { return {Type::Kind, k}; }
  static ArchiveProbeOutcome not_office() { return {Type::NotOffice, {}}; }
  static ArchiveProbeOutcome rejected(std::string_view m) { return {Type::Rejected, m}; }
  bool operator==(const ArchiveProbeOutcome&) const = default;
};

ArchiveProbeOutcome probe_archive_bytes(std::string_view data);
// Opens the file itself (a regular file only, never waiting on a FIFO or device) and closes it on
// every path; a file that cannot be opened is NotOffice.
ArchiveProbeOutcome probe_archive_file(std::string_view path);

}  // namespace quvex::detect
