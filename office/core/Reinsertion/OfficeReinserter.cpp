/*
 * Writes a copy of an Office package with translated text put in, without touching the output path
 * until all of it has succeeded. Reinsert checks the request, opens the source and a pending
 * output, and commits only after ReinsertToTemporary returns. That method walks the archive's
 * entries in order and copies, streams through a rewrite, or loads and rewrites each one. Parts
 * holding bound values are held back until the text parts have been processed. One applied set,
 * one warning list and one ZipWriter are shared by these steps, so their order matters.
 */
#include "core/Reinsertion/OfficeReinserter.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Packaging/PackageLimits.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/PackageRelationships.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Packaging/ZipWriter.hpp"
#include "core/Reinsertion/ContentBindings.hpp"
#include "core/Reinsertion/DocxPartStream.hpp"
#include "core/Reinsertion/RewriteSizeControl.hpp"
#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

namespace {
// An entry begun at its first byte, so that a part that turns out unchanged leaves nothing.
class LazyEntry final : public DocxPartStream::Output {
public:
    LazyEntry(ZipWriter& writer, const ZipWriteEntry& entry) : writer_(writer), entry_(entry) {}
    void Write(const char* data, std::size_t count) override {
        if (!begun_) {
            writer_.BeginEntry(entry_);
            begun_ = true;
        }
        writer_.EntryStream().Write(data, count);
    }
    // Does not begin the entry: a flush before any byte would otherwise leave an empty entry
    // behind.
    void Flush() override {
        if (begun_) writer_.EntryStream().Flush();
    }
    // Drops what was written so far. Clearing the flag lets the next Write begin the same entry
    // afresh, and with nothing begun there is nothing to abandon.
    void Restart() override {
        if (begun_) writer_.AbandonEntry();
        begun_ = false;
    }
    bool Begun() const noexcept { return begun_; }

private:
    ZipWriter& writer_;
    // Held by reference, so the entry must outlive this object, and the writer sees the caller's
    // settings as they stand at the first byte.
    const ZipWriteEntry& entry_;
    bool begun_ = false;
};

// Takes XML events and discards them, for a pass that reads a part through without keeping
// anything.
class IgnoredContent final : public XmlContentHandler {
public:
    bool StartElement(const XmlName&, XmlSpan<const XmlAttribute>) override { return true; }
    void EndElement() override {}
    void Text(const char*, std::size_t) override {}
};
}  // namespace

// Runs before any file is opened, so a bad translation costs no output. The limit counts Unicode
// scalars, not bytes, and a text of exactly the limit passes.
void OfficeReinserter::ValidateTranslations(const TranslationMap& translations, const OfficeOptions& options) {
    if (options.MaxTextUnitChars < 1)
        throw OfficeReinsertionException("max_text_unit_chars must be at least 1");
    for (const auto& [id, target] : translations)
        if (TextLimits::ExceedsUnicodeScalarLimit(target.Text, options.MaxTextUnitChars))
            throw OfficeReinsertionException("Office translation exceeds max_text_unit_chars");
}

// Carries over the source entry's settings and only ever raises its size hint. With a source hint
// of 40 and MaxUnitBytes of 100 the hint becomes 100; with a hint of 300 it stays 300. A bound of
// zero or less leaves it alone.
ZipWriteEntry OfficeReinserter::RewrittenEntry(const ZipEntry& source, const OfficeOptions& options) {
    ZipWriteEntry e = ZipWriteEntry::From(source);
    // The new content may be as long as the bound it is written under, not only as the old one.
    if (options.MaxUnitBytes > 0)
        e.SizeHint = std::max(e.SizeHint, static_cast<std::uint64_t>(options.MaxUnitBytes));
    return e;
}

// Holds the finished package to the same options that reading uses, since translations can make it
// larger than the source. Each entry is added to running limits, then the file size is checked on
// its own.
void OfficeReinserter::CheckReadable(const ZipWriter& writer, const OfficeOptions& options) {
    PackageLimits limits(options);
    for (std::size_t i = 0; i < writer.EntryCount(); ++i) {
        ZipWriter::WrittenView e = writer.EntryAt(i);
        limits.Add(e.Name, e.Compressed, e.Uncompressed);
    }
    PackageLimits::CheckFileSize(writer.BytesWritten(), options);
}

