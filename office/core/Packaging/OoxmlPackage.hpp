#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/OfficeOptions.hpp"
#include "core/Packaging/PackageInfo.hpp"
#include "core/Io/Streams.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// Reads at most `limit` bytes of the inner stream; asks one byte more so that an over-long part
// fails on the read that crosses the limit (OfficePackageException naming the part).
class BoundedReadStream : public ReadStream {
public:
    BoundedReadStream(ReadStream& inner, std::string partName, std::int64_t limit)
        : inner_(inner), partName_(std::move(partName)), limit_(limit) {}
    std::size_t Read(char* buffer, std::size_t count) override;
    std::int64_t BytesRead() const noexcept { return read_; }

private:
    ReadStream& inner_;
    std::string partName_;
    std::int64_t limit_;
    std::int64_t read_ = 0;
};

// Layout knowledge of DOCX and PPTX packages; stateless.
class OoxmlPackage {
public:
    static constexpr std::string_view PresentationMlNamespace =
        "http://schemas.openxmlformats.org/presentationml/2006/main";
    static constexpr std::string_view OfficeDocumentRelationshipsNamespace =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    static constexpr std::string_view PackageRelationshipsNamespace =
        "http://schemas.openxmlformats.org/package/2006/relationships";
    static constexpr std::string_view DocxMainContentType =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    static constexpr std::string_view PptxMainContentType =
        "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";

    // A part's relationships: ids to the entries of the parts they name (valid while the reader
    // is). The last relationship of an id counts.
    class RelationshipMap {
    public:
        // The name of the part, a view of the reader's.
        std::optional<std::string_view> Find(std::string_view id) const;
        std::size_t size() const noexcept { return byId_.size(); }

    private:
        friend class OoxmlPackage;
        struct Relation {
            std::uint32_t IdAt, IdSize;  // in ids_
            std::uint32_t Entry;
        };
        std::string_view IdOf(const Relation& r) const noexcept { return std::string_view(ids_).substr(r.IdAt, r.IdSize); }
        PartNameSet names_;
        std::string ids_;              // every id once, one after another
        std::vector<Relation> byId_;  // sorted by id
    };

    // The attributes of a package-relationship "Relationship" element that the lists read.
    struct Relationship {
        std::optional<std::string_view> Id, Type, Target, TargetMode;
        bool External() const noexcept { return TargetMode && *TargetMode == "External"; }
    };
    // Hands each Relationship element of a relationship part to `visit` in document order as the
    // part is read, with no tree (the values are valid during the call). A failure of `visit` is
    // raised once the part has been read to its end, so that a malformed part fails as such
    // first; `visit` is not called after it.
    static void ForEachRelationship(const ZipReader& archive, std::string_view relPart, std::int64_t limit,
                                    const std::function<void(const Relationship&)>& visit);

    // [Content_Types].xml read once, for DetectFormat and ContentType both.
    static XmlDocument ContentTypes(const ZipReader& archive, const OfficeOptions& options);
    static std::string DetectFormat(const ZipReader& archive, const PartNameSet& names, const OfficeOptions& options);
    static std::string DetectFormat(const XmlDocument& types, const PartNameSet& names);
    static bool IsMacroContentType(std::string_view contentType);
    // The content type [Content_Types].xml gives a part: its Override, else the Default of its
    // extension (names and extensions compared ignoring ASCII case, as packages name them); empty
    // when it gives none.
    static std::string ContentType(const ZipReader& archive, std::string_view partName, const OfficeOptions& options);
    static std::string ContentType(const XmlDocument& types, std::string_view partName);
    static XmlDocument ReadXml(const ZipReader& archive, std::string_view partName, std::int64_t limit);
    // ReadXml's bounds and failures, with the content handed to `handler` instead of a tree;
    // false when the handler stopped the read.
    static bool StreamXml(const ZipReader& archive, std::string_view partName, std::int64_t limit,
                          XmlContentHandler& handler);
    // ReadXml's bounds and failures, with the tree handed to `sink` in pieces (false: the part is
    // to be read whole, nothing was handed over).
    static bool ReadXmlInPieces(const ZipReader& archive, std::string_view partName, std::int64_t limit,
                                XmlChunkSink& sink);
    // A list of parts: views of the reader's names (or of the main part named, where the package
    // lacks it), valid while both are.
    using PartList = std::vector<std::string_view>;
    // The part lists of a package whose main part has its usual name.
    static PartList DocxParts(const PartNameSet& names, const OfficeOptions& options);
    static PartList PptxParts(const ZipReader& archive, const PartNameSet& names, const OfficeOptions& options);
    static PartList PresentationSlideParts(const ZipReader& archive, const PartNameSet& names,
                                           const OfficeOptions& options);
    // The same from the main part the package names: a DOCX also lists the headers, footers,
    // comments and notes its main part relates to, wherever they are.
    static PartList DocxParts(const ZipReader& archive, std::string_view mainPart, const PartNameSet& names,
                              const OfficeOptions& options);
    static PartList PptxParts(const ZipReader& archive, std::string_view mainPart, const PartNameSet& names,
                              const OfficeOptions& options);
    static PartList PresentationSlideParts(const ZipReader& archive, std::string_view mainPart,
                                           const PartNameSet& names, const OfficeOptions& options);
    static PartList VisibleSlides(const ZipReader& archive, const PartList& slides, const OfficeOptions& options);
    static PartList RelatedParts(const ZipReader& archive, const PartNameSet& names, const PartList& sources,
                                 std::string_view suffix, const OfficeOptions& options);
    static RelationshipMap Relationships(const ZipReader& archive, std::string_view partName,
                                         const PartNameSet& names, const OfficeOptions& options);
    static std::string RelationshipPart(std::string_view partName);
    static std::string ResolveTarget(std::string_view sourcePart, std::string_view target);
    static PartList MatchingParts(const PartNameSet& names, std::string_view prefix, bool byNumber);
    // Appends what `more` has that `list` has not.
    static void AddDistinct(const PartNameSet& names, PartList& list, const PartList& more);
    static std::int32_t SlideNumber(std::string_view partName);
};

}  // namespace Quvex::Office::Core
