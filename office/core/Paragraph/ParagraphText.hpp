#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BlockArray.hpp"
#include "core/Paragraph/ParagraphRules.hpp"
#include "core/Xml/XmlDocument.hpp"
#include "core/Text/Utf8.hpp"
#include "core/Xml/XmlWalk.hpp"

namespace Quvex::Office::Core {

// The text of a whole part's paragraphs: one buffer, and a slice of it per paragraph.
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
    // A paragraph nested in another (in a text box) has its text in the second buffer; its
    // begin carries this bit.
    static constexpr std::size_t Nested = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
    TextRange() = default;
    TextRange(std::size_t begin, std::size_t end) : first(begin), second(end) {}
    std::size_t first = 0, second = 0;
};

// Paragraph texts of a whole part in one linear pass. The contributions of the elements are
// appended in document order; a nested paragraph's text is moved out of its enclosing one's as
// it ends, so each paragraph's own text is one slice.
// A content control bound to a value inside a paragraph: its text is a unit of its own.
struct ControlRange {
    std::size_t Paragraph;   // the index of its paragraph's range
    std::size_t At;          // where its mark stands in the paragraph's text as it was built
    std::size_t Begin, End;  // its text in the controls' buffer
};

template <class Buffer, class RangeList>
struct BasicParagraphTexts {
    Buffer Text;
    Buffer NestedText;
    RangeList Ranges;  // by paragraph index
    // In the order they end; those of one paragraph in their order in it.
    std::vector<ControlRange> Controls;
    std::string ControlText;

    std::string_view ControlOf(const ControlRange& c) const {
        return std::string_view(ControlText).substr(c.Begin, c.End - c.Begin);
    }

    std::string_view Of(std::size_t i) const {
        const TextRange& r = Ranges[i];
        if (r.first & TextRange::Nested) {
            std::size_t begin = r.first & ~TextRange::Nested;
            return std::string_view(NestedText).substr(begin, r.second - begin);
        }
        return std::string_view(Text).substr(r.first, r.second - r.first);
    }
};
using ParagraphTexts = BasicParagraphTexts<PartText, BlockArray<TextRange>>;

// Room for the texts of a part of about `bytes` (their text is at most about that), so that they
// are not copied as they grow; capacity never touched costs no memory.
inline void ReserveFor(ParagraphTexts& texts, std::size_t bytes) {
    texts.Text.reserve(bytes);
    texts.Ranges.reserve(bytes / 64);  // a paragraph takes some tens of bytes at least
}
// One paragraph's text, without ranges.
using SingleParagraphText = BasicParagraphTexts<std::string, std::vector<TextRange>>;

// The mark a computed field stands as in a paragraph's text.
inline constexpr std::string_view kFieldMark = "\xEF\xBF\xBC";
inline constexpr char32_t kFieldMarkChar = 0xFFFC;
// The unit of the k-th bound control of a paragraph: the paragraph's id, this and k.
inline constexpr std::string_view kControlIdInfix = "/control/";
inline constexpr char32_t kNoBreakHyphenChar = 0x2011;
inline constexpr char32_t kSoftHyphenChar = 0x00AD;

// A link's result is its text, which nothing computes again: it is translated like other text.
inline bool IsLinkField(std::string_view instruction) {
    std::size_t at = instruction.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    instruction.remove_prefix(at);
    constexpr std::string_view kLink = "HYPERLINK";
    if (instruction.size() < kLink.size()) return false;
    for (std::size_t i = 0; i < kLink.size(); ++i)
        if ((instruction[i] & ~0x20) != kLink[i]) return false;
    return instruction.size() == kLink.size() || instruction[kLink.size()] == ' ' || instruction[kLink.size()] == '\t';
}

// The character a W sym stands for in the text, from its hexadecimal W char: only a private-use
// one, which plain text does not hold; any other symbol is a mark, so that no plain character
// of a translation becomes a symbol.
inline std::optional<char32_t> SymbolCharacter(const std::string_view* hex) {
    if (!hex || hex->empty() || hex->size() > 8) return std::nullopt;
    char32_t c = 0;
    for (char h : *hex) {
        int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        c = c * 16 + static_cast<char32_t>(d);
        if (c > 0x10FFFF) return std::nullopt;
    }
    const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
    if (!privateUse) return std::nullopt;
    return c;
}

// The open computed-field candidates of a paragraph (DOCX): complex fields from their begin to
// their end, simple ones as elements. A field whose begin and end lie in one paragraph and that is
// no link stands as one mark; one that spans paragraphs (a table of contents) keeps its text. Each
// holds the token its consumer gave at the begin: where the field's own contribution starts, in
// the text and among the paragraph's items.
struct FieldStart {
    std::size_t Text = 0, Item = 0;
};
class FieldTracker {
public:
    static constexpr std::size_t kNameBytes = 32;  // enough of an instruction for the field's name

