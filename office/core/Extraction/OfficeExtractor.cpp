#include "core/Extraction/OfficeExtractor.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/MemoryBlocks.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Packaging/OoxmlPackage.hpp"
#include "core/Packaging/PackagePreflight.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Text/Utf8.hpp"
#include "core/TextLimits.hpp"

namespace Quvex::Office::Core {

namespace {

constexpr std::string_view W = OfficeNamespaces::W;
constexpr std::string_view A = OfficeNamespaces::A;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view TrimWhiteSpace(std::string_view s) {
    // Scan forward for the first and last non-white scalar.
    std::size_t pos = 0, first = std::string_view::npos, lastEnd = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        char32_t c = Unicode::Next(s, pos);
        if (!Unicode::IsWhiteSpace(c)) {
            if (first == std::string_view::npos) first = at;
            lastEnd = pos;
        }
    }
    if (first == std::string_view::npos) return {};
    return s.substr(first, lastEnd - first);
}

constexpr std::array<std::string_view, 15> kCoreProperties = {
    "category", "contentStatus", "coverage", "creator",  "description", "identifier", "keywords", "language",
    "publisher", "relation",     "rights",   "source",   "subject",     "title",      "type",
};

// Iterative pre-order walk over the elements of `root`'s subtree (root included), with a call on
// entering and on leaving each element. Depth costs no stack.
template <class Enter, class Leave>
void WalkElements(const XmlNode* root, Enter&& enter, Leave&& leave) {
    if (!root) return;
    const XmlNode* n = root;
    while (n) {
        enter(n);
        if (const XmlNode* c = n->FirstChildElement()) {
            n = c;
            continue;
        }
        for (;;) {
            leave(n);
            if (n == root) return;
            if (const XmlNode* s = n->NextSiblingElement()) {
                n = s;
                break;
            }
            n = n->Parent;
        }
    }
}

// Like WalkElements, over every node (text nodes too).
template <class Enter, class Leave>
void WalkNodes(const XmlNode* root, Enter&& enter, Leave&& leave) {
    if (!root) return;
    const XmlNode* n = root;
    while (n) {
        enter(n);
        if (n->FirstChild) {
            n = n->FirstChild;
            continue;
        }
        for (;;) {
            leave(n);
            if (n == root) return;
            if (n->NextSibling) {
                n = n->NextSibling;
                break;
            }
            n = n->Parent;
        }
    }
}

// The text content of every element that `pick` selects, in document order, as slices of one
// buffer of all text: nested selections cost no second walk of their subtrees.
struct TextRanges {
    std::string Text;
    std::vector<std::pair<std::size_t, std::size_t>> Ranges;

