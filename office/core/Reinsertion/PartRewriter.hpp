#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Paragraph/ParagraphLayout.hpp"
#include "core/Paragraph/ParagraphRules.hpp"
#include "core/Packaging/PackageInfo.hpp"
#include "core/Reinsertion/TranslationMap.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// The w:t elements of a DOCX part that lie in a field's result: under a w:fldSimple, or after the
// separator of the innermost open complex field. Word and LibreOffice compute a result again on
// layout, so a translation written there would not be seen. Taken from the part as read.
class DocxFieldResults {
public:
    // A complex field still open where a walk ends.
    struct OpenField {
        bool InResult = false;    // past its separator, and not a link
        std::string Instruction;  // its start, enough for the field's name
    };
    // `open`, when given: the fields open before the document's content (of a part read in
    // pieces), and those open after it once made.
    // `piece`, when given: only the nodes from it to its last sibling are read (a part read in
    // pieces, whose other nodes hold no text).
    explicit DocxFieldResults(const XmlDocument& document, std::vector<OpenField>* open = nullptr,
                              const XmlNode* piece = nullptr);
    bool Holds(const XmlNode* t) const;

private:
    std::vector<const XmlNode*> texts_;  // by address
};

// Whether a DOCX text element lies in a tracked insertion (or move) of its paragraph.
bool InDocxInsertion(const XmlNode* t);

// The text element a DOCX paragraph's translation goes into, from its text elements offered in
// order: the first outside every field result and tracked insertion, else the first outside field
// results, else the first of all. Rejecting the changes then takes away only what they added. The
// rewrite and its size bound both choose through this.
template <class Node>
class DocxTextChoice {
public:
    explicit DocxTextChoice(const DocxFieldResults& fields) : fields_(fields) {}
    // True once the choice is made: later elements need not be offered.
    bool Offer(Node* t) {
        if (fields_.Holds(t)) {
            if (!fallback_) fallback_ = t;
            return false;
        }
        if (!InDocxInsertion(t)) {
            chosen_ = t;
            return true;
        }
        if (!inserted_) inserted_ = t;
        return false;
    }
    Node* Chosen() const { return chosen_ ? chosen_ : inserted_ ? inserted_ : fallback_; }
    // Whether an Offer made the choice.
    bool Made() const { return chosen_ != nullptr; }

private:
    const DocxFieldResults& fields_;
    Node* chosen_ = nullptr;
    Node* inserted_ = nullptr;
    Node* fallback_ = nullptr;
};

