#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Io/SourceFile.hpp"
#include "core/OfficeNamespaces.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Packaging/PackageInfo.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// Turns a DOCX or PPTX package into text units. The identity rules (containers, areas, paragraph
// text, ids) live here as static functions so that reinsertion rebuilds exactly the same ids.
class OfficeExtractor {
public:
    StreamingExtractionResult ExtractStreaming(const std::string& sourcePath, const std::string& format,
                                               const OfficeOptions& options) const;
    // The same for a source opened once: the checks, the fingerprint and the units all come from it.
    StreamingExtractionResult ExtractStreaming(SourceFile source, const std::string& format,
                                               const OfficeOptions& options) const;

    static std::unique_ptr<OfficeUnitSequence> ExtractParts(SourceFile source, const std::string& format,
                                                           const PackageInfo& package,
                                                           std::vector<std::string> parts,
                                                           const OfficeOptions& options);
    // Units of one part; the sequence borrows the document, which must outlive it.
    static std::unique_ptr<OfficeUnitSequence> ExtractDocxPart(const XmlDocument& document, std::string partName,
                                                              std::string fingerprint, const OfficeOptions& options);
    // The units of a DOCX part read from `input` without building its tree (the same units as
    // ExtractDocxPart), or nullptr when the part needs its tree after all. Malformed input fails
    // with XmlParseException.
    static std::unique_ptr<OfficeUnitSequence> StreamDocxPart(ReadStream& input, std::string partName,
                                                             std::string fingerprint, const OfficeOptions& options);
    // PPTX units; like the DOCX ones, the sequences hold what they need and not the document.
    static std::unique_ptr<OfficeUnitSequence> ExtractPptxPart(const XmlDocument& document, std::string partName,
                                                              std::string fingerprint, const OfficeOptions& options);
    static std::unique_ptr<OfficeUnitSequence> StreamPptxPart(ReadStream& input, std::string partName,
                                                             std::string fingerprint, const OfficeOptions& options);

    // The check of a request's format against the detected kind, shared with reinsertion.
    static void CheckFormat(std::string_view format, std::string_view detected);
    // Refuses, before any file is opened, a format that names no package kind ("DOCX" among them),
    // whose mismatch message would otherwise contradict itself.
    static void CheckRequestedFormat(std::string_view format);

    static std::string DocxContainer(std::string_view partName);
    static std::string PptxContainer(std::string_view partName);
    static std::string_view PptxArea(std::string_view partName);
    static bool PptxAreaEnabled(std::string_view partName, const OfficeOptions& options);
    static bool IsMetadataPart(std::string_view partName);
    static std::optional<std::string> MetadataProperty(const XmlNode* element, std::string_view partName);
    static bool IsHiddenSlide(const XmlDocument& document, std::string_view partName);
    static std::string DocxParagraphText(const XmlNode* paragraph);
    static std::string PptxParagraphText(const XmlNode* paragraph);
    static void ValidatePptxText(std::string_view text, const OfficeOptions& options);
    static ExtensionMap Extensions(std::string_view kind, std::string_view partName, std::string_view container,
                                   std::string_view fingerprint);

    // The file stem: after the last '/' or '\', without the last extension.
    static std::string_view FileStem(std::string_view partName);
    // Trimmed "show" value of "0", "false", "off" or "no" (ASCII case-insensitive).
    static bool IsHiddenShowValue(std::string_view show);
};

}  // namespace Quvex::Office::Core