    std::string_view Of(std::size_t k) const {
        if (k >= Ranges.size()) return {};
        return std::string_view(Text).substr(Ranges[k].first, Ranges[k].second - Ranges[k].first);
    }
};

template <class Pick>
void CollectTextRanges(const XmlNode* root, Pick&& pick, TextRanges& out) {
    std::vector<std::pair<const XmlNode*, std::size_t>> open;
    WalkNodes(
        root,
        [&](const XmlNode* n) {
            if (n->Kind == XmlNodeKind::Text) {
                out.Text += n->Value();
            } else if (n->IsElement() && pick(n)) {
                open.emplace_back(n, out.Ranges.size());
                out.Ranges.emplace_back(out.Text.size(), out.Text.size());
            }
        },
        [&](const XmlNode* n) {
            if (!open.empty() && open.back().first == n) {
                out.Ranges[open.back().second].second = out.Text.size();
                open.pop_back();
            }
        });
}

// A growing array of plain values for a whole part (its paragraph texts, their ranges). Large
// ones ask for transparent huge pages: filling fresh memory a page at a time is most of the cost
// of a big part's text otherwise.
template <class T>
class BlockArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    BlockArray() = default;
    BlockArray(BlockArray&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    BlockArray& operator=(BlockArray&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        return *this;
    }
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;
    ~BlockArray() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    void reserve(std::size_t n) {
        if (n > capacity_) Reallocate(n);
    }
    void append(const T* s, std::size_t n) {
        if (n == 0) return;
        if (n > capacity_ - size_) Reallocate(std::max(size_ + n, 2 * capacity_));
        std::memcpy(data_ + size_, s, n * sizeof(T));
        size_ += n;
    }
    template <class... Args>
    void emplace_back(Args&&... args) {
        if (size_ == capacity_) Reallocate(std::max<std::size_t>(size_ + 1, 2 * capacity_));
        data_[size_++] = T{std::forward<Args>(args)...};
    }

protected:
    const T* data() const noexcept { return data_; }

private:
    void Reallocate(std::size_t capacity) {
        std::size_t bytes = std::max<std::size_t>(capacity, 64) * sizeof(T);
        T* p = static_cast<T*>(AllocateBlock(bytes));
        if (size_) std::memcpy(p, data_, size_ * sizeof(T));
        std::free(data_);
        data_ = p;
        capacity_ = bytes / sizeof(T);
    }
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class PartText : public BlockArray<char> {
public:
    operator std::string_view() const noexcept { return {data(), size()}; }
    PartText& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    PartText& operator+=(char c) {
        append(&c, 1);
        return *this;
    }
};

struct TextRange {
    TextRange() = default;
    TextRange(std::size_t begin, std::size_t end) : first(begin), second(end) {}
    std::size_t first = 0, second = 0;
};

// Paragraph texts of a whole part in one linear pass. The contributions of the elements are
// appended in document order, so the text of each paragraph (nested ones included) is one slice.
template <class Buffer, class RangeList>
struct BasicParagraphTexts {
    Buffer Text;
    RangeList Ranges;  // by paragraph index

    std::string_view Of(std::size_t i) const {
        return std::string_view(Text).substr(Ranges[i].first, Ranges[i].second - Ranges[i].first);
    }
};
using ParagraphTexts = BasicParagraphTexts<PartText, BlockArray<TextRange>>;

// Room for the texts of a part of about `bytes` (their text is at most about that), so that they
// are not copied as they grow; capacity never touched costs no memory.
void ReserveFor(ParagraphTexts& texts, std::size_t bytes) {
    texts.Text.reserve(bytes);
    texts.Ranges.reserve(bytes / 64);  // a paragraph takes some tens of bytes at least
}
// One paragraph's text, without ranges.
using SingleParagraphText = BasicParagraphTexts<std::string, std::vector<TextRange>>;

// The one description of paragraph text, for DOCX and PPTX alike: the role of each element of the
// format's namespace, and what a role adds. The tree walk and the streaming read both feed the
// same accumulator, so they give the same texts by construction.
enum class TextRole : std::uint8_t { Other, Paragraph, Text, Tab, Break, Run, Field };

struct ParagraphRules {
    std::string_view Namespace;
    std::array<std::pair<std::string_view, TextRole>, 6> Roles;

    TextRole RoleOf(std::string_view namespaceUri, std::string_view localName) const {
        if (namespaceUri != Namespace) return TextRole::Other;
        for (const auto& [name, role] : Roles)
            if (!name.empty() && name == localName) return role;
        return TextRole::Other;
    }
};

// DOCX: W t gives its text, W tab inside a run a tab, W br and W cr a line feed.
constexpr ParagraphRules kDocxRules{W,
                                    {{{"p", TextRole::Paragraph},
                                      {"t", TextRole::Text},
                                      {"tab", TextRole::Tab},
                                      {"br", TextRole::Break},
                                      {"cr", TextRole::Break},
                                      {"r", TextRole::Run}}}};
// PPTX: A t gives its text, A br a line feed, nothing below an A fld.
constexpr ParagraphRules kPptxRules{A,
                                    {{{"p", TextRole::Paragraph},
                                      {"t", TextRole::Text},
                                      {"br", TextRole::Break},
                                      {"fld", TextRole::Field}}}};

// What the roles add, in document order; each paragraph's text (nested ones included) is one
// slice of the buffer.
template <class Out>
class ParagraphAccumulator {
public:
    // `runs` and `fields` count the open Run and Field elements above the walk's start.
    ParagraphAccumulator(Out& out, int runs, int fields, bool recordRanges)
        : out_(out), runs_(runs), fields_(fields), record_(recordRanges) {}

    void Enter(TextRole role) {
        switch (role) {
            case TextRole::Tab:
                if (runs_ > 0 && fields_ == 0) out_.Text += '\t';
                break;
            case TextRole::Break:
                if (fields_ == 0) out_.Text += '\n';
                break;
            case TextRole::Run: ++runs_; break;
            case TextRole::Field: ++fields_; break;
            case TextRole::Paragraph:
                if (record_) {
                    open_.push_back(out_.Ranges.size());
                    out_.Ranges.emplace_back(out_.Text.size(), out_.Text.size());
                }
                break;
            default: break;
        }
    }
    void Leave(TextRole role) {
        if (role == TextRole::Run) --runs_;
        if (role == TextRole::Field) --fields_;
        if (role == TextRole::Paragraph && record_) {
            out_.Ranges[open_.back()].second = out_.Text.size();
            open_.pop_back();
        }
    }
    // Whether the text of a Text element entered now counts.
    bool KeepsText() const { return fields_ == 0; }
    void AddText(const char* data, std::size_t size) { out_.Text.append(data, size); }

private:
    Out& out_;
    int runs_, fields_;
    bool record_;
    std::vector<std::size_t> open_;
};

// The tree's side: a pre-order walk feeding the accumulator.
template <class Out>
void CollectParagraphs(const ParagraphRules& rules, const XmlNode* root, Out& out, int runs, int fields,
                       bool recordRanges) {
    ParagraphAccumulator<Out> acc(out, runs, fields, recordRanges);
    // A text element normally holds only text; the slices of all text are built only when one
    // holds elements, so that nested text elements stay linear.
    TextRanges texts;
    bool rangesReady = false;
    std::size_t nextText = 0;
    auto textOf = [&](const XmlNode* e, bool keep) {
        std::size_t k = nextText++;
        if (!e->HasChildElements()) {
            if (keep)
                for (const XmlNode* c = e->FirstChild; c; c = c->NextSibling)
                    if (c->Kind == XmlNodeKind::Text) {
                        std::string_view v = c->Value();
                        acc.AddText(v.data(), v.size());
                    }
            return;
        }
        if (!rangesReady) {
            CollectTextRanges(
                root, [&](const XmlNode* x) { return rules.RoleOf(x->NamespaceUri(), x->LocalName()) == TextRole::Text; },
                texts);
            rangesReady = true;
        }
        if (keep) {
            std::string_view v = texts.Of(k);
            acc.AddText(v.data(), v.size());
        }
    };
    WalkElements(
        root,
        [&](const XmlNode* e) {
            TextRole role = rules.RoleOf(e->NamespaceUri(), e->LocalName());
            if (role == TextRole::Text) textOf(e, acc.KeepsText());
            acc.Enter(role);
        },
        [&](const XmlNode* e) { acc.Leave(rules.RoleOf(e->NamespaceUri(), e->LocalName())); });
}

// The streaming side: the same accumulator fed by the read's events, without a tree. A text
// element holding an element is left to the tree (its text comes before what its children add),
// so the read stops there.
class ParagraphCollector final : public XmlContentHandler {
public:
    ParagraphCollector(const ParagraphRules& rules, ParagraphTexts& out)
        : rules_(rules), acc_(out, 0, 0, true) {}

    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute>) override {
        if (!open_.empty() && open_.back() == TextRole::Text) return false;
        TextRole role = Classify(name);
        if (role == TextRole::Text) keep_ = acc_.KeepsText();
        acc_.Enter(role);
        open_.push_back(role);
        return true;
    }
    void EndElement() override {
        TextRole role = open_.back();
        open_.pop_back();
        acc_.Leave(role);
    }
    void Text(const char* data, std::size_t size) override {
        if (!open_.empty() && open_.back() == TextRole::Text && keep_) acc_.AddText(data, size);
    }

private:
    TextRole Classify(const XmlName& name) {
        // Names are interned: a part has a handful, each classed once and then found by address.
        Slot& slot = recent_[(reinterpret_cast<std::uintptr_t>(&name) >> 4) % recent_.size()];
        if (slot.name == &name) return slot.role;
        auto it = roles_.find(&name);
        TextRole role = it != roles_.end() ? it->second : rules_.RoleOf(name.NamespaceUri, name.LocalName);
        if (it == roles_.end()) roles_.emplace(&name, role);
        slot = {&name, role};
        return role;
    }

    struct Slot {
        const XmlName* name = nullptr;
        TextRole role = TextRole::Other;
    };
    const ParagraphRules& rules_;
    ParagraphAccumulator<ParagraphTexts> acc_;
    bool keep_ = true;
    std::vector<TextRole> open_;
    std::unordered_map<const XmlName*, TextRole> roles_;
    std::array<Slot, 61> recent_{};
};

// --- sequences ---------------------------------------------------------------------------------

void AppendIndex(std::string& out, std::size_t i) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + i % 10);
        i /= 10;
    } while (i);
    out.append(p, static_cast<std::size_t>(end - p));
}

