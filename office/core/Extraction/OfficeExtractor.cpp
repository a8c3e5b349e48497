/*
 * Extracts text units from a whole package in two stages. ExtractStreaming checks the format,
 * inspects the source and lists the parts that hold text, then hands the list to a
 * PackageSequence. That sequence opens its own reader on the first pull and goes through the parts
 * in list order, reading a part only when the units of the one before are used up. An over-long
 * text therefore surfaces from Next or NextInto, not from ExtractStreaming.
 */
#include "core/Extraction/OfficeExtractor.hpp"

#include <algorithm>
#include <utility>

#include "core/Extraction/DocxUnits.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/Extraction/PptxUnits.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Text/Utf8.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/PackageRelationships.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

namespace {

// Walks the listed parts of one package, holding one part's document at a time.
class PackageSequence : public OfficeUnitSequence {
public:
    PackageSequence(SourceFile source, std::string format, std::string fingerprint, std::vector<std::string> parts,
                    OfficeOptions options)
        : source_(std::move(source)),
          format_(std::move(format)),
          fingerprint_(std::move(fingerprint)),
          parts_(std::move(parts)),
          options_(std::move(options)) {}

    std::optional<OfficeUnit> Next() override {
        OfficeUnit u;
        if (!NextInto(u)) return std::nullopt;
        return u;
    }
    // A part is collected by streaming if it can be, otherwise read again into a tree. After the
    // end or a failure everything is released and later calls return false, so a failed package
    // cannot be resumed at the next part.
    bool NextInto(OfficeUnit& unit) override {
        if (finished_) return false;
        try {
            if (!archive_) archive_ = std::make_unique<ZipReader>(source_);
            for (;;) {
                if (current_) {
                    if (current_->NextInto(unit)) return true;
                    // The sequence goes before the document because it may borrow from it.
                    current_.reset();
                    document_.reset();
                }
                if (nextPart_ >= parts_.size()) break;
                const std::string& name = parts_[nextPart_++];
                // A listed part that the archive lacks is passed over without an error.
                if (!archive_->Find(name)) continue;
                if (StreamPart(name)) continue;
                document_ = std::make_unique<XmlDocument>(OoxmlPackage::ReadXml(*archive_, name, options_.MaxUnitBytes));
                // Any format but "docx" takes the presentation rules, so the format must have been
                // checked before it gets here.
                current_ = format_ == "docx"
                               ? OfficeExtractor::ExtractDocxPart(*document_, name, fingerprint_, options_)
                               : OfficeExtractor::ExtractPptxPart(*document_, name, fingerprint_, options_);
            }
        } catch (...) {
            Release();
            throw;
        }
        Release();
        return false;
    }

private:
    // Most parts need no tree: their units are collected as the part is read. False when the part
    // needs the tree after all.
    bool StreamPart(const std::string& name) {
        std::size_t reserve = 0;
        const ZipEntry* entry = archive_->Find(name);
        if (entry && options_.MaxUnitBytes > 0) {
            // Text is at most about the part's size; capacity never touched costs no memory.
            constexpr std::uint64_t kMaxReserve = 256u << 20;
            // For a part of 3,000,000 bytes and a limit of 1,000,000 this is 1,000,000; a 1 GiB
            // part under a larger limit gets 256 MiB. It is only a starting size, as the texts can
            // still grow.
            reserve = static_cast<std::size_t>(std::min<std::uint64_t>(
                {entry->UncompressedSize, static_cast<std::uint64_t>(options_.MaxUnitBytes), kMaxReserve}));
        }
        auto read = [&](XmlContentHandler& handler) {
            return OoxmlPackage::StreamXml(*archive_, name, options_.MaxUnitBytes, handler);
        };
        if (format_ != "docx") {
            current_ = PptxPartFromStream(read, reserve, name, fingerprint_, options_);
            return current_ != nullptr;
        }
        ParagraphTexts texts;
        ReserveFor(texts, reserve);
        ParagraphCollector collector(kDocxRules, texts);
        // The partly collected texts go with this call and current_ is still null, so the tree
        // path starts afresh.
        if (!read(collector)) return false;
        current_ = std::make_unique<DocxPartSequence>(std::move(texts), name, fingerprint_, options_);
        return true;
    }

