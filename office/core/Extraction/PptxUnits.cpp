/*
 * Turns one PPTX part into units of text with ids and extensions. A collector takes the XML
 * events, live from a stream or replayed from a tree, and gathers texts into flat buffers with
 * offsets into them. The sequence then takes those buffers over and builds one unit per Next call,
 * body texts first and alt texts last. The part is read to its end before the first unit is handed
 * out, and the collector must not be fed again once its buffers have been moved.
 */
#include "core/Extraction/PptxUnits.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/Extraction/UnitIdentity.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

namespace {

// Matches only attributes without a namespace, so a prefixed "r:title" is not taken for "title".
// The result points into the caller's attributes and is used before the callback returns.
const std::string_view* PlainAttribute(XmlSpan<const XmlAttribute> attributes, std::string_view localName) {
    for (const XmlAttribute& a : attributes)
        if (a.Name->NamespaceUri.empty() && a.Name->LocalName == localName) return &a.Value;
    return nullptr;
}

constexpr std::array<std::string_view, 2> kAltAttributes = {"title", "descr"};

// What one PPTX part yields, gathered in one pass: the paragraph texts or the texts of the area's
// elements (comments, metadata), then the alt texts, each with its index in the part.
struct PptxPartUnits {
    enum class Mode : std::uint8_t { None, Paragraphs, Comments, Metadata };
    // Offsets are kept instead of views because the buffers grow, and may reallocate, while the
    // part is read, and are moved afterwards. End is exclusive.
    struct Slice {
        std::int64_t Index;
        std::size_t Begin, End;
        std::size_t NameBegin = 0, NameEnd = 0;  // metadata: the property name; alt text: 0 title, 1 descr
        // Cleared after the slice was recorded, when a child element shows up inside a custom
        // property's value. Next then skips the slice.
        bool Valid = true;
    };
    bool Hidden = false;
    ParagraphTexts Paragraphs;
    std::string AreaText, Names, AltText;
    std::vector<Slice> Area, Alt;
};

// None switches off only the body texts. Alt texts follow their own option, so a part of a
// disabled area can still yield them.
PptxPartUnits::Mode PptxModeOf(std::string_view part, const OfficeOptions& options) {
    using Mode = PptxPartUnits::Mode;
    if (!OfficeExtractor::PptxAreaEnabled(part, options)) return Mode::None;
    if (OfficeExtractor::IsMetadataPart(part)) return Mode::Metadata;
    if (part.starts_with("ppt/comments/comment")) return Mode::Comments;
    return Mode::Paragraphs;
}

// The one reading of a PPTX part's rules, fed by the streaming read or by the tree replayed into
// it. Paragraph texts come from the shared paragraph collector; when the tree gives them instead
// (a text element holding elements, which the stream leaves to the tree), `paragraphs` is false.
class PptxPartCollector final : public XmlContentHandler {
public:
    PptxPartCollector(std::string_view part, const OfficeOptions& options, PptxPartUnits& out, bool paragraphs)
        : out_(out),
          mode_(PptxModeOf(part, options)),
          core_(part.starts_with("docProps/core")),
          hiddenTest_(!options.IncludeHiddenSlides && part.starts_with("ppt/slides/slide")),
          alt_(options.IncludeAltText) {
        // The paragraph collector writes straight into `out`, as this class does, so `out` must
        // outlive the collector.
        if (paragraphs && mode_ == PptxPartUnits::Mode::Paragraphs) paragraphs_.emplace(kPptxRules, out.Paragraphs);
    }