class DocxPartSequence : public OfficeUnitSequence {
public:
    DocxPartSequence(const XmlDocument& doc, std::string part, std::string fingerprint, const OfficeOptions& options)
        : part_(std::move(part)),
          container_(OfficeExtractor::DocxContainer(part_)),
          fingerprint_(std::move(fingerprint)),
          limit_(options.MaxTextUnitChars) {
        ReserveFor(texts_, doc.StoredBytes());
        CollectParagraphs(kDocxRules, doc.DocumentNode(), texts_, 0, 0, true);
    }
    DocxPartSequence(ParagraphTexts texts, std::string part, std::string fingerprint, const OfficeOptions& options)
        : part_(std::move(part)),
          container_(OfficeExtractor::DocxContainer(part_)),
          fingerprint_(std::move(fingerprint)),
          limit_(options.MaxTextUnitChars),
          texts_(std::move(texts)) {}

    std::optional<OfficeUnit> Next() override {
        OfficeUnit u;
        if (!NextInto(u)) return std::nullopt;
        return u;
    }
    bool NextInto(OfficeUnit& u) override {
        while (next_ < texts_.Ranges.size()) {
            std::size_t i = next_++;
            std::string_view text = texts_.Of(i);
            if (Unicode::IsBlank(text)) continue;
            if (TextLimits::ExceedsUnicodeScalarLimit(text, limit_))
                throw OfficePackageException("DOCX text unit exceeds max_text_unit_chars");
            // Assignments into the caller's unit keep its capacity: no allocation per unit.
            u.UnitId.assign(idPrefix_);
            AppendIndex(u.UnitId, i);
            u.Source.assign(text);
            u.Part.assign(part_);
            if (!(u.Extensions == extensions_)) u.Extensions = extensions_;  // as a rule, already equal
            return true;
        }
        return false;
    }

private:
    std::string part_, container_, fingerprint_;
    std::string idPrefix_ = "docx:" + container_ + ":p/";
    // The same for every unit of the part: built once, copied per unit.
    ExtensionMap extensions_ = OfficeExtractor::Extensions("docx", part_, container_, fingerprint_);
    std::int32_t limit_;
    ParagraphTexts texts_;
    std::size_t next_ = 0;
};