ReinsertionResult OfficeReinserter::Reinsert(const std::string& sourcePath, const std::string& outputPath,
                                             const std::string& format, const TranslationMap& translations,
                                             const OfficeOptions& options) const {
    ValidateTranslations(translations, options);
    OfficeExtractor::CheckRequestedFormat(format);
    // The file system would read the path only up to the NUL, and create a directory nobody named.
    if (outputPath.find('\0') != std::string::npos) throw NulPathException("Cannot create", outputPath);
    // The source first: a request that cannot read it creates nothing.
    SourceFile source = SourceFile::Open(sourcePath);
    PendingOutput temporary = PendingOutput::Prepare(outputPath);
    // An exception here skips Commit below, so the output path does not receive a partial package.
    ReinsertionResult result = ReinsertToTemporary(source, temporary, format, translations, options);
    result.OutputBytes = static_cast<std::int64_t>(temporary.Commit());
    return result;
}

// Loads one part as a tree and applies translations to it in memory. Nothing is written here: the
// caller looks at Applied and either saves the tree or, at zero, copies the original entry.
OfficeReinserter::WholePart OfficeReinserter::RewriteWhole(const ZipReader& archive, const ZipEntry& entry,
                                                           std::string_view format, const TranslationMap& translations,
                                                           AppliedSet& applied, const OfficeOptions& options,
                                                           std::vector<OfficeWarning>& warnings,
                                                           ContentBindings* bindings) {
    WholePart whole{OoxmlPackage::ReadXml(archive, entry.Name, options.MaxUnitBytes), 0};
    XmlDocument& document = whole.Document;
    DocxPartFields fields;
    RewriteSizeControl::PreflightRewritePart(document, entry.Name, format, translations, options, &fields);
    std::vector<ContentBindings::Control> controls;
    // Taken before RewritePart alters the tree; Note later receives these controls together with
    // the changed document.
    if (bindings) controls = bindings->Take(document);
    whole.Applied =
        PartRewriter::RewritePart(document, entry.Name, format, translations, applied, options, warnings, &fields);
    if (whole.Applied > 0 && bindings) bindings->Note(document, controls, entry.Name, warnings);
    return whole;
}

void OfficeReinserter::SaveWhole(const ZipReader& archive, const ZipEntry& entry, const XmlDocument& document,
                                 WriteStream& output, const OfficeOptions& options) {
    // What did not change is copied from the part as read.
    auto source = archive.OpenEntry(entry, false);
    RewriteSizeControl::SaveBounded(document, *source, output, entry.Name, options.MaxUnitBytes);
}

