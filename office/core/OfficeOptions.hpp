#pragma once

#include <cstdint>
#include <string>

namespace Quvex::Office::Core {

// Limits and switches of one request. Ranges are deliberately not checked here: a zero or negative
// limit flows into the code that applies it.
struct OfficeOptions {
    std::int32_t MaxFrameBytes = 16'777'216;
    std::int64_t MaxUnitBytes = 8'388'608;
    std::int32_t MaxZipEntries = 10'000;
    std::int64_t MaxCompressedBytes = 1'073'741'824;
    std::int64_t MaxUncompressedBytes = 4'294'967'296;
    double MaxCompressionRatio = 100.0;
    std::int32_t MaxTextUnitChars = 1'000'000;
    bool IncludeHeadersFooters = true;
    bool IncludeComments = true;
    bool IncludeSlides = true;
    bool IncludeSpeakerNotes = true;
    bool IncludeNotes = true;
    bool IncludeSlideMasters = true;
    bool IncludeSlideLayouts = true;
    bool IncludeNotesMasters = true;
    bool IncludeHandoutMasters = true;
    bool IncludeMasterLayoutContent = true;
    bool IncludeAltText = true;
    bool IncludeCharts = true;
    bool IncludeDiagrams = true;
    bool IncludeDocumentMetadata = true;
    bool IncludeHiddenSlides = true;
    std::string MissingTranslationPolicy = "preserve";
    std::string ExtraTranslationPolicy = "warn";

    bool operator==(const OfficeOptions&) const = default;
};

}  // namespace Quvex::Office::Core