    PptxPartUnits::Mode Mode() const noexcept { return mode_; }

    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute> attributes) override {
        // Counts elements in document order with the root as 0, whether or not they yield
        // anything. Comment, property and alt text ids carry this index, so a change in the
        // counting changes those ids.
        std::int64_t index = next_++;
        if (index == 0 && hiddenTest_) {
            const std::string_view* show = PlainAttribute(attributes, "show");
            out_.Hidden = show && OfficeExtractor::IsHiddenShowValue(*show);
        }
        if (out_.Hidden) return true;  // read on: a malformed part fails all the same
        // A refusal is passed up to the reader at once. What was gathered so far is then
        // incomplete and must be dropped, as PptxPartFromStream does by returning nullptr.
        if (paragraphs_ && !paragraphs_->StartElement(name, attributes)) return false;
        if (mode_ == PptxPartUnits::Mode::Comments || mode_ == PptxPartUnits::Mode::Metadata)
            EnterArea(name, attributes, index);
        if (alt_) {
            for (std::size_t k = 0; k < kAltAttributes.size(); ++k) {
                const std::string_view* v = PlainAttribute(attributes, kAltAttributes[k]);
                if (!v || Unicode::IsBlank(*v)) continue;
                // The slice is recorded before the append, so the present size is its start. With
                // 10 bytes gathered and the value "Logo", it spans 10 to 14. The last two fields
                // hold the attribute's place in kAltAttributes.
                out_.Alt.push_back({index, out_.AltText.size(), out_.AltText.size() + v->size(), k, k});
                out_.AltText += *v;
            }
        }
        return true;
    }
    void EndElement() override {
        if (out_.Hidden) return;
        if (paragraphs_) paragraphs_->EndElement();
        // Only the comment and metadata modes push onto open_, so in the others the work ends
        // here.
        if (open_.empty()) return;
        const Open& o = open_.back();
        if (o.Candidate >= 0) {
            // Text of nested elements has gone into the same buffer by now, so the slice covers
            // the whole content of the element.
            out_.Area[static_cast<std::size_t>(o.Candidate)].End = out_.AreaText.size();
            --openCandidates_;
        }
        // propertyNames_ works as a stack beside open_: names of inner elements are already gone,
        // so cutting back to NameBegin removes just this one.
        if (o.Property) propertyNames_.resize(o.NameBegin);
        open_.pop_back();
    }
    void Text(const char* data, std::size_t size) override {
        if (out_.Hidden) return;
        if (paragraphs_) paragraphs_->Text(data, size);
        // Appended once however many candidates are open. Nested candidates share the bytes
        // through overlapping slices, which is why a count is kept and not a flag.
        if (openCandidates_ > 0) out_.AreaText.append(data, size);
    }

private:
    struct Open {
        // The place in out_.Area of the slice this element fills, or -1 when it is no candidate. A
        // place stays right when the vector grows, where a pointer would not.
        std::int64_t Candidate = -1;
        // Named tells an empty "name" attribute from an absent one. The empty one is used as it
        // is, while the absent one falls back to the value element's own name.
        bool Property = false, Named = false;
        std::size_t NameBegin = 0, NameEnd = 0;  // of the "name" attribute, in propertyNames_
    };

    // Decides at the start tag whether the element's text is wanted, then pushes its record. The
    // parent is still on top of open_ until that push, so the rules below can look at it.
    void EnterArea(const XmlName& name, XmlSpan<const XmlAttribute> attributes, std::int64_t index) {
        std::optional<std::string_view> property;
        if (mode_ == PptxPartUnits::Mode::Comments) {
            // An empty name marks the element as a candidate without adding to Names; Next never
            // reads a name for comments.
            if (name.LocalName == "text") property = std::string_view();
        } else {
            // A custom property's value element holding an element is none after all.
            if (!core_ && !open_.empty() && open_.back().Candidate >= 0)
                out_.Area[static_cast<std::size_t>(open_.back().Candidate)].Valid = false;
            MetadataParent parent;
            if (!open_.empty()) {
                const Open& p = open_.back();
                parent.IsProperty = p.Property;
                if (p.Named)
                    parent.Name = std::string_view(propertyNames_).substr(p.NameBegin, p.NameEnd - p.NameBegin);
            }
            property = MetadataName(core_, index == 0, name.LocalName, open_.empty() ? nullptr : &parent);
        }
        Open o;
        if (property) {
            std::size_t nameBegin = out_.Names.size();
            // Copied here because `property` may be a view into propertyNames_, which the append
            // further down can reallocate. The two steps must keep this order.
            out_.Names += *property;
            o.Candidate = static_cast<std::int64_t>(out_.Area.size());
            out_.Area.push_back({index, out_.AreaText.size(), out_.AreaText.size(), nameBegin, out_.Names.size()});
            ++openCandidates_;
        }
        // Recorded for the children's sake: a property element names the values directly below it
        // and is not made a candidate by its own name.
        if (mode_ == PptxPartUnits::Mode::Metadata && name.LocalName == "property") {
            o.Property = true;
            o.NameBegin = o.NameEnd = propertyNames_.size();
            if (const std::string_view* n = PlainAttribute(attributes, "name")) {
                o.Named = true;
                propertyNames_ += *n;
                o.NameEnd = propertyNames_.size();
            }
        }
        // Pushed for candidates and others alike, so that the single pop in EndElement always
        // meets its own element.
        open_.push_back(o);
    }