// The metadata rule of one element from what is known when it starts: in core properties a
// named element below the root; in custom ones an element whose parent is a "property", named by
// the parent's "name" (even empty) or else by itself. A custom one must also hold no element.
struct MetadataParent {
    bool IsProperty = false;
    std::optional<std::string_view> Name;
};

std::optional<std::string_view> MetadataName(bool core, bool isRoot, std::string_view localName,
                                             const MetadataParent* parent) {
    if (core) {
        if (isRoot) return std::nullopt;
        for (std::string_view name : kCoreProperties)
            if (localName == name) return name;
        return std::nullopt;
    }
    if (!parent || !parent->IsProperty) return std::nullopt;
    return parent->Name ? *parent->Name : localName;
}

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
    struct Slice {
        std::int64_t Index;
        std::size_t Begin, End;
        std::size_t NameBegin = 0, NameEnd = 0;  // metadata: the property name; alt text: 0 title, 1 descr
        bool Valid = true;
    };
    bool Hidden = false;
    ParagraphTexts Paragraphs;
    std::string AreaText, Names, AltText;
    std::vector<Slice> Area, Alt;
};

PptxPartUnits::Mode PptxModeOf(std::string_view part, const OfficeOptions& options) {
    using Mode = PptxPartUnits::Mode;
    if (!OfficeExtractor::PptxAreaEnabled(part, options)) return Mode::None;
    if (OfficeExtractor::IsMetadataPart(part)) return Mode::Metadata;
    if (StartsWith(part, "ppt/comments/comment")) return Mode::Comments;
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
          core_(StartsWith(part, "docProps/core")),
          hiddenTest_(!options.IncludeHiddenSlides && StartsWith(part, "ppt/slides/slide")),
          alt_(options.IncludeAltText) {
        if (paragraphs && mode_ == PptxPartUnits::Mode::Paragraphs) paragraphs_.emplace(kPptxRules, out.Paragraphs);
    }

    PptxPartUnits::Mode Mode() const noexcept { return mode_; }

    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute> attributes) override {
        std::int64_t index = next_++;
        if (index == 0 && hiddenTest_) {
            const std::string_view* show = PlainAttribute(attributes, "show");
            out_.Hidden = show && OfficeExtractor::IsHiddenShowValue(*show);
        }
        if (out_.Hidden) return true;  // read on: a malformed part fails all the same
        if (paragraphs_ && !paragraphs_->StartElement(name, attributes)) return false;
        if (mode_ == PptxPartUnits::Mode::Comments || mode_ == PptxPartUnits::Mode::Metadata)
            EnterArea(name, attributes, index);
        if (alt_) {
            for (std::size_t k = 0; k < kAltAttributes.size(); ++k) {
                const std::string_view* v = PlainAttribute(attributes, kAltAttributes[k]);
                if (!v || Unicode::IsBlank(*v)) continue;
                out_.Alt.push_back({index, out_.AltText.size(), out_.AltText.size() + v->size(), k, k});
                out_.AltText += *v;
            }
        }
        return true;
    }
    void EndElement() override {
        if (out_.Hidden) return;
        if (paragraphs_) paragraphs_->EndElement();
        if (open_.empty()) return;
        const Open& o = open_.back();
        if (o.Candidate >= 0) {
            out_.Area[static_cast<std::size_t>(o.Candidate)].End = out_.AreaText.size();
            --openCandidates_;
        }
        if (o.Property) propertyNames_.resize(o.NameBegin);
        open_.pop_back();
    }
    void Text(const char* data, std::size_t size) override {
        if (out_.Hidden) return;
        if (paragraphs_) paragraphs_->Text(data, size);
        if (openCandidates_ > 0) out_.AreaText.append(data, size);
    }