    std::size_t Depth() const { return open_.size(); }
    void Truncate(std::size_t depth) { open_.resize(std::min(depth, open_.size())); }
    void Begin(FieldStart token, bool simple, std::string_view instruction = {}) {
        open_.push_back({token, simple, false, 0, {}});
        if (simple) AddTo(open_.back(), instruction);
    }
    // Complex fields only: instruction text, and the separator before the result.
    void Instruction(std::size_t base, std::string_view text) {
        if (open_.size() > base && !open_.back().Simple && !open_.back().Separated) AddTo(open_.back(), text);
    }
    void Separate(std::size_t base) {
        if (open_.size() > base && !open_.back().Simple) open_.back().Separated = true;
    }
    // The token of the complex field that ends here when it stands as a mark.
    std::optional<FieldStart> EndComplex(std::size_t base) {
        if (open_.size() <= base || open_.back().Simple) return std::nullopt;
        return Close();
    }
    // The simple field that ends with its element; complex ones left open inside it end with it.
    std::optional<FieldStart> EndSimple(std::size_t base) {
        while (open_.size() > base && !open_.back().Simple) open_.pop_back();
        if (open_.size() <= base) return std::nullopt;
        return Close();
    }

private:
    struct Open {
        FieldStart Token;
        bool Simple, Separated;
        std::uint8_t Size;
        char Name[kNameBytes];
    };
    static void AddTo(Open& o, std::string_view text) {
        std::size_t n = std::min(text.size(), kNameBytes - o.Size);
        std::copy_n(text.data(), n, o.Name + o.Size);
        o.Size = static_cast<std::uint8_t>(o.Size + n);
    }
    std::optional<FieldStart> Close() {
        Open o = open_.back();
        open_.pop_back();
        if (IsLinkField(std::string_view(o.Name, o.Size))) return std::nullopt;
        return o.Token;
    }
    std::vector<Open> open_;
};

// A toggle property is on unless its value says otherwise.
inline bool IsOn(const std::string_view* value) {
    return !value || !(*value == "false" || *value == "0" || *value == "off");
}

inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void Truncate(std::string& text, std::size_t size) { text.resize(size); }
inline void Truncate(PartText& text, std::size_t size) { text.truncate(size); }

// A paragraph's text compared with a given one as it is built, keeping only where the first
// difference lies: a field that gives way to its mark may take a difference back.
class ComparedText {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    explicit ComparedText(std::string_view expected) : expected_(expected) {}
    std::size_t size() const { return size_; }
    bool Differs() const { return differs_ != kNone; }
    bool Equal() const { return differs_ == kNone && size_ == expected_.size(); }
    void append(const char* data, std::size_t n) {
        if (differs_ == kNone) {
            // Nothing differs yet, so the text is no longer than the expected one.
            std::size_t k = std::min(n, expected_.size() - size_);
            std::size_t same = static_cast<std::size_t>(std::mismatch(data, data + k, expected_.data() + size_).first - data);
            if (same < n) differs_ = size_ + same;
        }
        size_ += n;
    }
    ComparedText& operator+=(char c) {
        append(&c, 1);
        return *this;
    }
    void truncate(std::size_t size) {
        if (size > size_) {
            static constexpr char kZeros[64] = {};
            while (size_ < size) append(kZeros, std::min(size - size_, sizeof kZeros));
            return;
        }
        size_ = size;
        if (differs_ != kNone && size <= differs_) differs_ = kNone;
    }
    // Only a walk that records ranges reads the text back, which a comparison never does.
    operator std::string_view() const { return expected_.substr(0, std::min(size_, expected_.size())); }

private:
    std::string_view expected_;
    std::size_t size_ = 0, differs_ = kNone;
};
inline void Truncate(ComparedText& text, std::size_t size) { text.truncate(size); }

// One paragraph's text as compared, for a walk without ranges.
struct ComparedParagraphText {
    explicit ComparedParagraphText(std::string_view expected) : Text(expected) {}
    ComparedText Text;
    std::string NestedText;
    std::vector<TextRange> Ranges;
};

// What a DOCX paragraph holds, in document order, as the walk that gives its text reads it: the
// one description of the paragraph its rewrite, the rewrite's size bound and its bound controls
// read, so that they agree with its unit by construction.
enum class ItemKind : std::uint8_t {
    Text,        // a text element whose text is the paragraph's
    Counted,     // an element read as a character: a tab in a run, a break, a hyphen, a private-use symbol
    Begin,       // a field's begin: a field that does not end in the paragraph keeps its text
    Field,       // a computed field that ends in the paragraph: one mark for all it holds
    Anchor,      // any other mark that is an element: an anchor, a symbol, a deletion, a check box
    Control,     // a content control bound to a value: a mark whose text is a unit of its own
    Literal,     // a U+FFFC of the text element before it: a character of its text, no mark
    RangeStart   // a comment range's start
};
struct ParagraphItem {
    ItemKind Kind;
    bool Held;  // a text element in a ruby's base or the alternative read
    // The element; of a field its begin, of an inline drawing its W drawing, of a symbol given in
    // an alternative the alternatives.
    const XmlNode* Node;
    const XmlNode* Last;  // a field's end; else the node
};

