#include "core/Reinsertion/DocxPartStream.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Reinsertion/PartRewriter.hpp"
#include "core/Reinsertion/RewriteSizeControl.hpp"
#include "core/Xml/XmlSerializer.hpp"

namespace Quvex::Office::Core {

namespace {

using Sizes = RewriteSizeControl;

OfficeReinsertionException Unserializable(std::string_view part) {
    return OfficeReinsertionException("Unable to serialize Office XML part: " + std::string(part),
                                      std::current_exception());
}

class PieceRewriter final : public XmlChunkSink {
public:
    PieceRewriter(WriteStream& output, std::string_view part, std::string_view format,
                  const TranslationMap& translations, AppliedSet& applied, const OfficeOptions& options,
                  std::vector<OfficeWarning>& warnings, ContentBindings* bindings, bool measure, bool writes)
        : measure_(measure && writes),
          writes_(writes),
          part_(part),
          format_(format),
          translations_(translations),
          applied_(applied),
          options_(options),
          warnings_(warnings),
          bindings_(bindings),
          bounded_(&output, std::string(part), options.MaxUnitBytes),
          writer_(bounded_),
          controls_(PartRewriter::DocxControlParagraphs(
              translations, std::string(format) + ":" + OfficeExtractor::DocxContainer(part) + ":p/")) {
        fields_.KeepLayouts();
        fields_.SetControlParagraphs(&controls_);
    }

    int Applied() const noexcept { return count_; }
    // Whether the part's size bound needs its measure: it is to be read once more, measured.
    bool MeasureNeeded() const noexcept { return measureNeeded_; }

    bool Begin(XmlDocument&, const XmlNode* root) override {
        // Paragraphs are counted below the document element only.
        return !IsDocx(root, TextRole::Paragraph);
    }
    // Tables hold their rows, rows their cells, cells their paragraphs, block content controls and
    // custom XML what they wrap: each is rewritten apart. A control bound to a value is read whole
    // past its properties, its text being the value's.
    bool IsContainer(const XmlNode* element) override {
        if (IsDocx(element, TextRole::ControlContent)) return !(bound_ && bound_->Sdt == element->Parent);
        const TextRole role = DocxRole(element);
        return role == TextRole::Container || role == TextRole::Control;
    }

    void Piece(XmlDocument& document, XmlNode* container, XmlNode* first, std::string_view bytes,
               std::uint64_t offset) override {
        // The size bound's share of the piece, as the preflight takes it of the whole part as read.
        DocxPartFields& fields = fields_;
        fields.NextPiece(DocxFieldResults(document, &open_, first));
        std::vector<const XmlNode*>& changed = changed_;
        changed.clear();
        std::size_t paragraphs = 0;
        for (std::int64_t g : Sizes::DocxRewriteGrowth(document, part_, translations_, &fields, &changed, next_,
                                                       &paragraphs, first)) {
            growth_ = Sizes::AddSaturated(growth_, g);
            grows_ = true;
        }
        if (measure_) Measure(container, first, changed);

        if (!rewriteFailure_) {
            try {
                std::vector<ContentBindings::Control> controls;
                if (bindings_) controls = bindings_->Take(document, next_, first, Around(container, first));
                count_ += PartRewriter::RewriteDocxPart(document, part_, format_, translations_, applied_, options_,
                                                        warnings_, &fields, next_, first);
                // Their warnings follow every paragraph's, as after the rewrite of the whole part.
                if (bindings_) bindings_->Note(document, controls, part_, bindingWarnings_);
            } catch (const OfficeException&) {
                rewriteFailure_ = std::current_exception();
            }
        }
        next_ += paragraphs;
        if (writes_ && !rewriteFailure_ && !saveFailure_) Save(container, first, bytes, offset);
    }

    void End(XmlDocument& document, std::string_view bytes, std::uint64_t offset) override {
        if (writes_ && !rewriteFailure_ && !saveFailure_) {
            try {
                writer_.Copy(bytes);
                writer_.Finish();
            } catch (const XmlSerializeException&) {
                saveFailure_ = std::make_exception_ptr(Unserializable(part_));
            } catch (const OfficeReinsertionException&) {
                saveFailure_ = std::current_exception();
            }
        }
        if (grows_ && !Preflight(document, offset + bytes.size())) {
            measureNeeded_ = true;
            return;
        }
        if (rewriteFailure_) std::rethrow_exception(rewriteFailure_);
        if (saveFailure_) std::rethrow_exception(saveFailure_);
        warnings_.insert(warnings_.end(), bindingWarnings_.begin(), bindingWarnings_.end());
    }

private:
    // A block control's properties come as a piece of their own: a binding they hold is kept for
    // its content, the piece after them, which is the control's text. Null for any other piece.
    const ContentBindings::Control* Around(const XmlNode* container, const XmlNode* first) {
        if (bound_ && bound_->Sdt != container) bound_.reset();  // its content did not follow
        if (!bindings_ || !IsDocx(container, TextRole::Control)) return nullptr;
        for (const XmlNode* n = first; n; n = n->NextSibling) {
            if (IsDocx(n, TextRole::ControlProperties)) {
                bound_ = bindings_->Bind(const_cast<XmlNode*>(container), n);
                return nullptr;
            }
            if (IsDocx(n, TextRole::ControlContent) && bound_ && bound_->Sdt == container) {
                around_ = std::move(bound_);
                bound_.reset();
                return &*around_;
            }
        }
        return nullptr;
    }