private:
    struct Open {
        std::int64_t Candidate = -1;
        bool Property = false, Named = false;
        std::size_t NameBegin = 0, NameEnd = 0;  // of the "name" attribute, in propertyNames_
    };

    void EnterArea(const XmlName& name, XmlSpan<const XmlAttribute> attributes, std::int64_t index) {
        std::optional<std::string_view> property;
        if (mode_ == PptxPartUnits::Mode::Comments) {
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
            out_.Names += *property;
            o.Candidate = static_cast<std::int64_t>(out_.Area.size());
            out_.Area.push_back({index, out_.AreaText.size(), out_.AreaText.size(), nameBegin, out_.Names.size()});
            ++openCandidates_;
        }
        if (mode_ == PptxPartUnits::Mode::Metadata && name.LocalName == "property") {
            o.Property = true;
            o.NameBegin = o.NameEnd = propertyNames_.size();
            if (const std::string_view* n = PlainAttribute(attributes, "name")) {
                o.Named = true;
                propertyNames_ += *n;
                o.NameEnd = propertyNames_.size();
            }
        }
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
    PptxPartSequence(PptxPartUnits units, PptxPartUnits::Mode mode, std::string part, std::string fingerprint,
                     const OfficeOptions& options)
        : units_(std::move(units)),
          mode_(mode),
          part_(std::move(part)),
          container_(OfficeExtractor::PptxContainer(part_)),
          area_(OfficeExtractor::PptxArea(part_)),
          options_(options),
          base_(OfficeExtractor::Extensions("pptx", part_, container_, fingerprint)) {
        if (StartsWith(part_, "ppt/slides/slide") || StartsWith(part_, "ppt/notesSlides/notesSlide")) {
            std::int32_t n = OoxmlPackage::SlideNumber(part_);
            if (n > 0) slideNumber_ = std::to_string(n);
        }
    }

    std::optional<OfficeUnit> Next() override {
        if (units_.Hidden) return std::nullopt;
        while (mode_ == PptxPartUnits::Mode::Paragraphs && next_ < units_.Paragraphs.Ranges.size()) {
            std::size_t i = next_++;
            std::string_view text = units_.Paragraphs.Of(i);
            if (text.empty() || (area_ != "diagrams" && Unicode::IsBlank(text))) continue;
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
            OfficeUnit u = Make(":property/" + name + "/" + std::to_string(c.Index), text);
            u.Extensions.Set("office.area", "document_metadata");
            u.Extensions.Set("office.node_kind", "metadata");
            u.Extensions.Set("office.property", std::move(name));
            return u;
        }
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
    const OfficeOptions options_;
    ExtensionMap base_;
    std::size_t next_ = 0, nextAlt_ = 0;
};

// The units of a PPTX part from its tree: the same collector, with the tree's paragraph texts.
std::unique_ptr<OfficeUnitSequence> PptxPartFromTree(const XmlDocument& document, std::string part,
                                                     std::string fingerprint, const OfficeOptions& options) {
    PptxPartUnits units;
    PptxPartCollector collector(part, options, units, false);
    document.Replay(collector);
    if (!units.Hidden && collector.Mode() == PptxPartUnits::Mode::Paragraphs)
        CollectParagraphs(kPptxRules, document.DocumentNode(), units.Paragraphs, 0, 0, true);
    return std::make_unique<PptxPartSequence>(std::move(units), collector.Mode(), std::move(part),
                                              std::move(fingerprint), options);
}

// The same read as the part streams in, or nullptr when its paragraphs need the tree.
std::unique_ptr<OfficeUnitSequence> PptxPartFromStream(const std::function<bool(XmlContentHandler&)>& read,
                                                       std::size_t reserve, std::string part,
                                                       std::string fingerprint, const OfficeOptions& options) {
    PptxPartUnits units;
    PptxPartCollector collector(part, options, units, true);
    if (collector.Mode() == PptxPartUnits::Mode::Paragraphs) ReserveFor(units.Paragraphs, reserve);
    if (!read(collector)) return nullptr;
    return std::make_unique<PptxPartSequence>(std::move(units), collector.Mode(), std::move(part),
                                              std::move(fingerprint), options);
}

// Walks the listed parts of one package, holding one part's document at a time.
class PackageSequence : public OfficeUnitSequence {
public:
    PackageSequence(SourceFile source, std::string format, PackageInfo package, std::vector<std::string> parts,
                    OfficeOptions options)
        : source_(std::move(source)),
          format_(std::move(format)),
          package_(std::move(package)),
          parts_(std::move(parts)),
          options_(std::move(options)) {}

    std::optional<OfficeUnit> Next() override {
        OfficeUnit u;
        if (!NextInto(u)) return std::nullopt;
        return u;
    }
    bool NextInto(OfficeUnit& unit) override {
        if (finished_) return false;
        try {
            if (!archive_) archive_ = std::make_unique<ZipReader>(source_);
            for (;;) {
                if (current_) {
                    if (current_->NextInto(unit)) return true;
                    current_.reset();
                    document_.reset();
                }
                if (nextPart_ >= parts_.size()) break;
                const std::string& name = parts_[nextPart_++];
                if (!package_.Names.contains(name)) continue;
                if (StreamPart(name)) continue;
                document_ = std::make_unique<XmlDocument>(OoxmlPackage::ReadXml(*archive_, name, options_.MaxUnitBytes));
                current_ = format_ == "docx"
                               ? OfficeExtractor::ExtractDocxPart(*document_, name, package_.Fingerprint, options_)
                               : OfficeExtractor::ExtractPptxPart(*document_, name, package_.Fingerprint, options_);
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
            reserve = static_cast<std::size_t>(std::min<std::uint64_t>(
                {entry->UncompressedSize, static_cast<std::uint64_t>(options_.MaxUnitBytes), kMaxReserve}));
        }
        auto read = [&](XmlContentHandler& handler) {
            return OoxmlPackage::StreamXml(*archive_, name, options_.MaxUnitBytes, handler);
        };
        if (format_ != "docx") {
            current_ = PptxPartFromStream(read, reserve, name, package_.Fingerprint, options_);
            return current_ != nullptr;
        }
        ParagraphTexts texts;
        ReserveFor(texts, reserve);
        ParagraphCollector collector(kDocxRules, texts);
        if (!read(collector)) return false;
        current_ = std::make_unique<DocxPartSequence>(std::move(texts), name, package_.Fingerprint, options_);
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
    PackageInfo package_;
    std::vector<std::string> parts_;
    OfficeOptions options_;
    std::unique_ptr<ZipReader> archive_;
    std::unique_ptr<XmlDocument> document_;
    std::unique_ptr<OfficeUnitSequence> current_;
    std::size_t nextPart_ = 0;
    bool finished_ = false;
};

}  // namespace

// --- extraction ---------------------------------------------------------------------------------

void OfficeExtractor::CheckFormat(std::string_view format, std::string_view detected) {
    if (format != detected)
        throw OfficeUnsupportedPackageException("Expected " + UpperAscii(format) + " package, detected " +
                                                UpperAscii(detected));
    // Spreadsheets have no unit rules of their own; borrowing the presentation rules would label
    // their units wrongly and make every translation of them miss on the way back.
    if (detected == "xlsx") throw OfficeUnsupportedPackageException("Unsupported OOXML package type");
}

void OfficeExtractor::CheckRequestedFormat(std::string_view format) {
    if (format != "docx" && format != "pptx" && format != "xlsx")
        throw OfficeUnsupportedPackageException("Unsupported Office format: " + std::string(format));
}

StreamingExtractionResult OfficeExtractor::ExtractStreaming(const std::string& sourcePath, const std::string& format,
                                                            const OfficeOptions& options) const {
    CheckRequestedFormat(format);
    return ExtractStreaming(SourceFile::Open(sourcePath), format, options);
}

StreamingExtractionResult OfficeExtractor::ExtractStreaming(SourceFile source, const std::string& format,
                                                            const OfficeOptions& options) const {
    CheckRequestedFormat(format);
    PackageInfo info = PackagePreflight::Inspect(source, options);
    std::vector<std::string> parts;
    {
        ZipReader archive(source);
        std::string kind = OoxmlPackage::DetectFormat(archive, info.Names, options);
        CheckFormat(format, kind);
        parts = format == "docx" ? OoxmlPackage::DocxParts(info.Names, options)
                                 : OoxmlPackage::PptxParts(archive, info.Names, options);
    }
    StreamingExtractionResult r;
    r.Format = format;
    r.SourceFingerprint = info.Fingerprint;
    r.Units = ExtractParts(std::move(source), format, info, std::move(parts), options);
    return r;
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::ExtractParts(SourceFile source, const std::string& format,
                                                                 const PackageInfo& package,
                                                                 std::vector<std::string> parts,
                                                                 const OfficeOptions& options) {
    return std::make_unique<PackageSequence>(std::move(source), format, package, std::move(parts), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::ExtractDocxPart(const XmlDocument& document, std::string partName,
                                                                    std::string fingerprint,
                                                                    const OfficeOptions& options) {
    return std::make_unique<DocxPartSequence>(document, std::move(partName), std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::StreamDocxPart(ReadStream& input, std::string partName,
                                                                   std::string fingerprint,
                                                                   const OfficeOptions& options) {
    ParagraphTexts texts;
    ParagraphCollector collector(kDocxRules, texts);
    if (!XmlDocument::Stream(input, collector)) return nullptr;
    return std::make_unique<DocxPartSequence>(std::move(texts), std::move(partName), std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::ExtractPptxPart(const XmlDocument& document, std::string partName,
                                                                    std::string fingerprint,
                                                                    const OfficeOptions& options) {
    return PptxPartFromTree(document, std::move(partName), std::move(fingerprint), options);
}

std::unique_ptr<OfficeUnitSequence> OfficeExtractor::StreamPptxPart(ReadStream& input, std::string partName,
                                                                   std::string fingerprint,
                                                                   const OfficeOptions& options) {
    auto read = [&](XmlContentHandler& handler) { return XmlDocument::Stream(input, handler); };
    return PptxPartFromStream(read, 0, std::move(partName), std::move(fingerprint), options);
}

// --- identity rules -----------------------------------------------------------------------------

std::string_view OfficeExtractor::FileStem(std::string_view partName) {
    std::size_t slash = partName.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    std::size_t dot = file.rfind('.');
    return dot == std::string_view::npos ? file : file.substr(0, dot);
}

namespace {
std::string RemoveAll(std::string_view text, std::string_view word) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(word, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        pos = at + word.size();
    }
    out.append(text.substr(pos));
    return out;
}
}  // namespace

std::string OfficeExtractor::DocxContainer(std::string_view p) {
    if (p == "word/document.xml") return "body";
    if (StartsWith(p, "word/header")) return "header/" + RemoveAll(FileStem(p), "header");
    if (StartsWith(p, "word/footer")) return "footer/" + RemoveAll(FileStem(p), "footer");
    if (p == "word/comments.xml") return "comment";
    return std::string(FileStem(p));
}

std::string OfficeExtractor::PptxContainer(std::string_view p) {
    if (StartsWith(p, "ppt/slides/slide")) return "slide/" + std::to_string(OoxmlPackage::SlideNumber(p));
    if (StartsWith(p, "ppt/notesSlides/notesSlide"))
        return "slide/" + std::to_string(OoxmlPackage::SlideNumber(p)) + ":notes";
    struct Prefix {
        std::string_view dir, label;
    };
    static constexpr Prefix prefixes[] = {
        {"ppt/slideLayouts/", "layout/"},          {"ppt/slideMasters/", "master/"},
        {"ppt/notesMasters/", "notes-master/"},    {"ppt/handoutMasters/", "handout-master/"},
        {"ppt/comments/", "comment/"},             {"ppt/charts/", "chart/"},
        {"ppt/diagrams/", "diagram/"},             {"docProps/", "metadata/"},
    };
    for (const auto& pr : prefixes)
        if (StartsWith(p, pr.dir)) return std::string(pr.label) + std::string(FileStem(p));
    return std::string(FileStem(p));
}

std::string_view OfficeExtractor::PptxArea(std::string_view p) {
    struct Row {
        std::string_view prefix, area;
    };
    static constexpr Row rows[] = {
        {"ppt/slides/slide", "slides"},
        {"ppt/notesSlides/notesSlide", "speaker_notes"},
        {"ppt/slideMasters/slideMaster", "slide_masters"},
        {"ppt/slideLayouts/slideLayout", "slide_layouts"},
        {"ppt/notesMasters/notesMaster", "notes_masters"},
        {"ppt/handoutMasters/handoutMaster", "handout_masters"},
        {"ppt/comments/comment", "comments"},
        {"ppt/charts/chart", "charts"},
        {"ppt/diagrams/data", "diagrams"},
    };
    for (const auto& r : rows)
        if (StartsWith(p, r.prefix)) return r.area;
    if (IsMetadataPart(p)) return "document_metadata";
    return {};
}

bool OfficeExtractor::PptxAreaEnabled(std::string_view p, const OfficeOptions& o) {
    std::string_view a = PptxArea(p);
    if (a == "slides") return o.IncludeSlides;
    if (a == "speaker_notes") return o.IncludeSpeakerNotes && o.IncludeNotes;
    if (a == "slide_masters") return o.IncludeSlideMasters && o.IncludeMasterLayoutContent;
    if (a == "slide_layouts") return o.IncludeSlideLayouts && o.IncludeMasterLayoutContent;
    if (a == "notes_masters") return o.IncludeNotesMasters;
    if (a == "handout_masters") return o.IncludeHandoutMasters;
    if (a == "comments") return o.IncludeComments;
    if (a == "charts") return o.IncludeCharts;
    if (a == "diagrams") return o.IncludeDiagrams;
    if (a == "document_metadata") return o.IncludeDocumentMetadata;
    return false;
}

bool OfficeExtractor::IsMetadataPart(std::string_view p) {
    return StartsWith(p, "docProps/core") || StartsWith(p, "docProps/custom");
}

std::optional<std::string> OfficeExtractor::MetadataProperty(const XmlNode* e, std::string_view partName) {
    if (!e || !e->IsElement()) return std::nullopt;
    bool core = StartsWith(partName, "docProps/core");
    if (!core && e->HasChildElements()) return std::nullopt;
    const XmlNode* p = e->Parent && e->Parent->IsElement() ? e->Parent : nullptr;
    MetadataParent parent;
    if (p) {
        parent.IsProperty = p->LocalName() == "property";
        if (const std::string_view* name = p->Attribute("", "name")) parent.Name = *name;
    }
    auto name = MetadataName(core, !p, e->LocalName(), p ? &parent : nullptr);
    if (!name) return std::nullopt;
    return std::string(*name);
}

bool OfficeExtractor::IsHiddenShowValue(std::string_view show) {
    std::string_view v = TrimWhiteSpace(show);
    return v == "0" || EqualsIgnoreAsciiCase(v, "false") || EqualsIgnoreAsciiCase(v, "off") ||
           EqualsIgnoreAsciiCase(v, "no");
}

bool OfficeExtractor::IsHiddenSlide(const XmlDocument& document, std::string_view partName) {
    if (!StartsWith(partName, "ppt/slides/slide")) return false;
    const XmlNode* root = document.Root();
    if (!root) return false;
    const std::string_view* show = root->Attribute("", "show");
    return show && IsHiddenShowValue(*show);
}

std::string OfficeExtractor::DocxParagraphText(const XmlNode* paragraph) {
    SingleParagraphText t;
    int runs = paragraph && paragraph->HasAncestor(W, "r") ? 1 : 0;
    // The paragraph's own entry and exit are no contribution, so walking its subtree is exact.
    CollectParagraphs(kDocxRules, paragraph, t, runs, 0, false);
    return std::move(t.Text);
}

std::string OfficeExtractor::PptxParagraphText(const XmlNode* paragraph) {
    SingleParagraphText t;
    int fields = paragraph && paragraph->HasAncestor(A, "fld") ? 1 : 0;
    CollectParagraphs(kPptxRules, paragraph, t, 0, fields, false);
    return std::move(t.Text);
}

void OfficeExtractor::ValidatePptxText(std::string_view text, const OfficeOptions& options) {
    if (TextLimits::ExceedsUnicodeScalarLimit(text, options.MaxTextUnitChars))
        throw OfficePackageException("PPTX text unit exceeds max_text_unit_chars");
}

ExtensionMap OfficeExtractor::Extensions(std::string_view kind, std::string_view partName,
                                         std::string_view container, std::string_view fingerprint) {
    ExtensionMap m;
    m.Set("input_format", std::string(kind));
    m.Set("office.format", std::string(kind));
    m.Set("office.part", std::string(partName));
    m.Set("office.container", std::string(container));
    m.Set("office.source_fingerprint", std::string(fingerprint));
    return m;
}

}  // namespace Quvex::Office::Core