// A part's field results, taken at its first translated paragraph and kept for the size bound and
// the rewrite that follows it: both see the part as read. The size bound also notes the
// paragraphs whose translation is their own text, so that the rewrite need not read them again.
class DocxPartFields {
public:
    DocxPartFields() = default;
    explicit DocxPartFields(DocxFieldResults results) : results_(std::move(results)) {}
    const DocxFieldResults& Of(const XmlDocument& document) {
        if (!results_) results_.emplace(document);
        return *results_;
    }
    // The layout the size bound makes of each paragraph in turn, kept with the notes (of a part
    // read in pieces, from piece to piece) for its room.
    DocxParagraphLayout<const XmlNode>& Building() { return building_; }
    // For the next piece of a part read in pieces: the notes of the last one go.
    void NextPiece(DocxFieldResults results) {
        results_.emplace(std::move(results));
        unchanged_.clear();
        noted_ = false;
        layoutOf_.clear();
        kept_ = 0;
    }
    void NoteUnchanged(const XmlNode* paragraph) { unchanged_.push_back(paragraph); }
    // The paragraphs (by index in the part) with a translation of a bound control of theirs,
    // found once per part: given by the caller, or taken of the translations here.
    void SetControlParagraphs(const std::vector<std::size_t>* list) { controls_ = list; }
    const std::vector<std::size_t>& ControlParagraphs(const TranslationMap& translations, std::string_view prefix);
    bool HasControlTargets(const TranslationMap& translations, std::string_view prefix, std::size_t paragraph) {
        const std::vector<std::size_t>& list = ControlParagraphs(translations, prefix);
        return !list.empty() && std::binary_search(list.begin(), list.end(), paragraph);
    }
    // The layouts the size bound makes, kept for the rewrite when asked (of a part read in
    // pieces, whose pieces are small): a paragraph's layout is then made once.
    void KeepLayouts() { keepLayouts_ = true; }
    bool KeepsLayouts() const { return keepLayouts_; }
    void KeepLayout(const XmlNode* paragraph, const DocxParagraphLayout<const XmlNode>& layout) {
        auto [it, added] = layoutOf_.try_emplace(paragraph, kept_);
        if (!added) return;
        if (kept_ == layouts_.size()) layouts_.emplace_back();
        layouts_[kept_++].CopyFrom(layout);
    }
    // The layout kept of a paragraph, for its rewrite to take; null when there is none.
    DocxParagraphLayout<XmlNode>* TakeLayout(const XmlNode* paragraph) {
        auto it = layoutOf_.find(paragraph);
        if (it == layoutOf_.end()) return nullptr;
        DocxParagraphLayout<XmlNode>* layout = &layouts_[it->second];
        layoutOf_.erase(it);
        return layout;
    }
    void FinishNotes() {
        std::sort(unchanged_.begin(), unchanged_.end());
        noted_ = true;
    }
    // None when the size bound did not look.
    std::optional<bool> Unchanged(const XmlNode* paragraph) const {
        if (!noted_) return std::nullopt;
        return std::binary_search(unchanged_.begin(), unchanged_.end(), paragraph);
    }

private:
    std::optional<DocxFieldResults> results_;
    const std::vector<std::size_t>* controls_ = nullptr;
    std::vector<std::size_t> ownControls_;
    std::vector<const XmlNode*> unchanged_;  // by address once noted
    bool noted_ = false;
    bool keepLayouts_ = false;
    std::vector<DocxParagraphLayout<XmlNode>> layouts_;  // the first kept_ in use; the rest keep their room
    std::size_t kept_ = 0;
    DocxParagraphLayout<const XmlNode> building_;
    std::unordered_map<const XmlNode*, std::size_t> layoutOf_;
};

// Per slot up to `last` (by line when `lines`), the text element its translation goes into (DocxTextChoice over the
// slot's elements that `skip` does not pass over), one outside a ruby base or an alternative when
// the slot has one: text that was outside them stays outside. The rewrite and its size bound both
// choose through this.
template <class Node, class Skip>
std::vector<Node*> ChooseDocxTexts(const DocxParagraphLayout<Node>& layout, bool lines, std::size_t last,
                                   const DocxFieldResults& fields, Skip&& skip) {
    std::vector<Node*> chosen(last + 1, nullptr);
    for (int pass = 0; pass < (layout.HeldTexts ? 2 : 1); ++pass) {
        std::vector<DocxTextChoice<Node>> choices(last + 1, DocxTextChoice<Node>(fields));
        for (std::size_t i = 0; i < layout.Texts.size(); ++i) {
            const auto& t = layout.Texts[i];
            std::size_t slot = t.SlotBy(lines);
            if (slot > last || choices[slot].Made() || chosen[slot] || skip(t.Element)) continue;
            if (layout.HeldTexts && t.Held != (pass == 1)) continue;
            choices[slot].Offer(t.Element);
        }
        for (std::size_t k = 0; k <= last; ++k)
            if (!chosen[k]) chosen[k] = choices[k].Chosen();
    }
    return chosen;
}