    // The serialization of the piece as read, with the sizes of the paragraphs that change, and
    // what a copy of it adds where they serialize to more than they were.
    void Measure(const XmlNode* container, const XmlNode* first, std::vector<const XmlNode*>& changed) {
        if (measureFailure_) return;
        bool ranged = std::all_of(changed.begin(), changed.end(), [](const XmlNode* e) { return e->SourceRange().has_value(); });
        if (!ranged) {
            copyable_ = false;
            changed.clear();
        }
        std::sort(changed.begin(), changed.end(), [](const XmlNode* a, const XmlNode* b) {
            return a->SourceRange()->first < b->SourceRange()->first;
        });
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        std::vector<std::uint64_t> sizes;
        BoundedWriteStream counter(nullptr, std::string(part_), Sizes::Saturated);
        try {
            XmlSerializer::MeasureChildren(container, first, counter, changed, sizes);
        } catch (const XmlSerializeException&) {
            measureFailure_ = std::make_exception_ptr(Unserializable(part_));
            return;
        }
        serialized_ = Sizes::AddSaturated(serialized_, counter.Written());
        for (std::size_t i = 0; i < changed.size(); ++i) {
            auto [begin, end] = *changed[i]->SourceRange();
            if (sizes[i] > end - begin)
                copyGrowth_ = Sizes::AddSaturated(
                    copyGrowth_, static_cast<std::int64_t>(std::min<std::uint64_t>(sizes[i] - (end - begin), Sizes::Saturated)));
        }
    }

    // The elements of the piece a copy writes anew: those that changed below no changed ancestor.
    // False when one has no place of its own in the source.
    static bool ChangedIn(const XmlNode* first, std::vector<const XmlNode*>& out) {
        for (const XmlNode* top = first; top; top = top->NextSibling) {
            if (!top->IsElement()) continue;
            for (const XmlNode* n = top;;) {
                bool descend = false;
                if (n->Changed()) {
                    // A container keeps nothing of what it handed over: it cannot be written anew.
                    if (n->GavePieces()) throw std::logic_error("a container of a part read in pieces changed");
                    if (!n->SourceRange()) return false;
                    out.push_back(n);
                } else if (n->ChangedBelow() && n->FirstChild) {
                    descend = true;
                }
                if (descend) {
                    n = n->FirstChild;
                    continue;
                }
                if (n == top) break;
                n = n->NextSkippingChildren(top);
                if (!n) break;
            }
        }
        return true;
    }

    void Save(const XmlNode* container, const XmlNode* first, std::string_view bytes, std::uint64_t offset) {
        try {
            std::vector<const XmlNode*>& changed = written_;
            changed.clear();
            std::uint64_t at = offset;
            auto copyTo = [&](std::uint64_t to) {
                writer_.Copy(bytes.substr(static_cast<std::size_t>(at - offset), static_cast<std::size_t>(to - at)));
                at = to;
            };
            if (ChangedIn(first, changed)) {
                for (const XmlNode* e : changed) {
                    auto [begin, end] = *e->SourceRange();
                    copyTo(begin);
                    writer_.InPlace(e);
                    at = end;
                }
                copyTo(offset + bytes.size());
            } else {
                // A changed element too long to have a place: the piece's element is written anew.
                const XmlNode* piece = container->LastChild;
                copyTo(*piece->SourceStart());
                writer_.InPlace(piece);
            }
        } catch (const XmlSerializeException&) {
            saveFailure_ = std::make_exception_ptr(Unserializable(part_));
        } catch (const OfficeReinsertionException&) {
            saveFailure_ = std::current_exception();  // past the size bound
        }
    }