    PptxPartUnits& out_;
    PptxPartUnits::Mode mode_;
    bool core_, hiddenTest_, alt_;
    std::optional<ParagraphCollector> paragraphs_;
    std::int64_t next_ = 0;
    std::vector<Open> open_;
    std::size_t openCandidates_ = 0;
    std::string propertyNames_;
};

class PptxPartSequence : public OfficeUnitSequence {
public:
    // Members are initialised in the order of their declaration, so part_ must stay declared
    // before container_, area_ and base_, which are derived from it.
    PptxPartSequence(PptxPartUnits units, PptxPartUnits::Mode mode, std::string part, std::string fingerprint,
                     const OfficeOptions& options)
        : units_(std::move(units)),
          mode_(mode),
          part_(std::move(part)),
          container_(OfficeExtractor::PptxContainer(part_)),
          area_(OfficeExtractor::PptxArea(part_)),
          options_(options),
          base_(OfficeExtractor::Extensions("pptx", part_, container_, fingerprint)) {
        if (part_.starts_with("ppt/slides/slide") || part_.starts_with("ppt/notesSlides/notesSlide")) {
            std::int32_t n = OoxmlPackage::SlideNumber(part_);
            // A number that is not positive leaves slideNumber_ empty, and the units then go
            // without "office.slide_number".
            if (n > 0) slideNumber_ = std::to_string(n);
        }
    }

    std::optional<OfficeUnit> Next() override {
        if (units_.Hidden) return std::nullopt;
        while (mode_ == PptxPartUnits::Mode::Paragraphs && next_ < units_.Paragraphs.Ranges.size()) {
            // The index advances over skipped paragraphs too, so an id gives the paragraph's
            // position. If paragraphs 0 and 1 are blank, the first unit still ends in ":p/2".
            std::size_t i = next_++;
            std::string_view text = units_.Paragraphs.Of(i);
            // Diagrams keep paragraphs of white space alone, other areas drop them. Empty
            // paragraphs and those made only of fields are dropped everywhere.
            if (text.empty() || (area_ != "diagrams" && Unicode::IsBlank(text)) || Unicode::IsOnlyFields(text)) continue;
            OfficeUnit u = Make(":p/" + std::to_string(i), text);
            u.Extensions.Set("office.area", std::string(area_));
            if (!slideNumber_.empty()) u.Extensions.Set("office.slide_number", slideNumber_);
            return u;
        }
        while (mode_ != PptxPartUnits::Mode::Paragraphs && next_ < units_.Area.size()) {
            const PptxPartUnits::Slice& c = units_.Area[next_++];
            std::string_view text = std::string_view(units_.AreaText).substr(c.Begin, c.End - c.Begin);
            if (!c.Valid || Unicode::IsBlank(text)) continue;
            if (mode_ == PptxPartUnits::Mode::Comments) {
                OfficeUnit u = Make(":comment/" + std::to_string(c.Index), text);
                u.Extensions.Set("office.area", "comments");
                u.Extensions.Set("office.node_kind", "comment");
                return u;
            }
            std::string name = units_.Names.substr(c.NameBegin, c.NameEnd - c.NameBegin);
            // In docProps/custom.xml, a root holding a property named "Dept" as element 1, with
            // its value as element 2, gives "pptx:metadata/custom:property/Dept/2". The index
            // keeps equal names apart.
            OfficeUnit u = Make(":property/" + name + "/" + std::to_string(c.Index), text);
            u.Extensions.Set("office.area", "document_metadata");
            u.Extensions.Set("office.node_kind", "metadata");
            u.Extensions.Set("office.property", std::move(name));
            return u;
        }
        // Reached once the body texts have run out, in whatever mode, and with a cursor of its
        // own. Blank values were left out while collecting.
        if (nextAlt_ < units_.Alt.size()) {
            const PptxPartUnits::Slice& a = units_.Alt[nextAlt_++];
            std::string_view attr = kAltAttributes[a.NameBegin];
            OfficeUnit u = Make(":alt/" + std::to_string(a.Index) + "/" + std::string(attr),
                                std::string_view(units_.AltText).substr(a.Begin, a.End - a.Begin));
            u.Extensions.Set("office.area", "alt_text");
            u.Extensions.Set("office.alt_text", "true");
            u.Extensions.Set("office.attribute", std::string(attr));
            return u;
        }
        return std::nullopt;
    }

private:
    // The text is checked against the options before a unit is built. The unit gets its own copy
    // of base_, so what a caller sets on it does not reach later units.
    OfficeUnit Make(const std::string& suffix, std::string_view source) {
        OfficeExtractor::ValidatePptxText(source, options_);
        OfficeUnit u;
        u.UnitId = "pptx:" + container_ + suffix;
        u.Source = std::string(source);
        u.Part = part_;
        u.Extensions = base_;
        return u;
    }

