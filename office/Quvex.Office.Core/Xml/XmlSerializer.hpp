#pragma once

#include "Quvex.Office.Core/Packaging/Streams.hpp"
#include "Quvex.Office.Core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// Writes UTF-8 XML with no added formatting. Escapes: & < > and CR in text; additionally " tab
// and LF in attribute values. Namespace declarations are written where they stood and added where
// a name's prefix would otherwise be unbound. A character XML 1.0 cannot hold (or invalid UTF-8)
// fails with XmlSerializeException.
class XmlSerializer {
public:
    // Declaration, then the document's top-level nodes.
    static void Save(const XmlDocument& document, WriteStream& output);
    // One element and its subtree, with the declarations it needs, and no XML declaration.
    static void SaveElement(const XmlNode* element, WriteStream& output);
};

}  // namespace Quvex::Office::Core
