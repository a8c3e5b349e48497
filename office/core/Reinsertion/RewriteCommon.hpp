// The shared pieces of the DOCX and PPTX rewriters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Reinsertion/TranslationMap.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core::Rewriting {

inline const std::string_view* Find(const TranslationMap& translations, std::string_view id) {
    return translations.Find(id);
}

// Every element of the part (root first) in document order, taken before anything changes.
inline std::vector<XmlNode*> ElementsAsRead(const XmlDocument& doc) {
    std::vector<XmlNode*> out;
    for (XmlNode* n : DescendantElements(doc.DocumentNode())) out.push_back(n);
    return out;
}

// The prefix of the namespace where a new element goes: the one bound there, else the element's own.
inline std::string_view PrefixFor(const XmlNode* at, std::string_view ns) {
    if (auto p = XmlDocument::LookupPrefix(at, ns)) return *p;
    return at->NamespaceUri() == ns ? at->Prefix() : std::string_view();
}

inline void SetPreservedText(XmlDocument& doc, XmlNode* t, std::string_view text) {
    doc.SetTextContent(t, text);
    doc.SetAttribute(t, XmlDocument::XmlNamespace, "space", "xml", "preserve");
}

// One part's rewrite: what it reads and what it reports.
struct Context {
    XmlDocument& doc;
    std::string_view part;
    const TranslationMap& translations;
    AppliedSet& applied;
    const OfficeOptions& options;
    std::vector<OfficeWarning>& warnings;
    int count = 0;

    void Apply(const std::string& id) {
        applied.insert(id);
        ++count;
    }
};

}  // namespace Quvex::Office::Core::Rewriting