// A text's size alone: the items need no copy of the text, only where it stands.
class SizedText {
public:
    std::size_t size() const { return size_; }
    void append(const char*, std::size_t n) { size_ += n; }
    SizedText& operator+=(char) {
        ++size_;
        return *this;
    }
    void truncate(std::size_t size) { size_ = size; }
    // Read back only by a walk that records ranges or controls, which the items' walk does not.
    operator std::string_view() const { return {}; }

private:
    std::size_t size_ = 0;
};
inline void Truncate(SizedText& text, std::size_t size) { text.truncate(size); }

// One paragraph's items, the walk's output for them.
struct ParagraphItems {
    // The characters its items read as, beside tab and line feed, outside the controls that
    // became marks.
    static constexpr std::uint8_t kNoBreakHyphens = 1, kSoftHyphens = 2, kSymbols = 4;
    SizedText Text;
    std::string NestedText;
    std::vector<TextRange> Ranges;
    std::vector<ParagraphItem> Items;
    std::uint8_t Chars = 0;
    bool Literals = true;  // whether literal U+FFFC are listed
    bool Docx = true;
};

// A stack whose first elements need no allocation: a walk of one paragraph, made per paragraph,
// holds one or two.
template <class T, std::size_t N>
class InlineStack {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    void push_back(const T& value) {
        if (size_ < N)
            inline_[size_] = value;
        else
            spill_.push_back(value);
        ++size_;
    }
    T& back() { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }
    const T& back() const { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }
    void pop_back() {
        if (size_ > N) spill_.pop_back();
        --size_;
    }

private:
    std::array<T, N> inline_{};
    std::vector<T> spill_;
    std::size_t size_ = 0;
};

// What the roles add, in document order. A paragraph's text stops at the paragraphs nested in it
// (text boxes), and a tab counts only in a run of its own paragraph.
template <class Out>
class ParagraphAccumulator {
public:
    // `fields` counts the open Field elements above the walk's start.
    ParagraphAccumulator(Out& out, int fields, bool recordRanges) : out_(out), fields_(fields), record_(recordRanges) {}