    void Release() {
        finished_ = true;
        current_.reset();
        document_.reset();
        archive_.reset();
    }

    SourceFile source_;
    std::string format_;
    std::string fingerprint_;
    std::vector<std::string> parts_;
    OfficeOptions options_;
    // Members are destroyed in reverse order, so the part's sequence goes first, then its
    // document, then the reader, then the source.
    std::unique_ptr<ZipReader> archive_;
    std::unique_ptr<XmlDocument> document_;
    std::unique_ptr<OfficeUnitSequence> current_;
    std::size_t nextPart_ = 0;
    bool finished_ = false;
};

}  // namespace

void OfficeExtractor::CheckFormat(std::string_view format, std::string_view detected) {
    if (format != detected)
        throw OfficeUnsupportedPackageException("Expected " + Unicode::UpperAscii(format) + " package, detected " +
                                                Unicode::UpperAscii(detected));
    // Spreadsheets have no unit rules of their own; borrowing the presentation rules would label
    // their units wrongly and make every translation of them miss on the way back.
    if (detected == "xlsx") throw OfficeUnsupportedPackageException("Unsupported OOXML package type");
}

// "xlsx" passes here although no units are made from it: CheckFormat refuses it once the package
// kind has been detected.
void OfficeExtractor::CheckRequestedFormat(std::string_view format) {
    if (format != "docx" && format != "pptx" && format != "xlsx")
        throw OfficeUnsupportedPackageException("Unsupported Office format: " + std::string(format));
}

StreamingExtractionResult OfficeExtractor::ExtractStreaming(const std::string& sourcePath, const std::string& format,
                                                            const OfficeOptions& options) const {
    // Checked before the open, so a bad format is reported as such even when the path cannot be
    // opened.
    CheckRequestedFormat(format);
    return ExtractStreaming(SourceFile::Open(sourcePath), format, options);
}

StreamingExtractionResult OfficeExtractor::ExtractStreaming(SourceFile source, const std::string& format,
                                                            const OfficeOptions& options) const {
    CheckRequestedFormat(format);
    PackageInfo info = PackagePreflight::Inspect(source, options);
    std::vector<std::string> parts;
    {
        const ZipReader& archive = *info.Archive;
        std::string mainPart;
        {
            // The content types serve only the next two steps; the scope frees their tree before
            // the text parts are looked up.
            XmlDocument types = OoxmlPackage::ContentTypes(archive, options);
            CheckFormat(format, OoxmlPackage::DetectFormat(types, info.Names));
            mainPart = PackageRelationships::MainPart(archive, info.Names, format, types, options);
        }
        std::vector<std::string_view> list =
            PackageRelationships::TextParts(archive, info.Names, mainPart, format, options);
        // Copied into owned strings because the views may point into info.Names or mainPart, which
        // are gone before the sequence runs.
        parts.assign(list.begin(), list.end());
    }
    // The sequence reads through a reader of its own, of the source it takes.
    info.Names = {};
    info.Archive.reset();
    StreamingExtractionResult r;
    r.Format = format;
    r.SourceFingerprint = info.Fingerprint;
    r.Units = ExtractParts(std::move(source), format, info, std::move(parts), options);
    return r;
}

// Of `package` only the fingerprint is read, so its names and archive may already have been
// released.
std::unique_ptr<OfficeUnitSequence> OfficeExtractor::ExtractParts(SourceFile source, const std::string& format,
                                                                 const PackageInfo& package,
                                                                 std::vector<std::string> parts,
                                                                 const OfficeOptions& options) {
    return std::make_unique<PackageSequence>(std::move(source), format, package.Fingerprint, std::move(parts), options);
}

// The limit counts scalar values, not bytes: "héllo" takes 6 bytes in its composed form but passes
// a limit of 5. A negative limit refuses even the empty text.
void OfficeExtractor::ValidatePptxText(std::string_view text, const OfficeOptions& options) {
    if (TextLimits::ExceedsUnicodeScalarLimit(text, options.MaxTextUnitChars))
        throw OfficePackageException("PPTX text unit exceeds max_text_unit_chars");
}

}  // namespace Quvex::Office::Core