    PptxPartUnits units_;
    PptxPartUnits::Mode mode_;
    std::string part_, container_, slideNumber_;
    std::string_view area_;
    // A copy, so the sequence may outlive the options it was made with.
    const OfficeOptions options_;
    ExtensionMap base_;
    std::size_t next_ = 0, nextAlt_ = 0;
};

}  // namespace

// The same collector as the stream's, with the tree's paragraph texts.
std::unique_ptr<OfficeUnitSequence> PptxPartFromTree(const XmlDocument& document, std::string part,
                                                     std::string fingerprint, const OfficeOptions& options) {
    PptxPartUnits units;
    // The name is read here, before it is moved into the sequence below. The last argument keeps
    // the paragraph collector off, since the tree supplies those texts.
    PptxPartCollector collector(part, options, units, false);
    document.Replay(collector);
    if (!units.Hidden && collector.Mode() == PptxPartUnits::Mode::Paragraphs)
        CollectParagraphs(kPptxRules, document.DocumentNode(), units.Paragraphs, 0, true);
    return std::make_unique<PptxPartSequence>(std::move(units), collector.Mode(), std::move(part),
                                              std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> PptxPartFromStream(const std::function<bool(XmlContentHandler&)>& read,
                                                       std::size_t reserve, std::string part,
                                                       std::string fingerprint, const OfficeOptions& options) {
    PptxPartUnits units;
    PptxPartCollector collector(part, options, units, true);
    if (collector.Mode() == PptxPartUnits::Mode::Paragraphs) ReserveFor(units.Paragraphs, reserve);
    // The half-filled units are dropped here, and the caller has to take the tree route instead.
    if (!read(collector)) return nullptr;
    return std::make_unique<PptxPartSequence>(std::move(units), collector.Mode(), std::move(part),
                                              std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::ExtractPptxPart(const XmlDocument& document, std::string partName,
                                                                    std::string fingerprint,
                                                                    const OfficeOptions& options) {
    return PptxPartFromTree(document, std::move(partName), std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::StreamPptxPart(ReadStream& input, std::string partName,
                                                                   std::string fingerprint,
                                                                   const OfficeOptions& options) {
    // No size is known for the stream, so nothing is reserved. By the time nullptr comes back, the
    // input may already have been partly consumed.
    auto read = [&](XmlContentHandler& handler) { return XmlDocument::Stream(input, handler); };
    return PptxPartFromStream(read, 0, std::move(partName), std::move(fingerprint), options);
}

}  // namespace Quvex::Office::Core