    // The preflight of the whole part, from its pieces' shares and what stayed of the tree; false
    // when it cannot be settled without the part's measure.
    bool Preflight(const XmlDocument& document, std::uint64_t sourceBytes) {
        if (!measure_) {
            // A part as read serializes to at most 6 bytes per byte of its source (a quote in an
            // attribute becomes "&quot;"), and a declaration: within that, it need not be measured.
            std::int64_t source = static_cast<std::int64_t>(std::min<std::uint64_t>(sourceBytes, Sizes::Saturated));
            std::int64_t bound = Sizes::AddSaturated(Sizes::MultiplySaturated(source, kMostPerByte), 64);
            return options_.MaxUnitBytes - bound >= growth_;
        }
        if (measureFailure_) std::rethrow_exception(measureFailure_);
        BoundedWriteStream counter(nullptr, std::string(part_), Sizes::Saturated);
        try {
            XmlSerializer::Measure(document, counter);
        } catch (const XmlSerializeException&) {
            throw Unserializable(part_);
        }
        std::int64_t size = Sizes::AddSaturated(serialized_, counter.Written());
        if (size > options_.MaxUnitBytes) throw Sizes::RewrittenPartTooLarge(part_);
        if (copyable_) {
            std::int64_t copied = static_cast<std::int64_t>(std::min<std::uint64_t>(sourceBytes, Sizes::Saturated));
            size = std::max(size, Sizes::AddSaturated(copied, copyGrowth_));
        }
        if (options_.MaxUnitBytes - size < growth_) throw Sizes::RewrittenPartTooLarge(part_);
        return true;
    }

public:
    static constexpr std::int64_t kMostPerByte = 6;

private:
    bool measure_;
    bool writes_;  // false: no translation names the part, which is only read for what it says
    std::string_view part_, format_;
    const TranslationMap& translations_;
    AppliedSet& applied_;
    const OfficeOptions& options_;
    std::vector<OfficeWarning>& warnings_;
    ContentBindings* bindings_;
    BoundedWriteStream bounded_;
    XmlSerializer::CopyingWriter writer_;

    std::vector<std::size_t> controls_;  // the paragraphs with translations of their controls
    // The size bound's notes of the piece for its rewrite, one for every piece: the room of the
    // layouts it keeps stays from one paragraph to the next.
    DocxPartFields fields_;
    // Per piece, kept for their room: the paragraphs the size bound found changing, and the
    // elements the save writes anew.
    std::vector<const XmlNode*> changed_, written_;
    // The binding of the block control whose properties were the last piece, and of the one
    // whose content is this piece.
    std::optional<ContentBindings::Control> bound_, around_;
    std::size_t next_ = 0;  // the index of the next piece's first paragraph
    std::vector<DocxFieldResults::OpenField> open_;
    int count_ = 0;
    std::vector<OfficeWarning> bindingWarnings_;
    // The size bound: the growths, the serialization as read and what a copy adds to it.
    bool grows_ = false, copyable_ = true, measureNeeded_ = false;
    std::int64_t growth_ = 0, serialized_ = 0, copyGrowth_ = 0;
    // Failures in the order the whole rewrite meets them: measuring, rewriting, saving.
    std::exception_ptr measureFailure_, rewriteFailure_, saveFailure_;
};

}  // namespace

DocxPartStream::Outcome DocxPartStream::Rewrite(const ZipReader& archive, const ZipEntry& entry, Output& output,
                                                std::string_view format, const TranslationMap& translations,
                                                AppliedSet& applied, const OfficeOptions& options,
                                                std::vector<OfficeWarning>& warnings, ContentBindings* bindings) {
    // A part that surely stays within its bound, as its size is declared, and with translations
    // as large again, is not measured.
    std::uint64_t declared = entry.UncompressedSize;
    bool measure = declared > static_cast<std::uint64_t>(Sizes::Saturated) / 8 ||
                   static_cast<std::int64_t>(declared) * (PieceRewriter::kMostPerByte + 1) + 64 > options.MaxUnitBytes;
    // A part no translation names cannot change: it is read for the missing translations only.
    bool writes = translations.AnyStartingWith(std::string(format) + ":" + OfficeExtractor::DocxContainer(entry.Name) + ":p/");
    std::size_t warned = warnings.size();
    for (;;) {
        PieceRewriter sink(output, entry.Name, format, translations, applied, options, warnings, bindings, measure,
                           writes);
        Outcome outcome;
        outcome.Streamed = OoxmlPackage::ReadXmlInPieces(archive, entry.Name, options.MaxUnitBytes, sink);
        if (outcome.Streamed && sink.MeasureNeeded()) {
            // The rewrite gives the same again; what it said once is said once.
            output.Restart();
            warnings.resize(warned);
            measure = true;
            continue;
        }
        outcome.Applied = sink.Applied();
        if (outcome.Streamed) output.Flush();
        return outcome;
    }
}

}  // namespace Quvex::Office::Core
