// The one table of the element names a paragraph is read by, DOCX and PPTX: every walk of a
// paragraph, in extraction and in the rewrite, asks it for an element's role and for the name of
// an element it writes, so no other file spells one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/OfficeNamespaces.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// What an element is to its paragraph's text, and to the walks over a part's paragraphs.
enum class TextRole : std::uint8_t {
    Other,
    Paragraph,
    Text,
    Tab,
    Break,
    CarriageReturn,  // a line feed as a break is, but never a page or column break
    Run,
    Field,  // PPTX: one mark, nothing below it
    FieldChar,
    Instruction,
    SimpleField,
    NoBreakHyphen,
    SoftHyphen,
    Symbol,
    Anchor,          // one mark for an object that stands in the text; nothing below it counts
    ExtendedSymbol,  // an anchor; given in an alternative, the alternatives stand as its mark
    Reading,         // a ruby reading: nothing below it is paragraph text
    Alternatives,    // mc:AlternateContent: the first Choice is read, the rest left alone
    Choice,
    Fallback,
    RunProperties,
    Hidden,
    RubyBase,     // its text is paragraph text, held in the ruby
    RangeStart,   // a comment range's start: no text, a place the rewrite keeps
    Control,      // a content control: inside a paragraph, a check box or one bound to a value is a mark
    ControlProperties,
    ControlContent,
    Binding,      // in a control's properties: its text is a value of the package
    CheckBox,     // likewise: a check box, whose symbol is no text
    Drawing,      // what holds an inline drawing: the drawing's mark stands for it
    Insertion,    // a tracked insertion or move: its text is the change's
    // A tracked deletion: none of its content is the paragraph's text, but it keeps its place
    // among the text as a mark (in the properties of a paragraph's mark or a row, it is none).
    Deletion,
    Container,    // the body, a table, row or cell, custom XML: it holds paragraphs
    ParagraphEnd  // PPTX: the properties of the paragraph's end, after its runs
};

// An anchor stands for an object in the text: one mark, nothing below it read.
constexpr bool IsAnchor(TextRole role) { return role == TextRole::Anchor || role == TextRole::ExtendedSymbol; }
constexpr bool IsBreak(TextRole role) { return role == TextRole::Break || role == TextRole::CarriageReturn; }

struct ForeignRole {
    std::string_view Namespace, LocalName;
    TextRole Role;
};

struct ParagraphRules {
    std::string_view Namespace;
    std::array<std::pair<std::string_view, TextRole>, 36> Roles;
    std::array<ForeignRole, 8> Foreign;  // elements of other namespaces that matter
    // Word and LibreOffice drop the leading and trailing white space of a text element that does
    // not ask to keep it.
    bool TrimsUnpreservedText = false;
    // Which of a name's tags keeps its role by these rules.
    std::uint8_t Tag = 0;

    // The role of an interned name, found once and kept on it.
    TextRole RoleOf(const XmlName& name) const {
        std::uint8_t& tag = name.Tags[Tag];
        if (tag == 0) tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(RoleOf(name.NamespaceUri, name.LocalName)) + 1);
        return static_cast<TextRole>(tag - 1);
    }
    TextRole RoleOf(const XmlNode* e) const { return RoleOf(e->InternedName()); }
    bool Is(const XmlNode* e, TextRole role) const { return e && RoleOf(e) == role; }

    TextRole RoleOf(std::string_view namespaceUri, std::string_view localName) const {
        if (namespaceUri != Namespace) {
            for (const ForeignRole& f : Foreign)
                if (!f.LocalName.empty() && f.LocalName == localName && f.Namespace == namespaceUri) return f.Role;
            return TextRole::Other;
        }
        for (const auto& [name, role] : Roles)
            if (!name.empty() && name == localName) return role;
        return TextRole::Other;
    }

    // The local name of the format's own element a writer makes for the role: the first the table
    // gives it.
    constexpr std::string_view NameOf(TextRole role) const {
        for (const auto& [name, r] : Roles)
            if (r == role && !name.empty()) return name;
        return {};
    }
    // A new element of the role in the format's namespace.
    XmlNode* Create(XmlDocument& document, TextRole role, std::string_view prefix) const {
        return document.CreateElement(Namespace, NameOf(role), prefix);
    }
};