    // `attribute(name)` gives the element's attribute of that name in the format's namespace.
    // Most elements are runs, text or none of these: those stay at the call.
    // `node`: the element, when the walk is over a tree.
    template <class Attribute>
    [[gnu::always_inline]] void Enter(TextRole role, Attribute&& attribute, const XmlNode* node = nullptr) {
        if (role == TextRole::Run) {
            ++runs_;
            return;
        }
        if (role != TextRole::Other && role != TextRole::Text) EnterOther(role, attribute, node);
    }
    void Enter(TextRole role, const XmlNode* node = nullptr) {
        Enter(role, [](std::string_view) -> const std::string_view* { return nullptr; }, node);
    }
    void Leave(TextRole role, const XmlNode* node = nullptr) {
        if (role == TextRole::Run) {
            if (runs_ == hidden_) hidden_ = 0;
            --runs_;
            return;
        }
        if (role != TextRole::Other && role != TextRole::Text) LeaveOther(role, node);
    }
    // A text element whose text counts (KeepsText), as it is entered; then each U+FFFC it holds.
    void TextItem(const XmlNode* node) {
        if constexpr (kRecordsItems) out_.Items.push_back({ItemKind::Text, held_ > 0, node, node});
    }
    void LiteralItem(const XmlNode* node) {
        if constexpr (kRecordsItems) out_.Items.push_back({ItemKind::Literal, false, node, node});
    }
    // What follows is the content of a control that is a mark (its own text).
    void EnterControlText() {
        EnterControl();
        if (!controls_.empty()) controls_.back().Kind = ControlKind::Bound;
    }
    // The text as a value reads it: a field that ends in the paragraph keeps its result as text
    // instead of giving way to a mark, and a tracked deletion gives no mark.
    void KeepFieldResults() { fieldResults_ = true; }
    // Whether a field is open that may still take back what was added since it began.
    bool HoldsFields() const { return tracker_.Depth() > 0 || !controls_.empty(); }
    // Whether the text of a Text element entered now counts.
    bool KeepsText() const { return fields_ == 0 && skip_ == 0 && hidden_ == 0; }
    void AddText(const char* data, std::size_t size) { out_.Text.append(data, size); }
    // The content of a Text element comes between these; `trim` drops its leading and trailing
    // white space, which may come in pieces.
    void BeginText(bool trim) {
        trim_ = trim;
        leading_ = true;
        pending_.clear();
    }
    void AddTextContent(const char* data, std::size_t size) {
        if (!trim_) return AddText(data, size);
        std::size_t b = 0, e = size;
        if (leading_) {
            while (b < size && IsXmlSpace(data[b])) ++b;
            if (b == size) return;
            leading_ = false;
        }
        while (e > b && IsXmlSpace(data[e - 1])) --e;
        if (e > b) {
            AddText(pending_.data(), pending_.size());
            pending_.clear();
            AddText(data + b, e - b);
        }
        pending_.append(data + e, size - e);
    }
    void EndText() { trim_ = false; }
    // Text of a field instruction element.
    void AddInstruction(std::string_view text) {
        if (!open_.empty() && skip_ == 0) tracker_.Instruction(open_.back().Fields, text);
    }

private:
    template <class Attribute>
    void EnterOther(TextRole role, Attribute& attribute, const XmlNode* node) {
        if (skip_ > 0 && role != TextRole::Paragraph) {
            EnterSkipped(role);
            return;
        }
        switch (role) {
            case TextRole::Tab:
                if (runs_ > 0 && KeepsText()) {
                    out_.Text += '\t';
                    Item(ItemKind::Counted, node);
                }
                break;
            case TextRole::Break:
            case TextRole::CarriageReturn:
                if (KeepsText()) {
                    out_.Text += '\n';
                    Item(ItemKind::Counted, node);
                }
                break;
            case TextRole::Field:
                if (fields_++ == 0) {
                    AddText(kFieldMark.data(), kFieldMark.size());
                    Item(ItemKind::Anchor, node);
                }
                break;
            case TextRole::Paragraph:
                // A paragraph inside a control of this paragraph: the control holds paragraphs,
                // so it is no mark of this one.
                if (skip_ == 0)
                    for (auto c = controls_.rbegin(); c != controls_.rend() && c->Depth == open_.size(); ++c) c->Block = true;
                open_.push_back({out_.Ranges.size(), out_.Text.size(), tracker_.Depth(), runs_, skip_, hidden_, node});
                runs_ = 0;
                skip_ = 0;
                hidden_ = 0;
                if (record_) out_.Ranges.emplace_back(out_.Text.size(), out_.Text.size());
                break;
            case TextRole::Anchor:
            case TextRole::ExtendedSymbol:
                if (open_.empty()) break;
                ++skip_;
                AddMark(AnchorNode(role, node));
                break;
            case TextRole::Reading:
            case TextRole::Alternatives:
            case TextRole::Choice:
            case TextRole::Fallback: EnterSkipped(role); break;
            case TextRole::Deletion:
                if (open_.empty() || properties_ > 0) break;
                ++skip_;
                if (!fieldResults_) AddMark(node);
                break;
            case TextRole::FieldChar:
                if (!open_.empty()) FieldChar(attribute("fldCharType"), node);
                break;
            case TextRole::SimpleField:
                if (!open_.empty()) {
                    const std::string_view* instr = attribute("instr");
                    tracker_.Begin(Here(), true, instr ? *instr : std::string_view());
                    Item(ItemKind::Begin, node);
                }
                break;
            case TextRole::NoBreakHyphen: AddChar(kNoBreakHyphenChar, node, ParagraphItems::kNoBreakHyphens); break;
            case TextRole::SoftHyphen: AddChar(kSoftHyphenChar, node, ParagraphItems::kSoftHyphens); break;
            case TextRole::Symbol:
                if (auto c = SymbolCharacter(attribute("char")))
                    AddChar(*c, node, ParagraphItems::kSymbols);
                else
                    AddMark(node);
                break;
            case TextRole::RubyBase: ++held_; break;
            case TextRole::RangeStart:
                if (!open_.empty()) Item(ItemKind::RangeStart, node);
                break;
            case TextRole::Control: EnterControl(); break;
            case TextRole::ControlProperties:
                if (OwnControl()) controls_.back().InProperties = true;
                break;
            case TextRole::Binding:
                if (OwnControl() && controls_.back().InProperties && controls_.back().Kind == ControlKind::Plain)
                    controls_.back().Kind = ControlKind::Bound;
                break;
            case TextRole::CheckBox:
                if (OwnControl() && controls_.back().InProperties && controls_.back().Kind != ControlKind::Inner)
                    controls_.back().Kind = ControlKind::CheckBox;
                break;
            case TextRole::RunProperties: ++properties_; break;
            case TextRole::Hidden:
                // Only the run's own properties, not those of a change they record.
                if (runs_ > 0 && properties_ == 1 && hidden_ == 0 && IsOn(attribute("val"))) hidden_ = runs_;
                break;
            default: break;
        }
    }
    // What opens or closes a stretch of the paragraph that adds nothing; inside one, only these
    // matter (and paragraphs, which have their own).
    void EnterSkipped(TextRole role) {
        if (open_.empty()) return;
        switch (role) {
            case TextRole::Anchor:
            case TextRole::ExtendedSymbol:
            case TextRole::Reading:
            case TextRole::Fallback: ++skip_; break;
            case TextRole::Deletion:
                if (properties_ == 0) ++skip_;
                break;
            case TextRole::Alternatives: alternatives_.push_back(0); break;
            case TextRole::Choice:
                // The first Choice is the paragraph's; a later one is another alternative.
                if (!alternatives_.empty() && (alternatives_.back() & kChoiceTaken)) {
                    alternatives_.back() |= kSkipping;
                    ++skip_;
                } else {
                    ++held_;
                }
                if (!alternatives_.empty()) alternatives_.back() |= kChoiceTaken;
                break;
            default: break;
        }
    }
    void LeaveSkipped(TextRole role) {
        if (open_.empty()) return;
        switch (role) {
            case TextRole::Anchor:
            case TextRole::ExtendedSymbol:
            case TextRole::Reading:
            case TextRole::Fallback: --skip_; break;
            case TextRole::Deletion:
                if (properties_ == 0) --skip_;
                break;
            case TextRole::Alternatives:
                if (!alternatives_.empty()) alternatives_.pop_back();
                break;
            case TextRole::Choice:
                if (!alternatives_.empty() && (alternatives_.back() & kSkipping)) {
                    alternatives_.back() &= static_cast<std::uint8_t>(~kSkipping);
                    --skip_;
                } else {
                    --held_;
                }
                break;
            default: break;
        }
    }
    [[gnu::noinline]] void LeaveOther(TextRole role, const XmlNode* node) {
        if (IsAnchor(role) || role == TextRole::Deletion || role == TextRole::Reading || role == TextRole::Alternatives ||
            role == TextRole::Choice || role == TextRole::Fallback || (skip_ > 0 && role != TextRole::Paragraph)) {
            LeaveSkipped(role);
            return;
        }
        if (role == TextRole::Field) --fields_;
        if (role == TextRole::RunProperties) --properties_;
        if (role == TextRole::RubyBase) --held_;
        if (role == TextRole::Control) return LeaveControl(node);
        if (role == TextRole::ControlProperties && OwnControl()) controls_.back().InProperties = false;
        if (role == TextRole::SimpleField && !open_.empty()) Mark(tracker_.EndSimple(open_.back().Fields), node);
        if (role != TextRole::Paragraph) return;
        const Open o = open_.back();
        open_.pop_back();
        runs_ = o.Runs;
        skip_ = o.Skip;
        hidden_ = o.Hidden;
        tracker_.Truncate(o.Fields);  // fields still open here span paragraphs: their text stays
        std::size_t end = out_.Text.size();
        if (open_.empty()) {
            if (record_) out_.Ranges[o.Range] = {o.Start, end};
            return;
        }
        // Moved once, as a whole: the enclosing paragraph's text goes on where this one began.
        if (record_) {
            std::string_view own = std::string_view(out_.Text).substr(o.Start);
            std::size_t at = out_.NestedText.size();
            out_.NestedText.append(own.data(), own.size());
            out_.Ranges[o.Range] = {at | TextRange::Nested, at + own.size()};
        }
        Truncate(out_.Text, o.Start);
    }
    struct Open {
        std::size_t Range, Start;
        std::size_t Fields;  // the tracker's depth when the paragraph began
        int Runs;            // of the enclosing paragraph, restored when this one ends
        int Skip;            // likewise
        int Hidden;          // likewise
        const XmlNode* Node;
    };
    static constexpr std::uint8_t kChoiceTaken = 1, kSkipping = 2;
    void FieldChar(const std::string_view* type, const XmlNode* node) {
        if (!type) return;
        if (*type == "begin") {
            tracker_.Begin(Here(), false);
            Item(ItemKind::Begin, node);
        } else if (*type == "separate") {
            tracker_.Separate(open_.back().Fields);
        } else if (*type == "end") {
            Mark(tracker_.EndComplex(open_.back().Fields), node);
        }
    }
    enum class ControlKind : std::uint8_t { Plain, Bound, CheckBox, Inner };
    struct ControlFrame {
        FieldStart Start;    // of its text in the paragraph's, and of its items
        std::size_t Depth;   // the open paragraphs where it began
        std::size_t Fields;  // the tracker's depth there
        ControlKind Kind;
        bool Block, InProperties;
        std::uint8_t Chars;  // the items' characters before it
    };
    static constexpr bool kRecordsControls = requires(Out& o) { o.Controls; };
    static constexpr bool kRecordsItems = requires(Out& o) { o.Items; };
    FieldStart Here() const {
        if constexpr (kRecordsItems)
            return {out_.Text.size(), out_.Items.size()};
        else
            return {out_.Text.size(), 0};
    }
    void Item(ItemKind kind, const XmlNode* node, const XmlNode* last = nullptr) {
        if constexpr (kRecordsItems) out_.Items.push_back({kind, false, node, last ? last : node});
    }
    // The element an anchor's mark stands as: an inline drawing's W drawing, a symbol given in an
    // alternative the alternatives (its fallback kept with it).
    const XmlNode* AnchorNode(TextRole role, const XmlNode* node) const {
        if constexpr (kRecordsItems) {
            if (!out_.Docx) return node;
            const XmlNode* paragraph = open_.back().Node;
            const XmlNode* parent = node->Parent;
            const XmlNode* mark = DocxRole(parent) == TextRole::Drawing && parent != paragraph ? parent : node;
            if (role == TextRole::ExtendedSymbol && DocxRole(parent) == TextRole::Choice && parent->Parent &&
                DocxRole(parent->Parent) == TextRole::Alternatives && parent->Parent != paragraph)
                mark = parent->Parent;
            return mark;
        } else {
            return node;
        }
    }
    bool OwnControl() const { return !controls_.empty() && controls_.back().Depth == open_.size(); }
    void EnterControl() {
        if (open_.empty()) return;  // around paragraphs: no mark of one
        ControlKind kind = ControlKind::Plain;
        // Inside a control that is a mark, another is only more of its text.
        for (auto c = controls_.rbegin(); c != controls_.rend() && c->Depth == open_.size(); ++c)
            if (c->Kind != ControlKind::Plain) kind = ControlKind::Inner;
        std::uint8_t chars = 0;
        if constexpr (kRecordsItems) chars = out_.Chars;
        controls_.push_back({Here(), open_.size(), tracker_.Depth(), kind, false, false, chars});
    }
    // A check box gives way to its mark; a bound control's text becomes a unit of its own, and
    // its mark stands for it. Fields that began inside it and are still open keep their text.
    void LeaveControl(const XmlNode* node) {
        if (open_.empty()) return;
        const ControlFrame f = controls_.back();
        controls_.pop_back();
        if (f.Block || (f.Kind != ControlKind::Bound && f.Kind != ControlKind::CheckBox)) return;
        // A field that began before it and ended inside it took it in its mark, or was a link.
        if (tracker_.Depth() < f.Fields || out_.Text.size() < f.Start.Text) return;
        if constexpr (kRecordsItems)
            if (out_.Items.size() < f.Start.Item) return;
        tracker_.Truncate(f.Fields);
        if constexpr (kRecordsControls) {
            if (f.Kind == ControlKind::Bound && hidden_ == 0) {
                std::string_view own = std::string_view(out_.Text).substr(f.Start.Text);
                std::size_t begin = out_.ControlText.size();
                out_.ControlText.append(own.data(), own.size());
                out_.Controls.push_back({open_.back().Range, f.Start.Text, begin, out_.ControlText.size()});
            }
        }
        Truncate(out_.Text, f.Start.Text);
        if constexpr (kRecordsItems) {
            // What the mark holds writes no character of the paragraph's translation.
            out_.Items.resize(f.Start.Item);
            out_.Chars = f.Chars;
        }
        if (hidden_ == 0) {
            AddText(kFieldMark.data(), kFieldMark.size());
            Item(f.Kind == ControlKind::Bound ? ItemKind::Control : ItemKind::Anchor, node);
        }
    }
    // A field that ended in its paragraph: all it added gives way to one mark.
    void Mark(std::optional<FieldStart> start, const XmlNode* node) {
        if (!start || fieldResults_) return;
        if constexpr (kRecordsControls) {
            // The controls it held go with it; those of paragraphs inside this one stay.
            auto& list = out_.Controls;
            const std::size_t range = open_.back().Range;
            for (std::size_t k = list.size(); k-- > 0;) {
                if (list[k].Paragraph > range) continue;
                if (list[k].Paragraph < range || list[k].At < start->Text) break;
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        Truncate(out_.Text, start->Text);
        AddText(kFieldMark.data(), kFieldMark.size());
        if constexpr (kRecordsItems) {
            const XmlNode* first = out_.Items[start->Item].Node;
            out_.Items.resize(start->Item);
            Item(ItemKind::Field, first, node);
        }
    }
    void AddChar(char32_t c, const XmlNode* node, std::uint8_t chars) {
        if (!KeepsText()) return;
        Unicode::EncodedChar e = Unicode::Encode(c);
        AddText(e.Bytes, e.Size);
        Item(ItemKind::Counted, node);
        if constexpr (kRecordsItems) out_.Chars |= chars;
    }
    void AddMark(const XmlNode* node) {
        if (fields_ == 0 && hidden_ == 0) {
            AddText(kFieldMark.data(), kFieldMark.size());
            Item(ItemKind::Anchor, node);
        }
    }
    Out& out_;
    int runs_ = 0, fields_;
    int skip_ = 0;        // open elements of the paragraph below which nothing counts
    int hidden_ = 0;      // the depth of the run that hides what it holds, 0 for none
    int properties_ = 0;  // open run properties
    int held_ = 0;        // open ruby bases and alternatives read
    bool record_;
    bool trim_ = false, leading_ = false;
    bool fieldResults_ = false;
    std::string pending_;  // white space that is text only when more text follows
    InlineStack<Open, 2> open_;
    std::vector<std::uint8_t> alternatives_;  // per open mc:AlternateContent of the paragraph
    std::vector<ControlFrame> controls_;      // the open content controls inside paragraphs
    FieldTracker tracker_;
};

// Roles of a tree's elements by the rules, each found once per interned name and kept on it.
class RoleCache {
public:
    explicit RoleCache(const ParagraphRules& rules) : rules_(rules) {}
    TextRole Of(const XmlNode* e) const { return rules_.RoleOf(e->InternedName()); }

private:
    const ParagraphRules& rules_;
};

// The tree's side: a pre-order walk feeding the accumulator. Without ranges (one paragraph's
// text) the walk passes over nested paragraphs, whose text would only be dropped again: each
// paragraph of a deep nest then costs its own elements, not the nest below it.
// `roles` may be kept across walks of one tree that does not change meanwhile, for the same rules.
// `inParagraph`: the root's content is read as a paragraph's (a content control's).
template <class Out>
void CollectParagraphs(const ParagraphRules& rules, const XmlNode* root, Out& out, int fields, bool recordRanges,
                       RoleCache& roles, bool inParagraph = false, bool fieldResults = false) {
    ParagraphAccumulator<Out> acc(out, fields, recordRanges);
    if (fieldResults) acc.KeepFieldResults();
    if (inParagraph) {
        acc.Enter(TextRole::Paragraph, root);
        acc.EnterControlText();
    }
    // A text element normally holds only text; the slices of all text are built only when one
    // holds elements, so that nested text elements stay linear.
    TextRanges texts;
    std::unordered_map<const XmlNode*, std::size_t> rangeOf;
    auto textOf = [&](const XmlNode* e, bool keep) {
        if (!keep) return;
        if constexpr (requires { out.Items; }) {
            acc.TextItem(e);
            // Of all the text it holds, as its text is read.
            if (out.Literals)
                for (const XmlNode* c = e->FirstChild ? e->NextInOrder(e) : nullptr; c; c = c->NextInOrder(e)) {
                    if (c->Kind != XmlNodeKind::Text) continue;
                    std::string_view v = c->Value();
                    for (std::size_t at = 0; (at = v.find(kFieldMark, at)) != std::string_view::npos; at += kFieldMark.size())
                        acc.LiteralItem(e);
                }
        }
        // The items need only where text stands, not its white space.
        if (rules.TrimsUnpreservedText && !requires { out.Items; }) {
            const std::string_view* space = e->Attribute(XmlDocument::XmlNamespace, "space");
            acc.BeginText(!space || *space != "preserve");
        }
        if (!e->HasChildElements()) {
            for (const XmlNode* c = e->FirstChild; c; c = c->NextSibling)
                if (c->Kind == XmlNodeKind::Text) {
                    std::string_view v = c->Value();
                    acc.AddTextContent(v.data(), v.size());
                }
            acc.EndText();
            return;
        }
        if (texts.Nodes.empty()) {
            CollectTextRanges(
                root, [&](const XmlNode* x) { return rules.RoleOf(x->InternedName()) == TextRole::Text; },
                texts);
            for (std::size_t k = 0; k < texts.Nodes.size(); ++k) rangeOf.emplace(texts.Nodes[k], k);
        }
        std::string_view v = texts.Of(rangeOf.at(e));
        acc.AddTextContent(v.data(), v.size());
        acc.EndText();
    };
    WalkElements(
        root,
        [&](const XmlNode* e) {
            // A comparison is settled by a difference no field can take back: the rest is not read.
            if constexpr (std::is_same_v<Out, ComparedParagraphText>)
                if (out.Text.Differs() && !acc.HoldsFields()) return false;
            TextRole role = roles.Of(e);
            if (!recordRanges && role == TextRole::Paragraph && e != root) {
                // Its text is its own: only that it stands here counts (a control holding it holds
                // paragraphs).
                acc.Enter(role, e);
                acc.Leave(role, e);
                return false;
            }
            if (role == TextRole::Text) textOf(e, acc.KeepsText());
            if (role == TextRole::Instruction)
                for (const XmlNode* c = e->FirstChild; c; c = c->NextSibling)
                    if (c->Kind == XmlNodeKind::Text) acc.AddInstruction(c->Value());
            acc.Enter(role, [&](std::string_view name) { return e->Attribute(rules.Namespace, name); }, e);
            return true;
        },
        [&](const XmlNode* e) { acc.Leave(roles.Of(e), e); });
    if (inParagraph) acc.Leave(TextRole::Paragraph, root);
}
template <class Out>
void CollectParagraphs(const ParagraphRules& rules, const XmlNode* root, Out& out, int fields, bool recordRanges) {
    RoleCache roles(rules);
    CollectParagraphs(rules, root, out, fields, recordRanges, roles);
}

template <class Node>
Node* ControlContentOf(Node* sdt, RoleCache& roles) {
    for (Node* c = sdt->FirstChildElement(); c; c = c->NextSiblingElement())
        if (roles.Of(c) == TextRole::ControlContent) return c;
    return nullptr;
}

// Whether a content control holds paragraphs of its own (one of block level), by the walk of its
// paragraph: a paragraph below it and below nothing whose content the paragraph passes over.
template <class Node>
bool ControlHoldsParagraphs(const Node* sdt, RoleCache& roles) {
    bool found = false;
    WalkElements(
        sdt,
        [&](const Node* e) {
            if (found) return false;
            switch (roles.Of(e)) {
                case TextRole::Paragraph: found = true; return false;
                case TextRole::Anchor:
                case TextRole::ExtendedSymbol:
                case TextRole::Reading:
                case TextRole::Fallback: return false;
                case TextRole::Choice:
                    for (const XmlNode* s = e->PreviousSibling; s; s = s->PreviousSibling)
                        if (s->IsElement() && roles.Of(s) == TextRole::Choice) return false;
                    return true;
                default: return true;
            }
        },
        [](const Node*) {});
    return found;
}

// The text of a content control as extraction reads it: of its paragraphs joined by line feeds,
// or, inside a paragraph, of its content as read there. Its marks are U+FFFC, as in a unit.
// `fieldResults`: its fields show their results, as in a value the control is bound to.
inline std::string DocxControlText(const XmlNode* sdt, RoleCache& roles, bool fieldResults = false) {
    SingleParagraphText out;
    const bool block = ControlHoldsParagraphs(sdt, roles);
    bool paragraph = false;
    for (const XmlNode* c = sdt->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (roles.Of(c) == TextRole::ControlProperties) continue;
        if (!block) {
            CollectParagraphs(kDocxRules, c, out, 0, false, roles, true, fieldResults);
            continue;
        }
        ParagraphTexts texts;
        CollectParagraphs(kDocxRules, c, texts, 0, true, roles, false, fieldResults);
        for (std::size_t i = 0; i < texts.Ranges.size(); ++i) {
            if (texts.Ranges[i].first & TextRange::Nested) continue;
            if (paragraph) out.Text += '\n';
            paragraph = true;
            out.Text += texts.Of(i);
        }
    }
    return std::move(out.Text);
}
inline std::string DocxControlText(const XmlNode* sdt) {
    RoleCache roles(kDocxRules);
    return DocxControlText(sdt, roles);
}
// The value a bound control gives the package part it is bound to: its text, a field's result
// read as text. A value is plain text, which the control shows again in its place, so a mark
// there would be shown as a character.
inline std::string DocxControlValue(const XmlNode* sdt) {
    RoleCache roles(kDocxRules);
    return DocxControlText(sdt, roles, true);
}

// Whether one paragraph's text is `expected`, without building it.
inline bool ParagraphTextIs(const ParagraphRules& rules, const XmlNode* paragraph, std::string_view expected,
                            RoleCache& roles) {
    ComparedParagraphText compared(expected);
    CollectParagraphs(rules, paragraph, compared, 0, false, roles);
    return compared.Text.Equal();
}

// The streaming side: the same accumulator fed by the read's events, without a tree. A text
// element holding an element is left to the tree (its text comes before what its children add),
// so the read stops there.
class ParagraphCollector final : public XmlContentHandler {
public:
    ParagraphCollector(const ParagraphRules& rules, ParagraphTexts& out)
        : rules_(rules), acc_(out, 0, true) {}

    bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute> attributes) override {
        if (!open_.empty() && (open_.back() == TextRole::Text || open_.back() == TextRole::Instruction)) return false;
        TextRole role = Classify(name);
        if (role == TextRole::Text) {
            keep_ = acc_.KeepsText();
            if (rules_.TrimsUnpreservedText) acc_.BeginText(!Preserves(attributes));
        }
        acc_.Enter(role, [&](std::string_view local) -> const std::string_view* {
            for (const XmlAttribute& a : attributes)
                if (a.LocalName() == local && a.NamespaceUri() == rules_.Namespace) return &a.Value;
            return nullptr;
        });
        open_.push_back(role);
        return true;
    }
    void EndElement() override {
        TextRole role = open_.back();
        open_.pop_back();
        if (role == TextRole::Text) acc_.EndText();
        acc_.Leave(role);
    }
    void Text(const char* data, std::size_t size) override {
        if (open_.empty()) return;
        if (open_.back() == TextRole::Text && keep_)
            acc_.AddTextContent(data, size);
        else if (open_.back() == TextRole::Instruction)
            acc_.AddInstruction({data, size});
    }

private:
    static bool Preserves(XmlSpan<const XmlAttribute> attributes) {
        for (const XmlAttribute& a : attributes)
            if (a.LocalName() == "space" && a.NamespaceUri() == XmlDocument::XmlNamespace) return a.Value == "preserve";
        return false;
    }
    TextRole Classify(const XmlName& name) { return rules_.RoleOf(name); }

    const ParagraphRules& rules_;
    ParagraphAccumulator<ParagraphTexts> acc_;
    bool keep_ = true;
    std::vector<TextRole> open_;
};

}  // namespace Quvex::Office::Core
