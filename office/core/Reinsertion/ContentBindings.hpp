#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Packaging/PackageInfo.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// DOCX content controls bound to a value in an XML part of the package (w:dataBinding): the
// document properties, the application properties or a custom XML part. Word and LibreOffice
// fill such a control from its value when they open the document, so a control's translation
// must reach the value too, or the copy shows the source text there. Only a binding that names
// one element by a plain path (steps of a name and an optional position, as Word writes them)
// and a control of text (no date, list, picture, or placeholder shown) take part.
class ContentBindings {
public:
    // Finds the parts bindings can name: the property parts by the package's relationships, the
    // custom XML parts by the main part's and their item ids by their properties parts.
    ContentBindings(const ZipReader& archive, const PartNameSet& names, std::string_view mainPart,
                    const OfficeOptions& options);

    // Whether a part holds values bindings may name: its writing waits for every text part.
    bool Holds(std::string_view part) const;

    // One step of a plain path: the n-th child element of the name (the root for the first).
    struct Step {
        std::string Namespace, Local;
        std::size_t Position;
    };
    struct Control {
        XmlNode* Sdt;
        std::string Part;  // of the value
        std::vector<Step> Steps;
        std::string Key;  // the value's element, the same for every path that names it
        std::string Property;
        std::string Text;  // as read
        std::size_t Paragraph;
    };
    // The binding of a control by its properties, when it takes part (its text and paragraph
    // are left to Take).
    std::optional<Control> Bind(XmlNode* sdt, const XmlNode* properties) const;
    // The bound controls of a text part as read (nothing when no part can be named).
    // `firstParagraph`: the index of the document's first paragraph in the part (read in pieces);
    // `piece`: only the nodes from it to its last sibling are read; `around`: the control whose
    // content they are, bound by properties read before them.
    std::vector<Control> Take(const XmlDocument& document, std::size_t firstParagraph = 0, const XmlNode* piece = nullptr,
                              const Control* around = nullptr) const;
    // After the part was rewritten: a control whose text changed gives it to its value. When a
    // value already took another control's other text, that one stays, goes into this control
    // too, and a warning names the property.
    void Note(XmlDocument& document, const std::vector<Control>& controls, std::string_view partName,
              std::vector<OfficeWarning>& warnings);
    // Whether a part's values change.
    bool Changes(std::string_view part) const;
    // Writes the values of the part into its document; how many changed it.
    int Apply(XmlDocument& document, std::string_view part) const;

    // The value a control gives: its text as extraction reads it (its paragraphs' joined by line
    // feeds, or the text of its content inside a paragraph), but a field's result in place of
    // its mark.
    static std::string ControlText(const XmlNode* sdt);

private:
    struct Value {
        std::string Text;
        std::vector<Step> Steps;
    };
    std::map<std::string, std::string, std::less<>> stores_;  // upper-cased item id -> part
    std::unordered_set<std::string, PartNameHash, std::equal_to<>> parts_;
    std::map<std::string, std::map<std::string, Value, std::less<>>, std::less<>> values_;  // part -> key -> value
};

}  // namespace Quvex::Office::Core