// DOCX: W t gives its text, W tab inside a run a tab, W br and W cr a line feed, the hyphen
// elements and a private-use symbol their characters; a computed field, any other symbol (Word's
// own ones in an alternative too), a note or comment reference, an inline drawing, a math zone and
// a positional tab one U+FFFC each, and so does a tracked deletion; so does a content control inside the paragraph that is a
// check box or bound to a value, the bound one's text a unit of its own. A ruby reading, the
// alternatives past the first Choice and a run hidden by its own properties add nothing.
inline constexpr ParagraphRules kDocxRules{OfficeNamespaces::W,
                                           {{{"p", TextRole::Paragraph},
                                             {"t", TextRole::Text},
                                             {"r", TextRole::Run},
                                             {"tab", TextRole::Tab},
                                             {"br", TextRole::Break},
                                             {"cr", TextRole::CarriageReturn},
                                             {"fldChar", TextRole::FieldChar},
                                             {"instrText", TextRole::Instruction},
                                             {"fldSimple", TextRole::SimpleField},
                                             {"noBreakHyphen", TextRole::NoBreakHyphen},
                                             {"softHyphen", TextRole::SoftHyphen},
                                             {"sym", TextRole::Symbol},
                                             {"footnoteReference", TextRole::Anchor},
                                             {"endnoteReference", TextRole::Anchor},
                                             {"commentReference", TextRole::Anchor},
                                             {"ptab", TextRole::Anchor},
                                             {"rt", TextRole::Reading},
                                             {"rPr", TextRole::RunProperties},
                                             {"vanish", TextRole::Hidden},
                                             {"rubyBase", TextRole::RubyBase},
                                             {"commentRangeStart", TextRole::RangeStart},
                                             {"sdt", TextRole::Control},
                                             {"sdtPr", TextRole::ControlProperties},
                                             {"sdtContent", TextRole::ControlContent},
                                             {"dataBinding", TextRole::Binding},
                                             {"drawing", TextRole::Drawing},
                                             {"ins", TextRole::Insertion},
                                             {"moveTo", TextRole::Insertion},
                                             {"del", TextRole::Deletion},
                                             {"body", TextRole::Container},
                                             {"tbl", TextRole::Container},
                                             {"tr", TextRole::Container},
                                             {"tc", TextRole::Container},
                                             {"customXml", TextRole::Container}}},
                                           {{{OfficeNamespaces::M, "oMath", TextRole::Anchor},
                                             {OfficeNamespaces::W16SE, "symEx", TextRole::ExtendedSymbol},
                                             {OfficeNamespaces::M, "oMathPara", TextRole::Anchor},
                                             {OfficeNamespaces::WP, "inline", TextRole::Anchor},
                                             {OfficeNamespaces::MC, "AlternateContent", TextRole::Alternatives},
                                             {OfficeNamespaces::MC, "Choice", TextRole::Choice},
                                             {OfficeNamespaces::MC, "Fallback", TextRole::Fallback},
                                             {OfficeNamespaces::W14, "checkbox", TextRole::CheckBox}}},
                                           true,
                                           0};
// PPTX: A t gives its text, A br a line feed, an A fld one U+FFFC and nothing below it; so is an
// mc:AlternateContent in a paragraph (an equation and its picture). Runs hold text and line feeds.
inline constexpr ParagraphRules kPptxRules{OfficeNamespaces::A,
                                           {{{"p", TextRole::Paragraph},
                                             {"t", TextRole::Text},
                                             {"br", TextRole::Break},
                                             {"fld", TextRole::Field},
                                             {"r", TextRole::Run},
                                             {"rPr", TextRole::RunProperties},
                                             {"endParaRPr", TextRole::ParagraphEnd}}},
                                           {{{OfficeNamespaces::MC, "AlternateContent", TextRole::Anchor}}},
                                           false,
                                           1};

// The role of a DOCX element by the table, for code that asks of one element what the table
// names (rather than spelling the name again).
inline TextRole DocxRole(const XmlNode* e) { return kDocxRules.RoleOf(e->InternedName()); }
inline bool IsDocx(const XmlNode* e, TextRole role) { return e && DocxRole(e) == role; }
inline TextRole PptxRole(const XmlNode* e) { return kPptxRules.RoleOf(e->InternedName()); }
inline bool IsPptx(const XmlNode* e, TextRole role) { return e && PptxRole(e) == role; }
// A PPTX field or alternate content: one mark of its paragraph, nothing below it read.
constexpr bool IsPptxMark(TextRole role) { return role == TextRole::Field || role == TextRole::Anchor; }

// The kinds of a content control whose value is no plain text of its own, by their local names
// in its properties (of whichever namespace: Word's later ones add more of them).
inline constexpr std::string_view kNonTextControlKinds[] = {
    "date",     "picture",     "comboBox", "dropDownList", "docPartObj",        "docPartList",         "group",
    "citation", "bibliography", "equation", "checkbox",     "repeatingSection", "repeatingSectionItem", "showingPlcHdr"};

}  // namespace Quvex::Office::Core
