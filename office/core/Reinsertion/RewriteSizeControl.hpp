#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/OfficeExceptions.hpp"
#include "core/OfficeOptions.hpp"
#include "core/Io/Streams.hpp"
#include "core/Reinsertion/PartRewriter.hpp"
#include "core/Xml/XmlDocument.hpp"
#include "core/Xml/XmlSerializer.hpp"

namespace Quvex::Office::Core {

// Counts (and forwards, when it has an inner stream) bytes up to a limit; the write that would
// pass it fails with "Office rewritten XML part exceeds max_unit_bytes: " + part and writes nothing.
// Without an inner stream it also serves as the counter of a measured serialization.
class BoundedWriteStream : public WriteStream, public XmlSerializer::ByteCounter {
public:
    BoundedWriteStream(WriteStream* inner, std::string partName, std::int64_t limit)
        : inner_(inner), partName_(std::move(partName)), limit_(limit) {}
    void Write(const char* data, std::size_t count) override;
    void Flush() override;
    void Count(std::size_t count) override;
    std::int64_t Written() const noexcept { return written_; }

private:
    WriteStream* inner_;
    std::string partName_;
    std::int64_t limit_;
    std::int64_t written_ = 0;
};

// Keeps every rewritten part within MaxUnitBytes: a worst-case preflight before the change and a
// bounded write after it. All byte counts saturate at 2^63 - 1.
class RewriteSizeControl {
public:
    static constexpr std::int64_t Saturated = INT64_MAX;

    // `fields` keeps the DOCX field results it takes, for the rewrite of the same part.
    static void PreflightRewritePart(const XmlDocument& document, std::string_view partName,
                                     std::string_view format, const TranslationMap& translations,
                                     const OfficeOptions& options, DocxPartFields* fields = nullptr);
    // One growth per translation that will apply, in rewrite order; `changed` takes the element
    // each one changes (its paragraph, or the element of a comment, property or alt text).
    static std::vector<std::int64_t> RewriteGrowth(const XmlDocument& document, std::string_view partName,
                                                   std::string_view format, const TranslationMap& translations,
                                                   const OfficeOptions& options, DocxPartFields* fields = nullptr,
                                                   std::vector<const XmlNode*>* changed = nullptr);
    // `firstParagraph` as for RewriteDocxPart; `paragraphs` takes how many the document holds.
    static std::vector<std::int64_t> DocxRewriteGrowth(const XmlDocument& document, std::string_view partName,
                                                       const TranslationMap& translations,
                                                       DocxPartFields* fields = nullptr,
                                                       std::vector<const XmlNode*>* changed = nullptr,
                                                       std::size_t firstParagraph = 0,
                                                       std::size_t* paragraphs = nullptr,
                                                       const XmlNode* piece = nullptr);
    static std::vector<std::int64_t> PptxRewriteGrowth(const XmlDocument& document, std::string_view partName,
                                                       const TranslationMap& translations,
                                                       const OfficeOptions& options,
                                                       std::vector<const XmlNode*>* changed = nullptr);
    // Exactly the bytes SaveBounded writes; fails past the limit or when the serializer refuses.
    static std::int64_t SerializedSize(const XmlDocument& document, std::int64_t limit, std::string_view partName);
    // One element alone, without limit; serializer failures pass unmapped.
    static std::int64_t SerializedSize(const XmlNode* element);
    // Serializes into `output` under the limit and flushes it; `output` stays open.
    static void SaveBounded(const XmlDocument& document, WriteStream& output, std::string_view partName,
                            std::int64_t limit);
    // The same, copying the source's bytes (read again from `source`) of all that did not change,
    // when the document allows it (XmlSerializer::SaveCopying).
    static void SaveBounded(const XmlDocument& document, ReadStream& source, WriteStream& output,
                            std::string_view partName, std::int64_t limit);
    // The size of a copying save when only the `changed` elements change, as they are: none when
    // the document cannot be saved so.
    static std::optional<std::int64_t> CopiedSize(const XmlDocument& document,
                                                  const std::vector<const XmlNode*>& changed,
                                                  std::string_view partName);
    static std::int64_t EscapedUpperByteCount(std::string_view text, bool attribute);
    static std::int64_t MultiplySaturated(std::int64_t a, std::int64_t b);
    static std::int64_t AddSaturated(std::int64_t a, std::int64_t b);
    static OfficeReinsertionException RewrittenPartTooLarge(std::string_view partName);
};

}  // namespace Quvex::Office::Core
