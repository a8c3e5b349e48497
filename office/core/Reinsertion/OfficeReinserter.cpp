#include "core/Reinsertion/OfficeReinserter.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Packaging/ZipWriter.hpp"
#include "core/Reinsertion/RewriteSizeControl.hpp"
#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

namespace fs = std::filesystem;

namespace {

std::string FreshGuidHex() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Failed to obtain random bytes", {}, errno);
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Makes the rename itself durable; failures here cannot undo the move, so they are not reported.
void SyncDirectory(const std::string& dir) noexcept {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void OfficeReinserter::ValidateTranslations(const TranslationMap& translations, const OfficeOptions& options) {
    if (options.MaxTextUnitChars < 1)
        throw OfficeReinsertionException("max_text_unit_chars must be at least 1");
    for (const auto& [id, target] : translations)
        if (TextLimits::ExceedsUnicodeScalarLimit(target.Text, options.MaxTextUnitChars))
            throw OfficeReinsertionException("Office translation exceeds max_text_unit_chars");
}

std::string OfficeReinserter::TemporaryPathFor(const std::string& absoluteOutputPath) {
    fs::path out(absoluteOutputPath);
    std::string name = ".";
    name.append(out.filename().string()).append(".").append(FreshGuidHex()).append(".tmp");
    return (out.parent_path() / name).string();
}

ZipWriteEntry OfficeReinserter::RewrittenEntry(const ZipEntry& source, const OfficeOptions& options) {
    ZipWriteEntry e = ZipWriteEntry::From(source);
    // The new content may be as long as the bound it is written under, not only as the old one.
    if (options.MaxUnitBytes > 0)
        e.SizeHint = std::max(e.SizeHint, static_cast<std::uint64_t>(options.MaxUnitBytes));
    return e;
}

void OfficeReinserter::TryDelete(const std::string& path) noexcept {
    // Only the failure that led here matters to the caller.
    ::unlink(path.c_str());
}

ReinsertionResult OfficeReinserter::Reinsert(const std::string& sourcePath, const std::string& outputPath,
                                             const std::string& format, const TranslationMap& translations,
                                             const OfficeOptions& options) const {
    ValidateTranslations(translations, options);
    // The file system would read the path only up to the NUL, and create a directory nobody named.
    if (outputPath.find('\0') != std::string::npos) throw NulPathException("Cannot create", outputPath);

    std::error_code ec;
    fs::path output = fs::absolute(fs::path(outputPath), ec);
    if (ec) throw MakeIoException("Cannot resolve the output path", outputPath, ec.value());
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = fs::current_path();
    fs::create_directories(dir, ec);
    if (ec) throw MakeIoException("Cannot create the output directory", dir.string(), ec.value());

    const std::string temporary = TemporaryPathFor(output.string());
    try {
        ReinsertionResult result = ReinsertToTemporary(sourcePath, temporary, format, translations, options);
        struct stat st {};
        if (::stat(temporary.c_str(), &st) != 0) throw MakeIoException("Cannot measure", temporary, errno);
        if (::rename(temporary.c_str(), output.c_str()) != 0)
            throw MakeIoException("Cannot move the translated package to", output.string(), errno);
        SyncDirectory(dir.string());
        result.OutputBytes = static_cast<std::int64_t>(st.st_size);
        return result;
    } catch (...) {
        TryDelete(temporary);
        throw;
    }
}

ReinsertionResult OfficeReinserter::ReinsertToTemporary(const std::string& sourcePath,
                                                        const std::string& temporaryPath, const std::string& format,
                                                        const TranslationMap& translations,
                                                        const OfficeOptions& options) {
    PackageInfo info = PackagePreflight::Inspect(sourcePath, options);
    ZipReader archive(sourcePath);
    OfficeExtractor::CheckFormat(format, OoxmlPackage::DetectFormat(archive, info.Names, options));

    std::vector<std::string> list = format == "docx" ? OoxmlPackage::DocxParts(info.Names, options)
                                                     : OoxmlPackage::PptxParts(archive, info.Names, options);
    PartNameSet textParts(list.begin(), list.end());

    AppliedSet applied;
    applied.reserve(translations.size());  // at most one entry per translation
    std::vector<OfficeWarning> warnings;
    ZipWriter writer(temporaryPath);
    for (const ZipEntry& entry : archive.Entries()) {
        if (!textParts.contains(entry.Name)) {
            writer.CopyEntry(archive, entry);
            continue;
        }
        XmlDocument document = OoxmlPackage::ReadXml(archive, entry.Name, options.MaxUnitBytes);
        RewriteSizeControl::PreflightRewritePart(document, entry.Name, format, translations, options);
        int appliedHere =
            PartRewriter::RewritePart(document, entry.Name, format, translations, applied, options, warnings);
        if (appliedHere == 0) {
            // Untouched parts keep their bytes as read.
            writer.CopyEntry(archive, entry);
            continue;
        }
        writer.BeginEntry(RewrittenEntry(entry, options));
        RewriteSizeControl::SaveBounded(document, writer.EntryStream(), entry.Name, options.MaxUnitBytes);
        writer.EndEntry();
    }
    writer.Close();

    // Every applied id is a key of the map, so the rest is what applied nowhere.
    std::size_t extra = translations.size() - applied.size();
    if (extra > 0) {
        std::string message = std::to_string(extra) + " supplied translation unit(s) did not match source document";
        if (options.ExtraTranslationPolicy == "error") throw OfficeReinsertionException(message);
        warnings.push_back(OfficeWarning{"office.extra_translation", message, std::nullopt, std::nullopt});
    }

    ReinsertionResult result;
    result.UnitsWritten = static_cast<std::int32_t>(applied.size());
    result.Warnings = std::move(warnings);
    result.SourceFingerprint = info.Fingerprint;
    return result;
}

}  // namespace Quvex::Office::Core