// Puts translations into the XML document of one text part, rebuilding each unit id with the
// extraction rules over the part as read. Only nodes still in the tree receive a translation.
// What the DOCX and PPTX rewriters and their size bound share; what one of them alone needs is
// local to its file.
namespace PartRewriter {

// Returns how many translations changed this part (the part must be written when > 0, even if
// every id was already in the applied set); a translation equal to its text is applied without
// a change.
// `fields`: those the size bound took of the same part, when it did.
int RewritePart(XmlDocument& document, std::string_view partName, std::string_view format,
                const TranslationMap& translations, AppliedSet& applied, const OfficeOptions& options,
                std::vector<OfficeWarning>& warnings, DocxPartFields* fields = nullptr);
// The DOCX rules, for any format but "pptx" (ids begin with the format).
// `firstParagraph`: the index of the document's first paragraph in the part (read in pieces).
int RewriteDocxPart(XmlDocument& document, std::string_view partName, std::string_view format,
                    const TranslationMap& translations, AppliedSet& applied, const OfficeOptions& options,
                    std::vector<OfficeWarning>& warnings, DocxPartFields* fields = nullptr,
                    std::size_t firstParagraph = 0, const XmlNode* piece = nullptr);
int RewritePptxPart(XmlDocument& document, std::string_view partName, const TranslationMap& translations,
                    AppliedSet& applied, const OfficeOptions& options,
                    std::vector<OfficeWarning>& warnings);
// The paragraph indexes of the ids "<prefix><i>/control/<k>" among the translations, sorted.
std::vector<std::size_t> DocxControlParagraphs(const TranslationMap& translations, std::string_view prefix);
// Policy "error" throws OfficeReinsertionException, "warn" appends a warning, else nothing.
void HandleMissingTranslation(std::string_view unitId, std::string_view sourceText,
                              std::string_view partName, const OfficeOptions& options,
                              std::vector<OfficeWarning>& warnings, bool whiteSpaceCounts);
// What became of a paragraph's computed fields: those the translation did not place (they
// stay after its text) and its marks that had no field left (dropped).
struct FieldReport {
    std::size_t Unplaced = 0, Surplus = 0;
};
// Each mark of the translation takes the paragraph's next field; the text between goes into the
// first text element of its slot outside field results (the first of all when every one is in
// a result), or a new one beside the field.
// `built`: the paragraph's layout as read, when the size bound made it (it is taken).
// `control`: the paragraph is the content of a bound content control, whose text is its unit.
FieldReport ReplaceDocxParagraph(XmlDocument& document, XmlNode* paragraph, std::string_view text,
                          const DocxFieldResults& fields, RoleCache* roles = nullptr,
                          DocxParagraphLayout<XmlNode>* built = nullptr, bool control = false);
// Whether a translation is the paragraph's text as it is: then the paragraph stays as it is.
bool UnchangedDocx(const XmlNode* paragraph, std::string_view text);
// `roles`: kept across the paragraphs of one document while it is as read.
bool UnchangedDocx(const XmlNode* paragraph, std::string_view text, RoleCache& roles);
bool UnchangedPptx(const XmlNode* paragraph, std::string_view text);
// A warning for each kind of field the report names.
void ReportFields(const FieldReport& report, std::string_view unitId, std::string_view partName,
                  std::vector<OfficeWarning>& warnings);
// The run properties of a simple field's first run, which text written beside it takes.
const XmlNode* SimpleFieldRunProperties(const XmlNode* field);
// Where text a translation places after a held text (a ruby's base, an mc:Choice's) goes: after
// the ruby's run, in a run of its own with the same properties (a reader takes text beside a
// ruby in its run as more of the ruby); after the alternatives, in their run when they have one.
template <class Node>
Node* HeldAfter(Node* t) {
    for (Node* a = t->Parent; a && a->Parent; a = a->Parent) {
        const TextRole role = DocxRole(a);
        if (role == TextRole::Choice) return a->Parent;
        if (role != TextRole::RubyBase) continue;
        Node* ruby = a->Parent;
        return IsDocx(ruby->Parent, TextRole::Run) ? ruby->Parent : ruby;
    }
    return t;
}
// A run's own properties, if any.
const XmlNode* RunProperties(const XmlNode* run);
// Where text written beside a mark goes: next to the mark, or next to its run when nothing
// else of the run lies on that side (an anchor's run holds its look: a reference's superscript).
template <class Node>
Node* BesideMark(Node* mark, bool anchor, bool after) {
    Node* run = mark->Parent;
    if (!anchor || !IsDocx(run, TextRole::Run)) return mark;
    if (after) return mark->NextSiblingElement() ? mark : run;
    for (Node* c = run->FirstChildElement(); c != mark; c = c->NextSiblingElement())
        if (!IsDocx(c, TextRole::RunProperties)) return mark;
    return run;
}

}  // namespace PartRewriter

}  // namespace Quvex::Office::Core