ReinsertionResult OfficeReinserter::ReinsertToTemporary(const SourceFile& source, PendingOutput& temporary,
                                                        const std::string& format,
                                                        const TranslationMap& translations,
                                                        const OfficeOptions& options) {
    // The archive, entry list and names used below all belong to info, so it must live until the
    // writer is done.
    PackageInfo info = PackagePreflight::Inspect(source, options);
    const ZipReader& archive = *info.Archive;
    std::string mainPart;
    {
        // The inner scope frees the content types tree before the parts are processed; only the
        // main part's name is kept.
        XmlDocument types = OoxmlPackage::ContentTypes(archive, options);
        OfficeExtractor::CheckFormat(format, OoxmlPackage::DetectFormat(types, info.Names));
        mainPart = PackageRelationships::MainPart(archive, info.Names, format, types, options);
    }
    // A bit per entry: the part names are in the directory already.
    const std::vector<ZipEntry>& entries = archive.Entries();
    std::vector<bool> textParts(entries.size());
    for (std::string_view name : PackageRelationships::TextParts(archive, info.Names, mainPart, format, options))
        if (const ZipEntry* e = archive.Find(name)) textParts[static_cast<std::size_t>(e - entries.data())] = true;
    std::optional<ContentBindings> bindings;
    if (format == "docx") bindings.emplace(archive, info.Names, mainPart, options);
    // Parts of bound values: written once every control is known, listed in their place.
    std::vector<std::pair<std::size_t, const ZipEntry*>> waiting;

    AppliedSet applied(translations);  // a bit per translation
    std::vector<OfficeWarning> warnings;
    ZipWriter writer(temporary.Descriptor(), temporary.DisplayPath());
    writer.LimitCompressionRatio(options.MaxCompressionRatio);
    // Every entry's names are viewed in the archive's.
    writer.Reserve(entries.size(), 0);
    for (const ZipEntry& entry : entries) {
        bool text = textParts[static_cast<std::size_t>(&entry - entries.data())];
        // Text parts are excluded here: one that also holds bound values takes the text route
        // below.
        if (!text && bindings && bindings->Holds(entry.Name)) {
            waiting.emplace_back(&entry - archive.Entries().data(), &entry);
            continue;
        }
        if (!text) {
            writer.CopyEntry(archive, entry);
            continue;
        }
        // The shortcut is barred under "warn" and "error", because those policies need the rewrite
        // to notice paragraphs without a translation. The closing ":p/" ends the container name,
        // so ids of a container whose name merely begins the same do not match.
        if (format != "pptx" && options.MissingTranslationPolicy != "warn" &&
            options.MissingTranslationPolicy != "error" &&
            !translations.AnyStartingWith(std::string(format) + ":" + OfficeExtractor::DocxContainer(entry.Name) + ":p/")) {
            // Nothing can change in the part, and nothing is said of its paragraphs: it is only
            // read through, as a rewrite reads it, then copied.
            IgnoredContent ignored;
            OoxmlPackage::StreamXml(archive, entry.Name, options.MaxUnitBytes, ignored);
            writer.CopyEntry(archive, entry);
            continue;
        }
        if (format != "pptx") {
            // A DOCX part is rewritten as it is read, unless it must be read whole.
            std::size_t warned = warnings.size();
            ZipWriteEntry out = RewrittenEntry(entry, options);
            // Leaves the entry open only when the part was streamed and something was applied; the
            // caller must then call EndEntry. In other cases a begun entry is abandoned, so the
            // part can be copied or rewritten whole.
            auto attempt = [&] {
                LazyEntry lazy(writer, out);
                DocxPartStream::Outcome r = DocxPartStream::Rewrite(archive, entry, lazy, format, translations, applied,
                                                                    options, warnings, bindings ? &*bindings : nullptr);
                if (lazy.Begun() && (!r.Streamed || r.Applied == 0)) writer.AbandonEntry();
                return r;
            };
            DocxPartStream::Outcome r = attempt();
            if (r.Streamed) {
                if (r.Applied == 0) {
                    writer.CopyEntry(archive, entry);
                } else if (!writer.EndEntry()) {
                    // Deflated past the ratio limit: once more, stored. The rewrite gives the
                    // same again; its warnings are taken once.
                    warnings.resize(warned);
                    // LazyEntry refers to this same object, so the second attempt begins its entry
                    // as stored.
                    out.Stored = true;
                    attempt();
                    writer.EndEntry();
                }
                continue;
            }
        }
        // Reached by pptx parts and by those whose streaming attempt reported that it could not be
        // streamed.
        WholePart whole = RewriteWhole(archive, entry, format, translations, applied, options, warnings,
                                       bindings ? &*bindings : nullptr);
        if (whole.Applied == 0) {
            // Untouched parts keep their bytes as read.
            writer.CopyEntry(archive, entry);
            continue;
        }
        writer.WriteEntry(RewrittenEntry(entry, options),
                          [&](WriteStream& out) { SaveWhole(archive, entry, whole.Document, out, options); });
    }
    // Waiting parts go in ascending source order, which the final move relies on. Take A, B, C, D
    // with B and D waiting: the loop above wrote A, C; B is appended and moved to index 1, giving
    // A, B, C; D then lands at index 3. Handling D first would leave too few entries for its
    // index.
    for (const auto& [index, waitingEntry] : waiting) {
        const ZipEntry* entry = waitingEntry;
        std::optional<XmlDocument> document;
        // Entries wait only when bindings exist, so the dereference holds. Parts with no pending
        // change are not parsed at all.
        if (bindings->Changes(entry->Name)) {
            document.emplace(OoxmlPackage::ReadXml(archive, entry->Name, options.MaxUnitBytes));
            // With no value actually changed the tree is dropped, and the entry is copied as it
            // was instead of being saved again.
            if (bindings->Apply(*document, entry->Name) == 0) document.reset();
        }
        if (!document) {
            writer.CopyEntry(archive, *entry);
        } else {
            writer.WriteEntry(RewrittenEntry(*entry, options), [&](WriteStream& out) {
                auto source = archive.OpenEntry(*entry, false);
                RewriteSizeControl::SaveBounded(*document, *source, out, entry->Name, options.MaxUnitBytes);
            });
        }
        writer.MoveLastEntryTo(index);
    }
    // Closed first, so that the size checked next is that of the complete file.
    writer.Close();
    CheckReadable(writer, options);

    // Every applied id is a key of the map, so the rest is what applied nowhere.
    std::size_t extra = translations.size() - applied.size();
    if (extra > 0) {
        std::string message = std::to_string(extra) + " supplied translation unit(s) did not match source document";
        if (options.ExtraTranslationPolicy == "error") throw OfficeReinsertionException(message);
        warnings.push_back(OfficeWarning{"office.extra_translation", message, std::nullopt, std::nullopt});
    }

    ReinsertionResult result;
    // Counts distinct translation ids that were applied. OutputBytes is left for Reinsert, which
    // learns it from Commit.
    result.UnitsWritten = static_cast<std::int32_t>(applied.size());
    result.Warnings = std::move(warnings);
    result.SourceFingerprint = info.Fingerprint;
    return result;
}

}  // namespace Quvex::Office::Core
